// EngineProtocol.h - the numbers the engine and its pages exchange, named
// once. The values are part of stored data (profile counters, ignore lists)
// and of the receiver calls, so they never change; the enums are unscoped
// with a DWORD base so they compare with the interfaces' DWORD results.
#pragma once

#include "platform/wintypes.h"

// The kinds a scan can be asked for, in the order the scan list names them.
enum ScanKind : DWORD {
    kScanKindRegistry = 1,
    kScanKindMalware = 2,
    kScanKindDrivers = 3,
    kScanKindPrivacy = 4,
};

// IScanResult::GetType.
enum ResultType : DWORD {
    kResultTypeRegistry = 0,
    kResultTypeMalware = 1,
    kResultTypePrivacy = 2,
    kResultTypeDriver = 3,
};

// The stage codes of OnScanStage.
enum ScanStage : DWORD {
    kStageRegistryStart = 0,
    kStageDriversStart = 1,
    kStagePrivacyStart = 2,
    kStageMalwareStart = 3,
    kStageRegistryEnd = 4,
    kStageDriversEnd = 5,
    kStagePrivacyEnd = 6,
    kStageMalwareEnd = 7,
};

// IScanResult::GetCleanState.
enum CleanState : DWORD {
    kCleanStateNotCleaned = 0,
    kCleanStateCleaned = 1,
    kCleanStateFailed = 2,
};

// The code ICleanEventReciever::OnCleanFinished carries: the last non-zero
// code a result's Clean returned. (2 is what the pages use for a cancelled
// clean; the engine never sends it.)
enum CleanFinishCode : DWORD {
    kCleanFinishedOk = 0,
    // A malware clean could not reach the reputation server.
    kCleanFinishedServerError = 1,
    // Wine holds the machine (a Wine server runs on its prefix): the fixes
    // were refused, nothing was changed, the results are marked failed and
    // nothing is remembered as fixed. kMachineInUseText says so to the user.
    kCleanFinishedMachineInUse = 3,
};

// What the user is told when a clean ends with kCleanFinishedMachineInUse.
inline constexpr const wchar_t* kMachineInUseText =
    L"Nothing was changed: Wine is using this machine. Close its programs (or run \"wineserver -k\") and "
    L"try again.";

// IScanResult::GetIgnoreState.
enum IgnoreState : DWORD {
    kIgnoreStateNotAsked = 0,
    kIgnoreStateNotIgnored = 1,
    kIgnoreStateIgnored = 2,
};

// IScanResultMalware::GetRecordKind.
enum MalwareRecordKind : DWORD {
    kRecordStartup = 1,
    kRecordBrowserHelper = 2,
    kRecordProcess = 3,
};

// IScanResultMalware::GetRecommendation.
enum Recommendation : DWORD {
    kRecommendSystem = 1,
    kRecommendUserInstalled = 2,
    kRecommendUnwanted = 3,
    kRecommendMalware = 4,
};

// IScanResultDriver::GetStatus.
enum DriverStatus : DWORD {
    kDriverUpToDate = 4,
    kDriverMissingAtServer = 6,
    kDriverOutdated = 8,
};
