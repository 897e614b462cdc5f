// UtilityExtensionFactory.h - the Utility plug-in's factory: serves the engine
// services by interface id (UtilityServices.h lists them).
//
// One factory per extension manager. Kept services are made on their first
// request and held by the factory, which hands a new reference to the same
// object on every request; the others are made anew for each request. Every
// creation runs under the factory's lock, so two threads asking for a kept
// service get the same object. Kept services that a caller still holds
// outlive the factory.
#pragma once

#include "ExtensionFactory.h"
#include "Ref.h"
#include "UtilityServices.h"
#include "platform/sync.h"

class ISwitchyard;

class CUtilityExtensionFactory : public CExtensionFactory {
public:
    // The host is not counted: the extension manager outlives the factory's use.
    explicit CUtilityExtensionFactory(ISwitchyard* host);

    void GetInterfaceIds(ExtensionIdList** out) override;
    void FreeInterfaceIds(ExtensionIdList* list) override;
    CExtUnknown* CreateInstance(const GUID& id) override;

private:
    ~CUtilityExtensionFactory() override;

    platform::CriticalSection m_lock;
    ISwitchyard* const m_host;
    Ref<CExtUnknown> m_kept[static_cast<int>(KeptService::Count)];
};
