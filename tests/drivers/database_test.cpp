// The driver database: the upgrade, the ignore list and the scan history,
// checked with the sqlite3 shell.
#include "driver_fixture.h"
#include "drivers/DBManager.h"
#include "platform/fs.h"

using namespace drvtest;
using namespace drivers;

namespace {

// Runs against a drive C made under the test base and inspects the database file through the
// sqlite3 shell; every test is skipped where that shell is absent.
class DatabaseTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        if (Shell("command -v sqlite3").empty())
            GTEST_SKIP() << "sqlite3 is not installed";
        // dir_ is the host folder behind folder_, where CDBManager puts drv_db.db.
        dir_ = MakeDriveC();
        folder_ = L"C:\\ProgramData\\Tavlo\\";
        stdfs::path host;
        // Only checks that the file's Windows path maps to a host path; the mapped path is not
        // used further.
        ASSERT_TRUE(platform::fs::ToHostPath(folder_ + L"drv_db.db", host));
    }

    // Writes the statements to a file and feeds them to sqlite3 on stdin with stderr merged, so a
    // SQL error shows up in the compared output.
    std::string Sql(const std::string& statements)
    {
        WriteFile(base_ / "q.sql", statements);
        return Shell("sqlite3 '" + (dir_ / "drv_db.db").string() + "' < '" + (base_ / "q.sql").string() +
                     "' 2>&1");
    }

    // A file as delivered: the three tables, positions 0-13 of history_items.
    void Delivered(const std::string& extra = "")
    {
        // extra lands inside the history_items column list, so a test can deliver a file that
        // already has some of the newer columns.
        Sql("CREATE TABLE ignore_item (id INTEGER PRIMARY KEY, hardwareid TEXT, name TEXT, company TEXT, "
            "type "
            "TEXT, drvtype INTEGER);CREATE TABLE scan (id INTEGER PRIMARY KEY, timestamp TEXT);CREATE TABLE "
            "history_items (id INTEGER PRIMARY KEY, scanid INTEGER, state INTEGER, drv_type INTEGER, "
            "manu_name "
            "TEXT, MD5 TEXT, vendor_url TEXT, drv_url TEXT, name TEXT, filepath TEXT, version TEXT, "
            "drvitemid "
            "INTEGER, type TEXT, new_version TEXT" +
            extra + ");");
    }

    // Fills the class fields because the database stores classDescription as an ignore row's type
    // and classGuid as a history row's class_guid.
    static std::unique_ptr<CDrvDriver> Driver(int id, int status, std::vector<std::wstring> hw,
                                              std::wstring name = L"Card")
    {
        auto d = std::make_unique<CDrvDriver>();
        d->id = id;
        d->status = status;
        d->state = kStateScanned;
        d->hardwareIds = std::move(hw);
        d->name = std::move(name);
        d->classDescription = L"Display adapters";
        d->classGuid = L"{4d36e968-e325-11ce-bfc1-08002be10318}";
        return d;
    }

    stdfs::path dir_;
    std::wstring folder_;
};

// The shell prints the joined names followed by a newline; the expected list is the fourteen
// delivered columns followed by the twelve that Open adds, in that order.
const char kColumns[] = "SELECT group_concat(name, ',') FROM pragma_table_info('history_items');";
const char kAllColumns[] =
    "id,scanid,state,drv_type,manu_name,MD5,vendor_url,drv_url,name,filepath,version,"
    "drvitemid,type,new_version,device_description,device_setupclass,exe_name,hid_list,"
    "cid_list,server_driver_id,inf_name,inf_md5,matched_hid,device_instance_id,class_guid,"
    "setup_archive\n";

// Open on a delivered file adds the columns it lacks, skipping device_description, and a second
// Open adds neither columns nor a second version row; each db is scoped so it is closed before the
// shell reads the file.
TEST_F(DatabaseTest, UpgradeAddsEachMissingColumnAndTheVersionRowOnce)
{
    // One of the new columns already there must not stop the others.
    Delivered(", device_description TEXT");
    {
        CDBManager db(folder_);
        ASSERT_EQ(db.Open(), 1);
    }
    EXPECT_EQ(Sql(kColumns), kAllColumns);
    EXPECT_EQ(Sql("SELECT ver_num FROM version;"), "1\n");
    {
        CDBManager db(folder_);
        ASSERT_EQ(db.Open(), 1);
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM version;"), "1\n");
    // Open leaves the file in WAL journal mode.
    EXPECT_EQ(Sql("PRAGMA journal_mode;"), "wal\n");
}

TEST_F(DatabaseTest, MissingOrEmptyFileGetsTheTablesAndADamagedOneIsLeftAlone)
{
    {
        CDBManager db(folder_);
        ASSERT_EQ(db.Open(), 1);
    }
    EXPECT_EQ(Sql(kColumns), kAllColumns);
    // A file left empty (and one of SQLite's own without a table) too.
    for (const char* what : {"empty", "no table"}) {
        // The WAL and shared-memory files left by the previous pass are removed so they are not
        // applied to the file replaced below.
        stdfs::remove(dir_ / "drv_db.db-wal");
        stdfs::remove(dir_ / "drv_db.db-shm");
        WriteFile(dir_ / "drv_db.db", "");
        // Setting user_version turns the empty file into a valid SQLite file that still holds no
        // table.
        if (std::string(what) == "no table")
            Sql("PRAGMA user_version=1;");
        {
            CDBManager db(folder_);
            ASSERT_EQ(db.Open(), 1) << what;
            CDrvSoftware program;
            program.name = L"Tool";
            EXPECT_EQ(db.AddIgnoredItem(program), 1) << what;
        }
        EXPECT_EQ(Sql(kColumns), kAllColumns) << what;
    }

    // Bytes that are no SQLite file make Open answer 0 with a reason, and the file must not be
    // rewritten or replaced.
    const std::string junk(4096, 'x');
    WriteFile(dir_ / "drv_db.db", junk);
    stdfs::remove(dir_ / "drv_db.db-wal");
    stdfs::remove(dir_ / "drv_db.db-shm");
    CDBManager db(folder_);
    EXPECT_EQ(db.Open(), 0);
    EXPECT_FALSE(db.LastError().empty());
    EXPECT_EQ(ReadFile(dir_ / "drv_db.db"), junk);
}

// A driver's ignore row takes its first non-empty hardware ID and its class description as type;
// software takes its name as both hardware ID and name, with the type Software. The quote-laden
// names are stored as plain data, and the scan table still exists afterwards.
TEST_F(DatabaseTest, IgnoreListKeysQuotesAndRemoval)
{
    Delivered();
    CDBManager db(folder_);
    ASSERT_EQ(db.Open(), 1);
    auto second = Driver(1, kStatusDriverOutdated, {L"", L"PCI\\VEN_1"}, L"O'Brien's card");
    EXPECT_EQ(db.AddIgnoredItem(*second), 1);
    EXPECT_TRUE(db.IsIgnored(*second));
    CDrvSoftware nameless;
    // An item without a name is refused with 0.
    EXPECT_EQ(db.AddIgnoredItem(nameless), 0);
    CDrvSoftware tool;
    tool.name = L"x'); DROP TABLE scan; --";
    tool.status = kStatusProductOutdated;
    EXPECT_EQ(db.AddIgnoredItem(tool), 1);
    EXPECT_EQ(Sql("SELECT hardwareid, name, type, drvtype FROM ignore_item ORDER BY id;"),
              "PCI\\VEN_1|O'Brien's card|Display adapters|8\nx'); DROP TABLE scan; --|x'); DROP TABLE scan; "
              "--|Software|7\n");
    EXPECT_EQ(Sql("SELECT count(*) FROM sqlite_master WHERE name='scan';"), "1\n");

    std::vector<std::unique_ptr<CIgnoredItem>> list;
    ASSERT_EQ(db.GetIgnoredItems(list), 1);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->name, L"O'Brien's card");
    // RemoveIgnoredItem deletes only the given row, and RemoveAllIgnoredItems deletes the rest.
    db.RemoveIgnoredItem(*list[0]);
    EXPECT_EQ(Sql("SELECT count(*) FROM ignore_item;"), "1\n");
    db.RemoveAllIgnoredItems();
    EXPECT_EQ(Sql("SELECT count(*) FROM ignore_item;"), "0\n");
}

TEST_F(DatabaseTest, HistoryKeepsOutdatedItemsAndListsTheFiftyNewestScans)
{
    Delivered();
    CDBManager db(folder_);
    ASSERT_EQ(db.Open(), 1);

    ItemArray nothing;
    nothing.push_back(Driver(1, kStatusDriverUpToDate, {L"A"}));
    // A scan of nothing but up-to-date items still answers a positive id, yet no scan row is
    // stored.
    const int emptyScan = db.StoreScan(nothing);
    EXPECT_GT(emptyScan, 0);
    EXPECT_EQ(Sql("SELECT count(*) FROM scan;"), "0\n");

    ItemArray items;
    items.push_back(Driver(1, kStatusDriverOutdated, {L"PCI\\VEN_10DE"}));
    items.push_back(Driver(2, kStatusDriverOutdated, {L"B"}));
    // The ignored item is left out of the history, so its row id stays -1 and updating it later
    // answers -1.
    items[1]->state = kStateIgnored;
    // hid_list is filled from hardwareIdsText, not from hardwareIds.
    items[0]->hardwareIdsText = L"PCI\\VEN_10DE";
    const int scan = db.StoreScan(items);
    EXPECT_NE(items[0]->historyRowId, -1);
    EXPECT_EQ(items[1]->historyRowId, -1);
    EXPECT_EQ(Sql("SELECT scanid, drv_type, hid_list, class_guid FROM history_items;"),
              std::to_string(scan) + "|8|PCI\\VEN_10DE|{4d36e968-e325-11ce-bfc1-08002be10318}\n");

    items[0]->state = 6;
    items[0]->localPackagePath = L"C:\\pkg\\a'b.exe";
    EXPECT_EQ(db.UpdateHistoryItem(items[0].get()), 1);
    EXPECT_EQ(db.UpdateHistoryItem(items[1].get()), -1);
    ItemArray last;
    ASSERT_EQ(db.GetLastScanItems(last), 1);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0]->localPackagePath, L"C:\\pkg\\a'b.exe");
    // GetLastScanItems rebuilds the stored row as a driver object carrying the updated package
    // path, quote included.
    EXPECT_TRUE(dynamic_cast<CDrvDriver*>(last[0].get()));

    // Fifty more scans within the same second: ties go to the newer id.
    for (int i = 0; i < 50; ++i) {
        ItemArray one;
        one.push_back(Driver(1, kStatusDriverOutdated, {L"X"}));
        db.StoreScan(one);
    }
    EXPECT_EQ(Sql("SELECT count(*) FROM scan;"), "51\n");
    Sql("UPDATE scan SET timestamp='2001-01-01 00:00:00' WHERE id=" + std::to_string(scan) + ";");
    std::vector<std::unique_ptr<CHistoryScan>> history;
    ASSERT_EQ(db.GetScanHistory(history), 1);
    ASSERT_EQ(history.size(), 50u);
    for (auto& h : history)
        EXPECT_NE(h->id, scan);
    EXPECT_GT(history.front()->id, history.back()->id);
    EXPECT_EQ(history.front()->items.size(), 1u);

    // DeleteScan removes one scan; DeleteAllScans also empties history_items.
    EXPECT_EQ(db.DeleteScan(history.front()->id), 1);
    EXPECT_EQ(Sql("SELECT count(*) FROM scan;"), "50\n");
    EXPECT_EQ(db.DeleteAllScans(), 1);
    EXPECT_EQ(Sql("SELECT count(*) FROM scan; SELECT count(*) FROM history_items;"), "0\n0\n");
}

} // namespace
