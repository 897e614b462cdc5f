// EngineConfig.h - the configuration record the main window builds and the
// maintenance engine facade copies, member by member, in this order.
#pragma once

#include "platform/registry.h"

#include <string>

struct EngineConfig {
    std::wstring appName;          // settings.xml APPNAME
    std::wstring companyName;      // settings.xml COMPANYNAME
    std::wstring programFolder;    // the program's folder, with a trailing backslash
    std::wstring userDataFolder;   // <APPDATA>\<company>\<application>\ (with the backslash)
    std::wstring commonDataFolder; // <COMMON_APPDATA>\<company>\<application>\ (with the backslash)
    std::wstring userKeyPath;      // "Software\<company>\<application>\"
    platform::reg::HKEY userRootKey = platform::reg::HKEY_CURRENT_USER;
    std::wstring machineKeyPath; // the same subkey
    platform::reg::HKEY machineRootKey = platform::reg::HKEY_LOCAL_MACHINE;
};
