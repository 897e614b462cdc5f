// shellpath.cpp - search-path look-ups, network paths and drive kinds.
#include "platform/shellpath.h"

#include <algorithm>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace platform::shell {

namespace {

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

bool IsDriveLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// Paths that name their own place: "X:...", "\\server...", "\...".
bool IsAnchored(std::wstring_view p)
{
    // A drive prefix counts even without a separator after it, so a drive-relative name like
    // "C:foo" is treated as anchored and is not searched in folders.
    if (p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == L':')
        return true;
    return !p.empty() && IsSeparator(p[0]);
}

bool IsUnc(std::wstring_view p)
{
    // Either slash counts in both places, so "//server" and "\/server" both count as network
    // paths.
    return p.size() >= 2 && IsSeparator(p[0]) && IsSeparator(p[1]);
}

std::wstring Join(std::wstring_view dir, std::wstring_view name)
{
    std::wstring path(dir);
    // No separator is added after an empty dir or one that already ends in a slash. Example: ("",
    // "a.exe") gives "a.exe", and ("C:\", "a") gives "C:\a".
    if (!path.empty() && !IsSeparator(path.back()))
        path += L'\\';
    path += name;
    return path;
}

bool TryFolder(std::wstring_view folder, std::wstring& file)
{
    std::wstring candidate = Join(folder, file);
    if (!fs::PathFileExists(candidate))
        return false;
    std::wstring full = fs::FullPath(candidate);
    // The name is replaced only once the file is found. If FullPath gives nothing, the joined path
    // is used as it is.
    file = full.empty() ? std::move(candidate) : std::move(full);
    return true;
}

} // namespace

std::vector<std::wstring> PathFolders()
{
    std::vector<std::wstring> folders;
    std::wstring path;
    if (!env::GetVariable(L"PATH", path))
        return folders;
    std::size_t start = 0;
    // The <= test also reads the piece after a trailing ';'. Empty pieces are dropped, so "a;;b;"
    // gives {"a", "b"}.
    while (start <= path.size()) {
        std::size_t end = path.find(L';', start);
        if (end == std::wstring::npos)
            end = path.size();
        std::wstring folder = text::Trim(std::wstring_view(path).substr(start, end - start));
        // Quotes are removed after trimming, and only when both ends carry one, so "\"C:\x y\""
        // becomes C:\x y.
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"')
            folder = folder.substr(1, folder.size() - 2);
        if (!folder.empty())
            folders.push_back(std::move(folder));
        start = end + 1;
    }
    return folders;
}

std::vector<std::wstring> SearchFolders()
{
    const std::wstring windows = env::WindowsDirectory();
    std::vector<std::wstring> folders;
    // The search order is the system folder, then "<windows>\system", then the Windows folder,
    // then each PATH entry.
    for (const std::wstring& dir : {env::SystemDirectory(), Join(windows, L"system"), windows})
        if (!dir.empty())
            folders.push_back(dir);
    for (std::wstring& dir : PathFolders())
        folders.push_back(std::move(dir));
    return folders;
}

bool FindInFolders(std::wstring& file, const std::vector<std::wstring>& folders)
{
    if (file.empty())
        return false;
    // An anchored name is never looked for in folders. It succeeds only if that exact path exists.
    if (IsAnchored(file)) {
        if (!fs::PathFileExists(file))
            return false;
        std::wstring full = fs::FullPath(file);
        if (!full.empty())
            file = std::move(full);
        return true;
    }
    // The first folder in order that holds the file wins.
    for (const std::wstring& dir : folders)
        if (TryFolder(dir, file))
            return true;
    return false;
}

bool FindOnPath(std::wstring& file, const std::vector<std::wstring>& otherDirs)
{
    if (file.empty())
        return false;
    if (IsAnchored(file))
        return FindInFolders(file, {});
    // The caller's folders are searched before the system folders and PATH.
    std::vector<std::wstring> folders = otherDirs;
    for (std::wstring& dir : SearchFolders())
        folders.push_back(std::move(dir));
    return FindInFolders(file, folders);
}

BOOL PathFindOnPath(wchar_t* file, const wchar_t* const* otherDirs)
{
    if (!file)
        return FALSE;
    std::wstring name(file);
    std::vector<std::wstring> dirs;
    // otherDirs is a list ending in a null pointer. A null otherDirs means no extra folders.
    for (const wchar_t* const* d = otherDirs; d && *d; ++d)
        dirs.emplace_back(*d);
    // The result plus its terminator must fit in MAX_PATH characters of the caller's buffer. On
    // any failure, file is left unchanged.
    if (!FindOnPath(name, dirs) || name.size() >= MAX_PATH)
        return FALSE;
    std::copy(name.begin(), name.end(), file);
    file[name.size()] = L'\0';
    return TRUE;
}

UINT GetDriveType(std::wstring_view rootPath)
{
    std::wstring root(rootPath);
    // An empty root means the drive of the current directory.
    if (root.empty())
        root = fs::CurrentDirectory();
    if (IsUnc(root))
        return DRIVE_REMOTE;
    if (root.size() < 2 || !IsDriveLetter(root[0]) || root[1] != L':')
        return DRIVE_UNKNOWN;
    // Only the "X:" part is passed on, so "C:\dir" and "C:" give the same answer.
    return fs::GetDriveType(std::wstring_view(root).substr(0, 2));
}

BOOL PathIsNetworkPath(std::wstring_view path)
{
    if (IsUnc(path))
        return TRUE;
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':')
        return GetDriveType(path.substr(0, 2)) == DRIVE_REMOTE;
    return FALSE;
}

void PathRemoveArgs(std::wstring& path)
{
    bool quoted = false;
    // Cuts at the first space outside quotes and keeps the quotes. Example: "\"C:\Program
    // Files\a.exe\" -x" keeps only the quoted part.
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == L'"')
            quoted = !quoted;
        else if (path[i] == L' ' && !quoted) {
            path.resize(i);
            return;
        }
    }
}

void PathUnquoteSpaces(std::wstring& path)
{
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"')
        path = path.substr(1, path.size() - 2);
}

void PathStripPath(std::wstring& path)
{
    std::size_t start = 0;
    // A separator in the last position is ignored, so "C:\dir\" becomes "dir\". The ':' also
    // counts as a separator, so "C:a" becomes "a".
    for (std::size_t i = 0; i + 1 < path.size(); ++i)
        if (path[i] == L'\\' || path[i] == L'/' || path[i] == L':')
            start = i + 1;
    path.erase(0, start);
}

} // namespace platform::shell
