// switchyard_test.cpp - the extension manager as a host uses it: loaded by
// name from a temporary program folder that holds the real Utility.zxm, the
// probe plug-ins and broken files, then asked for services by id.
#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IAppPathManager.h"
#include "IPathTokenReplacer.h"
#include "IStorageSink.h"
#include "ISwitchyard.h"
#include "UtilityIds.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/security.h"
#include "platform/text.h"
#include "probe_ids.h"
#include "spine_test_prefix.h"

namespace {

namespace stdfs = std::filesystem;
namespace lib = platform::lib;
using spinetest::TempPrefix;

// The system-state logger's id: served by another plug-in, not loaded here.
constexpr GUID kUnservedId{0x6A50209B, 0xBA6F, 0x4C2E, {0x89, 0x61, 0x77, 0x7D, 0x07, 0x5B, 0x1D, 0xA7}};

// Turns a host path into the wide text the platform layer takes, going through its UTF-8 form;
// GetSwitchyard accepts such a host path as well as a Windows one.
std::wstring Wide(const stdfs::path& p)
{
    return platform::text::FromUtf8(p.string());
}

// SetUp loads the manager library afresh for each test and TearDown frees it. The program folder
// in program_ is built once and shared by the whole suite, so a test that adds a file to it must
// take it out again, as the link test does.
class Switchyard : public ::testing::Test {
protected:
    // Builds the program folder once: the manager library and Utility.zxm from the build, seven
    // probe plug-ins, six renamed copies of ExtNoIds.zxm for the name rule, and a text file and a
    // folder whose names end in .zxm. copy_file with default options raises an error rather than
    // overwrite an existing name.
    static void SetUpTestSuite()
    {
        program_ = TempPrefix::Base() / "program";
        stdfs::create_directories(program_);
        const stdfs::path bin = TAVLO_PROGRAM_DIR;
        const stdfs::path probes = TAVLO_PROBE_DIR;
        stdfs::copy_file(bin / "libSwitchyard.so", program_ / "libSwitchyard.so");
        stdfs::copy_file(bin / "Utility.zxm", program_ / "Utility.zxm");
        for (const char* name : {"ExtGood.zxm", "ExtLate.zxm", "ExtNoIds.zxm", "ExtThrows.zxm", "ExtNull.zxm",
                                 "ExtNoExport.zxm", "ExtThrowsIds.zxm"})
            stdfs::copy_file(probes / name, program_ / name);
        // Names that the extension rule takes or leaves; each a copy of its
        // own (a separate module with its own counters).
        for (const char* name : {"Upper.ZXM", "two.dots.zxm", "zxm", "later.zxm.bak", "almost.zx", "zxmnot"})
            stdfs::copy_file(probes / "ExtNoIds.zxm", program_ / name);
        // Both pass the extension rule but are not loadable libraries; the first test expects a
        // skip line for each of them.
        std::ofstream(program_ / "notes.zxm") << "not a library\n";
        stdfs::create_directories(program_ / "folder.zxm");

        // Diagnostics of the manager's own copy of the layer go to stderr.
        ::setenv("TAVLO_TRACE", "1", 1);
    }

    // The program folder must be set before LoadLibrary, since the Windows name is resolved
    // against it; a failed ASSERT here ends the test before its body runs.
    void SetUp() override
    {
        // As a host does it: by its Windows name, from the program folder.
        lib::SetProgramFolder(program_);
        module_ = lib::LoadLibrary(L"Switchyard.dll");
        ASSERT_NE(module_, nullptr);
        // Both exports are taken by name and cast to the manager's function types; every test
        // creates managers with get_ and hands each one back to del_ before TearDown frees the
        // module.
        get_ = reinterpret_cast<PFN_GetSwitchyard>(lib::GetProcAddress(module_, "GetSwitchyard"));
        del_ = reinterpret_cast<PFN_DeleteSwitchyard>(lib::GetProcAddress(module_, "DeleteSwitchyard"));
        ASSERT_NE(get_, nullptr);
        ASSERT_NE(del_, nullptr);
    }

    void TearDown() override { lib::FreeLibrary(module_); }

    // Gives the program folder as a Windows path, the form most tests pass to get_; an empty
    // result is reported at once, since every caller passes it straight on.
    static std::wstring WindowsProgramFolder()
    {
        std::wstring folder = platform::fs::ToWindowsPath(program_);
        EXPECT_FALSE(folder.empty());
        return folder;
    }

    // The counters of the module at that path (the one the manager loaded,
    // or a fresh load when the manager left it alone).
    static ProbeCounters* Counters(const std::string& name)
    {
        // The handle is not freed here, so the module stays mapped and the pointer returned below
        // stays usable for the rest of the test.
        lib::HMODULE probe = lib::LoadLibrary(Wide(program_ / name));
        EXPECT_NE(probe, nullptr) << name;
        auto get = reinterpret_cast<PFN_ProbeGetCounters>(lib::GetProcAddress(probe, "ProbeGetCounters"));
        EXPECT_NE(get, nullptr) << name;
        // Null when the export is missing, with that failure already recorded just above.
        return get ? get() : nullptr;
    }

    // Names of the folder in the order the file system lists them.
    static std::vector<std::string> Listing()
    {
        // The file system's listing order is unspecified, so tests that depend on load order ask
        // for positions instead of assuming an alphabetical order.
        std::vector<std::string> names;
        for (const auto& entry : stdfs::directory_iterator(program_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Index of the name in the listing, or the listing's size when the name is absent; with the
    // listing {a, b}, Position("b") is 1 and Position("c") is 2.
    static std::size_t Position(const std::string& name)
    {
        auto names = Listing();
        return static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
    }

    // Shared by every test of the suite and set once in SetUpTestSuite.
    static inline stdfs::path program_;
    lib::HMODULE module_ = nullptr;
    PFN_GetSwitchyard get_ = nullptr;
    PFN_DeleteSwitchyard del_ = nullptr;
};

TEST_F(Switchyard, ServesEveryLoadedPluginAndSkipsBrokenOnes)
{
    ::testing::internal::CaptureStderr();
    // Stderr is captured only around creation, so the log holds just what the manager printed
    // while loading the folder.
    ISwitchyard* yard = get_(WindowsProgramFolder());
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(yard, nullptr);

    for (const char* broken :
         {"notes.zxm", "folder.zxm", "ExtNoExport.zxm", "ExtThrows.zxm", "ExtNull.zxm", "ExtThrowsIds.zxm"}) {
        // Each file that cannot serve is named by its full host path after "skipped", and the
        // manager still comes up.
        EXPECT_NE(log.find(std::string("skipped ") + (program_ / broken).string()), std::string::npos)
            << broken << " in:\n"
            << log;
    }
    // Plug-ins that load cleanly are not named in the log at all.
    EXPECT_EQ(log.find("Utility.zxm"), std::string::npos) << log;
    EXPECT_EQ(log.find("ExtGood.zxm"), std::string::npos) << log;

    // Every service by its id; each answers its own id.
    for (const GUID* id : {&IID_IStorageSink, &IID_IAppPathManager, &IID_IPathTokenReplacer}) {
        CExtUnknown* service = nullptr;
        yard->GetInterface(*id, &service);
        ASSERT_NE(service, nullptr);
        // GetId gives the interface's own id, and QueryInterface for that id yields the same
        // pointer with a reference of its own, hence the two Release calls.
        EXPECT_EQ(*service->GetId(), *id);
        CExtUnknown* same = nullptr;
        service->QueryInterface(*id, &same);
        EXPECT_EQ(same, service);
        same->Release();
        service->Release();
    }
    for (const GUID* id : {&IID_ProbeA, &IID_ProbeB, &IID_ProbeShared}) {
        CExtUnknown* object = nullptr;
        yard->GetInterface(*id, &object);
        ASSERT_NE(object, nullptr);
        // Each probe id leads to an object that reports IID_ProbeObject, whichever id was asked
        // for.
        EXPECT_EQ(*object->GetId(), IID_ProbeObject);
        object->Release();
    }

    // Unknown ids, a factory that answers null and one that throws: null.
    auto* const marker = reinterpret_cast<CExtUnknown*>(0x1);
    for (const GUID* id : {&kUnservedId, &GUID_NULL, &IID_ProbeNull, &IID_ProbeThrows}) {
        // A non-null start value shows that GetInterface writes null on failure rather than
        // leaving out as it was.
        CExtUnknown* out = marker;
        ::testing::internal::CaptureStderr();
        // Stderr is captured around the call and then dropped, which keeps the failing factories'
        // diagnostics out of the test output.
        yard->GetInterface(*id, &out);
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, nullptr);
    }
    yard->GetInterface(IID_IStorageSink, nullptr); // no crash
    del_(yard);
}

TEST_F(Switchyard, TakesEveryNameEndingInZxmAndNothingElse)
{
    // Names that end in zxm in any case count, even a name that is nothing but zxm; names where
    // zxm is not the end do not.
    const struct {
        const char* name;
        bool loaded;
    } cases[] = {
        {"Upper.ZXM", true},      {"two.dots.zxm", true}, {"zxm", true},
        {"later.zxm.bak", false}, {"almost.zx", false},   {"zxmnot", false},
    };
    // The counts may already be above zero from earlier loads, so each case is judged by the
    // change: Upper.ZXM going from k to k+1 means this manager loaded it once.
    std::vector<int> before;
    for (const auto& c : cases)
        before.push_back(Counters(c.name)->factoriesMade.load());

    ISwitchyard* yard = get_(WindowsProgramFolder());
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Counters(cases[i].name)->factoriesMade.load() - before[i], cases[i].loaded ? 1 : 0)
            << cases[i].name;
    del_(yard);
}

TEST_F(Switchyard, PluginListedLaterTakesOverASharedId)
{
    // Which of the two comes later depends on the file system's listing, so the expectations below
    // follow that order instead of the names.
    const bool lateIsLater = Position("ExtLate.zxm") > Position("ExtGood.zxm");
    ProbeCounters* good = Counters("ExtGood.zxm");
    ProbeCounters* late = Counters("ExtLate.zxm");

    ISwitchyard* yard = get_(WindowsProgramFolder());
    CExtUnknown* shared = nullptr;
    // The baselines are taken after creation, so only the object made by GetInterface is counted.
    const int goodBefore = good->objectsAlive, lateBefore = late->objectsAlive;
    yard->GetInterface(IID_ProbeShared, &shared);
    ASSERT_NE(shared, nullptr);
    // Exactly one of the two plug-ins made the object, and it is the one listed later.
    EXPECT_EQ(late->objectsAlive - lateBefore, lateIsLater ? 1 : 0);
    EXPECT_EQ(good->objectsAlive - goodBefore, lateIsLater ? 0 : 1);
    // While loading, a plug-in sees only the ids of plug-ins loaded before it.
    EXPECT_EQ(late->sawProbeAWhileLoading, lateIsLater);
    shared->Release();
    del_(yard);
}

TEST_F(Switchyard, TwoManagersKeepTheirOwnServices)
{
    ProbeCounters* good = Counters("ExtGood.zxm");
    // Baseline of the factories made before the two managers exist.
    const int made = good->factoriesMade;

    ISwitchyard* one = get_(WindowsProgramFolder());
    ISwitchyard* two = get_(Wide(program_)); // a host path does as well
    EXPECT_EQ(good->factoriesMade - made, 2) << "each manager has a factory of its own";
    // Two alive means no earlier manager left an ExtGood factory behind.
    EXPECT_EQ(good->factoriesAlive, 2);

    // Repeated requests to one manager give one sink instance, while another manager has a
    // separate one; a value set through one pointer is seen only within the same manager.
    auto* sinkOne = GetExtService<IStorageSink>(one, IID_IStorageSink);
    auto* sinkOneAgain = GetExtService<IStorageSink>(one, IID_IStorageSink);
    auto* sinkTwo = GetExtService<IStorageSink>(two, IID_IStorageSink);
    ASSERT_TRUE(sinkOne && sinkOneAgain && sinkTwo);
    EXPECT_EQ(sinkOne, sinkOneAgain);
    EXPECT_NE(sinkOne, sinkTwo);
    sinkOne->SetValue(L"CorvathInitCode", 5);
    LONG seen = -1;
    sinkOneAgain->GetValue(L"CorvathInitCode", &seen);
    EXPECT_EQ(seen, 5);
    seen = -1;
    sinkTwo->GetValue(L"CorvathInitCode", &seen);
    EXPECT_EQ(seen, -1) << "the other manager's sink knows nothing of it";

    auto* pathsOne = GetExtService<IAppPathManager>(one, IID_IAppPathManager);
    auto* pathsTwo = GetExtService<IAppPathManager>(two, IID_IAppPathManager);
    ASSERT_TRUE(pathsOne && pathsTwo);
    // The path manager's state is per manager too: the same id in the other manager still reads as
    // empty.
    pathsOne->SetPath(APP_PATH_DATA, L"C:\\data");
    EXPECT_EQ(pathsTwo->GetPath(APP_PATH_DATA), L"");

    // One Release per GetExtService call, including the second pointer to the same sink.
    for (CExtUnknown* s :
         std::initializer_list<CExtUnknown*>{sinkOne, sinkOneAgain, sinkTwo, pathsOne, pathsTwo})
        s->Release();
    del_(one);
    del_(two);
    // Deleting both managers releases both factories.
    EXPECT_EQ(good->factoriesAlive, 0);
}

TEST_F(Switchyard, DeleteReleasesEveryFactoryInLoadOrderAndObjectsOutliveIt)
{
    // The plug-ins that give the manager a factory, with their flavours.
    const std::vector<std::pair<std::string, int>> holders = {
        {"ExtGood.zxm", 1}, {"ExtLate.zxm", 2},  {"ExtNoIds.zxm", 3},
        {"Upper.ZXM", 3},   {"two.dots.zxm", 3}, {"zxm", 3},
    };
    // Each probe module appends its flavour to this shared log when its factory is released; the
    // three copies of ExtNoIds.zxm share flavour 3 but are separate modules.
    std::vector<int> log;
    std::vector<std::pair<std::size_t, int>> expected;
    for (const auto& [name, flavour] : holders) {
        Counters(name)->releaseLog = &log;
        // Each listing position is paired with its flavour; sorting by position gives the load
        // order, because every name has a position of its own. With ExtLate listed before ExtGood
        // and the rest after them, the expected log would start 2, 1.
        expected.emplace_back(Position(name), flavour);
    }
    std::sort(expected.begin(), expected.end());

    ISwitchyard* yard = get_(WindowsProgramFolder());
    log.clear(); // a factory that failed while loading was released already
    CExtUnknown* probe = nullptr;
    // An object from a probe plug-in and a service from Utility.zxm are both held across the
    // delete.
    yard->GetInterface(IID_ProbeA, &probe);
    auto* sink = GetExtService<IStorageSink>(yard, IID_IStorageSink);
    ASSERT_TRUE(probe && sink);

    del_(yard);
    std::vector<int> expectedOrder;
    for (const auto& e : expected)
        expectedOrder.push_back(e.second);
    // Factories are released in the same order the plug-ins were loaded.
    EXPECT_EQ(log, expectedOrder);
    for (const auto& [name, flavour] : holders) {
        EXPECT_EQ(Counters(name)->factoriesAlive, 0) << name;
        EXPECT_EQ(Counters(name)->idListsOut, 0) << name << ": every id list was given back";
        // The log is a local of this test, so the pointer is cleared before the log goes out of
        // scope.
        Counters(name)->releaseLog = nullptr;
    }

    // The plug-in libraries stay mapped: what was handed out still works.
    sink->SetValue(L"DBUpdateLockCount", 2);
    // The sink still works after its manager is gone: 2 incremented gives 3.
    sink->IncrementValue(L"DBUpdateLockCount");
    LONG value = 0;
    sink->GetValue(L"DBUpdateLockCount", &value);
    EXPECT_EQ(value, 3);
    sink->Release();
    // Only the probe object is counted by ExtGood: one before its release and none after.
    EXPECT_EQ(Counters("ExtGood.zxm")->objectsAlive, 1);
    probe->Release();
    EXPECT_EQ(Counters("ExtGood.zxm")->objectsAlive, 0);

    del_(nullptr); // nothing happens
}

TEST_F(Switchyard, OnlyTheProgramFolderIsSearched)
{
    const stdfs::path elsewhere = TempPrefix::Base() / "elsewhere";
    stdfs::create_directories(elsewhere);
    stdfs::copy_file(stdfs::path(TAVLO_PROBE_DIR) / "ExtGood.zxm", elsewhere / "Stray.zxm",
                     stdfs::copy_options::overwrite_existing);

    // A host path, the same folder as a Windows path, and a drive that does not exist: none of
    // them is the program folder, so each manager loads nothing and says so.
    for (const std::wstring& folder :
         {Wide(elsewhere), platform::fs::ToWindowsPath(elsewhere), std::wstring(L"Z:\\no\\such\\folder")}) {
        ::testing::internal::CaptureStderr();
        ISwitchyard* yard = get_(folder);
        std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_NE(yard, nullptr) << "the manager is still made";
        EXPECT_NE(log.find("no plug-in loaded"), std::string::npos) << log;
        for (const GUID* id : {&IID_ProbeA, &IID_IStorageSink}) {
            CExtUnknown* out = nullptr;
            yard->GetInterface(*id, &out);
            EXPECT_EQ(out, nullptr);
        }
        del_(yard);
    }
    // Nor does a link in the program folder that leads there.
    stdfs::create_symlink(elsewhere / "Stray.zxm", program_ / "Linked.zxm");
    ::testing::internal::CaptureStderr();
    // A link inside the program folder that leads out of it is refused, and the log names it.
    ISwitchyard* yard = get_(WindowsProgramFolder());
    std::string log = ::testing::internal::GetCapturedStderr();
    // The link is removed at once so that it stays out of the listings of later tests.
    stdfs::remove(program_ / "Linked.zxm");
    EXPECT_NE(log.find("Linked.zxm: it leads out of the program folder"), std::string::npos) << log;
    del_(yard);

    // Loading the stray copy directly reads its own counters; no factory made means no manager ran
    // it.
    lib::HMODULE stray = lib::LoadLibrary(Wide(elsewhere / "Stray.zxm"));
    auto counters = reinterpret_cast<PFN_ProbeGetCounters>(lib::GetProcAddress(stray, "ProbeGetCounters"))();
    EXPECT_EQ(counters->factoriesMade, 0) << "the stray plug-in never ran";
    lib::FreeLibrary(stray);
}

TEST_F(Switchyard, AProgramFolderWithoutPluginsServesNothing)
{
    // The manager library is loaded here by its host path from a folder that holds nothing else,
    // so even the services of Utility.zxm are absent.
    const stdfs::path bare = TempPrefix::Base() / "bare-program";
    stdfs::create_directories(bare);
    stdfs::copy_file(program_ / "libSwitchyard.so", bare / "libSwitchyard.so",
                     stdfs::copy_options::overwrite_existing);
    lib::HMODULE module = lib::LoadLibrary(Wide(bare / "libSwitchyard.so"));
    ASSERT_NE(module, nullptr);
    auto get = reinterpret_cast<PFN_GetSwitchyard>(lib::GetProcAddress(module, "GetSwitchyard"));
    auto del = reinterpret_cast<PFN_DeleteSwitchyard>(lib::GetProcAddress(module, "DeleteSwitchyard"));
    ISwitchyard* yard = get(Wide(bare));
    ASSERT_NE(yard, nullptr);
    CExtUnknown* out = nullptr;
    yard->GetInterface(IID_IStorageSink, &out);
    EXPECT_EQ(out, nullptr);
    del(yard);
    lib::FreeLibrary(module);
}

// Path tokens through the real plug-in, the way the engine host sets them
// up: the user from a process, then the table from that user's token; and
// for another user of the prefix.
TEST_F(Switchyard, PathTokensForThisUserAndAnother)
{
    ISwitchyard* yard = get_(WindowsProgramFolder());
    auto* paths = GetExtService<IAppPathManager>(yard, IID_IAppPathManager);
    auto* tokens = GetExtService<IPathTokenReplacer>(yard, IID_IPathTokenReplacer);
    ASSERT_TRUE(paths && tokens);

    // The user is taken from this process's id, and the prefix maps that user to a fixed SID.
    paths->SetUserFromProcess(static_cast<DWORD>(::getpid()));
    EXPECT_EQ(paths->GetPath(APP_PATH_USER_SID), L"S-1-5-21-0-0-0-1000");
    // The token table is built from that user's token, and ReplaceTokens rewrites the text in
    // place.
    tokens->BuildTokenTable(paths->GetUserToken());
    std::wstring text = L"%appdata%\\x\\%windir%";
    tokens->ReplaceTokens(text);
    EXPECT_EQ(text, TempPrefix::MyProfile() + L"\\AppData\\Roaming\\x\\C:\\windows");
    EXPECT_EQ(tokens->GetTokenValue(37), L"C:\\windows\\system32");

    HANDLE other = nullptr;
    ASSERT_TRUE(platform::security::OpenUserToken(spinetest::kOtherSid, &other));
    // The other user's token is closed right after the table is built; the replacement below works
    // from the table alone.
    tokens->BuildTokenTable(other);
    platform::security::CloseToken(other);
    text = L"%desktop%\\a.lnk";
    tokens->ReplaceTokens(text);
    EXPECT_EQ(text, TempPrefix::OtherProfile() + L"\\Desktop\\a.lnk");

    paths->Release();
    tokens->Release();
    del_(yard);
}

} // namespace
