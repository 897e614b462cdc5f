// DiskCleanup.h - emptying a folder of the machine the safe way, shared by
// the disk hub's cleans and the prefetch-folder clean.
#pragma once

#include <string>

#include "platform/wintypes.h"

// Expands the pattern ("%windir%\Temp\") and empties that folder, keeping it,
// when it really lies inside the machine's drive C (links resolved; never
// the host's temporary folder, a drive root or a link's target). Every file
// is deleted by its host name, whatever name Wine shows for it; links are
// neither followed nor deleted. Files in use or read-only stay. 0, or the
// last failure's code; ERROR_INVALID_DATA when the folder is refused or
// cannot be listed. What was deleted and left (each file left named) is
// added to `tally` when given.
struct FilesCleared;
DWORD EmptyFolderInsideDriveC(const std::wstring& pattern, FilesCleared* tally = nullptr);
