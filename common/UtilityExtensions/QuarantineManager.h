// QuarantineManager.h - CQuarantineManager, Quarantine.db and its entries
// (IQuarantineManager.h has the contract), and the quarantine password.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ExtUnknownImpl.h"
#include "IFileUtil.h"
#include "IQuarantineManager.h"
#include "ISQLiteWrapper.h"
#include "Ref.h"
#include "platform/sync.h"

class ISwitchyard;
struct sqlite3;

// The password of the quarantine archives. It is a setting whose default is
// the built-in password existing archives were written with:
// SetQuarantinePassword (from the host's settings) wins, else the
// environment variable TAVLO_QUARANTINE_PASSWORD when set and non-empty,
// else the default. An empty text drops the override. The password only
// keeps quarantined programs from being started by accident; it is never
// written to a log.
std::string QuarantinePassword();
void SetQuarantinePassword(std::string_view password);

class CQuarantineManager : public CExtUnknownImpl<IQuarantineManager, IID_IQuarantineManager> {
public:
    // Opens "<APP_PATH_DATA>\Quarantine.db" through the SQL service and makes
    // the entry table. Without a data folder, the SQL service or an openable
    // database, nothing can be recorded: every entry's adds answer 0.
    explicit CQuarantineManager(ISwitchyard* host);

    IQuarantineEntry* NewEntry() override;
    void SaveEntry(IQuarantineEntry* entry) override;
    IQuarantineEntry* LoadEntry(LONG id) override;
    QuarantineEntryList* LoadAllEntries() override;
    void FreeEntries(QuarantineEntryList* list) override;
    void DeleteEntry(IQuarantineEntry* entry) override;
    void DeleteEntryById(LONG id) override;

    // For the entries and items of this manager.
    ISwitchyard* Host() const { return m_host; }
    sqlite3* Database() const { return m_db; }
    platform::CriticalSection& Lock() { return m_lock; }
    IFileUtil* FileUtil() const { return m_fileUtil.get(); }
    // "<data folder>\Quarantine Archives", empty without a data folder.
    const std::wstring& ArchiveFolder() const { return m_archiveFolder; }
    // True for a path that names a file directly in the archive folder,
    // reached without a link.
    bool IsArchiveInFolder(const std::wstring& path) const;
    // The files in the archive folder that no entry names (full paths): left
    // by a crash while an entry was being made. They are reported when the
    // manager opens and kept: the bytes in them may be a user's only copy.
    std::vector<std::wstring> UnnamedArchives();
    // Why the last write of the manager's own rows failed (the entry table,
    // an entry row): a full disk, a read-only one, a write fault; 0 when
    // the last one went through.
    DWORD WriteFailure() const { return m_writeFailure; }
    // "<data folder>\Quarantine.db", empty without a data folder.
    const std::wstring& DatabasePath() const { return m_databasePath; }
    // Why the database's place holds nothing a database can be kept in (a
    // folder, a pipe, a device), as it is now; empty for a file or nothing.
    std::wstring DatabaseFileProblem() const;

private:
    ~CQuarantineManager() override;

    IQuarantineEntry* MakeEntryFromRow(LONG id, std::int64_t date, const std::wstring& archivePath);

    ISwitchyard* const m_host;
    sqlite3* m_db = nullptr;
    Ref<ISQLiteWrapper> m_sql;
    Ref<IFileUtil> m_fileUtil;
    std::wstring m_archiveFolder;
    std::wstring m_databasePath;
    DWORD m_writeFailure = 0;
    DWORD m_tableFailure = 0; // why the entry table could not be made
    // One re-entrant lock for the manager and all its entries, so the delete
    // paths (entry -> manager -> entry) nest in one order only.
    platform::CriticalSection m_lock;
};
