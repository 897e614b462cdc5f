// ScanResults.h - scan results and progress snapshots, reference counted
// from 1. A result's kind interface is reached by a run-time type conversion
// of the result.
#pragma once

#include <string>

#include "MaintEngine/EngineProtocol.h"
#include "MaintEngine/MaintRecords.h"

class ICleanProgressReciever;

class IScanResult {
public:
    virtual LONG AddRef() = 0;
    virtual LONG Release() = 0;
    // 0 registry, 1 malware, 2 privacy, 3 driver.
    virtual DWORD GetType() = 0;
    virtual DWORD Clean(ICleanProgressReciever* receiver) = 0;
    virtual DWORD IsChecked() = 0;
    virtual void SetChecked(DWORD flag) = 0;
    // 0 not cleaned, 1 cleaned, 2 failed.
    virtual DWORD GetCleanState() = 0;
    virtual void SetCleanState(DWORD state) = 0;
    // Why the last clean of the result failed, in a sentence for the user
    // (the folder and the cause of a write that failed); empty when it did
    // not fail or its module gave no reason.
    virtual std::wstring GetCleanFailure() { return {}; }
    virtual void SetCleanFailure(const std::wstring& /*reason*/) {}
    // 0 not asked yet, 1 not ignored, 2 ignored.
    virtual DWORD GetIgnoreState() = 0;
    virtual ~IScanResult() = default;
};

class IScanResultRegistry {
public:
    // Key, value, value name and category (0 to 10) of the problem.
    virtual CRegistryProblem* GetProblem() = 0;
};

class IScanResultPrivacy {
public:
    virtual const PrivacyItemRecord* GetPrivacyItem() = 0;
};

class IScanResultMalware {
public:
    virtual std::wstring GetFilePath() = 0;
    // Empty when the file is not known as malware.
    virtual std::wstring GetMalwareName() = 0;
    virtual DWORD GetThreatLevel() = 0;
    // 1 startup entry, 2 browser helper object, 3 running process.
    virtual DWORD GetRecordKind() = 0;
    // 1 system, 2 user installed, 3 unwanted, 4 malware.
    virtual DWORD GetRecommendation() = 0;
    // The CPU percentage of a running process, -1 otherwise.
    virtual LONGLONG GetCpuPercent() = 0;
    // The private bytes of a running process, -1 otherwise.
    virtual LONGLONG GetPrivateBytes() = 0;
    virtual FileInfoRecord* GetFileRecord() = 0;
};

class IScanResultDriver {
public:
    virtual std::wstring GetName() = 0;
    virtual CDrvItem* GetItem() = 0;
    // The text the driver lists group rows by.
    virtual std::wstring GetCategoryText() = 0;
    // 4 up to date, 6 missing at the server, 8 outdated.
    virtual DWORD GetStatus() = 0;
    virtual DWORD Ignore() = 0;
};

class IScanProgress {
public:
    virtual LONG AddRef() = 0;
    virtual LONG Release() = 0;
    // 1 registry, 2 malware, 3 privacy, 4 drivers.
    virtual DWORD GetType() = 0;
    // -1.0 when unknown.
    virtual double GetPercent() = 0;
    virtual ~IScanProgress() = default;
};

class IScanProgressRegistry {
public:
    virtual std::wstring GetKeyText() = 0;
    virtual DWORD GetCategoryNumber() = 0; // 0 to 10
};

class IScanProgressMalware {
public:
    virtual std::wstring GetText() = 0;
    virtual DWORD
    GetKind() = 0; // the candidate's source: 1 startup item, 2 browser helper object, 3 running process
};

class IScanProgressPrivacy {
public:
    virtual std::wstring GetCategoryName() = 0;
    virtual std::wstring GetApplicationName() = 0;
    virtual std::wstring GetEntityName() = 0;
    virtual std::wstring GetLocation() = 0;
};

class IScanProgressDrivers {
public:
    virtual std::wstring GetText() = 0;
    // The back end's scan stage: 0 none, 1 hardware, 2 software, 4 web service.
    virtual DWORD GetStage() = 0;
};

class ICleanProgress {
public:
    virtual LONG AddRef() = 0;
    virtual LONG Release() = 0;
    virtual DWORD GetKind() = 0;
    virtual double GetPercent() = 0;
    virtual std::wstring GetText() = 0;
    virtual ~ICleanProgress() = default;
};
