// UtilityServices.h - the table of services the Utility factory serves.
//
// One row per interface id, in the order GetInterfaceIds lists them. A row
// whose creator is still null is a service that has not landed yet: its id
// is neither listed nor answered. Adding a service is filling in its row's
// creator in UtilityServices.cpp (and including its header there).
#pragma once

#include <cstddef>
#include <span>

#include "ExtUnknown.h"
#include "platform/wintypes.h"

class ISwitchyard;

// The services a factory keeps (one object per factory), in the order the
// factory releases them when it goes.
enum class KeptService : int {
    TraceManager,
    IgnoreManager,
    QuarantineManager,
    PathTokenReplacer,
    SandBoxManager,
    FilterDriverManager,
    LoggingManager,
    MalDBWrapper,
    StartupList,
    BHOList,
    ScheduleManager,
    AppPathManager,
    MalwareStatsDB,
    ThreatSuppressionManager,
    StorageSink,
    Count,
    None = -1, // a new object for every request
};

// Makes a new object (count 1); may throw std::bad_alloc, which the factory
// turns into a null answer.
using ServiceCreator = CExtUnknown* (*)(ISwitchyard* host);

struct UtilityServiceRow {
    const GUID* id;
    KeptService kept;
    ServiceCreator create;
};

std::span<const UtilityServiceRow> UtilityServiceTable();

// Creators for the table: the host column of a service decides which one.
template <class T> CExtUnknown* NewService(ISwitchyard*)
{
    return new T();
}

template <class T> CExtUnknown* NewServiceWithHost(ISwitchyard* host)
{
    return new T(host);
}
