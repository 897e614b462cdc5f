// ExtensionFactory.h - base of every plug-in's factory.
//
// CExtensionFactory supplies the reference count (RefCounted: 1 after
// construction, the extension manager's reference); each plug-in's factory
// derives from it and supplies GetInterfaceIds, FreeInterfaceIds and
// CreateInstance. A plug-in's GetExtensionFactory export is typically
//
//     TAVLO_PLUGIN_EXPORT IExtensionFactory* GetExtensionFactory(ISwitchyard* host)
//     {
//         return new (std::nothrow) CMyFactory(host);
//     }
//
// (and must not let an exception out).
#pragma once

#include "IExtensionFactory.h"
#include "Ref.h"
#include "platform/wintypes.h"

class CExtensionFactory : public RefCounted<IExtensionFactory> {
public:
    CExtensionFactory() = default;

protected:
    ~CExtensionFactory() override = default;
};
