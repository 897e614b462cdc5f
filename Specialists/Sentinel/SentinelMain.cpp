// SentinelMain.cpp - the entry points the extension manager binds by name.
#include <new>

#include "ISwitchyard.h"
#include "SentinelFactory.h"
#include "TraceResult.h"

TAVLO_PLUGIN_EXPORT IExtensionFactory* GetExtensionFactory(ISwitchyard* host)
{
    return NoThrow<IExtensionFactory*>(nullptr, [&] { return new CCommonFileSpecialistFactory(host); });
}

// Frees the factory whatever its count; no component of the suite calls it.
TAVLO_PLUGIN_EXPORT void DeleteExtensionFactory(IExtensionFactory* factory)
{
    delete factory;
}

// How many findings of this module are alive: a diagnostic of what the
// engine keeps between scans.
TAVLO_PLUGIN_EXPORT long SentinelLiveFindings()
{
    return CTraceResult::LiveCount();
}
