// shellfileop.h - the shell's file operations the tools use: recycling with
// undo and moving with a new name on collision.
//
// The recycle bin is the freedesktop Trash as Wine uses it: the file goes to
// "$XDG_DATA_HOME/Trash/files" (default ~/.local/share/Trash) beside a
// ".trashinfo" record of its original host path and deletion time, so the
// desktop's trash tools list and restore it.
#pragma once

#include <string>
#include <vector>

#include "platform/wintypes.h"

namespace platform::shell {

struct FileOpResult {
    std::wstring path;    // as asked (a Windows path)
    DWORD error = 0;      // ERROR_SUCCESS when the file went
    std::wstring newPath; // where a moved file now is (Windows path)
};

// Moves each regular file to the Trash. Folders and links are refused
// (ERROR_ACCESS_DENIED): nothing is followed or taken that the caller did
// not name as a file.
std::vector<FileOpResult> RecycleFiles(const std::vector<std::wstring>& paths);

// Moves each regular file into `folder`; a name already taken there gets
// " (2)", " (3)"... before its extension. Never overwrites.
std::vector<FileOpResult> MoveFiles(const std::vector<std::wstring>& paths, const std::wstring& folder);

// The Trash folder the layer uses (for tests and the README's road).
std::string TrashFolder();

} // namespace platform::shell
