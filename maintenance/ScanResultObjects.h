// ScanResultObjects.h - the result and progress objects that travel from
// the modules to the managers and the pages.
//
// Every object starts with a count of 1, owned by its creator, who hands
// that reference over with the object (a result to OnScanResult, a snapshot
// to SetProgress). Counts are atomic: results and snapshots are made on
// worker threads and read and released on the window thread.
//
// A result's Clean hands the work back to the module that made it, which
// must outlive every call of Clean (the scan manager deletes its modules only
// after the clean manager is gone).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "MaintEngine/ScanResults.h"
#include "common/Interfaces/Ref.h"
#include "maintenance/ScanModules.h"

// Base of the four kinds of result.
class CScanResult : public RefCounted<IScanResult> {
public:
    DWORD IsChecked() override { return m_checked.load(); }
    void SetChecked(DWORD flag) override { m_checked.store(flag); }
    DWORD GetCleanState() override { return m_cleanState.load(); }
    void SetCleanState(DWORD state) override { m_cleanState.store(state); }
    DWORD GetIgnoreState() override { return m_ignoreState.load(); }
    std::wstring GetCleanFailure() override
    {
        std::lock_guard lock(m_failureLock);
        return m_failure;
    }
    void SetCleanFailure(const std::wstring& reason) override
    {
        std::lock_guard lock(m_failureLock);
        m_failure = reason;
    }
    // Set by the ignore list when it is asked about the result: 1 not
    // ignored, 2 ignored.
    void SetIgnoreState(DWORD state) { m_ignoreState.store(state); }

protected:
    CScanResult() = default;

private:
    // Only a result whose flag is exactly 1 is cleaned.
    std::atomic<DWORD> m_checked{0};
    std::atomic<DWORD> m_cleanState{0};
    std::atomic<DWORD> m_ignoreState{0};
    std::mutex m_failureLock; // set on the clean thread, read on the window thread
    std::wstring m_failure;
};

// A registry problem. The problem record belongs to the registry engine's
// problem list, which keeps it until the next scan starts.
class CScanResultRegistry : public CScanResult, public IScanResultRegistry {
public:
    CScanResultRegistry(CRegistryProblem* problem, IRegistryModule* module);

    DWORD GetType() override { return 0; }
    // Always 0: the outcome is the clean state the fix sets (1 cleaned, 2 failed).
    DWORD Clean(ICleanProgressReciever* receiver) override;
    CRegistryProblem* GetProblem() override { return m_problem; }
    // The module that fixes it: the clean hands it the registry results in
    // a row at once.
    IRegistryModule* Module() const { return m_module; }

private:
    CRegistryProblem* m_problem;
    IRegistryModule* m_module;
};

// A file of the malware check; the file-information record is the result's.
class CScanResultMalware : public CScanResult, public IScanResultMalware {
public:
    CScanResultMalware(std::unique_ptr<FileInfoRecord> record, IMalwareModule* module);

    DWORD GetType() override { return 1; }
    // The malware module's code.
    DWORD Clean(ICleanProgressReciever* receiver) override;

    std::wstring GetFilePath() override { return m_record->path; }
    std::wstring GetMalwareName() override { return m_record->malwareName; }
    DWORD GetThreatLevel() override { return m_record->threatLevel; }
    DWORD GetRecordKind() override { return m_record->sourceKind; }
    DWORD GetRecommendation() override { return m_record->recommendation; }
    LONGLONG GetCpuPercent() override { return m_record->cpuPercent; }
    LONGLONG GetPrivateBytes() override { return m_record->privateBytes; }
    FileInfoRecord* GetFileRecord() override { return m_record.get(); }

private:
    std::unique_ptr<FileInfoRecord> m_record;
    IMalwareModule* m_module;
};

// A privacy trace; the result holds its own copy of the record.
class CScanResultPrivacy : public CScanResult, public IScanResultPrivacy {
public:
    CScanResultPrivacy(PrivacyItemRecord record, IPrivacyModule* module);

    DWORD GetType() override { return 2; }
    // Always 0; the module marks the result cleaned itself.
    DWORD Clean(ICleanProgressReciever* receiver) override;
    const PrivacyItemRecord* GetPrivacyItem() override { return &m_record; }

private:
    PrivacyItemRecord m_record;
    IPrivacyModule* m_module;
};

// A driver of the driver scan. The item belongs to the driver back end (the
// scan's items until the next scan, or a stored scan the module keeps).
class CScanResultDriver : public CScanResult, public IScanResultDriver {
public:
    CScanResultDriver(CDrvItem* item, IDriverModule* module) : m_item(item), m_module(module) {}

    DWORD GetType() override { return 3; }
    // A driver result has nothing to clean.
    DWORD Clean(ICleanProgressReciever*) override { return 0; }
    std::wstring GetName() override;
    CDrvItem* GetItem() override { return m_item; }
    std::wstring GetCategoryText() override;
    DWORD GetStatus() override;
    DWORD Ignore() override { return m_module ? m_module->AddIgnoreItem(m_item) : 0; }

private:
    CDrvItem* m_item;
    IDriverModule* m_module;
};

// Base of the four kinds of scan progress snapshot.
class CScanProgress : public RefCounted<IScanProgress> {
public:
    double GetPercent() override { return m_percent; }

protected:
    explicit CScanProgress(double percent) : m_percent(percent) {}

private:
    const double m_percent;
};

// The registry key being examined; the percentage is always unknown.
class CScanProgressRegistry : public CScanProgress, public IScanProgressRegistry {
public:
    CScanProgressRegistry(std::wstring keyText, DWORD category);
    DWORD GetType() override { return 1; }
    std::wstring GetKeyText() override { return m_keyText; }
    DWORD GetCategoryNumber() override { return m_category; }

private:
    const std::wstring m_keyText;
    const DWORD m_category;
};

// The candidate the malware check works on, with its source kind.
class CScanProgressMalware : public CScanProgress, public IScanProgressMalware {
public:
    CScanProgressMalware(std::wstring text, DWORD kind, double percent);
    DWORD GetType() override { return 2; }
    std::wstring GetText() override { return m_text; }
    DWORD GetKind() override { return m_kind; }

private:
    const std::wstring m_text;
    const DWORD m_kind;
};

// The privacy item being checked, with the share of the items of the scan
// begun so far (0 to 100; -1.0 when unknown).
class CScanProgressPrivacy : public CScanProgress, public IScanProgressPrivacy {
public:
    CScanProgressPrivacy(std::wstring categoryName, std::wstring applicationName, std::wstring entityName,
                         std::wstring location, double percent = -1.0);
    DWORD GetType() override { return 3; }
    std::wstring GetCategoryName() override { return m_category; }
    std::wstring GetApplicationName() override { return m_application; }
    std::wstring GetEntityName() override { return m_entity; }
    std::wstring GetLocation() override { return m_location; }

private:
    const std::wstring m_category, m_application, m_entity, m_location;
};

// The driver scan's last item and stage; the "percentage" carries the number
// of items found so far.
class CScanProgressDrivers : public CScanProgress, public IScanProgressDrivers {
public:
    CScanProgressDrivers(std::wstring text, DWORD stage, double itemCount);
    DWORD GetType() override { return 4; }
    std::wstring GetText() override { return m_text; }
    DWORD GetStage() override { return m_stage; }

private:
    const std::wstring m_text;
    const DWORD m_stage;
};

// The item being cleaned. Kind: 1 registry, 2 to 4 malware, 5 privacy.
class CCleanProgress : public RefCounted<ICleanProgress> {
public:
    CCleanProgress(DWORD kind, std::wstring text) : m_kind(kind), m_text(std::move(text)) {}

    DWORD GetKind() override { return m_kind; }
    double GetPercent() override { return -1.0; }
    std::wstring GetText() override { return m_text; }

private:
    const DWORD m_kind;
    const std::wstring m_text;
};
