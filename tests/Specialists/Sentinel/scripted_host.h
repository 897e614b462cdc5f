// scripted_host.h - the engine host's side of the specialists, played by the
// tests until the engine host lands: scan options, a scan controller that
// fills in the malware data of a join id from the test's table and keeps
// what was reported, a clean controller with a real janitor, a finding list
// and the client wrapper that forwards to an extension manager.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ICleanController.h"
#include "IJanitorManager.h"
#include "IScanController.h"
#include "ISpecialist.h"
#include "ISpecialistClientWrapper.h"
#include "ISwitchyard.h"
#include "ITraceResultList.h"
#include "Ref.h"

namespace sentineltest {

// Reference counted, with a private destructor, so only the last Release deletes it. Paths keep
// the order they were added in.
class ScanOptions final : public IScanOptions {
public:
    void AddRef() override { m_refs.Add(); }
    void Release() override
    {
        // Drop gives the count left after the decrement; at 0 the object deletes itself.
        if (m_refs.Drop() == 0)
            delete this;
    }
    void AddPath(const std::wstring& path) override { m_paths.push_back(path); }
    void SetOption0(LONG v) override { m_options[0] = v; }
    void SetOption1(LONG v) override { m_options[1] = v; }
    void SetOption2(LONG v) override { m_options[2] = v; }
    void SetOption3(LONG v) override { m_options[3] = v; }
    void SetOption4(LONG v) override { m_options[4] = v; }
    void SetOption5(LONG v) override { m_options[5] = v; }
    void SetOption6(LONG v) override { m_options[6] = v; }
    void SetOption7(LONG v) override { m_options[7] = v; }
    void SetOption8(LONG v) override { m_options[8] = v; }
    void SetOption9(LONG v) override { m_options[9] = v; }
    void SetOption10(LONG v) override { m_options[10] = v; }
    void SetOption11(LONG v) override { m_options[11] = v; }
    LONG GetPathCount() override { return LONG(m_paths.size()); }
    // An index out of range throws std::out_of_range from at().
    void GetPath(std::wstring& path, LONG index) override { path = m_paths.at(std::size_t(index)); }
    void ClearPaths() override { m_paths.clear(); }
    LONG GetOption0() override { return m_options[0]; }
    LONG GetOption1() override { return m_options[1]; }
    LONG GetOption2() override { return m_options[2]; }
    LONG GetOption3() override { return m_options[3]; }
    LONG GetOption4() override { return m_options[4]; }
    LONG GetOption5() override { return m_options[5]; }
    LONG GetOption6() override { return m_options[6]; }
    LONG GetOption7() override { return m_options[7]; }
    LONG GetOption8() override { return m_options[8]; }
    LONG GetOption9() override { return m_options[9]; }
    LONG GetOption10() override { return m_options[10]; }
    LONG GetOption11() override { return m_options[11]; }

private:
    ~ScanOptions() = default;

    RefCount m_refs;
    std::vector<std::wstring> m_paths;
    // All twelve options start at 0, which the registry tests rely on for a closed scan gate.
    LONG m_options[12] = {};
};

// The job part every controller shares; a stop can be asked for after a
// number of pause tests.
class JobPart : public virtual ICorvathController {
public:
    explicit JobPart(LONG id) : m_id(id) {}
    // A stop point of -1 means never. Otherwise a stop is reported once enough pause tests have
    // passed: after StopAfter(2), the first two WaitWhilePaused calls pass and the check after
    // them gives 1.
    LONG IsStopRequested() override { return m_stopAfter >= 0 && m_tests >= m_stopAfter ? 1 : 0; }
    // Each pause wait counts as one pause test toward the stop point.
    void WaitWhilePaused() override { ++m_tests; }
    LONG GetId() override { return m_id; }
    LONG GetStatus() override { return m_status; }
    void SetStatus(LONG status) override { m_status = status; }
    void GetCurrentStatus(LONG*, std::wstring*, LONG*) override {}
    void Pause() override {}
    void Resume() override {}
    LONG Stop() override
    {
        // A stop point of 0 is reached at once, so the next IsStopRequested gives 1.
        m_stopAfter = 0;
        return 1;
    }
    void Notify(LONG) override {}

    // Stop requested once `tests` pause tests have passed.
    void StopAfter(int tests) { m_stopAfter = tests; }
    int PauseTests() const { return m_tests; }

private:
    LONG m_id;
    LONG m_status = 0;
    int m_tests = 0;
    int m_stopAfter = -1;
};

// What the test's definitions say of a join id.
struct MalwareData {
    // removeByDefault starts at 1; the other fields start at zero or empty.
    LONG malwareId = 0;
    std::wstring name;
    std::int16_t threatLevel = 0;
    LONG removeByDefault = 1;
};

// Each added finding is held by a shared reference, so it lives at least as long as the list.
class FindingList final : public RefCounted<ITraceResultList> {
public:
    void Reserved2() override {}
    void Reserved3() override {}
    LONG GetCount() override { return LONG(m_items.size()); }
    ITraceResult* GetAt(LONG index) override { return m_items.at(std::size_t(index)).get(); }
    LONG Add(ITraceResult* finding) override
    {
        // Add always succeeds and gives 1, and ReportResult passes that on.
        m_items.push_back(Ref<ITraceResult>::Share(finding));
        return 1;
    }

private:
    std::vector<Ref<ITraceResult>> m_items;
};

class ScanJob final : public JobPart, public IScanController {
public:
    ScanJob(LONG id, IScanOptions* options, std::map<LONG, MalwareData> malware, LONG flags = SCAN_FLAG_FULL)
        : JobPart(id), m_options(options), m_malware(std::move(malware)), m_flags(flags)
    {
    }
    ~ScanJob() override
    {
        if (m_attached)
            m_attached->Release();
    }

    IScanOptions* GetScanOptions() override { return m_options; }
    LONG ReportResult(ITraceResult* finding, LONG joinId) override
    {
        // An unknown join, or join -1, leaves the finding's malware fields as the specialist set
        // them.
        const auto it = m_malware.find(joinId);
        if (joinId != -1 && it != m_malware.end()) {
            finding->SetMalwareId(it->second.malwareId);
            finding->SetMalwareName(it->second.name);
            finding->SetThreatLevel(it->second.threatLevel);
            finding->SetRemoveByDefault(it->second.removeByDefault);
        }
        // Receivers see the finding before it is added to the results, and the join is kept
        // whether or not it matched.
        for (ITraceResultReceiver* receiver : m_receivers)
            receiver->ReceiveTraceResult(this, finding);
        m_joins.push_back(joinId);
        return m_results->Add(finding);
    }
    void UpdateStatus(LONG kind, const std::wstring& text, LONG id) override
    {
        m_statuses.push_back({kind, text, id});
    }
    // Always 0, whatever was reported.
    LONG GetItemCount() override { return 0; }
    void SetFlags(LONG flags) override { m_flags = flags; }
    LONG GetFlags() override { return m_flags; }
    // The earlier object is kept too (the host releases none).
    void SetAttachedObject(CExtUnknown* object) override
    {
        // The new object gets its reference before the old one is released, so attaching the same
        // object twice never drops it to zero in between.
        if (object)
            object->AddRef();
        if (m_attached)
            m_attached->Release();
        m_attached = object;
        // Counts every call, including calls with null.
        ++m_attachCount;
    }
    CExtUnknown* GetAttachedObject() override { return m_attached; }
    LONG IsAlreadyReported(const std::wstring& path, LONG id) override
    {
        // Reported entries are keyed by the exact path text and id, so the lookup is
        // case-sensitive.
        return m_reported.count({path, id}) ? 1 : 0;
    }
    void MarkReported(const std::wstring& path, LONG id) override { m_reported.insert({path, id}); }

    struct Status {
        LONG kind;
        std::wstring text;
        LONG id;
    };
    FindingList* Results() { return m_results.get(); }
    const std::vector<LONG>& Joins() const { return m_joins; }
    const std::vector<Status>& Statuses() const { return m_statuses; }
    int AttachCount() const { return m_attachCount; }
    void AddReceiver(ITraceResultReceiver* receiver) { m_receivers.push_back(receiver); }

private:
    // Not owned: the caller keeps the options alive for the whole job.
    IScanOptions* m_options;
    std::map<LONG, MalwareData> m_malware;
    LONG m_flags;
    Ref<FindingList> m_results = Ref<FindingList>::Adopt(new FindingList);
    std::vector<LONG> m_joins;
    std::vector<Status> m_statuses;
    std::set<std::pair<std::wstring, LONG>> m_reported;
    // Holds one reference, which the destructor drops.
    CExtUnknown* m_attached = nullptr;
    int m_attachCount = 0;
    // Not owned; each receiver must outlive the job.
    std::vector<ITraceResultReceiver*> m_receivers;
};

class CleanJob final : public JobPart, public ICleanController {
public:
    // `findings` the list the job cleans; `janitors` makes the job's one
    // janitor on the first request (null: no janitor is served).
    CleanJob(LONG scanJobId, ITraceResultList* findings, IJanitorManager* janitors)
        : JobPart(scanJobId), m_findings(Ref<ITraceResultList>::Share(findings)),
          m_janitors(Ref<IJanitorManager>::Share(janitors))
    {
    }

    ITraceResultList* GetFindings() override { return m_findings.get(); }
    LONG ReportCleaned(ITraceResult* finding) override
    {
        // Every report keeps a reference and gives 1, so duplicates are kept too.
        m_cleaned.push_back(Ref<ITraceResult>::Share(finding));
        return 1;
    }
    void ReportProgress(LONG kind, const std::wstring& text) override { m_progress.emplace_back(kind, text); }
    // The status only rises: RaiseStatus(2) then RaiseStatus(1) leaves 2. ResetStatus sets 1, and
    // before any call the status is 0.
    void RaiseStatus(LONG status) override { m_status = std::max(m_status, status); }
    void ResetStatus() override { m_status = 1; }
    LONG GetCleanStatus() override { return m_status; }
    IJanitor* GetJanitor() override
    {
        // The janitor is made on the first request only, so every specialist cleaning under this
        // job shares one.
        if (!m_janitor && m_janitors)
            m_janitor = Ref<IJanitor>::Adopt(m_janitors->CreateJanitor());
        // Each call hands the caller its own reference to release; the job keeps its own until it
        // is destroyed.
        if (m_janitor)
            m_janitor->AddRef();
        return m_janitor.get();
    }

    const std::vector<Ref<ITraceResult>>& Cleaned() const { return m_cleaned; }
    const std::vector<std::pair<LONG, std::wstring>>& Progress() const { return m_progress; }
    // No reference is added here; this is for checks only.
    IJanitor* Janitor() const { return m_janitor.get(); }

private:
    Ref<ITraceResultList> m_findings;
    Ref<IJanitorManager> m_janitors;
    Ref<IJanitor> m_janitor;
    std::vector<Ref<ITraceResult>> m_cleaned;
    std::vector<std::pair<LONG, std::wstring>> m_progress;
    LONG m_status = 0;
};

// The host's client wrapper: forwards to an extension manager (or to none).
class ClientWrapper final : public ISpecialistClientWrapper {
public:
    // The yard is not owned, and it may be null; then GetInterface leaves out untouched.
    explicit ClientWrapper(ISwitchyard* yard) : m_yard(yard) {}
    void GetInterface(const GUID& id, CExtUnknown** out) override
    {
        if (m_yard)
            m_yard->GetInterface(id, out);
    }

private:
    ISwitchyard* m_yard;
};

// A step interface of a specialist, asked for as the host does.
template <class Step> Ref<Step> StepOf(CExtUnknown* specialist, const GUID& iid)
{
    // out starts null, so a query that writes nothing gives an empty Ref; Adopt takes over the
    // reference that the query hands back.
    CExtUnknown* out = nullptr;
    specialist->QueryInterface(iid, &out);
    return Ref<Step>::Adopt(static_cast<Step*>(out));
}

} // namespace sentineltest
