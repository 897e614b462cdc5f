// pagecodec_vfs_test.cpp - keyed databases through the VFS shim, with the
// sqlite3 shell as the outside peer: what a keyed file looks like on disk,
// reopening, the key entries, rollback, WAL, and crash images (hot journals
// and WALs left behind) recovered through the shim.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "PageCodec.h"
#include "PageCodecVfs.h"
#include "pagecodec_support.h"

using namespace pagecodec_test;

namespace {

const std::string kKey = "C9E31D07B5AA4c83E06B7F1D2C5A91E4";
const std::string kMarker = "PLAINTEXT-MARKER";

// A table of `rows` rows whose values carry the marker, 300 bytes each.
void Fill(sqlite3* db, int rows, int from = 0)
{
    ASSERT_EQ(Exec(db, "CREATE TABLE IF NOT EXISTS t(id INTEGER PRIMARY KEY, v TEXT)"), SQLITE_OK);
    ASSERT_EQ(Exec(db, "BEGIN"), SQLITE_OK);
    for (int i = from; i < from + rows; ++i)
        ASSERT_EQ(Exec(db, "INSERT INTO t VALUES(" + std::to_string(i) + ", '" + kMarker + std::to_string(i) +
                               "' || printf('%.280c', 'x'))"),
                  SQLITE_OK);
    ASSERT_EQ(Exec(db, "COMMIT"), SQLITE_OK);
}

std::string Digest(sqlite3* db)
{
    return Query(db, "SELECT count(*), sum(id), sum(length(v)), max(v) FROM t");
}

bool Contains(const std::string& bytes, const std::string& what)
{
    return bytes.find(what) != std::string::npos;
}

class PageCodecVfsTest : public ::testing::Test {
protected:
    std::string Path(const char* name = "db.sqlite") const { return m_dir.File(name); }
    TempDir m_dir;
};

TEST_F(PageCodecVfsTest, ShellCannotReadKeyedButReadsPlainFromSameOpenPath)
{
    for (bool keyed : {true, false}) {
        SCOPED_TRACE(keyed ? "keyed" : "plain");
        const std::string path = Path(keyed ? "keyed.db" : "plain.db");
        sqlite3* db = OpenDb(path, CodecVfs(), keyed ? &kKey : nullptr);
        Fill(db, 20);
        CloseDb(db);

        const ToolResult shell = RunTool({"sqlite3", path, "SELECT count(*) FROM t;"});
        if (keyed) {
            EXPECT_NE(shell.exitCode, 0);
            EXPECT_NE(shell.output.find("file is not a database"), std::string::npos) << shell.output;
            EXPECT_FALSE(Contains(ReadFileBytes(path), kMarker));
        } else {
            EXPECT_EQ(shell.exitCode, 0) << shell.output;
            EXPECT_EQ(shell.output, "20\n");
        }
    }
}

TEST_F(PageCodecVfsTest, KeyedFileLayout)
{
    // The plain twin: the same schema with 12 reserved bytes, made by the shell.
    const std::string plain = Path("plain.db");
    ASSERT_EQ(RunTool({"sqlite3", plain, ".filectrl reserve_bytes 12",
                       "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"})
                  .exitCode,
              0);
    const std::string keyed = Path("keyed.db");
    sqlite3* db = OpenDb(keyed, CodecVfs(), &kKey);
    Fill(db, 50);
    EXPECT_EQ(Query(db, "PRAGMA temp_store"), "2\n");
    CloseDb(db);

    const std::string k = ReadFileBytes(keyed), p = ReadFileBytes(plain);
    ASSERT_GE(k.size(), 4096u * 3);
    EXPECT_EQ(k.compare(16, 8, p, 16, 8), 0) << "header bytes 16..23";
    EXPECT_EQ(std::uint8_t(k[20]), 12);
    EXPECT_NE(k.compare(0, 16, std::string("SQLite format 3\0", 16)), 0);
    for (std::size_t page = 0; page < k.size() / 4096; ++page)
        EXPECT_NE(k.compare(page * 4096 + 4084, 12, std::string(12, '\0')), 0)
            << "nonce of page " << page + 1;
}

TEST_F(PageCodecVfsTest, ReopenWithRightKeyOnlyAndWithoutTouchingTheFile)
{
    const std::string path = Path();
    sqlite3* db = OpenDb(path, CodecVfs(), &kKey);
    Fill(db, 100);
    const std::string digest = Digest(db);
    CloseDb(db);
    const std::string bytes = ReadFileBytes(path);

    struct Case {
        const char* name;
        const std::string* key;
        bool readable;
    };
    const std::string wrong = "C9E31D07B5AA4c84";
    const std::string first16 = kKey.substr(0, 16);
    const std::string empty;
    const Case cases[] = {
        {"same key", &kKey, true},    {"its first 16 characters", &first16, true},
        {"wrong key", &wrong, false}, {"no key", nullptr, false},
        {"empty key", &empty, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sqlite3* again = OpenDb(path, CodecVfs(), c.key);
        if (c.readable) {
            // Memory-mapped reads would bypass the codec: the shim offers none.
            ASSERT_EQ(Exec(again, "PRAGMA mmap_size=268435456"), SQLITE_OK);
            EXPECT_EQ(Digest(again), digest);
            EXPECT_EQ(Query(again, "PRAGMA integrity_check"), "ok\n");
        } else {
            EXPECT_EQ(Digest(again), "error 26"); // SQLITE_NOTADB
            EXPECT_EQ(Exec(again, "INSERT INTO t VALUES(1000, 'x')"), SQLITE_NOTADB);
            EXPECT_EQ(ReadFileBytes(path), bytes);
        }
        CloseDb(again);
    }
}

TEST_F(PageCodecVfsTest, EmptyKeyMakesAPlainDatabase)
{
    const std::string path = Path();
    const std::string empty;
    sqlite3* db = OpenDb(path, CodecVfs(), &empty);
    Fill(db, 10);
    CloseDb(db);
    EXPECT_EQ(RunTool({"sqlite3", path, "SELECT count(*) FROM t;"}).output, "10\n");
    EXPECT_EQ(ReadFileBytes(path)[20], 12); // reserve asked for all the same
}

TEST_F(PageCodecVfsTest, KeyEntries)
{
    const std::string path = Path();
    // Inside a transaction: 5, and the database stays plain.
    sqlite3* db = OpenDb(path, CodecVfs());
    ASSERT_EQ(Exec(db, "CREATE TABLE t(a)"), SQLITE_OK);
    ASSERT_EQ(Exec(db, "BEGIN IMMEDIATE"), SQLITE_OK);
    EXPECT_EQ(SetCodecKey(db, kKey.data(), int(kKey.size())), 5);
    void* key = reinterpret_cast<void*>(1);
    int n = -1;
    CodecGetKey(db, 0, &key, &n);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(Exec(db, "INSERT INTO t VALUES('still plain'); COMMIT"), SQLITE_OK);
    // After the file has been read under a lock: a key would not match the cache.
    EXPECT_EQ(SetCodecKey(db, kKey.data(), int(kKey.size())), 5);
    CloseDb(db);
    EXPECT_EQ(RunTool({"sqlite3", path, "SELECT a FROM t;"}).output, "still plain\n");

    // A second key never replaces the first.
    RemoveDatabase(path);
    db = OpenDb(path, CodecVfs(), &kKey);
    EXPECT_EQ(SetCodecKey(db, "other", 5), 0);
    CodecGetKey(db, 0, &key, &n);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(n, 16);
    EXPECT_EQ(std::memcmp(key, kKey.data(), 16), 0);
    Fill(db, 3);
    CloseDb(db);
    db = OpenDb(path, CodecVfs(), &kKey);
    EXPECT_EQ(Query(db, "SELECT count(*) FROM t"), "3\n");

    // An attached database is keyed by index; :memory: and bad indexes are no-ops.
    const std::string aux = Path("aux.db");
    ASSERT_EQ(Exec(db, "ATTACH '" + aux + "' AS aux"), SQLITE_OK);
    EXPECT_EQ(CodecAttach(db, 2, "aux-key", 7), 0);
    ASSERT_EQ(Exec(db, "CREATE TABLE aux.a(x); INSERT INTO aux.a VALUES('" + kMarker + "')"), SQLITE_OK);
    ASSERT_EQ(Exec(db, "ATTACH ':memory:' AS mem"), SQLITE_OK);
    EXPECT_EQ(CodecAttach(db, 3, "k", 1), 0);
    CodecGetKey(db, 3, &key, &n);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(CodecAttach(db, 9, "k", 1), 0);
    CloseDb(db);
    EXPECT_FALSE(Contains(ReadFileBytes(aux), kMarker));
    EXPECT_NE(RunTool({"sqlite3", aux, "SELECT * FROM a;"}).exitCode, 0);

    // The pragmas that would leave a database silently plain are refused.
    sqlite3* viaPragma = OpenDb(Path("pragma.db"), CodecVfs());
    for (const char* sql : {"PRAGMA key='abc'", "PRAGMA rekey='abc'"}) {
        EXPECT_EQ(Exec(viaPragma, sql), SQLITE_ERROR);
        EXPECT_NE(std::string(sqlite3_errmsg(viaPragma)).find("SetCodecKey"), std::string::npos);
    }
    CloseDb(viaPragma);

    // The Utility service's order: UTF-16 open on the default VFS, key, cache size.
    ASSERT_EQ(PageCodecVfsInstall(), SQLITE_OK);
    const std::string servicePath = Path("service.db");
    const std::u16string wide(servicePath.begin(), servicePath.end());
    sqlite3* service = nullptr;
    ASSERT_EQ(sqlite3_open16(wide.c_str(), &service), SQLITE_OK);
    EXPECT_EQ(SetCodecKey(service, kKey.data(), 32), 0);
    EXPECT_EQ(Exec(service, "PRAGMA cache_size = 24000;"), SQLITE_OK);
    Fill(service, 5);
    CloseDb(service);
    EXPECT_FALSE(Contains(ReadFileBytes(servicePath), kMarker));
    // A statement before the key has read the file: the key no longer takes.
    ASSERT_EQ(sqlite3_open16(wide.c_str(), &service), SQLITE_OK);
    EXPECT_EQ(Exec(service, "PRAGMA cache_size = 24000;"), SQLITE_NOTADB);
    EXPECT_EQ(SetCodecKey(service, kKey.data(), 32), 5);
    CloseDb(service);

    // A connection that is not on the shim cannot be keyed.
    sqlite3* other = OpenDb(Path("unix.db"), "unix");
    EXPECT_EQ(SetCodecKey(other, kKey.data(), int(kKey.size())), 7);
    CloseDb(other);
}

TEST_F(PageCodecVfsTest, TwoConnectionsSeeEachOthersCommits)
{
    // Each transaction starts by reading page 1's change counter; a stale
    // answer would let a connection trust pages the other has changed.
    const std::string path = Path();
    sqlite3* a = OpenDb(path, CodecVfs(), &kKey);
    Fill(a, 10);
    sqlite3* b = OpenDb(path, CodecVfs(), &kKey);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        sqlite3* writer = round % 2 ? a : b;
        sqlite3* reader = round % 2 ? b : a;
        EXPECT_EQ(Query(reader, "SELECT count(*) FROM t"), std::to_string(10 + round * 3) + "\n");
        Fill(writer, 3, 100 + round * 3);
        ASSERT_EQ(Exec(writer, "CREATE TABLE s" + std::to_string(round) + "(x)"), SQLITE_OK);
        EXPECT_EQ(Query(reader, "SELECT count(*) FROM t"), std::to_string(13 + round * 3) + "\n");
        EXPECT_EQ(Query(reader, "SELECT count(*) FROM sqlite_master"), std::to_string(2 + round) + "\n");
    }
    EXPECT_EQ(Query(a, "PRAGMA integrity_check"), "ok\n");
    CloseDb(a);
    CloseDb(b);
}

TEST_F(PageCodecVfsTest, RollbackWithSpilledPages)
{
    const std::string path = Path();
    sqlite3* db = OpenDb(path, CodecVfs(), &kKey);
    Fill(db, 200);
    const std::string before = Digest(db);
    ASSERT_EQ(Exec(db, "PRAGMA cache_size=5"), SQLITE_OK); // pages reach the file before the end
    ASSERT_EQ(Exec(db, "BEGIN; UPDATE t SET v = upper(v); DELETE FROM t WHERE id % 3 = 0"), SQLITE_OK);
    EXPECT_TRUE(FileExists(path + "-journal"));
    EXPECT_FALSE(Contains(ReadFileBytes(path + "-journal"), kMarker));
    ASSERT_EQ(Exec(db, "ROLLBACK"), SQLITE_OK);
    EXPECT_EQ(Digest(db), before);
    EXPECT_EQ(Query(db, "PRAGMA integrity_check"), "ok\n");
    CloseDb(db);
}

TEST_F(PageCodecVfsTest, WalModeSurvivesCloseReopenAndCheckpoint)
{
    const std::string path = Path();
    sqlite3* db = OpenDb(path, CodecVfs(), &kKey);
    ASSERT_EQ(Query(db, "PRAGMA journal_mode=WAL"), "wal\n");
    ASSERT_EQ(Exec(db, "PRAGMA wal_autocheckpoint=0"), SQLITE_OK);
    Fill(db, 150);
    EXPECT_FALSE(Contains(ReadFileBytes(path + "-wal"), kMarker));
    // A reader on a second connection sees the WAL content.
    sqlite3* reader = OpenDb(path, CodecVfs(), &kKey);
    EXPECT_EQ(Query(reader, "SELECT count(*) FROM t"), "150\n");
    CloseDb(reader);
    const std::string digest = Digest(db);
    EXPECT_EQ(Query(db, "PRAGMA wal_checkpoint(TRUNCATE)"), "0|0|0\n");
    Fill(db, 20, 1000);
    const std::string after = Digest(db);
    CloseDb(db);

    db = OpenDb(path, CodecVfs(), &kKey);
    EXPECT_EQ(Digest(db), after);
    EXPECT_EQ(Query(db, "PRAGMA integrity_check"), "ok\n");
    CloseDb(db);
    EXPECT_FALSE(Contains(ReadFileBytes(path), kMarker));
    EXPECT_NE(digest, after);
}

TEST_F(PageCodecVfsTest, BigFirstTransactionOfANewDatabase)
{
    // A first transaction larger than the cache spills pages to the file
    // before page 1, with its header, has ever been written there.
    struct Case {
        int cacheSize;
        const char* journalMode;
        bool keyed;
    };
    std::vector<Case> cases;
    for (int cacheSize : {10, 100, 5000}) // 5000: no spill at all
        for (const char* mode : {"delete", "wal"})
            for (bool keyed : {true, false})
                cases.push_back({cacheSize, mode, keyed});
    const int rows = 8000; // about 250 pages with the index
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.keyed ? "keyed" : "plain") + ", " + c.journalMode + ", cache " +
                     std::to_string(c.cacheSize));
        const std::string path = Path();
        RemoveDatabase(path);
        sqlite3* db = OpenDb(path, CodecVfs(), c.keyed ? &kKey : nullptr);
        ASSERT_EQ(Query(db, std::string("PRAGMA journal_mode=") + c.journalMode),
                  std::string(c.journalMode) + "\n");
        ASSERT_EQ(Exec(db, "PRAGMA cache_size=" + std::to_string(c.cacheSize)), SQLITE_OK);
        ASSERT_EQ(Exec(db, "BEGIN IMMEDIATE; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, c TEXT);"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                               std::to_string(rows) + ") INSERT INTO t SELECT i, '" + kMarker +
                               "' || i || '.exe', hex(randomblob(16)) FROM n;"
                               "CREATE INDEX tc ON t(c); COMMIT;"),
                  SQLITE_OK)
            << sqlite3_errmsg(db);
        CloseDb(db);

        db = OpenDb(path, CodecVfs(), c.keyed ? &kKey : nullptr);
        EXPECT_EQ(Query(db, "PRAGMA integrity_check"), "ok\n");
        EXPECT_EQ(Query(db, "SELECT count(*), sum(id) FROM t"),
                  std::to_string(rows) + "|" + std::to_string(rows * (rows + 1) / 2) + "\n");
        CloseDb(db);
        const ToolResult shell = RunTool({"sqlite3", path, "SELECT count(*) FROM t;"});
        if (c.keyed) {
            EXPECT_NE(shell.output.find("file is not a database"), std::string::npos) << shell.output;
            EXPECT_FALSE(Contains(ReadFileBytes(path), kMarker));
            EXPECT_EQ(ReadFileBytes(path)[20], 12);
        } else {
            EXPECT_EQ(shell.output, std::to_string(rows) + "\n");
        }
    }
}

TEST_F(PageCodecVfsTest, ReserveAskedForBeforeTheKeyIsKeptForPagesAheadOfPage1)
{
    // SQLite keeps a larger reserve asked for before the key; pages spilled
    // before page 1 must be coded for it, not for the 12 the key asks for.
    const std::string path = Path();
    sqlite3* db = OpenDb(path, CodecVfs());
    int reserve = 32;
    ASSERT_EQ(sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve), SQLITE_OK);
    ASSERT_EQ(SetCodecKey(db, kKey.data(), int(kKey.size())), 0);
    ASSERT_EQ(Exec(db, "PRAGMA cache_size=10"), SQLITE_OK);
    Fill(db, 300);
    CloseDb(db);
    EXPECT_EQ(ReadFileBytes(path)[20], 32);
    db = OpenDb(path, CodecVfs(), &kKey);
    EXPECT_EQ(Query(db, "PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(Query(db, "SELECT count(*) FROM t"), "300\n");
    CloseDb(db);

    // Changed behind the key's back after it was set: refused when page 1
    // comes last, and nothing is left half-written.
    RemoveDatabase(path);
    db = OpenDb(path, CodecVfs(), &kKey);
    reserve = 40;
    ASSERT_EQ(sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve), SQLITE_OK);
    ASSERT_EQ(Exec(db, "PRAGMA cache_size=10"), SQLITE_OK);
    ASSERT_EQ(Exec(db, "BEGIN; CREATE TABLE t(v);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                       " INSERT INTO t SELECT printf('%.280c', 'x') FROM n;"),
              SQLITE_OK);
    EXPECT_EQ(Exec(db, "COMMIT"), SQLITE_IOERR);
    EXPECT_EQ(sqlite3_extended_errcode(db), SQLITE_IOERR_WRITE);
    Exec(db, "ROLLBACK");
    CloseDb(db);
    db = OpenDb(path, CodecVfs(), &kKey);
    EXPECT_EQ(Query(db, "SELECT count(*) FROM sqlite_master"), "0\n");
    CloseDb(db);
}

// A crash image: the files as they are while a connection is in the middle of
// a transaction, copied aside and put back after that connection has gone.
struct CrashImage {
    std::string db, journal, wal;
};

CrashImage Snapshot(const std::string& path)
{
    CrashImage image{ReadFileBytes(path), "", ""};
    if (FileExists(path + "-journal"))
        image.journal = ReadFileBytes(path + "-journal");
    if (FileExists(path + "-wal"))
        image.wal = ReadFileBytes(path + "-wal");
    return image;
}

void Restore(const std::string& path, const CrashImage& image)
{
    RemoveDatabase(path);
    WriteFileBytes(path, image.db);
    if (!image.journal.empty())
        WriteFileBytes(path + "-journal", image.journal);
    if (!image.wal.empty())
        WriteFileBytes(path + "-wal", image.wal);
}

TEST_F(PageCodecVfsTest, HotJournalIsRolledBackOnlyWithTheRightKey)
{
    const std::string path = Path();
    sqlite3* db = OpenDb(path, CodecVfs(), &kKey);
    Fill(db, 300);
    const std::string before = Digest(db);
    const std::string committed = ReadFileBytes(path);
    ASSERT_EQ(Exec(db, "PRAGMA cache_size=5"), SQLITE_OK);
    // The schema change journals page 1; the updates spill pages to the file.
    ASSERT_EQ(Exec(db, "BEGIN; CREATE TABLE u(x); UPDATE t SET v = 'changed' || id"), SQLITE_OK);
    CrashImage image = Snapshot(path);
    ASSERT_FALSE(image.journal.empty());
    ASSERT_NE(image.db, committed) << "the transaction must have reached the file";
    EXPECT_FALSE(Contains(image.journal, kMarker));
    ASSERT_EQ(Exec(db, "ROLLBACK"), SQLITE_OK);
    CloseDb(db);

    // Page 1 of the file overwritten halfway, as a torn write leaves it, or
    // zeroed: the journal's copy of page 1 must then prove the key.
    struct Case {
        const char* name;
        int from;
        char fill; // 0: noise
    } const cases[] = {{"intact page 1", 4096, 0}, {"torn page 1", 2048, 0}, {"zeroed page 1", 0, '\0'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrashImage crashed = image;
        for (int i = c.from; i < 4096; ++i)
            crashed.db[std::size_t(i)] = c.from ? char(i * 13) : c.fill;
        Restore(path, crashed);

        // Without the key and with a wrong one: refused, and the journal kept.
        const std::string wrong = "not the key";
        for (const std::string* key : {static_cast<const std::string*>(nullptr), &wrong}) {
            sqlite3* other = OpenDb(path, CodecVfs(), key);
            EXPECT_EQ(Digest(other), "error 26");
            CloseDb(other);
            EXPECT_EQ(ReadFileBytes(path + "-journal"), crashed.journal);
            EXPECT_EQ(ReadFileBytes(path), crashed.db);
        }

        sqlite3* again = OpenDb(path, CodecVfs(), &kKey);
        EXPECT_EQ(Digest(again), before);
        EXPECT_EQ(Query(again, "PRAGMA integrity_check"), "ok\n");
        EXPECT_EQ(Query(again, "SELECT count(*) FROM sqlite_master WHERE name='u'"), "0\n");
        CloseDb(again);
        EXPECT_FALSE(FileExists(path + "-journal"));
    }
}

TEST_F(PageCodecVfsTest, HotJournalOfANewDatabaseRollsBackToEmptyWithAnyKey)
{
    // The first transaction spilled pages, then the process died: the file
    // holds pages but no page 1, and the journal says the database had none.
    // Rolling back only truncates the file, so no key is needed to do it; a
    // connection that refused would leave the file unopenable for good.
    const std::string path = Path();
    sqlite3* db = OpenDb(path, CodecVfs(), &kKey);
    ASSERT_EQ(Exec(db, "PRAGMA cache_size=10"), SQLITE_OK);
    ASSERT_EQ(Exec(db, "BEGIN; CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT);"
                       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
                       " INSERT INTO t SELECT i, '" +
                           kMarker + "' || printf('%.280c', 'x') FROM n;"),
              SQLITE_OK);
    const CrashImage image = Snapshot(path);
    ASSERT_FALSE(image.journal.empty());
    ASSERT_GT(image.db.size(), 4096u * 4);
    ASSERT_EQ(image.db.substr(0, 4096), std::string(4096, '\0')) << "page 1 must not be in the file yet";
    EXPECT_FALSE(Contains(image.db, kMarker));
    ASSERT_EQ(Exec(db, "ROLLBACK"), SQLITE_OK);
    CloseDb(db);

    const std::string wrong = "not the key";
    for (const std::string* key : {static_cast<const std::string*>(nullptr), &wrong, &kKey}) {
        SCOPED_TRACE(key ? *key : "no key");
        Restore(path, image);
        sqlite3* again = OpenDb(path, CodecVfs(), key);
        EXPECT_EQ(Query(again, "SELECT count(*) FROM sqlite_master"), "0\n");
        EXPECT_EQ(Query(again, "PRAGMA integrity_check"), "ok\n");
        CloseDb(again);
        EXPECT_FALSE(FileExists(path + "-journal"));
        EXPECT_EQ(ReadFileBytes(path), "");
    }
    // The right key then builds the database as if nothing had happened.
    db = OpenDb(path, CodecVfs(), &kKey);
    Fill(db, 20);
    CloseDb(db);
    db = OpenDb(path, CodecVfs(), &kKey);
    EXPECT_EQ(Query(db, "SELECT count(*) FROM t"), "20\n");
    CloseDb(db);
}

TEST_F(PageCodecVfsTest, LeftoverWalIsRecoveredOnlyWithTheRightKey)
{
    const std::string path = Path();
    sqlite3* db = OpenDb(path, CodecVfs(), &kKey);
    ASSERT_EQ(Query(db, "PRAGMA journal_mode=WAL"), "wal\n");
    ASSERT_EQ(Exec(db, "PRAGMA wal_autocheckpoint=0"), SQLITE_OK);
    Fill(db, 100);
    ASSERT_EQ(Query(db, "PRAGMA wal_checkpoint(TRUNCATE)"), "0|0|0\n");
    // Committed only in the WAL, including a new page 1 (the schema changes).
    ASSERT_EQ(Exec(db, "CREATE TABLE u(x); UPDATE t SET v = 'in the wal ' || id"), SQLITE_OK);
    const std::string committed = Digest(db);
    CrashImage image = Snapshot(path);
    ASSERT_FALSE(image.wal.empty());
    CloseDb(db);

    // Page 1 torn as a checkpoint cut short leaves it, or zeroed: the WAL
    // holds the page, and its copy must prove the key.
    struct Case {
        const char* name;
        int from;
    } const cases[] = {{"intact page 1", 4096}, {"torn page 1", 1024}, {"zeroed page 1", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CrashImage crashed = image;
        for (int i = c.from; i < 4096; ++i)
            crashed.db[std::size_t(i)] = c.from ? char(i * 7) : '\0';
        Restore(path, crashed);
        const std::string wrong = "not the key";
        for (const std::string* key : {static_cast<const std::string*>(nullptr), &wrong}) {
            sqlite3* other = OpenDb(path, CodecVfs(), key);
            EXPECT_EQ(Digest(other), "error 26");
            CloseDb(other);
            EXPECT_EQ(ReadFileBytes(path + "-wal"), crashed.wal) << "the WAL must survive";
            EXPECT_EQ(ReadFileBytes(path), crashed.db);
        }
        sqlite3* again = OpenDb(path, CodecVfs(), &kKey);
        EXPECT_EQ(Digest(again), committed);
        EXPECT_EQ(Query(again, "PRAGMA integrity_check"), "ok\n");
        CloseDb(again);
    }
}

TEST_F(PageCodecVfsTest, KeyedConnectionKeepsTemporaryFilesOffTheDisk)
{
    const int temporary = SQLITE_OPEN_SUBJOURNAL | SQLITE_OPEN_TEMP_DB | SQLITE_OPEN_TRANSIENT_DB;
    // The same work on a plain connection shows that it does make such files.
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed ? "keyed" : "plain");
        const std::string path = Path(keyed ? "keyed.db" : "plain.db");
        sqlite3* db = OpenDb(path, CodecOverFaultVfs(), keyed ? &kKey : nullptr);
        Fill(db, 400);
        fault::ResetOpenFlags();
        // A temporary table, and statement journals far beyond the spill size.
        ASSERT_EQ(Exec(db, "CREATE TEMP TABLE tt AS SELECT * FROM t"), SQLITE_OK);
        ASSERT_EQ(Exec(db, "BEGIN; UPDATE t SET v = v || 'y'; CREATE UNIQUE INDEX iv ON t(v); COMMIT"),
                  SQLITE_OK);
        ASSERT_EQ(Exec(db, "BEGIN; INSERT INTO t SELECT id + 10000, v || 'z' FROM t; "
                           "UPDATE t SET id = id + 100000; COMMIT"),
                  SQLITE_OK);
        int made = 0;
        for (int flags : fault::OpenFlags())
            made |= flags & temporary;
        if (keyed)
            EXPECT_EQ(made, 0) << std::hex << made;
        else
            EXPECT_NE(made & SQLITE_OPEN_SUBJOURNAL, 0);
        CloseDb(db);
    }
}

TEST_F(PageCodecVfsTest, PlainFileIsNotOverwrittenByAKeyedConnection)
{
    const std::string path = Path();
    ASSERT_EQ(RunTool({"sqlite3", path, "CREATE TABLE t(a); INSERT INTO t VALUES(1);"}).exitCode, 0);
    const std::string bytes = ReadFileBytes(path);
    sqlite3* db = OpenDb(path, CodecVfs(), &kKey);
    EXPECT_EQ(Query(db, "SELECT a FROM t"), "error 26");
    EXPECT_EQ(Exec(db, "CREATE TABLE x(y)"), SQLITE_NOTADB);
    CloseDb(db);
    EXPECT_EQ(ReadFileBytes(path), bytes);

    // Foreign headers: the shim must answer with a code, never crash or write.
    sqlite3* keyedDb = OpenDb(Path("k.db"), CodecVfs(), &kKey);
    Fill(keyedDb, 30);
    CloseDb(keyedDb);
    const std::string good = ReadFileBytes(Path("k.db"));
    struct Header {
        const char* name;
        int offset;
        std::string bytes;
    } const headers[] = {
        {"page size 0", 16, std::string("\0\0", 2)},
        {"page size not a power of two", 16, "\x12\x34"},
        {"usable size below 480", 16, std::string("\x02\0\x01\x01\xff", 5)},
        {"reserve below the nonce", 20, "\x0b"},
        {"page 1 overwritten", 0, std::string(4096, '\x5a')},
    };
    for (const auto& h : headers) {
        SCOPED_TRACE(h.name);
        std::string bytes = good;
        bytes.replace(std::size_t(h.offset), h.bytes.size(), h.bytes);
        const std::string foreign = Path("foreign.db");
        WriteFileBytes(foreign, bytes);
        sqlite3* f = OpenDb(foreign, CodecVfs(), &kKey);
        const std::string result = Query(f, "SELECT count(*) FROM t");
        const int rc = Exec(f, "INSERT INTO t VALUES(5000, 'x')");
        EXPECT_TRUE(rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) << rc;
        EXPECT_TRUE(result == "error 26" || result == "error 11") << result;
        CloseDb(f);
        EXPECT_TRUE(ReadFileBytes(foreign) == bytes);
    }

    // Not a database at all: a text file.
    const std::string text = Path("notes.txt");
    WriteFileBytes(text, std::string(5000, 'n'));
    for (const std::string* key : {static_cast<const std::string*>(nullptr), &kKey}) {
        sqlite3* t = OpenDb(text, CodecVfs(), key);
        EXPECT_EQ(Exec(t, "CREATE TABLE x(y)"), SQLITE_NOTADB);
        CloseDb(t);
        EXPECT_EQ(ReadFileBytes(text), std::string(5000, 'n'));
    }
}

} // namespace
