// corvath_test.cpp - the engine host's life cycle with the real plug-ins:
// the InitEx codes of broken program folders, the definitions rebuild (a
// refused script leaves the old definitions answering and their file as it
// was) and the loading sequence's codes.
#include <chrono>
#include <functional>

#include "engine_fixture.h"

namespace {

using namespace enginetest;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

using CorvathLifeCycle = EngineFixture;

// Gives the smallest definitions script with a malware row: one malware at threat level 3 joined
// to kFileGuid. Without that row the load ends with CORVATH_NO_MALWARE (see
// LoadingCodesOfUnusableDefinitions).
testsupport::DefinitionsScript OneMalware(const std::string& name)
{
    testsupport::DefinitionsScript defs;
    const int id = defs.Malware(name, 3);
    defs.Join(id, kFileGuid);
    return defs;
}

// The rows belong to the database and are handed back through FreeMalwareList, so each name is
// copied out first; the returned vector outlives the list.
std::vector<std::wstring> MalwareNames(IMalDBWrapper* db)
{
    std::vector<std::wstring> names;
    MalwareRecordList* rows = db->GetMalwareList();
    for (const MalwareRecord& row : *rows)
        names.push_back(row.Name);
    db->FreeMalwareList(rows);
    return names;
}

// Each case starts from new folders, breaks exactly one thing, and checks the InitEx code it
// causes. A failed InitEx still leaves GetState answering CORVATH_OK with the constructed state.
TEST_F(CorvathLifeCycle, InitExCodesFromBrokenProgramFolders)
{
    struct Case {
        const char* what;
        std::function<void(const stdfs::path& program, const stdfs::path& data)> breakIt;
        LONG code;
    };
    const Case cases[] = {
        {"no extension manager",
         [](const stdfs::path& p, const stdfs::path&) { stdfs::remove(p / "libSwitchyard.so"); },
         CORVATH_NO_SWITCHYARD_FILE},
        {"extension manager is no library",
         [](const stdfs::path& p, const stdfs::path&) {
             // Plain text where the library should be, so loading it fails.
             WriteBytes(p / "libSwitchyard.so", "not a library");
         },
         CORVATH_SWITCHYARD_LOAD},
        {"library without the export",
         [](const stdfs::path& p, const stdfs::path&) {
             // Sentinel.zxm is a real library, so the file loads but lacks the export the host
             // looks up. The host then reports CORVATH_SWITCHYARD_EXPORT instead of
             // CORVATH_SWITCHYARD_LOAD.
             stdfs::copy_file(p / "Sentinel.zxm", p / "libSwitchyard.so",
                              stdfs::copy_options::overwrite_existing);
         },
         CORVATH_SWITCHYARD_EXPORT},
        {"no Utility plug-in",
         [](const stdfs::path& p, const stdfs::path&) { stdfs::remove(p / "Utility.zxm"); },
         CORVATH_NO_APP_PATHS},
        {"database that cannot be opened",
         [](const stdfs::path&, const stdfs::path& d) { stdfs::create_directories(d / "database.db"); },
         CORVATH_DATABASE_OPEN},
    };
    // TearDown then SetUp give each case a new counter value, and with it a new program folder and
    // data path. One case's damage never reaches the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        c.breakIt(program_, data_);
        EXPECT_EQ(Init(), c.code);
        // -1 is no state, so the check below proves that GetState wrote the value.
        LONG state = -1;
        EXPECT_EQ(host_->GetState(&state), CORVATH_OK);
        EXPECT_EQ(state, CORVATH_STATE_CONSTRUCTED);
        if (c.code == CORVATH_NO_SWITCHYARD_FILE) {
            // Nothing else was done: no data folder, no services.
            EXPECT_FALSE(stdfs::exists(data_));
            EXPECT_EQ(host_->GetSwitchyardInterface(), nullptr);
            EXPECT_EQ(host_->GetStorageSink(), nullptr);
        }
        // The host is dropped here without Shutdown, because InitEx failed. The next TearDown then
        // finds no host.
        host_.reset();
    }
}

TEST_F(CorvathLifeCycle, ReplaceThenLoadReachesStateFour)
{
    // A host that was only constructed reports the constructed state and is destroyed without any
    // InitEx or Shutdown.
    auto fresh = std::make_unique<CCorvath>();
    LONG state = -1;
    EXPECT_EQ(fresh->GetState(&state), CORVATH_OK);
    EXPECT_EQ(state, CORVATH_STATE_CONSTRUCTED);
    fresh.reset();

    ASSERT_EQ(Init(), CORVATH_OK);
    EXPECT_EQ(host_->GetState(&state), CORVATH_OK);
    EXPECT_EQ(state, CORVATH_STATE_INITIALISED);
    // A successful InitEx creates the data folder.
    EXPECT_TRUE(stdfs::is_directory(data_));
    // Init code 0 binds none of the dormant parts.
    EXPECT_EQ(host_->GetLSPInterface(), nullptr);
    EXPECT_EQ(host_->GetEngineExtension(), nullptr);
    // With the default init code 0, InitEx records that code in the storage sink under
    // CorvathInitCode. The -1 shows it was written.
    LONG initCode = -1;
    host_->GetStorageSink()->GetValue(L"CorvathInitCode", &initCode);
    EXPECT_EQ(initCode, 0);

    // The definitions are replaced before LoadAsync. The load then reaches the loaded state, and
    // the militia and specialist managers each hold one entry.
    ASSERT_TRUE(host_->ReplaceDatabase(OneMalware("Trojan.First").Sql()));
    EXPECT_EQ(LoadAndWait(&state), CORVATH_OK);
    EXPECT_EQ(state, CORVATH_STATE_LOADED);
    EXPECT_EQ(MalwareNames(host_->GetDatabase()), std::vector<std::wstring>{L"Trojan.First"});
    EXPECT_EQ(CMilitiaManagerSingleton::Instance().GetCount(), 1);
    EXPECT_EQ(CSpecialistManagerSingleton::Instance().Count(), 1u);
    // A rebuild that succeeds leaves no database.rebuild behind.
    EXPECT_FALSE(stdfs::exists(data_ / "database.rebuild"));
    Finish();
}

TEST_F(CorvathLifeCycle, RefusedScriptKeepsThePreviousDefinitions)
{
    ASSERT_EQ(Init(), CORVATH_OK);
    ASSERT_TRUE(host_->ReplaceDatabase(OneMalware("Trojan.Kept").Sql()));
    // The accepted file's bytes are kept, so every refused script can be checked for leaving the
    // file untouched.
    const std::string before = ReadBytes(data_ / "database.db");
    ASSERT_FALSE(before.empty());

    // Tries to attach a second database file. Besides the refusal, other.db must never appear.
    const std::string attached = "ATTACH DATABASE '" + (data_ / "other.db").string() + "' AS other;\n" +
                                 OneMalware("Trojan.Attached").Sql();
    // Valid definitions followed by an insert into a table that does not exist. The part that
    // already ran must be undone, so the names still read Trojan.Kept.
    const std::string failing = OneMalware("Trojan.Half").Sql() + "INSERT INTO NoSuchTable VALUES(1);\n";
    // Definitions, then rows without end, or rows that fill the disk.
    const std::string recursive =
        OneMalware("Trojan.Endless").Sql() +
        "INSERT INTO LSPURLs SELECT x FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL "
        "SELECT x+1 FROM c) SELECT x FROM c);\n";
    // A single row of 60,000,000 zero bytes; this script is refused as well.
    const std::string zeroblob =
        OneMalware("Trojan.Blob").Sql() + "INSERT INTO LSPURLs VALUES(zeroblob(60000000));\n";
    for (const std::string& script : {attached, failing, recursive, zeroblob}) {
        EXPECT_FALSE(host_->ReplaceDatabase(script));
        EXPECT_EQ(MalwareNames(host_->GetDatabase()), std::vector<std::wstring>{L"Trojan.Kept"});
        EXPECT_EQ(ReadBytes(data_ / "database.db"), before);
        EXPECT_FALSE(stdfs::exists(data_ / "database.rebuild"));
        EXPECT_FALSE(stdfs::exists(data_ / "other.db"));
    }
    // After four refusals the old definitions still load to the loaded state.
    LONG state = 0;
    EXPECT_EQ(LoadAndWait(&state), CORVATH_OK);
    EXPECT_EQ(state, CORVATH_STATE_LOADED);
    Finish();
}

TEST_F(CorvathLifeCycle, LoadingCodesOfUnusableDefinitions)
{
    struct Case {
        const char* what;
        std::string script;
        LONG code;
    };
    // The default script holds the tables and the version row but no malware.
    const std::string tables = testsupport::DefinitionsScript().Sql();
    auto withVersion = [&](const std::string& replacement) {
        std::string script = tables;
        const std::string row = "INSERT INTO DBInfo VALUES(1,'12/01/2026 10:00:00');\n";
        // This relies on the default script holding exactly this DBInfo line. find would return
        // npos otherwise, and replace would throw.
        script.replace(script.find(row), row.size(), replacement);
        return script;
    };
    const Case cases[] = {
        {"no malware row", tables, CORVATH_NO_MALWARE},
        {"version 0", withVersion("INSERT INTO DBInfo VALUES(0,'12/01/2026 10:00:00');\n"),
         CORVATH_DATABASE_NOT_READY},
        {"no version", withVersion(""), CORVATH_DATABASE_NOT_READY},
    };
    // Each script is valid SQL, so ReplaceDatabase accepts it. Only the load refuses it, with the
    // case's code and the failed state.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        ASSERT_EQ(Init(), CORVATH_OK);
        ASSERT_TRUE(host_->ReplaceDatabase(c.script));
        LONG state = 0;
        EXPECT_EQ(LoadAndWait(&state), c.code);
        EXPECT_EQ(state, CORVATH_STATE_FAILED);
        Finish();
    }

    // A damaged file opens (its pages are read later) but is not ready; it
    // is reported and left as it was.
    TearDown();
    SetUp();
    // 8192 bytes of a single repeated value are written before Init, so InitEx opens this file.
    const std::string damaged(8192, '\x5a');
    WriteBytes(data_ / "database.db", damaged);
    ASSERT_EQ(Init(), CORVATH_OK);
    LONG state = 0;
    EXPECT_EQ(LoadAndWait(&state), CORVATH_DATABASE_NOT_READY);
    EXPECT_EQ(state, CORVATH_STATE_FAILED);
    Finish();
    // After Finish the damaged file is still byte for byte what was written.
    EXPECT_EQ(ReadBytes(data_ / "database.db"), damaged);
}

TEST_F(CorvathLifeCycle, DormantPartsAreBoundOnlyByTheirInitCodeBits)
{
    {
        SCOPED_TRACE("bit 0: the monitoring library is looked for in the program folder only");
        ASSERT_EQ(Init(CORVATH_INIT_MONITOR), CORVATH_OK);
        ASSERT_TRUE(host_->ReplaceDatabase(OneMalware("Trojan.Watched").Sql()));
        LONG state = 0;
        EXPECT_EQ(LoadAndWait(&state), CORVATH_MONITOR_LIBRARY);
        EXPECT_EQ(state, CORVATH_STATE_FAILED);
        EXPECT_EQ(host_->GetRealTimeMonitor(), nullptr);
        EXPECT_EQ(host_->GetLSPInterface(), nullptr); // asked for, served by no plug-in
        Finish();
    }
    TearDown();
    SetUp();
    {
        SCOPED_TRACE("bit 1: no engine extension is served; the host loads without it");
        ASSERT_EQ(Init(CORVATH_INIT_EXTENSION), CORVATH_OK);
        ASSERT_TRUE(host_->ReplaceDatabase(OneMalware("Trojan.Extended").Sql()));
        LONG state = 0;
        EXPECT_EQ(LoadAndWait(&state), CORVATH_OK);
        EXPECT_EQ(state, CORVATH_STATE_LOADED);
        EXPECT_EQ(host_->GetEngineExtension(), nullptr);
        // The time starts zeroed. GetDatabaseTime returns the pointer it was given, and a non-zero
        // high word proves it filled the time in.
        FILETIME time{};
        EXPECT_EQ(host_->GetDatabaseTime(&time), &time);
        EXPECT_NE(time.dwHighDateTime, 0u); // the definitions' lastUpdate
        Finish();
    }
}

} // namespace
