// SysHelpers.h - free helpers over the platform layer that every deliverable
// compiles in: version and WOW64 tests, GUID texts, whole-file text reads and
// writes, recursive deletes and folder sizes, environment expansion, facts
// about the program and its user, and system error texts.
//
// All texts are wide strings. Files hold text in the ANSI code page
// (Windows-1252), without byte-order mark or terminator. None of these
// helpers throws or shows anything: failure is told by the result alone (0,
// false, an empty text, or a Win32 code).
//
// The only state is the two cached Program Files texts and the compiled GUID
// pattern; they are filled without a lock, so the callers reach them from one
// thread at a time.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/wintypes.h"

// ------------------------------------------------------------ system facts

// Windows version as major + minor x 0.1 (5.1 XP, 6.0 Vista, 6.1 Windows 7);
// 0.0 when it cannot be read.
double GetOSVersion();
// Service pack as major + minor x 0.1; 0.0 without a service pack.
double GetServicePackVersion();

// True when the process runs under WOW64 (a 32-bit process on 64-bit Windows).
bool IsWow64();
// Switch file-system redirection off / on again for the calling thread only;
// a caller switches it back on the same thread around its file work. Return
// the switch's result (non-zero on success).
BOOL DisableWow64FsRedirection();
BOOL EnableWow64FsRedirection();

// (high << 32) + low.
ULONGLONG MakeUInt64(DWORD low, DWORD high);
// Now, UTC, as a FILETIME count (100 ns since 1601-01-01), to the millisecond.
ULONGLONG GetCurrentFileTime();

// "%ProgramW6432%" / "%ProgramFiles%" expanded and lower-cased, worked out on
// the first call and kept. Where a variable is not defined the text is the
// unexpanded reference, lower-cased ("%programw6432%" on 32-bit Windows).
std::wstring GetProgramFilesW6432();
std::wstring GetProgramFilesFolder();

// Environment variables of the text expanded in place; an undefined variable
// stays as written. Unchanged when the expansion fails.
void ExpandEnvVars(std::wstring& text);

// The running program: its folder without a trailing backslash (empty when
// its path holds no backslash), and its file name alone.
std::wstring GetModuleFolder();
std::wstring GetModuleFileNameOnly();

// SID text of the user that owns the process ("S-1-5-21-..."); empty on failure.
std::wstring GetCurrentUserSid();

// The system's text for a Win32 error code, on one line (line ends removed).
std::wstring FormatSystemError(DWORD code);

// ---------------------------------------------------------------- GUIDs

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" with lower-case hexadecimal digits.
// Interface and class ids are keyed by this text.
std::wstring GuidToString(GUID guid);
// Parses the bare 36-character form (no braces); digits of either case. A text
// of any other shape gives GUID_NULL.
GUID StringToGuid(std::wstring_view text);
// True for exactly a braced GUID, digits of either case, nothing around it.
bool IsGuidString(std::wstring_view text);
// 0 to 15 for a hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(wchar_t c);
// True when any character is outside ASCII.
bool HasNonAsciiChars(std::wstring_view text);

// ------------------------------------------------------------- registry

// Deletes the subkey (which must have no subkeys) in the registry view that
// viewMask names (KEY_WOW64_32KEY, KEY_WOW64_64KEY, or 0 for the default).
// Returns the Win32 status.
LONG DeleteRegistryKeyView(platform::reg::HKEY root, std::wstring_view subKey, REGSAM viewMask);

// ---------------------------------------------------------- file texts

// Writes the text as ANSI bytes from the start of the file and truncates the
// file after them. 1 on success, 0 on any failure.
BOOL WriteStringToHandle(HANDLE file, std::wstring_view text);
// Opens an existing file (write access, no sharing) and writes the text as
// above. 0 when the file cannot be opened: nothing is created.
BOOL WriteStringToFile(std::wstring_view path, std::wstring_view text);
// Reads the whole file as ANSI text; the text ends at the first zero byte.
// 1 on success (text replaced), 0 when the size cannot be read, the read is
// short or fails, or the file is 4 GiB or larger (text untouched).
BOOL ReadHandleToString(HANDLE file, std::wstring& text);
// Opens an existing file (read access, no sharing) and reads it as above.
BOOL ReadFileToString(std::wstring_view path, std::wstring& text);

// --------------------------------------------------------------- folders

// Deletes every file below the folder and every subfolder (reparse points are
// neither entered nor deleted), and the folder itself when bRemoveFolder is
// set. With bScheduleOnFailure an item that cannot be deleted is handed to
// the delete-at-restart list, and *pbRebootNeeded (may be null) is raised
// when that works. Returns 0 when every deletion worked, else the Win32 code
// of the last failure; 13 (ERROR_INVALID_DATA) when the folder cannot be
// listed, in which case nothing is touched. With `tally` the files deleted
// and those left are added up there, with their bytes.
struct DeleteTally {
    ULONGLONG files = 0, bytes = 0;         // deleted
    ULONGLONG leftFiles = 0, leftBytes = 0; // could not be deleted
    DWORD leftError = 0;                    // why the last one was left
};
DWORD DeleteDirectoryTree(std::wstring_view folder, BOOL bRemoveFolder, BOOL* pbRebootNeeded,
                          BOOL bScheduleOnFailure, DeleteTally* tally = nullptr);

// Total bytes of the files below the folder, recursively, skipping reparse
// points and every entry named "desktop.ini"; adds the number of files to
// *pFileCount when it is given. 0 when the folder cannot be listed.
ULONGLONG GetFolderSize(std::wstring_view folder, ULONGLONG* pFileCount);

// The part of the path after its last separator ('\', '/' or ':' followed by
// a name), as the shell's file-name finder answers it: "C:\a\b.txt" -> "b.txt",
// "C:\a\" -> "a\".
std::wstring GetFileNameFromPath(std::wstring_view path);

// ------------------------------------------ file and folder utilities
// Kept for tools; nothing in the program calls these yet. Walks skip "." and
// "..", and never enter a reparse point (a link is neither followed nor
// deleted). A cancel event, when given, stops a walk as soon as it is
// signalled; pumpMessages dispatches window messages between entries.

// Dispatches the window messages queued for this thread.
void PumpMessages();

// Trailing white space is trimmed first; then one backslash is added unless
// the text already ends in one / a final backslash is removed.
void AddTrailingBackslash(std::wstring& path);
void RemoveTrailingBackslash(std::wstring& path);

// Size of a file; 0 when it cannot be read or the path is a folder.
ULONGLONG GetFileSize64(std::wstring_view path);
// Last-write time of a file (not a folder), in UTC or converted to local time.
// false when the file is missing.
bool GetFileLastWriteTime(std::wstring_view path, SYSTEMTIME& time, bool toLocalTime);
// Normal attributes, then last-access and last-write time set to now.
bool TouchFile(std::wstring_view path);

// Deletes the folder's files (only those matching pattern when it is not
// empty), recursing into subfolders when asked; without a pattern emptied
// subfolders are removed too. Entries whose names begin with a dot are left
// alone. Stops at the first failure or cancel. false for a path that is no
// folder; true when it finished without failure or cancel.
bool DeleteFolderContents(std::wstring_view folder, bool recursive = true, std::wstring_view pattern = {},
                          const platform::Event* cancelEvent = nullptr, bool pumpMessages = false);
// Everything below the folder, then the folder itself. true for a path that
// is no folder (nothing to delete).
bool DeleteFolder(std::wstring_view folder);
// Total bytes of the folder's files (matching pattern when it is not empty),
// recursively when asked. -1 when cancelled, 0 for a path that is no folder.
double GetFolderSizeEx(std::wstring_view folder, bool recursive = true, std::wstring_view pattern = {},
                       const platform::Event* cancelEvent = nullptr);

// Creates every missing level of the path after its drive ("C:\") or network
// ("\\") prefix. false when a level cannot be made.
bool CreateFolderPath(std::wstring_view path);

// Copies the source folder's files (matching pattern; empty means all),
// overwriting, and its subfolders recursively into target, which is created.
// CopyFolderAll copies everything. false at the first failure or on cancel.
bool CopyFolder(std::wstring_view source, std::wstring_view target, std::wstring_view pattern,
                const platform::Event* cancelEvent = nullptr, bool pumpMessages = false);
bool CopyFolderAll(std::wstring_view source, std::wstring_view target,
                   const platform::Event* cancelEvent = nullptr, bool pumpMessages = false);
// CopyFolder / CopyFolderAll, then the copied files are deleted from source
// (DeleteFolderContents with the same pattern). Nothing is deleted when the
// copy failed.
bool MoveFolder(std::wstring_view source, std::wstring_view target, std::wstring_view pattern,
                const platform::Event* cancelEvent = nullptr, bool pumpMessages = false);
bool MoveFolderAll(std::wstring_view source, std::wstring_view target,
                   const platform::Event* cancelEvent = nullptr, bool pumpMessages = false);

// Size of a file opened for reading (read sharing); 0 on failure.
double GetFileSizeAsDouble(std::wstring_view path);
// True when the short form of the first path is a character-for-character
// prefix of the short form of the second.
bool IsPathPrefixOf(std::wstring_view prefix, std::wstring_view path);
// Target path of a ".lnk" shortcut; empty for a path without ".lnk" or a
// shortcut that cannot be read.
std::wstring ResolveShortcut(std::wstring_view shortcutPath);
// A value of a key under HKEY_CLASSES_ROOT as text; empty when missing or not
// a string.
std::wstring ReadClassesRootValue(std::wstring_view subKey, std::wstring_view valueName);
// The short (8.3) form of the path, or the path unchanged when there is none.
std::wstring GetShortPath(std::wstring_view path);
