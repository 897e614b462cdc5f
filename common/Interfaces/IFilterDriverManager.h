// IFilterDriverManager.h - the user-mode side of the file-system filter
// driver: on-access scanning (once a user starts monitoring) and the
// driver's verdict cache, which the engine host asks before it scans a file.
//
// One object per extension manager. Nothing in the suite starts monitoring:
// the host uses only the verdict-cache requests (which answer at once while
// stopped) and Suspend/Resume (which only count).
//
// The driver's port is a Unix-domain packet socket (SOCK_SEQPACKET)
// "TrelmFltr" in the folder "filter-port" of the machine prefix, a folder
// only the prefix's owner may enter. The driver counts as loaded while the
// port is there; connecting opens two connections in order, the message
// channel (notifications and replies) and the request channel (requests and
// their answers), and refuses a peer of another user. Message layouts are in
// FilterDriverProtocol.h (common/UtilityExtensions).
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "IFileEntry.h"
#include "UtilityIds.h"
#include "platform/wintypes.h"

class ISwitchyard;

// Implemented by the user of the client and handed to Initialize; not
// counted. Called on the client's message thread, one notification at a time.
class IFilterScanCallback {
public:
    // Non-zero: infected. The scratch area (2050 wide characters) is the
    // callback's own; the client passes the same one to CleanFile.
    virtual LONG ScanFile(IFileEntry* file, wchar_t* scratch) = 0;
    virtual void CleanFile(const wchar_t* path, wchar_t* scratch) = 0;
    virtual void OnSuspend() = 0;
    // The suspend count after the decrement.
    virtual void OnResume(LONG count) = 0;

protected:
    ~IFilterScanCallback() = default;
};

class IFilterDriverManager : public CExtUnknown {
public:
    virtual void Initialize(ISwitchyard* host, IFilterScanCallback* callback) = 0;
    // 1 started; 0 failed or already started.
    virtual LONG StartMonitoringDriver() = 0;
    virtual void AttachVolumes() = 0;
    virtual void StopMonitoring(BOOL wait) = 0;
    // The driver's answer (above 0: known clean); -1 when stopped or when the
    // request failed.
    virtual LONG QueryVerdictCache(IFileEntry* file) = 0;
    virtual void AddToVerdictCache(IFileEntry* file, DWORD value) = 0;
    virtual void FlushVerdictCache() = 0;
    virtual void StartWorker() = 0;
    virtual void Suspend() = 0;
    virtual void Resume() = 0;
};
