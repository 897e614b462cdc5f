// ISpecialistClientWrapper.h - the engine host as the specialists see it at
// Initialize: the one road by which a specialist reaches the Utility
// services.
//
// The host forwards both arguments to its extension manager's
// ISwitchyard::GetInterface, which stores a new reference (the caller's) or
// null. A host without an extension manager writes nothing, so callers set
// *out to null first.
#pragma once

#include "ExtUnknown.h"
#include "platform/wintypes.h"

class ISpecialistClientWrapper {
public:
    virtual void GetInterface(const GUID& id, CExtUnknown** out) = 0;

protected:
    ~ISpecialistClientWrapper() = default;
};

// Asks the host for a service and hands it back typed; null when not served.
// The caller owns the reference.
template <class Interface> Interface* GetHostService(ISpecialistClientWrapper* host, const GUID& id)
{
    if (!host)
        return nullptr;
    CExtUnknown* object = nullptr;
    host->GetInterface(id, &object);
    return static_cast<Interface*>(object);
}
