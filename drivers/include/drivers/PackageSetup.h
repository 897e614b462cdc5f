// PackageSetup.h - what the installation does with a downloaded package:
// whether it is an archive, unpacking it beside itself into "Extract", and
// finding the program to run inside (a setup program, an installer
// database), matched against this system's generation and bitness.
//
// Paths are host paths. Unpacking goes through platform::archive, which
// keeps every entry inside the extract folder.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace drivers {

class CDrvItem;
struct CGeneralInfo;
struct SInstallReportContext;

// An archive by its "zip" or "rar" extension (any case) or the flag; then
// `extractFolder` is the package's folder + "Extract".
bool IsArchive(const std::filesystem::path& package, bool archiveFlag, std::filesystem::path& extractFolder);

// 1 unpacked, 2 cancelled, 3 failed (the extract folder is then gone). An
// existing extract folder is removed first.
int UnpackPackage(const std::filesystem::path& package, const std::filesystem::path& extractFolder,
                  const std::atomic<bool>* cancel, const std::function<void(const std::string&)>& log = {});

// A program package's setup: breadth-first, the first "*.msi*" of a folder,
// else its "Setup.exe", else an ".exe" whose path holds "setup"; at the end
// the first other ".exe".
std::optional<std::filesystem::path> FindProgramSetup(const std::filesystem::path& folder);

// A driver package's setup (see the two phases in the source); `system` is
// the system description ("Windows 7 Home 32bit", ...). Where installer
// databases lie deeper in the package, the zip and RAR archives met on the
// way are unpacked beside themselves and searched too.
std::optional<std::filesystem::path> FindDriverSetup(const std::filesystem::path& folder,
                                                     const std::wstring& system,
                                                     const std::atomic<bool>* cancel = nullptr);

// One program of a package that could be its setup, and its rank (1 the
// first to try).
struct SSetupPriorityStruct {
    std::wstring path; // host path
    int32_t priority = 0;
};

// Every program of an unpacked driver package that could be its setup, best
// first: the installer databases, "setup.exe", programs named like a setup,
// then the other programs of the folder the package opens into, followed by
// those deeper in it (archives inside unpacked beside themselves), the ones
// whose folders suit this system first.
std::vector<SSetupPriorityStruct> RankSetupCandidates(const std::filesystem::path& folder,
                                                      const std::wstring& system,
                                                      const std::atomic<bool>* cancel = nullptr);

// Whether a candidate's folder (its path relative to the searched folder)
// suits the system by the generation and bitness words in its name.
bool MatchesThisSystem(const std::wstring& candidate, const std::wstring& system);

// Whether an INF installs the item's driver: its DriverVer version equals
// the item's latest version, and a models section its [Manufacturer] names
// lists the item's matching hardware ID.
bool InfMatches(const CDrvItem& item, const std::filesystem::path& inf);

// The item's INF below `folder`, breadth-first: the file of its INF name
// whose MD5 is the INF tag and whose content matches. With
// `expandCabinets`, the cabinets met are unpacked beside themselves (into a
// folder of their name) and searched when the folders hold none.
std::optional<std::filesystem::path> FindInf(const CDrvItem& item, const std::filesystem::path& folder,
                                             bool expandCabinets, const std::atomic<bool>* cancel);

// Installs an item's INF driver on the prefix, in place of the driver-install
// programs: the device's Enum key is saved to a .reg file in `backupFolder`
// first (a device the prefix does not know yet has nothing to save; an
// empty `backupFolder` refuses a device that has a key to save), then
// the device module records the driver (platform::devices::RecordInfDriver).
// 1 done, 3 failed (nothing recorded when the backup fails).
int InstallInfDriver(const CDrvItem& item, const std::filesystem::path& inf,
                     const std::filesystem::path& backupFolder,
                     const std::function<void(const std::string&)>& log = {});

// Whether the device now reports the item's latest version: 1 yes; 3 the
// device is not present; 2 cancelled. Otherwise the failed installation is
// reported (BuildFailedInstallXml, SendInstallationData): 9 when the
// service took the report, else the report's own result.
int VerifyDriver(const CDrvItem& item, const CGeneralInfo& info, const SInstallReportContext& report);

} // namespace drivers
