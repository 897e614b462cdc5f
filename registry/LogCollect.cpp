// LogCollect.cpp - gathering the technical-support log's system sections.
#include "registry/LogCollect.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "common/CommandFile.h"
#include "common/Md5Context.h"
#include "common/RegBackup.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/shelllink.h"
#include "platform/text.h"
#include "registry/LogFile.h"
#include "registry/Wow64Views.h"

namespace reg = platform::reg;
namespace text = platform::text;
namespace stdfs = std::filesystem;

namespace {

// No Windows path is longer: a longer piece names no file.
constexpr std::size_t kLongestPath = 32767;

const wchar_t kNoMd5[] = L"could not open file for md5 calculation";

// The support log's patterns, as one pass each (common/CommandFile.h): the
// texts are the machine's, and a backtracking matcher would go one call
// deeper for each of their characters.
bool NamesAFile(std::wstring_view s)
{
    return s.size() <= kLongestPath && commandfile::NamesAFile(s);
}

bool IsHex(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// Where a class id "{8-4-4-4-12}" starts in `s`, or npos.
std::size_t FindClassId(std::wstring_view s)
{
    static const int groups[] = {8, 4, 4, 4, 12};
    for (std::size_t at = s.find(L'{'); at != std::wstring_view::npos; at = s.find(L'{', at + 1)) {
        std::size_t i = at + 1;
        bool ok = true;
        for (int g = 0; g < 5 && ok; ++g) {
            for (int k = 0; k < groups[g] && ok; ++k, ++i)
                ok = i < s.size() && IsHex(s[i]);
            if (ok && g < 4)
                ok = i < s.size() && s[i++] == L'-';
        }
        if (ok && i < s.size() && s[i] == L'}')
            return at;
    }
    return std::wstring_view::npos;
}

std::wstring TrimQuotes(std::wstring s)
{
    if (s.size() >= 2 && s.front() == L'"' && s.back() == L'"')
        s = s.substr(1, s.size() - 2);
    return s;
}

// The default value of a key under HKEY_CLASSES_ROOT: 1 read, 0 no key,
// -1 no readable value.
int ClassesDefault(const std::wstring& path, std::wstring& value)
{
    reg::Key key;
    if (key.Open(reg::HKEY_CLASSES_ROOT, path, KEY_READ) != ERROR_SUCCESS)
        return 0;
    const LONG rc = reg::QueryString(key.get(), L"", &value);
    return rc == ERROR_SUCCESS ? 1 : -1;
}

std::unique_ptr<ClassID> MakeClassId(const std::wstring& value)
{
    std::wstring symbol;
    switch (ClassesDefault(L"CLSID\\" + value + L"\\InProcServer32", symbol)) {
    case 0:
        symbol = L"Could not resolve ClassID " + value + L", key does not exist";
        break;
    case -1:
        symbol = L"Could not resolve ClassID " + value + L", error querying default value";
        break;
    default:
        break;
    }
    std::wstring title;
    switch (ClassesDefault(L"CLSID\\" + value, title)) {
    case 0:
        title = L"Could not resolve title for ClassID " + value + L", key does not exist";
        break;
    case -1:
        title = L"Could not resolve title for classID ClassID " + value + L", error querying default value";
        break;
    default:
        break;
    }
    std::unique_ptr<File> server;
    const std::wstring expanded = ExpandPathVariables(symbol);
    if (NamesAFile(expanded))
        server = MakeLogFile(symbol, expanded);
    return std::make_unique<ClassID>(value, title, symbol, std::move(server));
}

// The log names the predefined roots but the performance data.
std::wstring RootName(reg::HKEY root)
{
    std::wstring name = RegRootName(root);
    if (name.empty() || name == L"HKEY_PERFORMANCE_DATA")
        name = L"Invalid RootKey";
    return name;
}

// The bytes from the last to the first, two lower-case digits each.
std::wstring ReversedHex(const std::vector<std::uint8_t>& data)
{
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring out;
    out.reserve(data.size() * 2);
    for (auto it = data.rbegin(); it != data.rend(); ++it) {
        out += digits[*it >> 4];
        out += digits[*it & 15];
    }
    return out;
}

std::wstring ValueDataText(DWORD type, const std::vector<std::uint8_t>& data, const LogSettings& settings)
{
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
    case REG_MULTI_SZ: {
        if (!settings.regsz)
            return L"N/A";
        if (std::any_of(data.begin(), data.end(), [](std::uint8_t b) { return b >= 0x80; }))
            return L"N/A";
        std::wstring s;
        for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
            const wchar_t c = wchar_t(data[i] | (data[i + 1] << 8));
            if (c == 0)
                break;
            s += c;
        }
        return s;
    }
    case REG_BINARY:
        return settings.binary ? ReversedHex(data) : L"N/A";
    case REG_DWORD:
        return settings.dword ? L"0x" + ReversedHex(data) : L"N/A";
    default:
        return L"N/A";
    }
}

// `depth`: levels below the key the settings name; a key
// reg::kMaxWalkDepth levels below it is listed without its subkeys, and the
// log says so.
std::unique_ptr<RegKey> DumpKey(reg::HKEY root, const std::wstring& path, bool recurse, bool is64Bit,
                                const LogSettings& settings, std::size_t depth = 0)
{
    reg::Key key;
    if (key.Open(root, path, KEY_READ | (is64Bit ? KEY_WOW64_64KEY : 0)) != ERROR_SUCCESS)
        return nullptr;
    const std::wstring name = RootName(root) + L"\\" + path;
    auto element = std::make_unique<RegKey>(name, is64Bit);
    ScanTextForReferences(name, *element);

    reg::KeyInfo info;
    if (reg::QueryInfoKey(key.get(), &info) == ERROR_SUCCESS) {
        for (DWORD i = 0; i < info.values; ++i) {
            std::wstring valueName;
            DWORD type = 0;
            std::vector<std::uint8_t> data;
            if (reg::EnumValue(key.get(), i, &valueName, &type, &data) != ERROR_SUCCESS)
                continue;
            const std::wstring dataText = ValueDataText(type, data, settings);
            auto value = std::make_unique<RegValue>(valueName, type, dataText, is64Bit);
            ScanTextForReferences(valueName, *value);
            if ((type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) && dataText != L"N/A")
                ScanTextForReferences(dataText, *value);
            element->AddValue(std::move(value));
        }
        if (recurse && info.subKeys > 0 && depth == reg::kMaxWalkDepth) {
            element->SetNote(L"Its subkeys are more than " + std::to_wstring(reg::kMaxWalkDepth) +
                             L" levels deep, deeper than Windows keeps keys, and are not listed.");
        } else if (recurse) {
            for (DWORD i = 0; i < info.subKeys; ++i) {
                std::wstring sub;
                if (reg::EnumKey(key.get(), i, &sub) != ERROR_SUCCESS)
                    continue;
                if (auto child = DumpKey(root, path + L"\\" + sub, recurse, is64Bit, settings, depth + 1))
                    element->AddSubKey(std::move(child));
            }
        }
    }
    return element;
}

// Hands the bytes of a regular file at a Windows path to `take`, block by
// block, when it is reached without a link. False when it is not such a
// file or cannot be read to its end.
template <class Take> bool ReadRegularHostFile(const stdfs::path& host, Take&& take);

template <class Take> bool ReadRegularFile(std::wstring_view windowsPath, Take&& take)
{
    stdfs::path host;
    if (!platform::fs::ToHostPath(windowsPath, host))
        return false;
    return ReadRegularHostFile(host, take);
}

// The same for the file the host path names: as much as it held when it
// was opened, so a file that grows meanwhile cannot hold the log.
template <class Take> bool ReadRegularHostFile(const stdfs::path& host, Take&& take)
{
    struct stat st {};
    const int fd = platform::hostfile::OpenRegularForReading(host, O_NOFOLLOW, &st);
    if (fd < 0)
        return false;
    const bool ok = platform::hostfile::ReadAtMost(fd, std::uint64_t(st.st_size), take) >= 0;
    ::close(fd);
    return ok;
}

// The digest text of a file the folder listing found, read by its host path:
// its name is the host's, which no Windows path may be able to spell.
std::wstring ListedFileMd5(const stdfs::path& host)
{
    CMd5Context md5;
    std::uint8_t digest[16];
    if (!md5.Ok() ||
        !ReadRegularHostFile(host, [&](const char* data, std::size_t n) { md5.Update(data, n); }) ||
        !md5.Final(digest))
        return kNoMd5;
    return CMd5Context::ToText(digest);
}

// A listed file whose digest is taken after the listing, with the others'.
struct PendingDigest {
    File* file = nullptr;
    std::wstring path;
    stdfs::path host;
};

// The digests of the listed files, taken on a few threads while the listing
// goes on: reading and digesting the files is most of a folder listing's
// work. A helper starts for every few files waiting, up to the processors
// this process may run on.
class DigestPool {
public:
    DigestPool() : m_most(Processors()) {}
    DigestPool(const DigestPool&) = delete;
    DigestPool& operator=(const DigestPool&) = delete;
    ~DigestPool() { Finish(); }

    void Add(PendingDigest pending)
    {
        {
            std::lock_guard lock(m_lock);
            m_queue.push_back(std::move(pending));
            if (m_helpers.size() + 1 < m_most && m_queue.size() > 8 * m_helpers.size()) {
                try {
                    m_helpers.emplace_back([this] { Work(); });
                } catch (const std::system_error&) {
                    m_most = m_helpers.size() + 1; // the threads there are do the rest
                }
            }
        }
        m_ready.notify_one();
    }

    // Every digest taken; this thread helps.
    void Finish()
    {
        {
            std::lock_guard lock(m_lock);
            m_closed = true;
        }
        m_ready.notify_all();
        Work();
        m_helpers.clear(); // joins
    }

private:
    static std::size_t Processors()
    {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        return std::size_t(std::clamp(cpus, 1, 8));
    }

    void Work()
    {
        for (;;) {
            PendingDigest p;
            {
                std::unique_lock lock(m_lock);
                m_ready.wait(lock, [this] { return !m_queue.empty() || m_closed; });
                if (m_queue.empty())
                    return;
                p = std::move(m_queue.front());
                m_queue.pop_front();
            }
            p.file->SetDigest(p.path, ListedFileMd5(p.host));
        }
    }

    std::size_t m_most;
    std::mutex m_lock;
    std::condition_variable m_ready;
    std::deque<PendingDigest> m_queue;
    bool m_closed = false;
    std::vector<std::jthread> m_helpers; // last: joined before the rest goes
};

// Lists the host folder `host`, whose Windows path is `windows`, into
// `folder`. Every entry a program of the machine sees is listed under the
// name it sees there, and files are read by their host names, which a
// Windows path cannot always spell (a name holding ":", "?" or a
// backslash). Links
// are left out, as "find -type f" leaves them: what they lead to is not
// this folder's.
void ListInto(Directory& folder, const std::wstring& windows, const stdfs::path& host, bool recurse,
              DigestPool& digests)
{
    // In the order of the names' bytes; each entry's kind comes from the
    // listing itself where the file system gives it.
    std::error_code ec;
    std::vector<std::pair<std::string, stdfs::directory_entry>> entries;
    for (stdfs::directory_iterator it(host, ec), end; !ec && it != end; it.increment(ec))
        entries.emplace_back(it->path().filename().native(), *it);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [hostName, entry] : entries) {
        const std::wstring name = text::FromUtf8(hostName);
        const std::wstring child = windows + L"\\" + name;
        std::error_code sec;
        if (entry.is_symlink(sec))
            continue;
        if (entry.is_directory(sec)) {
            if (!recurse)
                continue;
            auto sub = std::make_unique<Directory>(child, child);
            stdfs::path subHost = entry.path();
            if (!platform::fs::IsRedirectedFolderName(name) || platform::fs::ToHostPath(child, subHost))
                ListInto(*sub, child, subHost, true, digests);
            folder.AddSubFolder(std::move(sub));
            continue;
        }
        auto file = std::make_unique<File>(child, child, L"");
        File* listed = file.get();
        folder.AddFile(std::move(file));
        digests.Add({listed, child, entry.path()});
        if (text::ToLower(child).find(L".lnk") != std::wstring::npos && entry.is_regular_file(sec)) {
            platform::shell::ShellLinkData link;
            if (platform::shell::ReadShellLinkFile(child, link) == ERROR_SUCCESS) {
                const std::wstring target = platform::shell::LinkTargetPath(link, false);
                if (!target.empty())
                    folder.AddFile(MakeLogFile(target));
            }
        }
    }
}

std::unique_ptr<Directory> ListFolder(const std::wstring& name, bool recurse, DigestPool& digests)
{
    std::wstring expanded = ExpandPathVariables(name);
    auto folder = std::make_unique<Directory>(name, expanded);
    while (!expanded.empty() && expanded.back() == L'\\')
        expanded.pop_back();
    stdfs::path host;
    if (platform::fs::ToHostPath(expanded, host))
        ListInto(*folder, expanded, host, recurse, digests);
    return folder;
}

} // namespace

// ------------------------------------------------------------ the routines

std::wstring ExpandPathVariables(std::wstring_view path)
{
    std::wstring out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(L'\\', start);
        if (end == std::wstring_view::npos)
            end = path.size();
        const std::wstring_view part = path.substr(start, end - start);
        if (!part.empty()) {
            if (part.size() >= 2 && part.front() == L'%' && part.back() == L'%') {
                const std::wstring name(part.substr(1, part.size() - 2));
                std::wstring value;
                if (platform::env::GetVariable(name, value))
                    out += value + L"\\";
                else
                    out += L"%" + name + L"%\\";
            } else {
                out += part;
                out += L'\\';
            }
        }
        start = end + 1;
    }
    while (!out.empty() && out.back() == L'\\')
        out.pop_back();
    return out;
}

bool IsDriveRootedFilePath(std::wstring_view path)
{
    return path.size() <= kLongestPath && commandfile::IsWholeFilePath(path);
}

std::wstring RegularFileMd5(std::wstring_view windowsPath)
{
    CMd5Context md5;
    std::uint8_t digest[16];
    if (!md5.Ok() ||
        !ReadRegularFile(windowsPath, [&](const char* data, std::size_t n) { md5.Update(data, n); }) ||
        !md5.Final(digest))
        return {};
    return CMd5Context::ToText(digest);
}

std::wstring FileMd5Text(std::wstring_view pathText, std::wstring& expandedName)
{
    std::wstring program(pathText);
    // Arguments follow a blank: a text without one is the program alone,
    // which saves the two look-ups for every file of a folder listing.
    const bool blank = pathText.find_first_of(L" \t") != std::wstring_view::npos;
    if (blank && pathText.size() <= kLongestPath) {
        std::optional<std::wstring_view> file = commandfile::DrivePathBeforeArguments(pathText);
        if (!file)
            file = commandfile::BareNameBeforeArguments(pathText);
        if (file)
            program = *file;
    }
    std::wstring md5;
    if (!program.empty() && IsDriveRootedFilePath(program)) {
        md5 = RegularFileMd5(program);
    } else if (!program.empty() && program.size() <= kLongestPath) {
        std::wstring pathVariable;
        platform::env::GetVariable(L"PATH", pathVariable);
        std::size_t start = 0;
        while (md5.empty() && start <= pathVariable.size()) {
            std::size_t end = pathVariable.find(L';', start);
            if (end == std::wstring::npos)
                end = pathVariable.size();
            std::wstring folder =
                ExpandPathVariables(std::wstring_view(pathVariable).substr(start, end - start));
            start = end + 1;
            if (!folder.empty() && folder.back() != L'\\')
                folder += L'\\';
            const std::wstring candidate = folder + program;
            md5 = RegularFileMd5(candidate);
            if (!md5.empty())
                expandedName = candidate;
        }
    }
    return md5.empty() ? std::wstring(kNoMd5) : md5;
}

std::unique_ptr<File> MakeLogFile(std::wstring_view name)
{
    return MakeLogFile(name, ExpandPathVariables(name));
}

std::unique_ptr<File> MakeLogFile(std::wstring_view name, std::wstring expandedName)
{
    const std::wstring md5 = FileMd5Text(expandedName, expandedName);
    return std::make_unique<File>(name, expandedName, md5);
}

void ScanTextForReferences(std::wstring_view textIn, LogElement& element)
{
    std::size_t start = 0;
    while (start <= textIn.size()) {
        std::size_t end = textIn.find_first_of(L";,", start);
        if (end == std::wstring_view::npos)
            end = textIn.size();
        const std::wstring_view piece = textIn.substr(start, end - start);
        start = end + 1;
        if (piece.empty())
            continue;
        const std::wstring expanded = TrimQuotes(ExpandPathVariables(piece));
        const std::size_t classId = FindClassId(expanded);
        if (classId != std::wstring::npos) {
            element.AddDetectedClassId(MakeClassId(expanded.substr(classId)));
        } else if (!expanded.empty() && NamesAFile(expanded)) {
            element.AddDetectedFile(MakeLogFile(piece, expanded));
        }
    }
}

// ------------------------------------------------------------------ hosts

std::vector<std::wstring> HostLinePieces(std::wstring_view line, std::size_t most)
{
    std::vector<std::wstring> pieces;
    std::size_t i = 0;
    while (i < line.size() && pieces.size() < most) {
        while (i < line.size() &&
               (line[i] == L' ' || line[i] == L'\t' || line[i] == L'\r' || line[i] == L'\n'))
            ++i;
        const std::size_t from = i;
        while (i < line.size() &&
               !(line[i] == L' ' || line[i] == L'\t' || line[i] == L'\r' || line[i] == L'\n'))
            ++i;
        if (i > from)
            pieces.emplace_back(line.substr(from, i - from));
    }
    return pieces;
}

bool CHostFileScanner::ScanFile(const std::wstring& windowsPath)
{
    std::string bytes;
    if (!ReadRegularFile(windowsPath, [&](const char* data, std::size_t n) { bytes.append(data, n); }))
        return false;
    m_files.push_back(windowsPath);
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos)
            end = bytes.size();
        std::string raw = bytes.substr(start, end - start);
        start = end + 1;
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        const std::wstring line = text::FromUtf8(raw);
        if (line.empty() || line[0] == L'#')
            continue;
        const std::size_t first = line.find_first_not_of(L" \t");
        if (first == std::wstring::npos || line.compare(first, 4, L"127.") == 0)
            continue;
        m_lines.push_back(line);
        const auto pieces = HostLinePieces(line);
        m_seen.emplace(pieces.empty() ? std::wstring() : pieces[0],
                       pieces.size() > 1 ? pieces[1] : std::wstring());
    }
    return true;
}

void CHostFileScanner::Scan()
{
    const std::wstring windows = platform::env::WindowsDirectory();
    const std::wstring system = platform::env::SystemDirectory();
    for (const std::wstring& file :
         {windows + L"\\hosts", windows + L"\\hosts.new", system + L"\\drivers\\etc\\hosts",
          system + L"\\drivers\\etc\\hosts.new"})
        ScanFile(file);
}

// -------------------------------------------------------------- the log

void LogFile::Collect()
{
    SetMetaInfo(std::make_unique<MetaInfo>(L"Sorvane Tech-Support Log"));
    const LogSettings& settings = m_settings;
    if (settings.registry) {
        for (const LogRegKeySetting& key : settings.regKeys) {
            if (auto dumped = DumpKey(key.rootKey, key.subKey, key.recurse != 0, true, settings))
                AddRegistryKey(std::move(dumped));
            const std::wstring full = RootName(key.rootKey) + L"\\" + key.subKey;
            if (platform::env::IsWow64() && IsWow64RedirectedKey(full)) {
                if (auto dumped = DumpKey(key.rootKey, key.subKey, key.recurse != 0, false, settings))
                    AddRegistryKey(std::move(dumped));
            }
        }
    }
    if (settings.hosts) {
        CHostFileScanner scanner;
        scanner.Scan();
        for (const std::wstring& line : scanner.Lines()) {
            const auto pieces = HostLinePieces(line);
            AddHost(std::make_unique<Host>(pieces.size() > 1 ? pieces[1] : std::wstring(),
                                           pieces.empty() ? std::wstring() : pieces[0]));
        }
    }
    if (settings.processes) {
        for (const platform::process::ProcessEntry& entry : platform::process::Snapshot()) {
            std::wstring image;
            if (!platform::process::ImagePath(entry.processId, image) || image.empty())
                continue;
            AddProcess(std::make_unique<MyProcess>(image, RegularFileMd5(image)));
        }
    }
    if (settings.filesystem) {
        for (const LogDirectorySetting& folder : settings.directories) {
            DigestPool digests;
            auto listed = ListFolder(folder.name, folder.recurse != 0, digests);
            digests.Finish();
            AddDirectory(std::move(listed));
        }
    }
}
