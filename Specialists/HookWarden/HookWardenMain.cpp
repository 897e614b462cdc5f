// HookWardenMain.cpp - the entry points the extension manager binds by name.
#include <new>

#include "HookWarden.h"
#include "ISwitchyard.h"

TAVLO_PLUGIN_EXPORT IExtensionFactory* GetExtensionFactory(ISwitchyard* host)
{
    return NoThrow<IExtensionFactory*>(nullptr, [&] { return new CHookWardenFactory(host); });
}

// Frees the factory whatever its count; no component of the suite calls it.
TAVLO_PLUGIN_EXPORT void DeleteExtensionFactory(IExtensionFactory* factory)
{
    delete factory;
}
