// IQuarantineEntry.h - the record of one clean job's changes (one janitor):
// a row of Quarantine.db with its items, and one password-protected zip
// archive in "Quarantine Archives" holding the contents of the files it
// archived, each item named by the decimal row id of its file row.
//
// An entity: AddRef and Release first, the implementing class's deleting
// destructor after the operations. The archive is made when the first file
// content is added; each addition is written to disk before the add
// returns, so a caller may delete the original once an add answered 1.
// Entries and their manager share one lock.
#pragma once

#include <string>
#include <vector>

#include "IQuarantineData.h"
#include "IRegistryKey.h"
#include "IRegistryValue.h"
#include "platform/wintypes.h"

class IQuarantineEntry {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // -1 before the entry was first stored.
    virtual LONG GetEntryId() = 0;
    // The archive's path once this object made the archive, else empty.
    virtual std::wstring GetArchivePath() = 0;
    // Creation time, UTC.
    virtual FILETIME GetDate() = 0;
    // Reads the entry's items from the database into its list.
    virtual void LoadItems() = 0;
    // A new list with one new reference per item; back through FreeItems.
    virtual QuarantineItemList* GetItems() = 0;
    virtual void FreeItems(QuarantineItemList* list) = 0;
    virtual void SetEntryId(LONG id) = 0;
    // Where the archive will be made (a path in "Quarantine Archives").
    virtual void SetArchivePath(const std::wstring& path) = 0;
    virtual void SetDate(FILETIME date) = 0;
    // The adds record one item each and answer 1, or 0 when the record or
    // (for file contents) the archive could not be written; nothing is kept
    // of a failed add.
    // The file's content, attributes and last-write time into the archive.
    virtual LONG AddArchivedFile(const std::wstring& path) = 0;
    // The same, with the content read through an open file handle.
    virtual LONG AddChangedFile(const std::wstring& path, HANDLE file) = 0;
    virtual LONG AddRenamedFile(const std::wstring& filePath, const std::wstring& oldFilePath) = 0;
    // The value's type and data as the object holds them now; itemType 1, 2 or 3.
    virtual LONG AddRegistryValue(IRegistryValue* value, LONG itemType) = 0;
    // itemType 4 or 5.
    virtual LONG AddRegistryKey(IRegistryKey* key, LONG itemType) = 0;
    virtual LONG AddHostsLine(const std::wstring& hostsFile, const std::wstring& line) = 0;
    // The manager's DeleteEntry on this entry.
    virtual void DeleteSelf() = 0;
    // Deletes every item's row, then the archive file.
    virtual void DeleteAllItems() = 0;
    // Takes the item off the list; the last one takes the entry along.
    virtual void RemoveItem(IQuarantineData* item) = 0;
    // Releases every item and empties the list; the database is not touched.
    virtual void ReleaseItems() = 0;

protected:
    ~IQuarantineEntry() = default;
};

using QuarantineEntryList = std::vector<IQuarantineEntry*>;
