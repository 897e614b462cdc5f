// fs_find.cpp - folder listings (FindFirstFile / FindNextFile / FindClose)
// and the Windows wildcard rules they filter with.
//
// A search pattern's last component goes through the same translation
// Windows applies before asking the file system: "*.*" means "*", every "?"
// becomes a DOS question mark (one character, or nothing at the end of the
// name or before a dot), a "*" right before a "." becomes a DOS star (never
// swallows the name's last dot), and a "." before "?", "*" or the end becomes
// a DOS dot (the dot, or nothing past the end of the name). So "*." lists the
// names without an extension and "a.*" also finds "a".
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/fs_private.h"
#include "platform/hostfile.h"
#include "platform/lasterror.h"
#include "platform/text.h"
#include "platform/volume_private.h"

namespace fsys = std::filesystem;

namespace platform::fs {
namespace detail {
namespace {

enum class Tok { Literal, Star, DosStar, DosQm, DosDot };
struct Token {
    Tok kind;
    wchar_t ch;
};

std::vector<Token> Translate(std::wstring_view pattern, bool caseSensitive)
{
    std::vector<Token> t;
    if (pattern == L"*.*")
        return {Token{Tok::Star, 0}};
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const wchar_t c = pattern[i];
        const wchar_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
        if (c == L'?') {
            t.push_back({Tok::DosQm, 0});
        } else if (c == L'*') {
            t.push_back({next == L'.' ? Tok::DosStar : Tok::Star, 0});
        } else if (c == L'.' && (next == L'?' || next == L'*' || next == 0)) {
            t.push_back({Tok::DosDot, 0});
        } else {
            t.push_back({Tok::Literal, caseSensitive ? c : text::ToUpperChar(c)});
        }
    }
    return t;
}

// Whether the tokens from `ti` on match the name from `ni` on, for every
// (ti, ni), filled from the ends: each cell needs only cells of later tokens
// or later characters. A pattern (a definition's, a caller's) may be as long
// as it likes: the table costs tokens x name length and no stack.
class Matcher {
public:
    Matcher(const std::vector<Token>& tokens, std::wstring_view name, bool caseSensitive)
        : tokens_(tokens), name_(name), folded_(name), lastDot_(name.rfind(L'.')),
          table_((tokens.size() + 1) * (name.size() + 1), 0)
    {
        if (!caseSensitive)
            for (wchar_t& c : folded_)
                c = text::ToUpperChar(c);
    }

    bool Run()
    {
        const std::size_t n = name_.size();
        At(tokens_.size(), n) = 1;
        // The first token after a run of '?' from each token on.
        std::vector<std::size_t> afterQm(tokens_.size() + 1, tokens_.size());
        for (std::size_t ti = tokens_.size(); ti-- > 0;)
            afterQm[ti] = tokens_[ti].kind == Tok::DosQm ? afterQm[ti + 1] : ti;
        for (std::size_t ti = tokens_.size(); ti-- > 0;)
            for (std::size_t ni = n + 1; ni-- > 0;)
                At(ti, ni) = Compute(ti, ni, afterQm[ti]) ? 1 : 0;
        return At(0, 0) == 1;
    }

private:
    signed char& At(std::size_t ti, std::size_t ni) { return table_[ti * (name_.size() + 1) + ni]; }

    bool Compute(std::size_t ti, std::size_t ni, std::size_t afterQm)
    {
        const std::size_t n = name_.size();
        const Token& t = tokens_[ti];
        switch (t.kind) {
        case Tok::Literal: {
            if (ni >= n)
                return false;
            return folded_[ni] == t.ch && At(ti + 1, ni + 1);
        }
        case Tok::Star:
            return At(ti + 1, ni) || (ni < n && At(ti, ni + 1));
        case Tok::DosStar:
            return At(ti + 1, ni) || (ni < n && ni != lastDot_ && At(ti, ni + 1));
        case Tok::DosQm:
            if (ni < n && name_[ni] != L'.')
                return At(ti + 1, ni + 1);
            return At(afterQm, ni);
        case Tok::DosDot:
            if (ni < n)
                return name_[ni] == L'.' && At(ti + 1, ni + 1);
            return At(ti + 1, ni);
        }
        return false;
    }

    const std::vector<Token>& tokens_;
    std::wstring_view name_;
    std::wstring folded_; // the name as the literal tokens hold theirs
    std::size_t lastDot_;
    std::vector<signed char> table_;
};

bool MatchImpl(std::wstring_view pattern, std::wstring_view name, bool caseSensitive)
{
    std::vector<Token> tokens = Translate(pattern, caseSensitive);
    return Matcher(tokens, name, caseSensitive).Run();
}

struct FindHandle : HandleObject {
    std::vector<FindData> entries;
    std::size_t next = 0;
};

// Whether a host name can stand in a Windows path. Wine lists every host
// name as it is, but a program puts the names a listing gives into paths and
// acts on those: "a\..\..\x" would lead it out of the folder, "a*" or "a?"
// would match other files, and "a:b" names nothing (the path is refused).
// FindFirstFile leaves such names out; the walks that must see every file
// list folders with ListHostFolder and use the host names.
bool RepresentableName(const std::wstring& name)
{
    for (wchar_t c : name) {
        if (c < 32 || c == L'\\' || c == L'/' || c == L':' || c == L'*' || c == L'?' || c == L'"' ||
            c == L'<' || c == L'>' || c == L'|') {
            return false;
        }
    }
    return true;
}

FindData MakeFindData(std::wstring name, const EntryInfo& info)
{
    FindData d;
    d.dwFileAttributes = info.attributes;
    d.ftCreationTime = info.creation;
    d.ftLastAccessTime = info.access;
    d.ftLastWriteTime = info.write;
    d.nFileSizeHigh = DWORD(info.size >> 32);
    d.nFileSizeLow = DWORD(info.size & 0xffffffffu);
    d.cFileName = std::move(name);
    return d;
}

// NTFS hands names out in upper-case order; programs that compare two
// listings rely on a stable order, so keep that one.
bool ListedBefore(const FindData& a, const FindData& b)
{
    int c = text::CompareNoCase(a.cFileName, b.cFileName);
    return c != 0 ? c < 0 : a.cFileName < b.cFileName;
}

// The entries of the host folder `dir`, open as `d`, whose names `keep`
// accepts ("." and ".." left out), in the order the folder gives them. Each
// entry is looked at relative to the open folder, so its path is not walked
// again for each name.
template <typename Keep>
void ReadHostFolder(DIR* d, const std::string& dir, Keep keep, std::vector<HostFolderEntry>& out)
{
    const int fd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        std::wstring name = NameFromHost(e->d_name);
        if (!keep(name))
            continue;
        EntryInfo info;
        if (!StatEntryAt(fd, dir, e->d_name, info))
            continue; // gone meanwhile
        out.push_back({MakeFindData(std::move(name), info), e->d_name});
    }
}

HANDLE Finish(std::unique_ptr<FindHandle> handle, std::vector<FindData> dots, std::vector<FindData> found,
              FindData* data)
{
    std::sort(found.begin(), found.end(), ListedBefore);
    handle->entries = std::move(dots);
    handle->entries.insert(handle->entries.end(), std::make_move_iterator(found.begin()),
                           std::make_move_iterator(found.end()));
    if (handle->entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = handle->entries[0];
    handle->next = 1;
    return RegisterHandle(std::move(handle));
}

} // namespace
} // namespace detail

using namespace detail;

bool MatchesWildcard(std::wstring_view pattern, std::wstring_view name)
{
    return MatchImpl(pattern, name, false);
}

HANDLE FindFirstFileEx(std::wstring_view pattern, FindInfoLevel level, FindData* data, FindSearchOp,
                       DWORD additionalFlags)
{
    if (!data || (level != FindInfoLevel::Standard && level != FindInfoLevel::Basic)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (!pattern.empty() && (pattern.back() == L'\\' || pattern.back() == L'/')) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    WinPath p;
    if (!ParseWindowsPath(pattern, p, true))
        return INVALID_HANDLE_VALUE;
    if (p.parts.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    ApplyRedirection(p);
    const std::wstring namePattern = p.parts.back();
    p.parts.pop_back();
    const bool atRoot = p.parts.empty();
    const bool caseSensitive = (additionalFlags & kFindFirstExCaseSensitive) != 0;
    const std::vector<Token> tokens = Translate(namePattern, caseSensitive);
    auto matches = [&](std::wstring_view name) { return Matcher(tokens, name, caseSensitive).Run(); };
    auto handle = std::make_unique<FindHandle>();
    std::vector<FindData> dots;
    std::vector<FindData> found;

    if (volume::IsNtfsDrive(p.drive)) {
        // A drive served from an NTFS volume lists its folder's index.
        std::vector<std::pair<std::wstring, EntryInfo>> listing;
        EntryInfo self, parent;
        if (!volume::detail::ListFolder(p, listing, self, parent))
            return INVALID_HANDLE_VALUE;
        if (!atRoot && matches(L"."))
            dots.push_back(MakeFindData(L".", self));
        if (!atRoot && matches(L".."))
            dots.push_back(MakeFindData(L"..", parent));
        for (const auto& [name, info] : listing)
            if (RepresentableName(name) && matches(name))
                found.push_back(MakeFindData(name, info));
        return Finish(std::move(handle), std::move(dots), std::move(found), data);
    }

    fsys::path dir = Resolve(p);
    struct stat st;
    if (dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (!atRoot) {
        // Windows lists "." and ".." in every folder but a drive's root.
        EntryInfo info;
        if (matches(L".") && StatEntry(dir, info)) {
            info.attributes &= ~FILE_ATTRIBUTE_HIDDEN;
            dots.push_back(MakeFindData(L".", info));
        }
        if (matches(L"..") && StatEntry(dir.parent_path(), info)) {
            info.attributes &= ~FILE_ATTRIBUTE_HIDDEN;
            dots.push_back(MakeFindData(L"..", info));
        }
    }
    const hostfile::OpenFolder d(::opendir(dir.c_str()));
    if (!d) {
        FailErrno(errno, dir);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<HostFolderEntry> entries;
    ReadHostFolder(
        d.get(), dir.native(),
        [&](const std::wstring& name) { return RepresentableName(name) && matches(name); }, entries);
    found.reserve(entries.size());
    for (HostFolderEntry& entry : entries)
        found.push_back(std::move(entry.data));
    return Finish(std::move(handle), std::move(dots), std::move(found), data);
}

bool ListHostFolder(const std::filesystem::path& folder, std::vector<HostFolderEntry>& entries)
{
    entries.clear();
    const hostfile::OpenFolder d(::opendir(folder.c_str()));
    if (!d) {
        // As a listing of a folder that is not there says.
        if (errno == ENOENT || errno == ENOTDIR)
            SetLastError(ERROR_PATH_NOT_FOUND);
        else
            FailErrno(errno, folder);
        return false;
    }
    ReadHostFolder(
        d.get(), folder.native(), [](const std::wstring&) { return true; }, entries);
    std::sort(entries.begin(), entries.end(), [](const HostFolderEntry& a, const HostFolderEntry& b) {
        return ListedBefore(a.data, b.data);
    });
    return true;
}

bool ListWalkedFolder(std::wstring_view windowsFolder, std::string& host,
                      std::vector<HostFolderEntry>& entries)
{
    entries.clear();
    std::wstring folder(windowsFolder);
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    if (host.empty() && !folder.empty() && !IsNtfsDriveLetter(folder[0])) {
        // A drive's root keeps its backslash: "C:" alone is the current
        // folder of that drive.
        std::filesystem::path mapped;
        if (MapPath(folder.size() == 2 ? folder + L"\\" : folder, mapped))
            host = mapped.native();
    }
    if (!host.empty())
        return ListHostFolder(host, entries);
    FindData data;
    const ScopedFind find(FindFirstFile(folder + L"\\*", &data));
    if (!find.IsValid())
        return false;
    do {
        if (data.cFileName != L"." && data.cFileName != L"..")
            entries.push_back({data, std::string()});
    } while (FindNextFile(find.Get(), &data));
    return true;
}

bool IsRedirectedFolderName(std::wstring_view name)
{
    return text::EqualsNoCase(name, L"system32") || text::EqualsNoCase(name, L"sysnative");
}

HANDLE FindFirstFile(std::wstring_view pattern, FindData* data)
{
    return FindFirstFileEx(pattern, FindInfoLevel::Standard, data, FindSearchOp::NameMatch, 0);
}

BOOL FindNextFile(HANDLE find, FindData* data)
{
    std::lock_guard lock(HandleMutex());
    auto* h = LookupHandle<FindHandle>(find);
    if (!h) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (h->next >= h->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = h->entries[h->next++];
    return TRUE;
}

BOOL FindClose(HANDLE find)
{
    std::unique_ptr<HandleObject> obj;
    {
        std::lock_guard lock(HandleMutex());
        if (!LookupHandle<FindHandle>(find)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        obj = UnregisterHandle(find);
    }
    return TRUE;
}

} // namespace platform::fs
