// BackEnds.cpp - the pages' plain view of the registry cleaner's and the
// driver updater's records.
#include "MaintEngine/BackEnds.h"

#include "MaintEngine/Services.h"
#include "drivers/DownloadHelper.h"
#include "drivers/DrvItem.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/RegistryProblem.h"
#include "registry/Wow64Views.h"

// Turns the registry cleaner's and the driver updater's own records into plain values and calls
// for the pages; these asserts stop the build if the page's download stop codes drift from the
// driver code's.
static_assert(kDriverDownloadRunCancelled == drivers::kStopRun);
static_assert(kDriverDownloadItemCancelled == drivers::kStopItem);
static_assert(kDriverDownloadNoPackage == drivers::kNoPackage);

RegistryProblemText DescribeRegistryProblem(const CRegistryProblem& problem)
{
    // The problem's type goes out as a plain int, and any nonzero is64Bit becomes true.
    return {problem.key(), problem.valueName(), problem.value(), int(problem.type), problem.is64Bit != 0};
}

bool IsWow64RedirectedRegistryKey(std::wstring_view keyText)
{
    return IsWow64RedirectedKey(keyText);
}

bool GetMachineWindowsVersion(std::wstring& name, DWORD& code)
{
    return CRegistryCleanerEngine::GetWindowsVersion(name, code);
}

bool ReadDriverDownloadProgress(IDriverManager& manager, DriverDownloadProgress& progress)
{
    drivers::CDLStatus status;
    // Only a status call returning exactly 1 with an item counts; otherwise progress is left
    // untouched and false is returned.
    if (manager.GetDownloadStatus(&status) != 1 || status.item == nullptr)
        return false;
    progress.driverName = status.item->name;
    progress.targetPath = status.targetPath;
    progress.totalSize = status.totalSize;
    progress.downloadedSize = status.downloadedSize;
    progress.percent = status.percent;
    return true;
}

std::wstring DriverPackagePath(const CDrvItem* item)
{
    return drivers::GetDriverFilePath(item);
}
