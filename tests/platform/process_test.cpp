// process_test.cpp - processes from /proc: images in Windows form, modules,
// memory reads, termination and the refusal of critical processes. Every
// process these tests end is one they started.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "fs_test_prefix.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/process.h"
#include "tests/support/TestDeadline.h"
#include "tests/support/WineFolders.h"

// Declared so Child and the memory-file test can hand this process's own environment to the
// programs they start.
extern char** environ;

namespace {

namespace stdfs = std::filesystem;
namespace proc = platform::process;
using platform::text::EqualsNoCase;

// A child started with posix_spawn (which returns once the new program
// runs), ended and reaped when the object goes.
class Child {
public:
    // argv points into the strings of `args`, which live until posix_spawn returns, and both
    // arrays end in the null entry exec requires. An empty `env` passes this process's
    // environment. A non-empty one replaces it whole, so a child given only WINEPREFIX sees
    // nothing else. AwaitExec gets the first argument so it can wait for the command line as well
    // as the image.
    Child(const stdfs::path& program, std::vector<std::string> args, std::vector<std::string> env = {})
    {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        // When the spawn fails, pid_ goes back to 0, which tests see through Pid() and which turns
        // the destructor and Wait into no-ops.
        if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(),
                          env.empty() ? environ : envp.data()) != 0)
            pid_ = 0;
        else
            AwaitExec(program, args.empty() ? std::string() : args[0]);
    }
    // Killing and reaping here means a failed assertion leaves no child behind. Once Wait has
    // reaped the child, pid_ is 0 and no signal goes to an id the system may have handed to
    // someone else.
    ~Child()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            Wait();
        }
    }
    // 0 means the spawn failed or the child was already reaped.
    DWORD Pid() const { return DWORD(pid_); }
    // Reaps the child; its end signal, or 0.
    int Wait()
    {
        int status = 0;
        // pid_ is cleared only when this child was reaped, so a second call returns 0 at once.
        if (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_) {
            pid_ = 0;
            // A normal exit also gives 0, so only a death by signal, such as SIGKILL after
            // TerminateProcess, can be told apart.
            return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        }
        return 0;
    }

private:
    // posix_spawn returns once the exec has begun, which is before the kernel
    // shows the new image and arguments; wait (briefly) until it does.
    void AwaitExec(const stdfs::path& program, const std::string& first)
    {
        const std::string dir = "/proc/" + std::to_string(pid_);
        // /proc/<pid>/exe holds the resolved path, so the program is made canonical too. A path
        // through a symlink would otherwise never match.
        const stdfs::path want = stdfs::canonical(program);
        // Polls up to 2000 times at 1 ms, about two seconds, then returns with no error either
        // way.
        for (int i = 0; i < 2000; ++i) {
            std::error_code ec;
            const stdfs::path exe = stdfs::read_symlink(dir + "/exe", ec);
            const std::string cmdline = fstest::ReadFile(dir + "/cmdline");
            // cmdline separates arguments with NUL bytes. Comparing the first argument with its
            // NUL matches it whole, not as the start of a longer argument.
            if (!ec && exe == want && cmdline.compare(0, first.size() + 1, first + '\0') == 0)
                return;
            ::usleep(1000);
        }
    }

    // Nonzero only while a spawned child is still unreaped.
    pid_t pid_ = 0;
};

class ProcessTest : public fstest::PrefixTest {
protected:
    // A copy of /bin/sleep at drive_c/<rel>.
    stdfs::path CopySleep(const std::string& rel)
    {
        // Parent folders are created because `rel` may hold some, as in "Tools/Sleep.exe".
        // Overwriting lets a name be copied again.
        const stdfs::path target = C(rel);
        stdfs::create_directories(target.parent_path());
        stdfs::copy_file("/bin/sleep", target, stdfs::copy_options::overwrite_existing);
        return target;
    }
};

TEST_F(ProcessTest, ListsAChildWithItsImageInWindowsForm)
{
    const stdfs::path exe = CopySleep("Tools/Sleep.exe");
    Child child(exe, {"sleep", "30"});
    ASSERT_NE(child.Pid(), 0u);

    const auto ids = proc::EnumProcesses();
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    EXPECT_NE(std::find(ids.begin(), ids.end(), child.Pid()), ids.end());
    EXPECT_NE(std::find(ids.begin(), ids.end(), proc::GetCurrentProcessId()), ids.end());

    std::wstring path;
    stdfs::path host;
    // Starts true, so the false expected below shows that ImagePath wrote it.
    bool deleted = true;
    ASSERT_TRUE(proc::ImagePath(child.Pid(), path, &host, &deleted));
    EXPECT_EQ(path, L"C:\\Tools\\Sleep.exe");
    // The host path comes back canonical, the form /proc shows.
    EXPECT_EQ(host, stdfs::canonical(exe));
    EXPECT_FALSE(deleted);

    const auto snapshot = proc::Snapshot();
    auto row = std::find_if(snapshot.begin(), snapshot.end(),
                            [&](const proc::ProcessEntry& e) { return e.processId == child.Pid(); });
    ASSERT_NE(row, snapshot.end());
    EXPECT_EQ(row->parentProcessId, proc::GetCurrentProcessId());
    // exeFile holds only the file name, while imagePath holds the whole Windows path.
    EXPECT_EQ(row->exeFile, L"Sleep.exe");
    EXPECT_EQ(row->threads, 1u);
    EXPECT_EQ(row->basePriority, 8);
    // The identity the list carries is the one read for the id alone.
    proc::ProcessIdentity identity;
    ASSERT_TRUE(proc::ReadIdentity(child.Pid(), identity));
    EXPECT_EQ(row->imagePath, identity.image);
    // FILETIME has no equality operator, so the two halves are compared one by one.
    EXPECT_EQ(row->started.dwLowDateTime, identity.started.dwLowDateTime);
    EXPECT_EQ(row->started.dwHighDateTime, identity.started.dwHighDateTime);

    DWORD parent = 0;
    ASSERT_TRUE(proc::ParentProcessId(child.Pid(), parent));
    EXPECT_EQ(parent, proc::GetCurrentProcessId());
}

TEST_F(ProcessTest, OwnImageOutsideThePrefixIsOnDriveZ)
{
    std::wstring path;
    ASSERT_TRUE(proc::ImagePath(proc::GetCurrentProcessId(), path));
    // The test binary lies outside the prefix, so ImagePath must give the same Z: path as
    // ModuleFileName.
    EXPECT_EQ(path, platform::lib::ModuleFileName());
}

TEST_F(ProcessTest, ADeletedImageIsMarked)
{
    const stdfs::path exe = CopySleep("gone.exe");
    Child child(exe, {"sleep", "30"});
    ASSERT_NE(child.Pid(), 0u);
    // Removing the copy while the child runs leaves the kernel's exe link pointing at a deleted
    // file. ImagePath must still name it and set the flag.
    stdfs::remove(exe);
    std::wstring path;
    // Starts false, so a true result is ImagePath's doing.
    bool deleted = false;
    ASSERT_TRUE(proc::ImagePath(child.Pid(), path, nullptr, &deleted));
    EXPECT_TRUE(deleted);
    EXPECT_TRUE(EqualsNoCase(path, L"C:\\gone.exe"));
}

TEST_F(ProcessTest, ModulesStartWithTheImageAndListEachFileOnce)
{
    std::vector<proc::ModuleEntry> modules;
    ASSERT_TRUE(proc::Modules(proc::GetCurrentProcessId(), modules));
    ASSERT_FALSE(modules.empty());
    // The process image comes first, with a nonzero load address.
    EXPECT_EQ(modules[0].path, platform::lib::ModuleFileName());
    EXPECT_NE(modules[0].base, 0u);
    std::vector<std::wstring> seen;
    bool libc = false;
    for (const auto& m : modules) {
        // Counting before the push shows that each path is listed at most once.
        EXPECT_EQ(std::count(seen.begin(), seen.end(), m.path), 0) << platform::text::ToUtf8(m.path);
        seen.push_back(m.path);
        // rfind at position 0 is a starts-with test: every module of this binary lies outside the
        // prefix, so each is on drive Z:.
        EXPECT_EQ(m.path.rfind(L"Z:\\", 0), 0u) << platform::text::ToUtf8(m.path);
        // Finding libc shows that shared libraries are listed, not only the image.
        libc |= m.path.find(L"libc.so") != std::wstring::npos;
    }
    EXPECT_TRUE(libc);
}

TEST_F(ProcessTest, ReadsOwnMemoryAndRefusesUnmappedRanges)
{
    // A stack array of this process, so its address is a mapped range to read from.
    const char secret[] = "tavlo-process-read";
    // sizeof takes in the terminating NUL, so a full read makes `copy` a string STREQ can compare.
    char copy[sizeof(secret)] = {};
    std::size_t read = 0;
    ASSERT_TRUE(proc::ReadProcessMemory(proc::GetCurrentProcessId(),
                                        ULONGLONG(reinterpret_cast<std::uintptr_t>(secret)), copy,
                                        sizeof(copy), &read));
    EXPECT_EQ(read, sizeof(secret));
    EXPECT_STREQ(copy, secret);

    // Cleared first, so the error checked is the one the failing read sets.
    platform::SetLastError(0);
    // Address 8 lies in the lowest page, which the kernel leaves unmapped by default.
    EXPECT_FALSE(proc::ReadProcessMemory(proc::GetCurrentProcessId(), 8, copy, sizeof(copy), &read));
    EXPECT_EQ(platform::GetLastError(), proc::ERROR_PARTIAL_COPY);
}

TEST_F(ProcessTest, TerminatesAChildWithARealSignal)
{
    const stdfs::path exe = CopySleep("victim.exe");
    Child child(exe, {"sleep", "30"});
    ASSERT_NE(child.Pid(), 0u);
    // A copied ordinary program is not critical, so termination goes ahead.
    EXPECT_FALSE(proc::IsCriticalProcess(child.Pid()));
    // The exit code UINT(-1) does not pick the signal: the child still dies of SIGKILL.
    ASSERT_TRUE(proc::TerminateProcess(child.Pid(), UINT(-1)));
    EXPECT_EQ(child.Wait(), SIGKILL);
}

// One refused termination: a label for failure messages, the target id, and the last error
// expected.
struct RefusalRow {
    const char* name;
    DWORD pid;
    DWORD error;
};

TEST_F(ProcessTest, RefusesCriticalAndMissingProcesses)
{
    // Ids 1 and 2 are init and kthreadd, present on Linux systems. 0 names no process, and
    // 0x7ffffff0 is above the largest id Linux hands out.
    const RefusalRow rows[] = {
        {"init", 1, ERROR_ACCESS_DENIED},
        {"kernel thread daemon", 2, ERROR_ACCESS_DENIED},
        {"no process", 0, ERROR_INVALID_PARAMETER},
        {"no such id", 0x7ffffff0u, ERROR_INVALID_PARAMETER},
    };
    for (const auto& row : rows) {
        // Seeded with 0xdead, so a call that fails without setting an error is caught.
        platform::SetLastError(0xdead);
        EXPECT_FALSE(proc::TerminateProcess(row.pid, 1)) << row.name;
        EXPECT_EQ(platform::GetLastError(), row.error) << row.name;
    }
    EXPECT_TRUE(proc::IsCriticalProcess(1));
}

TEST_F(ProcessTest, ErrorsForProcessesWithoutAnImage)
{
    std::wstring path;
    platform::SetLastError(0);
    EXPECT_FALSE(proc::ImagePath(0x7ffffff0u, path));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);

    // kthreadd: the kernel's own thread has no image.
    platform::SetLastError(0);
    EXPECT_FALSE(proc::ImagePath(2, path));
    const DWORD error = platform::GetLastError();
    // Any of three errors is accepted, because what the kernel answers for a kernel thread's exe
    // link is not pinned to one of them.
    EXPECT_TRUE(error == proc::ERROR_PARTIAL_COPY || error == ERROR_ACCESS_DENIED ||
                error == ERROR_INVALID_PARAMETER)
        << error;
}

// A program run from an anonymous memory file names no file: it has no
// image, and the list carries none for it.
TEST_F(ProcessTest, AProgramRunFromMemoryHasNoImage)
{
    // The name given here shows in the child's exe link after "/memfd:", which the wait below
    // looks for.
    const int memory = ::memfd_create("tavlo-sleep", MFD_CLOEXEC);
    ASSERT_GE(memory, 0);
    const std::string bytes = fstest::ReadFile("/bin/sleep");
    ASSERT_EQ(::write(memory, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    // fork plus fexecve, since posix_spawn needs a path and this program has none.
    const pid_t pid = ::fork();
    if (pid == 0) {
        char name[] = "sleep", seconds[] = "30";
        char* argv[] = {name, seconds, nullptr};
        ::fexecve(memory, argv, environ);
        ::_exit(127);
    }
    ::close(memory);
    ASSERT_GT(pid, 0);
    const std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    // The result is kept rather than asserted here, so the child is killed before any assertion
    // can return from the test.
    const bool running = testsupport::WaitUntil(
        [&] {
            std::error_code ec;
            return stdfs::read_symlink(exe, ec).string().rfind("/memfd:tavlo-sleep", 0) == 0;
        },
        std::chrono::milliseconds(1));
    std::wstring path;
    platform::SetLastError(0);
    // The image, its error and the snapshot are all read while the child still runs.
    const bool named = proc::ImagePath(DWORD(pid), path);
    const DWORD error = platform::GetLastError();
    const auto snapshot = proc::Snapshot();
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Assertions come only after the kill and reap, because a failing ASSERT returns at once and
    // would leave the child running.
    ASSERT_TRUE(running);
    EXPECT_FALSE(named) << platform::text::ToUtf8(path);
    EXPECT_EQ(error, proc::ERROR_PARTIAL_COPY);
    auto row = std::find_if(snapshot.begin(), snapshot.end(),
                            [&](const proc::ProcessEntry& e) { return e.processId == DWORD(pid); });
    ASSERT_NE(row, snapshot.end());
    // The process is still listed, just with no image path.
    EXPECT_TRUE(row->imagePath.empty()) << platform::text::ToUtf8(row->imagePath);
}

// Wine's loader keeps the Windows program in its first argument; a loader
// standing in for it shows how a Wine process of this prefix and of another
// one are named.
TEST_F(ProcessTest, WineProcessesShowTheirWindowsProgram)
{
    // Wine's own programs are the system's: root's, writable by nobody else.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a stand-in of Wine's loader must belong to root";
    // A copy of sleep named like Wine's preloader, in a folder registered as Wine's below.
    const stdfs::path loader = base_ / "wine" / "wine64-preloader";
    stdfs::create_directories(loader.parent_path());
    stdfs::copy_file("/bin/sleep", loader);
    // Mode 0755 on both the folder and the file leaves them root's and writable by no one else,
    // the condition the skip above requires.
    for (const stdfs::path& p : {loader.parent_path(), loader})
        stdfs::permissions(p, stdfs::perms(0755));
    testsupport::AddWineFolder(loader.parent_path());
    const std::string ourPrefix = "WINEPREFIX=" + prefix_.string();

    // argv[0] carries the Windows program, as Wine's loader keeps it. sleep ignores its own name
    // and sleeps for "30" seconds.
    Child ours(loader, {"C:\\windows\\system32\\notepad.exe", "30"}, {ourPrefix});
    ASSERT_NE(ours.Pid(), 0u);
    std::wstring path;
    stdfs::path host;
    ASSERT_TRUE(proc::ImagePath(ours.Pid(), path, &host));
    EXPECT_EQ(path, L"C:\\windows\\system32\\notepad.exe");
    // weakly_canonical because notepad.exe need not exist in drive_c.
    EXPECT_EQ(host, stdfs::weakly_canonical(driveC_ / "windows" / "system32" / "notepad.exe"));
    EXPECT_FALSE(proc::IsCriticalProcess(ours.Pid()));

    // services.exe in system32 of this prefix counts as critical, so termination is refused with
    // ERROR_ACCESS_DENIED.
    Child core(loader, {"C:\\windows\\system32\\services.exe", "30"}, {ourPrefix});
    ASSERT_NE(core.Pid(), 0u);
    EXPECT_TRUE(proc::IsCriticalProcess(core.Pid()));
    platform::SetLastError(0);
    EXPECT_FALSE(proc::TerminateProcess(core.Pid(), 1));
    EXPECT_EQ(platform::GetLastError(), ERROR_ACCESS_DENIED);

    // The same name outside the system folder is nothing special.
    Child impostor(loader, {"C:\\temp\\services.exe", "30"}, {ourPrefix});
    ASSERT_NE(impostor.Pid(), 0u);
    EXPECT_FALSE(proc::IsCriticalProcess(impostor.Pid()));

    // For a process of another prefix, ImagePath gives the loader's own host path in Windows form,
    // not the program in argv[0].
    Child foreign(loader, {"C:\\windows\\system32\\notepad.exe", "30"},
                  {"WINEPREFIX=" + (base_ / "other").string()});
    ASSERT_NE(foreign.Pid(), 0u);
    ASSERT_TRUE(proc::ImagePath(foreign.Pid(), path));
    EXPECT_EQ(path, platform::fs::ToWindowsPath(stdfs::canonical(loader)));
}

TEST_F(ProcessTest, TimesAndCounters)
{
    const DWORD self = proc::GetCurrentProcessId();
    // exit is seeded nonzero, so the zero below shows GetProcessTimes cleared it for a running
    // process.
    FILETIME creation{}, exit{1, 1}, kernel{}, user{};
    ASSERT_TRUE(proc::GetProcessTimes(self, &creation, &exit, &kernel, &user));
    EXPECT_EQ(FileTimeToU64(exit), 0u);
    // Now in FILETIME ticks: seconds since 1970, plus the seconds from 1601 to 1970, times
    // 10,000,000 ticks of 100 ns each. 20,000,000 ticks is 2 s of slack, and 36,000,000,000 is one
    // hour.
    const auto now = ULONGLONG(::time(nullptr) + kFileTimeUnixEpochSeconds) * 10000000ull;
    EXPECT_LE(FileTimeToU64(creation), now + 20000000ull);
    EXPECT_GT(FileTimeToU64(creation), now - 36000000000ull); // started within the hour

    proc::MemoryCounters memory;
    ASSERT_TRUE(proc::GetProcessMemoryInfo(self, &memory));
    EXPECT_GT(memory.workingSetSize, 0u);
    EXPECT_GE(memory.peakWorkingSetSize, memory.workingSetSize);
    EXPECT_GT(memory.privateUsage, 0u);

    DWORD handles = 0;
    ASSERT_TRUE(proc::HandleCount(self, handles));
    // At least standard input, output and error are open.
    EXPECT_GE(handles, 3u);
    // Each file opened counts, as a listing of the process's open files
    // shows them.
    std::vector<int> opened;
    for (int i = 0; i < 5; ++i)
        opened.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    DWORD more = 0;
    ASSERT_TRUE(proc::HandleCount(self, more));
    std::size_t listed = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        listed += entry.path().filename().string()[0] != '.';
    for (int fd : opened)
        ::close(fd);
    // Five more opened files, five more handles.
    EXPECT_EQ(more, handles + 5);
    // The listing's own open folder is one more.
    EXPECT_EQ(std::size_t(more) + 1, listed);

    FILETIME idle{}, sysKernel{}, sysUser{};
    ASSERT_TRUE(proc::GetSystemTimes(&idle, &sysKernel, &sysUser));
    // Kernel time includes idle time, as in Windows, so it is never below it.
    EXPECT_GE(FileTimeToU64(sysKernel), FileTimeToU64(idle));
    EXPECT_GT(FileTimeToU64(sysUser), 0u);

    platform::SetLastError(0);
    EXPECT_FALSE(proc::GetProcessMemoryInfo(0x7ffffff0u, &memory));
    EXPECT_EQ(platform::GetLastError(), ERROR_INVALID_PARAMETER);
}

} // namespace

TEST_F(ProcessTest, TerminatesOnlyTheSameImageStartedAtTheSameMoment)
{
    const stdfs::path exe = CopySleep("napper.exe");
    Child child(exe, {"sleep", "30"});
    ASSERT_NE(child.Pid(), 0u);
    proc::ProcessIdentity identity;
    ASSERT_TRUE(proc::ReadIdentity(child.Pid(), identity));
    // CopySleep put the copy at the root of drive_c, so its Windows path is C:\napper.exe.
    EXPECT_EQ(identity.image, L"C:\\napper.exe");

    // Another start time, another image, no start time at all: the id runs
    // another process than the one listed, and nothing is sent.
    proc::ProcessIdentity later = identity;
    // A start time one tick (100 ns) later than the real one.
    later.started.dwLowDateTime += 1;
    proc::ProcessIdentity other = identity;
    other.image = L"C:\\other.exe";
    // The same image, with an all-zero start time.
    proc::ProcessIdentity unknown{identity.image, {}};
    for (const proc::ProcessIdentity& wrong : {later, other, unknown}) {
        platform::SetLastError(0xdead);
        EXPECT_FALSE(proc::TerminateIfSame(child.Pid(), wrong, 1));
        EXPECT_EQ(platform::GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    }
    // Signal 0 checks that the process exists without sending anything.
    ASSERT_EQ(::kill(pid_t(child.Pid()), 0), 0) << "still running";

    // The same image, case aside, started at that moment.
    identity.image = L"c:\\NAPPER.EXE";
    ASSERT_TRUE(proc::TerminateIfSame(child.Pid(), identity, 1));
    EXPECT_EQ(child.Wait(), SIGKILL);
}

namespace {

// Starts /bin/sleep under the id `pid` (clone3 with a chosen id: root only);
// 0 when that id cannot be had here.
pid_t SpawnSleepWithId(pid_t pid)
{
    // Laid out as the kernel's clone_args: eleven 64-bit fields in its order. Zero-initialised, so
    // every feature not set stays off.
    struct {
        std::uint64_t flags, pidfd, childTid, parentTid, exitSignal, stack, stackSize, tls, setTid,
            setTidSize, cgroup;
    } args{};
    // SIGCHLD on exit lets waitpid reap the child as it would a forked one.
    args.exitSignal = SIGCHLD;
    // set_tid holds the one id wanted, in this process's own pid namespace.
    args.setTid = reinterpret_cast<std::uintptr_t>(&pid);
    args.setTidSize = 1;
    char name[] = "sleep", seconds[] = "30";
    char* const argv[] = {name, seconds, nullptr};
    // With no stack given, the child runs on a copy of the parent's stack, as after fork, and gets
    // 0 here.
    const long r = ::syscall(SYS_clone3, &args, sizeof args);
    if (r == 0) {
        ::execv("/bin/sleep", argv);
        ::_exit(127);
    }
    // The call fails when the id is taken or the caller lacks the right to choose one.
    if (r < 0)
        return 0;
    // The id comes back before exec finishes, so this waits up to about two seconds for the new
    // image.
    const stdfs::path want = stdfs::canonical("/bin/sleep");
    for (int i = 0; i < 2000; ++i) {
        std::error_code ec;
        if (stdfs::read_symlink("/proc/" + std::to_string(r) + "/exe", ec) == want)
            break;
        ::usleep(1000);
    }
    return pid_t(r);
}

} // namespace

// A process checked and held is the one a signal reaches: once it has ended
// and its id runs another program, the signal reaches nobody.
TEST_F(ProcessTest, AHeldProcessIsNeverConfusedWithALaterOneUnderItsId)
{
    const stdfs::path exe = CopySleep("held.exe");
    // Held through a pointer so the Child can be destroyed partway through the test, after its id
    // is freed.
    auto first = std::make_unique<Child>(exe, std::vector<std::string>{"sleep", "30"});
    const DWORD id = first->Pid();
    ASSERT_NE(id, 0u);
    proc::ProcessIdentity identity;
    ASSERT_TRUE(proc::ReadIdentity(id, identity));
    proc::ProcessHandle held;
    // The handle holds the process as the identity names it, image and start time.
    ASSERT_TRUE(held.OpenIfSame(id, identity));
    EXPECT_EQ(held.Id(), id);

    // Killed directly, not through the handle, so the handle still points at an id that is now
    // free.
    ASSERT_EQ(::kill(pid_t(id), SIGKILL), 0);
    EXPECT_EQ(first->Wait(), SIGKILL); // reaped: the id is free again
    // Wait already cleared pid_, so the destructor sends nothing to the id about to be reused.
    first.reset();
    const pid_t later = SpawnSleepWithId(pid_t(id));
    if (later == 0)
        GTEST_SKIP() << "a process id cannot be chosen here (needs root)";
    ASSERT_EQ(later, pid_t(id));
    platform::SetLastError(0);
    // The handle refuses: the program now running under the id is not the one it holds.
    EXPECT_FALSE(held.Terminate());
    EXPECT_EQ(platform::GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(::kill(later, 0), 0) << "the later program under the id still runs";

    // A new hold with the old identity refuses the later program too.
    proc::ProcessHandle again;
    EXPECT_FALSE(again.OpenIfSame(id, identity));
    ::kill(later, SIGKILL);
    int status = 0;
    ::waitpid(later, &status, 0);
}

// A host program named like Wine's loader or server, outside Wine's
// folders, is an ordinary program: not shown as the Windows program its
// arguments name, not protected as a system process.
TEST_F(ProcessTest, ProgramsNamedLikeWinesAreNotTakenForThem)
{
    const std::string ourPrefix = "WINEPREFIX=" + prefix_.string();
    // Each name is run from a folder not registered as Wine's, with this prefix's WINEPREFIX and a
    // critical system32 path as argv[0]. These are the conditions that would count for Wine's own
    // loader.
    for (const char* name : {"wine64-preloader", "wine", "wineserver"}) {
        SCOPED_TRACE(name);
        const stdfs::path impostor = base_ / "impostor" / name;
        stdfs::create_directories(impostor.parent_path());
        stdfs::copy_file("/bin/sleep", impostor, stdfs::copy_options::overwrite_existing);
        Child child(impostor, {"C:\\windows\\system32\\services.exe", "30"}, {ourPrefix});
        ASSERT_NE(child.Pid(), 0u);
        std::wstring path;
        ASSERT_TRUE(proc::ImagePath(child.Pid(), path));
        // The process is named by its own host path, not by its first argument.
        EXPECT_EQ(path, platform::fs::ToWindowsPath(stdfs::canonical(impostor)));
        for (const proc::ProcessEntry& entry : proc::Snapshot()) {
            if (entry.processId == child.Pid()) {
                EXPECT_EQ(entry.exeFile, platform::text::FromUtf8(name));
            }
        }
        EXPECT_FALSE(proc::IsCriticalProcess(child.Pid()));
        // Termination is allowed, and the child dies of SIGKILL.
        EXPECT_TRUE(proc::TerminateProcess(child.Pid(), 1));
        EXPECT_EQ(child.Wait(), SIGKILL);
    }
}
