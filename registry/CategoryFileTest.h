// CategoryFileTest.h - the missing-file test that the registry categories
// share, and the reading helpers of their scanners.
//
// An entry names a missing file when, in this order: its command prefix is
// removed (RemoveCommandPrefix), its command line is reduced to the program
// path (ReduceCommandLine), the path is no App Paths name (IsAppPathName), is
// not found on the search path (FindOnPath) and does not exist
// (FileExistsInView). The 64-bit-view flag of a pass chooses the program
// folder that %ProgramFiles% means and switches WOW64 file-system
// redirection off around each file-system question, so that System32 is the
// folder of 64-bit programs.
//
// Before an entry is reported, MayStillResolve gives it the chances Windows
// gives a path at run time that the literal test does not: a variable the
// prefix does not define, a drive that is not there or has removable media, a
// network path, an unquoted program path followed by arguments, a bare
// program name with one of the PATHEXT extensions, the NT forms "\??\" and
// "\SystemRoot\". A registry cleaner is judged by what it must not report.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"
#include "platform/registry.h"
#include "registry/RegistryProblem.h"

class CRegistryCleanerEngine;

// Keys of the categories are opened for reading and writing (the fixes act
// on them), plus the pass's view flag.
inline constexpr REGSAM kCategoryAccess = KEY_READ | KEY_WRITE; // 0x2001F

// The lengths the scanners read with (characters for names, bytes for data).
inline constexpr DWORD kNameChars = 2048;
inline constexpr DWORD kDataBytes = 2048;
inline constexpr DWORD kComNameChars = 299;
inline constexpr DWORD kComDataBytes = 2047;
// Paths handed to the missing-file test are held in buffers of this many
// characters (terminator included).
inline constexpr std::size_t kPathChars = 1024;

// ---------------------------------------------------------- the file test

// "Folder:" / "folder:" prefixes and regsvr32 command lines give the path
// they carry; other texts stay as they are.
std::wstring RemoveCommandPrefix(std::wstring_view source);
// The same into `out` (which must not hold `source`), keeping its room.
void RemoveCommandPrefix(std::wstring_view source, std::wstring& out);

// The program path of a command line: the quoted part of a quoted text; else
// the text up to and including the first ".exe", ".dll", ".ocx" or ".cpl"
// that ends it (followed by the end, a space, a comma or a backslash); else
// the text before " /". With `is64Bit` the first %ProgramFiles% becomes
// %ProgramW6432% (or %CommonProgramFiles% %CommonProgramW6432%). Environment
// variables are then expanded. At most kPathChars - 1 characters.
std::wstring ReduceCommandLine(std::wstring_view source, bool is64Bit);
// The same into `out` (which must not hold `source`), keeping its room.
void ReduceCommandLine(std::wstring_view source, bool is64Bit, std::wstring& out);

// The path, lower-cased, is an App Paths name of the pass's view, or names
// rundll32.
bool IsAppPathName(const CRegistryCleanerEngine& engine, std::wstring_view path, bool is64Bit);

// PathFindOnPathW in the pass's view (no extra folders unless given).
bool FindOnPath(std::wstring_view path, bool is64Bit, const std::vector<std::wstring>& extraDirs = {});

// PathFileExistsW in the pass's view.
bool FileExistsInView(std::wstring_view path, bool is64Bit);
// Whether FindOnPath(path, ...) without extra folders asks exactly
// FileExistsInView(path, ...) (a full path): a false answer then stands for
// that test too.
bool FindOnPathTestsExistence(std::wstring_view path);

// True when the path could still name something that exists, or cannot be
// judged from here (see the header comment). Called before every report of a
// missing file.
bool MayStillResolve(std::wstring_view path, bool is64Bit);

// The whole test on a registry entry: prefix removal, reduction, and - only
// for COM entries - a drive letter required (second character ':') and the
// icon index cut off at the first comma before the existence test. True when
// the file is missing; `reduced` (may be null) receives the reduced path.
bool IsMissingFile(const CRegistryCleanerEngine& engine, std::wstring_view entry, bool is64Bit, bool comEntry,
                   std::wstring* reduced = nullptr);

// What the file test would otherwise look up afresh for every entry: the
// kind of each drive, the search folders and PATHEXT. One lives on the scan
// thread for the length of one category scan (the scanners make it); outside
// such a scope every question is answered from the prefix as it is now.
class FileTestCache {
public:
    FileTestCache();
    ~FileTestCache();
    FileTestCache(const FileTestCache&) = delete;
    FileTestCache& operator=(const FileTestCache&) = delete;

    static FileTestCache* Current();
    UINT DriveType(wchar_t letter);
    // The answer given earlier to the same question (its kind: 'e' exists,
    // 'f' is a file, 's' found on the search path) about the same path in the
    // same view, if any. Files do not come and go during one category scan,
    // and entries name the same files again and again.
    const bool* Answer(wchar_t kind, bool is64Bit, std::wstring_view path) const;
    void Remember(wchar_t kind, bool is64Bit, std::wstring_view path, bool answer);
    const std::vector<std::wstring>& SearchFolders();
    const std::vector<std::wstring>& ProgramExtensions();

private:
    // Folders are read once each for the same reason.
    platform::fs::FolderListingScope m_listings;
    FileTestCache* m_outer;
    UINT m_driveTypes[26];
    bool m_haveFolders = false;
    std::vector<std::wstring> m_folders;
    // Tens of thousands of paths are kept during one category; each is kept
    // one byte a character (AppendNarrowKey), made in m_key without a new
    // allocation for every question.
    using Answers = std::unordered_map<std::string, bool>;
    static constexpr int kQuestionKinds = 3;
    static int QuestionIndex(wchar_t kind, bool is64Bit);
    Answers m_answers[kQuestionKinds * 2];
    mutable std::string m_key;
    bool m_haveExtensions = false;
    std::vector<std::wstring> m_extensions;
};

// How many file-system questions the categories have issued to the file
// system (existence tests, search-path look-ups, file searches; a question
// answered from the FileTestCache is not counted) since the last reset; for
// benchmarks.
std::uint64_t FileChecksIssued();
void ResetFileChecks();
void CountFileCheck();

// --------------------------------------------------------- reading helpers

// A REG_SZ / REG_EXPAND_SZ value (REG_MULTI_SZ: its first string) read with
// a buffer of `bufferBytes`: a larger value, another type, or a value that is
// not there fails.
bool ReadStringValue(platform::reg::HKEY key, std::wstring_view name, DWORD bufferBytes, std::wstring& out);
// The text of value data as enumerated: string types only.
bool ValueDataText(DWORD type, const BYTE* data, DWORD size, std::wstring& out);

// Appends a key that stands for `text` exactly, one byte an ASCII character:
// for a set or cache that holds many mostly-ASCII texts at once.
void AppendNarrowKey(std::string& out, std::wstring_view text);

// Appends `text` folded as platform::text::ToLower folds it: the scanners
// fold into texts they keep from entry to entry. `text` must not lie in `out`.
void AppendLower(std::wstring& out, std::wstring_view text);

// Whether a key text lies in Wine's own configuration (a "Software\Wine" key
// of any hive or view, or below one).
bool IsWineConfigKey(std::wstring_view key);

// Makes a problem and hands it to the engine's filter. True when it was kept.
// A problem in Wine's own configuration is never made.
bool ReportProblem(CRegistryCleanerEngine& engine, std::wstring_view key, std::wstring_view valueName,
                   std::wstring_view value, REGPROBLEM_TYPE type, bool is64Bit);
