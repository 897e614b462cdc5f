/*
 * Resets driver, software and base items to their defaults, and keeps CScanHelper's log text and
 * scan status behind one mutex, so the scan thread can write while other threads read. Each
 * derived Reset calls the base Reset first, then clears its own lists and texts.
 */
#include "drivers/DrvItem.h"

#include <thread>

#include "drivers/SoftwareScan.h"
#include "platform/debug.h"

namespace drivers {

void CDrvItem::Reset()
{
    // After Reset an item has no history row (-1), counts once (duplicateCount 1) and has
    // verifiedFlag 1.
    status = id = state = 0;
    name.clear(), company.clear(), currentDate.clear(), currentVersion.clear(), packagePath.clear();
    downloadUrl.clear(), packageMd5.clear(), packageSize.clear(), typeInfo.clear(),
        companyDescription.clear();
    latestDate.clear(), latestVersion.clear(), infName.clear(), infTag.clear(), matchingHardwareId.clear();
    installMethod = 0;
    deviceDescription.clear(), deviceType.clear(), setupNote.clear(), hardwareIdsText.clear();
    compatibleIdsText.clear(), serverDriverId.clear();
    archiveFlag = 0;
    localPackagePath.clear();
    historyRowId = -1;
    duplicateCount = 1;
    verifiedFlag = 1;
    deviceInstanceId.clear(), classGuid.clear();
}

void CDrvDriver::Reset()
{
    CDrvItem::Reset();
    hardwareIds.clear(), compatibleIds.clear();
    providerName.clear(), classDescription.clear(), friendlyName.clear(), enumeratorName.clear();
    serviceProviderName.clear(), serviceProviderDescription.clear();
}

std::wstring CDrvDriver::PrimaryHardwareId() const
{
    // An empty first id with a second present gives the second: {"", "PCI\X"} gives "PCI\X", while
    // a lone empty id gives empty text.
    if (hardwareIds.empty())
        return {};
    if (hardwareIds[0].empty() && hardwareIds.size() > 1)
        return hardwareIds[1];
    return hardwareIds[0];
}

void CDrvSoftware::Reset()
{
    CDrvItem::Reset();
    productTypeName.clear(), major.clear(), minor.clear(), patch.clear(), build.clear(), localVersion.clear();
}

void CScanHelper::Log(const std::string& line)
{
    // The sink is called while the lock is held, so lines reach it in the same order as they are
    // appended to m_log.
    std::lock_guard<std::mutex> g(m_lock);
    m_log += line;
    if (logSink)
        logSink(line);
}

std::string CScanHelper::LogText() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_log;
}

void CScanHelper::SetStatus(int stage, const std::wstring& text, int count, const CDrvItem* item)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_status.stage = stage;
    m_status.text = text;
    m_status.count = count;
    m_status.item = item;
}

void CScanHelper::SetStage(int stage)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_status.stage = stage;
}

void CScanHelper::SetStatusItem(const CDrvItem* item)
{
    std::lock_guard<std::mutex> g(m_lock);
    m_status.item = item;
}

CScanStatus CScanHelper::Status() const
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_status;
}

} // namespace drivers

namespace drivers {

bool VersionsEqual(const std::wstring& a, const std::wstring& b)
{
    // Both versions are split into four parts and compared part by part as strings; any differing
    // part makes them unequal.
    std::wstring pa[4], pb[4];
    SplitVersion(a, pa);
    SplitVersion(b, pb);
    for (int i = 0; i < 4; ++i)
        if (pa[i] != pb[i])
            return false;
    return true;
}

std::wstring GetDriverFilePath(const CDrvItem* item)
{
    // A null item gives an empty path.
    return item ? item->localPackagePath : std::wstring();
}

} // namespace drivers
