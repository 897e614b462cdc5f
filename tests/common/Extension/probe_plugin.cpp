// probe_plugin.cpp - a plug-in for the extension manager's tests, built in
// several flavours (PROBE_MODE) so that one folder can hold a good plug-in,
// a second one serving an overlapping id, one that lists nothing, and the
// broken kinds the manager must survive.
//
// Every flavour counts its live factories and objects and can log the order
// in which its factories are released, so the tests can see that the manager
// balances its references.
#include <atomic>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExtUnknownImpl.h"
#include "ExtensionFactory.h"
#include "ISwitchyard.h"
#include "probe_ids.h"

#define PROBE_GOOD 1       // serves IID_ProbeA and IID_ProbeShared
#define PROBE_LATE 2       // serves IID_ProbeB and IID_ProbeShared
#define PROBE_NO_IDS 3     // a factory that lists no ids
#define PROBE_THROWS 4     // GetExtensionFactory throws
#define PROBE_NULL 5       // GetExtensionFactory returns null
#define PROBE_NO_EXPORT 6  // no GetExtensionFactory at all
#define PROBE_THROWS_IDS 7 // the factory throws while listing its ids

namespace {

ProbeCounters g_counters;

class CProbeObject : public CExtUnknownImpl<CExtUnknown, IID_ProbeObject> {
public:
    explicit CProbeObject(const GUID& servedAs) : m_servedAs(servedAs) { ++g_counters.objectsAlive; }
    ~CProbeObject() override { --g_counters.objectsAlive; }
    GUID m_servedAs;
};

class CProbeFactory : public CExtensionFactory {
public:
    explicit CProbeFactory(ISwitchyard* host)
    {
        ++g_counters.factoriesAlive;
        ++g_counters.factoriesMade;
        // What the host could already answer while this plug-in was loading.
        CExtUnknown* earlier = nullptr;
        if (host) {
            host->GetInterface(IID_ProbeA, &earlier);
            g_counters.sawProbeAWhileLoading = earlier != nullptr;
            if (earlier)
                earlier->Release();
        }
    }

    void GetInterfaceIds(ExtensionIdList** out) override
    {
#if PROBE_MODE == PROBE_THROWS_IDS
        *out = nullptr;
        throw std::runtime_error("no ids today");
#else
        auto* list = new ExtensionIdList;
#if PROBE_MODE == PROBE_GOOD
        list->push_back(IID_ProbeA);
        list->push_back(IID_ProbeShared);
        list->push_back(IID_ProbeNull);
        list->push_back(IID_ProbeThrows);
#elif PROBE_MODE == PROBE_LATE
        list->push_back(IID_ProbeB);
        list->push_back(IID_ProbeShared);
#endif
        ++g_counters.idListsOut;
        *out = list;
#endif
    }

    void FreeInterfaceIds(ExtensionIdList* list) override
    {
        --g_counters.idListsOut;
        delete list;
    }

    CExtUnknown* CreateInstance(const GUID& id) override
    {
        if (id == IID_ProbeThrows)
            throw std::runtime_error("CreateInstance failed");
        if (id == IID_ProbeA || id == IID_ProbeB || id == IID_ProbeShared)
            return new CProbeObject(id);
        return nullptr;
    }

private:
    ~CProbeFactory() override
    {
        --g_counters.factoriesAlive;
        if (g_counters.releaseLog)
            g_counters.releaseLog->push_back(PROBE_MODE);
    }
};

} // namespace

// Read by the tests (dlsym on the same module the manager loaded).
extern "C" __attribute__((visibility("default"))) ProbeCounters* ProbeGetCounters()
{
    return &g_counters;
}

#if PROBE_MODE != PROBE_NO_EXPORT
TAVLO_PLUGIN_EXPORT IExtensionFactory* GetExtensionFactory(ISwitchyard* host)
{
#if PROBE_MODE == PROBE_THROWS
    (void)host;
    throw std::runtime_error("this plug-in cannot start");
#elif PROBE_MODE == PROBE_NULL
    (void)host;
    return nullptr;
#else
    return new (std::nothrow) CProbeFactory(host);
#endif
}
#endif
