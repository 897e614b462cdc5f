// shellpath.h - the shell's path questions that the cleaners ask: is a file
// on the search path, is a path on the network, what kind of drive is this.
//
// Drives and their kinds are those of the prefix (platform/fs.h): a kind the
// prefix records wins; a drive inside the prefix is fixed; a drive that
// stands for a host folder outside it (Z:, the host's "/") counts as a
// network drive; a letter with no drive has no root folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

namespace platform::shell {

// PathFindOnPathW. Looks for `file` in the `otherDirs` (in order; null or an
// empty list for none), then in the system folder, the Windows folder's
// "system" folder and the Windows folder, then in the folders of the PATH
// variable. A full path is only tested as it stands. The folders are joined
// with the name as written: no extension is added. On success `file`
// (MAX_PATH characters) receives the full path found and TRUE is returned.
// This thread's WOW64 file-system redirection applies to the system folder as
// to every other path.
BOOL PathFindOnPath(wchar_t* file, const wchar_t* const* otherDirs);
bool FindOnPath(std::wstring& file, const std::vector<std::wstring>& otherDirs = {});

// The folders FindOnPath searches after the caller's, in order: the system
// folder, the Windows folder's "system" folder, the Windows folder, then those
// of PATH. FindInFolders does the search over a list made once, for callers
// that look up many names.
std::vector<std::wstring> SearchFolders();
// The folders of the prefix's PATH variable, in order: trimmed, quotes
// removed, empty entries left out.
std::vector<std::wstring> PathFolders();
bool FindInFolders(std::wstring& file, const std::vector<std::wstring>& folders);

// PathRemoveArgsW: cuts the text at the first blank that is not inside
// double quotes (the blank goes too); without arguments a trailing blank is
// removed.
void PathRemoveArgs(std::wstring& path);
// PathUnquoteSpacesW: a text that begins and ends with a double quote loses
// both.
void PathUnquoteSpaces(std::wstring& path);
// PathStripPathW: only the name part stays (the text after the last
// backslash, slash or colon that is not the last character).
void PathStripPath(std::wstring& path);

// PathIsNetworkPathW: a UNC path ("\\server\share...") or a path on a drive
// whose kind is DRIVE_REMOTE.
BOOL PathIsNetworkPath(std::wstring_view path);

// GetDriveTypeW for a root such as "C:\" (or "C:", or a longer path of which
// only the drive counts; empty: the current directory's drive): the kind
// fs::GetDriveType gives. UNC roots are DRIVE_REMOTE; anything else that
// names no drive is DRIVE_UNKNOWN.
UINT GetDriveType(std::wstring_view rootPath);

} // namespace platform::shell
