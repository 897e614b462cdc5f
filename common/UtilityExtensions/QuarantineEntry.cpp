// QuarantineEntry.cpp - an entry's rows and its archive.
#include "QuarantineEntry.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <new>

#include "CriticalSectionLock.h"
#include "IRegistryUtil.h"
#include "ISQLiteWrapper.h"
#include "ISwitchyard.h"
#include "IThreatSuppressionManager.h"
#include "QuarantineArchive.h"
#include "QuarantineData.h"
#include "QuarantineManager.h"
#include "QuarantineStatement.h"
#include "common/ReleaseList.h"
#include "platform/filetime.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/text.h"

namespace fs = platform::fs;

namespace {

// Value Step returns while a row is ready to be read; the SELECT loops in LoadItems read columns
// while Step returns it.
constexpr int kRow = 100;

// The current time as one 64-bit FILETIME count; a new entry takes it as its date until SetDate
// replaces it.
std::uint64_t NowFileTime()
{
    return platform::filetime::Now();
}

// drive: the text before the first backslash when the path has one after
// its first character ("C:"), else empty; path: the rest, from that
// backslash on (the whole text when the drive is empty).
void SplitDrive(const std::wstring& full, std::wstring& drive, std::wstring& rest)
{
    // The search starts at index 1 so a backslash in the first character is never the split point.
    // "C:\a\b.exe" gives drive "C:" and rest "\a\b.exe"; "name.exe", with no backslash, gives an
    // empty drive and the whole text as rest.
    const auto slash = full.size() > 1 ? full.find(L'\\', 1) : std::wstring::npos;
    if (slash == std::wstring::npos) {
        drive.clear();
        rest = full;
    } else {
        drive = full.substr(0, slash);
        rest = full.substr(slash);
    }
}

// The whole file from its start through an open handle.
bool ReadThroughHandle(HANDLE file, std::vector<std::uint8_t>& data)
{
    // Sizes above 0x7fffffff are refused, so the byte count fits both the vector and the DWORD
    // read length passed to ReadFile.
    std::int64_t size = 0;
    if (!fs::GetFileSizeEx(file, &size) || size < 0 || size > std::int64_t(0x7fffffff))
        return false;
    // The caller's handle may have been read or written already, so the position goes back to the
    // start before reading.
    if (!fs::SetFilePointerEx(file, 0, nullptr, FILE_BEGIN))
        return false;
    data.assign(std::size_t(size), 0);
    std::size_t got = 0;
    while (got < data.size()) {
        DWORD n = 0;
        // A read of zero bytes before the expected size means the file shrank; it fails rather
        // than looping forever.
        if (!fs::ReadFile(file, data.data() + got, DWORD(data.size() - got), &n) || n == 0)
            return false;
        got += n;
    }
    return true;
}

// Directories are refused. Attributes and the three times are kept with the content so a restore
// can put them back. A valid handle from the caller is read as it stands; otherwise the path is
// opened for reading.
bool ReadFileContent(const std::wstring& path, HANDLE given, QuarantineArchiveItem& item)
{
    fs::FileAttributeData info;
    if (!fs::GetFileAttributesEx(path, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    item.attributes = info.dwFileAttributes;
    item.lastWrite = info.ftLastWriteTime;
    item.lastAccess = info.ftLastAccessTime;
    item.creation = info.ftCreationTime;
    item.hasTimes = true;
    if (given && given != INVALID_HANDLE_VALUE)
        return ReadThroughHandle(given, item.data);
    // The wide share mode lets the file be read while other programs hold it open for writing or
    // deletion.
    const fs::ScopedFile file(fs::CreateFile(path, GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL));
    return file.IsValid() && ReadThroughHandle(file.Get(), item.data);
}

// One table per kind of item, each tying its rows to an entry by quarantineEntryID, with id first
// so every SELECT can read the row id from column 0. The plain CREATE TABLE fails once a table
// exists, and the constructor allows for that.
const wchar_t* const kCreateTables[] = {
    L"CREATE TABLE quarantine_regValue (id INTEGER PRIMARY KEY, quarantineEntryID INTEGER, root TEXT, "
    L"keyPath TEXT, "
    L"valueName TEXT, valueType INTEGER, valueData BLOB, actionType INTEGER, wow64Redirected INTEGER);",
    L"CREATE TABLE quarantine_regKey (id INTEGER PRIMARY KEY, quarantineEntryID INTEGER, root TEXT, keyPath "
    L"TEXT, "
    L"actionType INTEGER, wow64Redirected INTEGER);",
    L"CREATE TABLE quarantine_archiveFile (id INTEGER PRIMARY KEY, quarantineEntryID INTEGER, drive TEXT, "
    L"path TEXT);",
    L"CREATE TABLE quarantine_filerename (id INTEGER PRIMARY KEY, quarantineEntryID INTEGER, filePath TEXT, "
    L"oldFilePath TEXT);",
    L"CREATE TABLE quarantine_hostfile (id INTEGER PRIMARY KEY, quarantineEntryID INTEGER, filePath TEXT, "
    L"lineData TEXT);",
};

} // namespace

// Takes the date now and the SQL, registry and suppression services from the manager's host, then
// tries to create each item table under the manager lock.
CQuarantineEntry::CQuarantineEntry(CQuarantineManager* manager)
    : m_date(NowFileTime()), m_manager(Ref<CQuarantineManager>::Share(manager)),
      m_sql(ExtService<ISQLiteWrapper>(manager->Host(), IID_ISQLiteWrapper)),
      m_registryUtil(ExtService<IRegistryUtil>(manager->Host(), IID_IRegistryUtil)),
      m_suppression(ExtService<IThreatSuppressionManager>(manager->Host(), IID_IThreatSuppressionManager))
{
    CriticalSectionLock lock(m_manager->Lock());
    for (const wchar_t* create : kCreateTables) {
        // Only the first failure code other than ERROR_WRITE_FAULT is kept in m_tableFailure;
        // WhyNot reports it later when an insert into that table fails.
        CQuarantineStatement statement(m_sql.get(), m_manager->Database(), create);
        // An existing table makes it fail harmlessly; a full or read-only
        // disk is why every record of its kind will fail.
        if (statement.Step() != SQLITE_DONE && statement.FailureCode() != ERROR_WRITE_FAULT &&
            !m_tableFailure)
            m_tableFailure = statement.FailureCode();
    }
}

// Items are detached before the entry goes, so none keeps a pointer to a destroyed entry.
CQuarantineEntry::~CQuarantineEntry()
{
    ReleaseItems();
}

// -1 means the entry has no database row yet (see HasRow).
LONG CQuarantineEntry::GetEntryId()
{
    CriticalSectionLock lock(m_manager->Lock());
    return m_entryId;
}

// Gives the path only while m_archiveCreated is set, otherwise empty; NoThrow turns a failed copy
// into an empty result.
std::wstring CQuarantineEntry::GetArchivePath()
{
    return NoThrow<std::wstring>(std::wstring(), [&]() -> std::wstring {
        CriticalSectionLock lock(m_manager->Lock());
        return m_archiveCreated ? m_archivePath : std::wstring();
    });
}

// Stored as a 64-bit count and converted back to a FILETIME on each read.
FILETIME CQuarantineEntry::GetDate()
{
    CriticalSectionLock lock(m_manager->Lock());
    return U64ToFileTime(m_date);
}

void CQuarantineEntry::SetEntryId(LONG id)
{
    CriticalSectionLock lock(m_manager->Lock());
    m_entryId = id;
}

// Only sets the name to try; ownership is not set, so DeleteAllItems leaves the file alone unless
// EnsureArchive creates it.
void CQuarantineEntry::SetArchivePath(const std::wstring& path)
{
    NoThrow([&] {
        CriticalSectionLock lock(m_manager->Lock());
        m_archivePath = path;
    });
}

// Path read back from the entry's row. A non-empty path marks the archive as this entry's, so
// DeleteAllItems may delete it.
void CQuarantineEntry::SetArchiveFromRow(const std::wstring& path)
{
    CriticalSectionLock lock(m_manager->Lock());
    m_archivePath = path;
    m_archiveOwned = !path.empty();
}

void CQuarantineEntry::SetDate(FILETIME date)
{
    CriticalSectionLock lock(m_manager->Lock());
    m_date = FileTimeToU64(date);
}

void CQuarantineEntry::Append(CQuarantineData* item)
{
    // Adopted first, so an item the list has no room for goes again.
    m_items.push_back(Ref<CQuarantineData>::Adopt(item));
}

// Reads each table's row ids for this entry and builds one item per id, skipping rows whose Load
// returns null. Runs under the manager lock.
void CQuarantineEntry::LoadItems()
{
    CriticalSectionLock lock(m_manager->Lock());
    struct Table {
        const wchar_t* select;
        int kind;
    };
    // The kind numbers choose the branch of the switch below; kind 4 falls to default.
    const Table tables[] = {
        {L"SELECT id, drive, path FROM quarantine_archiveFile WHERE quarantineEntryID=?", 0},
        {L"SELECT * FROM quarantine_regKey WHERE quarantineEntryID=?", 1},
        {L"SELECT * FROM quarantine_regValue WHERE quarantineEntryID=?", 2},
        {L"SELECT * FROM quarantine_filerename WHERE quarantineEntryID=?", 3},
        {L"SELECT * FROM quarantine_hostfile WHERE quarantineEntryID=?", 4},
    };
    // Out of memory: the list holds what was loaded so far.
    NoThrow([&] {
        for (const Table& table : tables) {
            // The ids are gathered and the SELECT is closed before any Load runs, so each item is
            // read with no other statement open on the table.
            std::vector<LONG> ids;
            {
                CQuarantineStatement statement(m_sql.get(), m_manager->Database(), table.select);
                statement.BindInt64(1, m_entryId);
                while (statement.Step() == kRow)
                    ids.push_back(statement.ColumnInt(0));
            }
            for (LONG id : ids) {
                CQuarantineData* item = nullptr;
                switch (table.kind) {
                case 0:
                    item = CQuarantineFileData::Load(this, id);
                    break;
                case 1:
                    item = CQuarantineRegistryKeyData::Load(this, id, m_registryUtil.get());
                    break;
                case 2:
                    item = CQuarantineRegistryValueData::Load(this, id, m_registryUtil.get());
                    break;
                case 3:
                    item = CQuarantineRenamedFileData::Load(this, id);
                    break;
                default:
                    item = CQuarantineHostFileData::Load(this, id);
                    break;
                }
                // A row that cannot be read produces no item and no error; the rest still load.
                if (item)
                    Append(item);
            }
        }
    });
}

// Each pointer in the list carries its own reference, taken by Detach, which the caller gives back
// through FreeItems. If copying throws, the part already built is freed and null is returned.
QuarantineItemList* CQuarantineEntry::GetItems()
{
    CriticalSectionLock lock(m_manager->Lock());
    auto* list = new (std::nothrow) QuarantineItemList();
    if (!list)
        return nullptr;
    if (!NoThrow([&] {
            list->reserve(m_items.size());
            for (const Ref<CQuarantineData>& item : m_items)
                list->push_back(Ref<IQuarantineData>(item).Detach()); // the caller's, given up by FreeItems
        })) {
        FreeItems(list);
        return nullptr;
    }
    return list;
}

// Releases every reference in the list and the list itself; an exception is swallowed.
void CQuarantineEntry::FreeItems(QuarantineItemList* list)
{
    NoThrow([&] { ReleaseList(list); });
}

// The caller holds the manager lock. The first try is the chosen name, then stem plus 1 to 999
// plus ".zip": "entry.zip" gives "entry1.zip", "entry2.zip" and so on. Any error other than
// ERROR_FILE_EXISTS stops at once with that code as last error.
bool CQuarantineEntry::EnsureArchive()
{
    if (m_archiveCreated)
        return true;
    if (m_archivePath.empty())
        return false;
    // The name chosen when the janitor was made may have been taken since
    // (another program, another entry of the same second): the archive is
    // made exclusively, under the next free name if need be.
    std::wstring stem = m_archivePath;
    // The ".zip" match ignores case. Without it the number is added after the full name: "a.bin"
    // gives "a.bin1.zip".
    if (platform::text::EndsWithNoCase(stem, L".zip"))
        stem.resize(stem.size() - 4);
    for (int n = 0; n < 1000; ++n) {
        const std::wstring candidate = n == 0 ? m_archivePath : stem + std::to_wstring(n) + L".zip";
        DWORD error = 0;
        if (quarantine_archive::Create(candidate, &error)) {
            m_archivePath = candidate;
            m_archiveCreated = true;
            m_archiveOwned = true;
            return true;
        }
        if (error != ERROR_FILE_EXISTS) {
            platform::SetLastError(error);
            return false;
        }
    }
    // All 1000 names were taken.
    platform::SetLastError(ERROR_FILE_EXISTS);
    return false;
}

// Order: check the entry row, read the file, insert its row, make the archive (saving the entry
// when the archive is new), add the content under the row id, sync. Any failure after the insert
// removes the row. Returns 1 or 0 with last error set.
LONG CQuarantineEntry::AddFileContent(const std::wstring& path, HANDLE file)
{
    CriticalSectionLock lock(m_manager->Lock());
    sqlite3* db = m_manager->Database();
    if (!HasRow()) {
        platform::SetLastError(RowlessFailure());
        return 0;
    }
    try {
        QuarantineArchiveItem content;
        // The file is read before any row is written, so a file that cannot be read leaves nothing
        // behind. An error already set by the file calls is kept; ERROR_READ_FAULT is used only
        // when none was set.
        if (!ReadFileContent(path, file, content)) {
            if (platform::GetLastError() == 0)
                platform::SetLastError(ERROR_READ_FAULT);
            return 0;
        }
        std::wstring drive, rest;
        // Drive and path go into separate columns; see SplitDrive for how the text is cut.
        SplitDrive(path, drive, rest);
        LONG rowId = -1;
        {
            CQuarantineStatement insert(
                m_sql.get(), db,
                L"INSERT INTO quarantine_archiveFile (quarantineEntryID, drive, path) VALUES (?, ?, ?);");
            insert.BindInt64(1, m_entryId);
            insert.BindText(2, drive);
            insert.BindText(3, rest);
            if (!insert.Run()) {
                platform::SetLastError(WhyNot(insert));
                return 0;
            }
            // The new row id, as decimal text, becomes the name of the content inside the archive.
            rowId = LONG(m_sql->LastInsertRowId(db));
        }
        DWORD error = 0;
        // Taken before EnsureArchive sets m_archiveCreated, so the entry is saved only when this
        // call made the archive.
        const bool fresh = !m_archiveCreated;
        // The entry names its archive, committed, before the archive holds
        // anything, and the archive is on disk before the caller deletes the
        // original: a crash leaves no content in an archive no entry names.
        bool named = true;
        if (EnsureArchive() && fresh) {
            m_manager->SaveEntry(this);
            named = m_manager->WriteFailure() == 0;
            if (!named)
                error = m_manager->WriteFailure();
        }
        if (!m_archiveCreated || !named ||
            !quarantine_archive::Add(m_archivePath, std::to_wstring(rowId), content, QuarantinePassword(),
                                     &error) ||
            !quarantine_archive::Sync(m_archivePath, &error)) {
            // The row stands for content the archive does not hold: it goes.
            const DWORD code = error ? error : platform::GetLastError();
            CQuarantineStatement undo(m_sql.get(), db, L"DELETE FROM quarantine_archiveFile WHERE id=?");
            undo.BindInt(1, rowId);
            undo.Run();
            // An archive made for this content alone holds nothing: it goes.
            const bool anyFile =
                std::any_of(m_items.begin(), m_items.end(), [](const Ref<CQuarantineData>& item) {
                    return item->GetItemType() == QUARANTINE_ARCHIVED_FILE;
                });
            // The archive is deleted only inside the manager's archive folder. The entry is then
            // saved again so its row stops naming a deleted file, and the next add makes a fresh
            // archive.
            if (m_archiveCreated && !anyFile && m_manager->IsArchiveInFolder(m_archivePath) &&
                fs::DeleteFile(m_archivePath)) {
                m_archiveCreated = false;
                m_archiveOwned = false;
                m_manager->SaveEntry(this);
            }
            platform::SetLastError(code ? code : ERROR_WRITE_FAULT);
            return 0;
        }
        // The item is added only after the content is synced to disk.
        Append(new CQuarantineFileData(this, m_entryId, rowId, path));
        return 1;
    } catch (...) {
        platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

// No handle: ReadFileContent opens the file by its path.
LONG CQuarantineEntry::AddArchivedFile(const std::wstring& path)
{
    return NoThrow<LONG>(0, [&]() -> LONG { return AddFileContent(path, nullptr); });
}

// Needs an open handle; the content is read through it rather than by reopening the path.
LONG CQuarantineEntry::AddChangedFile(const std::wstring& path, HANDLE file)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        if (!file || file == INVALID_HANDLE_VALUE) {
            platform::SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        return AddFileContent(path, file);
    });
}

// Shared by the non-file adds. bind fills parameters 2 and up and returns false to refuse the
// record (ERROR_WRITE_FAULT, nothing inserted). make builds the item from the new row id. Returns
// 1 or 0 with last error set.
template <typename Bind, typename Make>
LONG CQuarantineEntry::RecordItem(const wchar_t* sql, Bind bind, Make make)
{
    CriticalSectionLock lock(m_manager->Lock());
    sqlite3* db = m_manager->Database();
    try {
        if (!HasRow()) {
            platform::SetLastError(RowlessFailure());
            return 0;
        }
        CQuarantineStatement insert(m_sql.get(), db, sql);
        insert.BindInt64(1, m_entryId);
        if (!bind(insert)) {
            platform::SetLastError(ERROR_WRITE_FAULT);
            return 0;
        }
        if (!insert.Run()) {
            platform::SetLastError(WhyNot(insert));
            return 0;
        }
        // The last insert id is read while the manager lock, held since the start, is still taken.
        Append(make(LONG(m_sql->LastInsertRowId(db))));
        return 1;
    } catch (...) {
        platform::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

LONG CQuarantineEntry::AddRenamedFile(const std::wstring& filePath, const std::wstring& oldFilePath)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        return RecordItem(
            L"INSERT INTO quarantine_filerename (quarantineEntryID, filePath, oldFilePath) VALUES (?, ?, ?);",
            [&](CQuarantineStatement& insert) {
                insert.BindText(2, filePath);
                insert.BindText(3, oldFilePath);
                return true;
            },
            [&](LONG rowId) {
                return new CQuarantineRenamedFileData(this, m_entryId, rowId, filePath, oldFilePath);
            });
    });
}

LONG CQuarantineEntry::AddHostsLine(const std::wstring& hostsFile, const std::wstring& line)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        return RecordItem(
            L"INSERT INTO quarantine_hostfile (quarantineEntryID, filePath, lineData) VALUES (?, ?, ?);",
            [&](CQuarantineStatement& insert) {
                insert.BindText(2, hostsFile);
                insert.BindText(3, line);
                return true;
            },
            [&](LONG rowId) { return new CQuarantineHostFileData(this, m_entryId, rowId, hostsFile, line); });
    });
}

// The root is stored by name, the view goes in the wow64Redirected column, and the item gets its
// own clone of the key, so the caller's key is not kept.
LONG CQuarantineEntry::AddRegistryKey(IRegistryKey* key, LONG itemType)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        if (!key || !m_registryUtil) {
            platform::SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        return RecordItem(
            L"INSERT INTO quarantine_regKey (quarantineEntryID, root, keyPath, actionType, wow64Redirected) "
            L"VALUES (?, ?, ?, ?, ?);",
            [&](CQuarantineStatement& insert) {
                const std::wstring root = m_registryUtil->NameFromRoot(key->GetRoot());
                insert.BindText(2, root);
                insert.BindText(3, key->GetPath());
                insert.BindInt(4, itemType);
                insert.BindInt(5, key->GetView());
                // A key of a hive the restore cannot name again is not recorded.
                return !root.empty();
            },
            [&](LONG rowId) {
                return new CQuarantineRegistryKeyData(this, m_entryId, rowId, key->Clone(),
                                                      m_registryUtil.get(), itemType);
            });
    });
}

LONG CQuarantineEntry::AddRegistryValue(IRegistryValue* value, LONG itemType)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        if (!value || !m_registryUtil) {
            platform::SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        return RecordItem(
            L"INSERT INTO quarantine_regValue (quarantineEntryID, root, keyPath, valueName, valueType, "
            L"valueData, "
            L"actionType, wow64Redirected) VALUES (?, ?, ?, ?, ?, ?, ?, ?);",
            [&](CQuarantineStatement& insert) {
                const std::wstring root = m_registryUtil->NameFromRoot(value->GetRoot());
                insert.BindText(2, root);
                insert.BindText(3, value->GetKeyPath());
                insert.BindText(4, value->GetName());
                insert.BindInt(5, int(value->GetType()));
                // A value with no data is stored as a blob of length 0.
                insert.BindBlob(6, value->GetData(), value->GetData() ? value->GetSize() : 0);
                insert.BindInt(7, itemType);
                insert.BindInt(8, value->GetView());
                return !root.empty();
            },
            [&](LONG rowId) {
                return new CQuarantineRegistryValueData(this, m_entryId, rowId, value->Clone(),
                                                        m_registryUtil.get(), itemType);
            });
    });
}

// An entry whose row could not be written when it was made gets one more SaveEntry. It has a row
// only with an open database and an id other than -1.
bool CQuarantineEntry::HasRow()
{
    // The row made with the entry could not be written then: one more try,
    // so that an entry is never left without it.
    if (m_entryId == -1 && m_manager->Database())
        m_manager->SaveEntry(this);
    return m_manager->Database() && m_entryId != -1;
}

// The manager's last write failure, or ERROR_WRITE_FAULT when none is recorded.
DWORD CQuarantineEntry::RowlessFailure() const
{
    return m_manager->WriteFailure() ? m_manager->WriteFailure() : DWORD(ERROR_WRITE_FAULT);
}

// For example, if a table could not be created because the disk was full, the later
// ERROR_WRITE_FAULT from an insert into it is reported as that disk-full code.
DWORD CQuarantineEntry::WhyNot(const CQuarantineStatement& insert) const
{
    // An insert into a table that could not be made fails for the reason
    // the table was not made.
    const DWORD code = insert.FailureCode();
    return code == ERROR_WRITE_FAULT && m_tableFailure ? m_tableFailure : code;
}

// The list is copied under the lock, and the items are taken back outside it. Taking an item back
// removes it from the entry, and the last one can delete the entry; the copy keeps every item
// alive meanwhile. Newest items go first.
bool CQuarantineEntry::TakeBack()
{
    std::vector<Ref<CQuarantineData>> items;
    {
        CriticalSectionLock lock(m_manager->Lock());
        items = m_items;
    }
    // A restored item leaves the entry; the last one to go takes the entry
    // and its archive with it.
    bool all = true;
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        all = (*it)->TakeBack() != 0 && all;
    return all;
}

// The manager removes this entry; any exception is swallowed.
void CQuarantineEntry::DeleteSelf()
{
    NoThrow([&] { m_manager->DeleteEntry(this); });
}

// Deletes every item's row and then the archive, under the manager lock. If the list cannot be
// copied, nothing is deleted.
void CQuarantineEntry::DeleteAllItems()
{
    CriticalSectionLock lock(m_manager->Lock());
    // An item's row going may take the last other reference to this entry.
    const auto self = Ref<IQuarantineEntry>::Share(this);
    std::vector<Ref<CQuarantineData>> items;
    if (!NoThrow([&] { items = m_items; })) {
        return;
    }
    for (Ref<CQuarantineData>& item : items) {
        item->DeleteRow();
        item.reset();
    }
    // Only an archive this entry made, or the one its row names, and only
    // inside the archive folder.
    if (m_archiveOwned && !m_archivePath.empty() && fs::PathFileExists(m_archivePath) &&
        m_manager->IsArchiveInFolder(m_archivePath))
        fs::DeleteFile(m_archivePath);
}

// Not found: nothing happens. Found: the item is detached before its reference is dropped, and the
// entry asks the manager to delete it once no items remain.
void CQuarantineEntry::RemoveItem(IQuarantineData* item)
{
    NoThrow([&] {
        CriticalSectionLock lock(m_manager->Lock());
        auto it = std::find_if(m_items.begin(), m_items.end(),
                               [item](const Ref<CQuarantineData>& held) { return held.get() == item; });
        if (it == m_items.end())
            return;
        Ref<CQuarantineData> removed = std::move(*it);
        m_items.erase(it);
        removed->DetachFromEntry();
        removed.reset();
        if (m_items.empty())
            m_manager->DeleteEntry(this);
    });
}

// swap empties m_items before any item is touched. The local vector's references are dropped when
// the lambda ends, still under the lock.
void CQuarantineEntry::ReleaseItems()
{
    NoThrow([&] {
        CriticalSectionLock lock(m_manager->Lock());
        std::vector<Ref<CQuarantineData>> items;
        items.swap(m_items);
        // Every item is let go of the entry before any reference goes.
        for (const Ref<CQuarantineData>& item : items)
            item->DetachFromEntry();
    });
}
