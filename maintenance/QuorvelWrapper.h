// QuorvelWrapper.h - CQuorvelWrapper: the engine's driver module. It owns
// the driver back end, lets a scan answer from the cached service reply a
// few times between fresh exchanges, turns the back end's scan outcome into
// driver results and progress snapshots, offers the driver page its
// IDriverManager (stored scans, downloads) and relays the driver ignore
// list between the back end's database and the ignore-list manager.
//
// Threads: OnScanComplete runs on the back end's scan thread, the download
// callbacks on its download thread; StartScan and PumpScanProgress on the
// scan loop's thread; IDriverManager on the window thread.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "drivers/DrvBackend.h"
#include "maintenance/ScanModules.h"

class CQuorvelWrapper final : public drivers::IDrvCallback, public IDriverModule, public IDriverManager {
public:
    // Reads the service address (settings.xml DRIVER_SERVICE_URL) and the
    // stored reply checksum ("CACHEDMD5") of the configuration.
    CQuorvelWrapper(const ScanModuleContext& context, drivers::SDrvBackendConfig backendConfig = {});
    // Ends a running job of the back end and waits for it; stores the
    // reply checksum.
    ~CQuorvelWrapper() override;
    CQuorvelWrapper(const CQuorvelWrapper&) = delete;
    CQuorvelWrapper& operator=(const CQuorvelWrapper&) = delete;

    // IDriverModule
    bool StartScan() override;
    platform::Event GetScanDoneEvent() override { return m_scanDone; }
    void CancelScan() override { m_backend->CancelScan(); }
    void PumpScanProgress() override;
    DWORD GetScanResultCode() override { return m_scanResultCode.load(); }
    IDriverManager* GetDriverManager() override { return this; }
    DWORD AddIgnoreItem(CDrvItem* item) override;
    DWORD RemoveIgnoreEntry(IIgnoreEntry* entry) override;
    void GetIgnoreEntries(std::vector<IIgnoreEntry*>& entries) override;

    // IDrvCallback
    void OnScanComplete(int result, drivers::ItemArray* items, drivers::CGeneralInfo* info) override;
    void OnItemDownloadStarted(CDrvItem* item) override;
    void OnItemDownloaded(CDrvItem* item, int result) override;
    void OnDownloadComplete(int result) override;
    // Nobody is asked here, so nothing is agreed to.
    int ConfirmInstall(CDrvItem*) override { return 0; }
    std::wstring ChooseSetup(int, const std::vector<drivers::SSetupPriorityStruct>*) override { return {}; }
    int OnItemInstalled(CDrvItem*, int) override { return 0; }

    // IDriverManager
    std::vector<IScanResult*>* GetLastScanResults() override;
    DWORD StartDownload(IScanResult* result, IDriverDownloader* listener) override;
    DWORD CancelDownload() override { return DWORD(m_backend->CancelDownload(drivers::kStopRun)); }
    void SetDownloadFolder(const std::wstring& folder) override { m_backend->SetDownloadFolder(folder); }
    DWORD GetDownloadStatus(CDLStatus* status) override
    {
        return DWORD(m_backend->GetDownloadStatus(status));
    }
    DWORD IsDownloaded(IScanResult* result, const std::wstring& folder) override;

    drivers::CDrvBackend& Backend() { return *m_backend; }

private:
    // The application's user key (without a trailing backslash).
    std::wstring UserKeyPath() const;
    // The profile integer of that name directly under the user key.
    bool ReadProfileInt(const wchar_t* name, DWORD& value) const;
    void WriteProfileInt(const wchar_t* name, DWORD value) const;
    void WriteProfileString(const wchar_t* name, const std::wstring& value) const;

    const EngineConfig* m_config;
    IScanResultReciever* m_results;
    IScanProgressReciever* m_progress;
    std::atomic<DWORD> m_scanResultCode{0};
    // Whether settings.xml names a driver service.
    bool m_serviceConfigured = true;
    platform::Event m_scanDone{false, false};

    std::mutex m_listenerLock;
    IDriverDownloader* m_listener = nullptr;
    std::vector<CDrvItem*> m_downloadItems;
    // Stored scans whose items results handed to the page point at.
    std::vector<std::unique_ptr<drivers::CHistoryScan>> m_keptScans;

    std::unique_ptr<drivers::CDrvBackend> m_backend;
};
