// TraceManager.h - CTraceManager, the per-job finding numbers
// (ITraceManager.h has the contract).
#pragma once

#include <map>
#include <memory>

#include "ExtUnknownImpl.h"
#include "ITraceManager.h"
#include "platform/sync.h"

class CTraceManager : public CExtUnknownImpl<ITraceManager, IID_ITraceManager> {
public:
    CTraceManager();

    LONG NextTraceNumber(LONG jobId) override;

private:
    ~CTraceManager() override;

    struct CounterStore {
        platform::CriticalSection lock;
        std::map<LONG, LONG> lastNumbers; // job id -> last number handed out
    };
    std::unique_ptr<CounterStore> m_store;
};
