// JanitorManager.h - CJanitorManager, makes the janitors of clean jobs
// (IJanitorManager.h has the contract).
#pragma once

#include "ExtUnknownImpl.h"
#include "IJanitorManager.h"

class IQuarantineManager;
class ISwitchyard;

class CJanitorManager : public CExtUnknownImpl<IJanitorManager, IID_IJanitorManager> {
public:
    // Takes a reference to the host's quarantine service.
    explicit CJanitorManager(ISwitchyard* host);

    IJanitor* CreateJanitor() override;

private:
    ~CJanitorManager() override;

    IQuarantineManager* m_quarantine = nullptr;
    ISwitchyard* const m_host;
};
