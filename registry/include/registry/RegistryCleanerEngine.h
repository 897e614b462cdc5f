// RegistryCleanerEngine.h - the registry cleaner engine: scans the registry
// for the eleven kinds of problems (categories) on a worker thread, keeps every
// problem that passes its filter and reports each one the moment it is found.
//
// Owner and lists. The registry module creates one engine and hands it
// pointers to its own lists: the problem list, the ignore texts and types and
// the repeat-detection list. The engine fills and empties them but never frees
// the list objects. The three whitelists are copied.
//
// Threads. StartScan runs ScanThreadProc on a new thread. The scanners,
// AddProblem, the counters and the problem list are used on that thread only
// while a scan runs; events reach the sink there, synchronously. The cancel
// flag is the one value another thread writes during a scan.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/registry.h"
#include "registry/CleanSweep.h"
#include "registry/FunctionRef.h"
#include "registry/RegistryCategory.h"
#include "registry/RegistryProblem.h"

class LogFile;

class CRegistryCleanerEngine {
public:
    using HKEY = platform::reg::HKEY;

    // Stores the pointers, copies the whitelists, reads the App Paths names of
    // both views and installs the built-in category scanners.
    CRegistryCleanerEngine(LONG fixOption, LogFile* log, CRegistryProblemList* problems,
                           std::vector<std::wstring>* ignoreTexts, std::vector<REGPROBLEM_TYPE>* ignoreTypes,
                           const std::vector<std::wstring>& whitelistKeys,
                           const std::vector<std::wstring>& whitelistValues,
                           const std::vector<std::wstring>& whitelistValueNames,
                           MultipleDetectionList* repeatDetection);
    // Stops a running scan and waits for its thread, then deletes every
    // problem of the list (the list object stays with the owner).
    ~CRegistryCleanerEngine();

    CRegistryCleanerEngine(const CRegistryCleanerEngine&) = delete;
    CRegistryCleanerEngine& operator=(const CRegistryCleanerEngine&) = delete;

    // True when a command line's program exists in the view (or the text
    // holds a wildcard, a variable or a late ":", which is not checked).
    static bool CommandTargetExists(std::wstring_view commandLine, bool is64Bit);

    // ------------------------------------------------------------ scanning

    // Copies the eleven category switches (non-zero: scan it) and zeroes the
    // found and fixed counters and both totals. Called before each scan.
    void SetCategoryFlags(const BYTE flags[kRegProblemTypeCount]);

    // The sink that receives every event (not owned; null: none).
    void SetEventSink(ISorvaneScanCallBack* sink) { m_sink = sink; }

    // Sets the running flag, clears the cancel flag and starts the scan
    // thread. The thread of an earlier scan is joined first. One scan runs at
    // a time: the caller waits for event 1704 before it starts another.
    bool StartScan();
    // Sets the cancel flag: the categories not begun are skipped and the
    // running scanner's enumerations end at their next step.
    void CancelScan() { m_cancel.store(1); }
    bool IsScanning() const { return m_running.load(); }
    bool IsCancelled() const { return m_cancel.load() != 0; }

    // Whether the machine is a 64-bit Windows seen by a 32-bit process: then
    // categories get a second pass in the 32-bit view. Read from the process
    // when the engine is made; SetWow64 plays the other kind of Windows
    // (tests). Not while a scan runs: the scan thread reads it unlocked.
    bool IsWow64() const { return m_wow64; }
    void SetWow64(bool wow64) { m_wow64 = wow64; }

    // Replaces the scanner of one category (null: the category finds
    // nothing). Not while a scan runs.
    void SetCategoryScanner(REGPROBLEM_TYPE type, std::unique_ptr<IRegistryCategoryScanner> scanner);

    // ------------------------------------------------------ for the scanners

    // Runs the passes of a category in the views its rule asks for
    // (CategoryViews): first `pass(IsWow64(), false)`, then on 64-bit
    // Windows, where the rule wants it and no cancel came, `pass(false, true)`.
    void RunCategoryPasses(REGPROBLEM_TYPE type,
                           const std::function<void(bool is64Bit, bool secondPass)>& pass);
    // In a second pass only keys whose text is redirected are examined; shared
    // keys were covered by the first pass.
    static bool ExamineInPass(std::wstring_view keyText, bool secondPass);

    // Enumerate from index 0 with a name buffer of `nameChars` characters
    // (including the terminator) until the enumeration call fails - a longer
    // name or, for values, data larger than `dataBytes` fails it too - or the
    // cancel flag is set, which is tested after every enumeration call. `fn`
    // returns false to stop early. `name` stays valid until `fn` returns,
    // through walks nested inside it too.
    void ForEachSubKey(HKEY key, DWORD nameChars, FunctionRef<bool(const std::wstring& name)> fn);
    void ForEachValue(
        HKEY key, DWORD nameChars, DWORD dataBytes,
        FunctionRef<bool(const std::wstring& name, DWORD type, const BYTE* data, DWORD dataSize)> fn);

    // Event 1705: the scanner is about to examine this key or file.
    void NotifyScanItem(const std::wstring& text);

    // The lower-cased App Paths subkey names of the 64-bit view (is64Bit) or
    // of the native view, read once at construction.
    const std::unordered_set<std::wstring>& AppPathNames(bool is64Bit) const
    {
        return is64Bit ? m_appPaths64 : m_appPathsNative;
    }

    // The filter every new problem passes; ownership moves in. True: the
    // problem is in the list (event 1706 sent). False: it was dropped by a
    // whitelist, an ignore pair or a repeat-detection record, and is gone.
    bool AddProblem(std::unique_ptr<CRegistryProblem> problem);

    // Sends one event to the sink, on the calling thread.
    void NotifyEvent(UINT message, WPARAM wParam, LPARAM lParam);

    // Appends a repeat-detection record (state 0, hit count 1) for a problem
    // that is about to be fixed. Never looks for an existing record.
    bool AddRepeatDetection(std::wstring_view key, std::wstring_view valueName, std::wstring_view value,
                            bool is64Bit, REGPROBLEM_TYPE type);
    bool AddRepeatDetectionForProblem(const CRegistryProblem& problem);

    // ---------------------------------------------------------- counters

    LONG FoundCount(REGPROBLEM_TYPE type) const;
    LONG FixedCount(REGPROBLEM_TYPE type) const;
    LONG TotalFound() const { return m_totalFound; }
    LONG TotalFixed() const { return m_totalFixed; }
    void CountFixed(REGPROBLEM_TYPE type);

    bool CategoryEnabled(REGPROBLEM_TYPE type) const;
    LONG FixOption() const { return m_fixOption; }
    LogFile* Log() const { return m_log; }
    CRegistryProblemList* Problems() const { return m_problems; }
    MultipleDetectionList* RepeatDetection() const { return m_repeatDetection; }
    // How many problems the current (or last) scan left out because a
    // repeat-detection record said they were fixed before; the results say
    // so, since the user cannot otherwise tell them from a clean registry.
    DWORD RepeatsLeftOut() const { return m_repeatsLeftOut.load(); }
    // A walk of the current scan reached platform::reg::kMaxWalkDepth levels
    // at the key `keyText`, `depth` levels below where the walk began, and
    // did not go below it: the trace says where, and the results say so,
    // since what lies below was not looked at (and stays as it is).
    // `forks(level)` says whether the key `level` levels below where the
    // walk began, on the way down to this one, has more than one subkey; it
    // is asked going up from the key until one has.
    void NoteWalkStopped(std::wstring_view keyText, std::size_t depth, FunctionRef<bool(std::size_t)> forks);
    // A key where a walk stopped, as a user finds it: its text from the root
    // down to the top of its deep branch (the key right below the nearest
    // one above it that has more than one subkey, or right below where the
    // walk began when none has), then, when more than a few names lie below
    // that, \...\ and its last names.
    struct StoppedWalk {
        std::wstring key;
        DWORD depth = 0; // levels below its root
        bool operator==(const StoppedWalk&) const = default;
    };
    static constexpr std::size_t kStoppedWalksNamed = 3;
    // For the current (or last) scan: the first kStoppedWalksNamed keys
    // where walks stopped, and how many different keys that was.
    struct StoppedWalks {
        std::vector<StoppedWalk> first;
        DWORD count = 0;
    };
    StoppedWalks WalksStopped() const;

    // ------------------------------------------------------------- fixes
    // (RegistryFixes.cpp) Each fix acts on exactly the texts of its problem,
    // in the view the problem was found in. What it deletes reaches the
    // hive's file only after it is in the backup set of CleanSweep(), synced;
    // the hives are written once per batch of fixes.
    struct FixOutcome {
        // ERROR_SUCCESS when what the problem names is gone from the hive's
        // file (deleted now, or not there any more); otherwise the Win32 code
        // of what failed, and the machine is as it was:
        // ERROR_INVALID_PARAMETER for a key text the category's fix does not
        // take, ERROR_SHARING_VIOLATION while Wine holds the machine, the
        // code of a backup or hive write that failed ...
        LONG code = LONG(ERROR_SUCCESS);
        // For the user, when a write failed: the folder and the cause.
        std::wstring reason;
    };
    // Fixes the problems in order, in batches: a batch's deletions are made
    // in memory, their backups written and synced, then each changed hive is
    // written once. A batch holds at least SetFixBatch's number of fixes, and
    // as many as were fixed before it, so that a long run writes its hives
    // and copies its growing backups a few times only. `starting(i)` is
    // called just before problem i is fixed; `done(i, outcome)` once its
    // batch is written, for every problem reached; `stop()` is asked before
    // each problem and ends the run there when true (the batch begun is
    // written). A fix that succeeded adds its problem to the repeat-detection
    // list. Not while a scan runs.
    void FixProblems(const std::vector<const CRegistryProblem*>& problems,
                     FunctionRef<void(std::size_t)> starting,
                     FunctionRef<void(std::size_t, const FixOutcome&)> done, FunctionRef<bool()> stop);
    // One problem, as a batch of its own: its outcome's code (and reason).
    LONG FixProblem(const CRegistryProblem& problem, std::wstring* reason = nullptr);
    // How many batches were written since the engine was made (each writes
    // every hive it changed once).
    std::size_t FixBatchesWritten() const { return m_batchesWritten.load(); }

    // The fix-all run: on a worker thread, fixes every checked problem of the
    // list whose category is enabled, logs every problem with its outcome,
    // saves the log, ends the backup set, sends 1703 and empties the list.
    // False when a scan or another run is going on, or the thread did not
    // start. Not while a scan runs.
    bool StartFixAll();
    bool IsFixing() const { return m_fixing.load(); }
    // How many fixes a batch holds at least (each hive is written whole once
    // per batch): at least 1.
    void SetFixBatch(std::size_t fixes) { m_fixBatch = fixes ? fixes : 1; }

    // The deletions and the backup set of the fixes.
    CCleanSweep& CleanSweep() { return m_cleanSweep; }

    // The Windows version of the machine as a name and a code (see the .cpp
    // for the table). False only when the version cannot be read; an unknown
    // version gives "unknown Windows version" and 0.
    static bool GetWindowsVersion(std::wstring& name, DWORD& code);

private:
    void FixAllThread();
    // The deletion of the problem's category, made in the open batch of
    // CleanSweep(): ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (nothing there) or
    // the code of what failed.
    LONG Delete(const CRegistryProblem& problem);
    LONG FixComEntry(const CRegistryProblem& problem);        // 0
    LONG FixUninstallEntry(const CRegistryProblem& problem);  // 1
    LONG FixFontEntry(const CRegistryProblem& problem);       // 2
    LONG FixSharedDll(const CRegistryProblem& problem);       // 3
    LONG FixAppPath(const CRegistryProblem& problem);         // 4
    LONG FixHelpFile(const CRegistryProblem& problem);        // 5
    LONG FixStartupItem(const CRegistryProblem& problem);     // 6
    LONG FixFileReference(const CRegistryProblem& problem);   // 7
    LONG FixShortcut(const CRegistryProblem& problem);        // 8
    LONG FixEmptyKey(const CRegistryProblem& problem);        // 9
    LONG FixFileAssociation(const CRegistryProblem& problem); // 10

    // Before everything else: the fixes' deletions and backups.
    CCleanSweep m_cleanSweep{this};
    std::thread m_fixThread;
    std::atomic<bool> m_fixing{false};
    std::size_t m_fixBatch = 4096;
    std::atomic<std::size_t> m_batchesWritten{0};

    void ScanThreadProc();
    void DeleteProblems();
    static void ReadAppPathNames(REGSAM view, std::unordered_set<std::wstring>& names);

    std::atomic<LONG> m_cancel{0};
    std::thread m_thread;
    std::unordered_set<std::wstring> m_appPathsNative;
    std::unordered_set<std::wstring> m_appPaths64;
    ISorvaneScanCallBack* m_sink = nullptr;

    std::array<LONG, kRegProblemTypeCount> m_found{};
    std::array<LONG, kRegProblemTypeCount> m_fixed{};
    LONG m_totalFound = 0;
    LONG m_totalFixed = 0;

    std::atomic<bool> m_running{false};
    std::atomic<DWORD> m_repeatsLeftOut{0};
    mutable std::mutex m_stoppedLock;
    StoppedWalks m_stopped;
    // The hash of the text of each key where a walk stopped: a key both
    // passes (or views) reach is counted once, without a copy of its text,
    // which runs to hundreds of names.
    std::unordered_set<std::size_t> m_stoppedSeen;
    std::array<BYTE, kRegProblemTypeCount> m_categoryFlags{};
    std::array<std::unique_ptr<IRegistryCategoryScanner>, kRegProblemTypeCount> m_scanners;

    CRegistryProblemList* m_problems;
    // The classes targets (ClassesTargetOf) of the first
    // m_classesTargetsListed problems of the list, by the hash of the target
    // text: each leads to the positions in the list of the problems with that
    // hash, whose targets are made again to compare. A text per problem would
    // hold as much memory as the problems' own texts. The hashes and
    // positions lie side by side in one table (open addressing, at most half
    // full): a look-up reads a line or two of it instead of a chain of nodes
    // spread over the heap, which a scan of a large machine waits on.
    struct ClassesTarget {
        std::size_t hash = 0;
        std::size_t at = ~std::size_t(0); // the problem's position; ~0: a free slot
    };
    std::vector<ClassesTarget> m_classesTargets;
    std::size_t m_classesTargetCount = 0;
    std::size_t m_classesTargetsListed = 0;
    void ClearClassesTargets();
    void AddClassesTarget(std::size_t hash, std::size_t at);
    std::wstring m_targetBuffer;
    std::wstring m_listedTargetBuffer;
    // Enumeration buffers of the scan thread (ForEachSubKey, ForEachValue):
    // per level of nested walks, a batch of entries and the name handed
    // out, kept from key to key; deques, so a deeper level never moves what
    // a shallower walk handed out.
    std::deque<platform::reg::EnumBatch> m_keyBatches;
    std::deque<std::wstring> m_keyNames;
    std::size_t m_keyWalks = 0;
    std::deque<platform::reg::EnumBatch> m_valueBatches;
    std::deque<std::wstring> m_valueNames;
    std::size_t m_valueWalks = 0;
    std::vector<std::wstring>* m_ignoreTexts;
    std::vector<REGPROBLEM_TYPE>* m_ignoreTypes;
    MultipleDetectionList* m_repeatDetection;
    // The values of this scan already counted as left out: a value fixed
    // before and come back is left out in every category that finds it,
    // and counted once.
    std::unordered_set<std::wstring> m_returnsCounted;
    // Whether a repeat record names the problem's value: its own record (its
    // type and lower-cased text `lowerText`), which counts the hit, or
    // another category's. A value met counts once per scan as left out.
    bool MetBefore(const CRegistryProblem& problem, const std::wstring& lowerText);

    LONG m_fixOption;
    LogFile* m_log;
    bool m_wow64;

    // Lower-cased copies of the whitelists: key, value and value-name
    // substrings.
    std::vector<std::wstring> m_whitelistKeys;
    std::vector<std::wstring> m_whitelistValues;
    std::vector<std::wstring> m_whitelistValueNames;
};
