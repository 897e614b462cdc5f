// ISwitchyard.h - the extension manager: the only road by which services
// cross from one library to another.
//
// A host loads "Switchyard.dll" by name from the program folder (the platform
// loader maps it to libSwitchyard.so), binds the two exports by name and
// keeps the manager until it deletes it:
//
//     auto get = (PFN_GetSwitchyard)GetProcAddress(lib, "GetSwitchyard");
//     auto del = (PFN_DeleteSwitchyard)GetProcAddress(lib, "DeleteSwitchyard");
//     ISwitchyard* yard = get(programFolder);      // no trailing backslash
//     ...
//     del(yard);
//     FreeLibrary(lib);
//
// GetSwitchyard loads every "*.zxm" library of the folder, which must be the
// folder Switchyard itself was loaded from (the program folder); a library
// that cannot be loaded, lacks GetExtensionFactory, returns no factory or
// throws is skipped with a line in the debug output. Each call makes an
// independent manager with factories of its own, so services that a factory
// keeps exist once per manager. DeleteSwitchyard releases the factories in
// load order; the plug-in libraries stay mapped, so objects obtained earlier
// stay callable after it.
//
// GetInterface may be called from several threads once GetSwitchyard has
// returned; construction and deletion must not overlap any other call.
#pragma once

#include <string>

#include "ExtUnknown.h"
#include "Ref.h"
#include "platform/wintypes.h"

class ISwitchyard {
public:
    // Clears *out, then stores what the factory registered for the id
    // creates: a new reference owned by the caller, or null when no loaded
    // plug-in serves the id.
    virtual void GetInterface(const GUID& id, CExtUnknown** out) = 0;

protected:
    // A manager is destroyed only through DeleteSwitchyard.
    ~ISwitchyard() = default;
};

// `folder`: the plug-in folder, a Windows path ("Z:\opt\tavlo") or a host
// path ("/opt/tavlo"), without a trailing backslash.
using PFN_GetSwitchyard = ISwitchyard* (*)(const std::wstring& folder);
using PFN_DeleteSwitchyard = void (*)(ISwitchyard* manager);

// Asks the host for a service and hands it back typed; null when not served.
// The caller owns the reference.
template <class Interface> Interface* GetExtService(ISwitchyard* host, const GUID& id)
{
    if (!host)
        return nullptr;
    CExtUnknown* object = nullptr;
    host->GetInterface(id, &object);
    return static_cast<Interface*>(object);
}

// The same, held: the holder owns the reference.
template <class Interface> Ref<Interface> ExtService(ISwitchyard* host, const GUID& id)
{
    return Ref<Interface>::Adopt(GetExtService<Interface>(host, id));
}
