// TempPrefix.h - a small machine prefix of its own for each test: registry
// files with the few keys a test needs, drive C: and Z:, pointed to by
// WINEPREFIX. Nothing reaches the user's real prefix or home.
#pragma once

#include <string>

#include "tests/support/TempPrefix.h"

class TempPrefix : public testsupport::TempPrefix {
public:
    // `systemRegBody` is appended to system.reg after its header (key blocks
    // in Wine's text form), for keys a test wants before anything loads.
    explicit TempPrefix(const std::string& systemRegBody = std::string())
        : testsupport::TempPrefix("regengine",
                                  Layout{.systemReg = kVersionBlock + systemRegBody, .userReg = kUserClasses})
    {
    }

private:
    // Windows 10, as a fresh prefix reports it.
    inline static const std::string kVersionBlock =
        "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1797098228\n"
        "#time=1dd8a62345508de\n"
        "\"CurrentBuildNumber\"=\"19045\"\n"
        "\"CurrentMajorVersionNumber\"=dword:0000000a\n"
        "\"CurrentMinorVersionNumber\"=dword:00000000\n"
        "\"CurrentVersion\"=\"6.3\"\n\n";
    inline static const std::string kUserClasses =
        "[Software\\\\Classes] 1797098228\n#time=1dd8a62345508de\n\n";
};
