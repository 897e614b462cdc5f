// JanitorManager.h - CJanitorManager, makes the janitors of clean jobs
// (IJanitorManager.h has the contract).
#pragma once

#include "ExtUnknownImpl.h"
#include "IJanitorManager.h"
#include "IQuarantineManager.h"
#include "Ref.h"
#include "platform/clock.h"

class ISwitchyard;

class CJanitorManager : public CExtUnknownImpl<IJanitorManager, IID_IJanitorManager> {
public:
    // Takes a reference to the host's quarantine service.
    explicit CJanitorManager(ISwitchyard* host);

    IJanitor* CreateJanitor() override;

    // The clock of the janitors made from now on (null: the system clock);
    // tests name archives at a time of their own and skip the pauses.
    void SetClock(IEngineClock* clock) { m_clock = clock; }

private:
    ~CJanitorManager() override = default;

    Ref<IQuarantineManager> m_quarantine;
    ISwitchyard* const m_host;
    IEngineClock* m_clock = nullptr;
};
