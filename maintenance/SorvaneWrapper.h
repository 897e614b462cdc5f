// SorvaneWrapper.h - the maintenance engine's registry module: owner of the
// registry cleaner engine, which it feeds with its lists and settings; the
// engine's event sink during a scan, turning problems into scan results and
// examined keys into progress snapshots; the fixer of one registry result at
// a time when the clean manager asks.
//
// What makes the registry cleaner remember lives here: in the program folder
// (the facade's configured folder) what ships with the program, in the
// machine's data folder (MachineDataFolder) what it learns about the
// machine, and in the user's settings key:
//   whitelist.dat         delivered with the program, read once: "{KEY}",
//                         "{VALUE}" and "{VALUENAME}" sections of substrings
//                         that keep a problem from ever being reported;
//   multipledetction.dat  (data folder) the problems fixed before (three lines a record:
//                         identity text, category, age), so that a later scan
//                         does not report them again; a record whose problem
//                         three completed scans in a row did not meet is
//                         dropped (empty-key records are kept for good); a
//                         record the file repeats is kept once, one that
//                         could never match a problem not at all, so the
//                         file goes back no larger than what it holds of use;
//                         a link in its place is not followed;
//   logsettings.xml       what the technical-support log collects;
//   RegistrySetting       REG_BINARY, 11 bytes, under <user key>ScanSettings:
//                         the category switches the user chose.
// The text files are read in the ANSI code page (or UTF-8 when they begin
// with its byte-order mark). multipledetction.dat is written in the ANSI code
// page, or in UTF-8 with the mark when a text holds a character the code
// page lacks, so that no record is mangled; it is replaced in one step
// (temporary file, then rename).
//
// Life: the scan manager creates the module (reference count 1) and releases
// it; whoever else holds a reference keeps it alive. The last release writes
// multipledetction.dat and RegistrySetting.
//
// Threads: OnScanEvent runs on the engine's scan thread, FixProblem(s) on the
// clean thread, the rest on the window thread; a scan and a clean never run
// at once.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "MaintEngine/IMaintEngine.h"
#include "common/Interfaces/Ref.h"
#include "maintenance/ScanModules.h"
#include "platform/sync.h"
#include "registry/LogFile.h"
#include "registry/RegistryProblem.h"

class CRegistryCleanerEngine;

// The sections of whitelist.dat.
struct RegistryWhitelist {
    std::vector<std::wstring> keys;
    std::vector<std::wstring> values;
    std::vector<std::wstring> valueNames;
};

// Parses the text of whitelist.dat (lines end in "\n", a "\r" before it is
// dropped). A text that has no "{KEY}" where it must be leaves the lists empty.
RegistryWhitelist ParseWhitelist(std::wstring_view text);

// The most records a multipledetction.dat gives the list: a file that holds
// more is read up to them, and the file written at the end keeps only them
// (with the records of the run); a problem of the records left out is
// reported again, and its fix remembered again.
inline constexpr std::size_t kMostRepeatRecords = 1000000;

// Appends the records of the bytes of a multipledetction.dat to the list
// (hit count 0; a missing or non-numeric type or state line counts as 0).
// The file is read line by line: its records cost what their texts do.
void ParseRepeatDetection(std::string_view bytes, MultipleDetectionList& list);

// The same, for bytes that come a piece at a time: a line may be cut
// anywhere between two pieces. Records that could never match a problem
// (a text naming no value, a type that is no category) are left out, and a
// record the list holds already is folded into it
// (MultipleDetectionList::Add).
class RepeatDetectionParser {
public:
    // `fromFile`: the bytes are those of the file the list was given
    // (MultipleDetectionList::AttachFile), and each record's text is left
    // there.
    explicit RepeatDetectionParser(MultipleDetectionList& list, bool fromFile = false);
    void Feed(std::string_view bytes);
    // After the last piece.
    void End();
    // Whether the file is UTF-8 (it begins with the mark).
    bool Utf8() const { return m_utf8; }
    // Whether the list took kMostRepeatRecords: the bytes after are not read.
    bool Full() const { return m_full; }
    // The records of the bytes read, and of them those left out as of no
    // use (the rest are in the list, some folded into others).
    std::size_t Records() const { return m_records; }
    std::size_t LeftOut() const { return m_leftOut; }

private:
    void Line(std::string_view line, std::uint64_t length, bool whole);
    LONG Number(std::string_view line);
    std::string_view Decoded(std::string_view line);
    void AddRecord();
    MultipleDetectionList& m_list;
    const bool m_fromFile;
    std::string m_partial;             // what is kept of a line not ended yet
    std::uint64_t m_partialLength = 0; // its length so far
    std::uint64_t m_offset = 0;        // where the next line begins
    bool m_started = false;
    bool m_utf8 = false;
    bool m_full = false;
    int m_field = 0; // the line of the record that comes next
    bool m_usable = false;
    std::uint64_t m_textAt = 0;
    std::uint32_t m_textLength = 0;
    std::string m_text;
    MultipleDetectionList::Record m_record;
    std::string m_room;
    std::size_t m_records = 0;
    std::size_t m_leftOut = 0;
};

// The bytes multipledetction.dat is to hold (in the ANSI code page, or UTF-8
// with its mark when a text holds a character the code page lacks), ageing
// the records on the way when a scan completed in this run: the state of a
// record without hits rises by one, and a record whose state was 2 or more
// is left out (empty-key records stay).
// Records are changed in place. Lines end in "\r\n".
std::string RenderRepeatDetection(MultipleDetectionList& list, bool scanCompleted);
// The same bytes handed to `put` a piece at a time; false once `put` is.
bool RenderRepeatDetection(MultipleDetectionList& list, bool scanCompleted,
                           const std::function<bool(std::string_view)>& put);

// Parses logsettings.xml; a text that is not XML gives all switches 0 and no
// lists.
LogSettings ParseLogSettings(std::wstring_view text);

// The bytes of a text file the module reads, as text: UTF-8 after its
// byte-order mark, else the ANSI code page.
std::wstring DecodeModuleText(const std::string& bytes);

class CSorvaneWrapper final : public RefCounted<IRegistryModule> {
public:
    // `config` may be null (no settings key; the running program's folder).
    CSorvaneWrapper(IScanResultReciever* results, IScanProgressReciever* progress,
                    const EngineConfig* config);

    CSorvaneWrapper(const CSorvaneWrapper&) = delete;
    CSorvaneWrapper& operator=(const CSorvaneWrapper&) = delete;

    CRegistryCleanerEngine* GetEngine() override { return m_engine.get(); }
    BYTE* GetCategorySwitches() override { return m_switches.data(); }
    LONG SaveCategorySwitches() override { return WriteRegistrySetting(); }
    platform::Event GetScanDoneEvent() override { return m_scanDone; }
    // Fixes the result's problem. The result is marked cleaned (1) only when
    // the fix succeeded, else failed (2); the log records the same.
    DWORD FixProblem(IScanResult* result, ICleanProgressReciever* receiver) override;
    // The problems of many results at once, in batches (each changed hive
    // written once per batch); each result is marked as FixProblem marks
    // it, with the reason of a failed write.
    DWORD FixProblems(const std::vector<IScanResult*>& results, ICleanProgressReciever* receiver) override;
    void OnScanEvent(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The technical-support log's whole text; empty without a log.
    std::wstring GetTechLogText() override;

    // True once a scan of this run ended without a cancel.
    bool ScanCompleted() const { return m_scanCompleted.load() != 0; }
    // The folder the module's files are in, with a trailing backslash.
    const std::wstring& ProgramFolder() const { return m_programFolder; }
    const LogSettings& GetLogSettings() const { return m_logSettings; }
    const RegistryWhitelist& GetWhitelist() const { return m_whitelist; }
    MultipleDetectionList& RepeatDetection() { return m_repeatDetection; }

private:
    ~CSorvaneWrapper() override;

    void ReadFiles();
    void ReadRegistrySetting();
    LONG WriteRegistrySetting();
    void ReadRepeatDetection();
    // Never throws: it runs as the module goes.
    void WriteRepeatDetection() noexcept;
    std::wstring SettingsKeyPath() const;

    std::array<BYTE, kRegProblemTypeCount> m_switches{};
    IScanProgressReciever* m_progress;
    IScanResultReciever* m_results;
    platform::Event m_scanDone{false, false};
    std::atomic<DWORD> m_category{0};
    std::atomic<LONG> m_scanCompleted{0};

    RegistryWhitelist m_whitelist;
    std::vector<std::wstring> m_ignoreTexts; // stays empty
    std::vector<REGPROBLEM_TYPE> m_ignoreTypes;
    MultipleDetectionList m_repeatDetection;
    CRegistryProblemList m_problems;
    LogSettings m_logSettings;
    std::unique_ptr<LogFile> m_log;
    const EngineConfig* m_config;
    std::wstring m_programFolder;
    // MachineDataFolder: multipledetction.dat, Backup, Logs.
    std::wstring m_dataFolder;

    // Last: it points into the lists above and goes first.
    std::unique_ptr<CRegistryCleanerEngine> m_engine;
};

// The registry module of the program, with one reference for the caller.
IRegistryModule* CreateRegistryModule(const ScanModuleContext& context);
