// system_restore_module_test.cpp - the restore page's module with and without
// the client library, creation times in a zone with daylight saving and in
// UTC, and the clean manager's restore point through the client.
#include "maintenance/MaintCleanManager.h"
#include "maintenance/SystemRestoreModule.h"
#include "platform/debug.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/restore.h"
#include "tests/support/HostPaths.h"
#include "tests/support/RegistryReset.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>

namespace {

namespace stdfs = std::filesystem;
namespace rp = platform::restore;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string ReadFile(const stdfs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A temporary prefix with the fixture's hives, a private Wine server folder,
// and the program folder pointed at the build's (client library there) or at
// an empty one (no client library).
class RestoreModuleTest : public ::testing::Test {
protected:
    // A unique temporary folder from mkdtemp holds copies of the three fixture hives, and
    // WINEPREFIX points at that copy. The registry is then reset, the client library is made
    // present, and log lines are collected through a debug sink.
    void SetUp() override
    {
        std::string tmpl = (stdfs::temp_directory_path() / "tavlo-srm-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        base_ = tmpl;
        prefix_ = base_ / "prefix";
        stdfs::create_directories(prefix_);
        stdfs::create_directories(base_ / "server");
        stdfs::create_directories(base_ / "empty-program");
        for (const char* f : {"system.reg", "user.reg", "userdef.reg"})
            stdfs::copy_file(stdfs::path(TAVLO_TEST_FIXTURES) / "wine-prefix" / f, prefix_ / f);
        ::setenv("WINEPREFIX", prefix_.c_str(), 1);
        testsupport::UseHostPath(&platform::hostpaths::HostPaths::wineServerDir, (base_ / "server").string());
        testsupport::ResetRegistry();
        WithClient(true);
        // The previous sink is kept so TearDown can put it back.
        oldSink_ = platform::debug::SetSink([this](const std::wstring& line) {
            std::lock_guard lock(logLock_);
            log_ += line + L"\n";
        });
    }
    void TearDown() override
    {
        platform::debug::SetSink(oldSink_);
        // The program folder goes back to the build's so later tests find the client library
        // again.
        platform::lib::SetProgramFolder(TAVLO_PROGRAM_DIR);
        testsupport::ResetRegistry();
        std::error_code ec;
        stdfs::remove_all(base_, ec);
    }
    void WithClient(bool present)
    {
        platform::lib::SetProgramFolder(present ? stdfs::path(TAVLO_PROGRAM_DIR) : base_ / "empty-program");
    }
    std::wstring Log()
    {
        std::lock_guard lock(logLock_);
        return log_;
    }

    stdfs::path base_, prefix_;
    // logLock_ guards log_, because the clean manager's thread writes through the sink while the
    // test reads it.
    std::mutex logLock_;
    std::wstring log_;
    platform::debug::Sink oldSink_;
};

TEST_F(RestoreModuleTest, CreateListRemoveAndRollBackWithTheClient)
{
    CSystemRestoreModule module;
    std::vector<RestorePointRecord> points;
    EXPECT_TRUE(module.EnumerateRestorePoints(&points)); // none yet
    EXPECT_TRUE(points.empty());

    RestorePointRecord record;
    // creationTime is preset so the test can show that AddRestorePoint clears it.
    record.creationTime = L"stale";
    ASSERT_TRUE(module.AddRestorePoint(L"Halvex Restore Point", &record));
    EXPECT_EQ(record.description, L"Halvex Restore Point");
    EXPECT_GT(record.sequenceNumber, 0u);
    EXPECT_EQ(record.creationTime, L"");
    // These type and event numbers are the ones the listing reports back for the same point below.
    EXPECT_EQ(record.restorePointType, 12u);
    EXPECT_EQ(record.eventType, 101u);
    ASSERT_TRUE(module.AddRestorePoint(L"no record", nullptr));

    // A cancelled point never shows.
    DWORD cancelled = 0;
    // A point begun as a cancelled operation is left out of the listing, so the count stays at
    // two.
    ASSERT_EQ(rp::Begin(L"cancelled", rp::CANCELLED_OPERATION, &cancelled), ERROR_SUCCESS);

    ASSERT_TRUE(module.EnumerateRestorePoints(&points));
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].sequenceNumber, record.sequenceNumber);
    EXPECT_EQ(points[0].restorePointType, 12u);
    EXPECT_EQ(points[0].eventType, 101u);
    EXPECT_FALSE(points[0].creationTime.empty());
    EXPECT_EQ(points[1].description, L"no record");

    // The user hive's bytes are saved and then changed by a new key; rolling back to the first
    // point restores the earlier bytes exactly.
    const std::string before = ReadFile(prefix_ / "user.reg");
    platform::reg::Key key;
    ASSERT_EQ(key.Create(platform::reg::HKEY_CURRENT_USER, L"Software\\Later", KEY_ALL_ACCESS), 0);
    key.Close();
    ASSERT_NE(ReadFile(prefix_ / "user.reg"), before);
    ASSERT_TRUE(module.RestoreSystem(record.sequenceNumber));
    EXPECT_EQ(ReadFile(prefix_ / "user.reg"), before);
    // An unknown sequence number cannot be restored.
    EXPECT_FALSE(module.RestoreSystem(9999));

    EXPECT_TRUE(module.RemoveRestorePoint(points[1].sequenceNumber));
    // Removing the same sequence number a second time fails.
    EXPECT_FALSE(module.RemoveRestorePoint(points[1].sequenceNumber));
}

// The point is made directly through the restore layer before the client is taken away. Listing
// and rollback still work without the client, while adding and removing fail and log that the
// library is missing.
TEST_F(RestoreModuleTest, WithoutTheClientListingAndRollBackStillWork)
{
    DWORD seq = 0;
    ASSERT_EQ(rp::Begin(L"made elsewhere", rp::MODIFY_SETTINGS, &seq), ERROR_SUCCESS);
    WithClient(false);
    CSystemRestoreModule module;
    std::vector<RestorePointRecord> points;
    ASSERT_TRUE(module.EnumerateRestorePoints(&points));
    ASSERT_EQ(points.size(), 1u);
    EXPECT_TRUE(module.RestoreSystem(seq));
    RestorePointRecord record;
    EXPECT_FALSE(module.AddRestorePoint(L"refused", &record));
    EXPECT_FALSE(module.RemoveRestorePoint(seq));
    EXPECT_NE(Log().find(L"SRCLIENT.DLL is not there"), std::wstring::npos) << Log();
}

TEST_F(RestoreModuleTest, ADamagedIndexFailsTheListing)
{
    DWORD seq = 0;
    ASSERT_EQ(rp::Begin(L"x", rp::MODIFY_SETTINGS, &seq), ERROR_SUCCESS);
    // Overwriting the index with text that is not an index makes both listing and rollback fail.
    std::ofstream(rp::Folder(prefix_) / "index", std::ios::trunc) << "not an index\n";
    CSystemRestoreModule module;
    std::vector<RestorePointRecord> points;
    EXPECT_FALSE(module.EnumerateRestorePoints(&points));
    EXPECT_FALSE(module.RestoreSystem(seq));
}

// Creation times: UTC text to local time, right in both seasons.
TEST(CreationTimeText, ZoneWithDaylightSavingAndUtc)
{
    // TZ is saved because setenv changes it for the whole process, and it is put back after the
    // loop.
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    struct Case {
        const char* tz;
        const wchar_t* wmi;
        const wchar_t* shown;
    };
    // Noon UTC shows as 01:00 PM in winter (+1) and 02:00 PM in summer (+2). A late-evening time
    // on the year's last day rolls into the next day and year. Text shorter than the full form,
    // empty text, or a non-digit in the date gives empty text.
    const Case cases[] = {
        // Central Europe: +1 in winter, +2 in summer.
        {"CET-1CEST,M3.5.0,M10.5.0/3", L"20260115120000.000000+000", L"01/15/2026 01:00:00 PM"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", L"20260715120000.000000+000", L"07/15/2026 02:00:00 PM"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", L"20261231233000.000000+000", L"01/01/2027 12:30:00 AM"},
        // New York: -5 in winter, -4 in summer.
        {"EST5EDT,M3.2.0,M11.1.0", L"20260115120000.000000+000", L"01/15/2026 07:00:00 AM"},
        {"EST5EDT,M3.2.0,M11.1.0", L"20260715120000.000000+000", L"07/15/2026 08:00:00 AM"},
        {"UTC0", L"20260115120000.000000+000", L"01/15/2026 12:00:00 PM"},
        {"UTC0", L"20260715000005.000000+000", L"07/15/2026 12:00:05 AM"},
        // Too short, or not a time: no text.
        {"UTC0", L"20260715120000", L""},
        {"UTC0", L"", L""},
        {"UTC0", L"2026X715120000.000000+000", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        ::setenv("TZ", c.tz, 1);
        ::tzset();
        // tzset runs before each conversion so the local time is computed in the zone just set.
        EXPECT_EQ(CreationTimeText(c.wmi), c.shown) << c.wmi;
    }
    if (oldTz)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// The clean manager's point goes through the same client: "<appName> Backup",
// type 12, begun and ended before the first result is cleaned; when none can
// be made the clean says why.
TEST_F(RestoreModuleTest, CleanManagerMakesItsPointThroughTheClient)
{
    struct Case {
        const char* name;
        bool client;
        bool server;
        const wchar_t* said;
    };
    const Case cases[] = {
        {"made", true, false, L"Clean: restore point \"Halvex Backup\" made"},
        {"no client", false, false, L"SRCLIENT.DLL is not there"},
        {"server holds the prefix", true, true, L"a Wine server holds"},
    };
    EngineConfig config;
    config.appName = L"Halvex";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WithClient(c.client);
        // A running server holding the prefix is simulated with a socket file. It sits under the
        // private server folder, in a subfolder named from the prefix's device and inode in hex.
        if (c.server) {
            struct stat st {};
            ASSERT_EQ(::stat(prefix_.c_str(), &st), 0);
            char name[64];
            std::snprintf(name, sizeof name, "server-%llx-%llx", (unsigned long long)st.st_dev,
                          (unsigned long long)st.st_ino);
            stdfs::create_directories(base_ / "server" / name);
            std::ofstream(base_ / "server" / name / "socket");
        }
        {
            std::lock_guard lock(logLock_);
            log_.clear();
        }
        std::vector<rp::RestorePoint> before;
        ASSERT_EQ(rp::List(&before), ERROR_SUCCESS);
        {
            CMaintCleanManager manager(&config);
            DWORD flag = 1;
            // Even a clean of an empty result list makes the restore point first. The manager's
            // scope ends right after, so its destructor waits for the clean thread before the
            // listing.
            manager.Clean({}, &flag);
        } // the destructor waits for the clean thread
        std::vector<rp::RestorePoint> after;
        ASSERT_EQ(rp::List(&after), ERROR_SUCCESS);
        EXPECT_NE(Log().find(c.said), std::wstring::npos) << Log();
        // Only with the client present and no server holding the prefix is exactly one point
        // added, named from appName with " Backup" appended. Otherwise the count is unchanged and
        // the log says no point was made.
        if (c.client && !c.server) {
            ASSERT_EQ(after.size(), before.size() + 1);
            EXPECT_EQ(after.back().description, L"Halvex Backup");
            EXPECT_EQ(after.back().restorePointType, rp::MODIFY_SETTINGS);
            EXPECT_EQ(after.back().eventType, rp::END_SYSTEM_CHANGE);
        } else {
            EXPECT_EQ(after.size(), before.size());
            EXPECT_NE(Log().find(L"no restore point was made"), std::wstring::npos);
        }
    }
}

} // namespace
