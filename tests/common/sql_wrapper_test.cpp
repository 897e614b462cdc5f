// sql_wrapper_test.cpp - CppSQLite3DB, CppSQLite3Query, CppSQLite3Exception
// and EscapeSQLQuotes, with the sqlite3 shell reading what the wrapper wrote.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

#include "CppSQLite3.h"
#include "PageCodec.h"
#include "pagecodec_support.h"
#include "platform/text.h"
#include "tests/support/FifoWatch.h"

using namespace pagecodec_test;

namespace {

// Runs `body` and returns the text of the CppSQLite3Exception it throws.
template <class F> std::wstring Thrown(F body, int* code = nullptr)
{
    // Any other exception type passes straight through and fails the test. A normal return gives
    // the marker text, which no real message equals. code is set only when something is thrown, so
    // callers reset it between checks.
    try {
        body();
    } catch (const CppSQLite3Exception& e) {
        if (code)
            *code = e.ErrorCode();
        return e.ErrorMessage();
    }
    return L"(nothing thrown)";
}

class SqlWrapperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a new database in its own temporary prefix, with the table t already
        // made.
        m_db.Open(m_prefix.WinPath("test.db"));
        m_db.ExecDML(L"CREATE TABLE t(id INTEGER PRIMARY KEY, n INTEGER, s TEXT)");
    }
    // Declared before m_db, so the prefix is built first and destroyed last, after the database
    // has closed.
    TempPrefix m_prefix;
    CppSQLite3DB m_db;
};

// Known codes 1, 19, 25 and 101 get SQLite names, 1000 is the wrapper's own code, and 26 and -1
// fall to UNKNOWN_ERROR. An empty or null message leaves only the prefix and ": ".
TEST(SqlWrapperException, MessageNamesTheCode)
{
    struct Case {
        int code;
        const wchar_t* message;
        const wchar_t* text;
    } const cases[] = {
        {1, L"near \"x\": syntax error", L"SQLITE_ERROR[1]: near \"x\": syntax error"},
        {19, L"UNIQUE constraint failed: t.id", L"SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: t.id"},
        {25, L"", L"SQLITE_RANGE[25]: "},
        {101, nullptr, L"SQLITE_DONE[101]: "},
        {1000, L"Database not open", L"CPPSQLITE_ERROR[1000]: Database not open"},
        {26, L"file is not a database", L"UNKNOWN_ERROR[26]: file is not a database"},
        {-1, L"x", L"UNKNOWN_ERROR[-1]: x"},
    };
    for (const auto& c : cases) {
        const CppSQLite3Exception e(c.code, c.message);
        EXPECT_EQ(e.ErrorCode(), c.code);
        EXPECT_STREQ(e.ErrorMessage(), c.text);
        // The copy must keep its own text equal to the original's.
        const CppSQLite3Exception copy(e);
        EXPECT_EQ(copy.ErrorCode(), c.code);
        EXPECT_STREQ(copy.ErrorMessage(), c.text);
    }
    // A long message is kept whole.
    const std::wstring longText(5000, L'm');
    EXPECT_EQ(std::wstring(CppSQLite3Exception(1, longText.c_str()).ErrorMessage()),
              L"SQLITE_ERROR[1]: " + longText);
}

// A program of the machine can plant a FIFO in a database's place, or in its
// journal's, which SQLite opens by itself: the open or the statement fails
// as a file that cannot be opened, and the FIFO is never opened (a blocking
// open of it would wait for ever for a writer).
TEST_F(SqlWrapperTest, AFifoInADatabasesOrItsJournalsPlaceIsRefusedNotWaitedFor)
{
    {
        // This block makes journalled.db and closes it, so the later block opens an existing
        // database whose journal path is free for the FIFO.
        CppSQLite3DB made;
        made.Open(m_prefix.WinPath("journalled.db"));
        made.ExecDML(L"CREATE TABLE j(n INTEGER)");
    }
    {
        testsupport::FifoWatch fifo(m_prefix.HostPath("fifo.db"));
        ASSERT_TRUE(fifo.Made());
        CppSQLite3DB db;
        int code = 0;
        // The message names the host path, not the Windows-style path given to Open.
        EXPECT_EQ(Thrown([&] { db.Open(m_prefix.WinPath("fifo.db")); }, &code),
                  L"SQLITE_CANTOPEN[14]: " + platform::text::FromUtf8(m_prefix.HostPath("fifo.db")) +
                      L" is not a file");
        EXPECT_EQ(code, SQLITE_CANTOPEN);
        EXPECT_FALSE(fifo.Opened()) << "the FIFO was opened";
    }
    {
        // SQLite names the rollback journal of x.db x.db-journal.
        testsupport::FifoWatch fifo(m_prefix.HostPath("journalled.db-journal"));
        ASSERT_TRUE(fifo.Made());
        CppSQLite3DB db;
        // The open itself is expected to succeed; the FIFO is met only when the query runs.
        db.Open(m_prefix.WinPath("journalled.db"));
        int code = 0;
        Thrown([&] { db.ExecQuery(L"SELECT n FROM j"); }, &code);
        EXPECT_EQ(code, SQLITE_CANTOPEN);
        EXPECT_FALSE(fifo.Opened()) << "the FIFO was opened";
    }
}

TEST(SqlWrapperNotOpen, EveryStatementThrows1000)
{
    CppSQLite3DB db;
    int code = 0;
    // Every entry point checks for an open database before anything reaches the engine and throws
    // code 1000.
    EXPECT_EQ(Thrown([&] { db.ExecDML(L"CREATE TABLE t(a)"); }, &code),
              L"CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_EQ(code, 1000);
    EXPECT_EQ(Thrown([&] { db.ExecQuery(L"SELECT 1"); }), L"CPPSQLITE_ERROR[1000]: Database not open");
    EXPECT_EQ(Thrown([&] { db.LastRowId(); }), L"CPPSQLITE_ERROR[1000]: Database not open");
}

TEST_F(SqlWrapperTest, PlainDatabaseIsReadByTheShellAndIsUtf16)
{
    // The emoji lies outside the Basic Multilingual Plane, so in UTF-16 it needs a surrogate pair
    // and must come out of the shell as the four UTF-8 bytes shown.
    m_db.ExecDML(L"INSERT INTO t(n, s) VALUES (7, 'Grüße 中文 \U0001F600')");
    CppSQLite3Query q = m_db.ExecQuery(L"PRAGMA encoding");
    EXPECT_EQ(q.GetStringField(0), L"UTF-16le");
    q.Finalize();
    // The shell prints UTF-8 whatever the database encoding is, so this compares the stored text
    // after a round trip through UTF-16.
    const ToolResult shell = RunTool({"sqlite3", m_prefix.HostPath("test.db"), "SELECT n, s FROM t;"});
    EXPECT_EQ(shell.exitCode, 0);
    EXPECT_EQ(shell.output, "7|Grüße 中文 \xF0\x9F\x98\x80\n");
}

TEST_F(SqlWrapperTest, KeyedThroughTheSameOpenPathIsNotReadableByTheShell)
{
    CppSQLite3DB keyed;
    keyed.Open(m_prefix.WinPath("keyed.db"));
    // The key is set on the raw handle before the first table exists, so every page the database
    // writes goes through the codec.
    ASSERT_EQ(SetCodecKey(keyed.Handle(), "7D0F94E2A61B4d52", 16), 0);
    keyed.ExecDML(L"CREATE TABLE k(a)");
    keyed.ExecDML(L"INSERT INTO k VALUES ('secret row')");
    const ToolResult shell = RunTool({"sqlite3", m_prefix.HostPath("keyed.db"), "SELECT * FROM k;"});
    EXPECT_NE(shell.exitCode, 0);
    EXPECT_NE(shell.output.find("file is not a database"), std::string::npos) << shell.output;

    // Reopened without the key, the wrapper reports the engine's code.
    CppSQLite3DB plain;
    plain.Open(m_prefix.WinPath("keyed.db"));
    int code = 0;
    // 26 is SQLITE_NOTADB, which the wrapper's name table maps to UNKNOWN_ERROR.
    EXPECT_EQ(Thrown([&] { plain.ExecQuery(L"SELECT * FROM k"); }, &code),
              L"UNKNOWN_ERROR[26]: file is not a database");
}

TEST_F(SqlWrapperTest, QueriesAndFields)
{
    // No row: at its end at once, no exception.
    CppSQLite3Query none = m_db.ExecQuery(L"SELECT id, n, s FROM t WHERE id = 42");
    EXPECT_TRUE(none.Eof());
    // The column count is known from the prepared statement even when it yields no row.
    EXPECT_EQ(none.NumFields(), 3);

    m_db.ExecDML(L"INSERT INTO t(n, s) VALUES (NULL, NULL)");
    m_db.ExecDML(L"INSERT INTO t(n, s) VALUES (-5, 'O''Brien')");
    // The two rows get ids 1 and 2 from the INTEGER PRIMARY KEY.
    EXPECT_EQ(m_db.LastRowId(), 2);
    CppSQLite3Query q = m_db.ExecQuery(L"SELECT id, n, s FROM t ORDER BY id");
    ASSERT_FALSE(q.Eof());
    // A NULL reads as 0 from GetIntField and as an empty string from GetStringField.
    EXPECT_EQ(q.GetIntField(1), 0);      // NULL integer
    EXPECT_EQ(q.GetStringField(2), L""); // NULL text
    q.NextRow();
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.GetIntField(0), 2);
    EXPECT_EQ(q.GetIntField(1), -5);
    EXPECT_EQ(q.GetStringField(2), L"O'Brien");
    // An integer column read as text gives its decimal form.
    EXPECT_EQ(q.GetStringField(1), L"-5");
    // -1 and 3 lie just outside the valid indexes 0 to 2.
    for (int bad : {-1, 3}) {
        EXPECT_EQ(Thrown([&] { q.GetIntField(bad); }),
                  L"CPPSQLITE_ERROR[1000]: Invalid field index requested");
        EXPECT_EQ(Thrown([&] { q.GetStringField(bad); }),
                  L"CPPSQLITE_ERROR[1000]: Invalid field index requested");
    }
    q.NextRow();
    EXPECT_TRUE(q.Eof());
    q.NextRow(); // stays at the end instead of starting over
    EXPECT_TRUE(q.Eof());
    q.Finalize();
    // After Finalize the statement is gone, so every step or field read throws, while a second
    // Finalize is allowed.
    EXPECT_EQ(Thrown([&] { q.NextRow(); }), L"CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    EXPECT_EQ(Thrown([&] { q.GetIntField(0); }), L"CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    EXPECT_NO_THROW(q.Finalize());

    // Assignment finalizes the target's statement and moves the other's over.
    CppSQLite3Query a = m_db.ExecQuery(L"SELECT 1");
    CppSQLite3Query b = m_db.ExecQuery(L"SELECT 2 UNION ALL SELECT 3");
    // a's "SELECT 1" is finalized and a takes over b's statement at its first row, 2.
    a = std::move(b);
    EXPECT_EQ(a.GetIntField(0), 2);
    a.NextRow();
    EXPECT_EQ(a.GetIntField(0), 3);
    // The moved-from b has no statement left.
    EXPECT_EQ(Thrown([&] { b.NextRow(); }), L"CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");

    // Only white space: a query without a statement.
    CppSQLite3Query empty = m_db.ExecQuery(L"  ");
    // The text holds no statement, so the query is at its end at once.
    EXPECT_TRUE(empty.Eof());
    EXPECT_EQ(Thrown([&] { empty.NextRow(); }), L"CPPSQLITE_ERROR[1000]: Null Virtual Machine pointer");
    // A comment alone changes no rows, so ExecDML returns 0.
    EXPECT_EQ(m_db.ExecDML(L" -- nothing\n"), 0);
}

TEST_F(SqlWrapperTest, EveryFailureThrows)
{
    // Row 1 exists, so the constraint case collides with it.
    m_db.ExecDML(L"INSERT INTO t(id, n) VALUES (1, 1)");
    struct Case {
        const char* name;
        const wchar_t* sql;
        int code;
        const wchar_t* text;
    } const cases[] = {
        {"syntax error", L"SELEC 1", 1, L"SQLITE_ERROR[1]: near \"SELEC\": syntax error"},
        {"missing table", L"DELETE FROM nowhere", 1, L"SQLITE_ERROR[1]: no such table: nowhere"},
        {"constraint", L"INSERT INTO t(id) VALUES (1)", 19,
         L"SQLITE_CONSTRAINT[19]: UNIQUE constraint failed: t.id"},
        {"run-time error", L"INSERT INTO t(n) VALUES (abs(-9223372036854775807 - 1))", 1,
         L"SQLITE_ERROR[1]: integer overflow"},
    };
    // Each case runs through both ExecDML and ExecQuery with the same code and text. The overflow
    // appears only when the statement steps: -9223372036854775807 - 1 is the smallest 64-bit
    // integer, and its absolute value does not fit in 64 bits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int code = 0;
        EXPECT_EQ(Thrown([&] { m_db.ExecDML(c.sql); }, &code), c.text);
        EXPECT_EQ(code, c.code);
        // Reset so that the second check cannot pass on the code left by the first.
        code = 0;
        EXPECT_EQ(Thrown([&] { m_db.ExecQuery(c.sql); }, &code), c.text);
        EXPECT_EQ(code, c.code);
    }
    // A locked database is an error too, not a silent no-op.
    CppSQLite3DB other(0);
    other.Open(m_prefix.WinPath("test.db"));
    // BEGIN IMMEDIATE takes the write lock on the file, so the other connection's insert is
    // refused with SQLITE_BUSY.
    m_db.ExecDML(L"BEGIN IMMEDIATE");
    int code = 0;
    EXPECT_EQ(Thrown([&] { other.ExecDML(L"INSERT INTO t(n) VALUES (2)"); }, &code),
              L"SQLITE_BUSY[5]: database is locked");
    m_db.ExecDML(L"COMMIT");
    CppSQLite3Query count = m_db.ExecQuery(L"SELECT count(*) FROM t");
    // Only row 1 remains: none of the failing inserts, nor the busy one, added a row.
    EXPECT_EQ(count.GetIntField(0), 1);
}

TEST_F(SqlWrapperTest, BoundParametersKeepTextAsData)
{
    const std::wstring hostile = L"x'); DROP TABLE t; --";
    // Values bind to the placeholders in order, so the text is stored as it is and the table
    // survives. ExecDML returns the count of rows changed.
    EXPECT_EQ(m_db.ExecDML(L"INSERT INTO t(n, s) VALUES (?, ?)", {std::int64_t{3}, hostile}), 1);
    // nullptr binds NULL and 2.5 binds a real.
    EXPECT_EQ(m_db.ExecDML(L"INSERT INTO t(n, s) VALUES (?, ?)", {nullptr, 2.5}), 1);
    CppSQLite3Query q = m_db.ExecQuery(L"SELECT s FROM t WHERE s = ?", {hostile});
    ASSERT_FALSE(q.Eof());
    EXPECT_EQ(q.GetStringField(0), hostile);
    int code = 0;
    // Two values for one placeholder give SQLITE_RANGE.
    Thrown([&] { m_db.ExecDML(L"INSERT INTO t(n) VALUES (?)", {std::int64_t{1}, std::int64_t{2}}); }, &code);
    EXPECT_EQ(code, SQLITE_RANGE);
}

TEST(SqlWrapperEscape, DoublesSingleQuotes)
{
    struct Case {
        const wchar_t* in;
        const wchar_t* out;
    } const cases[] = {
        {L"O'Brien", L"O''Brien"}, {L"no quotes", L"no quotes"}, {L"", L""},
        {L"''", L"''''"},          {L"'a'b'", L"''a''b''"},      {L"\"double\"", L"\"double\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeSQLQuotes(c.in), c.out) << c.in;
}

TEST(SqlWrapperOpen, BadPathsAndFilesThatAreNotDatabases)
{
    TempPrefix prefix;
    CppSQLite3DB db;
    int code = 0;
    // The folder does not exist, so Open throws SQLITE_CANTOPEN and the object stays closed.
    EXPECT_NE(Thrown([&] { db.Open(prefix.WinPath("no such folder\\x.db")); }, &code), L"(nothing thrown)");
    EXPECT_EQ(code, SQLITE_CANTOPEN);
    EXPECT_EQ(Thrown([&] { db.ExecDML(L"CREATE TABLE t(a)"); }), L"CPPSQLITE_ERROR[1000]: Database not open");

    const std::string text(3000, 't');
    WriteFileBytes(prefix.HostPath("notes.txt"), text);
    // Open succeeds on any file; the header is read only when the first statement runs.
    db.Open(prefix.WinPath("notes.txt"));
    EXPECT_EQ(Thrown([&] { db.ExecDML(L"CREATE TABLE t(a)"); }, &code),
              L"UNKNOWN_ERROR[26]: file is not a database");
    EXPECT_EQ(code, SQLITE_NOTADB);
    // The failed CREATE left the text file unchanged.
    EXPECT_EQ(ReadFileBytes(prefix.HostPath("notes.txt")), text);
}

TEST(SqlWrapperLifetime, QueryOutlivingItsConnection)
{
    TempPrefix prefix;
    auto db = std::make_unique<CppSQLite3DB>();
    db->Open(prefix.WinPath("life.db"));
    CppSQLite3Query q = db->ExecQuery(L"SELECT 1 UNION ALL SELECT 2");
    db.reset(); // the engine keeps the connection until the statement goes
    // The query still steps to its second row after the wrapper object is gone.
    q.NextRow();
    EXPECT_EQ(q.GetIntField(0), 2);
    EXPECT_NO_THROW(q.Finalize());
}

} // namespace
