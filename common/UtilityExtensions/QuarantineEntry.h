// QuarantineEntry.h - CQuarantineEntry, one clean job's record in
// Quarantine.db with its zip archive (IQuarantineEntry.h has the contract).
#pragma once

#include "Ref.h"
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "IQuarantineEntry.h"
#include "IRegistryUtil.h"
#include "ISQLiteWrapper.h"
#include "IThreatSuppressionManager.h"
#include "QuarantineManager.h"

class CQuarantineData;
class CQuarantineStatement;

class CQuarantineEntry : public RefCounted<IQuarantineEntry> {
public:
    // A new entry of the manager (id -1, dated now); makes the item tables
    // when they are missing. Takes a reference to the manager.
    explicit CQuarantineEntry(CQuarantineManager* manager);

    LONG GetEntryId() override;
    std::wstring GetArchivePath() override;
    FILETIME GetDate() override;
    void LoadItems() override;
    QuarantineItemList* GetItems() override;
    void FreeItems(QuarantineItemList* list) override;
    void SetEntryId(LONG id) override;
    void SetArchivePath(const std::wstring& path) override;
    void SetDate(FILETIME date) override;
    LONG AddArchivedFile(const std::wstring& path) override;
    LONG AddChangedFile(const std::wstring& path, HANDLE file) override;
    LONG AddRenamedFile(const std::wstring& filePath, const std::wstring& oldFilePath) override;
    LONG AddRegistryValue(IRegistryValue* value, LONG itemType) override;
    LONG AddRegistryKey(IRegistryKey* key, LONG itemType) override;
    LONG AddHostsLine(const std::wstring& hostsFile, const std::wstring& line) override;
    void DeleteSelf() override;
    void DeleteAllItems() override;
    void RemoveItem(IQuarantineData* item) override;
    void ReleaseItems() override;

    // A loaded entry: its archive is the one its row names.
    void SetArchiveFromRow(const std::wstring& path);
    // The archive path as set (the row's, or the one chosen for a new entry),
    // whether or not the file was made yet.
    const std::wstring& ArchivePathField() const { return m_archivePath; }
    // Undoes the recorded changes, the last first (CQuarantineData::TakeBack);
    // true when every one was undone, and the entry is gone.
    bool TakeBack();
    CQuarantineManager* Manager() const { return m_manager.get(); }

protected:
    virtual ~CQuarantineEntry();

private:
    // Reads the file (through the handle when given) and records it: the row
    // first, then the archive item named by the row id. Nothing is kept when
    // either fails.
    LONG AddFileContent(const std::wstring& path, HANDLE file);
    // Makes the archive file the first time content is added, exclusively;
    // when the chosen name is taken meanwhile, the next free one.
    bool EnsureArchive();
    void Append(CQuarantineData* item);
    // True once the entry has its row (written now if it was missing).
    bool HasRow();
    // Why an entry without a row records nothing.
    DWORD RowlessFailure() const;
    // Why an insert of an item failed.
    DWORD WhyNot(const CQuarantineStatement& insert) const;
    // Records one item without archive content: the insert `sql` gets the
    // entry id as its first parameter and `bind` the rest (false: the item
    // cannot be recorded), then `make(rowId)` builds the item of the new row.
    // 1 when recorded; else 0 with the last error set.
    template <typename Bind, typename Make> LONG RecordItem(const wchar_t* sql, Bind bind, Make make);

    LONG m_entryId = -1;
    DWORD m_tableFailure = 0; // why an item table could not be made
    std::wstring m_archivePath;
    bool m_archiveCreated = false;
    bool m_archiveOwned = false; // made by this object or named by its row
    std::uint64_t m_date = 0;
    // Declared so that the manager is let go last.
    Ref<CQuarantineManager> m_manager;
    Ref<ISQLiteWrapper> m_sql;
    Ref<IRegistryUtil> m_registryUtil;
    Ref<IThreatSuppressionManager> m_suppression;
    std::vector<Ref<CQuarantineData>> m_items;
};
