// BackEnds.h - what the pages read of the registry cleaner and the driver
// updater: plain copies of their records and their few queries. The records
// stay the back ends' own; the pages never include those back ends' headers.
#pragma once

#include "MaintEngine/MaintRecords.h"
#include "platform/wintypes.h"

#include <string>
#include <string_view>

class IDriverManager;

// ------------------------------------------------------ registry cleaner

// The texts of one registry problem (IScanResultRegistry::GetProblem). Texts
// begin with the long root name; `category` is the problem's category number
// (0..10, the display name is string 401 + category).
struct RegistryProblemText {
    std::wstring key;
    std::wstring valueName;
    std::wstring value;
    int category = 0;
    bool is64Bit = false;
};
RegistryProblemText DescribeRegistryProblem(const CRegistryProblem& problem);

// Whether a key (full text beginning with the long root name) is one that a
// 64-bit machine keeps apart for 32-bit programs.
bool IsWow64RedirectedRegistryKey(std::wstring_view keyText);

// The Windows version of the machine as a name and a code. False only when
// the version cannot be read; an unknown version gives "unknown Windows
// version" and 0.
bool GetMachineWindowsVersion(std::wstring& name, DWORD& code);

// -------------------------------------------------------- driver updater

// The results IDriverDownloader::OnDownloadStatus reports besides 1
// (downloaded) and 3 (error): the run or the item was cancelled, the
// service has no package for the driver, or the package's folder cannot be
// made in the download folder.
inline constexpr int kDriverDownloadRunCancelled = 2;
inline constexpr int kDriverDownloadItemCancelled = 10;
inline constexpr int kDriverDownloadNoPackage = 4;
inline constexpr int kDriverDownloadNoFolder = 5;
// IDriverManager::StartDownload's refusals for the download folder: too
// little free space in it, or it cannot be made or is no folder.
inline constexpr DWORD kDriverDownloadStartNoSpace = 4;
inline constexpr DWORD kDriverDownloadStartNoFolder = 5;

// One look at a running download (IDriverManager::GetDownloadStatus).
struct DriverDownloadProgress {
    std::wstring driverName;
    std::wstring targetPath;     // the package file (a Windows path)
    std::wstring totalSize;      // "%.2f MB"
    std::wstring downloadedSize; // "%.2f MB"
    int percent = 0;             // 0 to 100
};
// False, with `progress` untouched, while the manager has no status or no
// driver for it yet.
bool ReadDriverDownloadProgress(IDriverManager& manager, DriverDownloadProgress& progress);

// Where a driver's package is, or will be once downloaded; empty for null.
std::wstring DriverPackagePath(const CDrvItem* item);
