// ExtensionFactory.h - base of every plug-in's factory.
//
// CExtensionFactory supplies the reference count (1 after construction, the
// extension manager's reference) and AddRef/Release; each plug-in's factory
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

#include <atomic>

#include "IExtensionFactory.h"
#include "platform/wintypes.h"

class CExtensionFactory : public IExtensionFactory {
public:
    CExtensionFactory() = default;
    CExtensionFactory(const CExtensionFactory&) = delete;
    CExtensionFactory& operator=(const CExtensionFactory&) = delete;

    void AddRef() override;
    // Deletes the factory when the count is then 0 or below.
    void Release() override;

    // The current count, for diagnostics and tests.
    LONG RefCount() const { return m_refCount.load(std::memory_order_acquire); }

protected:
    ~CExtensionFactory() override = default;

private:
    std::atomic<LONG> m_refCount{1};
};
