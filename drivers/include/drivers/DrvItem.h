// DrvItem.h - one device or installed program of a driver scan, and the
// shared state a scan's stages work on.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace drivers {

// Item status numbers.
enum : int32_t {
    kStatusProductUnchecked = 1,
    kStatusDriverUnchecked = 2,
    kStatusProductUpToDate = 3,
    kStatusDriverUpToDate = 4,
    kStatusProductNotListed = 5,
    kStatusDriverNotListed = 6,
    kStatusProductOutdated = 7,
    kStatusDriverOutdated = 8,
};
// Work states.
enum : int32_t { kStateScanned = 1, kStateIgnored = 10 };
// Stage results.
enum : int { kDone = 1, kCancelled = 2, kError = 3 };

class CDrvItem {
public:
    CDrvItem() { CDrvItem::Reset(); }
    virtual ~CDrvItem() = default;
    virtual void Reset();
    void Clear() { Reset(); }
    virtual bool IsDriver() const = 0;

    int32_t status, id, state;
    std::wstring name, company, currentDate, currentVersion, packagePath, downloadUrl, packageMd5,
        packageSize, typeInfo, companyDescription, latestDate, latestVersion, infName, infTag,
        matchingHardwareId;
    int32_t installMethod;
    std::wstring deviceDescription, deviceType, setupNote, hardwareIdsText, compatibleIdsText, serverDriverId;
    int32_t archiveFlag;
    std::wstring localPackagePath;
    int32_t historyRowId, duplicateCount, verifiedFlag;
    std::wstring deviceInstanceId, classGuid;
};

class CDrvDriver : public CDrvItem {
public:
    CDrvDriver() { CDrvDriver::Reset(); }
    void Reset() override;
    bool IsDriver() const override { return true; }
    // The first hardware ID, or the second when the first is empty.
    std::wstring PrimaryHardwareId() const;

    std::vector<std::wstring> hardwareIds, compatibleIds;
    std::wstring providerName, classDescription, friendlyName, enumeratorName, serviceProviderName,
        serviceProviderDescription;
};

class CDrvSoftware : public CDrvItem {
public:
    CDrvSoftware() { CDrvSoftware::Reset(); }
    void Reset() override;
    bool IsDriver() const override { return false; }

    std::wstring productTypeName, major, minor, patch, build, localVersion;
};

using ItemArray = std::vector<std::unique_ptr<CDrvItem>>;

// The machine description sent with every request.
struct CGeneralInfo {
    std::wstring osName, servicePack, edition, machineId;
};

// The live status of a download, copied out by the driver module for the
// download dialog.
class CDLStatus {
public:
    virtual ~CDLStatus() = default;
    void Reset() { *this = CDLStatus(); }

    int32_t kind = 0;            // 2 driver, 1 product
    std::wstring targetPath;     // the package file (a Windows path)
    std::wstring totalSize;      // "%.2f MB"
    std::wstring downloadedSize; // "%.2f MB"
    std::wstring extra;          // only ever empty
    std::wstring url;            // the source being fetched
    int32_t speed = 0;           // bytes per second
    int32_t percent = 0;         // 0 to 100
    const CDrvItem* item = nullptr;
};

// Two versions as equal as the service means it: four numeric parts each
// (".", "," or "-" separated, missing parts 0).
bool VersionsEqual(const std::wstring& a, const std::wstring& b);

// Where an item's package is, or will be once downloaded.
std::wstring GetDriverFilePath(const CDrvItem* item);

// The live status of a scan, read by the driver module.
struct CScanStatus {
    int stage = 0;
    std::wstring text;
    int count = 0;
    const CDrvItem* item = nullptr;
};

// What the stages of one scan share: the cancel flag, the log, the live
// status, the data folder and the service settings.
class CScanHelper {
public:
    std::atomic<bool> cancel{false};

    // The live status: written by the scan thread, copied by others.
    void SetStatus(int stage, const std::wstring& text, int count, const CDrvItem* item);
    void SetStage(int stage);
    void SetStatusItem(const CDrvItem* item);
    CScanStatus Status() const;
    void ResetStatus() { SetStatus(0, {}, 0, nullptr); }

    std::string dataFolder; // Client.txt and Server.txt live here

    std::string serviceUrl; // DRIVER_SERVICE_URL; empty: no exchange
    std::string caFile;     // optional extra trust anchor
    std::chrono::milliseconds timeout{120000};
    std::uint64_t maxReplyBytes = 16u << 20;
    std::uint64_t maxPayloadBytes = 64u << 20;

    // The checksum of the request whose reply Server.txt holds.
    std::string cachedMd5;

    // The pause after each device; tests make it instant.
    std::function<void(std::chrono::milliseconds)> sleep;

    // Also written to the back-end log file when one is open.
    void Log(const std::string& line);
    std::string LogText() const;
    std::function<void(const std::string&)> logSink;

    bool Cancelled() const { return cancel.load(); }

private:
    mutable std::mutex m_lock;
    CScanStatus m_status;
    std::string m_log;
};

} // namespace drivers
