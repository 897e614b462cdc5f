/*
 * Installs a list of driver and program items on the prefix and records how each one went.
 * InstallItems and ReinstallItem hold a RestorePointScope for the whole run, so
 * `m_setRestorePoint` is set only while they run. InstallList handles one item at a time: the
 * callback confirms it, InstallDriver or InstallProgram checks the package digest, unpacks
 * archives and picks what to run, RunAndWait starts it through the runner and waits for it and the
 * programs it leaves behind, and VerifyAfterSetup checks the driver. Results are 1 done, 2
 * cancelled, 3 failed and 9 version mismatch reported. The `cancel` flag and the `wake` event are
 * shared by every wait.
 */
#include "drivers/InstallationHelper.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "drivers/DBManager.h"
#include "drivers/DownloadHelper.h"
#include "drivers/DrvBackend.h"
#include "drivers/InstallPrompts.h"
#include "drivers/PackageSetup.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/prefix.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/ui/services.h"

// SetupEnvironment reads this process's variables from here, not through getenv, so that it can
// walk every entry.
extern char** environ;

namespace drivers {

namespace stdfs = std::filesystem;

namespace {

// Callers check for an empty GUID first, because this loop returns true for one. A GUID made only
// of zeros, braces and dashes gets no verification after setup.
bool AllZeroGuid(const std::wstring& guid)
{
    for (wchar_t c : guid)
        if (c != L'0' && c != L'{' && c != L'}' && c != L'-')
            return false;
    return true;
}

// Lowers byte by byte, ASCII only. The cast to unsigned char keeps bytes above 127 out of the
// range where tolower is undefined.
std::string Lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The runner's full path: as given when it names a file, else from PATH.
std::string FindRunner(const std::string& runner)
{
    // An empty runner gives an empty path, which RunAndWait reports as no runner found.
    if (runner.empty())
        return {};
    // A name with a slash is used as it stands, and only if it is executable. PATH is not searched
    // for it.
    if (runner.find('/') != std::string::npos)
        return ::access(runner.c_str(), X_OK) == 0 ? runner : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    // Uses `<=` so that a trailing colon still yields a last empty entry. Empty entries are
    // skipped rather than read as the working folder: "/usr/bin::/bin" tries "/usr/bin/x" and then
    // "/bin/x".
    while (at <= dirs.size()) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string candidate = dirs.substr(at, end - at) + "/" + runner;
        if (end > at && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        // After the last entry `end` is the size, so `at` goes past the size and the loop stops.
        at = end + 1;
    }
    return {};
}

} // namespace

std::vector<std::string> SetupEnvironment(const std::string& prefix)
{
    // Only what a program needs to run on the prefix and show itself: the
    // search path, the home and the user's name (Wine finds the profile
    // folder by them), the language, the display, and the prefix. Nothing
    // else of this process goes along (a password or key set for it least
    // of all).
    auto wanted = [](std::string_view name) {
        for (const char* keep : {"PATH", "HOME", "USER", "LOGNAME", "LANG", "LANGUAGE", "DISPLAY",
                                 "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR", "WINEDEBUG"})
            if (name == keep)
                return true;
        return name.rfind("LC_", 0) == 0;
    };
    std::vector<std::string> env;
    bool path = false;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        // An inherited WINEPREFIX is dropped when a prefix is given; the given one is added at the
        // end. With WINEPREFIX=/a in the environment and prefix "/b", only WINEPREFIX=/b remains.
        if (name == "WINEPREFIX" && !prefix.empty())
            continue;
        if (!wanted(name) && name != "WINEPREFIX")
            continue;
        // Remembers whether PATH was seen, so that a fallback is added only when it is missing.
        path = path || name == "PATH";
        env.emplace_back(entry);
    }
    // The runner itself searches for wine's programs, so a child always gets some search path.
    if (!path)
        env.emplace_back("PATH=/usr/local/bin:/usr/bin:/bin");
    if (!prefix.empty())
        env.push_back("WINEPREFIX=" + prefix);
    return env;
}

namespace {

// Programs a setup leaves behind are reparented to this process once their
// parent ends, so they can still be found and waited for.
void BecomeSubreaper()
{
    static std::once_flag once;
    // The flag is static, so prctl runs at most once per process. The subreaper setting then lasts
    // for the rest of the process's life.
    std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1); });
}

// Reports whether a process has ended, reaping it when it is a child of this process.
bool Ended(int pid)
{
    int st = 0;
    const pid_t r = ::waitpid(pid, &st, WNOHANG);
    // The child has ended, and WNOHANG has reaped it now.
    if (r == pid)
        return true;
    // The process is not this process's child, for example a grandchild not yet reparented. It
    // counts as ended only when signal 0 finds no such process.
    if (r < 0 && errno == ECHILD)
        return ::kill(pid, 0) != 0 && errno == ESRCH;
    // A result of 0 means the process still runs. Any other error is also treated as still
    // running.
    return false;
}

// The restore point client library of the program folder, loaded for one
// run and freed when it ends.
class RestorePointLibrary {
public:
    // When the library or its export is missing, `call` stays null, and so no restore point is
    // attempted.
    explicit RestorePointLibrary(bool wanted)
    {
        if (!wanted)
            return;
        m_library = platform::lib::LoadLibrary(platform::restore::kClientLibrary);
        if (m_library)
            call = reinterpret_cast<platform::restore::SetRestorePointFn>(
                platform::lib::GetProcAddress(m_library, platform::restore::kSetRestorePointExport));
    }
    // Once the library is freed, `call` points into unloaded code. For this reason
    // RestorePointScope clears its slot first.
    ~RestorePointLibrary()
    {
        if (m_library)
            platform::lib::FreeLibrary(m_library);
    }
    RestorePointLibrary(const RestorePointLibrary&) = delete;
    RestorePointLibrary& operator=(const RestorePointLibrary&) = delete;

    platform::restore::SetRestorePointFn call = nullptr;

private:
    platform::lib::HMODULE m_library = nullptr;
};

// Makes `m_setRestorePoint` the loaded call while it lives.
class RestorePointScope {
public:
    // `m_library` is declared first, so it is built before `m_slot` is bound and filled.
    RestorePointScope(bool wanted, platform::restore::SetRestorePointFn& slot)
        : m_library(wanted), m_slot(slot)
    {
        m_slot = m_library.call;
    }
    // The destructor body runs before the members are destroyed, so the slot is nulled before the
    // library is freed.
    ~RestorePointScope() { m_slot = nullptr; }
    RestorePointScope(const RestorePointScope&) = delete;
    RestorePointScope& operator=(const RestorePointScope&) = delete;

private:
    RestorePointLibrary m_library;
    platform::restore::SetRestorePointFn& m_slot;
};

// The installer service and the prefix's server (Debian's runs as
// "wineserver64" or "wineserver32"), which outlive every program.
bool NotWaitedFor(const std::wstring& imageName)
{
    // Compares the lowered UTF-8 base name. The prefix test on "wineserver" matches every server
    // name that begins with it.
    const std::string name = Lower(platform::text::ToUtf8(imageName));
    return name == "msiexec.exe" || name.rfind("wineserver", 0) == 0;
}

// A child caught between its start and the program it runs is judged again
// by what it runs now.
bool NowNotWaitedFor(int pid)
{
    // The Windows program a Wine process runs, else the host file.
    std::wstring image;
    // The base name follows the last slash or backslash. If there is neither, npos + 1 wraps to 0
    // and the whole image string is used.
    if (platform::process::ImagePath(DWORD(pid), image))
        return NotWaitedFor(image.substr(image.find_last_of(L"\\/") + 1));
    std::error_code ec;
    // If /proc cannot be read (the process is gone or access is refused), the result is false, and
    // Ended decides on the next turn.
    const stdfs::path host = stdfs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return !ec && NotWaitedFor(platform::text::FromUtf8(host.filename().string()));
}

} // namespace

void CInstallationHelper::Say(const char* text)
{
    // Uses the same "\r\n " line prefix as the unpacker's log lines. Without a log, the text is
    // dropped.
    if (log)
        log(std::string("\r\n ") + text);
}

int CInstallationHelper::Verify(const CDrvItem& item)
{
    // A set `verify` function replaces VerifyDriver entirely. Both return the codes that
    // InstallList maps to states.
    return verify ? verify(item) : VerifyDriver(item, info, report);
}

// `package` is set before the digest check, so it holds the path even when the checksum fails and
// false is returned. An empty recorded digest always refuses the package.
bool CInstallationHelper::PackageIntact(const CDrvItem& item, stdfs::path& package)
{
    const std::optional<stdfs::path> host = CDownloadHelper::HostPathOf(item.localPackagePath);
    std::error_code ec;
    if (!host || !stdfs::is_regular_file(*host, ec))
        return false;
    package = *host;
    // What runs is what was verified: the digest is taken again now.
    if (item.packageMd5.empty() || CDownloadHelper::FileMd5(package) != item.packageMd5) {
        Say("The package does not match its checksum any more; it is not run.");
        return false;
    }
    return true;
}

int CInstallationHelper::InstallItems(const std::vector<CDrvItem*>& items, IDrvCallback* callback,
                                      CDBManager* db)
{
    // An empty list or a missing callback fails the whole run. A list that holds only nulls
    // returns 1 without doing anything.
    if (items.empty() || !callback) {
        Say("Install Process Failed and returning Error.");
        return 3;
    }
    std::vector<CDrvItem*> driversList, programs;
    // Drivers are installed before programs. The program list is skipped only when the drivers
    // ended in a cancel (2).
    for (CDrvItem* item : items)
        if (item)
            (item->IsDriver() ? driversList : programs).push_back(item);
    // No process-wide privilege or call security is set up for the run:
    // ending or waiting for the setup's programs needs neither here.
    RestorePointScope restore(settings.restorePoint, m_setRestorePoint);
    int result = 1;
    if (!driversList.empty())
        result = InstallList(driversList, callback, db);
    if (!programs.empty() && result != 2)
        result = InstallList(programs, callback, db);
    return result;
}

// `done` maps each package digest to the first item installed from that package. Later items
// marked kStateSamePackage are not run again; they take their state from that first item.
int CInstallationHelper::InstallList(const std::vector<CDrvItem*>& list, IDrvCallback* callback,
                                     CDBManager* db)
{
    std::map<std::wstring, CDrvItem*> done;
    int number = 0;
    for (CDrvItem* item : list) {
        ++number;
        if (cancel) {
            Say("Returning from Install as user pressed cancel.");
            return 2;
        }
        const bool driverPath = item->IsDriver();
        // `status` tells observers where the run is. Phase 0 means before confirmation, 1 the
        // restore point, 2 the setup and 3 the end of the restore point.
        status.phase = 0;
        status.kind = driverPath ? 1 : 2;
        status.number = number;
        status.count = int32_t(list.size());
        status.item = item;
        // A declined item is recorded and skipped. It gets no restore point and no OnItemInstalled
        // report.
        if (!callback->ConfirmInstall(item)) {
            item->state = kStateInstallDeclined;
            if (db)
                db->UpdateHistoryItem(item);
            continue;
        }
        int result = 3;
        bool installed = true;
        // InstallDriver set this state before running the setup, so a later run of the item only
        // verifies. Result 1 sends it straight to VerifyAfterSetup.
        if (item->state == kStateAwaitingVerification) {
            callback->ChooseSetup(item->installMethod, nullptr);
            result = 1;
        } else {
            auto same = done.find(item->packageMd5);
            // The item is skipped only when it was marked as sharing a package and that package's
            // first item is recorded in `done`.
            installed = !(same != done.end() && item->state == kStateSamePackage);
            item->state = kStateInstalling;
            if (db)
                db->UpdateHistoryItem(item);
            if (installed) {
                bool pointMade = false;
                if (m_setRestorePoint) {
                    status.phase = 1;
                    pointMade = BeginRestorePoint(*item);
                }
                status.phase = 2;
                Say("Install Started for individual item.");
                result = driverPath ? InstallDriver(*item, callback, db) : InstallProgram(*item, callback);
                // An INF record (method 3) covers only this item's device, so other items with the
                // same package are not marked and still run.
                if (result == 1 && item->installMethod != 3)
                    MarkSamePackages(list, *item, done);
                if (pointMade) {
                    status.phase = 3;
                    EndRestorePoint();
                }
            }
        }
        // Only drivers with a real class GUID are checked afterwards. The check can turn a 1 into
        // 2, 3 or 9.
        if (installed && driverPath && result == 1 && !item->classGuid.empty() &&
            !AllZeroGuid(item->classGuid))
            result = VerifyAfterSetup(*item);
        if (installed) {
            if (result == 1)
                item->state = kStateInstalled;
            else if (result == 2)
                item->state = kStateInstallDeclined;
            else if (result == 3 || result == 9) {
                Say("Error occurred, Install Failed for individual item.");
                item->state = kStateInstallFailed;
            }
        } else {
            // The entry exists here, because `installed` is false only when the find above
            // succeeded. A skipped item is installed only if the first one was.
            const CDrvItem* first = done[item->packageMd5];
            if (first && first->state == kStateInstalled) {
                item->state = kStateInstalled;
            } else {
                Say("Error occurred, Install Failed for individual item.");
                item->state = kStateInstallFailed;
            }
            // The skip itself counts as done, so the callback's answer decides what follows.
            result = 1;
        }
        int decision = callback->OnItemInstalled(item, result);
        // Decision 8 asks for an installation by hand. The folder is opened and the user is
        // awaited, drivers are verified, and the callback is asked again with the new result.
        if (decision == 8) {
            item->installMethod = 4;
            item->setupNote = L"Manual";
            OpenPackageFolder(*item, true);
            if (driverPath) {
                result = VerifyAfterSetup(*item);
                if (result == 1)
                    MarkSamePackages(list, *item, done);
            }
            item->state = result == 1   ? kStateInstalled
                          : result == 2 ? kStateInstallDeclined
                                        : kStateInstallFailed;
            decision = callback->OnItemInstalled(item, result);
        }
        if (db)
            db->UpdateHistoryItem(item);
        // Decision 6 ignores the item from now on. A cancel result still ends the list.
        if (decision == 6) {
            item->state = kStateIgnoredAfterInstall;
            if (db)
                db->AddIgnoredItem(*item);
            if (result == 2) {
                Say("Returning from Install as user pressed cancel.");
                return 2;
            }
        } else if (decision == 2) {
            // Setting `wake` as well as `cancel` ends any other wait at once.
            cancel = true;
            wake.Set();
            Say("Returning from Install as user pressed cancel.");
            return 2;
        } else if (decision != 7 && result == 2) {
            Say("Returning from Install as user pressed cancel.");
            return 2;
        }
        Say("Install completed for individual item.");
    }
    return 1;
}

int CInstallationHelper::InstallDriver(CDrvItem& item, IDrvCallback* callback, CDBManager* db)
{
    if (cancel)
        return 2;
    stdfs::path package;
    if (!PackageIntact(item, package))
        return 3;
    // Recorded before running, so that a later run reaches the verification without running the
    // setup again (see InstallList).
    if (!item.classGuid.empty() && !AllZeroGuid(item.classGuid)) {
        item.state = kStateAwaitingVerification;
        if (db)
            db->UpdateHistoryItem(&item);
    }
    // Method 0 means nothing has been chosen yet. Later values are 1 a program run directly, 2 one
    // chosen from a list, 3 an INF recorded, and 4 by hand.
    item.installMethod = 0;
    stdfs::path program = package, extract;
    int result = 1;
    // A failed unpack (3) falls through: `program` is still the package, which RunFound runs while
    // keeping the failure.
    if (IsArchive(package, item.archiveFlag != 0, extract)) {
        result = UnpackPackage(package, extract, &cancel, log);
        if (result == 2)
            return 2;
        if (result == 1) {
            result = SetupFromFolder(item, callback, extract, program);
            // Done here: an INF recorded, an installation by hand, a
            // cancel, or a choice of the caller that was refused.
            if (result == 2 || item.installMethod >= 3 || (item.installMethod == 2 && result != 1)) {
                RemovePath(extract);
                return result;
            }
        }
    }
    // A package that is not an archive, or whose unpack failed, is run itself.
    if (program == package && item.installMethod == 0)
        item.installMethod = 1;
    return RunFound(item, callback, program, extract, result);
}

// Tries a single setup program first, then a ranked list for the caller, then a matching INF, and
// finally an installation by hand.
int CInstallationHelper::SetupFromFolder(CDrvItem& item, IDrvCallback* callback, const stdfs::path& extract,
                                         stdfs::path& program)
{
    if (std::optional<stdfs::path> setup = FindDriverSetup(extract, info.osName, &cancel)) {
        item.installMethod = 1;
        program = *setup;
        return 1;
    }
    if (cancel)
        return 2;
    const std::vector<SSetupPriorityStruct> candidates = RankSetupCandidates(extract, info.osName, &cancel);
    if (cancel)
        return 2;
    if (!candidates.empty()) {
        item.installMethod = 2;
        // The caller's choice, when it makes one, must be one of the list;
        // without a choice the best ranked runs.
        const std::wstring chosen = callback->ChooseSetup(2, &candidates);
        // With no choice the best-ranked candidate runs. With candidates [a, b], "b" picks b,
        // while "c" leaves `pick` null and returns 3.
        const SSetupPriorityStruct* pick = chosen.empty() ? &candidates.front() : nullptr;
        for (const SSetupPriorityStruct& c : candidates)
            if (!pick && c.path == chosen)
                pick = &c;
        if (!pick) {
            Say("The chosen setup program is not one of the package; nothing was run.");
            return 3;
        }
        program = platform::text::ToUtf8(pick->path);
        return 1;
    }
    if (std::optional<stdfs::path> inf = FindInf(item, extract, true, &cancel)) {
        // In place of the driver-install programs, the device module
        // records the driver on the prefix.
        item.installMethod = 3;
        item.setupNote = item.infName;
        callback->ChooseSetup(3, nullptr);
        const int recorded = InstallInfDriver(item, *inf, settings.backupFolder, log);
        // A cancel during recording takes priority over the recording's own result.
        return cancel ? 2 : recorded;
    }
    if (cancel)
        return 2;
    // Nothing to run: the user installs from the package's folder.
    item.installMethod = 4;
    item.setupNote = L"Manual";
    // The extract folder is removed before the folder is shown, because the user is shown the
    // package's own folder, not the extract.
    RemovePath(extract);
    return OpenPackageFolder(item, true);
}

int CInstallationHelper::RunFound(CDrvItem& item, IDrvCallback* callback, const stdfs::path& program,
                                  const stdfs::path& extract, int result)
{
    if (item.installMethod != 2) // a chosen setup was told with its list
        callback->ChooseSetup(item.installMethod, nullptr);
    item.setupNote = platform::text::FromUtf8(program.filename().string());
    const int ran = RunAndWait(program);
    // A search that fell back to the package itself keeps its failure.
    if (ran != 1 || result == 1)
        result = ran;
    if (!extract.empty())
        RemovePath(extract);
    return result;
}

int CInstallationHelper::InstallProgram(CDrvItem& item, IDrvCallback* callback)
{
    if (cancel)
        return 2;
    stdfs::path package;
    if (!PackageIntact(item, package))
        return 3;
    stdfs::path program = package, extract;
    int result = 1;
    // Programs ignore the item's archive flag and are unpacked only by extension. When no setup is
    // found inside, the package itself runs, but the item still fails with 3.
    if (IsArchive(package, false, extract)) {
        result = UnpackPackage(package, extract, &cancel, log);
        if (result == 2)
            return 2;
        if (result == 1) {
            if (std::optional<stdfs::path> setup = FindProgramSetup(extract))
                program = *setup;
            else
                result = 3;
        }
    }
    item.installMethod = 1;
    return RunFound(item, callback, program, extract, result);
}

int CInstallationHelper::RunAndWait(const stdfs::path& program)
{
    const std::string runner = FindRunner(settings.runner);
    if (runner.empty()) {
        Say("No program runner for the prefix was found; the package was not run.");
        return cancel ? 2 : 3;
    }
    std::vector<std::string> args{runner};
    // An installer database is run as "runner msiexec /i file". Anything else is run as "runner
    // file".
    if (Lower(program.extension().string()) == ".msi")
        args.insert(args.end(), {"msiexec", "/i"});
    args.push_back(program.string());
    // The pointers refer to the strings in `args` and `env`, which must outlive the spawn below.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = SetupEnvironment(settings.prefix);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Made a subreaper before the spawn, so that programs the setup leaves behind are reparented
    // here rather than to init.
    BecomeSubreaper();
    // Children this process has already are not the setup's.
    std::vector<int> before;
    const int self = int(::getpid());
    for (const platform::process::ProcessEntry& p : platform::process::Snapshot())
        if (int(p.parentProcessId) == self)
            before.push_back(int(p.processId));
    // The setup's output goes nowhere: programs it leaves running must not
    // hold this process's streams.
    // A setup looks for its files beside itself, in the package's folder.
    platform::process::SpawnOptions options;
    options.workingFolder = program.parent_path().string();
    int pid = 0;
    if (platform::process::SpawnWithNullStreams(runner.c_str(), argv.data(), envp.data(), pid, options) !=
        0) {
        Say("The package could not be started.");
        return cancel ? 2 : 3;
    }
    // Cleared so that an earlier set does not end this wait at once.
    wake.Reset();
    while (!Ended(pid)) {
        // Polls every 20 ms. A wake without a cancel (a release) does not stop the wait for the
        // setup itself.
        if (wake.Wait(20) == WAIT_OBJECT_0 && cancel) {
            wake.Reset();
            return 2;
        }
    }
    if (cancel) {
        wake.Reset();
        return 2;
    }
    const int waited = WaitForSetupChildren(int(pid), before);
    if (cancel) {
        wake.Reset();
        return 2;
    }
    return waited;
}

int CInstallationHelper::WaitForSetupChildren(int pid, std::vector<int> known)
{
    // What the setup left running: its children, which are ours now that it
    // has ended. The installer service is not waited for, nor the prefix's
    // server, which outlives every program.
    const int self = int(::getpid());
    std::vector<int> children;
    for (const platform::process::ProcessEntry& p : platform::process::Snapshot()) {
        const int parent = int(p.parentProcessId), id = int(p.processId);
        // Keeps the setup's remaining children, and this process's children that were not in the
        // list taken before the spawn; these include orphans reparented here.
        if (parent != pid && (parent != self || std::find(known.begin(), known.end(), id) != known.end()))
            continue;
        // The ended setup may still be listed; it is not waited for again.
        if (NotWaitedFor(p.exeFile) || id == pid)
            continue;
        children.push_back(id);
    }
    auto now = [this] { return Now(); };
    for (int child : children) {
        auto start = now();
        while (!Ended(child) && !NowNotWaitedFor(child)) {
            if (wake.Wait(20) == WAIT_OBJECT_0) {
                if (cancel)
                    return 2;
                break; // released: on with the next one
            }
            // Asks only after `childWait` has passed since the start, or since the user last chose
            // to keep waiting.
            if (now() - start < settings.childWait)
                continue;
            const int answer = AskUser(L"This installation is taking longer than expected.\n"
                                       L"The installation may have completed successfully, or may be "
                                       L"waiting for your input.\n"
                                       L"Would you like to continue waiting on this installation?",
                                       platform::ui::MB_YESNO | platform::ui::MB_ICONQUESTION, wake);
            if (cancel)
                return 2;
            // A "no" stops waiting for every remaining child, not only this one.
            if (answer == platform::ui::IDNO)
                return 1; // the user stops waiting: the item counts as finished
            if (answer != platform::ui::IDYES)
                break; // released while asking: on with the next one
            // A "yes" restarts the timer, so the question comes again after another `childWait`.
            start = now();
        }
    }
    return 1;
}

std::chrono::milliseconds CInstallationHelper::Now() const
{
    // A set `settings.now` replaces the clock, and the elapsed-time tests use only differences.
    // Otherwise the steady clock is counted in milliseconds.
    return settings.now ? settings.now()
                        : std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch());
}

int CInstallationHelper::VerifyAfterSetup(const CDrvItem& item)
{
    // What a setup wrote to the registry reaches the prefix's files only when
    // the prefix's Wine server ends, a few seconds after its last program.
    const stdfs::path prefix =
        settings.prefix.empty() ? platform::prefix::Root() : stdfs::path(settings.prefix);
    const auto start = Now();
    // Polls every 50 ms until the server releases the prefix, `serverWait` passes, or `wake` is
    // set. In each case the check below still runs unless cancelled.
    while (!cancel && platform::reg::WineServerHolds(prefix)) {
        if (Now() - start >= settings.serverWait) {
            Say("The prefix's Wine server still runs: the driver is verified from the registry as last "
                "written.");
            break;
        }
        if (wake.Wait(50) == WAIT_OBJECT_0)
            break; // a cancel, or released
    }
    if (cancel)
        return 2;
    return Verify(item);
}

void CInstallationHelper::MarkSamePackages(const std::vector<CDrvItem*>& list, CDrvItem& item,
                                           std::map<std::wstring, CDrvItem*>& done)
{
    // Records this item as the first from its package. Every other item in the list with the same
    // digest is marked.
    done[item.packageMd5] = &item;
    for (CDrvItem* other : list)
        if (other != &item && other->packageMd5 == item.packageMd5)
            other->state = kStateSamePackage;
}

int CInstallationHelper::OpenPackageFolder(const CDrvItem& item, bool wait)
{
    const std::optional<stdfs::path> package = CDownloadHelper::HostPathOf(item.localPackagePath);
    // A package with no host path, or without a parent folder, fails with 3.
    if (!package || package->parent_path().empty())
        return 3;
    if (!ShowPackageFolder(package->parent_path())) {
        Say("The package folder could not be shown.");
        return 3;
    }
    if (!wait)
        return cancel ? 2 : 1;
    // The user installs by hand; the wait ends on the answer, on a release
    // (SignalInstallEvent), on a cancel and when the back end goes.
    wake.Reset();
    const int answer =
        AskUser(L"Install \"" + item.name + L"\" from the folder that was opened:\n" +
                    platform::fs::ToWindowsPath(package->parent_path()) +
                    L"\n\nClick OK when the installation has finished, or Cancel to stop installing.",
                platform::ui::MB_OKCANCEL | platform::ui::MB_ICONINFORMATION, wake);
    // Only Cancel stops the run. An OK, or a 0 from a wake, returns 1 unless `cancel` was set
    // meanwhile.
    if (answer == platform::ui::IDCANCEL) {
        Say("Returning from Install as user pressed cancel.");
        cancel = true;
    }
    // Cleared again, so that a release that ended this wait does not end the next one.
    wake.Reset();
    return cancel ? 2 : 1;
}

bool CInstallationHelper::BeginRestorePoint(const CDrvItem& item)
{
    platform::restore::RESTOREPOINTINFOW info{};
    platform::restore::STATEMGRSTATUS result{};
    info.dwEventType = platform::restore::BEGIN_SYSTEM_CHANGE;
    info.dwRestorePtType =
        item.IsDriver() ? platform::restore::DEVICE_DRIVER_INSTALL : platform::restore::APPLICATION_INSTALL;
    // At most 127 characters are copied. Because the info is zero-initialised, what follows the
    // copied text stays zero.
    const std::wstring description = (item.company + L" " + item.name).substr(0, 127);
    std::copy(description.begin(), description.end(), info.szDescription);
    const bool made = m_setRestorePoint(&info, &result) != FALSE;
    Say(made ? "Restore Point set." : "Unable to set Restore Point.");
    // Kept for EndRestorePoint, and 0 when no point was made.
    m_restoreSequence = made ? result.llSequenceNumber : 0;
    return made;
}

void CInstallationHelper::EndRestorePoint()
{
    platform::restore::RESTOREPOINTINFOW info{};
    platform::restore::STATEMGRSTATUS result{};
    info.dwEventType = platform::restore::END_SYSTEM_CHANGE;
    // Closes the change begun by BeginRestorePoint under the same sequence number. It is called
    // only when that succeeded.
    info.llSequenceNumber = m_restoreSequence;
    if (m_setRestorePoint(&info, &result))
        Say("End of the restore point.");
}

int CInstallationHelper::ReinstallItem(CDrvItem& item)
{
    if (cancel) {
        Say("Returning from Install as user pressed cancel.");
        return 2;
    }
    // The restore point library is loaded for this one item and released on return.
    RestorePointScope restore(settings.restorePoint, m_setRestorePoint);
    const bool pointMade = m_setRestorePoint && BeginRestorePoint(item);
    Say("Install Started for individual item.");
    // Opens the folder without waiting. The result is 1 unless a cancel was already set, or 3 if
    // the folder could not be shown.
    const int result = OpenPackageFolder(item, false);
    if (result == 1) {
        item.state = kStateInstalled;
    } else if (result == 2) {
        item.state = kStateInstallDeclined;
    } else {
        Say("Error occurred, Install Failed for individual item.");
        item.state = kStateInstallFailed;
    }
    if (pointMade)
        EndRestorePoint();
    if (result == 2)
        Say("Returning from Install as user pressed cancel.");
    Say("Install completed for individual item.");
    return result;
}

} // namespace drivers
