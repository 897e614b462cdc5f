// DiskCleanup.cpp - the disk hub's two immediate cleans: the temporary
// folders and the recent-documents list. Both empty folders and keep them;
// a folder is emptied only when it really lies inside the machine's own
// drive C (not the host's temporary folder through a link, not a drive root,
// not a folder some link inside drive C points at).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "maintenance/DiskCleanup.h"

#include "MaintEngine/Services.h"
#include "common/SysHelpers.h"
#include "platform/debug.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/lasterror.h"
#include "platform/prefix.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"

namespace {

namespace stdfs = std::filesystem;

// True when the Windows folder is a folder strictly inside the prefix's
// drive_c, named on drive C: and reached without passing through a link
// (a link inside drive_c may point at any folder of the machine).
bool InsideDriveC(const std::wstring& folder)
{
    const std::wstring full = platform::fs::FullPath(folder);
    if (full.size() < 4 || (full[0] != L'C' && full[0] != L'c') || full.compare(1, 2, L":\\") != 0)
        return false;
    const auto host = platform::fs::HostPath(full);
    if (!host)
        return false;
    std::error_code ec;
    const stdfs::path real = stdfs::canonical(*host, ec);
    if (ec || !stdfs::is_directory(real, ec))
        return false;
    const stdfs::path driveC = stdfs::canonical(platform::prefix::Root() / "drive_c", ec);
    if (ec)
        return false;
    stdfs::path spelled = driveC;
    std::size_t start = 3;
    while (start < full.size()) {
        std::size_t end = full.find(L'\\', start);
        if (end == std::wstring::npos)
            end = full.size();
        if (end > start)
            spelled /= platform::text::ToUtf8(full.substr(start, end - start));
        start = end + 1;
    }
    // Letter case aside, the folder's real path is the one its name spells.
    if (platform::text::ToLower(platform::text::FromUtf8(real.string())) !=
        platform::text::ToLower(platform::text::FromUtf8(spelled.string())))
        return false;
    const std::string r = real.string(), c = driveC.string() + "/";
    return r.size() > c.size() && r.compare(0, c.size(), c) == 0;
}

// One folder of the walk below: its descriptor, the names it held when
// listed, the next of them to take, and its last failure.
struct OpenLevel {
    int fd = -1;
    std::vector<std::string> names;
    std::size_t next = 0;
    DWORD result = ERROR_SUCCESS;

    OpenLevel() = default;
    OpenLevel(OpenLevel&& other) noexcept
        : fd(std::exchange(other.fd, -1)), names(std::move(other.names)), next(other.next),
          result(other.result)
    {
    }
    OpenLevel& operator=(OpenLevel&&) = delete;
    ~OpenLevel()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Lists the folder open as `fd` (taken over) onto the walk; false (with
// errno set, and the descriptor closed) when it cannot be read. The
// listing's own stream (and its buffer) goes once the names are read: only
// the descriptor stays open.
bool EnterFolder(int fd, std::vector<OpenLevel>& levels)
{
    OpenLevel level;
    level.fd = fd;
    const int listed = ::dup(fd);
    const platform::hostfile::OpenFolder listing(listed >= 0 ? ::fdopendir(listed) : nullptr);
    if (!listing) {
        const int error = errno;
        if (listed >= 0)
            ::close(listed);
        errno = error;
        return false;
    }
    while (const dirent* entry = ::readdir(listing.get()))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            level.names.emplace_back(entry->d_name);
    levels.push_back(std::move(level));
    return true;
}

// The path Wine shows for `name` in the deepest folder of the walk: the top
// folder's (`windows`, with its final backslash), then each folder's name
// below it. Built only for what is reported, so a deep tree costs no copy of
// its path per folder.
std::wstring ShownPath(const std::wstring& windows, const std::vector<OpenLevel>& levels,
                       const std::string& name)
{
    std::wstring shown = windows;
    for (std::size_t i = 0; i + 1 < levels.size(); ++i) {
        shown += platform::text::FromUtf8(levels[i].names[levels[i].next]);
        shown += L'\\';
    }
    return shown + platform::text::FromUtf8(name);
}

// Empties the host folder open as `fd` (taken over), shown to the machine's
// programs as `windows` (with a final backslash), going down by the host
// names it lists: each file is deleted under its own name, one Wine shows
// with characters a Windows path cannot spell ("a:b", "a?b") or that lead
// elsewhere ("a\..\b") included. Links are neither followed nor deleted;
// each subfolder is opened below its parent without following a link,
// emptied and removed. The last failure's code, or 0. The walk keeps its
// folders on a list of its own, not on the stack: a program of the machine
// can nest folders deeper than any stack reaches.
DWORD EmptyHostFolder(int fd, const std::wstring& windows, FilesCleared& tally)
{
    std::vector<OpenLevel> levels;
    if (!EnterFolder(fd, levels))
        return ERROR_INVALID_DATA;
    for (;;) {
        OpenLevel& folder = levels.back();
        if (folder.next == folder.names.size()) {
            // Emptied as far as it goes: the parent removes it, unless it
            // kept something back (a subfolder that emptied cleanly does not
            // hide an earlier failure: the result keeps the last failure).
            const DWORD inner = folder.result;
            levels.pop_back();
            if (levels.empty())
                return inner;
            OpenLevel& parent = levels.back();
            const std::string& name = parent.names[parent.next++];
            if (inner != ERROR_SUCCESS)
                parent.result = inner;
            else if (::unlinkat(parent.fd, name.c_str(), AT_REMOVEDIR) != 0)
                parent.result = errno == ENOTEMPTY ? ERROR_DIR_NOT_EMPTY : ERROR_ACCESS_DENIED;
            continue;
        }
        const std::string& name = folder.names[folder.next];
        struct stat st {};
        if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) {
            ++folder.next;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int sub =
                ::openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0 && EnterFolder(sub, levels))
                continue; // `folder.next` stays on the subfolder until it is done
            // Each folder on the way down stays open: past the process's
            // share of open files the rest of the tree stays as it is.
            if (errno == EMFILE || errno == ENFILE)
                platform::debug::OutputF(L"Cleanup: \"%s\" lies too deep to be opened; left as it is",
                                         ShownPath(windows, levels, name).c_str());
            if (sub >= 0)
                folder.result = ERROR_INVALID_DATA;
            ++folder.next;
            continue;
        }
        if (platform::fs::DeleteFileAt(folder.fd, name)) {
            ++tally.files;
            tally.bytes += std::uint64_t(st.st_size);
        } else {
            folder.result = platform::GetLastError();
            ++tally.leftFiles;
            tally.leftBytes += std::uint64_t(st.st_size);
            tally.leftError = folder.result;
            tally.left.push_back({ShownPath(windows, levels, name), folder.result});
        }
        ++folder.next;
    }
}

} // namespace

DWORD EmptyFolderInsideDriveC(const std::wstring& pattern, FilesCleared* tally)
{
    std::wstring folder = platform::env::Expand(pattern);
    while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    if (folder.empty() || folder.find(L'%') != std::wstring::npos || !InsideDriveC(folder))
        return ERROR_INVALID_DATA;
    const auto host = platform::fs::HostPath(platform::fs::FullPath(folder));
    const int fd = host ? ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
    if (fd < 0)
        return ERROR_INVALID_DATA;
    FilesCleared own;
    // Nothing is scheduled for a restart.
    return EmptyHostFolder(fd, platform::fs::FullPath(folder) + L"\\", tally ? *tally : own);
}

DWORD CleanTempFolders(FilesCleared* cleared)
{
    FilesCleared tally;
    EmptyFolderInsideDriveC(L"%windir%\\Temp\\", &tally);
    EmptyFolderInsideDriveC(L"%TEMP%", &tally);
    EmptyFolderInsideDriveC(L"%userprofile%\\Local Settings\\Temp\\", &tally);
    std::wstring cache;
    if (platform::env::FolderPath(platform::env::CSIDL_INTERNET_CACHE, 0, cache) == S_OK)
        EmptyFolderInsideDriveC(cache, &tally);
    if (cleared) {
        cleared->files += tally.files;
        cleared->bytes += tally.bytes;
        cleared->leftFiles += tally.leftFiles;
        cleared->leftBytes += tally.leftBytes;
        if (tally.leftFiles > 0)
            cleared->leftError = tally.leftError;
        cleared->left.insert(cleared->left.end(), tally.left.begin(), tally.left.end());
    }
    return 1;
}

DWORD ClearRecentDocuments()
{
    using namespace platform::reg;
    EmptyFolderInsideDriveC(L"%userprofile%\\AppData\\Roaming\\Microsoft\\Windows\\Recent\\");
    EmptyFolderInsideDriveC(L"%USERPROFILE%\\Recent\\");
    constexpr const wchar_t* kRecentDocs =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RecentDocs";
    // The list goes with its key, which is made again empty; the key is
    // closed again before the tree is deleted.
    const bool listed = Key().Open(HKEY_CURRENT_USER, kRecentDocs, KEY_READ) == ERROR_SUCCESS;
    if (listed && DeleteTree(HKEY_CURRENT_USER, kRecentDocs) == ERROR_SUCCESS)
        Key().Create(HKEY_CURRENT_USER, kRecentDocs, KEY_WRITE);
    return 1;
}
