// DBManager.h - the driver database drv_db.db: the ignore list and the
// history of driver scans with the outdated items each one found.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/CppSQLite3.h"
#include "drivers/DrvItem.h"

namespace drivers {

class CIgnoredItem {
public:
    CIgnoredItem(int32_t id, std::wstring hardwareId, std::wstring name, std::wstring company,
                 std::wstring type, int32_t status)
        : id(id), hardwareId(std::move(hardwareId)), name(std::move(name)), company(std::move(company)),
          type(std::move(type)), status(status)
    {
    }
    virtual ~CIgnoredItem() = default;

    int32_t id;
    std::wstring hardwareId, name, company, type;
    int32_t status;
};

class CHistoryScan {
public:
    CHistoryScan(int32_t id, std::wstring timestamp) : id(id), timestamp(std::move(timestamp)) {}
    virtual ~CHistoryScan() = default;

    int32_t id;
    std::wstring timestamp;
    ItemArray items;
};

class CDBManager {
public:
    // `folder`: the all-users data folder (a Windows path) that holds
    // drv_db.db.
    explicit CDBManager(std::wstring folder);
    virtual ~CDBManager() = default;

    // 1 opened (a missing file is made with the delivered tables), 0 failed:
    // the file cannot be opened or is not a database (it is then left as
    // it is).
    int Open();

    int AddIgnoredItem(const CDrvItem& item);
    bool IsIgnored(const CDrvItem& item);
    int GetIgnoredItems(std::vector<std::unique_ptr<CIgnoredItem>>& out);
    void RemoveIgnoredItem(const CIgnoredItem& item);
    void RemoveAllIgnoredItems();
    // The scan id, or -1 when the scan row could not be written.
    int StoreScan(ItemArray& items);
    int GetScanHistory(std::vector<std::unique_ptr<CHistoryScan>>& out);
    int DeleteScan(int scanId);
    int DeleteAllScans();
    int UpdateHistoryItem(const CDrvItem* item);
    int GetLastScanItems(ItemArray& out);

    // The key an item is ignored under: a driver's first hardware ID (the
    // second when the first is empty), a program's name.
    static std::wstring IgnoreKey(const CDrvItem& item);

    std::wstring LastError() const { return m_lastError; }

private:
    void Upgrade();
    void CreateDeliveredTables();
    void InsertHistory(int scanId, CDrvItem& item);
    static void ReadHistoryRow(const CppSQLite3Query& q, CDrvItem& item);
    void Fail(const CppSQLite3Exception& e);

    std::wstring m_folder;
    CppSQLite3DB m_db;
    std::wstring m_lastError;
};

} // namespace drivers
