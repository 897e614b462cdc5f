// SentinelFactory.cpp
#include "SentinelFactory.h"

#include <memory>
#include <new>

#include "FileSpecialist.h"
#include "HostFileSpecialist.h"
#include "RegistrySpecialists.h"

// The caller's pointer is cleared before anything else, so when the allocation fails it gets null
// rather than stale memory. A list it does get must go back through FreeInterfaceIds, which
// deletes it.
void CCommonFileSpecialistFactory::GetInterfaceIds(ExtensionIdList** out)
{
    if (!out)
        return;
    *out = nullptr;
    // Out of memory: nothing is registered for this factory.
    NoThrow([&] {
        *out = new ExtensionIdList{CLSID_CommonFileSpecialist, CLSID_CommonRegistryKeySpecialist,
                                   CLSID_CommonRegistryValueSpecialist, CLSID_CommonHostFileSpecialist};
    });
}

void CCommonFileSpecialistFactory::FreeInterfaceIds(ExtensionIdList* list)
{
    delete list;
}

// Each call makes a new object, and nothing is shared between calls. An unknown id gives null, and
// so does a failed nothrow allocation, since part() passes null on unchanged. The caller still has
// to call Initialize before scanning.
CExtUnknown* CCommonFileSpecialistFactory::CreateInstance(const GUID& id)
{
    return NoThrow<CExtUnknown*>(nullptr, [&]() -> CExtUnknown* {
        // The ISpecialist part is the object's CExtUnknown for the host.
        auto part = [](ISpecialist* specialist) -> CExtUnknown* { return specialist; };
        if (id == CLSID_CommonFileSpecialist)
            return part(new (std::nothrow) CCommonFileSpecialist());
        if (id == CLSID_CommonRegistryKeySpecialist)
            return part(new (std::nothrow) CCommonRegistryKeySpecialist());
        if (id == CLSID_CommonRegistryValueSpecialist)
            return part(new (std::nothrow) CCommonRegistryValueSpecialist());
        if (id == CLSID_CommonHostFileSpecialist)
            return part(new (std::nothrow) CCommonHostFileSpecialist());
        return nullptr;
    });
}
