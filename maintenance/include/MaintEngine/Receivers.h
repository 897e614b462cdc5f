// Receivers.h - the interfaces through which the engine reports to the
// pages and the modules report to the managers. The pages' receivers are
// called on the engine's worker threads: they only hand work to the window
// thread (posted window messages, window timers).
#pragma once

#include "MaintEngine/ScanResults.h"

class IScanResultReciever {
public:
    // One result that is not on the ignore list; no reference is added for
    // the receiver (the scan manager keeps the result until the next scan).
    virtual void OnScanResult(IScanResult* result) = 0;
    virtual ~IScanResultReciever() = default;
};

class IScanEventReciever {
public:
    virtual void OnScanStarted() = 0;
    // 0 finished, 1 server communication error.
    virtual void OnScanFinished(DWORD result) = 0;
    // 0 to 3: start of registry, drivers, privacy, malware; 4 to 7 their end.
    virtual void OnScanStage(DWORD stage) = 0;
    virtual void OnScanCancelled() = 0;
};

class ICleanEventReciever {
public:
    virtual void OnCleanStarted() = 0;
    // The last non-zero code a result's Clean returned, else 0.
    virtual void OnCleanFinished(DWORD result) = 0;
    virtual void OnCleanCancelled() = 0;
};

class IScanProgressReciever {
public:
    // Takes over the caller's reference; null clears the snapshot.
    virtual void SetProgress(IScanProgress* progress) = 0;
};

class ICleanProgressReciever {
public:
    virtual void SetProgress(ICleanProgress* progress) = 0;
    virtual DWORD IsCleaning() = 0;
    virtual void SetRebootRequired(DWORD flag) = 0;
};

class IPrivacyEntity {
public:
    virtual std::wstring GetName() = 0;
    virtual std::wstring GetHelp() = 0;
    virtual void SetChecked(DWORD value) = 0;
    virtual DWORD IsChecked() = 0;
};

class IPrivacyApplication {
public:
    virtual std::wstring GetName() = 0;
    virtual DWORD GetEntityCount() = 0;
    virtual IPrivacyEntity* GetEntity(DWORD index) = 0;
    virtual void SetChecked(DWORD value) = 0;
    virtual DWORD IsChecked() = 0;
};

// Owned by the privacy module; never released by the caller.
class IPrivacyCatagory {
public:
    virtual std::wstring GetName() = 0;
    virtual std::wstring GetHelp() = 0;
    virtual DWORD GetApplicationCount() = 0;
    virtual IPrivacyApplication* GetApplication(DWORD index) = 0;
    virtual void SetChecked(DWORD value) = 0;
    virtual DWORD IsChecked() = 0;
};

class IScanSettings {
public:
    virtual DWORD GetPrivacyCategoryCount() = 0;
    virtual IPrivacyCatagory* GetPrivacyCategory(DWORD index) = 0;
    virtual void ResetPrivacySelection() = 0;
    // The registry module's 11 category bytes (1 scans the category, 0 skips
    // it); the caller may write them in place.
    virtual BYTE* GetRegistryOptions() = 0;
    virtual BYTE* GetMalwareOptions() = 0;
    // Keeps the privacy selection, the registry categories and the malware
    // options now, rather than when the engine ends: ERROR_SUCCESS, or the
    // first refusal (its words in platform::reg::pending::Refusal()).
    virtual LONG SaveScanSettings() { return ERROR_SUCCESS; }
};

class IDefragParent {
public:
    // The first call of every analysis, defragmentation or compaction thread (code 0).
    virtual void OnDefragStarted(DWORD code) = 0;
    // The last call of the thread.
    virtual void OnDefragFinished(DWORD result) = 0;
    // type 0 a file analysed (data: its record), 1 the analysis object, 2 and
    // 3 a file moved (data: an ExtentPair the receiver frees with
    // FreeMoveRecord), 4 other reports; data may be null.
    virtual void OnDefragProgress(const std::wstring& path, int percentage, int type, void* data) = 0;
    // Polled between files; true ends the thread early.
    virtual bool IsCancelled() = 0;
};

class IDuplicateFileScanResultsReceiver {
public:
    // Called once on the scan thread when the scan ends, successful or not.
    virtual void OnDuplicateScanFinished() = 0;
};

class IEngineLogCallback {
public:
    // Called once, on the support-log thread, when the package is written.
    virtual void OnLogSaved() = 0;
};
