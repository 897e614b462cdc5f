// ChronicleMain.cpp - the entry point the extension manager binds by name.
#include <new>

#include "CommonLogger.h"
#include "ISwitchyard.h"

TAVLO_PLUGIN_EXPORT IExtensionFactory* GetExtensionFactory(ISwitchyard* host)
{
    return NoThrow<IExtensionFactory*>(nullptr, [&] { return new CChronicleFactory(host); });
}
