// sqlite_wrapper_test.cpp - the SQL service: opening plain and keyed
// databases (the sqlite3 shell as outside reader), running scripts and
// files statement by statement, and the query builder.
#include <sqlite3.h>

#include <string>

#include <gtest/gtest.h>

#include "SQLiteWrapper.h"
#include "SpeedySQLQueryBuilder.h"
#include "platform/text.h"
#include "utildb_support.h"

using namespace utildbtest;

namespace {

// Creates the service and releases it when the test scope ends.
struct Sql {
    CSQLiteWrapper* sql = new CSQLiteWrapper();
    ~Sql() { sql->Release(); }
    CSQLiteWrapper* operator->() const { return sql; }
};

// The rows of a query as "a|b" lines, through the service itself.
std::string Rows(ISQLiteWrapper* sql, sqlite3* db, const std::string& query)
{
    // Columns are joined with "|" and each row ends in a newline; a NULL column becomes empty, and
    // a failed prepare gives "error", which is how the wrong-key case shows up.
    sqlite3_stmt* stmt = nullptr;
    if (sql->Prepare(db, query.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
        return "error";
    std::string rows;
    while (sql->Step(stmt) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
            const unsigned char* text = sql->ColumnText(stmt, c);
            rows += (c ? "|" : "") + std::string(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows += "\n";
    }
    sql->Finalize(stmt);
    return rows;
}

TEST(SQLiteWrapper, OpenMakesUtf16DatabaseWithLargeCache)
{
    DataFolder dir;
    Sql sql;
    sqlite3* db = nullptr;
    ASSERT_EQ(sql->Open(dir.Win(L"plain.db"), &db), SQLITE_OK);
    ASSERT_NE(db, nullptr);
    // A new database opened by the service is UTF-16le with a 24000-page cache.
    EXPECT_EQ(Rows(sql.sql, db, "PRAGMA encoding"), "UTF-16le\n");
    EXPECT_EQ(Rows(sql.sql, db, "PRAGMA cache_size"), "24000\n");
    EXPECT_EQ(sql->Close(db), SQLITE_OK);
}

TEST(SQLiteWrapper, OpenInMissingFolderFailsWithoutHandle)
{
    DataFolder dir;
    Sql sql;
    // A non-null pointer goes in so the test can see the failing open write null to it rather than
    // leave it alone.
    sqlite3* db = reinterpret_cast<sqlite3*>(0x1);
    // Both open calls report SQLITE_CANTOPEN when the folder does not exist.
    EXPECT_EQ(sql->OpenWithKey(dir.Win(L"no\\such\\folder\\x.db"), &db, "k", 1), SQLITE_CANTOPEN);
    EXPECT_EQ(db, nullptr);
    db = reinterpret_cast<sqlite3*>(0x1);
    EXPECT_EQ(sql->Open(dir.Win(L"no\\such\\x.db"), &db), SQLITE_CANTOPEN);
    EXPECT_EQ(db, nullptr);
}

TEST(SQLiteWrapper, KeyedDatabaseIsUnreadableWithoutTheKey)
{
    DataFolder dir;
    Sql sql;
    const std::string key = "0123456789abcdef0123456789ABCDEF";
    sqlite3* db = nullptr;
    ASSERT_EQ(sql->OpenWithKey(dir.Win(L"keyed.db"), &db, key.data(), int(key.size())), SQLITE_OK);
    ASSERT_TRUE(sql->ExecScript(db, "CREATE TABLE t(x TEXT); INSERT INTO t VALUES('secret row');"));
    ASSERT_EQ(sql->Close(db), SQLITE_OK);

    // The raw file contains no plain copy of the row, and the sqlite3 shell, which has no key,
    // rejects the file.
    EXPECT_EQ(ReadBytes(dir.Host("keyed.db")).find("secret row"), std::string::npos);
    ToolResult shell = RunTool({"sqlite3", dir.Host("keyed.db"), "SELECT * FROM t;"});
    EXPECT_NE(shell.exitCode, 0);
    EXPECT_NE(shell.output.find("file is not a database"), std::string::npos) << shell.output;

    ASSERT_EQ(sql->OpenWithKey(dir.Win(L"keyed.db"), &db, key.data(), int(key.size())), SQLITE_OK);
    EXPECT_EQ(Rows(sql.sql, db, "SELECT x FROM t"), "secret row\n");
    sql->Close(db);

    const std::string wrong = "another key";
    // Opening with the wrong key still returns SQLITE_OK; the failure only shows when the first
    // statement is prepared.
    ASSERT_EQ(sql->OpenWithKey(dir.Win(L"keyed.db"), &db, wrong.data(), int(wrong.size())), SQLITE_OK);
    EXPECT_EQ(Rows(sql.sql, db, "SELECT x FROM t"), "error");
    sql->Close(db);
}

// ExecScript steps each statement once and stops at the first that does
// not finish; ExecFile runs the whole text as the engine's one-call
// execution does.
TEST(SQLiteWrapper, ScriptsRunStatementByStatement)
{
    // Each case is a script, what ExecScript returns and the rows of t afterwards; a SELECT stops
    // the script, as its step yields a row rather than finishing, and an error keeps what earlier
    // statements did.
    struct Case {
        const char* script;
        BOOL result;
        const char* rows; // of t afterwards
    } cases[] = {
        {"", TRUE, ""},
        {"  \n\t ", TRUE, ""},
        {"INSERT INTO t VALUES(1);   \n", TRUE, "1\n"},
        {"INSERT INTO t VALUES(1); INSERT INTO nowhere VALUES(2); INSERT INTO t VALUES(3);", FALSE, "1\n"},
        {"INSERT INTO t VALUES(1); INSERT INTO t VALUES(; INSERT INTO t VALUES(3);", FALSE, "1\n"},
        {"SELECT 1; INSERT INTO t VALUES(2);", FALSE, ""},
        // An empty statement does not end the script.
        {"INSERT INTO t VALUES(1);; ; INSERT INTO t VALUES(2);", TRUE, "1\n2\n"},
        {"-- a comment\nINSERT INTO t VALUES(1); -- trailing", TRUE, "1\n"},
    };
    DataFolder dir;
    Sql sql;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        sqlite3* db = nullptr;
        ASSERT_EQ(sql->Open(dir.Win(L"script.db"), &db), SQLITE_OK);
        // The same file is reused, so t is dropped and made again directly for each case.
        sqlite3_exec(db, "DROP TABLE IF EXISTS t; CREATE TABLE t(x);", nullptr, nullptr, nullptr);
        EXPECT_EQ(sql->ExecScript(db, c.script), c.result);
        EXPECT_EQ(Rows(sql.sql, db, "SELECT x FROM t ORDER BY x"), c.rows);
        // Close returns SQLITE_OK only if no statement is left unfinalized, so this shows
        // ExecScript finalizes even when it stops early.
        EXPECT_EQ(sql->Close(db), SQLITE_OK) << "no statement left open";
    }
}

TEST(SQLiteWrapper, ExecFileRunsRowsToo)
{
    DataFolder dir;
    Sql sql;
    sqlite3* db = nullptr;
    ASSERT_EQ(sql->Open(dir.Win(L"file.db"), &db), SQLITE_OK);
    ASSERT_TRUE(sql->ExecScript(db, "CREATE TABLE t(x);"));

    // A missing file fails and runs nothing.
    EXPECT_FALSE(sql->ExecFile(db, dir.Win(L"missing.sql")));
    EXPECT_EQ(Rows(sql.sql, db, "SELECT count(*) FROM t"), "0\n");

    WriteBytes(dir.Host("rows.sql"), "SELECT 1; INSERT INTO t VALUES(2); INSERT INTO t VALUES(3);");
    // Unlike ExecScript, the row of the SELECT does not stop the file: both inserts run.
    EXPECT_TRUE(sql->ExecFile(db, dir.Win(L"rows.sql")));
    EXPECT_EQ(Rows(sql.sql, db, "SELECT x FROM t ORDER BY x"), "2\n3\n");

    WriteBytes(dir.Host("bad.sql"),
               "INSERT INTO t VALUES(4); INSERT INTO nowhere VALUES(5); INSERT INTO t VALUES(6);");
    EXPECT_FALSE(sql->ExecFile(db, dir.Win(L"bad.sql")));
    // An error stops the file at the failing statement: 4 stays inserted and 6 never runs.
    EXPECT_EQ(Rows(sql.sql, db, "SELECT x FROM t ORDER BY x"), "2\n3\n4\n");
    sql->Close(db);
}

TEST(SQLiteWrapper, BindsAndReadsWideText)
{
    DataFolder dir;
    Sql sql;
    sqlite3* db = nullptr;
    ASSERT_EQ(sql->Open(dir.Win(L"wide.db"), &db), SQLITE_OK);
    ASSERT_TRUE(sql->ExecScript(
        db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, big INTEGER, r REAL, b BLOB);"));

    // Prepare16 gets the length in bytes, two per UTF-16 unit.
    const std::u16string insert = u"INSERT INTO t(name, big, r, b) VALUES(?, ?, ?, ?)";
    // Non-ASCII letters and an apostrophe, bound as a parameter so no quoting is needed.
    const std::u16string name = platform::text::ToUtf16(L"Gr\u00fc\u00dfe \u4e2d\u6587 O'Brien");
    const unsigned char blob[3] = {0, 0xff, 0x10};
    // Two inserts, so the last row id is 2.
    for (int i = 0; i < 2; ++i) {
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sql->Prepare16(db, insert.c_str(), int(insert.size() * 2), &stmt, nullptr), SQLITE_OK);
        EXPECT_EQ(sql->BindText16(stmt, 1, name.c_str(), -1), SQLITE_OK);
        // 0x123456789A needs more than 32 bits and must come back whole through the 64-bit calls.
        EXPECT_EQ(sql->BindInt64(stmt, 2, 0x123456789ALL), SQLITE_OK);
        EXPECT_EQ(sql->BindDouble(stmt, 3, 2.5), SQLITE_OK);
        EXPECT_EQ(sql->BindBlob(stmt, 4, blob, 3), SQLITE_OK);
        EXPECT_EQ(sql->Step(stmt), SQLITE_DONE);
        EXPECT_EQ(sql->Finalize(stmt), SQLITE_OK);
    }
    EXPECT_EQ(sql->LastInsertRowId(db), 2);

    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sql->Prepare(db, "SELECT name, big, r, b, id FROM t WHERE id = ?", -1, &stmt, nullptr),
              SQLITE_OK);
    EXPECT_EQ(sql->BindInt(stmt, 1, 2), SQLITE_OK);
    ASSERT_EQ(sql->Step(stmt), SQLITE_ROW);
    EXPECT_EQ(std::u16string(sql->ColumnText16(stmt, 0)), name);
    // The byte count of UTF-16 text is twice its code units.
    EXPECT_EQ(sql->ColumnBytes16(stmt, 0), int(name.size() * 2));
    EXPECT_EQ(sql->ColumnInt64(stmt, 1), 0x123456789ALL);
    EXPECT_EQ(sql->ColumnDouble(stmt, 2), 2.5);
    EXPECT_EQ(sql->ColumnType(stmt, 3), SQLITE_BLOB);
    EXPECT_EQ(std::memcmp(sql->ColumnBlob(stmt, 3), blob, 3), 0);
    EXPECT_EQ(sql->ColumnInt(stmt, 4), 2);
    EXPECT_EQ(sql->Step(stmt), SQLITE_DONE);
    sql->Finalize(stmt);

    // A misspelled keyword makes prepare fail, and the UTF-16 error message names a syntax error.
    EXPECT_NE(sql->Prepare(db, "SELEC x FROM t", -1, &stmt, nullptr), SQLITE_OK);
    EXPECT_NE(platform::text::FromUtf16(sql->ErrorMessage16(db)).find(L"syntax error"), std::wstring::npos);
    // Finalizing a null statement is a harmless no-op that returns SQLITE_OK.
    EXPECT_EQ(sql->Finalize(nullptr), SQLITE_OK);
    sql->Close(db);
}

TEST(SpeedySQLQueryBuilder, FillsTheMarkerWithDecimals)
{
    auto* builder = new CSpeedySQLQueryBuilder();
    builder->SetTemplate(L"SELECT * FROM MalFiles WHERE MalDataID=%ID% ORDER BY 1", L"%ID%");
    // The lowest LONG is written as -2147483647 - 1 because the literal 2147483648 does not fit an
    // int.
    const LONG values[] = {42, -7, 0, 2147483647, -2147483647 - 1};
    const wchar_t* expected[] = {L"42", L"-7", L"0", L"2147483647", L"-2147483648"};
    for (std::size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(std::wstring(builder->Fill(&values[i])),
                  L"SELECT * FROM MalFiles WHERE MalDataID=" + std::wstring(expected[i]) + L" ORDER BY 1");
    // With no value the marker is left in the text as it stands.
    EXPECT_EQ(std::wstring(builder->Fill(nullptr)),
              L"SELECT * FROM MalFiles WHERE MalDataID=%ID% ORDER BY 1");

    builder->SetTemplate(L"SELECT 1", L"%ID%");
    EXPECT_EQ(std::wstring(builder->Fill(&values[0])), L"SELECT 1") << "no marker: the template as it stands";
    builder->Release();
}

} // namespace
