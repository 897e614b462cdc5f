// FileUtil.cpp - paths, wildcard expansion, small ANSI text files, fixed
// drives and recursive deletion over the files of the machine prefix.
#include "FileUtil.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "FileEntry.h"
#include "IJanitor.h"
#include "IProcessManager.h"
#include "common/SysHelpers.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace fs = platform::fs;
namespace reg = platform::reg;

namespace {

constexpr wchar_t kStarAlias = 0x1A; // matches as "*" does

bool IsSeparator(wchar_t c)
{
    return c == L'\\' || c == L'/';
}

// Only the prefix's own disks count as fixed: Z: (the host's "/") is not part
// of the machine we maintain.
bool IsFixedDrive(wchar_t letter)
{
    const wchar_t root[3] = {letter, L':', L'\0'};
    return platform::fs::GetDriveType(root) == DRIVE_FIXED;
}

// The pattern match of ComparePaths, as a table over (pattern token, text
// position) filled from the ends: a pattern full of stars costs no more than
// tokens x text length, never the exponential search of trying every run.
bool MatchPath(std::wstring_view pattern, std::wstring_view text)
{
    enum class Kind { Star, Any, Separator, Literal, Never };
    struct Token {
        Kind kind;
        wchar_t c;
    };
    std::vector<Token> tokens;
    tokens.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const wchar_t c = pattern[i];
        if (c == L'*' || c == kStarAlias)
            tokens.push_back({Kind::Star, 0});
        else if (c == L'?')
            tokens.push_back({Kind::Any, 0});
        else if (IsSeparator(c))
            tokens.push_back({Kind::Separator, 0});
        else if (c != L'`')
            tokens.push_back({Kind::Literal, c});
        else if (++i < pattern.size())
            tokens.push_back({Kind::Literal, pattern[i]});
        else
            tokens.push_back({Kind::Never, 0}); // "`" must have a character after it
    }

    const std::size_t n = text.size();
    // next[j]: the tokens after the current one match text[j..].
    std::vector<char> next(n + 1, 0), cur(n + 1, 0);
    next[n] = 1;
    for (std::size_t k = tokens.size(); k-- > 0;) {
        const Token& t = tokens[k];
        for (std::size_t j = n + 1; j-- > 0;) {
            const bool more = j < n;
            const wchar_t tc = more ? text[j] : 0;
            bool ok = false;
            switch (t.kind) {
            case Kind::Star:
                // A run inside one component: it never takes a "." or a separator.
                ok = next[j] || (more && tc != L'.' && !IsSeparator(tc) && cur[j + 1]);
                break;
            case Kind::Any:
                ok = more && !IsSeparator(tc) && next[j + 1];
                break;
            case Kind::Separator:
                ok = more && IsSeparator(tc) && next[j + 1];
                break;
            case Kind::Literal:
                ok = more && tc == t.c && next[j + 1];
                break;
            case Kind::Never:
                break;
            }
            cur[j] = ok;
        }
        next.swap(cur);
    }
    return next[0] != 0;
}

// Deletes a file, once more after ending what runs from it, and hands it to
// the restart list when it still will not go.
void DeleteOneFile(const std::wstring& path, IProcessManager* retry, IJanitor* failureSink)
{
    if (fs::DeleteFile(path))
        return;
    if (retry) {
        retry->TerminateProcessByPath(path, TRUE);
        if (fs::DeleteFile(path))
            return;
    }
    if (failureSink)
        failureSink->DeleteOnReboot(path);
}

// Removes a link itself, never what it points at; false when it stays, and
// then it goes to the failure sink.
BOOL RemoveLink(const std::wstring& path, IJanitor* failureSink)
{
    if (fs::RemoveDirectory(path) || fs::DeleteFile(path))
        return TRUE;
    if (failureSink)
        failureSink->DeleteOnReboot(path);
    return FALSE;
}

} // namespace

CFileUtil::CFileUtil()
{
    if (!NoThrow([&] {
            for (const fs::Drive& drive : fs::Drives()) {
                if (IsFixedDrive(drive.letter))
                    m_fixedDrives.push_back(std::wstring{drive.letter, L':', L'\\'});
            }
        })) {
        platform::debug::OutputF(L"CFileUtil: out of memory listing the drives, %u fixed drives known\n",
                                 unsigned(m_fixedDrives.size()));
    }
}

std::wstring CFileUtil::GetModuleFolder()
{
    return NoThrow<std::wstring>(std::wstring(), [&]() -> std::wstring { return ::GetModuleFolder(); });
}

BOOL CFileUtil::ReadHandleText(HANDLE file, std::wstring& text)
{
    std::int64_t size = 0;
    if (!fs::GetFileSizeEx(file, &size) || size < 0 || size > std::int64_t(0xFFFFFFFEu))
        return FALSE;
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        std::string bytes(std::size_t(size), '\0');
        DWORD read = 0;
        if (fs::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
            return FALSE;
        if (size > 0 && (!fs::ReadFile(file, bytes.data(), DWORD(size), &read) || read != DWORD(size)))
            return FALSE;
        text = platform::text::FromAnsi(bytes);
        return TRUE;
    });
}

BOOL CFileUtil::ReadFileText(const std::wstring& path, std::wstring& text)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        HANDLE file = fs::CreateFile(path, GENERIC_READ, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
        if (file == INVALID_HANDLE_VALUE)
            return FALSE;
        const BOOL ok = ReadHandleText(file, text);
        fs::CloseHandle(file);
        return ok;
    });
}

BOOL CFileUtil::WriteHandleText(HANDLE file, const std::wstring& text)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        const std::string bytes = platform::text::ToAnsi(text);
        if (bytes.size() > 0xFFFFFFFEu)
            return FALSE;
        if (fs::SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
            return FALSE;
        DWORD written = 0;
        if (!bytes.empty() && (!fs::WriteFile(file, bytes.data(), DWORD(bytes.size()), &written) ||
                               written != DWORD(bytes.size())))
            return FALSE;
        return fs::SetEndOfFile(file) ? TRUE : FALSE;
    });
}

BOOL CFileUtil::WriteFileText(const std::wstring& path, const std::wstring& text)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        HANDLE file = fs::CreateFile(path, GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
        if (file == INVALID_HANDLE_VALUE)
            return FALSE;
        const BOOL ok = WriteHandleText(file, text);
        fs::CloseHandle(file);
        return ok;
    });
}

HANDLE CFileUtil::OpenFile(const std::wstring& path)
{
    return NoThrow<HANDLE>(INVALID_HANDLE_VALUE, [&]() -> HANDLE {
        return fs::CreateFile(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    });
}

BOOL CFileUtil::CloseFile(HANDLE file)
{
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    return fs::CloseHandle(file);
}

void CFileUtil::Expand(const std::wstring& base, std::wstring_view pattern, FileList& out)
{
    // The folders whose matches are still to be expanded further, each with
    // the names it matched and the rest of the pattern, on a list of the
    // walk's own, not the stack: a pattern of many wildcard parts goes as deep
    // as the folders nest.
    struct Level {
        std::wstring folder;
        std::vector<std::wstring> names;
        std::size_t next = 0;
        std::wstring_view rest;
    };
    std::vector<Level> levels;
    // Expands `todo` below `at`: what matches goes out, or onto the walk when
    // more of the pattern is left.
    auto expand = [&](const std::wstring& at, std::wstring_view todo) {
        const std::size_t wildcard = todo.find_first_of(L"*?");
        if (wildcard == std::wstring_view::npos) {
            std::wstring path = at;
            path += todo;
            if (fs::GetFileAttributes(path) != INVALID_FILE_ATTRIBUTES)
                out.push_back(std::move(path));
            return;
        }
        // The component that holds the first wildcard ends the head; the rest
        // (empty, or from a backslash on) is expanded below every match.
        const std::size_t headEnd = std::min(todo.find(L'\\', wildcard), todo.size());
        const std::wstring_view head = todo.substr(0, headEnd);
        const std::wstring_view rest = todo.substr(headEnd);

        // "?:" at the very start stands for the drive letter of every fixed drive.
        if (at.empty() && head.size() >= 2 && head[0] == L'?' && head[1] == L':') {
            Level drives{std::wstring(), {}, 0, todo.substr(2)};
            for (const std::wstring& root : m_fixedDrives)
                drives.names.push_back(root.substr(0, 2));
            levels.push_back(std::move(drives));
            return;
        }

        const std::size_t slash = head.rfind(L'\\');
        std::wstring folder = at;
        folder += head.substr(0, slash == std::wstring_view::npos ? 0 : slash + 1);
        fs::FindData data;
        const fs::ScopedFind find(fs::FindFirstFile(at + std::wstring(head), &data));
        if (!find.IsValid())
            return;
        std::vector<std::wstring> names;
        do {
            if (data.cFileName == L"." || data.cFileName == L"..")
                continue;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                continue; // links are not entered
            names.push_back(data.cFileName);
        } while (fs::FindNextFile(find.Get(), &data));

        if (!rest.empty()) {
            levels.push_back(Level{std::move(folder), std::move(names), 0, rest});
            return;
        }
        for (const std::wstring& name : names)
            out.push_back(folder + name); // just listed: it exists
    };
    expand(base, pattern);
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.names.size()) {
            levels.pop_back();
            continue;
        }
        const std::wstring at = level.folder + level.names[level.next++];
        expand(at, level.rest);
    }
}

FileList* CFileUtil::FindFiles(const std::wstring& pattern)
{
    FileList* list = new (std::nothrow) FileList();
    if (!list)
        return nullptr;
    // What was found before memory ran out stays listed.
    NoThrow([&] { Expand(std::wstring(), pattern, *list); });
    return list;
}

void CFileUtil::FreeFileList(FileList* list)
{
    delete list;
}

BOOL CFileUtil::ComparePaths(const wchar_t* pattern, const wchar_t* text)
{
    if (!pattern || !text || !*pattern || !*text)
        return FALSE;
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL { return MatchPath(pattern, text) ? TRUE : FALSE; });
}

ULONGLONG CFileUtil::GetFileSize(const std::wstring& path)
{
    return NoThrow<ULONGLONG>(0, [&]() -> ULONGLONG {
        fs::FindData data;
        HANDLE find = fs::FindFirstFile(path, &data);
        if (find == INVALID_HANDLE_VALUE)
            return 0;
        fs::FindClose(find);
        return (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    });
}

void CFileUtil::NormalizePath(std::wstring& path)
{
    for (wchar_t& c : path) {
        if (c == L'/')
            c = L'\\';
    }
    if (!path.empty() && path.back() == L'\\')
        path.pop_back();
    for (wchar_t& c : path) {
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c - L'A' + L'a');
    }
}

std::wstring CFileUtil::JoinPath(const std::wstring& first, const std::wstring& second)
{
    return NoThrow<std::wstring>(std::wstring(), [&]() -> std::wstring {
        std::wstring joined = first;
        if (!joined.empty() && joined.back() != L'\\')
            joined += L'\\';
        if (!second.empty() && second.front() == L'\\')
            joined.append(second, 1);
        else
            joined += second;
        return joined;
    });
}

FileList* CFileUtil::GetLogicalDrives()
{
    return NoThrow<FileList*>(nullptr, [&]() -> FileList* { return new FileList(m_fixedDrives); });
}

void CFileUtil::FreeDriveList(FileList* list)
{
    delete list;
}

BOOL CFileUtil::PathContains(std::wstring& text, std::wstring& part)
{
    NormalizePath(text);
    NormalizePath(part);
    return text.find(part) != std::wstring::npos ? TRUE : FALSE;
}

IFileEntry* CFileUtil::NewFileEntry(std::wstring& path, BOOL isDirectory)
{
    NormalizePath(path);
    return NoThrow<IFileEntry*>(nullptr, [&]() -> IFileEntry* { return new CFileEntry(path, isDirectory); });
}

BOOL CFileUtil::DeleteTree(const std::wstring& folder, IProcessManager* retry, IJanitor* failureSink)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        // A link given as the folder is removed itself; the walk never goes
        // through it into whatever it points at.
        const DWORD attributes = fs::GetFileAttributes(folder);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return RemoveLink(folder, failureSink);

        // The folders on the way down, each with what was listed in it, on a
        // list of the walk's own, not the stack: the machine's folders may
        // nest deeper than any stack reaches.
        struct Level {
            std::wstring folder;
            FileList found;
            std::size_t next = 0;
        };
        std::vector<Level> levels;
        auto enter = [&](const std::wstring& path) {
            levels.push_back(Level{path, {}, 0});
            Level& entered = levels.back();
            if (!NoThrow([&] { Expand(entered.folder, L"\\*", entered.found); })) {
                // What was listed still goes; the rest keeps the folder from
                // being removed, so the result below stays honest.
                platform::debug::OutputF(L"CFileUtil::DeleteTree: out of memory listing \"%s\"\n",
                                         entered.folder.c_str());
            }
        };
        enter(folder);
        for (;;) {
            Level& level = levels.back();
            if (level.next < level.found.size()) {
                const std::wstring& path = level.found[level.next++];
                const DWORD a = fs::GetFileAttributes(path);
                if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) &&
                    (a & FILE_ATTRIBUTE_DIRECTORY))
                    RemoveLink(path, failureSink); // a folder that became a link meanwhile
                else if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY))
                    enter(path);
                else
                    DeleteOneFile(path, retry, failureSink);
                continue;
            }
            const BOOL removed = fs::RemoveDirectory(level.folder) ? TRUE : FALSE;
            if (!removed && failureSink)
                failureSink->DeleteOnReboot(level.folder);
            levels.pop_back();
            if (levels.empty())
                return removed;
        }
    });
}
