// InstallationHelper.h - the installation side of the driver back end, in
// the form a Wine-style prefix allows: a package (or the setup found in it)
// runs through the prefix's program runner ("wine", a setting) with
// WINEPREFIX set and an argument vector (an installer database through
// "msiexec /i"); the wait covers the programs it leaves running (found in
// /proc, an msiexec among them excepted); a driver package of INF files
// only is recorded on the prefix by the device module in place of the
// driver-install programs. Nothing runs unless the callback agreed and the
// package's MD5 matches again just before it is unpacked or run.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "drivers/DrvItem.h"
#include "drivers/ServerExchange.h"
#include "platform/restore.h"
#include "platform/sync.h"

namespace drivers {

class CDBManager;
class IDrvCallback;

// Item states an installation writes.
enum : int32_t {
    kStateInstallDeclined = 7,
    kStateInstallFailed = 8,
    kStateInstalled = 9,
    kStateIgnoredAfterInstall = 10,
    kStateAwaitingVerification = 11,
    kStateInstalling = 12,
    kStateSamePackage = 13,
};

// The live status of an installation (plain integers, read without a lock).
struct CInstallStatus {
    std::atomic<int32_t> kind{0};  // 1 driver, 2 program
    std::atomic<int32_t> phase{0}; // 0 none, 1 restore point, 2 installing, 3 closing the restore point
    std::atomic<int32_t> number{0}, count{0};
    std::atomic<const CDrvItem*> item{nullptr};
    void Reset()
    {
        kind = phase = number = count = 0;
        item = nullptr;
    }
};

struct SInstallSettings {
    // The prefix's program runner; a bare name is looked up in PATH. Empty
    // or not found: nothing can run (the item fails, and the log says so).
    std::string runner = "wine";
    // WINEPREFIX for the runner; empty: the one of this process.
    std::string prefix;
    // Where a device's registry key is saved before an INF driver is
    // recorded for it.
    std::filesystem::path backupFolder;
    // How long a program the setup left running is waited for before the
    // user is asked whether to wait on (the program's message box).
    std::chrono::milliseconds childWait{120000};
    // How long a driver's verification waits for the prefix's Wine server to
    // end (and write the registry the setup changed).
    std::chrono::milliseconds serverWait{30000};
    // The clock of that wait; empty: steady time.
    std::function<std::chrono::milliseconds()> now;
    // Brackets each installation with a restore point of the prefix (the
    // restore point client library of the program folder).
    bool restorePoint = false;
};

// The environment a setup runs with: PATH, HOME, USER, LOGNAME, the locale
// (LANG, LANGUAGE, LC_*), the display (DISPLAY, WAYLAND_DISPLAY,
// XAUTHORITY, XDG_RUNTIME_DIR), WINEDEBUG, and WINEPREFIX (`prefix`, or this
// process's when empty); "NAME=value" entries.
std::vector<std::string> SetupEnvironment(const std::string& prefix);

class CInstallationHelper {
public:
    CInstallationHelper() = default;
    virtual ~CInstallationHelper() = default;
    CInstallationHelper(const CInstallationHelper&) = delete;
    CInstallationHelper& operator=(const CInstallationHelper&) = delete;

    // Drivers first, then programs: 1 done, 2 stopped, 3 bad arguments.
    int InstallItems(const std::vector<CDrvItem*>& items, IDrvCallback* callback, CDBManager* db);
    // The re-installation of one downloaded item: its package folder is
    // shown for the user to install by hand (state 9 shown, 7 cancelled, 8
    // not shown); 1, 2 stopped or 3.
    int ReinstallItem(CDrvItem& item);

    std::atomic<bool> cancel{false};
    platform::Event wake{false, false}; // cancels a wait, releases a manual installation
    CInstallStatus status;
    SInstallSettings settings;
    CGeneralInfo info;            // the system description setup discovery matches
    SInstallReportContext report; // where a failed verification goes
    std::function<void(const std::string&)> log;
    // How the driver of an item is verified; empty: VerifyDriver.
    std::function<int(const CDrvItem&)> verify;

private:
    int InstallList(const std::vector<CDrvItem*>& list, IDrvCallback* callback, CDBManager* db);
    int InstallDriver(CDrvItem& item, IDrvCallback* callback, CDBManager* db);
    int InstallProgram(CDrvItem& item, IDrvCallback* callback);
    // Runs what was found (telling the callback the method), then removes
    // the extract folder.
    int RunFound(CDrvItem& item, IDrvCallback* callback, const std::filesystem::path& program,
                 const std::filesystem::path& extract, int result);
    // Runs the program through the runner and waits for it and what it
    // leaves running: 1, 2 cancelled, 3 not started.
    int RunAndWait(const std::filesystem::path& program);
    int WaitForSetupChildren(int pid, std::vector<int> known);
    // What runs from an unpacked driver package: its setup (method 1), one
    // of its ranked candidates (2), its INF recorded (3) or, with nothing to
    // run, the user's installation by hand (4). `program` is set for 1 and 2.
    int SetupFromFolder(CDrvItem& item, IDrvCallback* callback, const std::filesystem::path& extract,
                        std::filesystem::path& program);
    int Verify(const CDrvItem& item);
    // Verify, once the prefix's registry holds what the setup wrote.
    int VerifyAfterSetup(const CDrvItem& item);
    std::chrono::milliseconds Now() const;
    bool PackageIntact(const CDrvItem& item, std::filesystem::path& package);
    // Shows the package's folder through the shell service; with `wait`,
    // asks the user to say when the installation by hand is done (OK: 1,
    // Cancel: 2 and the run stops) and also ends on a release, a cancel or
    // the back end going: 1, 2 cancelled, 3 no folder or not shown.
    int OpenPackageFolder(const CDrvItem& item, bool wait);
    // Remembers an installed package and marks the list's other items of the
    // same package (state 13): they are not run again.
    static void MarkSamePackages(const std::vector<CDrvItem*>& list, CDrvItem& item,
                                 std::map<std::wstring, CDrvItem*>& done);
    // The restore point around one installation (phases 1 and 3); a point
    // that cannot be made does not stop the installation.
    bool BeginRestorePoint(const CDrvItem& item);
    void EndRestorePoint();
    void Say(const char* text);

    // While a run brackets its installations: the client library's call
    // (null otherwise) and the number of the point made last.
    platform::restore::SetRestorePointFn m_setRestorePoint = nullptr;
    std::int64_t m_restoreSequence = 0;
};

} // namespace drivers
