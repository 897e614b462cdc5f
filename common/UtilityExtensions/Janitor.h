// Janitor.h - CJanitor, the one object through which a clean job changes the
// machine (IJanitor.h has the contract).
//
// Nothing is deleted, replaced or renamed before its record is in the job's
// quarantine entry, with the file's content written to the entry's archive:
// when recording fails the item stays as it is, FILE_QUARANTINE_FAILED (or
// the registry kind's FAILED event) is logged and the action answers its
// failure code. A file that a process is running from is not deleted while
// that process runs (Windows refuses it; here the janitor checks): the
// janitor ends the processes running from exactly that file, waits and
// tries again.
#pragma once

#include "Ref.h"
#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "IAppPathManager.h"
#include "IFileUtil.h"
#include "IJanitor.h"
#include "ILoggingManager.h"
#include "IProcessManager.h"
#include "IQuarantineEntry.h"
#include "IQuarantineManager.h"
#include "IRegistryUtil.h"
#include "ISandBoxManager.h"
#include "platform/clock.h"
#include "platform/wintypes.h"

class ISwitchyard;

class CJanitor : public RefCounted<IJanitor> {
public:
    // Records every action: asks the quarantine for a new entry (stored at
    // once) and gives it the archive path BuildArchivePath chooses. The clock
    // gives the UTC time that names the archive and the pause between
    // attempts to delete a busy file (500 ms); null: the system clock.
    CJanitor(IQuarantineManager* quarantine, ISwitchyard* host, IEngineClock* clock = nullptr);

    LONG ReplaceRegistryValueData(IRegistryValue* value, DWORD type, const BYTE* data, DWORD size) override;
    LONG CreateRegistryValue(IRegistryValue* value) override;
    LONG QuarantineRegistryValue(IRegistryValue* value) override;
    LONG CreateRegistryKey(IRegistryKey* key) override;
    LONG QuarantineRegistryKey(IRegistryKey* key) override;
    LONG QuarantineFile(std::wstring path, BOOL remove) override;
    LONG RenameFile(std::wstring currentPath, std::wstring newPath) override;
    LONG OpenTextFile(const std::wstring& path, HANDLE* file, std::wstring& text) override;
    LONG SaveTextFile(HANDLE file, const std::wstring& text) override;
    LONG Reserved11(DWORD, DWORD, DWORD, DWORD) override { return 0; }
    LONG BeginChangeFile(const std::wstring& path, HANDLE file) override;
    LONG Reserved13(DWORD, DWORD) override { return 1; }
    LONG QuarantineHostsLine(const std::wstring& hostsFile, const std::wstring& line) override;
    LONG DeleteOnReboot(const std::wstring& path) override;
    IQuarantineEntry* GetQuarantineEntry() override { return m_entry.get(); }
    std::wstring GetFailure() override;
    BOOL TakeBack() override;

    // "<data folder>\Quarantine Archives\MMddyyHHmmss[n].zip": the first name
    // (n empty, 1, 2 ...) that neither exists nor was handed to another
    // janitor of this process. Empty without a data folder.
    std::wstring BuildArchivePath();

    // The code an action answers when its record could not be written.
    static constexpr LONG kRecordFailed = LONG(ERROR_WRITE_FAULT);

protected:
    virtual ~CJanitor();

private:
    struct KeyOutcome {
        bool recorded;
        LONG result;
    };
    // QuarantineRegistryValue's work; `recorded` tells whether the value's
    // record was written (only then was it deleted).
    KeyOutcome QuarantineValue(IRegistryValue* value);
    KeyOutcome QuarantineKey(IRegistryKey* key);
    // Records the file (logging the outcome); true when recorded.
    bool RecordFile(const std::wstring& path);
    // Deletes a recorded file, ending the processes that run from it between
    // attempts; `attempts` further tries after the first.
    bool DeleteRecordedFile(const std::wstring& path, int attempts);
    LONG QuarantineFolder(const std::wstring& folder);
    void Log(const wchar_t* event, const std::wstring& data, DWORD error);
    // Keeps the first failure: `subject` could not be recorded in the
    // quarantine (`recording`) or changed, for the system's reason `error`.
    void NoteFailure(bool recording, const std::wstring& subject, DWORD error);
    // Passes `result` (0 = done) on, noting a failure to change `subject`.
    LONG Changed(LONG result, const std::wstring& subject);
    // `record` (true when recorded), then `change` (its result, 0 = done);
    // nothing is changed when the record failed (kRecordFailed).
    template <class Record, class Change>
    LONG RecordThenChange(const std::wstring& subject, Record record, Change change);

    BOOL m_record = TRUE;
    Ref<IQuarantineEntry> m_entry;
    Ref<IQuarantineManager> m_quarantine;
    Ref<IRegistryUtil> m_registryUtil;
    Ref<IFileUtil> m_fileUtil;
    Ref<ILoggingManager> m_logging;
    Ref<IAppPathManager> m_appPaths;
    Ref<IProcessManager> m_processes;
    Ref<ISandBoxManager> m_sandbox;
    IEngineClock* m_clock;
    // Files whose content this janitor archived (upper-cased full paths).
    std::set<std::wstring> m_archived;
    std::wstring m_failure;
};
