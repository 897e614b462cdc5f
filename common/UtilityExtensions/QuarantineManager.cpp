// QuarantineManager.cpp - Quarantine.db: the entry table, saving, loading
// and deleting entries, and the archive password setting.
#include "QuarantineManager.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>

#include "CriticalSectionLock.h"
#include "IAppPathManager.h"
#include "IFileUtil.h"
#include "ILoggingManager.h"
#include "ISQLiteWrapper.h"
#include "ISwitchyard.h"
#include "QuarantineData.h"
#include "QuarantineEntry.h"
#include "QuarantineStatement.h"
#include "SecretSetting.h"
#include "common/ReleaseList.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace {

// The password existing quarantine archives were written with.
constexpr char kDefaultPassword[] = "kovrim";
// constinit makes the setting constant-initialized, so QuarantinePassword and
// SetQuarantinePassword can be called even while other files' static objects are still being
// built.
constexpr char kPasswordVariable[] = "TAVLO_QUARANTINE_PASSWORD";

constinit CSecretSetting g_password(kDefaultPassword, kPasswordVariable);

} // namespace

std::string QuarantinePassword()
{
    return g_password.Get();
}

void SetQuarantinePassword(std::string_view password)
{
    g_password.Set(password);
}

CQuarantineManager::CQuarantineManager(ISwitchyard* host)
    : m_host(host), m_sql(ExtService<ISQLiteWrapper>(host, IID_ISQLiteWrapper)),
      m_fileUtil(ExtService<IFileUtil>(host, IID_IFileUtil))
{
    std::wstring dataFolder;
    if (auto paths = ExtService<IAppPathManager>(host, IID_IAppPathManager))
        dataFolder = paths->GetPath(APP_PATH_DATA);
    // Trailing separators are stripped so that appending "\\Quarantine.db" never doubles one:
    // "C:\\Data\\" becomes "C:\\Data". A value made only of separators ends up empty and is
    // treated as no data folder.
    while (!dataFolder.empty() && (dataFolder.back() == L'\\' || dataFolder.back() == L'/'))
        dataFolder.pop_back();
    // Without a data folder the database would land at the root of the
    // current drive, where anyone may put a file of that name: nothing is
    // recorded then.
    if (dataFolder.empty() || !m_sql)
        return;
    m_archiveFolder = dataFolder + L"\\Quarantine Archives";
    m_databasePath = dataFolder + L"\\Quarantine.db";
    sqlite3* db = nullptr;
    // A failed open may still hand back a handle, which is closed here. m_db then stays null, so
    // every later statement fails to prepare and records nothing.
    if (m_sql->Open(m_databasePath, &db) != 0) {
        if (db)
            m_sql->Close(db);
        return;
    }
    m_db = db;
    // An already existing table fails with SQLITE_ERROR, which FailureCode maps to
    // ERROR_WRITE_FAULT; that is why that one code is not kept as m_tableFailure.
    CQuarantineStatement create(
        m_sql.get(), m_db,
        L"CREATE TABLE quarantine_entry (id INTEGER PRIMARY KEY, quarantine_date INTEGER, "
        L"quarantine_filepath, restoreHandlerGUID TEXT);");
    // An existing table makes it fail harmlessly; a disk with no room for
    // the new file makes every entry fail, and says why.
    if (create.Step() != SQLITE_DONE && create.FailureCode() != ERROR_WRITE_FAULT)
        m_tableFailure = create.FailureCode();

    // This runs after the table exists, so the names come from the database just opened. Without a
    // logging service the files are neither reported nor touched.
    if (auto logging = ExtService<ILoggingManager>(host, IID_ILoggingManager))
        for (const std::wstring& archive : UnnamedArchives())
            logging->LogEvent(L"QUARANTINE_UNNAMED_ARCHIVE", archive, 0, std::wstring(), std::wstring());
}

std::vector<std::wstring> CQuarantineManager::UnnamedArchives()
{
    std::vector<std::wstring> unnamed;
    if (!m_db || m_archiveFolder.empty())
        return unnamed;
    std::set<std::wstring> named;
    {
        // Only the reading of names holds the lock; the folder scan below runs without it.
        CriticalSectionLock lock(m_lock);
        CQuarantineStatement statement(m_sql.get(), m_db,
                                       L"SELECT quarantine_filepath FROM quarantine_entry");
        // 100 is SQLITE_ROW. Names are stored as upper-case full paths so that case and relative
        // forms of the same file compare equal.
        while (statement.Step() == 100)
            named.insert(platform::text::ToUpper(platform::fs::FullPath(statement.ColumnText(0))));
    }
    platform::fs::FindData data;
    const platform::fs::ScopedFind find(platform::fs::FindFirstFile(m_archiveFolder + L"\\*", &data));
    if (!find.IsValid())
        return unnamed;
    do {
        // Subfolders are skipped; only files can be archives.
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const std::wstring path = m_archiveFolder + L"\\" + data.cFileName;
        if (!named.count(platform::text::ToUpper(platform::fs::FullPath(path))))
            unnamed.push_back(path);
    } while (platform::fs::FindNextFile(find.Get(), &data));
    return unnamed;
}

std::wstring CQuarantineManager::DatabaseFileProblem() const
{
    std::filesystem::path host;
    struct stat st {};
    // Through a link, as the database itself is opened.
    if (m_databasePath.empty() || !platform::fs::ToHostPath(m_databasePath, host) ||
        ::stat(host.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return std::wstring();
    return S_ISDIR(st.st_mode) ? L"it is a folder, not a file" : L"it is not a regular file";
}

CQuarantineManager::~CQuarantineManager()
{
    if (m_db)
        m_sql->Close(m_db);
}

bool CQuarantineManager::IsArchiveInFolder(const std::wstring& path) const
{
    if (m_archiveFolder.empty() || !quarantine_paths::IsAbsoluteLocal(path))
        return false;
    const auto slash = path.find_last_of(L'\\');
    // A path ending in a separator, such as "C:\\Q\\", has no file name and is rejected.
    if (slash == std::wstring::npos || slash + 1 >= path.size())
        return false;
    const std::wstring folder = platform::fs::FullPath(path.substr(0, slash));
    // The parent folder must match the archive folder itself, ignoring case, so a file in a
    // subfolder of it does not count.
    if (folder.empty() || !platform::text::EqualsNoCase(folder, platform::fs::FullPath(m_archiveFolder)))
        return false;
    return quarantine_paths::NoLinkAlong(path);
}

IQuarantineEntry* CQuarantineManager::NewEntry()
{
    return NoThrow<IQuarantineEntry*>(nullptr, [&]() -> IQuarantineEntry* {
        CriticalSectionLock lock(m_lock);
        auto* entry = new CQuarantineEntry(this);
        // The entry is written at once, so it has a row id when the write succeeds. When it fails
        // the id stays -1 and WriteFailure says why. The lock is re-entrant, so SaveEntry may take
        // it again.
        SaveEntry(entry);
        return entry;
    });
}

void CQuarantineManager::SaveEntry(IQuarantineEntry* entry)
{
    NoThrow([&] {
        if (!entry)
            return;
        CriticalSectionLock lock(m_lock);
        // An id of -1 marks an entry that has no row yet: it is inserted. Any other id updates
        // that row.
        const bool insert = entry->GetEntryId() == -1;
        CQuarantineStatement statement(
            m_sql.get(), m_db,
            insert
                ? L"INSERT INTO quarantine_entry (quarantine_date, quarantine_filepath, restoreHandlerGUID) "
                  L"VALUES (?, ?, ?);"
                : L"UPDATE quarantine_entry SET quarantine_date=?, quarantine_filepath=?, "
                  L"restoreHandlerGUID=? "
                  L"WHERE id=?;");
        statement.BindInt64(1, std::int64_t(FileTimeToU64(entry->GetDate())));
        statement.BindText(2, entry->GetArchivePath());
        statement.BindText(3, std::wstring());
        if (!insert)
            statement.BindInt(4, entry->GetEntryId());
        // The row id of a failed insert would be some other entry's.
        const bool written = statement.Run();
        // A row of a table that could not be made fails for the reason the
        // table was not made.
        const DWORD code = statement.FailureCode();
        // For example, an insert into a table that could not be made fails with SQLITE_ERROR,
        // reported as ERROR_WRITE_FAULT; when the table failed for ERROR_DISK_FULL, the disk-full
        // code is reported instead.
        m_writeFailure = written ? 0 : code == ERROR_WRITE_FAULT && m_tableFailure ? m_tableFailure : code;
        if (written && insert)
            entry->SetEntryId(LONG(m_sql->LastInsertRowId(m_db)));
    });
}

IQuarantineEntry* CQuarantineManager::MakeEntryFromRow(LONG id, std::int64_t date,
                                                       const std::wstring& archivePath)
{
    // This is called with the lock held, by both loaders. Items are loaded right away, so a
    // returned entry already lists them.
    auto* entry = new CQuarantineEntry(this);
    entry->SetEntryId(id);
    entry->SetArchiveFromRow(archivePath);
    entry->SetDate(U64ToFileTime(std::uint64_t(date)));
    entry->LoadItems();
    return entry;
}

IQuarantineEntry* CQuarantineManager::LoadEntry(LONG id)
{
    return NoThrow<IQuarantineEntry*>(nullptr, [&]() -> IQuarantineEntry* {
        CriticalSectionLock lock(m_lock);
        CQuarantineStatement statement(m_sql.get(), m_db,
                                       L"SELECT id, quarantine_date, quarantine_filepath, restoreHandlerGUID "
                                       L"FROM quarantine_entry WHERE id=?");
        statement.BindInt(1, id);
        // This also gives nullptr when there is no database, because Step then answers -1.
        if (statement.Step() != 100)
            return nullptr;
        return MakeEntryFromRow(statement.ColumnInt(0), statement.ColumnInt64(1), statement.ColumnText(2));
    });
}

QuarantineEntryList* CQuarantineManager::LoadAllEntries()
{
    // Out of memory on the way: an empty list, and the entries read so far go.
    QuarantineEntryList* loaded = NoThrow<QuarantineEntryList*>(nullptr, [&] {
        std::vector<Ref<IQuarantineEntry>> entries;
        {
            CriticalSectionLock lock(m_lock);
            CQuarantineStatement statement(
                m_sql.get(), m_db,
                L"SELECT id, quarantine_date, quarantine_filepath, restoreHandlerGUID FROM quarantine_entry");
            // Each entry is adopted as it is built, so an exception part way through releases the
            // ones already made.
            while (statement.Step() == 100)
                entries.push_back(Ref<IQuarantineEntry>::Adopt(MakeEntryFromRow(
                    statement.ColumnInt(0), statement.ColumnInt64(1), statement.ColumnText(2))));
        }
        auto list = std::make_unique<QuarantineEntryList>();
        list->reserve(entries.size());
        // Room is reserved: the list takes every reference without failing.
        for (Ref<IQuarantineEntry>& entry : entries)
            list->push_back(entry.Detach());
        return list.release();
    });
    // When even an empty list cannot be allocated, nullptr is returned.
    return loaded ? loaded : new (std::nothrow) QuarantineEntryList();
}

void CQuarantineManager::FreeEntries(QuarantineEntryList* list)
{
    NoThrow([&] { ReleaseList(list); });
}

void CQuarantineManager::DeleteEntry(IQuarantineEntry* entry)
{
    NoThrow([&] {
        if (!entry)
            return;
        CriticalSectionLock lock(m_lock);
        // Its items going may take the caller's last reference.
        const auto held = Ref<IQuarantineEntry>::Share(entry);
        // The items go before the row. A failed DELETE is not reported.
        entry->DeleteAllItems();
        CQuarantineStatement statement(m_sql.get(), m_db, L"DELETE FROM quarantine_entry WHERE id=?;");
        statement.BindInt(1, entry->GetEntryId());
        statement.Run();
    });
}

void CQuarantineManager::DeleteEntryById(LONG id)
{
    NoThrow([&] {
        CriticalSectionLock lock(m_lock);
        // LoadEntry's reference is adopted so the loaded entry is released when this scope ends.
        // LoadEntry and DeleteEntry take the same re-entrant lock again.
        if (auto entry = Ref<IQuarantineEntry>::Adopt(LoadEntry(id)))
            DeleteEntry(entry.get());
    });
}
