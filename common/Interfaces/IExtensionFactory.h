// IExtensionFactory.h - what a plug-in library hands to the extension manager.
//
// Every plug-in library (a "*.zxm" module in the program folder) exports
//
//     extern "C" IExtensionFactory* GetExtensionFactory(ISwitchyard* host);
//
// with default visibility (TAVLO_PLUGIN_EXPORT). The extension manager calls
// it once per manager instance right after loading the library, with itself
// as the host. The factory comes back with a reference count of 1, which the
// manager owns and gives back with Release when it is deleted; null means
// the factory could not be made and the library is skipped.
//
// The manager asks the factory once for the interface ids it serves
// (GetInterfaceIds), registers the factory under each of them and returns the
// list through FreeInterfaceIds of the same factory: the list is allocated
// and freed by the plug-in. Later requests for an id reach CreateInstance,
// which answers a new reference (owned by the caller) or null.
//
// Nothing here may throw across the library boundary.
#pragma once

#include <vector>

#include "ExtUnknown.h"
#include "platform/wintypes.h"

class ISwitchyard;

// Entry points of plug-ins and of the extension manager are the only symbols
// a library shows; everything else stays hidden.
#define TAVLO_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

// The ids a factory serves, in its own order: 16-byte GUID values.
using ExtensionIdList = std::vector<GUID>;

class IExtensionFactory {
public:
    virtual void AddRef() = 0;
    // Deletes the factory when the count is then 0 or below.
    virtual void Release() = 0;
    // Stores a new list of every id the factory serves in *out.
    virtual void GetInterfaceIds(ExtensionIdList** out) = 0;
    // Frees a list made by GetInterfaceIds of this factory.
    virtual void FreeInterfaceIds(ExtensionIdList* list) = 0;
    // A new reference to an object for the id, or null (unknown id, no memory).
    virtual CExtUnknown* CreateInstance(const GUID& id) = 0;
    virtual ~IExtensionFactory() = default;
};

// Signatures of the plug-in exports, for GetProcAddress.
using PFN_GetExtensionFactory = IExtensionFactory* (*)(ISwitchyard* host);
using PFN_DeleteExtensionFactory = void (*)(IExtensionFactory* factory);
