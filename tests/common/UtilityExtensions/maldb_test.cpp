// maldb_test.cpp - the malware-definition database: built from a script and
// read back through every view, kept unreadable to the sqlite3 shell,
// updated incrementally, and refusing scripts that reach beyond the
// definition tables.
#include <sqlite3.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/DefinitionsScript.h"
#include "tests/support/FailingNew.h"

#include "IMalDBWrapper.h"
#include "ISQLiteWrapper.h"
#include "MalDBWrapper.h"
#include "SysHelpers.h"
#include "platform/debug.h"
#include "utildb_support.h"

using namespace utildbtest;

namespace {

// Definitions at version 5, with lastUpdate written month first. Malware 3 has no MalSpecJoin row,
// and join 103 names a SpecialistId with no Specialist row. ThreatLevel 70000 does not fit 16
// bits, MalFiles rows 1 and 2 share MalDataID 7, and one LSPURL holds a doubled quote. The tests
// below lean on each of these.
const char kDefinitions[] = R"SQL(PRAGMA foreign_keys=OFF;
BEGIN TRANSACTION;
CREATE TABLE DBInfo(version INTEGER, lastUpdate TEXT);
INSERT INTO DBInfo VALUES(5,'12/31/2009 23:59:00');
CREATE TABLE Malware(MalwareID INTEGER PRIMARY KEY, Name TEXT, ThreatLevel INTEGER, RemoveByDefault INTEGER);
INSERT INTO Malware VALUES(1,'Trojan.Alpha',3,1);
INSERT INTO Malware VALUES(2,'Adware.Beta',70000,0);
INSERT INTO Malware VALUES(3,'Lonely',1,1);
CREATE TABLE Specialist(SpecialistId INTEGER PRIMARY KEY, GUID TEXT);
INSERT INTO Specialist VALUES(10,'B09DA2EE-BBED-42D9-B80E-6F8FBFE31930');
INSERT INTO Specialist VALUES(11,'9bd76eca-38bc-4fa4-add6-f7493c9bec0f');
CREATE TABLE MalSpecJoin(MalSpecJoinId INTEGER PRIMARY KEY, SpecialistId INTEGER, MalwareId INTEGER);
INSERT INTO MalSpecJoin VALUES(100,10,1);
INSERT INTO MalSpecJoin VALUES(101,11,1);
INSERT INTO MalSpecJoin VALUES(102,10,2);
INSERT INTO MalSpecJoin VALUES(103,99,2);
CREATE TABLE MalFiles(MalFileId INTEGER PRIMARY KEY, Path TEXT, MD5 TEXT, FileSize INTEGER, Name TEXT,
                      Adler INTEGER, First4Bytes INTEGER, MalSpecJoinId INTEGER, MalDataID INTEGER);
CREATE INDEX idxMalFilesMD5 ON MalFiles(MD5);
INSERT INTO MalFiles VALUES(1,'%windir%\evil.exe','900150983CD24FB0D6963F7D28E17F72',3,'evil.exe',38600999,0,100,7);
INSERT INTO MalFiles VALUES(2,'%temp%\x.dll','00000000000000000000000000000000',4096,'[random name]',1,1297780736,100,7);
INSERT INTO MalFiles VALUES(3,'%temp%\y.dll','11111111111111111111111111111111',10,'y.dll',1,1,102,9);
CREATE TABLE MalRegKeys(MalRegKeyID INTEGER PRIMARY KEY, KeyPath TEXT, SectionID INTEGER, MalSpecJoinID INTEGER, MalDataID INTEGER);
INSERT INTO MalRegKeys VALUES(1,'Software\Evil',3,101,8);
CREATE TABLE MalRegValues(MalRegValueID INTEGER PRIMARY KEY, MalRegKeyID INTEGER, ValueName TEXT, GoodData TEXT,
                          HijackedData TEXT, MalSpecJoinID INTEGER, MalDataID INTEGER);
INSERT INTO MalRegValues VALUES(1,1,'Start','good','bad',101,8);
CREATE TABLE MalHostFiles(MalHostFileID INTEGER PRIMARY KEY, LHS TEXT, RHS TEXT, MalSpecJoinID INTEGER);
INSERT INTO MalHostFiles VALUES(1,'127.0.0.1','updates.example',102);
CREATE TABLE LSPURLs(LSPURL TEXT);
INSERT INTO LSPURLs VALUES('http://lsp.example/known');
INSERT INTO LSPURLs VALUES('http://lsp.example/it''s');
COMMIT;
)SQL";

// Builds a FILETIME from UTC fields; timegm reads tm as UTC, with tm_year counted from 1900 and
// tm_mon from 0. Adding kFileTimeUnixEpochSeconds moves the count to the FILETIME epoch, and
// multiplying by 10,000,000 turns seconds into 100-ns ticks.
FILETIME FileTimeOf(int year, int month, int day, int hour, int minute, int second)
{
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    const std::uint64_t unixSeconds = std::uint64_t(timegm(&t));
    return U64ToFileTime((unixSeconds + kFileTimeUnixEpochSeconds) * 10000000ull);
}

class MalDB : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.SetDataFolder(dir.Win());
        db = host.Get<IMalDBWrapper>(IID_IMalDBWrapper);
        ASSERT_NE(db, nullptr);
        // As the engine host rebuilds it: open a new, empty file and run the
        // script.
        ASSERT_TRUE(db->Open(dir.Win(L"database.db")));
        // Every test starts from this script's rows, in a fresh keyed file inside its own scratch
        // folder.
        ASSERT_TRUE(db->ExecSql(kDefinitions));
    }
    void TearDown() override
    {
        // SetUp can return at its first ASSERT while db is still null.
        if (db)
            db->Release();
    }

    LONG Count(const wchar_t* sql)
    {
        // Runs sql and reads column 0 of the first row as an int; -1 means no row. The row is
        // freed before returning.
        ISpecialistDBData* row = db->GetSpecialistDBWrapper()->QueryRow(sql);
        if (!row)
            return -1;
        const LONG n = row->GetInt(0);
        db->GetSpecialistDBWrapper()->FreeRow(row);
        return n;
    }

    // An update database keyed like the definitions, with these rows.
    void MakeUpdate(const std::string& name, const std::vector<std::pair<std::string, std::string>>& rows)
    {
        // A second wrapper from the same host, released at the end of the helper.
        ISQLiteWrapper* sql = host.Get<ISQLiteWrapper>(IID_ISQLiteWrapper);
        ASSERT_NE(sql, nullptr);
        // The update file uses the same key as the definitions so the wrapper can open it.
        const std::string key = DefinitionsDatabaseKey();
        sqlite3* update = nullptr;
        ASSERT_EQ(
            sql->OpenWithKey(dir.Win(platform::text::FromUtf8(name)), &update, key.data(), int(key.size())),
            SQLITE_OK);
        ASSERT_TRUE(sql->ExecScript(
            update, "CREATE TABLE IncrementalUpdate(Version_From_To TEXT, IncrementalData TEXT);"));
        // Each row pairs a from/to text such as "5_6" with the script that moves the definitions
        // from the first version to the second.
        for (const auto& [fromTo, data] : rows) {
            sqlite3_stmt* stmt = nullptr;
            ASSERT_EQ(sql->Prepare(update, "INSERT INTO IncrementalUpdate VALUES(?, ?)", -1, &stmt, nullptr),
                      SQLITE_OK);
            // SQLITE_TRANSIENT makes sqlite copy the text, because fromTo and data are only
            // borrowed for the bind.
            sqlite3_bind_text(stmt, 1, fromTo.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, data.c_str(), -1, SQLITE_TRANSIENT);
            EXPECT_EQ(sql->Step(stmt), SQLITE_DONE);
            sql->Finalize(stmt);
        }
        // Close answers SQLITE_OK only once every statement has been finalized, which the loop
        // does row by row.
        EXPECT_EQ(sql->Close(update), SQLITE_OK);
        sql->Release();
    }

    DataFolder dir;
    TestHost host;
    IMalDBWrapper* db = nullptr;
};

TEST_F(MalDB, ShellCannotReadItOurCodeReadsItBack)
{
    // Without the key, the sqlite3 shell cannot read the file and reports that it is not a
    // database.
    ToolResult shell = RunTool({"sqlite3", dir.Host("database.db"), ".tables"});
    EXPECT_NE(shell.exitCode, 0);
    EXPECT_NE(shell.output.find("file is not a database"), std::string::npos) << shell.output;
    // The raw bytes hold no plaintext malware name either.
    EXPECT_EQ(ReadBytes(dir.Host("database.db")).find("Trojan.Alpha"), std::string::npos);

    // Closing and reopening shows the wrapper reads its own keyed file back.
    ASSERT_TRUE(db->Close());
    ASSERT_TRUE(db->Open(dir.Win(L"database.db")));
    EXPECT_EQ(db->GetVersion(), 5);
    const FILETIME last = db->GetLastUpdate();
    // The lastUpdate text is read month first and compared as a UTC FILETIME.
    EXPECT_EQ(FileTimeToU64(last), FileTimeToU64(FileTimeOf(2009, 12, 31, 23, 59, 0)));

    MalwareIdList* ids = db->GetMalwareIds();
    ASSERT_NE(ids, nullptr);
    // The ids come back in MalwareID order.
    EXPECT_EQ(*ids, (MalwareIdList{1, 2, 3}));
    db->FreeMalwareIds(ids);

    MalwareRecordList* list = db->GetMalwareList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 3u);
    // Index 1 holds MalwareID 2. Its 70000 comes back whole here, unlike the 16-bit field of
    // MalwareInfo.
    EXPECT_EQ((*list)[1].MalwareID, 2);
    EXPECT_EQ((*list)[1].Name, L"Adware.Beta");
    EXPECT_EQ((*list)[1].ThreatLevel, 70000);
    EXPECT_EQ((*list)[1].RemoveByDefault, 0);
    db->FreeMalwareList(list);

    SpecialistGuidList* guids = db->GetSpecialistDBWrapper()->GetSpecialistGuids();
    ASSERT_NE(guids, nullptr);
    ASSERT_EQ(guids->size(), 2u);
    // GUID text stored in either case comes back in lower case and in braces.
    EXPECT_EQ(GuidToString((*guids)[0]), L"{b09da2ee-bbed-42d9-b80e-6f8fbfe31930}");
    EXPECT_EQ(GuidToString((*guids)[1]), L"{9bd76eca-38bc-4fa4-add6-f7493c9bec0f}");
    db->GetSpecialistDBWrapper()->FreeSpecialistGuids(guids);
}

TEST_F(MalDB, VersionAndLastUpdateFromDBInfo)
{
    struct Case {
        const char* lastUpdate;
        FILETIME expected;
    } cases[] = {
        {"1/2/2010 3:04:05", FileTimeOf(2010, 1, 2, 3, 4, 5)},
        {"1/2/2010", FileTimeOf(2010, 1, 2, 0, 0, 0)},
        {"  1//2 2010  3:4:5 extra", FileTimeOf(2010, 1, 2, 3, 4, 5)},
        {"2/29/2012 23:59:59", FileTimeOf(2012, 2, 29, 23, 59, 59)},
        {"13/45/2010", {0, 0}},
        {"2/29/2010", {0, 0}},
        {"1/2/2010 24:00:00", {0, 0}},
        {"", {0, 0}},
    };
    // Each case overwrites the single DBInfo row. "1/2/2010 3:04:05" reads as month 1, day 2; the
    // time part is optional and defaults to midnight, and extra spaces, a doubled slash and
    // trailing words are skipped. A leap day counts only in a leap year, while month 13, hour 24
    // and an empty text all give a zero FILETIME.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastUpdate);
        // No case holds a quote, so splicing the text between quotes is enough here.
        ASSERT_TRUE(
            db->ExecSql(("UPDATE DBInfo SET lastUpdate='" + std::string(c.lastUpdate) + "';").c_str()));
        EXPECT_EQ(FileTimeToU64(db->GetLastUpdate()), FileTimeToU64(c.expected));
    }
    ASSERT_TRUE(db->ExecSql("DELETE FROM DBInfo;"));
    // With no DBInfo row, the version is -1 and lastUpdate is zero.
    EXPECT_EQ(db->GetVersion(), -1);
    EXPECT_EQ(FileTimeToU64(db->GetLastUpdate()), 0u);

    // A closed database gives the empty results.
    EXPECT_TRUE(db->Close());
    // A second Close finds nothing open and answers false.
    EXPECT_FALSE(db->Close()) << "nothing open";
    EXPECT_EQ(db->GetVersion(), -1);
    // A closed database still returns an allocated empty list, not null, so callers free it the
    // same way.
    MalwareIdList* ids = db->GetMalwareIds();
    ASSERT_NE(ids, nullptr);
    EXPECT_TRUE(ids->empty());
    db->FreeMalwareIds(ids);
    // While closed, lookups answer 0 and scripts fail.
    EXPECT_EQ(db->GetLSPDBWrapper()->IsLSPURLKnown(L"http://lsp.example/known"), 0);
    EXPECT_FALSE(db->ExecSql("INSERT INTO LSPURLs VALUES('x');"));
}

TEST_F(MalDB, MilitiaViewJoinsMalwareToSpecialists)
{
    IMilitiaDBWrapper* militia = db->GetMilitiaDBWrapper();
    // Malware 1 has joins 100 and 101. Each entry carries the join id, the specialist id and that
    // specialist's GUID as ClassId, in join order.
    const SpecialistJoinList* joins = militia->GetSpecialistJoins(1);
    ASSERT_NE(joins, nullptr);
    ASSERT_EQ(joins->size(), 2u);
    EXPECT_EQ((*joins)[0].SpecialistId, 10);
    EXPECT_EQ((*joins)[0].MalSpecJoinId, 100);
    EXPECT_EQ(GuidToString((*joins)[0].ClassId), L"{b09da2ee-bbed-42d9-b80e-6f8fbfe31930}");
    EXPECT_EQ((*joins)[1].SpecialistId, 11);
    EXPECT_EQ((*joins)[1].MalSpecJoinId, 101);
    militia->FreeSpecialistJoins(joins);

    // The pairing with no Specialist row is left out.
    joins = militia->GetSpecialistJoins(2);
    ASSERT_NE(joins, nullptr);
    // Malware 2 has joins 102 and 103, but 103 names SpecialistId 99, which has no Specialist row,
    // so one entry remains.
    ASSERT_EQ(joins->size(), 1u);
    EXPECT_EQ((*joins)[0].MalSpecJoinId, 102);
    // Having no join row at all gives null rather than an empty list, both for malware 3 and for
    // an id missing from Malware.
    EXPECT_EQ(militia->GetSpecialistJoins(3), nullptr);
    EXPECT_EQ(militia->GetSpecialistJoins(42), nullptr);

    MalwareInfo info;
    info.Reserved = 77;
    militia->GetMalwareInfo(2, &info);
    EXPECT_EQ(info.Name, L"Adware.Beta");
    // ThreatLevel keeps only its low 16 bits: 70000 & 0xFFFF = 4464.
    EXPECT_EQ(info.ThreatLevel, 70000 & 0xFFFF);
    EXPECT_EQ(info.RemoveByDefault, 0);
    // Reserved is never written, so the caller's 77 survives.
    EXPECT_EQ(info.Reserved, 77);
    MalwareInfo untouched;
    untouched.Name = L"keep";
    // For an unknown id, nothing in the struct is written.
    militia->GetMalwareInfo(42, &untouched);
    EXPECT_EQ(untouched.Name, L"keep");

    std::wstring name = L"unchanged";
    const wchar_t* expected[] = {L"MalFiles", L"MalRegKeys", L"MalRegValues"};
    // Kinds 1 to 3 name the three data tables; 0 and 4 leave the string as it was.
    for (int kind = 1; kind <= 3; ++kind) {
        militia->GetTableName(kind, name);
        EXPECT_EQ(name, expected[kind - 1]);
    }
    name = L"unchanged";
    militia->GetTableName(4, name);
    militia->GetTableName(0, name);
    EXPECT_EQ(name, L"unchanged");
}

TEST_F(MalDB, SpecialistViewQueriesAndRows)
{
    ISpecialistDBWrapper* view = db->GetSpecialistDBWrapper();
    ISpecialistDataList* list = nullptr;
    // The list comes back on its first row; Next moves on and returns false past the last row.
    view->Query(L"SELECT Path, FileSize, MD5 FROM MalFiles WHERE MalSpecJoinId=100 ORDER BY MalFileId",
                &list);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetText(0), L"%windir%\\evil.exe");
    // GetInt64 and GetInt read the same integer column at different widths.
    EXPECT_EQ(list->GetInt64(1), 3);
    ASSERT_TRUE(list->Next());
    EXPECT_EQ(list->GetText(0), L"%temp%\\x.dll");
    EXPECT_EQ(list->GetInt(1), 4096);
    EXPECT_FALSE(list->Next());
    view->FreeList(list);

    // No row: null, and no statement stays open.
    list = reinterpret_cast<ISpecialistDataList*>(0x1);
    view->Query(L"SELECT * FROM MalFiles WHERE MalFileId=999", &list);
    EXPECT_EQ(list, nullptr);
    // A statement that does not compile leaves the caller's pointer alone.
    list = nullptr;
    view->Query(L"SELECT * FROM NoSuchTable", &list);
    EXPECT_EQ(list, nullptr);

    // The lookup goes by MalDataID, not MalFileId. Data id 7 matches MalFiles rows 1 and 2, so the
    // row object steps from one to the other; column 0 is MalFileId and column 1 is Path.
    ISpecialistDBData* row = view->GetRowById(L"MalFiles", 7);
    ASSERT_NE(row, nullptr);
    std::wstring text;
    row->GetText(text, 1);
    EXPECT_EQ(text, L"%windir%\\evil.exe");
    EXPECT_TRUE(row->Next()) << "the second row of that data id";
    EXPECT_EQ(row->GetInt(0), 2);
    EXPECT_FALSE(row->Next());
    view->FreeRow(row);

    EXPECT_EQ(view->CountRows(L"MalFiles", 7), 2);
    // The table name matches regardless of case.
    EXPECT_EQ(view->CountRows(L"malregvalues", 8), 1);
    EXPECT_EQ(view->CountRows(L"MalRegKeys", 99), 0);
    // With no matching row, CountRows gives 0 and GetRowById gives null.
    EXPECT_EQ(view->GetRowById(L"MalRegKeys", 99), nullptr);
    // Only the three data tables are ever put into a statement.
    const wchar_t* refused[] = {L"Malware", L"DBInfo", L"MalFiles WHERE 1=1 --",
                                L"MalFiles; DROP TABLE Malware"};
    // Names other than MalFiles, MalRegKeys and MalRegValues, and those names with anything
    // appended, give null and 0 without ever reaching a statement.
    for (const wchar_t* table : refused) {
        EXPECT_EQ(view->GetRowById(table, 7), nullptr) << table;
        EXPECT_EQ(view->CountRows(table, 7), 0) << table;
    }

    // QueryRow returns the first row only; a query with no rows gives null.
    row = view->QueryRow(L"SELECT LHS, RHS FROM MalHostFiles");
    ASSERT_NE(row, nullptr);
    row->GetText(text, 1);
    EXPECT_EQ(text, L"updates.example");
    view->FreeRow(row);
    EXPECT_EQ(view->QueryRow(L"SELECT * FROM MalHostFiles WHERE 0"), nullptr);

    // Close answers true only with no statement left open, so a statement left unfinalized by the
    // calls above would fail here.
    EXPECT_TRUE(db->Close()) << "every statement was finalized";
}

TEST_F(MalDB, LspUrlsAreMatchedAsBoundValues)
{
    ILSPDBWrapper* lsp = db->GetLSPDBWrapper();
    // A known URL answers 5 and an unknown one 0. The URL is bound as a value, so a quote inside
    // it is matched literally. Texts built from quotes and SQL words match nothing and change
    // nothing, as the repeated first lookup shows.
    EXPECT_EQ(lsp->IsLSPURLKnown(L"http://lsp.example/known"), 5);
    EXPECT_EQ(lsp->IsLSPURLKnown(L"http://lsp.example/it's"), 5);
    EXPECT_EQ(lsp->IsLSPURLKnown(L"http://lsp.example/other"), 0);
    EXPECT_EQ(lsp->IsLSPURLKnown(L"x' OR '1'='1"), 0);
    EXPECT_EQ(lsp->IsLSPURLKnown(L"'; DROP TABLE LSPURLs; --"), 0);
    EXPECT_EQ(lsp->IsLSPURLKnown(L"http://lsp.example/known"), 5);
}

// Every refused script changes nothing, including what it did before the
// statement that gave it away.
TEST_F(MalDB, ScriptsBeyondTheDefinitionTablesAreRefusedWhole)
{
    // ATTACH and VACUUM INTO would create these files, so their absence after each case shows the
    // refused statements never ran.
    const std::string attached = dir.Host("attached.db");
    const std::string vacuumed = dir.Host("copy.db");
    const std::string refused[] = {
        "ATTACH DATABASE '" + attached + "' AS x;",
        "ATTACH DATABASE '" + attached + "' AS x; CREATE TABLE x.t(y);",
        "INSERT INTO Malware VALUES(;",
        "INSERT INTO NoSuchTable VALUES(1);",
        "CREATE TABLE Other(x);",
        "CREATE TEMP TABLE t(x);",
        "CREATE VIEW v AS SELECT * FROM Malware;",
        "CREATE TRIGGER tr AFTER INSERT ON Malware BEGIN DELETE FROM MalFiles; END;",
        "CREATE VIRTUAL TABLE v USING fts5(x);",
        "PRAGMA writable_schema=1;",
        "PRAGMA journal_mode=WAL;",
        "PRAGMA page_size=1024;",
        "SELECT load_extension('/nonexistent/x.so');",
        "VACUUM INTO '" + vacuumed + "';",
        "SELECT 1;",
        "ROLLBACK;",
        "DETACH DATABASE main;",
        "ANALYZE;",
        "INSERT INTO sqlite_master VALUES('table','z','z',0,'CREATE TABLE z(y)');",
        "DELETE FROM Malware; COMMIT; ATTACH DATABASE '" + attached + "' AS x;",
    };
    for (const std::string& tail : refused) {
        SCOPED_TRACE(tail);
        // Each tail follows two statements the checks allow. After each refusal the version is
        // still 5 and Malware still has 3 rows, so those two statements were undone or never run.
        // The last tail even tries to COMMIT the DELETE before its ATTACH.
        const std::string script = "DELETE FROM Malware; UPDATE DBInfo SET version=99;\n" + tail;
        EXPECT_FALSE(db->ExecSql(script.c_str()));
        EXPECT_EQ(db->GetVersion(), 5);
        EXPECT_EQ(Count(L"SELECT count(*) FROM Malware"), 3);
        EXPECT_FALSE(Exists(attached));
        EXPECT_FALSE(Exists(vacuumed));
    }
    // None of the objects named by the refused CREATE and sqlite_master tails exists.
    EXPECT_EQ(Count(L"SELECT count(*) FROM sqlite_master WHERE name IN ('Other','v','tr','z')"), 0);
    EXPECT_EQ(ReadBytes(dir.Host("database.db")).substr(0, 6).find("SQLite"), std::string::npos)
        << "still keyed";
}

TEST_F(MalDB, ScriptsWithinTheDefinitionTablesRun)
{
    // Transactions and savepoints inside a script are allowed.
    EXPECT_TRUE(db->ExecSql("BEGIN; INSERT INTO LSPURLs VALUES('http://new.example'); COMMIT;"));
    EXPECT_TRUE(db->ExecSql("SAVEPOINT s; DELETE FROM MalHostFiles; RELEASE s;"));
    // Schema changes within the definition tables are allowed: columns, indexes, INSERT ...
    // SELECT, and dropping MalHostFiles and making it anew with AUTOINCREMENT.
    EXPECT_TRUE(db->ExecSql(
        "UPDATE DBInfo SET version=6;\n"
        "ALTER TABLE MalHostFiles ADD COLUMN Extra TEXT;\n"
        "CREATE INDEX idxKeys ON MalRegKeys(KeyPath);\n"
        "INSERT INTO Malware SELECT 4, Name || '.B', ThreatLevel, 1 FROM Malware WHERE MalwareID=1;\n"
        "DROP INDEX idxKeys;\n"
        "DROP TABLE MalHostFiles;\n"
        "CREATE TABLE MalHostFiles(MalHostFileID INTEGER PRIMARY KEY AUTOINCREMENT, LHS, RHS, "
        "MalSpecJoinID);\n"
        "INSERT INTO MalHostFiles(LHS, RHS, MalSpecJoinID) VALUES('0.0.0.0', 'ads.example', 102);\n"));
    EXPECT_EQ(db->GetVersion(), 6);
    EXPECT_EQ(Count(L"SELECT count(*) FROM Malware"), 4);
    EXPECT_EQ(db->GetLSPDBWrapper()->IsLSPURLKnown(L"http://new.example"), 5);
    // Count reads the first row, and the one row of the new table got MalHostFileID 1.
    EXPECT_EQ(Count(L"SELECT MalHostFileID FROM MalHostFiles"), 1);
}

// A dump spells line breaks in texts with replace() and char(): such a
// script runs.
TEST_F(MalDB, DumpFunctionsRun)
{
    // In C++, '\\n' puts a backslash and an n into the SQL. replace turns them into char(10), the
    // line break looked up on the next line.
    EXPECT_TRUE(db->ExecSql("INSERT INTO LSPURLs VALUES(replace('http://a\\nb','\\n',char(10)));"));
    EXPECT_EQ(db->GetLSPDBWrapper()->IsLSPURLKnown(L"http://a\nb"), 5);
}

// LSPURLs holds 2 rows; this makes it 2 << doublings (each text `width`
// characters), which the statements after it can join.
std::string MoreRows(int doublings, std::size_t width = 8)
{
    // The UPDATE first lengthens both URLs by width w's, then each INSERT copies every row with a
    // digit appended. MoreRows(6) gives 2 << 6 = 128 rows.
    std::string script = "UPDATE LSPURLs SET LSPURL=LSPURL||'" + std::string(width, 'w') + "';\n";
    for (int i = 0; i < doublings; ++i)
        script += "INSERT INTO LSPURLs SELECT LSPURL||'" + std::to_string(i) + "' FROM LSPURLs;\n";
    return script;
}

// MalHostFiles made anew with `columns` columns.
std::string WideHostFiles(int columns)
{
    // WideHostFiles(3) gives "DROP TABLE MalHostFiles; CREATE TABLE MalHostFiles(c1, c2, c3);".
    std::string script = "DROP TABLE MalHostFiles; CREATE TABLE MalHostFiles(c1";
    for (int i = 2; i <= columns; ++i)
        script += ", c" + std::to_string(i);
    return script + ");\n";
}

// `count` values made of LSPURL.
std::string WideValues(int count)
{
    // WideValues(2) gives "LSPURL||'1', LSPURL||'2'", one value for each column of a WideHostFiles
    // table.
    std::string values = "LSPURL||'1'";
    for (int i = 2; i <= count; ++i)
        values += ", LSPURL||'" + std::to_string(i) + "'";
    return values;
}

DefinitionsScriptLimits WithHeap(std::uint64_t bytes)
{
    // A copy of the default limits with only the heap budget changed.
    DefinitionsScriptLimits limits = kDefinitionsScriptLimits;
    limits.heapBytes = bytes;
    return limits;
}

// Scripts that would run without end or fill the disk are stopped and
// change nothing: recursion and the functions that build values at will
// are refused when compiled, a value over a megabyte fails its statement,
// a script past the file's cap, its steps or its time is stopped where it
// stands, and one that needs more columns or memory than definitions do
// fails its statement.
TEST_F(MalDB, RunawayScriptsAreStoppedAndChangeNothing)
{
    // SetScriptLimits is reached through the concrete wrapper.
    auto* wrapper = dynamic_cast<CMalDBWrapper*>(db);
    ASSERT_NE(wrapper, nullptr);
    // A byte copy of the file, used to show that each refused script leaves it unchanged.
    const std::string before = ReadBytes(dir.Host("database.db"));
    using std::chrono::seconds;
    constexpr std::uint64_t kMany = std::uint64_t(1) << 60;
    // A five-way self-join on a condition no row meets. With 128 rows it visits 128^5, about
    // 3.4e10 combinations, and inserts nothing, so only the step budget or the clock ends it.
    const std::string crossJoin = "INSERT INTO LSPURLs SELECT a.LSPURL FROM LSPURLs a, LSPURLs b, LSPURLs c, "
                                  "LSPURLs d, LSPURLs e WHERE e.LSPURL || a.LSPURL = 'none';";
    struct Case {
        std::wstring why; // as the refusal is logged
        std::string script;
        // Braced limits give, in order, the step budget, the time budget and how many bytes one
        // script may add to the file, as the cases below use them.
        DefinitionsScriptLimits limits;
    };
    // Tracing the cases: 600,000-character URLs doubled pass a megabyte each. 2 << 40 rows of
    // 1,000 characters would pass the 1 MiB growth cap long before finishing. 65 columns exceed
    // what is allowed. The memory case builds 60 values of 400,000 characters, about 48 MB as
    // UTF-16, against a 16 MiB heap.
    const Case cases[] = {
        {L"the script holds a WITH clause",
         "INSERT INTO LSPURLs SELECT x FROM (WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) "
         "SELECT x FROM c);",
         kDefinitionsScriptLimits},
        {L"the script calls the function zeroblob", "INSERT INTO LSPURLs VALUES(zeroblob(50000000));",
         kDefinitionsScriptLimits},
        {L"the script calls the function randomblob", "INSERT INTO LSPURLs VALUES(randomblob(1000));",
         kDefinitionsScriptLimits},
        {L"the script calls the function printf", "INSERT INTO LSPURLs VALUES(printf('%.*c', 500000, 'x'));",
         kDefinitionsScriptLimits},
        {L"string or blob too big", MoreRows(0, 600000) + "UPDATE LSPURLs SET LSPURL=LSPURL||LSPURL;",
         kDefinitionsScriptLimits},
        {L"the definitions would grow by more than 1 MB or the disk is full",
         MoreRows(40, 1000),
         {kMany, seconds(600), 1 << 20}},
        {L"the script takes more work than any definitions need",
         MoreRows(6) + crossJoin,
         {1'000'000, seconds(600), kMany}},
        {L"the script runs longer than any definitions need",
         MoreRows(6) + crossJoin,
         {kMany, seconds(1), kMany}},
        {L"too many columns on MalHostFiles", WideHostFiles(65), kDefinitionsScriptLimits},
        // Each value of a row is built before the row: 60 of 800 kB (UTF-16).
        {L"the script needs more than 16 MB of memory, more than any definitions need, or the memory is "
         L"short",
         MoreRows(0, 400000) + WideHostFiles(60) + "INSERT INTO MalHostFiles SELECT " + WideValues(60) +
             " FROM LSPURLs;",
         WithHeap(16 << 20)},
    };
    std::wstring refused;
    // Captures the reason of the last refusal from the debug log; 28 is the length of the
    // "Definitions script refused: " prefix. SetSink returns the previous sink, which is restored
    // after the loop.
    const auto sink = platform::debug::SetSink([&](const std::wstring& line) {
        if (line.starts_with(L"Definitions script refused: "))
            refused = line.substr(28);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.why));
        refused.clear();
        // Limits stay in force until changed, so each case sets its own.
        wrapper->SetScriptLimits(c.limits);
        // The leading version=6 must be undone together with the refused rest.
        EXPECT_FALSE(db->ExecSql(("UPDATE DBInfo SET version=6;\n" + c.script).c_str()));
        EXPECT_EQ(refused, c.why + L"\n");
        EXPECT_EQ(db->GetVersion(), 5);
        EXPECT_EQ(Count(L"SELECT count(*) FROM LSPURLs"), 2);
        // The file is unchanged to the byte, so the refusal left no partial write behind.
        EXPECT_EQ(ReadBytes(dir.Host("database.db")), before);
    }
    platform::debug::SetSink(sink);
    // Within its budget the same work is done.
    wrapper->SetScriptLimits(kDefinitionsScriptLimits);
    // The same doubling, bounded at 128 rows, runs under the default limits.
    EXPECT_TRUE(db->ExecSql(MoreRows(6).c_str()));
    EXPECT_EQ(Count(L"SELECT count(*) FROM LSPURLs"), 128);
    // The cap is on what one script adds: definitions that have grown past
    // it update by update still take the next update.
    const std::string widen = "UPDATE LSPURLs SET LSPURL=LSPURL||'" + std::string(10000, 'g') + "';";
    // Adds 10,000 characters to each of the 128 rows, about 1.28 million in all, which pushes the
    // file past 1 MiB.
    EXPECT_TRUE(db->ExecSql(widen.c_str()));
    ASSERT_GT(std::filesystem::file_size(dir.Host("database.db")), std::uintmax_t(1) << 20);
    wrapper->SetScriptLimits({kMany, seconds(600), 1 << 20});
    // A small insert still runs under the 1 MiB growth cap, so the cap counts what this script
    // adds, not the file's size.
    EXPECT_TRUE(db->ExecSql("INSERT INTO LSPURLs VALUES('http://one.more');"));
    EXPECT_EQ(Count(L"SELECT count(*) FROM LSPURLs"), 129);
}

// Keeps the engine's heap (the whole process's) under `bytes` while it
// lives: a check that fails to refuse a statement ends in an out-of-memory
// error instead of taking the machine's memory.
class HeapCap {
public:
    // sqlite3_hard_heap_limit64 returns the limit it replaces, which is kept for the destructor.
    // sqlite3_memory_highwater(1) resets the peak, so Peak measures from here.
    explicit HeapCap(sqlite3_int64 bytes) : m_before(sqlite3_hard_heap_limit64(bytes))
    {
        sqlite3_memory_highwater(1);
    }
    // Restores the earlier limit; copying is deleted so the restore happens once.
    ~HeapCap() { sqlite3_hard_heap_limit64(m_before); }
    HeapCap(const HeapCap&) = delete;
    HeapCap& operator=(const HeapCap&) = delete;
    // The engine's peak since the last call (or the cap's start).
    static sqlite3_int64 Peak() { return sqlite3_memory_highwater(1); }

private:
    sqlite3_int64 m_before;
};

// One MiB in bytes.
constexpr sqlite3_int64 kMiB = 1 << 20;

// Statements whose compile costs more than their length are refused before
// the engine compiles them, with the memory of the engine bounded
// throughout: WITH clauses, compound and sub-selects, generated columns,
// and statements longer than a dump's.
TEST_F(MalDB, StatementsADumpDoesNotNeedAreRefusedBeforeTheyCompile)
{
    const std::string before = ReadBytes(dir.Host("database.db"));
    // Each of the 30 generated columns is the previous one twice over, so c30 would be c0 repeated
    // 2^30 times.
    std::string generated = "DROP TABLE MalHostFiles; CREATE TABLE MalHostFiles(c0";
    for (int i = 1; i <= 30; ++i)
        generated += ", c" + std::to_string(i) + " AS (c" + std::to_string(i - 1) + "||c" +
                     std::to_string(i - 1) + ")";
    generated += "); INSERT INTO LSPURLs SELECT c30 FROM MalHostFiles;";
    // The 2000 WHEN arms, 1000 OR terms and 15000 rows make statements longer than a dump's. Only
    // the rows come back at the end, where 15000 of them alone still run.
    std::string longCase = "INSERT INTO LSPURLs VALUES(CASE 1";
    for (int i = 0; i < 2000; ++i)
        longCase += " WHEN " + std::to_string(i) + " THEN 'x'";
    longCase += " END);";
    std::string longJoin =
        "INSERT INTO LSPURLs SELECT a.LSPURL FROM LSPURLs a JOIN LSPURLs b ON (a.LSPURL='0'";
    for (int i = 1; i < 1000; ++i)
        longJoin += " OR b.LSPURL=a.LSPURL||'" + std::to_string(i) + "'";
    longJoin += ");";
    std::string longRows = "INSERT INTO LSPURLs VALUES('0')";
    // substr(31) drops the 31 characters of the leading INSERT ... VALUES('0'). The refused case
    // then holds 15000 + 14999 rows in one statement.
    for (int i = 1; i < 15000; ++i)
        longRows += ",('" + std::to_string(i) + "')";
    // A WITH chain shorter than 1 KiB whose compile would cost far more than its length.
    const std::string chain = testsupport::WithChainStatement(22);
    ASSERT_LT(chain.size(), 1024u);
    struct Case {
        std::wstring why;
        std::string script;
    };
    const Case cases[] = {
        {L"the script holds a WITH clause", chain},
        {L"the script holds a WITH clause", "INSERT INTO LSPURLs WITH c(x) AS (SELECT 'x') SELECT x FROM c;"},
        {L"the script holds a compound select",
         "INSERT INTO LSPURLs SELECT LSPURL FROM LSPURLs UNION ALL SELECT LSPURL FROM LSPURLs;"},
        {L"the script holds a sub-select",
         "INSERT INTO LSPURLs SELECT a.LSPURL FROM (SELECT LSPURL FROM LSPURLs) a;"},
        {L"the script holds a sub-select",
         "DELETE FROM LSPURLs WHERE LSPURL IN (SELECT LSPURL FROM LSPURLs);"},
        {L"the script holds a sub-select", "INSERT INTO LSPURLs VALUES((SELECT 'x'));"},
        {L"the script holds a query outside an INSERT", "UPDATE LSPURLs SET LSPURL='x'; SELECT 1;"},
        {L"the script holds a generated column", generated},
        {L"the script holds a generated column",
         "ALTER TABLE LSPURLs ADD COLUMN x TEXT GENERATED ALWAYS AS (LSPURL||LSPURL);"},
        {L"a statement of the script is longer than any definitions need", longCase},
        {L"a statement of the script is longer than any definitions need", longJoin},
        {L"a statement of the script is longer than any definitions need",
         longRows + longRows.substr(31) + ";"},
    };
    std::wstring refused;
    const auto sink = platform::debug::SetSink([&](const std::wstring& line) {
        if (line.starts_with(L"Definitions script refused: "))
            refused = line.substr(28);
    });
    // Far above what a refused statement costs, far below what the chain
    // takes compiled.
    HeapCap cap(1024 * kMiB);
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::text::ToUtf8(c.why) + ": " + c.script.substr(0, 80));
        refused.clear();
        // Resets the peak so each case is measured alone. Staying under 64 MiB shows the refusal
        // came before the engine compiled the statement.
        HeapCap::Peak();
        EXPECT_FALSE(db->ExecSql(("UPDATE DBInfo SET version=6;\n" + c.script).c_str()));
        EXPECT_LT(HeapCap::Peak(), 64 * kMiB);
        EXPECT_EQ(refused, c.why + L"\n");
        EXPECT_EQ(db->GetVersion(), 5);
        EXPECT_EQ(Count(L"SELECT count(*) FROM LSPURLs"), 2);
        EXPECT_TRUE(ReadBytes(dir.Host("database.db")) == before) << "the file changed";
    }
    platform::debug::SetSink(sink);
    // The same words in texts and quoted names are only values and names,
    // and a dump's long statement of rows runs.
    const std::string words = "INSERT INTO LSPURLs VALUES('WITH x SELECT UNION'); -- WITH SELECT\n"
                              "/* UNION */ INSERT INTO \"LSPURLs\" VALUES('(SELECT ''a'')');\n" +
                              longRows + ";";
    // Keywords inside texts, comments and quoted names trigger no refusal, and the 15000-row
    // statement runs: 2 rows, plus 2, plus 15000, make 15004.
    EXPECT_TRUE(db->ExecSql(words.c_str()));
    EXPECT_EQ(Count(L"SELECT count(*) FROM LSPURLs"), 15004);
}

// A dump of the definitions by the sqlite3 shell runs as it stands: line
// breaks, quotes, NULL, blobs, negative numbers, an AUTOINCREMENT table's
// sequence and the indexes.
TEST_F(MalDB, TheShellsDumpOfDefinitionsRuns)
{
    const std::string source = dir.Host("source.db");
    const std::string schema = std::string(kDefinitions).substr(std::string(kDefinitions).find("CREATE"));
    // The shell builds an unkeyed database with rows a dump must spell out specially: a line
    // break, a doubled quote, NULL, a blob, negative numbers, and an AUTOINCREMENT table whose
    // sequence the dump writes to sqlite_sequence.
    const ToolResult made =
        RunTool({"sqlite3", source,
                 "BEGIN;" + schema.substr(0, schema.rfind("COMMIT")) +
                     "DROP TABLE MalHostFiles; CREATE TABLE MalHostFiles(MalHostFileID INTEGER PRIMARY KEY "
                     "AUTOINCREMENT, LHS TEXT, RHS TEXT, MalSpecJoinID INTEGER);"
                     "INSERT INTO MalHostFiles(LHS, RHS, MalSpecJoinID) VALUES('0.0.0.0', 'a.example', 102), "
                     "('::1', NULL, -7);"
                     "INSERT INTO MalRegValues VALUES(2,1,'Multi','line one' || char(10) || 'it''s two',"
                     "x'00ff',101,-8);"
                     "COMMIT;"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    const ToolResult dump = RunTool({"sqlite3", source, ".dump"});
    ASSERT_EQ(dump.exitCode, 0) << dump.output;
    ASSERT_NE(dump.output.find("sqlite_sequence"), std::string::npos) << dump.output;

    // The dump runs against a new file.
    ASSERT_TRUE(db->Open(dir.Win(L"fresh.db")));
    EXPECT_TRUE(db->ExecSql(dump.output.c_str())) << platform::text::ToUtf8(db->GetLastError());
    EXPECT_EQ(db->GetVersion(), 5);
    EXPECT_EQ(Count(L"SELECT count(*) FROM MalHostFiles"), 2);
    EXPECT_EQ(Count(L"SELECT count(*) FROM MalRegValues WHERE GoodData='line one' || char(10) || 'it''s two' "
                    L"AND HijackedData=x'00ff' AND MalDataID=-8"),
              1);
    // The two inserted rows left the sequence at 2.
    EXPECT_EQ(Count(L"SELECT seq FROM sqlite_sequence WHERE name='MalHostFiles'"), 2);
    EXPECT_EQ(Count(L"SELECT count(*) FROM sqlite_master WHERE name='idxMalFilesMD5'"), 1);
}

// A stop reaches a statement while the engine compiles it, where the
// progress handler never runs. Every statement the checks let through
// compiles in moments; this one, a long list of rows, is let through by a
// configuration of the test's own, and the engine spends seconds and
// gigabytes on it unless the stop reaches it. (The engine looks for a stop
// between the words of a statement, at the spaces: the rows are written
// one a line, as dumps write them.)
TEST_F(MalDB, StopReachesAStatementWhileItCompiles)
{
    constexpr std::uint64_t kMany = std::uint64_t(1) << 60;
    // Every budget is set so high that only the stop can end the statement. statementBytes of 2^29
    // lets the 20 MiB statement past the length check.
    DefinitionsScriptLimits limits{kMany, std::chrono::hours(1), kMany};
    limits.statementWords = std::size_t(1) << 40;
    limits.queryWords = limits.statementWords;
    limits.statementBytes = std::uint64_t(1) << 29;
    limits.heapBytes = std::uint64_t(1) << 40;
    dynamic_cast<CMalDBWrapper*>(db)->SetScriptLimits(limits);
    std::string rows = "INSERT INTO LSPURLs VALUES('x')";
    // Reserving up front spares repeated reallocation while about 20 MiB of rows, one per line,
    // are appended.
    rows.reserve(std::size_t(24) << 20);
    while (rows.size() < (std::size_t(20) << 20))
        rows += ",\n('x')";
    rows += ";";

    HeapCap cap(1024 * kMiB);
    // The memory in use before the script, so the stopper can tell when the engine holds the
    // statement's copy plus 32 MiB of compile work.
    const sqlite3_int64 base = sqlite3_memory_used();
    std::atomic<bool> done{false};
    // The stopper yields until compiling is under way, then calls StopScripts every 5 ms until
    // ExecSql returns. done ends both loops, including the first if the script fails before that
    // point.
    std::thread stopper([&] {
        // Once the engine has copied the statement and compiles it; then
        // again and again, as the engine host's cancel does each time it
        // looks.
        while (!done.load() && sqlite3_memory_used() < base + sqlite3_int64(rows.size()) + 32 * kMiB)
            std::this_thread::yield();
        while (!done.load()) {
            db->StopScripts();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::wstring refused;
    const auto sink = platform::debug::SetSink([&](const std::wstring& line) {
        if (line.starts_with(L"Definitions script refused: "))
            refused = line.substr(28);
    });
    EXPECT_FALSE(db->ExecSql(("UPDATE DBInfo SET version=6;\n" + rows).c_str()));
    done.store(true);
    stopper.join();
    platform::debug::SetSink(sink);
    EXPECT_EQ(refused, L"the script was stopped\n");
    // Staying under 512 MiB shows the stop ended the compile well short of the memory it would
    // otherwise take.
    EXPECT_LT(HeapCap::Peak(), 512 * kMiB);
    EXPECT_EQ(db->GetVersion(), 5);
    EXPECT_EQ(Count(L"SELECT count(*) FROM LSPURLs"), 2);
}

// A stop reaches a script that runs (from another thread): it ends at once,
// takes back what it did, and no later script runs.
TEST_F(MalDB, StopEndsTheRunningScriptAndRefusesLaterOnes)
{
    // Nothing but the stop ends this one.
    dynamic_cast<CMalDBWrapper*>(db)->SetScriptLimits(
        {std::uint64_t(1) << 60, std::chrono::hours(1), std::uint64_t(1) << 60});
    // 2 << 8 = 512 rows joined five ways with themselves never finish under these limits.
    const std::string endless = MoreRows(8) +
                                "INSERT INTO LSPURLs SELECT a.LSPURL FROM LSPURLs a, LSPURLs b, LSPURLs c, "
                                "LSPURLs d, LSPURLs e WHERE e.LSPURL || a.LSPURL = 'none';";
    std::thread stopper([&] {
        // Once the script's first rows are on their way to the disk.
        while (!Exists(dir.Host("database.db-journal")))
            std::this_thread::yield();
        // The journal file appears once the script starts writing, so this stop lands in the
        // middle of the script.
        db->StopScripts();
    });
    std::vector<std::wstring> refused;
    const auto sink = platform::debug::SetSink([&](const std::wstring& line) {
        if (line.starts_with(L"Definitions script refused: "))
            refused.push_back(line.substr(28));
    });
    EXPECT_FALSE(db->ExecSql(endless.c_str()));
    stopper.join();
    // The stopped script's rows are taken back, leaving the original 2.
    EXPECT_EQ(Count(L"SELECT count(*) FROM LSPURLs"), 2);
    // After a stop, the wrapper refuses every later script.
    EXPECT_FALSE(db->ExecSql("INSERT INTO LSPURLs VALUES('http://after');"));
    EXPECT_EQ(db->GetLSPDBWrapper()->IsLSPURLKnown(L"http://after"), 0);
    platform::debug::SetSink(sink);
    // Two refusals in order: first the running script, then the later one.
    EXPECT_EQ(refused, (std::vector<std::wstring>{L"the script was stopped\n", L"scripts were stopped\n"}));
}

TEST_F(MalDB, IncrementalUpdatesApplyInVersionOrder)
{
    // Each file holds one step whose key names the version it starts from and the one it reaches.
    MakeUpdate("u56.db", {{"5_6", "UPDATE DBInfo SET version=6; INSERT INTO Malware VALUES(6,'Six',1,1);"}});
    MakeUpdate("u67.db",
               {{"6_7", "UPDATE DBInfo SET version=7; INSERT INTO Malware VALUES(7,'Seven',1,1);"}});

    // In the wrong order nothing applies.
    LONG version = -99;
    // u67 needs version 6 first. Found at 5, it applies nothing, and the out version reports the 5
    // still in force.
    EXPECT_FALSE(db->ApplyIncrementalUpdates({dir.Win(L"u67.db"), dir.Win(L"u56.db")}, &version));
    EXPECT_EQ(version, 5);
    EXPECT_EQ(db->GetVersion(), 5);

    // The join cache is rebuilt after an update.
    ASSERT_NE(db->GetMilitiaDBWrapper()->GetSpecialistJoins(1), nullptr);
    // The call just before filled the join cache, which must still answer for malware 1 after the
    // update. Malware grows from 3 rows to 5 with Six and Seven.
    EXPECT_TRUE(db->ApplyIncrementalUpdates({dir.Win(L"u56.db"), dir.Win(L"u67.db")}, &version));
    EXPECT_EQ(version, 7);
    EXPECT_EQ(db->GetVersion(), 7);
    EXPECT_EQ(Count(L"SELECT count(*) FROM Malware"), 5);
    ASSERT_NE(db->GetMilitiaDBWrapper()->GetSpecialistJoins(1), nullptr);

    // A missing update file after a success keeps the result and is not made.
    MakeUpdate("u78.db", {{"7_8", "UPDATE DBInfo SET version=8;"}});
    // After u78 succeeds, the missing second file is only skipped: the result is true with version
    // 8. On its own, the missing file makes the call fail and the version stays.
    EXPECT_TRUE(db->ApplyIncrementalUpdates({dir.Win(L"u78.db"), dir.Win(L"missing.db")}, &version));
    EXPECT_EQ(version, 8);
    // The attempt does not create the missing path.
    EXPECT_FALSE(Exists(dir.Host("missing.db")));
    EXPECT_FALSE(db->ApplyIncrementalUpdates({dir.Win(L"missing.db")}, &version));
    EXPECT_EQ(version, 8);
}

TEST_F(MalDB, UpdateFileWithSeveralStepsContinuesFromEachNewVersion)
{
    // After applying 5_6, the wrapper looks for a step from 6 in the same file and applies it too.
    MakeUpdate("chain.db",
               {{"5_6", "UPDATE DBInfo SET version=6;"},
                {"6_7", "UPDATE DBInfo SET version=7; INSERT INTO LSPURLs VALUES('http://seven');"}});
    LONG version = 0;
    EXPECT_TRUE(db->ApplyIncrementalUpdates({dir.Win(L"chain.db")}, &version));
    EXPECT_EQ(version, 7);
    EXPECT_EQ(db->GetLSPDBWrapper()->IsLSPURLKnown(L"http://seven"), 5);
}

TEST_F(MalDB, RefusedUpdateLeavesThePreviousVersionAnswering)
{
    const std::string attached = dir.Host("evil.db");
    MakeUpdate("ok.db", {{"5_6", "UPDATE DBInfo SET version=6;"}});
    // The update file's name differs from evil.db, the ATTACH target, whose absence afterwards
    // shows the ATTACH never ran.
    MakeUpdate("evil.db.update",
               {{"6_7", "UPDATE DBInfo SET version=7; DELETE FROM Malware; ATTACH DATABASE '" + attached +
                            "' AS x;"}});
    MakeUpdate("broken.db",
               {{"6_7", "UPDATE DBInfo SET version=7; DELETE FROM Malware; INSERT INTO Malware VALUES(;"}});
    LONG version = 0;
    // ok.db moves the definitions to 6 and stays applied although evil.db.update is refused. The
    // call returns false, with version 6.
    EXPECT_FALSE(db->ApplyIncrementalUpdates({dir.Win(L"ok.db"), dir.Win(L"evil.db.update")}, &version));
    EXPECT_EQ(version, 6);
    EXPECT_FALSE(db->ApplyIncrementalUpdates({dir.Win(L"broken.db")}, &version));
    EXPECT_EQ(version, 6);
    EXPECT_EQ(db->GetVersion(), 6);
    // Neither refused step's DELETE FROM Malware took effect.
    EXPECT_EQ(Count(L"SELECT count(*) FROM Malware"), 3);
    EXPECT_FALSE(Exists(attached));
}

TEST(MalDBWithoutHost, NothingOpensAndErrorsSaySo)
{
    // A wrapper built without a host fails every operation, and its error text says it is not
    // initialized.
    auto* db = new CMalDBWrapper(nullptr);
    EXPECT_FALSE(db->Open(L"C:\\database.db"));
    EXPECT_EQ(db->GetLastError(), L"DBWrapper Error: DBWrapper not initialized\n");
    LONG version = 3;
    EXPECT_FALSE(db->ApplyIncrementalUpdates({L"C:\\u.db"}, &version));
    // The out version is left as the caller set it.
    EXPECT_EQ(version, 3);
    EXPECT_FALSE(db->ExecSql("CREATE TABLE Malware(x);"));
    db->Release();
}

TEST(MalDBKey, IsASettingWithTheBuiltInDefault)
{
    // The built-in default key.
    EXPECT_EQ(DefinitionsDatabaseKey(), "C9E31D07B5AA4c83E06B7F1D2C5A91E4");
    SetDefinitionsDatabaseKey("other key");
    EXPECT_EQ(DefinitionsDatabaseKey(), "other key");
    // Setting an empty key returns to the default, which also leaves later tests on the built-in
    // key.
    SetDefinitionsDatabaseKey("");
    EXPECT_EQ(DefinitionsDatabaseKey(), "C9E31D07B5AA4c83E06B7F1D2C5A91E4");
}

// Short of memory, the definitions come whole or not at all: a malware table
// or a specialist pairing cut short would scan without some of them and
// say nothing.
TEST_F(MalDB, ShortOfMemoryListsComeWholeOrNotAtAll)
{
    // Each pass arms an allocation failure after n allocations, catches bad_alloc, and returns
    // what DisarmAllocationFailure reports about whether the failure was hit.
    const auto listRuns = testsupport::ForEachFailingAllocation([&](long n) {
        MalwareRecordList* list = nullptr;
        testsupport::FailAllocationAfter(n);
        try {
            list = db->GetMalwareList();
        } catch (const std::bad_alloc&) {
        }
        const bool failed = testsupport::DisarmAllocationFailure();
        // A list that does come back must hold all 3 rows, never part of them.
        if (list) {
            EXPECT_EQ(list->size(), 3u) << "allocation " << n;
        }
        // FreeMalwareList is called on a null list as well.
        db->FreeMalwareList(list);
        return failed;
    });
    EXPECT_GT(listRuns, 0);

    IMilitiaDBWrapper* militia = db->GetMilitiaDBWrapper();
    const auto joinRuns = testsupport::ForEachFailingAllocation([&](long n) {
        // Reopening empties the join cache, so each pass fills it anew under the armed failure.
        db->Close(); // a fresh cache each time
        EXPECT_TRUE(db->Open(dir.Win(L"database.db")));
        testsupport::FailAllocationAfter(n);
        try {
            militia->GetSpecialistJoins(2);
        } catch (const std::bad_alloc&) {
        }
        const bool failed = testsupport::DisarmAllocationFailure();
        // Once the failure is disarmed, a lookup must still give both joins of malware 1; a cache
        // left partly filled would answer with fewer.
        const SpecialistJoinList* joins = militia->GetSpecialistJoins(1);
        EXPECT_TRUE(joins && joins->size() == 2u) << "allocation " << n << ": the cache stayed short";
        militia->FreeSpecialistJoins(joins);
        return failed;
    });
    // At least one pass ran.
    EXPECT_GT(joinRuns, 0);
}

} // namespace
