// process.h - the running processes of this computer, seen the way the
// Windows process functions show them.
//
// Backed by the real /proc. A process is named by its id (the host pid).
// Image and module paths are Windows paths of the machine prefix: a file in
// drive_c is "C:\...", anything else "Z:\usr\bin\..." (platform::fs's drive
// table). A Wine process of this prefix shows the Windows program it runs
// (the "C:\..." path Wine puts in its first argument) instead of Wine's own
// loader; a Wine process of another prefix shows its loader, since its drive
// letters are not ours.
//
// What may be read follows the host's rules: a process of another account
// answers ERROR_ACCESS_DENIED for its image, modules and memory, as a
// protected process does on Windows. Kernel threads have no image at all
// (ERROR_PARTIAL_COPY, what the module functions answer for the System
// process).
//
// Failures set the thread's last error (platform/lasterror.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

namespace platform::process {

// The module functions' answer for a process that has no image to read.
inline constexpr DWORD ERROR_PARTIAL_COPY = 299;

DWORD GetCurrentProcessId();

// EnumProcesses: the ids of every process now running, ascending.
std::vector<DWORD> EnumProcesses();

// One row of a process snapshot (Toolhelp's process entry).
struct ProcessEntry {
    DWORD processId = 0;
    DWORD parentProcessId = 0;
    DWORD threads = 0;
    // The image's file name ("sleep", "notepad.exe"); for a process whose
    // image cannot be read, the kernel's short name of the process.
    std::wstring exeFile;
    // Windows base priority from the process's nice value: 4 idle, 6 below
    // normal, 8 normal, 10 above normal, 13 high.
    LONG basePriority = 8;
    // The image as ImagePath gives it; empty when it cannot be read.
    std::wstring imagePath;
    // The moment the process started, as GetProcessTimes gives it, read with
    // the image: with imagePath, the identity ReadIdentity would give.
    FILETIME started{};
};

// Every process now running, by ascending id. Processes that end while the
// list is taken are left out.
std::vector<ProcessEntry> Snapshot();

// The parent's id; false with ERROR_INVALID_PARAMETER when no such process.
bool ParentProcessId(DWORD processId, DWORD& parentId);

// The process's image as a Windows path (GetModuleFileNameEx of its first
// module) and, when asked, as the canonical host path of that file. False
// with ERROR_INVALID_PARAMETER (no such process), ERROR_ACCESS_DENIED (not
// ours to read) or ERROR_PARTIAL_COPY (a kernel thread, a process that is
// ending). An image whose file was deleted keeps its old path; `deleted`
// (may be null) tells.
bool ImagePath(DWORD processId, std::wstring& windowsPath, std::filesystem::path* hostPath = nullptr,
               bool* deleted = nullptr);

// One module: a file mapped into the process.
struct ModuleEntry {
    ULONGLONG base = 0;             // address of its first mapping
    ULONGLONG size = 0;             // from its first to the end of its last mapping
    std::wstring path;              // Windows path
    std::filesystem::path hostPath; // host path as the kernel names it
};

// EnumProcessModules + GetModuleFileNameEx: the image first, then every other
// file mapped into the process in address order, each once. Files that no
// longer exist, devices and the kernel's own objects are left out. Errors as
// ImagePath.
bool Modules(DWORD processId, std::vector<ModuleEntry>& modules);

// ReadProcessMemory: `*read` (may be null) gets the bytes copied. False with
// ERROR_ACCESS_DENIED when the host does not let us read that process, or
// ERROR_PARTIAL_COPY when the range is not wholly mapped.
bool ReadProcessMemory(DWORD processId, ULONGLONG address, void* buffer, std::size_t size, std::size_t* read);

// True for the processes the system cannot do without, which
// TerminateProcess refuses: the host's first process and kernel threads,
// Wine's server, and the core Windows processes (csrss, smss, wininit,
// winlogon, services, lsass) running from the system folder.
bool IsCriticalProcess(DWORD processId);

// TerminateProcess: ends the process at once with a real SIGKILL (the exit
// code cannot travel with it). False with ERROR_INVALID_PARAMETER (no such
// process) or ERROR_ACCESS_DENIED (a critical process, or one the host does
// not let us signal).
BOOL TerminateProcess(DWORD processId, UINT exitCode);

// GetProcessTimes: start time (UTC FILETIME), and the kernel and user time
// spent (100 ns units). The exit time stays zero: an ended process is gone
// from /proc.
BOOL GetProcessTimes(DWORD processId, FILETIME* creation, FILETIME* exit, FILETIME* kernel, FILETIME* user);

// GetProcessMemoryInfo, in bytes.
struct MemoryCounters {
    ULONGLONG workingSetSize = 0;     // resident
    ULONGLONG peakWorkingSetSize = 0; // highest resident
    ULONGLONG pagefileUsage = 0;      // private: anonymous resident + swapped
    ULONGLONG peakPagefileUsage = 0;  // highest virtual size (the kernel keeps no private peak)
    ULONGLONG privateUsage = 0;       // as pagefileUsage
};
BOOL GetProcessMemoryInfo(DWORD processId, MemoryCounters* counters);

// The number of open handles (file descriptors); false with
// ERROR_ACCESS_DENIED for a process of another account.
bool HandleCount(DWORD processId, DWORD& count);

// GetSystemTimes: summed over every processor, in 100 ns units; kernel time
// includes idle time, as Windows counts it.
BOOL GetSystemTimes(FILETIME* idle, FILETIME* kernel, FILETIME* user);

// GlobalMemoryStatusEx from /proc/meminfo, in bytes. The page file is what
// Windows counts as one: the commit limit and what is left of it after what
// is committed. The kernel may commit beyond its limit; nothing is then left.
struct MemoryStatus {
    DWORD memoryLoad = 0; // percent of the physical memory in use
    ULONGLONG totalPhys = 0;
    ULONGLONG availPhys = 0;
    ULONGLONG totalPageFile = 0; // the commit limit
    ULONGLONG availPageFile = 0; // limit - committed, never below 0
};
BOOL GlobalMemoryStatusEx(MemoryStatus* status);
// The same from the text of a meminfo file; false without a memory total.
bool ParseMemInfo(std::string_view text, MemoryStatus& status);

// What tells a process from a later one that got the same id: its image and
// the moment it started.
struct ProcessIdentity {
    std::wstring image; // as ImagePath gives it
    FILETIME started{};
};
// The identity of the process now running under the id; false when it has
// no image to read or is gone.
bool ReadIdentity(DWORD processId, ProcessIdentity& identity);
// TerminateProcess only while the id still runs that image, started at that
// moment. An identity without a start time matches nothing. False with
// ERROR_INVALID_PARAMETER when the id is gone or now runs another process,
// else as TerminateProcess.
BOOL TerminateIfSame(DWORD processId, const ProcessIdentity& identity, UINT exitCode);

// A hold on one process (a process file descriptor). An id passes to another
// process once its process has ended, but a handle keeps naming the process
// it was opened on: what is checked through the id while the handle is held,
// and found alive afterwards, was that process, and a signal sent through the
// handle reaches that process or nobody.
class ProcessHandle {
public:
    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // Holds the process now running under the id. False with
    // ERROR_INVALID_PARAMETER when there is none (or the id is 0).
    bool Open(DWORD processId);
    // Holds the process under the id only while it runs that image, started
    // at that moment (read after the hold is taken). False with
    // ERROR_INVALID_PARAMETER otherwise; an identity without a start time
    // matches nothing.
    bool OpenIfSame(DWORD processId, const ProcessIdentity& identity);
    bool IsOpen() const { return m_fd >= 0; }
    DWORD Id() const { return m_id; }
    // Ends the held process with SIGKILL. False with ERROR_INVALID_PARAMETER
    // when it has ended (or nothing is held), ERROR_ACCESS_DENIED for a
    // critical process or one the host does not let us signal.
    BOOL Terminate();
    void Close();

private:
    int m_fd = -1;
    DWORD m_id = 0;
};

// How SpawnWithNullStreams starts a program besides its arguments.
struct SpawnOptions {
    // Files for standard input, output and error instead of /dev/null; an
    // output file is created or emptied (mode 0600).
    std::string input, output, error;
    bool searchPath = false; // `path` is a name looked up on PATH
    bool ownGroup = false;   // the child leads a process group of its own
    // The child's working folder; empty: this process's. A folder that
    // cannot be entered fails the start.
    std::string workingFolder;
};

// Starts `path` with the null-terminated `argv` and `envp`, its standard
// streams on /dev/null (unless `options` names files) so that nothing it
// leaves running holds ours. The posix_spawn code (0 when started); the
// child's id in `pid`.
int SpawnWithNullStreams(const char* path, char* const argv[], char* const envp[], int& pid,
                         const SpawnOptions& options = {});

} // namespace platform::process
