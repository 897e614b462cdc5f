// env.cpp - the environment block, variable expansion and system folders of
// the prefix, and the facts about its Windows version, user and computer.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include "platform/env.h"
#include "platform/env_private.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace platform::env {
namespace detail {

// The key is opened for each read and closed before decoding, using the 64-bit view. Only REG_SZ
// and REG_EXPAND_SZ count. An expandable value is returned unexpanded, with its type in *type when
// asked. On false, value and *type are not written.
bool ReadString(reg::HKEY root, std::wstring_view path, std::wstring_view name, std::wstring& value,
                DWORD* type)
{
    reg::HKEY key = nullptr;
    if (reg::OpenKey(root, path, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    DWORD t = 0;
    std::vector<std::uint8_t> data;
    LONG r = reg::QueryValue(key, name, &t, &data);
    reg::CloseKey(key);
    if (r != ERROR_SUCCESS || (t != REG_SZ && t != REG_EXPAND_SZ))
        return false;
    value = text::FromUtf16LE(data.data(), data.size(), true);
    if (type)
        *type = t;
    return true;
}

// Same open, read and close pattern as ReadString. Returns true only when QueryDword succeeds.
bool ReadDword(reg::HKEY root, std::wstring_view path, std::wstring_view name, DWORD& value)
{
    reg::HKEY key = nullptr;
    if (reg::OpenKey(root, path, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return false;
    LONG r = reg::QueryDword(key, name, &value);
    reg::CloseKey(key);
    return r == ERROR_SUCCESS;
}

namespace {

constexpr wchar_t kNtCurrentVersion[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion";
constexpr wchar_t kCurrentVersion[] = L"Software\\Microsoft\\Windows\\CurrentVersion";
constexpr wchar_t kProfileList[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr wchar_t kSystemEnvironment[] = L"System\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr wchar_t kUserShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr wchar_t kShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Expansion against a map; shared by the public call and the building of the
// block itself. An undefined name keeps its text, and its closing % may open
// the next name, as Windows scans.
std::wstring ExpandWith(std::wstring_view src, const VarMap& vars)
{
    std::wstring out;
    std::size_t i = 0;
    while (i < src.size()) {
        if (src[i] != L'%') {
            out += src[i++];
            continue;
        }
        // E.g. with only B defined, "%A%B%" emits "%A", resumes at the second '%', finds B and
        // emits its value. "%%" stays "%%", because an empty name is never looked up.
        std::size_t close = src.find(L'%', i + 1);
        // A '%' with no closing one is copied together with the rest of the text.
        if (close == std::wstring_view::npos) {
            out.append(src.substr(i));
            break;
        }
        std::wstring_view name = src.substr(i + 1, close - i - 1);
        auto it = name.empty() ? vars.end() : vars.find(name);
        if (it != vars.end()) {
            out += it->second;
            i = close + 1;
        } else {
            out += L'%';
            out.append(name);
            i = close;
        }
    }
    return out;
}

// Later calls for a name replace earlier values. BuildBlockWith relies on this so that registry
// keys override its defaults.
void Set(VarMap& vars, const std::wstring& name, const std::wstring& value)
{
    auto it = vars.find(name);
    if (it != vars.end()) {
        it->second = value;
    } else {
        vars.emplace(name, value);
    }
}

// Copies every string value of a key into the block, plain values first so
// that expandable ones can refer to them. `appendPath` joins a user's PATH to
// the system's instead of replacing it.
void MergeKey(VarMap& vars, reg::HKEY root, std::wstring_view path, bool appendPath)
{
    reg::HKEY key = nullptr;
    if (reg::OpenKey(root, path, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    struct Item {
        std::wstring name, value;
        DWORD type;
    };
    std::vector<Item> items;
    // Indexes until ERROR_NO_MORE_ITEMS. An index that fails for another reason is skipped rather
    // than ending the loop. The unnamed default value and non-string types are ignored.
    for (DWORD i = 0;; ++i) {
        std::wstring name;
        DWORD type = 0;
        std::vector<std::uint8_t> data;
        LONG r = reg::EnumValue(key, i, &name, &type, &data);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS)
            continue;
        if ((type != REG_SZ && type != REG_EXPAND_SZ) || name.empty())
            continue;
        items.push_back({name, text::FromUtf16LE(data.data(), data.size(), true), type});
    }
    reg::CloseKey(key);
    // Pass 0 applies REG_SZ items and pass 1 REG_EXPAND_SZ items. An expandable "%A%\bin"
    // therefore sees a plain A from the same key even if A is listed after it. Expandable values
    // see each other only in enumeration order.
    for (int pass = 0; pass < 2; ++pass) {
        for (const Item& it : items) {
            if ((pass == 0) != (it.type == REG_SZ))
                continue;
            std::wstring value = it.type == REG_EXPAND_SZ ? ExpandWith(it.value, vars) : it.value;
            // E.g. a machine PATH "C:\a" and a user PATH "C:\b" give "C:\a;C:\b". An empty or
            // unset earlier PATH leaves the user's value alone.
            if (appendPath && text::EqualsNoCase(it.name, L"PATH")) {
                auto existing = vars.find(L"PATH");
                if (existing != vars.end() && !existing->second.empty())
                    value = existing->second + L";" + value;
            }
            Set(vars, it.name, value);
        }
    }
}

// Login name for the process's real uid from the passwd database, or "user" when the database has
// no entry.
std::wstring HostUserName()
{
    if (passwd* pw = getpwuid(getuid()))
        return text::FromUtf8(pw->pw_name);
    return L"user";
}

// Empty for an empty SID or a missing ProfileImagePath. Otherwise the stored path is expanded
// against vars, so the map must already hold the names the path refers to.
std::wstring ProfilePathOf(const std::wstring& sid, const VarMap& vars)
{
    std::wstring path;
    if (sid.empty() || !ReadString(reg::HKEY_LOCAL_MACHINE, std::wstring(kProfileList) + L"\\" + sid,
                                   L"ProfileImagePath", path, nullptr)) {
        return {};
    }
    return ExpandWith(path, vars);
}

// Text after the last backslash or slash, or the whole path when there is neither; a trailing
// separator gives empty.
std::wstring LastComponent(const std::wstring& path)
{
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring ProfilesDirectory(const VarMap& vars)
{
    std::wstring dir;
    if (ReadString(reg::HKEY_LOCAL_MACHINE, kProfileList, L"ProfilesDirectory", dir, nullptr)) {
        return ExpandWith(dir, vars);
    }
    auto it = vars.find(L"SystemDrive");
    return (it != vars.end() ? it->second : std::wstring(L"C:")) + L"\\users";
}

// At most 255 bytes are requested, so the zeroed last byte keeps the name terminated even if
// gethostname truncates. Only the part before the first dot is kept, upper-cased, e.g.
// build-01.lan gives BUILD-01.
std::wstring HostComputerName()
{
    char host[256] = {};
    if (::gethostname(host, sizeof(host) - 1) == 0 && host[0]) {
        std::string h(host);
        h = h.substr(0, h.find('.'));
        return text::ToUpper(text::FromUtf8(h));
    }
    return L"LOCALHOST";
}

// ComputerName() and UserName(), telling whether the answer came from the
// host rather than the prefix registry.
std::wstring ComputerNameOf(bool* fromHost)
{
    // *fromHost is only ever set to true, never cleared, so callers must start it false, as
    // HostFacts does.
    std::wstring name;
    if (ReadString(reg::HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                   L"ComputerName", name, nullptr) &&
        !name.empty()) {
        return text::ToUpper(name);
    }
    if (fromHost)
        *fromHost = true;
    return HostComputerName();
}

std::wstring UserNameOf(bool* fromHost)
{
    std::wstring path;
    if (ReadString(reg::HKEY_LOCAL_MACHINE,
                   std::wstring(L"Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\") +
                       reg::CurrentUserSid(),
                   L"ProfileImagePath", path, nullptr)) {
        std::size_t slash = path.find_last_of(L"\\/");
        std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
        if (!name.empty() && name.find(L'%') == std::wstring::npos)
            return name;
    }
    std::wstring volatileName;
    if (ReadString(reg::HKEY_CURRENT_USER, L"Volatile Environment", L"USERNAME", volatileName, nullptr) &&
        !volatileName.empty()) {
        return volatileName;
    }
    if (fromHost)
        *fromHost = true;
    return HostUserName();
}

// What a block took from the host instead of the prefix: the block holds
// only while these are unchanged.
struct HostFacts {
    bool computerFromHost = false;
    bool userFromHost = false;
    // Each name is filled only when its matching flag is set.
    std::wstring computer, user;
};

VarMap BuildBlockWith(HostFacts& facts);

} // namespace

// Expands against the map the caller passes, not the cached block.
std::wstring ExpandWithBlock(std::wstring_view src, const VarMap& vars)
{
    return ExpandWith(src, vars);
}

// The block is built again only when the registry has changed since (or a
// host fact it used has): building it reads some forty values.
std::shared_ptr<const VarMap> Block()
{
    // cached starts null, which forces the first build. It is shared, so callers can keep an old
    // block alive after it has been replaced.
    static std::mutex mutex;
    static std::uint64_t cachedCount = ~std::uint64_t(0);
    static std::shared_ptr<const VarMap> cached;
    static HostFacts cachedFacts;

    const std::uint64_t count = reg::ChangeCount();
    std::shared_ptr<const VarMap> block;
    HostFacts facts;
    {
        std::lock_guard lock(mutex);
        if (cached && cachedCount == count) {
            block = cached;
            facts = cachedFacts;
        }
    }
    // Host names are checked outside the lock. A host rename or a different passwd entry
    // invalidates a block that used them, even when the registry is unchanged.
    if (block && (!facts.computerFromHost || HostComputerName() == facts.computer) &&
        (!facts.userFromHost || HostUserName() == facts.user)) {
        return block;
    }
    // The build runs without the lock, so two threads may build at once; each returns its own
    // block and the last to finish is stored. The count stored is the one read before building, so
    // a registry change during the build causes another rebuild on the next call.
    facts = HostFacts{};
    block = std::make_shared<const VarMap>(BuildBlockWith(facts));
    std::lock_guard lock(mutex);
    cachedCount = count;
    cached = block;
    cachedFacts = std::move(facts);
    return block;
}

namespace {

// Order matters: each step can expand only names set before it, and later steps overwrite earlier
// ones through Set. Defaults come first, then the machine, user and volatile keys, then user
// folders still missing. The architecture pair comes last, so no registry value can override
// PROCESSOR_ARCHITECTURE x86.
VarMap BuildBlockWith(HostFacts& facts)
{
    VarMap vars;
    const std::wstring windir = WindowsDirectory();
    Set(vars, L"SystemRoot", windir);
    // E.g. C:\windows gives SystemDrive C:.
    Set(vars, L"SystemDrive", windir.size() >= 2 ? windir.substr(0, 2) : std::wstring(L"C:"));

    std::wstring v;
    // The default uses the Windows drive, e.g. D:\ProgramData for D:\windows. It is replaced by
    // the expanded ProfileList value when one exists.
    std::wstring programData = windir.substr(0, 2) + L"\\ProgramData";
    if (ReadString(reg::HKEY_LOCAL_MACHINE, kProfileList, L"ProgramData", v, nullptr))
        programData = ExpandWith(v, vars);
    Set(vars, L"ALLUSERSPROFILE", programData);
    Set(vars, L"ProgramData", programData);
    if (ReadString(reg::HKEY_LOCAL_MACHINE, kProfileList, L"Public", v, nullptr)) {
        Set(vars, L"PUBLIC", ExpandWith(v, vars));
    }

    // A 32-bit program on 64-bit Windows sees the x86 folders under the plain
    // names and the 64-bit ones under the *W6432 names.
    std::wstring pf, pf86, cf, cf86;
    ReadString(reg::HKEY_LOCAL_MACHINE, kCurrentVersion, L"ProgramFilesDir", pf, nullptr);
    ReadString(reg::HKEY_LOCAL_MACHINE, kCurrentVersion, L"ProgramFilesDir (x86)", pf86, nullptr);
    ReadString(reg::HKEY_LOCAL_MACHINE, kCurrentVersion, L"CommonFilesDir", cf, nullptr);
    ReadString(reg::HKEY_LOCAL_MACHINE, kCurrentVersion, L"CommonFilesDir (x86)", cf86, nullptr);
    // Missing values derive from one another. With none set and windir C:\windows: pf is
    // C:\Program Files, pf86 C:\Program Files (x86), cf C:\Program Files\Common Files, and cf86
    // C:\Program Files (x86)\Common Files.
    if (pf.empty())
        pf = windir.substr(0, 2) + L"\\Program Files";
    if (pf86.empty())
        pf86 = pf + L" (x86)";
    if (cf.empty())
        cf = pf + L"\\Common Files";
    if (cf86.empty())
        cf86 = pf86 + L"\\Common Files";
    Set(vars, L"ProgramFiles", pf86);
    Set(vars, L"ProgramFiles(x86)", pf86);
    Set(vars, L"ProgramW6432", pf);
    Set(vars, L"CommonProgramFiles", cf86);
    Set(vars, L"CommonProgramFiles(x86)", cf86);
    Set(vars, L"CommonProgramW6432", cf);

    // Names taken from the host are recorded in facts so Block can notice when the host later
    // changes them. USERDOMAIN gets the computer name.
    const std::wstring computer = ComputerNameOf(&facts.computerFromHost);
    if (facts.computerFromHost)
        facts.computer = computer;
    Set(vars, L"COMPUTERNAME", computer);
    Set(vars, L"USERDOMAIN", computer);
    const std::wstring user = UserNameOf(&facts.userFromHost);
    if (facts.userFromHost)
        facts.user = user;
    Set(vars, L"USERNAME", user);
    std::wstring profile = ProfilePathOf(reg::CurrentUserSid(), vars);
    if (profile.empty())
        profile = ProfilesDirectory(vars) + L"\\" + user;
    Set(vars, L"USERPROFILE", profile);
    Set(vars, L"HOMEDRIVE", profile.substr(0, 2));
    Set(vars, L"HOMEPATH", profile.size() > 2 ? profile.substr(2) : std::wstring(L"\\"));

    // Machine key, then user key, then volatile key: a later key overrides names set by an earlier
    // one, except that the user key's PATH is appended to the machine PATH.
    MergeKey(vars, reg::HKEY_LOCAL_MACHINE, kSystemEnvironment, false);
    MergeKey(vars, reg::HKEY_CURRENT_USER, L"Environment", true);
    MergeKey(vars, reg::HKEY_CURRENT_USER, L"Volatile Environment", false);

    // Per-user folders the logon adds when the volatile key lacks them.
    auto userFolder = [&](const wchar_t* var, const wchar_t* value, const wchar_t* fallback) {
        // A value already set by the user or volatile key is kept. Otherwise the User Shell
        // Folders value is used, expanded against the block so far, where USERPROFILE is already
        // set; failing that, profile plus the fallback.
        if (vars.count(var))
            return;
        std::wstring f;
        if (ReadString(reg::HKEY_CURRENT_USER, kUserShellFolders, value, f, nullptr)) {
            Set(vars, var, ExpandWith(f, vars));
        } else {
            Set(vars, var, profile + fallback);
        }
    };
    userFolder(L"APPDATA", L"AppData", L"\\AppData\\Roaming");
    userFolder(L"LOCALAPPDATA", L"Local AppData", L"\\AppData\\Local");

    // The machine's own architecture stays visible under PROCESSOR_ARCHITEW6432.
    auto arch = vars.find(L"PROCESSOR_ARCHITECTURE");
    // Defaults to AMD64 when the merged keys gave no PROCESSOR_ARCHITECTURE. The plain name is
    // then forced to x86, in line with IsWow64.
    Set(vars, L"PROCESSOR_ARCHITEW6432", arch != vars.end() ? arch->second : std::wstring(L"AMD64"));
    Set(vars, L"PROCESSOR_ARCHITECTURE", L"x86");
    return vars;
}

} // namespace

} // namespace detail

using namespace detail;

namespace {

using text::CopyOut;

} // namespace

std::vector<std::pair<std::wstring, std::wstring>> Variables()
{
    auto vars = Block();
    // Copies the whole block in the map's own order. The shared block is released when vars goes
    // out of scope.
    return {vars->begin(), vars->end()};
}

bool GetVariable(std::wstring_view name, std::wstring& value)
{
    auto vars = Block();
    auto it = vars->find(name);
    if (it == vars->end())
        return false;
    // On a miss, value is left untouched.
    value = it->second;
    return true;
}

DWORD GetEnvironmentVariable(std::wstring_view name, wchar_t* buffer, DWORD size)
{
    std::wstring value;
    if (!GetVariable(name, value)) {
        // Returns 0 with ERROR_ENVVAR_NOT_FOUND for an unknown name. Otherwise CopyOut handles the
        // buffer and the size returned.
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    return CopyOut(value, buffer, size);
}

std::wstring Expand(std::wstring_view source)
{
    // Most texts name no variable; they need no environment block.
    if (source.find(L'%') == std::wstring_view::npos)
        return std::wstring(source);
    return ExpandWith(source, *Block());
}

DWORD ExpandEnvironmentStrings(std::wstring_view source, wchar_t* destination, DWORD size)
{
    std::wstring out = Expand(source);
    const DWORD needed = DWORD(out.size() + 1);
    // The result always counts the terminator, whether or not it fit. "abc" into size 2 writes "a"
    // and a 0 and returns 4. A null destination or a size of 0 writes nothing.
    if (destination && size >= needed) {
        std::copy(out.begin(), out.end(), destination);
        destination[out.size()] = 0;
    } else if (destination && size > 0) {
        // Too small: as much as fits, terminated, and the size the caller needs.
        std::copy(out.begin(), out.begin() + (size - 1), destination);
        destination[size - 1] = 0;
    }
    return needed;
}

namespace {

std::wstring ReadWindowsDirectory()
{
    std::wstring root;
    if (ReadString(reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion", L"SystemRoot",
                   root, nullptr) &&
        root.size() >= 3 && root[1] == L':') {
        while (root.size() > 3 && root.back() == L'\\')
            root.pop_back();
        return root;
    }
    return L"C:\\windows";
}

} // namespace

// Asked for on every path the file layer maps (redirection), so each thread
// keeps the answer until the registry changes.
std::wstring WindowsDirectory()
{
    // A per-thread cache keyed by the registry change count. The all-ones start forces a read on
    // the thread's first call unless the count equals it. A copy is returned, so callers never see
    // the value change under them.
    thread_local std::uint64_t count = ~std::uint64_t(0);
    thread_local std::wstring value;
    const std::uint64_t now = reg::ChangeCount();
    if (count != now) {
        value = ReadWindowsDirectory();
        count = now;
    }
    return value;
}

std::wstring SystemDirectory()
{
    // E.g. C:\windows gives C:\windows\system32, and SysWOW64 below it for the call after this
    // one.
    return WindowsDirectory() + L"\\system32";
}
std::wstring SystemWow64Directory()
{
    return WindowsDirectory() + L"\\SysWOW64";
}

UINT GetWindowsDirectory(wchar_t* buffer, UINT size)
{
    return CopyOut(WindowsDirectory(), buffer, size);
}
UINT GetSystemDirectory(wchar_t* buffer, UINT size)
{
    return CopyOut(SystemDirectory(), buffer, size);
}
UINT GetSystemWow64Directory(wchar_t* buffer, UINT size)
{
    return CopyOut(SystemWow64Directory(), buffer, size);
}

bool IsWow64()
{
    // Unconditional, matching the x86 PROCESSOR_ARCHITECTURE and the x86 ProgramFiles the block
    // sets.
    return true;
}

std::wstring UserSid()
{
    return reg::CurrentUserSid();
}

std::wstring UserName()
{
    return UserNameOf(nullptr);
}

BOOL GetUserName(wchar_t* buffer, DWORD* size)
{
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring name = UserName();
    const DWORD needed = DWORD(name.size() + 1);
    // On success *size counts the terminator, e.g. 7 for "player". A null buffer or a smaller
    // *size gives FALSE with ERROR_INSUFFICIENT_BUFFER and the needed size.
    if (!buffer || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    *size = needed;
    return TRUE;
}

std::wstring ComputerName()
{
    return ComputerNameOf(nullptr);
}

BOOL GetComputerName(wchar_t* buffer, DWORD* size)
{
    if (!size) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::wstring name = ComputerName();
    // Unlike GetUserName, success leaves *size without the terminator, and failure sets
    // ERROR_BUFFER_OVERFLOW. "HOST" needs *size of at least 5 and leaves 4 on success.
    if (!buffer || *size <= name.size()) {
        *size = DWORD(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::copy(name.begin(), name.end(), buffer);
    buffer[name.size()] = 0;
    *size = DWORD(name.size());
    return TRUE;
}

std::vector<UserProfile> UserProfiles()
{
    std::vector<UserProfile> profiles;
    // First come the ProfileList subkeys whose path resolves, with their SIDs. Then come
    // directories under the profiles directory whose full path no earlier entry names (compared
    // without case), with an empty SID. Reparse points, dot entries, Public, Default, Default User
    // and All Users are skipped.
    const auto block = Block();
    const VarMap& vars = *block;
    reg::HKEY key = nullptr;
    if (reg::OpenKey(reg::HKEY_LOCAL_MACHINE, kProfileList, KEY_READ | KEY_WOW64_64KEY, &key) ==
        ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            std::wstring sid;
            LONG r = reg::EnumKey(key, i, &sid);
            if (r == ERROR_NO_MORE_ITEMS)
                break;
            if (r != ERROR_SUCCESS)
                continue;
            std::wstring path = ProfilePathOf(sid, vars);
            if (path.empty())
                continue;
            profiles.push_back({sid, path, LastComponent(path)});
        }
        reg::CloseKey(key);
    }
    const std::wstring dir = ProfilesDirectory(vars);
    fs::FindData data;
    const fs::ScopedFind find(fs::FindFirstFile(dir + L"\\*", &data));
    if (find.IsValid()) {
        do {
            const std::wstring& n = data.cFileName;
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                continue;
            if (n == L"." || n == L".." || text::EqualsNoCase(n, L"Public") ||
                text::EqualsNoCase(n, L"Default") || text::EqualsNoCase(n, L"Default User") ||
                text::EqualsNoCase(n, L"All Users")) {
                continue;
            }
            const std::wstring path = dir + L"\\" + n;
            bool known = std::any_of(profiles.begin(), profiles.end(), [&](const UserProfile& p) {
                return text::EqualsNoCase(p.profilePath, path);
            });
            if (!known)
                profiles.push_back({L"", path, n});
        } while (fs::FindNextFile(find.Get(), &data));
    }
    return profiles;
}

BOOL GetVersionEx(OsVersion* version)
{
    if (!version) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Fails with ERROR_FILE_NOT_FOUND only when the CurrentVersion key cannot be opened. After
    // that, any field with no value keeps OsVersion's default.
    reg::HKEY key = nullptr;
    if (reg::OpenKey(reg::HKEY_LOCAL_MACHINE, kNtCurrentVersion, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    reg::CloseKey(key);
    OsVersion v;
    DWORD major = 0, minor = 0;
    std::wstring text;
    // Both numeric values are preferred. Otherwise the "major.minor" text is parsed, e.g. "6.3"
    // gives 6 and 3, and text without a dot gives minor 0.
    if (ReadDword(reg::HKEY_LOCAL_MACHINE, kNtCurrentVersion, L"CurrentMajorVersionNumber", major) &&
        ReadDword(reg::HKEY_LOCAL_MACHINE, kNtCurrentVersion, L"CurrentMinorVersionNumber", minor)) {
        v.dwMajorVersion = major;
        v.dwMinorVersion = minor;
    } else if (ReadString(reg::HKEY_LOCAL_MACHINE, kNtCurrentVersion, L"CurrentVersion", text, nullptr)) {
        std::size_t dot = text.find(L'.');
        v.dwMajorVersion = DWORD(std::wcstoul(text.c_str(), nullptr, 10));
        v.dwMinorVersion =
            dot == std::wstring::npos ? 0 : DWORD(std::wcstoul(text.c_str() + dot + 1, nullptr, 10));
    }
    // CurrentBuildNumber is tried first, then CurrentBuild. wcstoul stops at the first non-digit.
    if (ReadString(reg::HKEY_LOCAL_MACHINE, kNtCurrentVersion, L"CurrentBuildNumber", text, nullptr) ||
        ReadString(reg::HKEY_LOCAL_MACHINE, kNtCurrentVersion, L"CurrentBuild", text, nullptr)) {
        v.dwBuildNumber = DWORD(std::wcstoul(text.c_str(), nullptr, 10));
    }
    v.dwPlatformId = VER_PLATFORM_WIN32_NT;
    ReadString(reg::HKEY_LOCAL_MACHINE, kNtCurrentVersion, L"CSDVersion", v.szCSDVersion, nullptr);
    DWORD sp = 0;
    // The packed DWORD holds the major number in bits 8-15 and the minor in bits 0-7, e.g. 0x0201
    // gives 2 and 1. Without it, the number after the 13-character "Service Pack " prefix is used,
    // so "Service Pack 3" gives major 3.
    if (ReadDword(reg::HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Windows", L"CSDVersion",
                  sp)) {
        v.wServicePackMajor = WORD((sp >> 8) & 0xff);
        v.wServicePackMinor = WORD(sp & 0xff);
    } else if (text::StartsWithNoCase(v.szCSDVersion, L"Service Pack ")) {
        v.wServicePackMajor = WORD(std::wcstoul(v.szCSDVersion.c_str() + 13, nullptr, 10));
    }
    std::wstring product;
    // Left at its default when absent. Any value other than ServerNT or LanmanNT counts as a
    // workstation.
    if (ReadString(reg::HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\ProductOptions",
                   L"ProductType", product, nullptr)) {
        if (text::EqualsNoCase(product, L"ServerNT"))
            v.wProductType = VER_NT_SERVER;
        else if (text::EqualsNoCase(product, L"LanmanNT"))
            v.wProductType = VER_NT_DOMAIN_CONTROLLER;
        else
            v.wProductType = VER_NT_WORKSTATION;
    }
    *version = v;
    return TRUE;
}

} // namespace platform::env
