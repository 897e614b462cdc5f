/*
 * Turns the startup and browser-helper-object lists of an extension service into entry objects for
 * the engine. GetEntries fetches the service's item list, makes one entry per item with a
 * file-information record of the item's file (path from ExtractFilePath, MD5 from the file cache),
 * and hands every record to the cache in one LookUpRecords call. Entries point into the item list
 * and own their records, so FreeEntries deletes them before it returns the list to the service.
 * While a list is held, GetEntries answers null. An entry's cached state follows only the switches
 * the service reports as done.
 */
#include "maintenance/StartupAdaptors.h"

#include <memory>

#include "ISwitchyard.h"
#include "UtilityIds.h"
#include "common/SysHelpers.h"
#include "maintenance/FileCacheManager.h"
#include "platform/fs.h"
#include "platform/pathlimit.h"

namespace {

// Kinds of file-information records, as the cache tells them apart.
constexpr DWORD kStartupRecord = 1;
constexpr DWORD kBHORecord = 2;

// Reads the file's MD5 at once. The caller owns the record, which GetEntries passes with the
// others to a single LookUpRecords call.
std::unique_ptr<FileInfoRecord> RecordFor(CFileCacheManager* cache, const std::wstring& text, DWORD kind)
{
    const std::wstring path = ExtractFilePath(text);
    auto record = std::make_unique<FileInfoRecord>(path, cache->ComputeFileMD5(path), 0);
    record->sourceKind = kind;
    return record;
}

} // namespace

std::wstring ExtractFilePath(const std::wstring& command)
{
    // An over-long command gives an empty path before any file-system call.
    if (command.size() > platform::fs::kMaxPathChars)
        return {};
    // A command that names an existing file as a whole is kept as it is, without expansion. An
    // example is a bare path with a blank and no arguments, which is how CommandOf writes it.
    if (platform::fs::PathFileExists(command))
        return command;
    std::wstring path = command;
    // Only the text between a pair of quotes is cut out: `"%ProgramFiles%\a b\x.exe" /min` gives
    // `%ProgramFiles%\a b\x.exe`, which is then expanded. With one quote or none, the whole
    // command is expanded, arguments included.
    const auto first = command.find(L'"');
    if (first != std::wstring::npos) {
        const auto second = command.find(L'"', first + 1);
        if (second != std::wstring::npos)
            path = command.substr(first + 1, second - first - 1);
    }
    ExpandEnvVars(path);
    return path;
}

// ---------------------------------------------------------------- entries

CMaintStartupEntry::CMaintStartupEntry(const StartupItemInfo* item, FileInfoRecord* record,
                                       IStartupList* service)
    : m_item(item), m_record(record), m_service(Ref<IStartupList>::Share(service)), m_state(item->enabled)
{
}

CMaintStartupEntry::~CMaintStartupEntry()
{
    // The record came from RecordFor in GetEntries and belongs to the entry. The item belongs to
    // the service's list and is freed with that list.
    delete m_record;
}

std::wstring CMaintStartupEntry::CommandOf(const StartupItemInfo& item)
{
    // Quotes only a path that has a blank and arguments after it: `C:\a b\x.exe` with `-q` gives
    // `"C:\a b\x.exe" -q`. Without arguments the path stays bare.
    std::wstring command = item.path.find(L' ') != std::wstring::npos && !item.arguments.empty()
                               ? L"\"" + item.path + L"\""
                               : item.path;
    if (!item.arguments.empty())
        command += L" " + item.arguments;
    return command;
}

std::wstring CMaintStartupEntry::GetCommand()
{
    return CommandOf(*m_item);
}

DWORD CMaintStartupEntry::GetRecommendation()
{
    return m_record->recommendation;
}

DWORD CMaintStartupEntry::GetState()
{
    return m_state;
}

DWORD CMaintStartupEntry::SetState(DWORD state)
{
    // The cached state changes only when the service reports success, and then it becomes 0 or 1,
    // so SetState(5) leaves 1. A failed switch keeps the old state.
    const DWORD done = m_service->SetItemState(m_item->id, state);
    if (done)
        m_state = state ? 1 : 0;
    return done;
}

DWORD CMaintStartupEntry::Delete()
{
    return m_service->DeleteItem(m_item->id);
}

CMaintBHOEntry::CMaintBHOEntry(const BHOItemInfo* item, FileInfoRecord* record, IBHOList* service,
                               std::wstring userSid)
    : m_item(item), m_record(record), m_service(Ref<IBHOList>::Share(service)), m_userSid(std::move(userSid)),
      m_state(item->enabled)
{
}

CMaintBHOEntry::~CMaintBHOEntry()
{
    delete m_record;
}

std::wstring CMaintBHOEntry::GetPath()
{
    return m_record->path;
}

DWORD CMaintBHOEntry::GetRecommendation()
{
    return m_record->recommendation;
}

DWORD CMaintBHOEntry::GetState()
{
    return m_state;
}

DWORD CMaintBHOEntry::SetState(DWORD state)
{
    const DWORD done = m_service->SetItemState(m_userSid, m_item->id, state);
    if (done)
        m_state = state ? 1 : 0;
    return done;
}

// --------------------------------------------------------------- adaptors

CStartupListAdaptor::CStartupListAdaptor(ISwitchyard* extensions, CFileCacheManager* fileCache)
    : m_extensions(extensions), m_fileCache(fileCache)
{
    // Stays null when the extension lacks the list. GetEntries then answers null and FreeEntries
    // answers 0.
    m_service = ExtService<IStartupList>(extensions, IID_IStartupList);
}

CStartupListAdaptor::~CStartupListAdaptor()
{
    if (m_service)
        m_service->FreeItems(&m_items);
}

std::vector<IStartupEntry*>* CStartupListAdaptor::GetEntries()
{
    // Answers null while the previous list is held (m_items set), so entries that point into that
    // list are not left dangling.
    if (!m_service || !m_fileCache || m_items)
        return nullptr;
    auto entries = std::make_unique<std::vector<IStartupEntry*>>();
    // A failed fetch gives an empty vector, not null. Because m_items stays null, the next call
    // can try again.
    if (!m_service->GetItems(GetCurrentUserSid(), &m_items) || !m_items)
        return entries.release();
    std::vector<FileInfoRecord*> lookups;
    for (const StartupItemInfo* item : *m_items) {
        auto record = RecordFor(m_fileCache, CMaintStartupEntry::CommandOf(*item), kStartupRecord);
        // The raw pointer is kept for the batch look-up while the entry takes ownership of the
        // record.
        lookups.push_back(record.get());
        entries->push_back(new CMaintStartupEntry(item, record.release(), m_service.get()));
    }
    m_fileCache->LookUpRecords(lookups);
    return entries.release();
}

DWORD CStartupListAdaptor::FreeEntries(std::vector<IStartupEntry*>* entries)
{
    if (!m_service || !m_fileCache || !m_items || !entries)
        return 0;
    for (IStartupEntry* entry : *entries)
        delete entry;
    delete entries;
    // The list goes back only after the entries that point into it are deleted.
    m_service->FreeItems(&m_items);
    return 1;
}

CBHOAdaptor::CBHOAdaptor(ISwitchyard* extensions, CFileCacheManager* fileCache)
    : m_extensions(extensions), m_fileCache(fileCache)
{
    m_service = ExtService<IBHOList>(extensions, IID_IBHOList);
}

CBHOAdaptor::~CBHOAdaptor()
{
    if (m_service)
        m_service->FreeItems(&m_items);
}

std::vector<IBHOEntry*>* CBHOAdaptor::GetEntries()
{
    if (!m_service || !m_fileCache || m_items)
        return nullptr;
    auto entries = std::make_unique<std::vector<IBHOEntry*>>();
    // Fetched once, so the list and every entry's SetState act for the same user.
    const std::wstring sid = GetCurrentUserSid();
    // Unlike the startup adaptor, this call's result is not checked. A null list alone gives the
    // empty vector.
    m_service->GetItems(sid, &m_items);
    if (!m_items)
        return entries.release();
    std::vector<FileInfoRecord*> lookups;
    for (const BHOItemInfo* item : *m_items) {
        auto record = RecordFor(m_fileCache, item->dllPath, kBHORecord);
        lookups.push_back(record.get());
        entries->push_back(new CMaintBHOEntry(item, record.release(), m_service.get(), sid));
    }
    m_fileCache->LookUpRecords(lookups);
    return entries.release();
}

DWORD CBHOAdaptor::FreeEntries(std::vector<IBHOEntry*>* entries)
{
    if (!m_service || !m_fileCache || !m_items || !entries)
        return 0;
    for (IBHOEntry* entry : *entries)
        delete entry;
    delete entries;
    m_service->FreeItems(&m_items);
    return 1;
}
