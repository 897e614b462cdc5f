// probe_ids.h - ids and counters shared by the probe plug-ins and the tests.
#pragma once

#include <atomic>
#include <vector>

#include "platform/wintypes.h"

inline constexpr GUID IID_ProbeA{
    0x0a0b0c0d, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
inline constexpr GUID IID_ProbeB{
    0x0a0b0c0d, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x02}};
// Listed by both the good and the late probe: the one loaded later serves it.
inline constexpr GUID IID_ProbeShared{
    0x0a0b0c0d, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x03}};
// Registered, but the factory answers null / throws for it.
inline constexpr GUID IID_ProbeNull{
    0x0a0b0c0d, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x04}};
inline constexpr GUID IID_ProbeThrows{
    0x0a0b0c0d, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x05}};
// The objects' own id (GetId).
inline constexpr GUID IID_ProbeObject{
    0x0a0b0c0d, 0x1111, 0x4222, {0x83, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x06}};

struct ProbeCounters {
    std::atomic<int> factoriesAlive{0};
    std::atomic<int> factoriesMade{0};
    std::atomic<int> objectsAlive{0};
    std::atomic<int> idListsOut{0};
    bool sawProbeAWhileLoading = false;
    // When set, each factory appends its flavour number as it is destroyed.
    std::vector<int>* releaseLog = nullptr;
};
using PFN_ProbeGetCounters = ProbeCounters* (*)();
