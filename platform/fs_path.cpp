// fs_path.cpp - Windows paths on the prefix: the drive table, parsing and
// normalisation, case-insensitive resolution, WOW64 redirection, the current
// directory and the temporary folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/env.h"
#include "platform/fs_private.h"
#include "platform/hostfile.h"
#include "platform/lasterror.h"
#include "platform/pathlimit.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/volume.h"

namespace fsys = std::filesystem;

namespace platform::fs {
namespace detail {
namespace {

constexpr int kAllowWildcardsLast = 0x1; // a search pattern's last component
constexpr int kNoCharCheck = 0x2;        // GetFullPathName checks nothing
constexpr int kKeepTrailingDots = 0x4;

bool IsAsciiLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

wchar_t UpperAscii(wchar_t c)
{
    return (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c;
}

bool IsBadNameChar(wchar_t c, bool allowWildcards)
{
    if (c < 32)
        return true;
    switch (c) {
    case L'<':
    case L'>':
    case L':':
    case L'"':
    case L'|':
        return true;
    case L'*':
    case L'?':
        return !allowWildcards;
    default:
        return false;
    }
}

std::mutex g_cwdMutex;
std::optional<std::wstring> g_cwd; // set by SetCurrentDirectory

thread_local bool t_redirectionDisabled = false;

int ParseFlags(bool forFind)
{
    return forFind ? (kAllowWildcardsLast | kKeepTrailingDots) : 0;
}

bool ParseImpl(std::wstring_view input, WinPath& out, int flags, bool* trailingSeparator, int depth);

std::wstring CurrentDirectoryText()
{
    {
        std::lock_guard lock(g_cwdMutex);
        if (g_cwd)
            return *g_cwd;
    }
    std::error_code ec;
    auto here = fsys::current_path(ec);
    std::wstring w = ec ? std::wstring() : ToWindowsPath(here);
    return w.empty() ? std::wstring(L"C:\\") : w;
}

bool ParseImpl(std::wstring_view input, WinPath& out, int flags, bool* trailingSeparator, int depth)
{
    std::wstring p(input);
    if (p.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    std::replace(p.begin(), p.end(), L'/', L'\\');
    bool verbatim = false;
    if (p.rfind(L"\\\\?\\", 0) == 0 || p.rfind(L"\\??\\", 0) == 0) {
        p.erase(0, 4);
        verbatim = true;
        if (text::StartsWithNoCase(p, L"UNC\\")) {
            SetLastError(ERROR_BAD_NETPATH);
            return false;
        }
        // Only "X:\..." names a file; volumes ("\\?\C:", "\\?\Volume{...}")
        // and other objects of the native name space have nothing behind them.
        if (p.size() < 3 || !IsAsciiLetter(p[0]) || p[1] != L':' || p[2] != L'\\') {
            SetLastError(ERROR_NOT_SUPPORTED);
            return false;
        }
    } else if (p.rfind(L"\\\\.\\", 0) == 0) {
        std::wstring rest = p.substr(4);
        // "\\.\C:\dir" names a file like "C:\dir"; every other device path
        // (volumes, physical drives, pipes) has no file behind it here.
        if (rest.size() >= 3 && IsAsciiLetter(rest[0]) && rest[1] == L':' && rest[2] == L'\\') {
            p = rest;
        } else {
            SetLastError(ERROR_NOT_SUPPORTED);
            return false;
        }
    } else if (p.rfind(L"\\\\", 0) == 0) {
        SetLastError(ERROR_BAD_NETPATH);
        return false;
    }
    if (p.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }

    wchar_t drive = 0;
    std::wstring rest;
    if (p.size() >= 2 && p[1] == L':') {
        if (!IsAsciiLetter(p[0])) {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        drive = UpperAscii(p[0]);
        rest = p.substr(2);
        if (rest.empty() || rest[0] != L'\\') {
            // Drive-relative ("C:file"): against the current directory when it is
            // on that drive, else against the drive's root.
            std::wstring cwd = CurrentDirectoryText();
            if (!verbatim && depth == 0 && UpperAscii(cwd[0]) == drive) {
                return ParseImpl(cwd + L"\\" + rest, out, flags, trailingSeparator, depth + 1);
            }
            rest = L"\\" + rest;
        }
    } else if (p[0] == L'\\') {
        drive = UpperAscii(CurrentDirectoryText()[0]);
        rest = p;
    } else {
        if (depth > 0) {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        return ParseImpl(CurrentDirectoryText() + L"\\" + p, out, flags, trailingSeparator, depth + 1);
    }

    if (trailingSeparator)
        *trailingSeparator = rest.size() > 1 && rest.back() == L'\\';
    std::vector<std::wstring> raw;
    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find(L'\\', start);
        if (end == std::wstring::npos)
            end = rest.size();
        if (end > start)
            raw.emplace_back(rest.substr(start, end - start));
        start = end + 1;
    }
    out.drive = drive;
    out.parts.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        std::wstring part = raw[i];
        const bool last = i + 1 == raw.size();
        if (part == L".")
            continue;
        if (part == L"..") {
            if (!out.parts.empty())
                out.parts.pop_back();
            continue;
        }
        if (!(flags & kNoCharCheck)) {
            const bool wild = (flags & kAllowWildcardsLast) && last;
            for (wchar_t c : part) {
                if (IsBadNameChar(c, wild)) {
                    SetLastError(last ? ERROR_INVALID_NAME : ERROR_PATH_NOT_FOUND);
                    return false;
                }
            }
        }
        if (last && !verbatim && !(flags & kKeepTrailingDots)) {
            // Windows drops trailing dots and spaces of the final name.
            while (!part.empty() && (part.back() == L'.' || part.back() == L' '))
                part.pop_back();
            if (part.empty())
                continue;
        }
        out.parts.push_back(std::move(part));
    }
    return true;
}

// Names of a folder by their upper-case form, for lookups without regard to
// case. Listings are kept per folder and used again while the folder's
// modification time is unchanged, which it is until an entry is added,
// removed or renamed; folders changed in the last seconds are not kept, so a
// coarse time stamp cannot hide a second change within one tick.
struct DirNames {
    struct timespec mtime;
    std::unordered_map<std::wstring, std::string> byUpper; // host spelling (smallest bytes)
};
std::mutex g_dirCacheMutex;
std::map<std::pair<dev_t, ino_t>, DirNames> g_dirCache;
constexpr std::size_t kDirCacheLimit = 256;

bool ReadDirNames(const std::string& dir, DirNames& out)
{
    const hostfile::OpenFolder d(opendir(dir.c_str()));
    if (!d)
        return false;
    while (dirent* e = readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        std::wstring upper = text::ToUpper(NameFromHost(e->d_name));
        auto it = out.byUpper.find(upper);
        // Several spellings of one name can exist on a Unix folder: take the
        // smallest so the choice does not depend on directory order.
        if (it == out.byUpper.end()) {
            out.byUpper.emplace(std::move(upper), e->d_name);
        } else if (std::string(e->d_name) < it->second) {
            it->second = e->d_name;
        }
    }
    return true;
}

// True when the host name `entry` is `upper` (an upper-cased Windows name)
// without regard to case: ToUpper(NameFromHost(entry)) == upper.
bool HostNameMatches(const char* entry, const std::wstring& upper)
{
    std::size_t n = 0;
    for (; entry[n]; ++n) {
        // A non-ASCII letter can upper-case to an ASCII one, so any other
        // byte takes the full decoding; ASCII names (nearly all) need none.
        if (static_cast<unsigned char>(entry[n]) >= 0x80)
            return text::ToUpper(NameFromHost(entry)) == upper;
    }
    if (n != upper.size())
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (UpperAscii(wchar_t(static_cast<unsigned char>(entry[i]))) != upper[i])
            return false;
    }
    return true;
}

// The lookup of ReadDirNames + find for one name, without building the
// listing: for folders whose listing is not kept, so every lookup reads the
// folder again and only the answer is needed.
bool FindInFolder(const std::string& dir, const std::wstring& upper, std::optional<std::string>& found)
{
    const hostfile::OpenFolder d(opendir(dir.c_str()));
    if (!d)
        return false;
    while (dirent* e = readdir(d.get())) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        if (!HostNameMatches(e->d_name, upper))
            continue;
        // The smallest spelling, as ReadDirNames keeps it.
        if (!found || std::string_view(e->d_name) < *found)
            found = std::string(e->d_name);
    }
    return true;
}

// The listings of a FolderListingScope, by host folder path; a folder that
// could not be read is kept as none.
// A folder as a scope has resolved it for existence questions: its host path
// and listing, or nothing when some part of it does not exist.
struct ScopeFolder {
    bool exists = false;
    const std::optional<DirNames>* listing = nullptr;
};

struct ScopeListings {
    int depth = 0;
    std::unordered_map<std::string, std::optional<DirNames>> folders;
    // By drive letter and the folder's names as asked (after redirection).
    std::unordered_map<std::wstring, ScopeFolder> resolved;
    // The drives' folders and kinds, asked once each.
    std::optional<fsys::path> driveTargets[26];
    std::optional<bool> ntfsDrives[26];
};
thread_local ScopeListings t_scopeListings;

const std::optional<DirNames>& ScopeListing(const std::string& dir)
{
    auto [it, added] = t_scopeListings.folders.try_emplace(dir);
    if (added) {
        struct stat st;
        DirNames listing;
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && ReadDirNames(dir, listing))
            it->second = std::move(listing);
    }
    return it->second;
}

std::optional<std::string> FindInScopeListing(const std::string& dir, const std::wstring& upper)
{
    const std::optional<DirNames>& listing = ScopeListing(dir);
    if (!listing)
        return std::nullopt;
    const auto n = listing->byUpper.find(upper);
    if (n == listing->byUpper.end())
        return std::nullopt;
    return n->second;
}

// Host name of the entry of `dir` that matches `name` without regard to case
// (kept exact: decoding and encoding again could change bytes that are not
// valid UTF-8).
std::optional<std::string> FindNoCaseHostEntry(const std::string& dir, std::wstring_view name)
{
    if (t_scopeListings.depth > 0)
        return FindInScopeListing(dir, text::ToUpper(name));
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    const std::wstring upper = text::ToUpper(name);
    const auto key = std::make_pair(st.st_dev, st.st_ino);
    {
        std::lock_guard lock(g_dirCacheMutex);
        auto it = g_dirCache.find(key);
        if (it != g_dirCache.end() && it->second.mtime.tv_sec == st.st_mtim.tv_sec &&
            it->second.mtime.tv_nsec == st.st_mtim.tv_nsec) {
            auto n = it->second.byUpper.find(upper);
            if (n == it->second.byUpper.end())
                return std::nullopt;
            return n->second;
        }
    }
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (now.tv_sec - st.st_mtim.tv_sec <= 2) {
        // A folder changed in the last seconds is read afresh on every
        // lookup, so building its whole listing would be thrown away.
        std::optional<std::string> found;
        if (!FindInFolder(dir, upper, found))
            return std::nullopt;
        return found;
    }
    DirNames fresh;
    fresh.mtime = st.st_mtim;
    if (!ReadDirNames(dir, fresh))
        return std::nullopt;
    std::optional<std::string> found;
    if (auto n = fresh.byUpper.find(upper); n != fresh.byUpper.end())
        found = n->second;
    std::lock_guard lock(g_dirCacheMutex);
    if (g_dirCache.size() >= kDirCacheLimit)
        g_dirCache.clear();
    g_dirCache[key] = std::move(fresh);
    return found;
}

} // namespace

std::wstring WinPath::Text() const
{
    std::wstring s;
    s += drive;
    s += L":\\";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            s += L'\\';
        s += parts[i];
    }
    return s;
}

bool ParseWindowsPath(std::wstring_view path, WinPath& out, bool forFind)
{
    return ParseImpl(path, out, ParseFlags(forFind), nullptr, 0);
}

std::wstring NameFromHost(const std::string& name)
{
    return text::FromUtf8(name);
}
std::string NameToHost(std::wstring_view name)
{
    return text::ToUtf8(name);
}

namespace {

// The drive table: what each letter's dosdevices link led to when it was
// last resolved. Resolving a link to its canonical folder takes an lstat and
// a readlink per component; checking that the answer still holds takes two
// calls: the link, followed, must still lead to a folder, the same one (device
// and inode) as before, and the remembered path must still be that folder
// itself, not a link to it. The link's own path holds the prefix root, so
// another WINEPREFIX (tests switch prefixes) never meets the entries of the
// last one; a link added, removed or pointed elsewhere, or its folder moved,
// fails the check and is resolved again. (Only a folder above the drive's
// own that is moved and replaced by a link to its new place goes unnoticed:
// the remembered path then still leads to the same folder.)
struct DriveEntry {
    std::string link; // host path of dosdevices/x: when resolved
    fsys::path target;
    dev_t dev = 0;
    ino_t ino = 0;
};
std::mutex g_driveMutex;
DriveEntry g_drives[26];

// Appends one name to a host path as fsys::path's operator/ does, without
// taking the path apart into components each time.
void AppendName(std::string& path, const std::string& name)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += name;
}

bool SameFolder(const struct stat& st, dev_t dev, ino_t ino)
{
    return S_ISDIR(st.st_mode) && st.st_dev == dev && st.st_ino == ino;
}

// The Windows folder parsed, kept per thread for the registry's state at
// `count` (redirection asks for it on every path).
struct WindowsFolder {
    std::uint64_t count = ~std::uint64_t(0);
    bool valid = false;
    DWORD error = 0; // what parsing set when it failed
    WinPath path;
};
thread_local WindowsFolder t_windowsFolder;

const WinPath* WindowsFolderPath()
{
    WindowsFolder& w = t_windowsFolder;
    const std::uint64_t count = reg::ChangeCount();
    if (w.count != count) {
        w.valid = ParseImpl(env::WindowsDirectory(), w.path, kNoCharCheck, nullptr, 1);
        w.error = w.valid ? 0 : GetLastError();
        w.count = count;
    }
    if (!w.valid) {
        SetLastError(w.error);
        return nullptr;
    }
    return &w.path;
}

} // namespace

static fsys::path DriveTargetNow(wchar_t letter);

fsys::path DriveTarget(wchar_t letter)
{
    letter = UpperAscii(letter);
    if (letter < L'A' || letter > L'Z')
        return {};
    if (t_scopeListings.depth == 0)
        return DriveTargetNow(letter);
    std::optional<fsys::path>& known = t_scopeListings.driveTargets[letter - L'A'];
    if (!known)
        known = DriveTargetNow(letter);
    return *known;
}

// The drive's folder as its link leads now (`letter` upper-case).
static fsys::path DriveTargetNow(wchar_t letter)
{
    std::string entry = prefix::Root().native();
    AppendName(entry, "dosdevices");
    AppendName(entry, std::string{char('a' + (letter - L'A')), ':'});
    // canonical() fails, or gives no folder, exactly when the link followed
    // does not lead to a folder.
    struct stat st;
    if (::stat(entry.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    DriveEntry& slot = g_drives[letter - L'A'];
    fsys::path known;
    {
        std::lock_guard lock(g_driveMutex);
        if (slot.link == entry && SameFolder(st, slot.dev, slot.ino))
            known = slot.target;
    }
    struct stat kst;
    if (!known.empty() && ::lstat(known.c_str(), &kst) == 0 && SameFolder(kst, st.st_dev, st.st_ino))
        return known;

    std::error_code ec;
    fsys::path target = fsys::canonical(entry, ec);
    if (ec || ::stat(target.c_str(), &kst) != 0 || !S_ISDIR(kst.st_mode))
        return {};
    std::lock_guard lock(g_driveMutex);
    slot.link = std::move(entry);
    slot.target = target;
    slot.dev = kst.st_dev;
    slot.ino = kst.st_ino;
    return target;
}

void ApplyRedirection(WinPath& path)
{
    if (t_redirectionDisabled)
        return;
    const WinPath* windowsFolder = WindowsFolderPath();
    if (!windowsFolder)
        return;
    const WinPath& windows = *windowsFolder;
    if (path.drive != windows.drive || path.parts.size() <= windows.parts.size())
        return;
    for (std::size_t i = 0; i < windows.parts.size(); ++i) {
        if (!text::EqualsNoCase(path.parts[i], windows.parts[i]))
            return;
    }
    const std::size_t n = windows.parts.size();
    std::wstring& folder = path.parts[n];
    if (text::EqualsNoCase(folder, L"Sysnative")) {
        folder = L"system32";
        return;
    }
    if (!text::EqualsNoCase(folder, L"system32"))
        return;
    if (path.parts.size() > n + 1) {
        // The folders Windows 7 leaves in place for 32-bit programs.
        const std::wstring& sub = path.parts[n + 1];
        static const wchar_t* const kExempt[] = {L"catroot", L"catroot2", L"driverstore", L"logfiles",
                                                 L"spool"};
        for (const wchar_t* e : kExempt) {
            if (text::EqualsNoCase(sub, e))
                return;
        }
        if (text::EqualsNoCase(sub, L"drivers") && path.parts.size() > n + 2 &&
            text::EqualsNoCase(path.parts[n + 2], L"etc")) {
            return;
        }
    }
    folder = L"SysWOW64";
}

namespace {

// Resolve with the drive's folder already found (`driveRoot`; empty when the
// drive does not exist), so one lookup checks the drive table once.
fsys::path ResolveFrom(const fsys::path& driveRoot, const WinPath& path, std::size_t* existing,
                       std::vector<std::wstring>* resolvedParts)
{
    if (existing)
        *existing = 0;
    if (resolvedParts)
        resolvedParts->clear();
    if (driveRoot.empty())
        return {};
    std::string cur = driveRoot.native();
    std::string exact;
    bool missing = false;
    for (const std::wstring& part : path.parts) {
        std::string hostName = NameToHost(part);
        if (missing) {
            AppendName(cur, hostName);
            continue;
        }
        struct stat st;
        exact = cur;
        AppendName(exact, hostName);
        if (::lstat(exact.c_str(), &st) == 0) {
            cur.swap(exact);
        } else if (auto found = FindNoCaseHostEntry(cur, part)) {
            AppendName(cur, *found);
            hostName = std::move(*found);
        } else {
            missing = true;
            cur.swap(exact);
            continue;
        }
        if (existing)
            ++*existing;
        if (resolvedParts)
            resolvedParts->push_back(NameFromHost(hostName));
    }
    return fsys::path(std::move(cur));
}

} // namespace

fsys::path Resolve(const WinPath& path, std::size_t* existing, std::vector<std::wstring>* resolvedParts)
{
    return ResolveFrom(DriveTarget(path.drive), path, existing, resolvedParts);
}

bool MapParsedPath(WinPath& p, fsys::path& host)
{
    ApplyRedirection(p);
    const fsys::path drive = DriveTarget(p.drive);
    if (drive.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    host = ResolveFrom(drive, p, nullptr, nullptr);
    return true;
}

bool MapPath(std::wstring_view path, fsys::path& host, WinPath* parsed)
{
    if (path.size() > kMaxPathChars) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    WinPath p;
    if (!ParseWindowsPath(path, p) || !MapParsedPath(p, host))
        return false;
    if (parsed)
        *parsed = std::move(p);
    return true;
}

bool IsNtfsDriveLetter(wchar_t letter)
{
    if (t_scopeListings.depth == 0)
        return volume::IsNtfsDrive(letter);
    const wchar_t upper = UpperAscii(letter);
    if (upper < L'A' || upper > L'Z')
        return volume::IsNtfsDrive(letter);
    std::optional<bool>& known = t_scopeListings.ntfsDrives[upper - L'A'];
    if (!known)
        known = volume::IsNtfsDrive(letter);
    return *known;
}

namespace {

// The parse of a plain full path - "X:\" then names without "/", "." or
// "..", characters a name may not hold, or trailing dots and spaces - into
// `out`, whose names keep their room from call to call: ParseWindowsPath
// gives the same for such a path. False for any other path, which then takes
// the full parse.
bool ParsePlainFullPath(std::wstring_view path, WinPath& out)
{
    if (path.size() < 3 || !IsAsciiLetter(path[0]) || path[1] != L':' || path[2] != L'\\')
        return false;
    std::size_t n = 0;
    std::size_t start = 3;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && path[end] != L'\\') {
            if (path[end] == L'/' || IsBadNameChar(path[end], false))
                return false;
            ++end;
        }
        const std::wstring_view part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty())
            continue;
        if (part == L"." || part == L"..")
            return false;
        if (n == out.parts.size())
            out.parts.emplace_back();
        out.parts[n++].assign(part);
    }
    if (n > 0 && (out.parts[n - 1].back() == L'.' || out.parts[n - 1].back() == L' '))
        return false;
    out.parts.resize(n);
    out.drive = UpperAscii(path[0]);
    return true;
}

} // namespace

std::optional<bool> ExistsInScope(std::wstring_view path)
{
    if (t_scopeListings.depth == 0)
        return std::nullopt;
    // Asked for every file a scan tests: the parsed path keeps its room.
    thread_local WinPath p;
    if (!ParsePlainFullPath(path, p) && !ParseWindowsPath(path, p))
        return false;
    if (IsNtfsDriveLetter(p.drive))
        return std::nullopt;
    ApplyRedirection(p);
    if (p.parts.empty())
        return std::nullopt; // the drive's own folder: asked rarely, asked as outside
    // The folder is resolved once as the full resolution would resolve it
    // (the exact spelling first, then the listing); then every name in it is
    // one look-up in its listing, which holds whatever an exact look-up finds.
    thread_local std::wstring key;
    key.assign(1, p.drive);
    for (std::size_t i = 0; i + 1 < p.parts.size(); ++i) {
        key += L'\\';
        key += p.parts[i];
    }
    auto found = t_scopeListings.resolved.find(key);
    if (found == t_scopeListings.resolved.end()) {
        // A drive that is not there has no folders.
        ScopeFolder entry;
        const fsys::path drive = DriveTarget(p.drive);
        if (!drive.empty()) {
            WinPath folder;
            folder.drive = p.drive;
            folder.parts.assign(p.parts.begin(), p.parts.end() - 1);
            std::size_t existing = 0;
            const fsys::path host = ResolveFrom(drive, folder, &existing, nullptr);
            if (existing == folder.parts.size()) {
                entry.exists = true;
                entry.listing = &ScopeListing(host.native());
            }
        }
        found = t_scopeListings.resolved.emplace(key, entry).first;
    }
    const ScopeFolder& folder = found->second;
    if (!folder.exists) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (!*folder.listing)
        return std::nullopt; // a folder that cannot be listed: asked name by name
    thread_local std::wstring upper;
    upper.assign(p.parts.back());
    for (wchar_t& c : upper)
        c = text::ToUpperChar(c);
    if ((*folder.listing)->byUpper.contains(upper))
        return true;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

} // namespace detail

using namespace detail;

FolderListingScope::FolderListingScope()
{
    ++t_scopeListings.depth;
}

FolderListingScope::~FolderListingScope()
{
    if (--t_scopeListings.depth == 0)
        t_scopeListings = ScopeListings();
}

std::vector<Drive> Drives()
{
    std::vector<Drive> drives;
    for (wchar_t c = L'A'; c <= L'Z'; ++c) {
        fsys::path t = DriveTarget(c);
        if (!t.empty())
            drives.push_back(Drive{c, t});
    }
    return drives;
}

DWORD GetLogicalDrives()
{
    DWORD mask = 0;
    for (const Drive& d : Drives())
        mask |= DWORD(1) << (d.letter - L'A');
    for (wchar_t c = L'A'; c <= L'Z'; ++c)
        if (volume::IsNtfsDrive(c))
            mask |= DWORD(1) << (c - L'A');
    return mask;
}

DWORD GetDriveType(std::wstring_view root)
{
    if (root.empty() || root.size() < 2 || root[1] != L':')
        return DRIVE_NO_ROOT_DIR;
    const wchar_t letter = text::ToUpperChar(root[0]);
    if (letter < L'A' || letter > L'Z')
        return DRIVE_NO_ROOT_DIR;
    if (volume::IsNtfsDrive(letter))
        return DRIVE_FIXED;
    const fsys::path target = DriveTarget(letter);
    if (target.empty())
        return DRIVE_NO_ROOT_DIR;

    reg::HKEY key = nullptr;
    if (reg::OpenKey(reg::HKEY_LOCAL_MACHINE, L"Software\\Wine\\Drives", KEY_READ | KEY_WOW64_64KEY, &key) ==
        ERROR_SUCCESS) {
        std::wstring kind;
        const wchar_t name[3] = {wchar_t(letter - L'A' + L'a'), L':', L'\0'};
        const LONG rc = reg::QueryString(key, name, &kind);
        reg::CloseKey(key);
        if (rc == ERROR_SUCCESS) {
            static const std::pair<const wchar_t*, DWORD> kinds[] = {
                {L"hd", DRIVE_FIXED},         {L"cdrom", DRIVE_CDROM},     {L"network", DRIVE_REMOTE},
                {L"floppy", DRIVE_REMOVABLE}, {L"ramdisk", DRIVE_RAMDISK},
            };
            for (const auto& [n, t] : kinds)
                if (text::EqualsNoCase(kind, n))
                    return t;
        }
    }

    std::error_code ec;
    const fsys::path prefixRoot = fsys::weakly_canonical(prefix::Root(), ec);
    const fsys::path drive = fsys::weakly_canonical(target, ec);
    auto [pe, de] = std::mismatch(prefixRoot.begin(), prefixRoot.end(), drive.begin(), drive.end());
    return pe == prefixRoot.end() ? DRIVE_FIXED : DRIVE_REMOTE;
}

bool ToHostPath(std::wstring_view windowsPath, fsys::path& hostPath)
{
    return MapPath(windowsPath, hostPath);
}

std::optional<fsys::path> HostPath(std::wstring_view windowsPath)
{
    fsys::path p;
    if (!MapPath(windowsPath, p))
        return std::nullopt;
    return p;
}

namespace {

// Number of leading components `base` shares with `p` when it is a prefix.
bool IsUnder(const fsys::path& p, const fsys::path& base, fsys::path& relative)
{
    auto pi = p.begin();
    for (auto bi = base.begin(); bi != base.end(); ++bi) {
        if (bi->empty())
            continue; // trailing separator of a folder
        if (pi == p.end() || *pi != *bi)
            return false;
        ++pi;
    }
    relative.clear();
    for (; pi != p.end(); ++pi) {
        if (!pi->empty())
            relative /= *pi;
    }
    return true;
}

std::size_t Depth(const fsys::path& p)
{
    return std::size_t(std::distance(p.begin(), p.end()));
}

using text::CopyOut;

} // namespace

WindowsPathMapper::WindowsPathMapper()
{
    // Each drive in its canonical form and in the form its link spells, so a
    // path written through the prefix maps to C: even when the prefix folder
    // itself sits behind a link.
    std::error_code ec;
    const fsys::path dosdevices = prefix::Root() / "dosdevices";
    for (const Drive& d : Drives()) {
        m_targets.push_back({d.letter, d.target});
        std::string link(1, char('a' + (d.letter - L'A')));
        link += ':';
        fsys::path entry = dosdevices / link;
        fsys::path text = fsys::read_symlink(entry, ec);
        if (!ec) {
            fsys::path lexical = (text.is_absolute() ? text : dosdevices / text).lexically_normal();
            if (lexical != d.target)
                m_targets.push_back({d.letter, lexical});
        }
    }
}

std::wstring WindowsPathMapper::Map(const fsys::path& hostPath) const
{
    std::error_code ec;
    fsys::path abs = hostPath.is_absolute() ? hostPath : fsys::current_path(ec) / hostPath;
    abs = abs.lexically_normal();
    std::vector<fsys::path> candidates{abs};
    fsys::path canon = fsys::weakly_canonical(abs, ec);
    if (!ec && canon != abs)
        candidates.push_back(canon);

    // The deepest drive folder wins (so C: beats Z:, which holds everything);
    // on a tie the path as written wins over its canonical form.
    const Target* best = nullptr;
    fsys::path bestRel;
    for (const fsys::path& c : candidates) {
        for (const Target& t : m_targets) {
            fsys::path rel;
            if (IsUnder(c, t.folder, rel) && (!best || Depth(t.folder) > Depth(best->folder))) {
                best = &t;
                bestRel = rel;
            }
        }
    }
    if (!best)
        return {};
    std::wstring out;
    out += best->letter;
    out += L":\\";
    bool first = true;
    for (const auto& part : bestRel) {
        if (!first)
            out += L'\\';
        out += NameFromHost(part.string());
        first = false;
    }
    return out;
}

std::wstring ToWindowsPath(const fsys::path& hostPath)
{
    return WindowsPathMapper().Map(hostPath);
}

DWORD GetFullPathName(std::wstring_view fileName, DWORD bufferLength, wchar_t* buffer, wchar_t** filePart)
{
    WinPath p;
    bool trailing = false;
    if (!ParseImpl(fileName, p, kNoCharCheck, &trailing, 0))
        return 0;
    std::wstring full = p.Text();
    if (trailing && !p.parts.empty())
        full += L'\\';
    DWORD r = CopyOut(full, buffer, bufferLength);
    if (filePart) {
        *filePart = nullptr;
        if (r == full.size() && !p.parts.empty() && !trailing) {
            *filePart = buffer + (full.size() - p.parts.back().size());
        }
    }
    return r;
}

std::wstring FullPath(std::wstring_view fileName)
{
    WinPath p;
    bool trailing = false;
    if (!ParseImpl(fileName, p, kNoCharCheck, &trailing, 0))
        return {};
    std::wstring full = p.Text();
    if (trailing && !p.parts.empty())
        full += L'\\';
    return full;
}

std::wstring LongPath(std::wstring_view path)
{
    WinPath p;
    if (!ParseWindowsPath(path, p))
        return {};
    WinPath redirected = p;
    ApplyRedirection(redirected);
    std::size_t existing = 0;
    std::vector<std::wstring> spelled;
    fsys::path host = Resolve(redirected, &existing, &spelled);
    if (host.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return {};
    }
    if (existing < redirected.parts.size()) {
        SetLastError(existing + 1 == redirected.parts.size() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
        return {};
    }
    // The redirected folder keeps the name the caller used: the long form
    // names the same place the caller asked for.
    for (std::size_t i = 0; i < spelled.size(); ++i) {
        if (!text::EqualsNoCase(p.parts[i], redirected.parts[i]))
            spelled[i] = p.parts[i];
    }
    WinPath out{p.drive, spelled};
    return out.Text();
}

DWORD GetLongPathName(std::wstring_view path, wchar_t* buffer, DWORD bufferLength)
{
    std::wstring l = LongPath(path);
    if (l.empty())
        return 0;
    return CopyOut(l, buffer, bufferLength);
}

DWORD GetShortPathName(std::wstring_view path, wchar_t* buffer, DWORD bufferLength)
{
    if (LongPath(path).empty())
        return 0;
    return CopyOut(std::wstring(path), buffer, bufferLength);
}

std::wstring CurrentDirectory()
{
    return CurrentDirectoryText();
}

DWORD GetCurrentDirectory(DWORD bufferLength, wchar_t* buffer)
{
    return CopyOut(CurrentDirectoryText(), buffer, bufferLength);
}

BOOL SetCurrentDirectory(std::wstring_view path)
{
    WinPath p;
    fsys::path host;
    if (!MapPath(path, host, &p))
        return FALSE;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) {
        SetLastError(NotFoundError(host));
        return FALSE;
    }
    if (!S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    std::wstring text = LongPath(p.Text());
    std::lock_guard lock(g_cwdMutex);
    g_cwd = text.empty() ? p.Text() : text;
    return TRUE;
}

std::wstring TempPath()
{
    std::wstring t;
    if (!env::GetVariable(L"TMP", t) && !env::GetVariable(L"TEMP", t) &&
        !env::GetVariable(L"USERPROFILE", t)) {
        t = env::WindowsDirectory();
    }
    t = FullPath(t);
    if (t.empty())
        return {};
    if (t.back() != L'\\')
        t += L'\\';
    return t;
}

DWORD GetTempPath(DWORD bufferLength, wchar_t* buffer)
{
    std::wstring t = TempPath();
    if (t.empty())
        return 0;
    return CopyOut(t, buffer, bufferLength);
}

UINT GetTempFileName(std::wstring_view path, std::wstring_view prefix, UINT unique, wchar_t* buffer)
{
    if (!buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring folder(path);
    if (folder.empty() || (folder.back() != L'\\' && folder.back() != L'/'))
        folder += L'\\';
    std::wstring base = folder + std::wstring(prefix.substr(0, 3));
    auto nameFor = [&](UINT n) { return base + text::Format(L"%X", n & 0xffff) + L".tmp"; };
    auto emit = [&](const std::wstring& name) -> bool {
        if (name.size() >= MAX_PATH) {
            SetLastError(ERROR_BUFFER_OVERFLOW);
            return false;
        }
        std::copy(name.begin(), name.end(), buffer);
        buffer[name.size()] = 0;
        return true;
    };
    if (unique != 0) {
        return emit(nameFor(unique)) ? (unique & 0xffff) : 0;
    }
    DWORD attrs = GetFileAttributes(folder);
    if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        SetLastError(ERROR_DIRECTORY);
        return 0;
    }
    UINT start =
        UINT(::getpid() ^ std::uint32_t(std::chrono::steady_clock::now().time_since_epoch().count())) &
        0xffff;
    if (start == 0)
        start = 1;
    UINT n = start;
    do {
        std::wstring name = nameFor(n);
        HANDLE h = CreateFile(name, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            if (!emit(name)) {
                DeleteFile(name);
                return 0;
            }
            SetLastError(ERROR_SUCCESS);
            return n;
        }
        DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS)
            return 0;
        n = (n + 1) & 0xffff;
        if (n == 0)
            n = 1;
    } while (n != start);
    SetLastError(ERROR_FILE_EXISTS);
    return 0;
}

BOOL Wow64DisableWow64FsRedirection(void** oldValue)
{
    if (!oldValue) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The token is the previous state, as Windows hands it out: null while
    // redirection was on.
    *oldValue = t_redirectionDisabled ? reinterpret_cast<void*>(std::uintptr_t{1}) : nullptr;
    t_redirectionDisabled = true;
    return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(void* oldValue)
{
    t_redirectionDisabled = oldValue != nullptr;
    return TRUE;
}

bool Wow64FsRedirectionEnabled()
{
    return !t_redirectionDisabled;
}

} // namespace platform::fs
