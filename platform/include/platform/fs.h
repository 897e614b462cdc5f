// fs.h - files and paths of the machine prefix, with Win32 semantics.
//
// Windows paths ("C:\Program Files\x.txt", "c:/windows", "\\?\C:\x") are
// mapped onto the host through the prefix's drive table (the dosdevices/x:
// links: C: is drive_c, Z: is /). Each component is resolved
// case-insensitively, exact match first. The process is 32-bit on 64-bit
// Windows, so with this thread's file-system redirection on, the System32
// folder is served from SysWOW64 (except the few subfolders Windows leaves
// alone), and "Sysnative" reaches the real System32.
//
// Every call that fails sets the thread's last error (platform/lasterror.h)
// to a Win32 code and answers the way the Win32 call does (FALSE,
// INVALID_HANDLE_VALUE, INVALID_FILE_ATTRIBUTES, 0). UNC and device paths
// answer ERROR_NOT_SUPPORTED / ERROR_BAD_NETPATH: there is no network here.
//
// DOS attributes are kept where Wine keeps them: read-only from the mode bits,
// directory and reparse point (a symbolic link) from the file type, hidden,
// system and archive in the "user.DOSATTRIB" extended attribute. Where the
// file system has no extended attributes, dot-files count as hidden.
//
// Handles made here (files, searches) are closed with CloseHandle /
// FindClose of this module. Share modes are enforced among the handles of
// this process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/wintypes.h"

namespace platform::fs {

// ---------------------------------------------------------------- drives

struct Drive {
    wchar_t letter = L'C';        // upper case
    std::filesystem::path target; // host folder the letter stands for
};

// The drive table of the current prefix (dosdevices/a: .. z:), sorted by letter.
// Letters whose link is broken or names no folder are left out.
std::vector<Drive> Drives();

// Bit 0 = A:, bit 2 = C:, ... for every letter of Drives().
DWORD GetLogicalDrives();

// The kind of a drive ("C:", "C:\\" or a path on it): DRIVE_NO_ROOT_DIR for a
// letter with no drive. A kind the prefix records under
// HKLM\Software\Wine\Drives ("hd", "cdrom", "network", "floppy", "ramdisk")
// wins. Otherwise a drive whose folder lies inside the prefix is DRIVE_FIXED
// and one that stands for a host folder outside it (Z: is the host's "/") is
// DRIVE_REMOTE: the host is not part of the machine we maintain, so walks over
// "every fixed drive" stay inside the prefix.
DWORD GetDriveType(std::wstring_view root);

// ------------------------------------------------------------ path mapping

// Windows path -> host path. Relative paths are made full against the current
// directory first. Existing components are matched case-insensitively (exact
// match preferred); components that don't exist are kept as written, so the
// result can name a file about to be created. This thread's WOW64 redirection
// applies. On failure returns false and sets the last error:
// ERROR_INVALID_NAME (empty, bad characters), ERROR_PATH_NOT_FOUND (no such
// drive), ERROR_BAD_NETPATH (UNC), ERROR_NOT_SUPPORTED (device paths).
bool ToHostPath(std::wstring_view windowsPath, std::filesystem::path& hostPath);
std::optional<std::filesystem::path> HostPath(std::wstring_view windowsPath);

// Host path -> Windows path: through the drive whose folder holds it (the
// longest match; C: is preferred over Z:), else Z:\ + the path when Z: is
// "/". Empty when no drive reaches the path.
std::wstring ToWindowsPath(const std::filesystem::path& hostPath);

// ToWindowsPath for many paths in a row: the drive table is read once, when
// the mapper is made, so a later change of the drives is not seen by it.
class WindowsPathMapper {
public:
    WindowsPathMapper();
    std::wstring Map(const std::filesystem::path& hostPath) const;

private:
    struct Target {
        wchar_t letter;
        std::filesystem::path folder;
    };
    std::vector<Target> m_targets;
};

// GetFullPathNameW: "/" becomes "\", "." and ".." and repeated separators are
// folded, a relative path is joined to the current directory, a path of just
// "\" gets the current drive. Returns the length written (without the
// terminator), or the size needed including the terminator when the buffer
// is too small; filePart (may be null) points at the last component.
DWORD GetFullPathName(std::wstring_view fileName, DWORD bufferLength, wchar_t* buffer, wchar_t** filePart);
std::wstring FullPath(std::wstring_view fileName); // empty on failure

// GetLongPathNameW: the path with each component spelled as it is on disk.
// The path must exist (ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND otherwise).
// Buffer semantics as GetFullPathName.
DWORD GetLongPathName(std::wstring_view path, wchar_t* buffer, DWORD bufferLength);
std::wstring LongPath(std::wstring_view path); // empty on failure

// GetShortPathNameW: the prefix keeps no 8.3 names (as a volume with short
// names turned off), so this answers the existing path unchanged.
DWORD GetShortPathName(std::wstring_view path, wchar_t* buffer, DWORD bufferLength);

// Process-wide current directory (a Windows path; starts as the host's working
// folder mapped through the drive table, C:\ when that fails).
DWORD GetCurrentDirectory(DWORD bufferLength, wchar_t* buffer);
std::wstring CurrentDirectory();
BOOL SetCurrentDirectory(std::wstring_view path);

// GetTempPathW: the TMP / TEMP of the prefix's user environment (the user's
// Temp folder), with a trailing backslash. Buffer semantics as above.
DWORD GetTempPath(DWORD bufferLength, wchar_t* buffer);
std::wstring TempPath();

// GetTempFileNameW: path + up to 3 characters of prefix + hex unique + ".tmp".
// unique == 0 picks a free number and creates the empty file. buffer must
// hold MAX_PATH characters. Returns the number used, 0 on failure.
UINT GetTempFileName(std::wstring_view path, std::wstring_view prefix, UINT unique, wchar_t* buffer);

// ------------------------------------------------- read-only walk scope

// While one lives on a thread, names looked up without regard to case on
// that thread are found in one listing per folder, read at the folder's first
// look-up and kept until the outermost scope ends, whatever the folder's
// modification time; each drive's folder and kind are asked once too. For
// walks that ask many questions of a prefix whose drives and folders do not
// change meanwhile (a registry scan); outside a scope every look-up sees the
// prefix as it is now.
class FolderListingScope {
public:
    FolderListingScope();
    ~FolderListingScope();
    FolderListingScope(const FolderListingScope&) = delete;
    FolderListingScope& operator=(const FolderListingScope&) = delete;
};

// ------------------------------------------------------- WOW64 redirection

// Per thread, on by default. The old value is an opaque token to give back.
BOOL Wow64DisableWow64FsRedirection(void** oldValue);
BOOL Wow64RevertWow64FsRedirection(void* oldValue);
bool Wow64FsRedirectionEnabled(); // for this thread

// --------------------------------------------------------------- attributes

DWORD GetFileAttributes(std::wstring_view path); // INVALID_FILE_ATTRIBUTES on failure
// Sets the attributes of the entry itself: a symbolic link keeps none of its
// own (ERROR_ACCESS_DENIED for read-only, hidden or system; nothing else is a
// change) and what it leads to is never touched.
BOOL SetFileAttributes(std::wstring_view path, DWORD attributes);
// SetFileAttributes of the open file (a host descriptor of a regular file).
BOOL SetFileAttributesOfFile(int fd, DWORD attributes);

struct FileAttributeData {
    DWORD dwFileAttributes = 0;
    FILETIME ftCreationTime{};
    FILETIME ftLastAccessTime{};
    FILETIME ftLastWriteTime{};
    DWORD nFileSizeHigh = 0;
    DWORD nFileSizeLow = 0;
};
BOOL GetFileAttributesEx(std::wstring_view path, FileAttributeData* data);

BOOL PathFileExists(std::wstring_view path); // file or folder
BOOL PathIsDirectory(std::wstring_view path);

// ------------------------------------------------------------------ listing

struct FindData {
    DWORD dwFileAttributes = 0;
    FILETIME ftCreationTime{};
    FILETIME ftLastAccessTime{};
    FILETIME ftLastWriteTime{};
    DWORD nFileSizeHigh = 0;
    DWORD nFileSizeLow = 0;
    std::wstring cFileName;
    std::wstring cAlternateFileName; // 8.3 name; empty (the prefix keeps none)
};

enum class FindInfoLevel { Standard = 0, Basic = 1 };              // Basic: no 8.3 name
enum class FindSearchOp { NameMatch = 0, LimitToDirectories = 1 }; // the latter is a hint only
inline constexpr DWORD kFindFirstExCaseSensitive = 0x1;
inline constexpr DWORD kFindFirstExLargeFetch = 0x2;

// "folder\pattern": the pattern (last component) may hold * and ?. A listing
// of a folder other than a drive root includes "." and "..", as Windows does.
// No match: INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND; a missing folder:
// ERROR_PATH_NOT_FOUND.
HANDLE FindFirstFile(std::wstring_view pattern, FindData* data);
HANDLE FindFirstFileEx(std::wstring_view pattern, FindInfoLevel level, FindData* data, FindSearchOp op,
                       DWORD additionalFlags);
BOOL FindNextFile(HANDLE find, FindData* data); // FALSE + ERROR_NO_MORE_FILES at the end
BOOL FindClose(HANDLE find);

// Closes a listing when the block that opened it ends, however it ends: a
// listing that runs out of memory half-way must not keep its handle.
class ScopedFind {
public:
    explicit ScopedFind(HANDLE handle) noexcept : m_handle(handle) {}
    ~ScopedFind()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            FindClose(m_handle);
    }
    ScopedFind(const ScopedFind&) = delete;
    ScopedFind& operator=(const ScopedFind&) = delete;
    bool IsValid() const noexcept { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const noexcept { return m_handle; }

private:
    HANDLE m_handle;
};

// One entry of a host folder's listing: what FindFirstFile gives for it, and
// its name on the host.
struct HostFolderEntry {
    FindData data;
    std::string hostName;
};
// The entries of the host folder `folder` as a listing of it by its Windows
// path gives them (the same names, attributes, sizes and order; no "." and
// ".."), for walks that map their top folder once and go down by host names.
// Unlike FindFirstFile it lists every entry, each under the name Wine shows
// the machine's programs, a name a Windows path cannot spell among them
// ("a:b", "a?b", "a\b"): such a file is reached by its host name only.
// False, with the last error set, when the folder cannot be listed.
bool ListHostFolder(const std::filesystem::path& folder, std::vector<HostFolderEntry>& entries);
// A folder of a walk, `windowsFolder` (a final backslash or none): listed
// by its host path when the walk knows it (`host`), else by the host path
// its Windows path maps to, which `host` then receives; a drive served from
// an NTFS volume is listed through FindFirstFile ("." and ".." left out,
// `host` and the entries' host names empty). False when it cannot be listed.
bool ListWalkedFolder(std::wstring_view windowsFolder, std::string& host,
                      std::vector<HostFolderEntry>& entries);
// Whether a subfolder of this name is one the 32-bit view redirects
// (system32, sysnative): a walk going down by host names maps it again by its
// Windows path, as the thread's view has it.
bool IsRedirectedFolderName(std::wstring_view name);

// The Windows wildcard rules, case-insensitive: * any run, ? one character
// (or none at the end of the name or before its last dot), "*.*" matches every
// name, "x*." matches names without an extension, trailing dots of the pattern
// may match nothing. Used by the listing; exposed for callers that filter.
bool MatchesWildcard(std::wstring_view pattern, std::wstring_view name);

// ---------------------------------------------------------------- file handles

// CreateFileW without security attributes and template. Opening a folder
// needs FILE_FLAG_BACKUP_SEMANTICS. A conflicting share mode among this
// process's handles gives ERROR_SHARING_VIOLATION; CREATE_ALWAYS / OPEN_ALWAYS
// on an existing file succeed with last error ERROR_ALREADY_EXISTS.
HANDLE CreateFile(std::wstring_view path, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                  DWORD flagsAndAttributes);
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD bytesToWrite, DWORD* bytesWritten);
// INVALID_SET_FILE_POINTER (with last error set) on failure.
DWORD SetFilePointer(HANDLE file, LONG distanceLow, LONG* distanceHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, std::int64_t distance, std::int64_t* newPosition, DWORD moveMethod);
BOOL SetEndOfFile(HANDLE file);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh); // INVALID_FILE_SIZE on failure
BOOL GetFileSizeEx(HANDLE file, std::int64_t* size);
BOOL GetFileTime(HANDLE file, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite);
BOOL FlushFileBuffers(HANDLE file);
// Closes a file or search handle of this module; anything else is
// ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE handle);

// Closes a file handle when the block that opened it ends, however it ends,
// unless Release hands it on: a read that runs out of memory half-way must
// not leave the file open.
class ScopedFile {
public:
    explicit ScopedFile(HANDLE handle) noexcept : m_handle(handle) {}
    ~ScopedFile()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;
    bool IsValid() const noexcept { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const noexcept { return m_handle; }
    HANDLE Release() noexcept { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }

private:
    HANDLE m_handle;
};

// True for a live file or search handle made here (lets a general CloseHandle
// dispatch).
bool IsFsHandle(HANDLE handle);

// -------------------------------------------------------- names in folders

BOOL CreateDirectory(std::wstring_view path); // ERROR_ALREADY_EXISTS, ERROR_PATH_NOT_FOUND
// Creates every missing folder along `path` ("C:\a\b", "\\server\share\a";
// the drive or share itself is never created). TRUE when `path` is a folder
// at the end. With `throughLinks` false a level that is a link (or a file)
// stops the walk with ERROR_ACCESS_DENIED, so nothing is created beyond it.
BOOL CreateFolderTree(std::wstring_view path, bool throughLinks = true);
// Makes Tavlo's own folder `folder` inside `base` (a data folder: made first
// where missing as CreateFolderTree makes it, and reached as the machine
// names it). Each level below `base` is made where missing and never
// followed when it is a link, so nothing of Tavlo's is made where a link
// planted there leads. TRUE when the folder stands; FALSE with
// ERROR_STOPPED_ON_SYMLINK for a link on the way, ERROR_BAD_PATHNAME for a
// folder not inside `base`, or the cause.
BOOL CreateOwnFolder(std::wstring_view base, std::wstring_view folder);
BOOL RemoveDirectory(std::wstring_view path); // ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY
// A read-only file gives ERROR_ACCESS_DENIED, as on Windows. A symbolic link
// is removed itself, never its target.
BOOL DeleteFile(std::wstring_view path);
// DeleteFile of the entry `name` of an open folder (a host descriptor): the
// entry itself goes, whatever the folder's path leads to meanwhile. Only a
// file or a link; a folder gives ERROR_ACCESS_DENIED.
BOOL DeleteFileAt(int folder, const std::string& name);
BOOL CopyFile(std::wstring_view existing, std::wstring_view newName, BOOL failIfExists);
BOOL MoveFile(std::wstring_view existing, std::wstring_view newName);
// MOVEFILE_REPLACE_EXISTING, MOVEFILE_COPY_ALLOWED, MOVEFILE_WRITE_THROUGH and
// MOVEFILE_DELAY_UNTIL_REBOOT. newName may be null: delete (at restart with
// the delay flag). The delayed form only records the pair in
// HKLM\System\CurrentControlSet\Control\Session Manager
// \PendingFileRenameOperations ("\??\C:\from", then "\??\C:\to" or "", with a
// "!" before the target when replacing is allowed); an operation already
// recorded is not recorded again.
BOOL MoveFileEx(std::wstring_view existing, const wchar_t* newName, DWORD flags);

// Replaces a host file's whole contents in one step: the bytes go to a new
// temporary file beside it, are flushed to disk and renamed over it, so a
// reader (or a crash at any moment) sees the old file or the new one, never
// a part. `beforeRename` (may be empty) runs once the temporary file is
// complete. False, with the old file untouched and no temporary file left,
// when anything fails.
bool ReplaceFileContents(const std::filesystem::path& hostPath, std::string_view bytes,
                         const std::function<void()>& beforeRename = {});

// One recorded operation, for callers that show or edit the list.
struct PendingFileOperation {
    std::wstring source; // Windows path, without the "\??\" form
    std::wstring target; // empty: delete
    bool replaceExisting = false;
};

// An operation a restart could not carry out, and the error that stopped it.
struct PendingFileFailure {
    PendingFileOperation operation;
    DWORD error = 0;
};

// What a restart does with the recorded operations: carries them out in
// order (renames, deletions; a folder is removed only when empty), then
// removes the value. Operations that fail are skipped, as at boot, and go to
// `notDone` (when given) with their error; one whose source is gone already
// has nothing left to do. Returns the number carried out; -1 (with last
// error) when the registry can't be read or written.
int RunPendingFileOperations(std::vector<PendingFileFailure>* notDone = nullptr);
std::vector<PendingFileOperation> PendingFileOperations();

} // namespace platform::fs
