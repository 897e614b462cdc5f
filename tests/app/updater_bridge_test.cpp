// updater_bridge_test.cpp - the updater bridge with stand-in libraries in a
// temporary program folder: which export it calls with what, that it lets
// the library drop its instance and unloads it, and that a missing library,
// missing exports or a path leaving the folder load nothing.
#include "app/UpdaterBridge.h"

#include "platform/library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;
using app::CUpdaterBridge;

class UpdaterBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the trailing XXXXXX in place, so the template has to be a writable
        // array rather than a string literal.
        char tmpl[] = "/tmp/tavlo-updater-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        folder_ = tmpl;
        fs::create_directories(folder_ / "Updater");
        record_ = folder_ / "calls.txt";
        ::setenv("TAVLO_UPDATER_RECORD", record_.c_str(), 1);
        // The previous program folder is saved so that TearDown can restore it. Without that,
        // later tests would resolve library paths against a folder that has already been deleted.
        oldFolder_ = platform::lib::ProgramFolder();
        platform::lib::SetProgramFolder(folder_);
    }
    void TearDown() override
    {
        platform::lib::SetProgramFolder(oldFolder_);
        ::unsetenv("TAVLO_UPDATER_RECORD");
        fs::remove_all(folder_);
    }

    // Puts a stand-in library where UUSPATH "Updater\upd.dll" names it.
    fs::path Install(const char* built)
    {
        const fs::path target = folder_ / "Updater" / "libupd.so";
        fs::copy_file(built, target, fs::copy_options::overwrite_existing);
        return target;
    }
    std::string Calls() const
    {
        // If the probe never wrote the record file, the stream opens empty and this returns "".
        // The "nothing called" expectations rely on that.
        std::ifstream in(record_);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static bool StillLoaded(const fs::path& library)
    {
        // RTLD_NOLOAD returns a handle only when the library is already mapped and never loads it.
        // The dlclose undoes the reference this check itself added.
        void* h = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (h != nullptr)
            ::dlclose(h);
        return h != nullptr;
    }

    fs::path folder_, record_, oldFolder_;
};

TEST_F(UpdaterBridgeTest, CallsTheUpdateAndSettingsExportsThenDeletesAndUnloads)
{
    const fs::path library = Install(UPDATER_PROBE_FULL);
    CUpdaterBridge bridge;
    // Each recorded line reads "export instance argument", and glibc prints a null %p as "(nil)".
    // UpdCreate never shows up in the record, so the instance passed to the exports is null.
    EXPECT_EQ(bridge.CheckForUpdates(L"Updater\\upd.dll"), 0);
    EXPECT_TRUE(bridge.Ran());
    // The "Ex" form is preferred, asked for its window; no other update call.
    EXPECT_EQ(Calls(), "UpdDoAllUpdatesWithUIEx (nil) 1\nUpdDelete (nil) 0\n");
    EXPECT_FALSE(StillLoaded(library));

    // The probe opens the record in append mode, so the file is removed first. That way the
    // settings call is compared on its own.
    fs::remove(record_);
    int owner = 0;
    // A path written with forward slashes resolves to the same library. The owner's address is
    // recorded as a long long, which is why it is rebuilt with the same cast below.
    EXPECT_EQ(bridge.ShowUpdateSettings(L"Updater/upd.dll", &owner), 0);
    EXPECT_EQ(Calls(), "UpdShowUpdatesSettingsDialog (nil) " +
                           std::to_string(reinterpret_cast<long long>(&owner)) + "\nUpdDelete (nil) 0\n");
    EXPECT_FALSE(StillLoaded(library));
}

TEST_F(UpdaterBridgeTest, WithoutTheExFormThePlainUpdateIsCalled)
{
    Install(UPDATER_PROBE_NO_EX);
    CUpdaterBridge bridge;
    EXPECT_EQ(bridge.CheckForUpdates(L"Updater\\upd.dll"), 0);
    EXPECT_EQ(Calls(), "UpdDoAllUpdatesWithUI (nil) 0\nUpdDelete (nil) 0\n");
}

TEST_F(UpdaterBridgeTest, NothingOutsideTheProgramFolderAndNothingMissingIsCalled)
{
    // A library the bridge must never reach: beside the folder, and at an
    // absolute path.
    const fs::path outside = folder_.parent_path() / (folder_.filename().string() + "-outside");
    fs::create_directories(outside);
    fs::copy_file(UPDATER_PROBE_FULL, outside / "libupd.so", fs::copy_options::overwrite_existing);
    const std::wstring climbing = L"..\\" + fs::path(outside.filename()).wstring() + L"\\upd.dll";
    const std::wstring absolute = (outside / "upd.dll").wstring();

    CUpdaterBridge bridge;
    // The list is the empty path, the folder-relative path before anything is installed there, a
    // climb, an absolute path, a drive path, and a climb through Updater. Each one must load
    // nothing through either call.
    for (const std::wstring& path :
         {std::wstring(), std::wstring(L"Updater\\upd.dll"), climbing, absolute, std::wstring(L"C:\\upd.dll"),
          std::wstring(L"Updater\\..\\..\\upd.dll")}) {
        EXPECT_EQ(bridge.CheckForUpdates(path), 0);
        EXPECT_FALSE(bridge.Ran()) << "the program then says why nothing happens";
        EXPECT_EQ(bridge.ShowUpdateSettings(path, nullptr), 0);
        EXPECT_FALSE(bridge.Ran());
    }
    EXPECT_EQ(Calls(), "") << "nothing was installed in the folder, nothing outside it is loaded";
    EXPECT_TRUE(CUpdaterBridge::LibraryPath(climbing).empty());
    EXPECT_TRUE(CUpdaterBridge::LibraryPath(absolute).empty());
    EXPECT_EQ(CUpdaterBridge::LibraryPath(L"Updater\\upd.dll"), folder_ / "Updater" / "upd.dll");

    // A library without any of the exports: loaded, nothing called, unloaded.
    fs::copy_file(UPDATER_PROBE_EMPTY, folder_ / "Updater" / "libupd.so");
    // This library is loaded, but it has none of the exports. Ran therefore stays false and
    // nothing is recorded.
    EXPECT_EQ(bridge.CheckForUpdates(L"Updater\\upd.dll"), 0);
    EXPECT_FALSE(bridge.Ran());
    EXPECT_EQ(bridge.ShowUpdateSettings(L"Updater\\upd.dll", nullptr), 0);
    EXPECT_FALSE(bridge.Ran());
    EXPECT_EQ(Calls(), "");
    fs::remove_all(outside);
}

TEST_F(UpdaterBridgeTest, ALinkLeadingOutOfTheProgramFolderLoadsNothing)
{
    const fs::path outside = folder_.parent_path() / (folder_.filename().string() + "-outside");
    fs::create_directories(outside);
    fs::copy_file(UPDATER_PROBE_FULL, outside / "libupd.so", fs::copy_options::overwrite_existing);
    fs::create_directories(folder_ / "inner");
    fs::copy_file(UPDATER_PROBE_FULL, folder_ / "inner" / "libupd.so");

    struct Case {
        const char* what;
        const wchar_t* uuspath;
        fs::path link, target;
        bool loads;
    } cases[] = {
        {"the library a link to a file outside", L"Updater\\upd.dll", folder_ / "Updater" / "libupd.so",
         outside / "libupd.so", false},
        {"a folder of the path a link outside", L"Linked\\upd.dll", folder_ / "Linked", outside, false},
        {"a link that stays inside", L"Updater\\upd.dll", folder_ / "Updater" / "libupd.so",
         folder_ / "inner" / "libupd.so", true},
    };
    CUpdaterBridge bridge;
    // The cases share one path but recreate the link for each case. The record is also cleared per
    // case, so each expectation sees only its own call.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(c.link);
        fs::create_symlink(c.target, c.link);
        fs::remove(record_);
        EXPECT_EQ(bridge.CheckForUpdates(c.uuspath), 0);
        EXPECT_EQ(Calls(), c.loads ? "UpdDoAllUpdatesWithUIEx (nil) 1\nUpdDelete (nil) 0\n" : "");
        fs::remove(c.link);
    }
    // This checks that rejected links leave no reference to the outside library in the process.
    EXPECT_FALSE(StillLoaded(outside / "libupd.so"));
    fs::remove_all(outside);
}

} // namespace
