// pagecodec_fault_test.cpp - every I/O call under the codec shim fails in
// turn, once (a transient error) or for good (a crash, with the failing write
// torn in half). After each run the database is reopened through the shim
// with its key: it must pass integrity_check and hold exactly the state
// before the transaction or exactly the state after it. The count rises until
// a run meets no fault, so every call site of the workload has failed once.
#include <gtest/gtest.h>

#include <string>

#include "PageCodec.h"
#include "pagecodec_support.h"

using namespace pagecodec_test;

namespace {

const std::string kKey = "7D0F94E2A61B4d52B37C0E9F1A84D6C3";

// The transaction under test: touches most pages, grows and shrinks the
// table, changes the schema (page 1), with a cache small enough to spill.
const char kWork[] = "BEGIN;"
                     "UPDATE t SET v = upper(v) WHERE id % 2 = 0;"
                     "INSERT INTO t SELECT id + 1000, v FROM t WHERE id < 40;"
                     "DELETE FROM t WHERE id % 7 = 0;"
                     "CREATE TABLE u(x); INSERT INTO u VALUES (1);"
                     "COMMIT;";

// The first transaction of a new database: more than the cache holds, so
// pages reach the file before page 1 has ever been written there.
const char kFirstWork[] = "BEGIN;"
                          "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX tv ON t(v);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)"
                          " INSERT INTO t SELECT i, printf('row%04d', i) || printf('%.300c', 'x') FROM n;"
                          "COMMIT;";

std::string State(sqlite3* db)
{
    const std::string tables = Query(db, "SELECT count(*) FROM sqlite_master");
    if (tables == "0\n")
        return tables; // a new database before its first transaction
    return tables + Query(db, "SELECT count(*), sum(id), group_concat(substr(v, 1, 3), '') FROM t");
}

struct Scenario {
    const char* name;
    const char* journalMode;
    fault::Mode mode;
    bool torn;
    bool newDatabase; // the work is kFirstWork on a database with no table yet
};

void PrintTo(const Scenario& s, std::ostream* os)
{
    *os << s.name;
}

class PageCodecFaultTest : public ::testing::TestWithParam<Scenario> {};

TEST_P(PageCodecFaultTest, EveryFailingCallLeavesOldOrNewState)
{
    const Scenario& sc = GetParam();
    TempDir dir;
    const std::string path = dir.File("fault.db");
    const std::string vfs = CodecOverFaultVfs();

    const char* work = sc.newDatabase ? kFirstWork : kWork;

    // The prepared database, and the states before and after the work. A new
    // database in rollback mode is an empty file; in WAL mode it has its page
    // 1, which switching to WAL writes.
    sqlite3* db = OpenDb(path, vfs.c_str(), &kKey);
    ASSERT_EQ(Query(db, std::string("PRAGMA journal_mode=") + sc.journalMode),
              std::string(sc.journalMode) + "\n");
    if (!sc.newDatabase) {
        ASSERT_EQ(Exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX tv ON t(v);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120)"
                           " INSERT INTO t SELECT i, printf('row%04d', i) || printf('%.200c', 'x') FROM n;"),
                  SQLITE_OK);
    }
    ASSERT_EQ(Query(db, "PRAGMA wal_checkpoint(TRUNCATE)").substr(0, 2), "0|");
    const std::string before = State(db);
    CloseDb(db);
    const std::string prepared = ReadFileBytes(path);
    if (sc.newDatabase && std::string(sc.journalMode) != "wal") {
        ASSERT_EQ(prepared, "");
    }

    db = OpenDb(path, vfs.c_str(), &kKey);
    ASSERT_EQ(Exec(db, "PRAGMA cache_size=4"), SQLITE_OK);
    ASSERT_EQ(Exec(db, work), SQLITE_OK);
    const std::string after = State(db);
    CloseDb(db);
    ASSERT_NE(before, after);

    int runs = 0, failedRuns = 0;
    for (int at = 1;; ++at) {
        SCOPED_TRACE("failing call " + std::to_string(at));
        RemoveDatabase(path);
        WriteFileBytes(path, prepared);

        db = OpenDb(path, vfs.c_str(), &kKey);
        ASSERT_EQ(Exec(db, "PRAGMA cache_size=4"), SQLITE_OK);
        fault::Arm(sc.mode, at, sc.torn);
        const int rc = Exec(db, work);
        const bool fired = fault::Fired();
        if (rc != SQLITE_OK && sqlite3_get_autocommit(db) == 0)
            Exec(db, "ROLLBACK");
        sqlite3_close(db); // after a crash the close may fail to clean up: that is the point
        fault::Disarm();
        ++runs;
        failedRuns += rc != SQLITE_OK;

        sqlite3* check = OpenDb(path, vfs.c_str(), &kKey);
        EXPECT_EQ(Query(check, "PRAGMA integrity_check"), "ok\n");
        const std::string state = State(check);
        EXPECT_TRUE(state == before || state == after) << "rc " << rc << ": " << state;
        if (rc == SQLITE_OK && sc.mode == fault::Mode::Once) {
            EXPECT_EQ(state, after) << "a commit reported as done must be there";
        }
        CloseDb(check);
        if (!fired || HasFailure())
            break;
    }
    EXPECT_GT(runs, 20);
    EXPECT_GT(failedRuns, 0);
    RecordProperty("runs", runs);
}

const Scenario kScenarios[] = {
    {"RollbackJournalTransient", "delete", fault::Mode::Once, false, false},
    {"RollbackJournalCrash", "delete", fault::Mode::Crash, false, false},
    {"RollbackJournalTornCrash", "delete", fault::Mode::Crash, true, false},
    {"PersistentJournalTornCrash", "persist", fault::Mode::Crash, true, false},
    {"WalTransient", "wal", fault::Mode::Once, false, false},
    {"WalTornCrash", "wal", fault::Mode::Crash, true, false},
    {"NewDatabaseTransient", "delete", fault::Mode::Once, false, true},
    {"NewDatabaseTornCrash", "delete", fault::Mode::Crash, true, true},
    {"NewWalDatabaseTornCrash", "wal", fault::Mode::Crash, true, true},
};

INSTANTIATE_TEST_SUITE_P(Faults, PageCodecFaultTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
