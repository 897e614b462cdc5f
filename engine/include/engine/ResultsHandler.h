// ResultsHandler.h - what the malware module hands the engine's jobs: the
// finding list (CTraceResultList) and the receiver of one full scan and at
// most one clean (CResultsHandler), which tells its owner through a
// manual-reset event and a small state number when each phase has ended.
// StartMalwareScan starts the full scan of every fixed drive of the machine.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "EngineInterfaces.h"
#include "Ref.h"
#include "platform/sync.h"

// A list made with new deletes itself with its last reference; one held as a
// member keeps its creator's reference and lives as long as its holder.
class CTraceResultList final : public RefCounted<ITraceResultList> {
public:
    CTraceResultList() = default;
    ~CTraceResultList() override = default;

    void Reserved2() override {}
    void Reserved3() override {}
    LONG GetCount() override { return LONG(m_items.size()); }
    ITraceResult* GetAt(LONG index) override;
    LONG Add(ITraceResult* finding) override;

private:
    std::vector<Ref<ITraceResult>> m_items;
};

// Handler states.
enum : LONG {
    RESULTS_IDLE = 0,
    RESULTS_SCANNING = 1,
    RESULTS_SCAN_EMPTY = 2,
    RESULTS_SCAN_FOUND = 3,
    RESULTS_CLEANED = 4,
    RESULTS_ALL_DONE = 5,
};

namespace corvath_detail {
// The two receivers name their finding operation alike; these give each its
// own name in the handler.
class ScanSide : public IScanManagerResultHandler {
public:
    LONG AddResult(ITraceResult* finding) final { return AddScanResult(finding); }
    virtual LONG AddScanResult(ITraceResult* finding) = 0;
};
class CleanSide : public ICleanManagerResultHandler {
public:
    LONG AddResult(ITraceResult* finding) final { return AddCleanedResult(finding); }
    virtual LONG AddCleanedResult(ITraceResult* finding) = 0;
};
} // namespace corvath_detail

class CResultsHandler final : public RefCounted<corvath_detail::ScanSide, corvath_detail::CleanSide> {
public:
    CResultsHandler() = default;
    ~CResultsHandler() override;

    LONG AddScanResult(ITraceResult* finding) override { return m_findings.Add(finding); }
    void OnScanComplete(LONG value) override;
    LONG AddCleanedResult(ITraceResult* finding) override { return m_cleaned.Add(finding); }
    void OnCleanComplete(LONG status) override;
    void OnProgress(LONG, const std::wstring&, LONG) override {}
    void OnCleanFailed(const std::wstring& reason) override;
    // Why the last clean failed (empty when it did not), and forgets it.
    std::wstring TakeCleanFailure();

    IScanManagerResultHandler* ScanHandler() { return this; }
    ICleanManagerResultHandler* CleanHandler() { return this; }

    // Read by the owner once the done event is signalled.
    CTraceResultList& Findings() { return m_findings; }
    CTraceResultList& Cleaned() { return m_cleaned; }

    LONG CleanResult() const { return m_cleanResult.load(); }
    void SetCleanResult(LONG value) { m_cleanResult = value; }
    LONG ScanJobId() const { return m_scanJobId.load(); }
    void SetScanJobId(LONG id) { m_scanJobId = id; }
    LONG State() const { return m_state.load(); }
    void SetState(LONG state) { m_state = state; }
    platform::Event& DoneEvent() { return m_done; }
    platform::Event& FinishedEvent() { return m_finished; }

private:
    std::atomic<LONG> m_cleanResult{1};
    std::atomic<LONG> m_scanJobId{-1};
    platform::Event m_done{true, false};
    platform::Event m_finished{true, false};
    std::atomic<LONG> m_state{RESULTS_IDLE};
    std::mutex m_failureLock;
    std::wstring m_cleanFailure;
    CTraceResultList m_cleaned;
    CTraceResultList m_findings;
};

// Starts the full scan of every fixed drive of the machine for the handler;
// the job id (also kept in the handler), 0 when none was started.
LONG StartMalwareScan(IScanManager* manager, CResultsHandler* handler);
