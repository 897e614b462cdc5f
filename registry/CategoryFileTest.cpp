// CategoryFileTest.cpp - the missing-file test of the registry categories.
#include "registry/CategoryFileTest.h"

#include <algorithm>
#include <atomic>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/shellpath.h"
#include "platform/text.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/Wow64Views.h"

namespace reg = platform::reg;
namespace fs = platform::fs;
using platform::text::ToLower;
using platform::text::ToUpper;

namespace {

std::atomic<std::uint64_t> g_fileChecks{0};
thread_local FileTestCache* t_cache = nullptr;
constexpr UINT kUnknownYet = 0xFFFFFFFFu;

std::wstring_view Limit(std::wstring_view text)
{
    return text.substr(0, std::min(text.size(), kPathChars - 1));
}

std::wstring_view TrimQuotes(std::wstring_view text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && text[begin] == L'"')
        ++begin;
    while (end > begin && text[end - 1] == L'"')
        --end;
    return text.substr(begin, end - begin);
}

wchar_t UpperChar(wchar_t c)
{
    return c < 0x80 ? ((c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c) : platform::text::ToUpperChar(c);
}

// The earliest of the four program extensions at or after `from`, each
// character compared as ToUpper folds it.
std::size_t FindProgramExtension(std::wstring_view text, std::size_t from)
{
    static constexpr std::wstring_view kExtensions[] = {L".EXE", L".DLL", L".OCX", L".CPL"};
    for (std::size_t at = from; at + 4 <= text.size(); ++at) {
        if (text[at] != L'.')
            continue;
        for (const std::wstring_view ext : kExtensions)
            if (UpperChar(text[at + 1]) == ext[1] && UpperChar(text[at + 2]) == ext[2] &&
                UpperChar(text[at + 3]) == ext[3])
                return at;
    }
    return std::wstring_view::npos;
}

bool EndsProgramPath(std::wstring_view text, std::size_t after)
{
    if (after >= text.size())
        return true;
    const wchar_t c = text[after];
    return c == L' ' || c == L',' || c == L'\\';
}

// Replaces the five letters after "program" of the first `token` found
// without regard to case by "W6432"; false when the token is not there.
bool MapProgramFiles(std::wstring& text, std::wstring_view token)
{
    // The tokens are variables: a text without '%' holds none.
    if (text.find(L'%') == std::wstring::npos)
        return false;
    const std::size_t at = platform::text::FindNoCase(text, token);
    if (at == std::wstring::npos)
        return false;
    const std::size_t letters = at + token.size() - 6; // "files%" follows "program"
    text.replace(letters, 5, L"W6432");
    return true;
}

bool IsDriveLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

bool HasDrive(std::wstring_view p)
{
    return p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == L':';
}

bool IsUnc(std::wstring_view p)
{
    return p.size() >= 2 && (p[0] == L'\\' || p[0] == L'/') && (p[1] == L'\\' || p[1] == L'/');
}

// Asks `ask` unless the scan's cache already knows the answer to this
// question (kind, view, path).
template <typename Ask> bool Remembered(wchar_t kind, std::wstring_view path, bool is64Bit, Ask ask)
{
    FileTestCache* cache = FileTestCache::Current();
    if (cache) {
        if (const bool* answer = cache->Answer(kind, is64Bit, path))
            return *answer;
    }
    CountFileCheck();
    const bool answer = ask();
    if (cache)
        cache->Remember(kind, is64Bit, path, answer);
    return answer;
}

bool IsFileInView(std::wstring_view path, bool is64Bit)
{
    return Remembered(L'f', path, is64Bit, [&] {
        Wow64FsRedirectionOff off(is64Bit);
        const DWORD attributes = fs::GetFileAttributes(path);
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    });
}

// Where Windows itself would still find the path: its drive is absent,
// removable or on the network (nothing can be said from here), or one of the
// NT forms names it.
bool OnDriveThatCannotBeJudged(std::wstring_view path)
{
    if (IsUnc(path))
        return true;
    if (!HasDrive(path))
        return false;
    FileTestCache* cache = FileTestCache::Current();
    const UINT type = cache ? cache->DriveType(path[0]) : platform::shell::GetDriveType(path.substr(0, 2));
    switch (type) {
    case DRIVE_NO_ROOT_DIR:
    case DRIVE_REMOVABLE:
    case DRIVE_CDROM:
    case DRIVE_REMOTE:
    case DRIVE_UNKNOWN:
        return true;
    default:
        return false;
    }
}

// "\??\C:\x" and "\SystemRoot\x" are the kernel's spellings of "C:\x" and
// "%SystemRoot%\x"; "system32\x" is relative to the Windows folder, as the
// service and driver entries use it.
std::wstring NtFormToWin32(std::wstring_view path)
{
    if (path.starts_with(L"\\??\\"))
        return std::wstring(path.substr(4));
    if (platform::text::StartsWithNoCase(path, L"\\SystemRoot\\"))
        return platform::env::WindowsDirectory() + std::wstring(path.substr(11));
    if (platform::text::StartsWithNoCase(path, L"system32\\"))
        return platform::env::WindowsDirectory() + L"\\" + std::wstring(path);
    return {};
}

std::vector<std::wstring> ReadProgramExtensions()
{
    std::wstring list;
    if (!platform::env::GetVariable(L"PATHEXT", list) || list.empty())
        list = L".COM;.EXE;.BAT;.CMD";
    std::vector<std::wstring> exts;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(L';', start);
        if (end == std::wstring::npos)
            end = list.size();
        std::wstring ext = platform::text::Trim(std::wstring_view(list).substr(start, end - start));
        if (!ext.empty())
            exts.push_back(std::move(ext));
        start = end + 1;
    }
    return exts;
}

const std::vector<std::wstring>& ProgramExtensions(std::vector<std::wstring>& storage)
{
    if (FileTestCache* cache = FileTestCache::Current())
        return cache->ProgramExtensions();
    storage = ReadProgramExtensions();
    return storage;
}

} // namespace

// ------------------------------------------------------------------ cache

FileTestCache::FileTestCache() : m_outer(t_cache)
{
    for (UINT& type : m_driveTypes)
        type = kUnknownYet;
    t_cache = this;
}

FileTestCache::~FileTestCache()
{
    t_cache = m_outer;
}

FileTestCache* FileTestCache::Current()
{
    return t_cache;
}

UINT FileTestCache::DriveType(wchar_t letter)
{
    const wchar_t upper = platform::text::ToUpperChar(letter);
    if (upper < L'A' || upper > L'Z')
        return DRIVE_UNKNOWN;
    UINT& type = m_driveTypes[upper - L'A'];
    if (type == kUnknownYet)
        type = platform::shell::GetDriveType(std::wstring{upper, L':', L'\\'});
    return type;
}

int FileTestCache::QuestionIndex(wchar_t kind, bool is64Bit)
{
    const int k = kind == L'e' ? 0 : kind == L'f' ? 1 : 2;
    return k * 2 + (is64Bit ? 1 : 0);
}

const bool* FileTestCache::Answer(wchar_t kind, bool is64Bit, std::wstring_view path) const
{
    const Answers& answers = m_answers[QuestionIndex(kind, is64Bit)];
    m_key.clear();
    AppendNarrowKey(m_key, path);
    const auto it = answers.find(m_key);
    return it == answers.end() ? nullptr : &it->second;
}

void FileTestCache::Remember(wchar_t kind, bool is64Bit, std::wstring_view path, bool answer)
{
    m_key.clear();
    AppendNarrowKey(m_key, path);
    m_answers[QuestionIndex(kind, is64Bit)].emplace(m_key, answer);
}

const std::vector<std::wstring>& FileTestCache::SearchFolders()
{
    if (!m_haveFolders) {
        m_folders = platform::shell::SearchFolders();
        m_haveFolders = true;
    }
    return m_folders;
}

const std::vector<std::wstring>& FileTestCache::ProgramExtensions()
{
    if (!m_haveExtensions) {
        m_extensions = ReadProgramExtensions();
        m_haveExtensions = true;
    }
    return m_extensions;
}

// ---------------------------------------------------------------- counters

std::uint64_t FileChecksIssued()
{
    return g_fileChecks.load(std::memory_order_relaxed);
}

void ResetFileChecks()
{
    g_fileChecks.store(0, std::memory_order_relaxed);
}

void CountFileCheck()
{
    g_fileChecks.fetch_add(1, std::memory_order_relaxed);
}

// ---------------------------------------------------------- the file test

void RemoveCommandPrefix(std::wstring_view source, std::wstring& out)
{
    const std::wstring_view text = Limit(source);
    if (text.find(L"Folder:") != std::wstring_view::npos ||
        text.find(L"folder:") != std::wstring_view::npos) {
        out.assign(TrimQuotes(text.substr(text.find(L':') + 1)));
        return;
    }
    if (text.find(L"regsvr32") != std::wstring_view::npos) {
        const std::size_t start = text.find_first_not_of(L"regsvr32");
        std::wstring_view rest = start == std::wstring_view::npos ? std::wstring_view() : text.substr(start);
        const std::size_t quote = rest.find(L'"');
        if (quote != std::wstring_view::npos)
            rest = rest.substr(quote + 1);
        out.assign(TrimQuotes(rest));
        return;
    }
    out.assign(text);
}

std::wstring RemoveCommandPrefix(std::wstring_view source)
{
    std::wstring out;
    RemoveCommandPrefix(source, out);
    return out;
}

void ReduceCommandLine(std::wstring_view source, bool is64Bit, std::wstring& text)
{
    text.assign(Limit(source));
    if (!text.empty() && text.front() == L'"') {
        const std::size_t begin = text.find_first_not_of(L'"');
        if (begin == std::wstring::npos) {
            text.clear();
        } else {
            const std::size_t end = text.find(L'"', begin);
            if (end != std::wstring::npos)
                text.resize(end);
            text.erase(0, begin);
        }
    } else {
        std::size_t ext = FindProgramExtension(text, 0);
        if (ext == std::wstring::npos) {
            const std::size_t switchAt = text.find(L" /");
            if (switchAt != std::wstring::npos)
                text.resize(switchAt);
        } else {
            // An extension inside a longer name ("x.dllhost") does not end the
            // path; a later one may. Without one, one character beyond the
            // last extension found stays.
            for (;;) {
                if (EndsProgramPath(text, ext + 4)) {
                    text.resize(ext + 4);
                    break;
                }
                const std::size_t next = FindProgramExtension(text, ext + 2);
                if (next == std::wstring::npos) {
                    text.resize(std::min(text.size(), ext + 5));
                    break;
                }
                ext = next;
            }
        }
    }
    if (is64Bit && !MapProgramFiles(text, L"%programfiles%"))
        MapProgramFiles(text, L"%commonprogramfiles%");
    // A text without a variable is its own expansion, and no longer than the
    // limit already.
    if (text.find(L'%') == std::wstring::npos)
        return;
    const std::wstring expanded = platform::env::Expand(text);
    // ExpandEnvironmentStrings fails for want of room: the text stays.
    if (expanded.size() < kPathChars)
        text.assign(Limit(expanded));
}

std::wstring ReduceCommandLine(std::wstring_view source, bool is64Bit)
{
    std::wstring out;
    ReduceCommandLine(source, is64Bit, out);
    return out;
}

bool IsAppPathName(const CRegistryCleanerEngine& engine, std::wstring_view path, bool is64Bit)
{
    // Folded into one kept text per thread: the test runs for every entry.
    thread_local std::wstring lower;
    lower.assign(path);
    for (wchar_t& c : lower)
        c = c < 0x80 ? ((c >= L'A' && c <= L'Z') ? wchar_t(c + 32) : c) : platform::text::ToLowerChar(c);
    // The names are those of keys, which hold no backslash: a path with one
    // (nearly every entry) is none of them, and the set is not searched.
    if (lower.find(L'\\') == std::wstring::npos && engine.AppPathNames(is64Bit).contains(lower))
        return true;
    return lower.find(L"rundll32") != std::wstring::npos;
}

bool FindOnPathTestsExistence(std::wstring_view path)
{
    return !path.empty() && path.size() < MAX_PATH &&
           (HasDrive(path) || path.front() == L'\\' || path.front() == L'/');
}

bool FindOnPath(std::wstring_view path, bool is64Bit, const std::vector<std::wstring>& extraDirs)
{
    if (path.empty() || path.size() >= MAX_PATH)
        return false;
    // A full path is only tested as it stands: the same question as
    // FileExistsInView, which usually follows.
    if (extraDirs.empty() && FindOnPathTestsExistence(path))
        return FileExistsInView(path, is64Bit);
    const auto ask = [&] {
        std::wstring file(path);
        Wow64FsRedirectionOff off(is64Bit);
        FileTestCache* cache = FileTestCache::Current();
        if (!cache)
            return platform::shell::FindOnPath(file, extraDirs);
        std::vector<std::wstring> folders = extraDirs;
        folders.insert(folders.end(), cache->SearchFolders().begin(), cache->SearchFolders().end());
        return platform::shell::FindInFolders(file, folders);
    };
    if (!extraDirs.empty()) {
        CountFileCheck();
        return ask();
    }
    return Remembered(L's', path, is64Bit, ask);
}

bool FileExistsInView(std::wstring_view path, bool is64Bit)
{
    if (path.empty())
        return false;
    return Remembered(L'e', path, is64Bit, [&] {
        Wow64FsRedirectionOff off(is64Bit);
        return fs::PathFileExists(path) != FALSE;
    });
}

bool MayStillResolve(std::wstring_view path, bool is64Bit)
{
    // Nothing but the blanks Trim takes off (asked without making the
    // trimmed text: this runs before every report).
    if (path.find_first_not_of(L" \t\r\n") == std::wstring_view::npos)
        return true;
    // A variable the prefix does not define is set by whoever starts the
    // program; the path cannot be judged without it.
    if (path.find(L'%') != std::wstring_view::npos)
        return true;
    if (OnDriveThatCannotBeJudged(path))
        return true;
    const std::wstring nt = NtFormToWin32(path);
    if (!nt.empty() && FileExistsInView(nt, is64Bit))
        return true;

    // An unquoted program path with arguments: Windows tries the text up to
    // each space in turn, as a file and with ".exe" added.
    for (std::size_t space = path.find(L' '); space != std::wstring_view::npos;
         space = path.find(L' ', space + 1)) {
        const std::wstring_view head = path.substr(0, space);
        if (head.empty() || head.back() == L'\\')
            continue;
        if (IsFileInView(head, is64Bit) || IsFileInView(std::wstring(head) + L".exe", is64Bit))
            return true;
        if (!HasDrive(head) && head.find(L'\\') == std::wstring_view::npos &&
            FindOnPath(std::wstring(head) + L".exe", is64Bit))
            return true;
    }

    // A bare program name is found with the extensions of PATHEXT.
    const std::size_t slash = path.find_last_of(L"\\/");
    const std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
    if (!HasDrive(path) && slash == std::wstring_view::npos && name.find(L'.') == std::wstring_view::npos) {
        std::vector<std::wstring> storage;
        for (const std::wstring& ext : ProgramExtensions(storage))
            if (FindOnPath(std::wstring(path) + ext, is64Bit))
                return true;
    }
    return false;
}

bool IsMissingFile(const CRegistryCleanerEngine& engine, std::wstring_view entry, bool is64Bit, bool comEntry,
                   std::wstring* reduced)
{
    // Kept per thread: the test runs for every entry and calls nothing that
    // comes back here.
    thread_local std::wstring command;
    thread_local std::wstring path;
    RemoveCommandPrefix(entry, command);
    ReduceCommandLine(command, is64Bit, path);
    if (reduced)
        *reduced = path;
    if (comEntry && (path.size() < 2 || path[1] != L':'))
        return false;
    if (IsAppPathName(engine, path, is64Bit))
        return false;
    if (FindOnPath(path, is64Bit))
        return false;
    // A full path was tested as it stands already; only a shorter one is
    // a new question.
    bool existenceAsked = FindOnPathTestsExistence(path);
    if (comEntry) {
        const std::size_t comma = path.find(L',');
        if (comma != std::wstring::npos) {
            path.resize(comma);
            existenceAsked = false;
        }
    }
    if (!existenceAsked && FileExistsInView(path, is64Bit))
        return false;
    return !MayStillResolve(path, is64Bit);
}

// --------------------------------------------------------- reading helpers

bool ValueDataText(DWORD type, const BYTE* data, DWORD size, std::wstring& out)
{
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)
        return false;
    // Decoded straight into `out`, whose room is kept: the scanners read a
    // value per entry. Up to the first NUL; a pair of surrogates is one
    // character and a lone one is kept as it is, as platform::text does.
    // At most one character a unit: written in place, then cut to length.
    out.resize(size / 2);
    wchar_t* to = out.data();
    const auto unit = [data](std::size_t i) { return std::uint32_t(data[i] | (data[i + 1] << 8)); };
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        std::uint32_t c = unit(i);
        if (c == 0)
            break;
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < size) {
            const std::uint32_t low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        *to++ = wchar_t(c);
    }
    out.resize(std::size_t(to - out.data()));
    return true;
}

bool ReadStringValue(reg::HKEY key, std::wstring_view name, DWORD bufferBytes, std::wstring& out)
{
    // One buffer per thread serves every read: the value is copied out
    // before the next one is read.
    thread_local std::vector<BYTE> buffer;
    if (buffer.size() < std::max<DWORD>(bufferBytes, 1))
        buffer.resize(std::max<DWORD>(bufferBytes, 1));
    std::vector<BYTE>& data = buffer;
    DWORD type = REG_NONE;
    DWORD size = bufferBytes;
    if (reg::QueryValue(key, name, &type, data.data(), &size) != ERROR_SUCCESS)
        return false;
    return ValueDataText(type, data.data(), size, out);
}

// An ASCII character is its own byte; any other is a marker byte no ASCII
// character has and then its four bytes, so two texts share a key only when
// they are the same.
void AppendNarrowKey(std::string& out, std::wstring_view text)
{
    // Written into room made first: a character at a time through the
    // string's own append costs a call and a capacity check each.
    std::size_t wide = 0;
    for (const wchar_t c : text)
        wide += static_cast<std::uint32_t>(c) >= 0x80 ? 1 : 0;
    const std::size_t at = out.size();
    out.resize(at + text.size() + wide * 4);
    char* to = out.data() + at;
    for (const wchar_t c : text) {
        const auto code = static_cast<std::uint32_t>(c);
        if (code < 0x80) {
            *to++ = char(code);
        } else {
            *to++ = char(0xFF);
            for (int shift = 0; shift < 32; shift += 8)
                *to++ = char((code >> shift) & 0xFF);
        }
    }
}

void AppendLower(std::wstring& out, std::wstring_view text)
{
    const std::size_t at = out.size();
    out.resize(at + text.size());
    wchar_t* to = out.data() + at;
    // ASCII letters fold by adding 32, without a branch on the letter.
    for (const wchar_t c : text)
        *to++ =
            c < 0x80 ? wchar_t(c + (std::uint32_t(c - L'A') < 26u ? 32 : 0)) : platform::text::ToLowerChar(c);
}

bool IsWineConfigKey(std::wstring_view key)
{
    // Every problem is asked about: the name is compared where a component
    // begins, a character at a time as ToLower folds it, instead of folding
    // the whole text first.
    constexpr std::wstring_view kWine = L"\\software\\wine";
    for (std::size_t at = key.find(L'\\'); at != std::wstring_view::npos && key.size() - at >= kWine.size();
         at = key.find(L'\\', at + 1)) {
        std::size_t same = 1;
        while (same < kWine.size() && platform::text::ToLowerChar(key[at + same]) == kWine[same])
            ++same;
        const std::size_t end = at + kWine.size();
        if (same == kWine.size() && (end == key.size() || key[end] == L'\\'))
            return true;
    }
    return false;
}

bool ReportProblem(CRegistryCleanerEngine& engine, std::wstring_view key, std::wstring_view valueName,
                   std::wstring_view value, REGPROBLEM_TYPE type, bool is64Bit)
{
    // Wine keeps its own configuration there, in its own way; none of it is
    // a leftover of a program.
    if (IsWineConfigKey(key))
        return false;
    return engine.AddProblem(
        std::make_unique<CRegistryProblem>(key, valueName, value, type, is64Bit ? TRUE : FALSE));
}
