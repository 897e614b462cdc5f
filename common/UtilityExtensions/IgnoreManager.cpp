// IgnoreManager.cpp - the ignore list: items made from files, registry keys
// and values and hosts-file lines, matched ignoring case, loaded from and
// saved to the plain database Ignore.db.
#include "IgnoreManager.h"

#include <sqlite3.h>

#include <new>
#include <string>
#include <vector>

#include "CriticalSectionLock.h"
#include "IAppPathManager.h"
#include "IRegistryUtil.h"
#include "ISQLiteWrapper.h"
#include "ISwitchyard.h"
#include "ITraceResult.h"
#include "common/ReleaseList.h"
#include "platform/debug.h"
#include "platform/text.h"

namespace text = platform::text;

namespace {

// The table has the columns the loader reads: column 1 is the path, 2 the type, 3 the title and 4
// the description.
constexpr wchar_t kCreateTable[] =
    L"CREATE TABLE ignoreResults (id INTEGER PRIMARY KEY, path TEXT, typeID INTEGER, title TEXT, "
    L"description TEXT);";
constexpr wchar_t kSelectAll[] = L"SELECT id, path, typeID, title, description FROM ignoreResults";
constexpr wchar_t kDeleteAll[] = L"DELETE FROM ignoreResults;";
constexpr wchar_t kInsert[] =
    L"INSERT INTO ignoreResults (path, typeID, title, description) VALUES (?, ?, ?, ?);";
constexpr wchar_t kFileName[] = L"Ignore.db";

// One statement compiled, stepped once and finalized; the step's code (or the
// compile's when it fails).
int RunOnce(ISQLiteWrapper* sql, sqlite3* db, const std::wstring& statement)
{
    // The statement is passed as UTF-16 with its length in bytes, two per code unit.
    const std::u16string s = text::ToUtf16(statement);
    sqlite3_stmt* stmt = nullptr;
    int rc = sql->Prepare16(db, s.c_str(), int(s.size() * 2), &stmt, nullptr);
    if (rc == SQLITE_OK && stmt)
        rc = sql->Step(stmt);
    // Finalize runs whether or not the compile gave a statement, so none is left open.
    sql->Finalize(stmt);
    return rc;
}

// A stored text: up to its first NUL (every text is written with one).
std::wstring StoredText(ISQLiteWrapper* sql, sqlite3_stmt* stmt, int column)
{
    // Returns an empty text for a NULL column.
    const char16_t* value = sql->ColumnText16(stmt, column);
    if (!value)
        return std::wstring();
    const int bytes = sql->ColumnBytes16(stmt, column);
    // ColumnBytes16 counts bytes, so halving gives code units; a zero or negative count gives an
    // empty view.
    std::u16string_view view(value, std::size_t(bytes > 0 ? bytes / 2 : 0));
    // SaveList binds each text with its terminating NUL, so the stored value ends in one that must
    // be cut off here.
    const std::size_t nul = view.find(u'\0');
    if (nul != std::u16string_view::npos)
        view = view.substr(0, nul);
    return text::FromUtf16(view);
}

} // namespace

// ---------------------------------------------------------------- items

CIgnoreResult::CIgnoreResult(std::wstring path, LONG typeId, std::wstring title, std::wstring description)
    : m_path(std::move(path)), m_typeId(typeId), m_title(std::move(title)),
      m_description(std::move(description))
{
}

// Only the paths are compared, ignoring case; type, title and description play no part. So
// "C:\A.EXE" equals "c:\a.exe" whatever their types.
bool CIgnoreResult::Equals(IIgnoreResult* other)
{
    return other && text::EqualsNoCase(m_path, other->GetPath());
}

// -------------------------------------------------------------- service

CIgnoreManager::CIgnoreManager(ISwitchyard* host)
    : m_registry(ExtService<IRegistryUtil>(host, IID_IRegistryUtil)),
      m_appPaths(ExtService<IAppPathManager>(host, IID_IAppPathManager)),
      m_sql(ExtService<ISQLiteWrapper>(host, IID_ISQLiteWrapper))
{
    // Without the SQLite service m_db stays null, the list starts empty and SaveList does nothing.
    if (!m_sql)
        return;

    CriticalSectionLock lock(m_lock);
    // Without a data folder there is no place for the list: it would
    // otherwise land at the root of the current drive.
    const std::wstring folder = m_appPaths ? m_appPaths->GetPath(1) : std::wstring();
    if (folder.empty())
        return;
    sqlite3* db = nullptr;
    // The list lives at the data folder's Ignore.db; on a failed open m_db stays null and the list
    // stays empty.
    if (m_sql->Open(folder + L"\\" + kFileName, &db) != SQLITE_OK || !db)
        return;
    m_db = db;
    RunOnce(m_sql.get(), m_db, kCreateTable); // fails harmlessly when the table exists

    const std::u16string select = text::ToUtf16(kSelectAll);
    sqlite3_stmt* stmt = nullptr;
    // A failed compile leaves the list empty; each row that is read becomes one item.
    if (m_sql->Prepare16(m_db, select.c_str(), int(select.size() * 2), &stmt, nullptr) == SQLITE_OK && stmt) {
        while (m_sql->Step(stmt) == SQLITE_ROW) {
            Ref<IIgnoreResult> item;
            // When building an item throws, the rows after it are not loaded.
            if (!NoThrow([&] {
                    item = Ref<IIgnoreResult>::Adopt(new CIgnoreResult(
                        StoredText(m_sql.get(), stmt, 1), m_sql->ColumnInt(stmt, 2),
                        StoredText(m_sql.get(), stmt, 3), StoredText(m_sql.get(), stmt, 4)));
                })) {
                break;
            }
            AddResult(item.get()); // a later row of the same exact path wins
        }
    }
    m_sql->Finalize(stmt);
    // Store set m_changed for each loaded row, but the list now matches the file, so the
    // destructor has nothing to write back.
    m_changed = false;
}

CIgnoreManager::~CIgnoreManager()
{
    // A list that did not change would only write back what the file held
    // when it was read, over what another holder of the file saved since.
    SaveList(true);
    // The database is closed only after the final save, which needs it.
    if (m_sql && m_db)
        m_sql->Close(m_db);
    m_db = nullptr;
}

// Writes the list whether or not it changed, and swallows any exception.
void CIgnoreManager::Save()
{
    NoThrow([&] { SaveList(false); });
}

void CIgnoreManager::SaveList(bool onlyIfChanged)
{
    // m_db is set only by the constructor, so this check does not need the lock.
    if (!m_sql || !m_db)
        return;
    CriticalSectionLock lock(m_lock);
    if (onlyIfChanged && !m_changed)
        return;
    // One transaction: the file holds either the old list or the new one,
    // never an emptied table or duplicated rows.
    if (RunOnce(m_sql.get(), m_db, L"BEGIN IMMEDIATE;") != SQLITE_DONE)
        return;
    // The table is emptied and every item written again, so the file holds the list exactly as it
    // is in memory.
    bool ok = RunOnce(m_sql.get(), m_db, kDeleteAll) == SQLITE_DONE;
    const std::u16string insert = text::ToUtf16(kInsert);
    // The loop stops at the first failed insert.
    for (auto it = m_items.begin(); ok && it != m_items.end(); ++it) {
        IIgnoreResult* item = it->second.get();
        sqlite3_stmt* stmt = nullptr;
        if (m_sql->Prepare16(m_db, insert.c_str(), int(insert.size() * 2), &stmt, nullptr) != SQLITE_OK ||
            !stmt) {
            m_sql->Finalize(stmt);
            ok = false;
            break;
        }
        // Each text is stored with its terminating NUL, as the file always
        // held them.
        const std::u16string path = text::ToUtf16(item->GetPath());
        const std::u16string title = text::ToUtf16(item->GetTitle());
        const std::u16string description = text::ToUtf16(item->GetDescription());
        // The lengths count the terminator: a 4-unit path such as "C:\a" is bound as 10 bytes.
        m_sql->BindText16(stmt, 1, path.c_str(), int(path.size() + 1) * 2);
        m_sql->BindInt(stmt, 2, item->GetTypeID());
        m_sql->BindText16(stmt, 3, title.c_str(), int(title.size() + 1) * 2);
        m_sql->BindText16(stmt, 4, description.c_str(), int(description.size() + 1) * 2);
        ok = m_sql->Step(stmt) == SQLITE_DONE;
        m_sql->Finalize(stmt);
    }
    // Only a committed save clears m_changed, so a failed one is tried again when the manager is
    // destroyed.
    if (ok && RunOnce(m_sql.get(), m_db, L"COMMIT;") == SQLITE_DONE) {
        m_changed = false;
        return;
    }
    // Any failure after BEGIN is undone, leaving the file with the list it held before.
    RunOnce(m_sql.get(), m_db, L"ROLLBACK;");
}

// ----------------------------------------------------------- the list

void CIgnoreManager::AddResult(IIgnoreResult* item)
{
    // Store's result is dropped; callers that need to know whether it worked go through Apply.
    NoThrow([&] { Store(item); });
}

// Keeps its own reference to the item; an item whose path matches a stored one exactly, case
// included, replaces it.
bool CIgnoreManager::Store(IIgnoreResult* item)
{
    if (!item)
        return false;
    CriticalSectionLock lock(m_lock);
    // Keys are compared exactly, so paths that differ only in case are kept as separate entries,
    // though Equals treats them as the same.
    if (NoThrow([&] { m_items.insert_or_assign(item->GetPath(), Ref<IIgnoreResult>::Share(item)); })) {
        m_changed = true;
        return true;
    }
    // The list is unchanged, so IsResultIgnored keeps saying no.
    platform::debug::OutputF(L"CIgnoreManager: out of memory, an item is not ignored\n");
    return false;
}

// Finds a stored item by Equals, so case is ignored, and removes only the first match; other
// entries that differ only in case stay.
void CIgnoreManager::RemoveResult(IIgnoreResult* item)
{
    NoThrow([&] {
        if (!item)
            return;
        CriticalSectionLock lock(m_lock);
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (it->second->Equals(item)) {
                m_items.erase(it);
                m_changed = true;
                return;
            }
        }
    });
}

// Answers 1 when any stored path equals the item's path ignoring case, and 0 for a null item or an
// exception.
LONG CIgnoreManager::IsResultIgnored(IIgnoreResult* item)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        if (!item)
            return 0;
        CriticalSectionLock lock(m_lock);
        for (auto& [path, stored] : m_items)
            if (stored->Equals(item))
                return 1;
        return 0;
    });
}

// The caller owns the list and the references it holds, and must give them back through
// FreeIgnoreList; a null result means the list could not be made.
IgnoreResultList* CIgnoreManager::GetIgnoreList()
{
    auto* list = new (std::nothrow) IgnoreResultList;
    if (!list)
        return nullptr;
    CriticalSectionLock lock(m_lock);
    // The lock is held while references are taken, so no item can be removed in between.
    if (!NoThrow([&] {
            list->reserve(m_items.size());
            for (auto& [path, item] : m_items) {
                list->push_back(item.get());
                item->AddRef(); // the list's reference, given up by FreeIgnoreList
            }
        })) {
        // A short list would show the user fewer ignored items than there
        // are: no list says it could not be made.
        FreeIgnoreList(list);
        platform::debug::OutputF(L"CIgnoreManager::GetIgnoreList: out of memory\n");
        return nullptr;
    }
    return list;
}

void CIgnoreManager::FreeIgnoreList(IgnoreResultList* list)
{
    NoThrow([&] { ReleaseList(list); });
}

// ------------------------------------------------------------ items

IIgnoreResult* CIgnoreManager::MakeResult(const std::wstring& path, LONG typeId)
{
    return NoThrow<IIgnoreResult*>(nullptr, [&]() -> IIgnoreResult* {
        return new (std::nothrow) CIgnoreResult(path, typeId, std::wstring(), std::wstring());
    });
}

// The description repeats the path; a failed allocation throws inside NoThrow and gives null.
IIgnoreResult* CIgnoreManager::MakeFileResult(const std::wstring& path, const std::wstring& title)
{
    return NoThrow<IIgnoreResult*>(
        nullptr, [&]() -> IIgnoreResult* { return new CIgnoreResult(path, IGNORE_TYPE_FILE, title, path); });
}

IIgnoreResult* CIgnoreManager::MakeHostsLineResult(const std::wstring& hostsFile, const std::wstring& line,
                                                   const std::wstring& title)
{
    return NoThrow<IIgnoreResult*>(nullptr, [&]() -> IIgnoreResult* {
        std::wstring path = hostsFile + L":" + line;
        std::wstring description = path;
        return new CIgnoreResult(std::move(path), IGNORE_TYPE_HOSTS_LINE, title, std::move(description));
    });
}

// The path is the root's name, a backslash and the key path; the description is the key path
// alone. Null without a key or the registry service.
IIgnoreResult* CIgnoreManager::MakeRegistryKeyResult(IRegistryKey* key, const std::wstring& title)
{
    if (!key || !m_registry)
        return nullptr;
    return NoThrow<IIgnoreResult*>(nullptr, [&]() -> IIgnoreResult* {
        const std::wstring keyPath = key->GetPath();
        return new CIgnoreResult(m_registry->NameFromRoot(key->GetRoot()) + L"\\" + keyPath,
                                 IGNORE_TYPE_REGISTRY, title, keyPath);
    });
}

// The path is root\key\name and the description is key:name, so a key and a value under it never
// share a path.
IIgnoreResult* CIgnoreManager::MakeRegistryValueResult(IRegistryValue* value, const std::wstring& title)
{
    if (!value || !m_registry)
        return nullptr;
    return NoThrow<IIgnoreResult*>(nullptr, [&]() -> IIgnoreResult* {
        const std::wstring keyPath = value->GetKeyPath();
        const std::wstring name = value->GetName();
        return new CIgnoreResult(m_registry->NameFromRoot(value->GetRoot()) + L"\\" + keyPath + L"\\" + name,
                                 IGNORE_TYPE_REGISTRY, title, keyPath + L":" + name);
    });
}

// ------------------------------------------------- typed operations

LONG CIgnoreManager::Apply(Action action, IIgnoreResult* item)
{
    const auto held = Ref<IIgnoreResult>::Adopt(item);
    if (!held)
        return 0;
    switch (action) {
    case Action::Add:
        return Store(item) ? 1 : 0;
    case Action::Remove:
        RemoveResult(item);
        // Remove answers 1 whether or not anything matched.
        return 1;
    case Action::Test:
        return IsResultIgnored(item);
    }
    // Reached only for an action value outside the enum.
    return 1;
}

// The finding decides what to add and calls back into this manager; a null finding or an exception
// gives 0.
LONG CIgnoreManager::AddTraceResult(ITraceResult* finding)
{
    return NoThrow<LONG>(0, [&]() -> LONG { return finding ? finding->AddToIgnoreList(this) : 0; });
}

LONG CIgnoreManager::RemoveTraceResult(ITraceResult* finding)
{
    return NoThrow<LONG>(0, [&]() -> LONG { return finding ? finding->RemoveFromIgnoreList(this) : 0; });
}

LONG CIgnoreManager::IsTraceResultIgnored(ITraceResult* finding)
{
    return NoThrow<LONG>(0, [&]() -> LONG { return finding ? finding->IsIgnored(this) : 0; });
}

// Add keeps the title; Remove and Test pass an empty one because matching ignores it.
LONG CIgnoreManager::AddFile(const std::wstring& path, const std::wstring& title)
{
    return NoThrow<LONG>(0, [&]() -> LONG { return Apply(Action::Add, MakeFileResult(path, title)); });
}

LONG CIgnoreManager::RemoveFile(const std::wstring& path)
{
    return NoThrow<LONG>(
        0, [&]() -> LONG { return Apply(Action::Remove, MakeFileResult(path, std::wstring())); });
}

LONG CIgnoreManager::IsFileIgnored(const std::wstring& path)
{
    return NoThrow<LONG>(0,
                         [&]() -> LONG { return Apply(Action::Test, MakeFileResult(path, std::wstring())); });
}

LONG CIgnoreManager::AddHostsLine(const std::wstring& hostsFile, const std::wstring& line,
                                  const std::wstring& title)
{
    // Store catches its own failures, so an unmade or unstored item gives 0.
    return Apply(Action::Add, MakeHostsLineResult(hostsFile, line, title));
}

LONG CIgnoreManager::RemoveHostsLine(const std::wstring& hostsFile, const std::wstring& line)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        return Apply(Action::Remove, MakeHostsLineResult(hostsFile, line, std::wstring()));
    });
}

LONG CIgnoreManager::IsHostsLineIgnored(const std::wstring& hostsFile, const std::wstring& line)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        return Apply(Action::Test, MakeHostsLineResult(hostsFile, line, std::wstring()));
    });
}

LONG CIgnoreManager::AddRegistryKeyObject(IRegistryKey* key, const std::wstring& title)
{
    return NoThrow<LONG>(0, [&]() -> LONG { return Apply(Action::Add, MakeRegistryKeyResult(key, title)); });
}

LONG CIgnoreManager::RemoveRegistryKeyObject(IRegistryKey* key)
{
    return NoThrow<LONG>(
        0, [&]() -> LONG { return Apply(Action::Remove, MakeRegistryKeyResult(key, std::wstring())); });
}

LONG CIgnoreManager::IsRegistryKeyObjectIgnored(IRegistryKey* key)
{
    return NoThrow<LONG>(
        0, [&]() -> LONG { return Apply(Action::Test, MakeRegistryKeyResult(key, std::wstring())); });
}

LONG CIgnoreManager::AddRegistryValueObject(IRegistryValue* value, const std::wstring& title)
{
    return NoThrow<LONG>(0,
                         [&]() -> LONG { return Apply(Action::Add, MakeRegistryValueResult(value, title)); });
}

LONG CIgnoreManager::RemoveRegistryValueObject(IRegistryValue* value)
{
    return NoThrow<LONG>(
        0, [&]() -> LONG { return Apply(Action::Remove, MakeRegistryValueResult(value, std::wstring())); });
}

LONG CIgnoreManager::IsRegistryValueObjectIgnored(IRegistryValue* value)
{
    return NoThrow<LONG>(
        0, [&]() -> LONG { return Apply(Action::Test, MakeRegistryValueResult(value, std::wstring())); });
}

// The opened key is adopted and released on return; when it cannot be opened,
// MakeRegistryKeyResult gets null and the answer is 0.
LONG CIgnoreManager::AddRegistryKey(platform::reg::HKEY root, const std::wstring& keyPath,
                                    const std::wstring& title)
{
    if (!m_registry)
        return 0;
    const auto key = Ref<IRegistryKey>::Adopt(m_registry->OpenKey(root, keyPath, 0));
    return AddRegistryKeyObject(key.get(), title);
}

LONG CIgnoreManager::RemoveRegistryKey(platform::reg::HKEY root, const std::wstring& keyPath)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        if (!m_registry)
            return 0;
        const auto key = Ref<IRegistryKey>::Adopt(m_registry->OpenKey(root, keyPath, 0));
        return RemoveRegistryKeyObject(key.get());
    });
}

LONG CIgnoreManager::IsRegistryKeyIgnored(platform::reg::HKEY root, const std::wstring& keyPath)
{
    return NoThrow<LONG>(0, [&]() -> LONG {
        if (!m_registry)
            return 0;
        const auto key = Ref<IRegistryKey>::Adopt(m_registry->OpenKey(root, keyPath, 0));
        return IsRegistryKeyObjectIgnored(key.get());
    });
}

LONG CIgnoreManager::AddRegistryValue(platform::reg::HKEY root, const std::wstring& keyPath,
                                      const std::wstring& name, const std::wstring& title)
{
    if (!m_registry)
        return 0;
    // The value is opened as REG_SZ; a value that cannot be opened gives 0.
    const auto value = Ref<IRegistryValue>::Adopt(m_registry->OpenValue(root, keyPath, name, REG_SZ, 0));
    return AddRegistryValueObject(value.get(), title);
}

LONG CIgnoreManager::RemoveRegistryValue(platform::reg::HKEY root, const std::wstring& keyPath,
                                         const std::wstring& name)
{
    if (!m_registry)
        return 0;
    const auto value = Ref<IRegistryValue>::Adopt(m_registry->OpenValue(root, keyPath, name, REG_SZ, 0));
    return RemoveRegistryValueObject(value.get());
}

LONG CIgnoreManager::IsRegistryValueIgnored(platform::reg::HKEY root, const std::wstring& keyPath,
                                            const std::wstring& name)
{
    if (!m_registry)
        return 0;
    const auto value = Ref<IRegistryValue>::Adopt(m_registry->OpenValue(root, keyPath, name, REG_SZ, 0));
    return IsRegistryValueObjectIgnored(value.get());
}

// Matches by path alone: typeId is stored in the probe item but never compared.
LONG CIgnoreManager::RemoveEntry(const std::wstring& path, LONG typeId)
{
    return NoThrow<LONG>(0, [&]() -> LONG { return Apply(Action::Remove, MakeResult(path, typeId)); });
}

LONG CIgnoreManager::IsEntryIgnored(const std::wstring& path, LONG typeId)
{
    return NoThrow<LONG>(0, [&]() -> LONG { return Apply(Action::Test, MakeResult(path, typeId)); });
}
