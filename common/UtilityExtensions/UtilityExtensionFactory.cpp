// UtilityExtensionFactory.cpp - creation and keeping of the Utility services.
#include "UtilityExtensionFactory.h"

#include <memory>

#include "CriticalSectionLock.h"

CUtilityExtensionFactory::CUtilityExtensionFactory(ISwitchyard* host) : m_host(host) {}

CUtilityExtensionFactory::~CUtilityExtensionFactory()
{
    // In the fixed order of KeptService; a service a caller still holds lives
    // on until that caller's last Release.
    for (Ref<CExtUnknown>& service : m_kept)
        service.reset();
}

void CUtilityExtensionFactory::GetInterfaceIds(ExtensionIdList** out)
{
    if (!out)
        return;
    *out = nullptr;
    // Out of memory: no list, so nothing is registered for this factory.
    NoThrow([&] {
        auto list = std::make_unique<ExtensionIdList>();
        for (const UtilityServiceRow& row : UtilityServiceTable())
            if (row.create)
                list->push_back(*row.id);
        *out = list.release();
    });
}

void CUtilityExtensionFactory::FreeInterfaceIds(ExtensionIdList* list)
{
    NoThrow([&] {
        if (!list)
            return;
        list->clear();
        delete list;
    });
}

CExtUnknown* CUtilityExtensionFactory::CreateInstance(const GUID& id)
{
    // An object that cannot be made answers null; a kept one stays unmade
    // and is tried again on the next request.
    return NoThrow<CExtUnknown*>(nullptr, [&]() -> CExtUnknown* {
        CriticalSectionLock lock(m_lock);
        for (const UtilityServiceRow& row : UtilityServiceTable()) {
            if (!(*row.id == id))
                continue;
            if (!row.create)
                return nullptr;
            if (row.kept == KeptService::None)
                return row.create(m_host);
            Ref<CExtUnknown>& kept = m_kept[static_cast<int>(row.kept)];
            if (!kept)
                kept = Ref<CExtUnknown>::Adopt(row.create(m_host));
            return Ref<CExtUnknown>(kept).Detach();
        }
        return nullptr;
    });
}
