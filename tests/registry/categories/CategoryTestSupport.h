// CategoryTestSupport.h - a temporary machine prefix for the category
// scanners (registry files, drive_c, drive links), helpers that plant keys,
// values, files and shortcuts in it, and a scan that returns the problems.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <ostream>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/shelllink.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/Wow64Views.h"
#include "tests/support/TempPrefix.h"
#include "tests/support/TestDeadline.h"

namespace cattest {

namespace stdfs = std::filesystem;
namespace reg = platform::reg;

// View flags ORed into the access mask by the planting helpers: k64 asks for the 64-bit view,
// while k32 adds no flag at all.
inline constexpr REGSAM k64 = KEY_WOW64_64KEY;
inline constexpr REGSAM k32 = 0; // the process's own view

struct Problem {
    std::wstring key, valueName, value;
    REGPROBLEM_TYPE type;
    LONG is64Bit;
    bool operator==(const Problem&) const = default;
    // Orders by type first, then key, value name, value and view, so Sorted groups problems by
    // category and the order the scan reported them in no longer matters.
    bool operator<(const Problem& o) const
    {
        return std::tie(type, key, valueName, value, is64Bit) <
               std::tie(o.type, o.key, o.valueName, o.value, o.is64Bit);
    }
};

// The leading newline puts each problem on a line of its own when GoogleTest prints a whole vector
// of them.
inline void PrintTo(const Problem& p, std::ostream* os)
{
    *os << "\n  {" << platform::text::ToUtf8(p.key) << " | " << platform::text::ToUtf8(p.valueName) << " | "
        << platform::text::ToUtf8(p.value) << " | type " << p.type
        << (p.is64Bit ? " | 64-bit}" : " | 32-bit}");
}

// Takes the vector by value, so the caller's copy keeps its order.
inline std::vector<Problem> Sorted(std::vector<Problem> v)
{
    std::sort(v.begin(), v.end());
    return v;
}

// A prefix of a 64-bit Windows 10 with the folders and values the scanners
// look at, for the user S-1-5-21-0-0-0-1000 ("tester"). Drive C: is its
// drive_c; no other drive unless a test adds one.
class CategoryPrefix : public testsupport::TempPrefix {
public:
    // The extra texts are appended after the built-in registry bodies, so a test adds keys before
    // anything loads; driveZ is false, leaving C: as the only drive.
    explicit CategoryPrefix(const std::string& extraSystemReg = {}, const std::string& extraUserReg = {})
        : testsupport::TempPrefix(
              "regcats",
              Layout{.systemReg = kSystemReg + extraSystemReg,
                     .userReg = kUserReg + extraUserReg,
                     .folders = {"windows/system32", "windows/syswow64", "windows/Fonts", "windows/help",
                                 "Program Files/Common Files", "Program Files (x86)/Common Files",
                                 "ProgramData/Microsoft/Windows/Start Menu/Programs",
                                 "users/tester/AppData/Roaming/Microsoft/Windows/Start "
                                 "Menu/Programs",
                                 "users/tester/AppData/Local", "users/tester/Desktop"},
                     .driveZ = false})
    {
        // Called in the body, so it runs only once the base class has laid out the prefix.
        BuildWow64KeyTables();
    }

    // An empty file below drive_c ("windows/system32/x.dll"), with its folders.
    void File(const std::string& relative) const
    {
        // For "windows/system32/x.dll" the path is DriveC()/windows/system32/x.dll; its folders
        // are made first, and the file gets a single byte, 'x'.
        const stdfs::path p = DriveC() / relative;
        stdfs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary).put('x');
    }
    void Folder(const std::string& relative) const { stdfs::create_directories(DriveC() / relative); }

    // dosdevices/<letter>: -> target (a host folder).
    void Drive(char letter, const stdfs::path& target) const
    {
        // The target is made first so the link leads somewhere; Drive('d', "/tmp/d") gives
        // Root()/dosdevices/d: pointing at /tmp/d.
        stdfs::create_directories(target);
        const stdfs::path link = Root() / "dosdevices" / (std::string(1, letter) + ":");
        std::error_code ec;
        // An earlier link of that letter is removed first because create_symlink fails on an
        // existing name; the error_code form makes a missing link no error.
        stdfs::remove(link, ec);
        stdfs::create_symlink(target, link);
    }

private:
    inline static const std::string kSystemReg =
        "[Software\\\\Classes] 1797098228\n\n"
        "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1797098228\n"
        "\"CurrentBuildNumber\"=\"19045\"\n"
        "\"CurrentMajorVersionNumber\"=dword:0000000a\n"
        "\"CurrentMinorVersionNumber\"=dword:00000000\n"
        "\"CurrentVersion\"=\"6.3\"\n"
        "\"SystemRoot\"=\"C:\\\\windows\"\n\n"
        "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\ProfileList] 1797098228\n"
        "\"ProfilesDirectory\"=str(2):\"C:\\\\users\"\n"
        "\"ProgramData\"=str(2):\"C:\\\\ProgramData\"\n\n"
        "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\ProfileList\\\\S-1-5-21-0-0-0-1000] "
        "1797098228\n"
        "\"ProfileImagePath\"=\"C:\\\\users\\\\tester\"\n\n"
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion] 1797098228\n"
        "\"CommonFilesDir\"=\"C:\\\\Program Files\\\\Common Files\"\n"
        "\"CommonFilesDir (x86)\"=\"C:\\\\Program Files (x86)\\\\Common Files\"\n"
        "\"ProgramFilesDir\"=\"C:\\\\Program Files\"\n"
        "\"ProgramFilesDir (x86)\"=\"C:\\\\Program Files (x86)\"\n\n"
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders] 1797098228\n"
        "\"Common Programs\"=\"C:\\\\ProgramData\\\\Microsoft\\\\Windows\\\\Start Menu\\\\Programs\"\n\n"
        "[System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment] 1797098228\n"
        "\"PATH\"=str(2):\"%SystemRoot%\\\\system32;%SystemRoot%\"\n"
        "\"PATHEXT\"=\".com;.exe;.bat;.cmd\"\n"
        "\"PROCESSOR_ARCHITECTURE\"=\"AMD64\"\n"
        "\"windir\"=str(2):\"%SystemRoot%\"\n\n";

    // Shell Folders hold full paths, while User Shell Folders hold the same places as
    // REG_EXPAND_SZ built on %USERPROFILE% and %SystemRoot%.
    inline static const std::string kUserReg =
        "[Software\\\\Classes] 1797098228\n\n"
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\Shell Folders] 1797098228\n"
        "\"Fonts\"=\"C:\\\\windows\\\\Fonts\"\n"
        "\"Programs\"=\"C:\\\\users\\\\tester\\\\AppData\\\\Roaming\\\\Microsoft\\\\Windows\\\\Start "
        "Menu\\\\Programs\"\n\n"
        "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Explorer\\\\User Shell Folders] 1797098228\n"
        "\"AppData\"=str(2):\"%USERPROFILE%\\\\AppData\\\\Roaming\"\n"
        "\"Fonts\"=str(2):\"%SystemRoot%\\\\Fonts\"\n"
        "\"Local AppData\"=str(2):\"%USERPROFILE%\\\\AppData\\\\Local\"\n"
        "\"Programs\"=str(2):\"%USERPROFILE%\\\\AppData\\\\Roaming\\\\Microsoft\\\\Windows\\\\Start "
        "Menu\\\\Programs\"\n\n";
};

// ------------------------------------------------------------ planting

inline reg::HKEY Create(reg::HKEY root, const std::wstring& path, REGSAM view)
{
    // Answers nullptr when the key cannot be created or opened, so the helpers below then write
    // nothing; a key it answers must be closed by the caller.
    reg::HKEY key = nullptr;
    if (reg::CreateKey(root, path, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

inline void Key(reg::HKEY root, const std::wstring& path, REGSAM view)
{
    // Only makes sure the key exists; the handle is closed at once.
    if (reg::HKEY key = Create(root, path, view))
        reg::CloseKey(key);
}

inline void String(reg::HKEY root, const std::wstring& path, REGSAM view, const std::wstring& name,
                   const std::wstring& data, DWORD type = REG_SZ)
{
    // type defaults to REG_SZ; a test passes REG_EXPAND_SZ or another string type to plant
    // %variable% data as such.
    if (reg::HKEY key = Create(root, path, view)) {
        reg::SetString(key, name, data, type);
        reg::CloseKey(key);
    }
}

inline void Dword(reg::HKEY root, const std::wstring& path, REGSAM view, const std::wstring& name, DWORD v)
{
    if (reg::HKEY key = Create(root, path, view)) {
        reg::SetDword(key, name, v);
        reg::CloseKey(key);
    }
}

// A shortcut file at a Windows path, to a target (a %variable% target is kept
// in the environment block as the shell does).
inline void Shortcut(const std::wstring& linkPath, const std::wstring& target,
                     const std::wstring& relativePath = {})
{
    // relativePath, empty by default, is stored as given beside the target SetLinkTarget sets, and
    // the file is written at the Windows path linkPath.
    platform::shell::ShellLinkData link;
    platform::shell::SetLinkTarget(link, target);
    link.relativePath = relativePath;
    platform::shell::WriteShellLinkFile(linkPath, link);
}

// ----------------------------------------------------------------- scan

class ProblemSink : public ISorvaneScanCallBack {
public:
    // Unlike RecordingSink, keeps only the problems, always counts items, and records whether the
    // scan ended cancelled.
    void OnScanEvent(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (message == REGSCAN_SCAN_ITEM)
            ++items;
        if (message == REGSCAN_PROBLEM_FOUND) {
            const auto* p = reinterpret_cast<const CRegistryProblem*>(lParam);
            problems.push_back({p->key(), p->valueName(), p->value(), p->type, p->is64Bit});
        }
        if (message == REGSCAN_SCAN_DONE) {
            // A non-zero wParam on the end event marks a cancelled scan; it is stored before done
            // is set, so a waiter reads it settled.
            cancelled = wParam != 0;
            done.Set();
        }
    }

    std::vector<Problem> problems;
    std::size_t items = 0;
    bool cancelled = false;
    platform::Event done{true, false};

private:
    std::mutex m_mutex;
};

// An engine with the built-in scanners over lists of its own, telling
// `sink` what it finds.
struct TestEngine {
    // The sink is set in the body, once every member, the engine included, has been built.
    explicit TestEngine(ISorvaneScanCallBack* sink) { engine.SetEventSink(sink); }

    CRegistryProblemList problems;
    std::vector<std::wstring> ignoreTexts;
    std::vector<REGPROBLEM_TYPE> ignoreTypes;
    MultipleDetectionList repeats;
    // Declared after the lists, so they are built first and the addresses passed here point at
    // live objects; the whitelists are empty, and unlike EngineLists::MakeEngine the scanners are
    // left as the engine sets them.
    CRegistryCleanerEngine engine{1, nullptr, &problems, &ignoreTexts, &ignoreTypes, {}, {}, {}, &repeats};
};

// Runs one scan of the given categories (all when empty) with the built-in
// scanners and returns the problems reported, sorted; `stopped`, when given,
// gets where the scan's walks stopped.
inline std::vector<Problem> Scan(std::vector<REGPROBLEM_TYPE> categories = {}, std::size_t* items = nullptr,
                                 CRegistryCleanerEngine::StoppedWalks* stopped = nullptr)
{
    ProblemSink sink;
    TestEngine test(&sink);
    CRegistryCleanerEngine& engine = test.engine;
    // One byte per category: with categories empty every flag is 1; with {REGPROBLEM_COM_ACTIVEX}
    // only that enum's index is 1. Each type indexes the array directly, so it must be below
    // kRegProblemTypeCount.
    BYTE flags[kRegProblemTypeCount] = {};
    for (int i = 0; i < kRegProblemTypeCount; ++i)
        flags[i] = categories.empty() ? 1 : 0;
    for (REGPROBLEM_TYPE t : categories)
        flags[t] = 1;
    engine.SetCategoryFlags(flags);
    // A scan that would not start or did not end in the test's time comes back as one problem
    // whose key says so, so the caller's comparison fails with a readable message.
    if (!engine.StartScan() || sink.done.Wait(testsupport::MillisecondsLeftInTest()) != WAIT_OBJECT_0)
        return {{L"scan did not finish", L"", L"", REGPROBLEM_COM_ACTIVEX, 0}};
    // items and stopped are filled only when given, and only after the scan has ended.
    if (items)
        *items = sink.items;
    if (stopped)
        *stopped = engine.WalksStopped();
    return Sorted(sink.problems);
}

} // namespace cattest
