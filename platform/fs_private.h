// fs_private.h - helpers shared by the fs_*.cpp files of the files-and-paths
// module: the parsed form of a Windows path, host-name conversion, errno to
// Win32 mapping, DOS attributes of a host entry, and the handle table.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/wintypes.h"

namespace platform::fs::detail {

// A full Windows path split into its drive letter and components, after
// "\\?\" and "\??\" prefixes, "/" separators, "." and ".." are dealt with.
struct WinPath {
    wchar_t drive = 0;               // 'A'..'Z'
    std::vector<std::wstring> parts; // components below the drive root
    std::wstring Text() const;       // "C:\a\b" ("C:\" for the root)
};

// Parses and normalises `path` against the current directory. `forFind`
// keeps wildcards and trailing dots of the last component. False with the
// last error set on a bad, UNC or device path.
bool ParseWindowsPath(std::wstring_view path, WinPath& out, bool forFind = false);

// Host folder for a drive letter (the canonical folder its dosdevices link
// leads to), empty when the prefix has no such drive. Answers are kept and
// checked against the link on every call, so a link added, removed or
// pointed elsewhere, or another prefix, shows at once; inside a
// FolderListingScope each drive is asked once.
std::filesystem::path DriveTarget(wchar_t letter);

// Applies this thread's WOW64 redirection to a parsed path.
void ApplyRedirection(WinPath& path);

// Resolves a parsed path on the host, matching components without regard to
// case. `resolvedParts` (may be null) gets the host spelling of the
// components that exist. `existing` tells how many leading components were
// found on disk.
std::filesystem::path Resolve(const WinPath& path, std::size_t* existing = nullptr,
                              std::vector<std::wstring>* resolvedParts = nullptr);

// Parse + redirect + resolve in one: false with last error on failure.
bool MapPath(std::wstring_view path, std::filesystem::path& host, WinPath* parsed = nullptr);
// Redirect + resolve of a path already parsed (which is redirected in place).
bool MapParsedPath(WinPath& path, std::filesystem::path& host);

// Inside a FolderListingScope: whether the path names something that exists
// (PathFileExists), answered from the listing of its folder, each folder
// resolved once; nullopt where the question must be asked of the disk as
// outside a scope (no scope, an NTFS volume, a folder that cannot be listed).
// Last error as GetFileAttributes sets it when the answer is false.
std::optional<bool> ExistsInScope(std::wstring_view path);

// Whether the drive is an NTFS volume the layer serves (volume::IsNtfsDrive),
// asked once per drive inside a FolderListingScope.
bool IsNtfsDriveLetter(wchar_t letter);

// Host name bytes <-> Windows names.
std::wstring NameFromHost(const std::string& name);
std::string NameToHost(std::wstring_view name);

// The Win32 code for an errno from an operation on `host`. ENOENT becomes
// ERROR_FILE_NOT_FOUND when the parent folder exists, else
// ERROR_PATH_NOT_FOUND.
DWORD ErrorFromErrno(int err, const std::filesystem::path& host = {});
DWORD NotFoundError(const std::filesystem::path& host);
bool FailErrno(int err, const std::filesystem::path& host = {}); // sets last error, returns false

// Attributes and times of a host entry (not following a final link).
struct EntryInfo {
    DWORD attributes = 0;
    FILETIME creation{}, access{}, write{};
    std::uint64_t size = 0;
};
bool StatEntry(const std::filesystem::path& host, EntryInfo& info, int* err = nullptr);
// The same for `name` in the folder `dir`, open as `dirFd`: no walk of the
// folder's path for each entry of a listing.
bool StatEntryAt(int dirFd, const std::string& dir, const char* name, EntryInfo& info, int* err = nullptr);
FILETIME FileTimeFromTimespec(const struct timespec& ts);
struct timespec TimespecFromFileTime(const FILETIME& ft);

// "user.DOSATTRIB" handling; the bits kept there.
inline constexpr DWORD kXattrAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
bool ReadDosAttrib(const std::filesystem::path& host, DWORD& value); // false: none stored
bool WriteDosAttrib(const std::filesystem::path& host, DWORD value, bool isDirectory);

// True when mode bits give nobody write access (the read-only attribute).
inline bool IsReadOnlyMode(mode_t mode)
{
    return (mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// ---------------------------------------------------------------- handles

struct HandleObject {
    virtual ~HandleObject() = default;
};

HANDLE RegisterHandle(std::unique_ptr<HandleObject> object);
// Looks a handle up and casts it; null when unknown or of another kind.
template <typename T> T* LookupHandle(HANDLE handle);
HandleObject* LookupAny(HANDLE handle);
std::unique_ptr<HandleObject> UnregisterHandle(HANDLE handle);
// The lock every handle operation takes while it works on the table or a
// handle's state.
std::mutex& HandleMutex();

template <typename T> T* LookupHandle(HANDLE handle)
{
    return dynamic_cast<T*>(LookupAny(handle));
}

// Share-mode bookkeeping for open files (by device and inode). CheckShare
// answers whether a new opening with `access`/`share` can coexist with the
// open handles; must be called with HandleMutex held.
struct ShareEntry {
    DWORD access = 0; // reduced to read/write/delete bits
    DWORD share = 0;
};
DWORD ReduceAccess(DWORD desiredAccess); // GENERIC_* and FILE_* to the three bits
bool ShareConflicts(dev_t dev, ino_t ino, DWORD access, DWORD share);
void AddShare(dev_t dev, ino_t ino, const ShareEntry* entry);
void RemoveShare(dev_t dev, ino_t ino, const ShareEntry* entry);
inline constexpr DWORD kAccessRead = 0x1;
inline constexpr DWORD kAccessWrite = 0x2;
inline constexpr DWORD kAccessDelete = 0x4;

// Records a delayed operation; false with last error when the registry can't
// be written.
bool AddPendingOperation(const std::wstring& source, const std::wstring& target, bool replace);

} // namespace platform::fs::detail
