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

// A file as a walk found it: the Windows path it is listed by, and its host
// path, which names that very file where the Windows path may lead to
// another ("a\..\..\b" is one host name); empty: the file the Windows path
// reaches.
struct WalkedFile {
    std::wstring path;
    std::string host;
};

// Moves each regular file to the Trash. Folders and links are refused
// (ERROR_ACCESS_DENIED): nothing is followed or taken that the caller did
// not name as a file. The Trash records each file's host path.
std::vector<FileOpResult> RecycleFiles(const std::vector<std::wstring>& paths);
std::vector<FileOpResult> RecycleWalkedFiles(const std::vector<WalkedFile>& files);

// Moves each regular file into `folder`; a name already taken there gets
// " (2)", " (3)"... before its extension. Never overwrites.
std::vector<FileOpResult> MoveFiles(const std::vector<std::wstring>& paths, const std::wstring& folder);
std::vector<FileOpResult> MoveWalkedFiles(const std::vector<WalkedFile>& files, const std::wstring& folder);

// The Trash folder the layer uses (for tests and the README's road).
std::string TrashFolder();

} // namespace platform::shell
