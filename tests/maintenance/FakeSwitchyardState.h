// FakeSwitchyardState.h - what the stand-in extension manager library
// (FakeSwitchyard.cpp) records, as the facade's tests read it through the
// library's FakeSwitchyardGetState export: both sides use this one layout.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "ISwitchyard.h"

struct FakeSwitchyardState {
    std::wstring folder;
    std::vector<GUID> asked;
    std::atomic<int> loggerRefs{0};
    std::atomic<int> deleted{0};
};

// The logging plug-in's interface id, the one the library serves.
constexpr GUID kCommonLoggerId{0x6A50209B, 0xBA6F, 0x4C2E, {0x89, 0x61, 0x77, 0x7D, 0x07, 0x5B, 0x1D, 0xA7}};
