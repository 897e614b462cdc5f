/*
 * Keeps the driver database file "drv_db.db" in a given folder, holding an ignore list, a list of
 * scans and the history rows written for each scan. Open has to run first: it opens the file,
 * creates the delivered tables in a file with no tables, then lets Upgrade add the later history
 * columns and a version table. Every query failure is caught, stored as the last error by Fail and
 * turned into the method's failure value. StoreScan writes a scan row and then one history row per
 * qualifying item. GetScanHistory and GetLastScanItems read those rows back into items by column
 * position.
 */
#include "drivers/DBManager.h"

#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace drivers {

namespace {

using P = CppSQLite3Params;

// Columns that Upgrade appends to history_items, as name and SQL type. They are appended in this
// order, so it fixes the positions 14 to 25 that ReadHistoryRow reads from "select *".
const wchar_t* const kAddedColumns[][2] = {
    {L"device_description", L"TEXT"}, {L"device_setupclass", L"TEXT"}, {L"exe_name", L"TEXT"},
    {L"hid_list", L"TEXT"},           {L"cid_list", L"TEXT"},          {L"server_driver_id", L"TEXT"},
    {L"inf_name", L"TEXT"},           {L"inf_md5", L"TEXT"},           {L"matched_hid", L"TEXT"},
    {L"device_instance_id", L"TEXT"}, {L"class_guid", L"TEXT"},        {L"setup_archive", L"INTEGER"},
};

// The text stored in the "type" column: a driver's class description, or "Software" for any other
// item.
std::wstring TypeText(const CDrvItem& item)
{
    const auto* d = dynamic_cast<const CDrvDriver*>(&item);
    return d ? d->classDescription : std::wstring(L"Software");
}

// An empty GUID gets a fixed placeholder in braces, and one without a leading brace gets both
// braces, so "abc" becomes "{abc}". A value that already starts with "{" is kept as it is.
std::wstring GuidInBraces(const std::wstring& guid)
{
    if (guid.empty())
        return L"{00000000-0000-0000-0000-000000000000}";
    return guid.front() == L'{' ? guid : L"{" + guid + L"}";
}

} // namespace

CDBManager::CDBManager(std::wstring folder) : m_folder(std::move(folder)), m_db(60000) {}

// Keeps the message as the last error and writes it to the debug output; the caller then returns
// its own failure value.
void CDBManager::Fail(const CppSQLite3Exception& e)
{
    m_lastError = e.ErrorMessage();
    platform::debug::Output(L"Driver database: " + m_lastError);
}

// Returns 1 once the file is open and 0 on a failure before Upgrade. Upgrade handles its own
// errors, so a failed upgrade still returns 1. The folder gets a backslash when it lacks one, so
// "C:\Data" gives "C:\Data\drv_db.db"; an empty folder gives just the file name.
int CDBManager::Open()
{
    std::wstring path = m_folder;
    if (!path.empty() && path.back() != L'\\')
        path += L'\\';
    path += L"drv_db.db";
    try {
        m_db.Open(path);
        // Reading the schema is the first touch of the file: a damaged one
        // fails here, before anything is written to it. A file without any
        // table (new, or left empty) gets the delivered ones.
        const bool empty = m_db.ExecQuery(L"SELECT count(*) FROM sqlite_master").GetIntField(0) == 0;
        m_db.ExecQuery(L"PRAGMA journal_mode=WAL;");
        m_db.ExecDML(L"PRAGMA synchronous=NORMAL;");
        if (empty)
            CreateDeliveredTables();
    } catch (const CppSQLite3Exception& e) {
        Fail(e);
        return 0;
    }
    Upgrade();
    return 1;
}

// Only the base columns of history_items are created here; Upgrade adds the rest.
void CDBManager::CreateDeliveredTables()
{
    m_db.ExecDML(
        L"CREATE TABLE IF NOT EXISTS ignore_item (id INTEGER PRIMARY KEY, hardwareid TEXT, name TEXT, "
        L"company TEXT, type TEXT, drvtype INTEGER)");
    m_db.ExecDML(L"CREATE TABLE IF NOT EXISTS scan (id INTEGER PRIMARY KEY, timestamp TEXT)");
    m_db.ExecDML(
        L"CREATE TABLE IF NOT EXISTS history_items (id INTEGER PRIMARY KEY, scanid INTEGER, state "
        L"INTEGER, drv_type INTEGER, manu_name TEXT, MD5 TEXT, vendor_url TEXT, drv_url TEXT, name TEXT, "
        L"filepath TEXT, version TEXT, drvitemid INTEGER, type TEXT, new_version TEXT)");
}

// An existing "version" table marks the upgrade as done, so each later Open returns at once.
void CDBManager::Upgrade()
{
    try {
        if (!m_db.ExecQuery(L"SELECT name FROM sqlite_master WHERE type='table' AND name='version'").Eof())
            return;
        std::vector<std::wstring> have;
        for (CppSQLite3Query q = m_db.ExecQuery(L"PRAGMA table_info(history_items)"); !q.Eof(); q.NextRow())
            have.push_back(q.GetStringField(1));
        if (have.empty())
            return; // no history table: the history operations report it
        // Each missing column on its own, so one already there does not stop
        // the others; the version row last, once the table is complete.
        for (const auto& col : kAddedColumns) {
            // Column names are compared without regard to case, so "MD5" and "md5" count as the
            // same column.
            bool present = false;
            for (const std::wstring& h : have)
                present = present || platform::text::CompareNoCase(h, col[0]) == 0;
            if (!present)
                m_db.ExecDML(std::wstring(L"ALTER TABLE history_items ADD COLUMN ") + col[0] + L" " + col[1] +
                             L";");
        }
        // If an ALTER above throws, no version table exists yet, so the next Open tries the
        // remaining columns again.
        m_db.ExecDML(L"create table version (ver_num INTEGER PRIMARY KEY);");
        m_db.ExecDML(L"INSERT INTO version VALUES (1);");
    } catch (const CppSQLite3Exception& e) {
        Fail(e);
    }
}

// Drivers are keyed by their primary hardware ID and everything else by name. An empty key means
// the item cannot be ignored, so AddIgnoredItem returns 0 and IsIgnored returns false.
std::wstring CDBManager::IgnoreKey(const CDrvItem& item)
{
    if (const auto* d = dynamic_cast<const CDrvDriver*>(&item))
        return d->PrimaryHardwareId();
    return item.name;
}

int CDBManager::AddIgnoredItem(const CDrvItem& item)
{
    const std::wstring key = IgnoreKey(item);
    if (key.empty())
        return 0;
    try {
        m_db.ExecDML(
            L"insert into ignore_item (hardwareid, name, company, type, drvtype ) values (?, ?, ?, ?, ?)",
            P{key, item.name, item.company, TypeText(item), std::int64_t(item.status)});
        // Removes the item's own history row, so an ignored item drops out of the history. A row
        // ID with no row deletes nothing.
        m_db.ExecDML(L"delete from history_items where id=?", P{std::int64_t(item.historyRowId)});
    } catch (const CppSQLite3Exception& e) {
        Fail(e);
        return 0;
    }
    return 1;
}

bool CDBManager::IsIgnored(const CDrvItem& item)
{
    const std::wstring key = IgnoreKey(item);
    if (key.empty())
        return false;
    try {
        // The insert never checks for an existing key, so several rows may share one; "limit 1"
        // stops at the first.
        return !m_db.ExecQuery(L"select hardwareid from ignore_item where hardwareid=? limit 1", P{key})
                    .Eof();
    } catch (const CppSQLite3Exception& e) {
        Fail(e);
        return false;
    }
}

// Appends to `out` without clearing it. Items read before a failure stay there and 0 is returned.
// Columns are read by position in table order: id, hardwareid, name, company, type, drvtype.
int CDBManager::GetIgnoredItems(std::vector<std::unique_ptr<CIgnoredItem>>& out)
{
    try {
        for (CppSQLite3Query q = m_db.ExecQuery(L"select * from ignore_item"); !q.Eof(); q.NextRow())
            out.push_back(std::make_unique<CIgnoredItem>(q.GetIntField(0), q.GetStringField(1),
                                                         q.GetStringField(2), q.GetStringField(3),
                                                         q.GetStringField(4), q.GetIntField(5)));
    } catch (const CppSQLite3Exception& e) {
        Fail(e);
        return 0;
    }
    return 1;
}

void CDBManager::RemoveIgnoredItem(const CIgnoredItem& item)
{
    try {
        m_db.ExecDML(L"delete from ignore_item where id=?", P{std::int64_t(item.id)});
    } catch (const CppSQLite3Exception& e) {
        Fail(e);
    }
}

void CDBManager::RemoveAllIgnoredItems()
{
    try {
        // "where 1" matches every row.
        m_db.ExecDML(L"delete from ignore_item where 1");
    } catch (const CppSQLite3Exception& e) {
        Fail(e);
    }
}

// On success, historyRowId becomes the new row's ID. On failure it is left unchanged, which
// StoreScan uses to tell whether the row was written. Note the mapping: drv_type holds the status,
// vendor_url the download URL, drv_url the package path and filepath the local package path.
void CDBManager::InsertHistory(int scanId, CDrvItem& item)
{
    try {
        m_db.ExecDML(
            L"insert into history_items (scanid, state, drv_type, manu_name, MD5, vendor_url, drv_url, name, "
            L"filepath, version, new_version, drvitemid, type, device_description, device_setupclass, "
            L"exe_name, "
            L"hid_list, cid_list, server_driver_id, inf_name, inf_md5, matched_hid, device_instance_id, "
            L"class_guid, "
            L"setup_archive) values (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
            P{std::int64_t(scanId),
              std::int64_t(item.state),
              std::int64_t(item.status),
              item.company,
              item.packageMd5,
              item.downloadUrl,
              item.packagePath,
              item.name,
              item.localPackagePath,
              item.currentVersion,
              item.latestVersion,
              std::int64_t(item.id),
              TypeText(item),
              item.deviceDescription,
              item.deviceType,
              item.setupNote,
              item.hardwareIdsText,
              item.compatibleIdsText,
              item.serverDriverId,
              item.infName,
              item.infTag,
              item.matchingHardwareId,
              item.deviceInstanceId,
              GuidInBraces(item.classGuid),
              std::int64_t(item.archiveFlag)});
        item.historyRowId = int32_t(m_db.LastRowId());
    } catch (const CppSQLite3Exception& e) {
        Fail(e);
    }
}

// Returns -1 when the scan row cannot be written, and otherwise the scan ID. Only items that are
// not ignored and whose status is driver-outdated or product-outdated get history rows. A scan
// that ends with no rows is deleted, but its ID is still returned.
int CDBManager::StoreScan(ItemArray& items)
{
    int scanId = -1;
    try {
        m_db.ExecDML(L"insert into scan ( timestamp) values (DATETIME('NOW', 'localtime'))");
        scanId = int(m_db.LastRowId());
    } catch (const CppSQLite3Exception& e) {
        Fail(e);
        return -1;
    }
    bool any = false;
    for (auto& p : items) {
        if (!p || p->state == kStateIgnored ||
            (p->status != kStatusDriverOutdated && p->status != kStatusProductOutdated))
            continue;
        // The new row ID always differs from the old value, so a change shows that the insert
        // succeeded.
        const int32_t before = p->historyRowId;
        InsertHistory(scanId, *p);
        any = any || p->historyRowId != before;
    }
    if (!any)
        DeleteScan(scanId);
    return scanId;
}

// Reads by position from "select *" on history_items. Column 1 (scanid) is not read, and column 12
// (type) is read only by GetLastScanItems for drivers.
void CDBManager::ReadHistoryRow(const CppSQLite3Query& q, CDrvItem& item)
{
    item.historyRowId = q.GetIntField(0);
    item.state = q.GetIntField(2);
    item.status = q.GetIntField(3);
    item.company = q.GetStringField(4);
    item.packageMd5 = q.GetStringField(5);
    item.downloadUrl = q.GetStringField(6);
    item.packagePath = q.GetStringField(7);
    item.name = q.GetStringField(8);
    item.localPackagePath = q.GetStringField(9);
    item.currentVersion = q.GetStringField(10);
    item.id = q.GetIntField(11);
    item.latestVersion = q.GetStringField(13);
    item.deviceDescription = q.GetStringField(14);
    item.deviceType = q.GetStringField(15);
    item.setupNote = q.GetStringField(16);
    item.hardwareIdsText = q.GetStringField(17);
    item.compatibleIdsText = q.GetStringField(18);
    item.serverDriverId = q.GetStringField(19);
    item.infName = q.GetStringField(20);
    item.infTag = q.GetStringField(21);
    item.matchingHardwareId = q.GetStringField(22);
    item.deviceInstanceId = q.GetStringField(23);
    item.classGuid = q.GetStringField(24);
    item.archiveFlag = q.GetIntField(25);
}

namespace {
// History rows come back as plain items; their kind is in the status.
class CHistoryItem : public CDrvItem {
public:
    // An even status means a driver: status 2 gives true and status 3 gives false.
    bool IsDriver() const override { return status % 2 == 0; }
};
} // namespace

// Reads at most 50 scans, newest first; the ID breaks ties between scans with the same timestamp.
// Scans are collected before their rows are read. A scan reaches `out` only after all its rows are
// read, and scans added before a failure stay there.
int CDBManager::GetScanHistory(std::vector<std::unique_ptr<CHistoryScan>>& out)
{
    try {
        std::vector<std::unique_ptr<CHistoryScan>> scans;
        for (CppSQLite3Query q =
                 m_db.ExecQuery(L"select * from scan order by timestamp desc, id desc limit 50");
             !q.Eof(); q.NextRow())
            scans.push_back(std::make_unique<CHistoryScan>(q.GetIntField(0), q.GetStringField(1)));
        for (auto& s : scans) {
            for (CppSQLite3Query q =
                     m_db.ExecQuery(L"select * from history_items where scanid=?", P{std::int64_t(s->id)});
                 !q.Eof(); q.NextRow()) {
                auto item = std::make_unique<CHistoryItem>();
                ReadHistoryRow(q, *item);
                s->items.push_back(std::move(item));
            }
            out.push_back(std::move(s));
        }
    } catch (const CppSQLite3Exception& e) {
        Fail(e);
        return 0;
    }
    return 1;
}

// The scan's history rows are deleted before the scan row itself.
int CDBManager::DeleteScan(int scanId)
{
    try {
        m_db.ExecDML(L"delete from history_items where scanid=?", P{std::int64_t(scanId)});
        m_db.ExecDML(L"delete from scan where id=?", P{std::int64_t(scanId)});
    } catch (const CppSQLite3Exception& e) {
        Fail(e);
        return 0;
    }
    return 1;
}

int CDBManager::DeleteAllScans()
{
    try {
        m_db.ExecDML(L"delete from history_items");
        m_db.ExecDML(L"delete from scan");
    } catch (const CppSQLite3Exception& e) {
        Fail(e);
        return 0;
    }
    return 1;
}

// Returns 0 for a null item, -1 for an item with no stored row, and otherwise 1, even when the
// update fails and Fail records it. Only the state and the local package path are written.
int CDBManager::UpdateHistoryItem(const CDrvItem* item)
{
    if (!item)
        return 0;
    if (item->historyRowId == -1)
        return -1;
    try {
        m_db.ExecDML(L"update history_items set state=?,filepath=? where id=?",
                     P{std::int64_t(item->state), item->localPackagePath, std::int64_t(item->historyRowId)});
    } catch (const CppSQLite3Exception& e) {
        Fail(e);
    }
    return 1;
}

// Returns -1 when there is no scan. Only rows of the newest scan with state 6 or 11 are read.
int CDBManager::GetLastScanItems(ItemArray& out)
{
    try {
        CppSQLite3Query last =
            m_db.ExecQuery(L"select id from scan order by timestamp desc, id desc limit 1");
        if (last.Eof())
            return -1;
        const int scanId = last.GetIntField(0);
        for (CppSQLite3Query q = m_db.ExecQuery(
                 L"select * from history_items where scanid=? AND state IN (6,11)", P{std::int64_t(scanId)});
             !q.Eof(); q.NextRow()) {
            const int status = q.GetIntField(3);
            std::unique_ptr<CDrvItem> item;
            // Odd statuses 1 to 7 become software items; any other status becomes a driver, whose
            // class description comes from the type column.
            if (status == 1 || status == 3 || status == 5 || status == 7) {
                item = std::make_unique<CDrvSoftware>();
            } else {
                auto d = std::make_unique<CDrvDriver>();
                d->classDescription = q.GetStringField(12);
                item = std::move(d);
            }
            ReadHistoryRow(q, *item);
            out.push_back(std::move(item));
        }
    } catch (const CppSQLite3Exception& e) {
        Fail(e);
        return 0;
    }
    return 1;
}

} // namespace drivers
