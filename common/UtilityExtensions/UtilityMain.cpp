// UtilityMain.cpp - the entry point the extension manager binds by name.
#include <new>

#include "ISwitchyard.h"
#include "UtilityExtensionFactory.h"

TAVLO_PLUGIN_EXPORT IExtensionFactory* GetExtensionFactory(ISwitchyard* host)
{
    return NoThrow<IExtensionFactory*>(nullptr, [&] { return new CUtilityExtensionFactory(host); });
}
