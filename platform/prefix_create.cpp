// prefix_create.cpp - making our own prefix when the machine has none.
//
// The template beside the program (prefix-template/) holds the registry
// files of a freshly initialised 64-bit prefix, the list of drive_c's folders
// and the few files programs read (files/). The new prefix is built in a
// hidden folder next to its final place and renamed into place in one step,
// so a half-made prefix is never seen and two programs starting at once
// cannot both build one. An existing prefix is never touched.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/debug.h"
#include "platform/library.h"
#include "platform/prefix.h"
#include "platform/text.h"

namespace fsys = std::filesystem;

namespace platform::prefix {
namespace {

constexpr char kUserToken[] = "@TAVLO_USER@";
constexpr char kComputerToken[] = "@TAVLO_COMPUTER@";

std::string HostUser()
{
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_name && *pw->pw_name)
        return pw->pw_name;
    if (const char* u = std::getenv("USER"); u && *u)
        return u;
    return "user";
}

std::string HostComputer()
{
    char host[256] = {};
    std::string h;
    if (::gethostname(host, sizeof(host) - 1) == 0)
        h = host;
    h = h.substr(0, h.find('.'));
    if (h.empty())
        h = "localhost";
    return text::ToUtf8(text::ToUpper(text::FromUtf8(h)));
}

bool IsHexDigit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// A name as the registry text writes it inside a quoted string.
std::string EscapeRegText(const std::string& utf8)
{
    std::u16string units = text::ToUtf16(text::FromUtf8(utf8));
    std::string out;
    for (std::size_t i = 0; i < units.size(); ++i) {
        char16_t c = units[i];
        if (c == u'\\') {
            out += "\\\\";
        } else if (c == u'"') {
            out += "\\\"";
        } else if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            const bool padded = i + 1 < units.size() && IsHexDigit(wchar_t(units[i + 1]));
            char buf[16];
            std::snprintf(buf, sizeof(buf), padded ? "\\x%04x" : "\\x%x", unsigned(c));
            out += buf;
        }
    }
    return out;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to)
{
    for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) {
        s.replace(pos, from.size(), to);
    }
    return s;
}

bool ReadWhole(const fsys::path& p, std::string& out)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    out = ss.str();
    return bool(in) || in.eof();
}

bool WriteWhole(const fsys::path& p, const std::string& data)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(data.data(), std::streamsize(data.size()));
    out.close();
    return bool(out);
}

bool LooksUsable(const fsys::path& root)
{
    std::error_code ec;
    return fsys::is_regular_file(root / "system.reg", ec) && fsys::is_directory(root / "drive_c", ec);
}

bool Build(const fsys::path& templ, const fsys::path& dest)
{
    std::error_code ec;
    const std::string user = HostUser();
    const std::string computer = HostComputer();

    fsys::create_directories(dest / "dosdevices", ec);
    if (ec)
        return false;
    fsys::create_directory_symlink("../drive_c", dest / "dosdevices" / "c:", ec);
    if (ec)
        return false;
    fsys::create_directory_symlink("/", dest / "dosdevices" / "z:", ec);
    if (ec)
        return false;

    const fsys::path driveC = dest / "drive_c";
    fsys::create_directories(driveC, ec);
    if (ec)
        return false;
    std::ifstream list(templ / "drive_c.list");
    if (!list)
        return false;
    std::string line;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        fsys::path rel = fsys::path(ReplaceAll(line, kUserToken, user)).lexically_normal();
        if (rel.is_absolute() || rel.empty() || *rel.begin() == "..")
            continue; // stays inside drive_c
        fsys::create_directories(driveC / rel, ec);
        if (ec)
            return false;
    }

    // Empty stand-ins for the files a fresh machine has; real contents, where
    // the template has them, are copied over them below.
    std::ifstream fileList(templ / "drive_c.files");
    while (fileList && std::getline(fileList, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        fsys::path rel = fsys::path(ReplaceAll(line, kUserToken, user)).lexically_normal();
        if (rel.is_absolute() || rel.empty() || *rel.begin() == ".." || !rel.has_filename())
            continue;
        fsys::create_directories((driveC / rel).parent_path(), ec);
        if (ec)
            return false;
        std::ofstream(driveC / rel, std::ios::binary | std::ios::app);
    }

    const fsys::path files = templ / "files";
    if (fsys::is_directory(files, ec)) {
        for (auto it = fsys::recursive_directory_iterator(files, ec); !ec && it != fsys::end(it);
             it.increment(ec)) {
            if (!it->is_regular_file(ec))
                continue;
            fsys::path rel =
                fsys::path(ReplaceAll(it->path().lexically_relative(files).string(), kUserToken, user));
            fsys::create_directories((driveC / rel).parent_path(), ec);
            if (ec)
                return false;
            fsys::copy_file(it->path(), driveC / rel, fsys::copy_options::overwrite_existing, ec);
            if (ec)
                return false;
        }
        if (ec)
            return false;
    }

    const std::string userText = EscapeRegText(user);
    const std::string computerText = EscapeRegText(computer);
    for (const char* name : {"system.reg", "user.reg", "userdef.reg"}) {
        std::string data;
        if (!ReadWhole(templ / name, data))
            return false;
        data = ReplaceAll(ReplaceAll(data, kUserToken, userText), kComputerToken, computerText);
        if (!WriteWhole(dest / name, data))
            return false;
    }
    return true;
}

} // namespace

bool EnsureCreated(const fsys::path& root)
{
    std::error_code ec;
    if (fsys::exists(root, ec)) {
        // Something is there: ours to use when it is a prefix, never ours to
        // change. Only an empty folder is filled.
        if (!fsys::is_directory(root, ec))
            return false;
        if (!fsys::is_empty(root, ec) || ec)
            return LooksUsable(root);
    }
    const fsys::path templ = lib::ProgramFolder() / "prefix-template";
    if (!fsys::is_regular_file(templ / "system.reg", ec)) {
        debug::OutputF(L"prefix: no template at %S\n", templ.c_str());
        return false;
    }
    const fsys::path parent = root.parent_path();
    fsys::create_directories(parent, ec);
    std::string pattern = (parent / ".tavlo-prefix-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        debug::OutputF(L"prefix: cannot make a folder in %S\n", parent.c_str());
        return false;
    }
    const fsys::path work(pattern);
    if (!Build(templ, work)) {
        debug::OutputF(L"prefix: building %S failed\n", work.c_str());
        fsys::remove_all(work, ec);
        return false;
    }
    ::chmod(work.c_str(), 0755);
    // rename() replaces an empty folder and fails on a filled one, so a prefix
    // another process made meanwhile wins and ours is dropped.
    if (::rename(work.c_str(), root.c_str()) != 0) {
        fsys::remove_all(work, ec);
        return LooksUsable(root);
    }
    return true;
}

} // namespace platform::prefix
