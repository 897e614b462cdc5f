// SentinelFactory.h - CCommonFileSpecialistFactory: the Sentinel plug-in's
// factory. It lists the four specialist class ids and makes a new,
// uninitialised specialist for each request.
#pragma once

#include "ExtensionFactory.h"

class ISwitchyard;

class CCommonFileSpecialistFactory : public CExtensionFactory {
public:
    // The host is kept, never used.
    explicit CCommonFileSpecialistFactory(ISwitchyard* host) : m_host(host) {}

    void GetInterfaceIds(ExtensionIdList** out) override;
    void FreeInterfaceIds(ExtensionIdList* list) override;
    CExtUnknown* CreateInstance(const GUID& id) override;

private:
    ~CCommonFileSpecialistFactory() override = default;

    [[maybe_unused]] ISwitchyard* m_host;
};
