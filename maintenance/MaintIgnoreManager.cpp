// MaintIgnoreManager.cpp - the ignore list and its file.
#include "maintenance/MaintIgnoreManager.h"

#include "drivers/DBManager.h"
#include "maintenance/ScanModules.h"

#include "common/XmlEscape.h"
#include "maintenance/ScanResultObjects.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/text.h"
#include "registry/RegistryProblem.h"

#include <pugixml.hpp>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>

namespace {

// The list's file name inside the data folder; a file that cannot be read is later set aside under
// this name with ".damaged" appended.
constexpr const wchar_t* kFileName = L"ignorelist.db";
// An entry is a line of text: far more than anyone ignores.
constexpr std::size_t kMaxListBytes = std::size_t(64) << 20;

// XML-escapes a value for an attribute; BuildDocument passes every text field it writes through
// here.
std::wstring Escaped(const std::wstring& text)
{
    std::wstring out;
    EscapeXmlText(text, out);
    return out;
}

// Reads an attribute and converts it from UTF-8; a missing attribute gives pugixml's empty value,
// so the entry gets an empty field rather than failing.
std::wstring Attribute(const pugi::xml_node& node, const char* name)
{
    return platform::text::FromUtf8(node.attribute(name).value());
}

void Debug(const std::wstring& text)
{
    platform::debug::Output(L"ignore list: " + text);
}

} // namespace

// ------------------------------------------------------------------ entries

CIgnoreProcessEntry::CIgnoreProcessEntry(const std::wstring& filePath, std::wstring md5, std::wstring version)
    : CIgnoreEntry(kIgnoreProcess), m_md5(std::move(md5)), m_filePath(platform::text::ToLower(filePath)),
      m_version(std::move(version))
{
}

// is64Bit is stored as given; both MakeIgnoreEntry and ReadIgnoreList pass only 0 or 1.
CIgnoreRegistryEntry::CIgnoreRegistryEntry(std::wstring key, std::wstring value, std::wstring valueName,
                                           DWORD is64Bit)
    : CIgnoreEntry(kIgnoreRegistry), m_key(std::move(key)), m_value(std::move(value)),
      m_valueName(std::move(valueName)), m_is64Bit(is64Bit)
{
}

// IsListedLocked compares entries by type and by this text, so two entries that differ only in
// bitness are distinct. Example: key "HKCU\Software\X", empty value, value name "Run", 64-bit
// gives "HKCU\Software\X@@@@Run@@64BIT".
std::wstring CIgnoreRegistryEntry::GetKeyText()
{
    return m_key + L"@@" + m_value + L"@@" + m_valueName + (m_is64Bit ? L"@@64BIT" : L"@@32BIT");
}

CIgnorePrivacyEntry::CIgnorePrivacyEntry(std::wstring application, std::wstring category, std::wstring entry)
    : CIgnoreEntry(kIgnorePrivacy), m_application(std::move(application)), m_category(std::move(category)),
      m_entry(std::move(entry))
{
}

// The duplicate key for privacy entries: the three names joined with "@@".
std::wstring CIgnorePrivacyEntry::GetKeyText()
{
    return m_application + L"@@" + m_category + L"@@" + m_entry;
}

// Copies the driver database's record fields; these entries are never written to the list's file.
CIgnoreDriverEntry::CIgnoreDriverEntry(const CIgnoredItem& record)
    : CIgnoreEntry(kIgnoreDriver), m_id(record.id), m_hardwareId(record.hardwareId), m_name(record.name),
      m_company(record.company), m_type(record.type)
{
}

// ------------------------------------------------------------------ manager

CMaintIgnoreManager::CMaintIgnoreManager(IDriverModule* drivers, const std::wstring& dataFolder)
    : m_drivers(drivers)
{
    // Without a data folder the list lives in memory only.
    if (!dataFolder.empty()) {
        // Example: "C:\Data" becomes "C:\Data\ignorelist.db"; a folder that already ends in a
        // backslash gets no second one.
        m_path = dataFolder;
        if (m_path.back() != L'\\')
            m_path += L'\\';
        m_path += kFileName;
    }
    // Driver entries are loaded even when there is no file path; see ReloadDriverEntriesLocked.
    ReadIgnoreList();
}

CMaintIgnoreManager::~CMaintIgnoreManager()
{
    // The final save happens under the lock, so it cannot overlap an add or remove on another
    // thread.
    std::lock_guard lock(m_lock);
    SaveLocked();
    m_entries.clear();
}

// Result type 0 gives a registry entry, 1 a process entry and 2 a privacy entry. The new entry
// carries one reference, which callers take with Adopt. Null comes back when the cast fails or the
// result has no problem or privacy item.
IIgnoreEntry* CMaintIgnoreManager::MakeIgnoreEntry(IScanResult* result)
{
    if (result == nullptr)
        return nullptr;
    switch (result->GetType()) {
    case 0:
        if (auto* registry = dynamic_cast<IScanResultRegistry*>(result))
            if (CRegistryProblem* problem = registry->GetProblem())
                return new CIgnoreRegistryEntry(problem->key(), problem->value(), problem->valueName(),
                                                problem->is64Bit != 0 ? 1 : 0);
        return nullptr;
    case 1:
        if (auto* malware = dynamic_cast<IScanResultMalware*>(result)) {
            const FileInfoRecord* record = malware->GetFileRecord();
            // A malware result without a file record still gets an entry, with an empty MD5 and
            // version.
            return new CIgnoreProcessEntry(malware->GetFilePath(), record ? record->md5 : std::wstring(),
                                           record ? record->productVersion : std::wstring());
        }
        return nullptr;
    case 2:
        if (auto* privacy = dynamic_cast<IScanResultPrivacy*>(result))
            if (const PrivacyItemRecord* item = privacy->GetPrivacyItem())
                return new CIgnorePrivacyEntry(item->applicationName, item->categoryName, item->entityName);
        return nullptr;
    default:
        return nullptr;
    }
}

// Unlike a malware result, a process without a file record yields no entry.
IIgnoreEntry* CMaintIgnoreManager::MakeProcessEntry(IProcess* process)
{
    if (process == nullptr)
        return nullptr;
    const FileInfoRecord* record = process->GetFileRecord();
    if (record == nullptr)
        return nullptr;
    return new CIgnoreProcessEntry(process->GetPath(), record->md5, record->productVersion);
}

// The caller must hold m_lock. This is a linear scan that rebuilds each held entry's key text on
// every call.
bool CMaintIgnoreManager::IsListedLocked(IIgnoreEntry* entry)
{
    const DWORD type = entry->GetType();
    const std::wstring key = entry->GetKeyText();
    for (const Ref<IIgnoreEntry>& held : m_entries)
        if (held->GetType() == type && held->GetKeyText() == key)
            return true;
    return false;
}

DWORD CMaintIgnoreManager::IsIgnored(IScanResult* result)
{
    if (result == nullptr)
        return 0;
    bool ignored = false;
    // Type-3 results are not checked against the list and are always reported as not ignored.
    if (result->GetType() != 3) {
        if (const auto entry = Ref<IIgnoreEntry>::Adopt(MakeIgnoreEntry(result))) {
            std::lock_guard lock(m_lock);
            ignored = IsListedLocked(entry.get());
        }
    }
    // Only the engine's own result objects record the answer: 2 for ignored, 1 for not.
    if (auto* own = dynamic_cast<CScanResult*>(result))
        own->SetIgnoreState(ignored ? 2 : 1);
    return ignored ? 1 : 0;
}

DWORD CMaintIgnoreManager::AddResult(IScanResult* result)
{
    if (result == nullptr)
        return 0;
    // Driver results go to the driver database rather than the file. Success counts only when
    // AddIgnoreItem returns exactly 1; the in-memory driver entries are then reloaded so the list
    // matches the database.
    if (result->GetType() == kIgnoreDriver) {
        auto* driver = dynamic_cast<IScanResultDriver*>(result);
        if (!m_drivers || !driver || !driver->GetItem())
            return 0;
        if (m_drivers->AddIgnoreItem(driver->GetItem()) != 1)
            return 0;
        std::lock_guard lock(m_lock);
        ReloadDriverEntriesLocked();
        return 1;
    }
    return AddNewEntry(MakeIgnoreEntry(result));
}

DWORD CMaintIgnoreManager::AddEntry(IProcess* process)
{
    return AddNewEntry(MakeProcessEntry(process));
}

// Takes ownership of `made`. A null or duplicate entry returns 0, and the Ref releases it. The
// save outcome is not returned here; m_lastSaveOk records it.
DWORD CMaintIgnoreManager::AddNewEntry(IIgnoreEntry* made)
{
    auto entry = Ref<IIgnoreEntry>::Adopt(made);
    if (!entry)
        return 0;
    std::lock_guard lock(m_lock);
    if (IsListedLocked(entry.get()))
        return 0;
    m_entries.push_back(std::move(entry));
    SaveLocked();
    return 1;
}

DWORD CMaintIgnoreManager::Contains(IProcess* process)
{
    const auto entry = Ref<IIgnoreEntry>::Adopt(MakeProcessEntry(process));
    if (!entry)
        return 0;
    std::lock_guard lock(m_lock);
    return IsListedLocked(entry.get()) ? 1 : 0;
}

// The caller's vector is cleared first. Each pointer handed out carries its own reference, which
// the caller must release.
void CMaintIgnoreManager::GetEntries(std::vector<IIgnoreEntry*>& entries)
{
    std::lock_guard lock(m_lock);
    entries.clear();
    entries.reserve(m_entries.size());
    for (const Ref<IIgnoreEntry>& entry : m_entries)
        entries.push_back(Ref<IIgnoreEntry>(entry).Detach()); // the caller's reference
}

// Entries are matched by pointer identity, not by key text, so `entry` must be an object held by
// the list, such as one from GetEntries.
DWORD CMaintIgnoreManager::RemoveEntry(IIgnoreEntry* entry)
{
    if (entry == nullptr)
        return 0;
    std::lock_guard lock(m_lock);
    // A driver entry is taken out of the database before the list is searched.
    if (entry->GetType() == kIgnoreDriver && m_drivers)
        m_drivers->RemoveIgnoreEntry(entry);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->get() != entry)
            continue;
        // The removed reference is kept alive so it can go back at its old position if the save
        // fails.
        Ref<IIgnoreEntry> removed = std::move(*it);
        const auto at = m_entries.erase(it);
        // A list entry whose removal cannot be saved stays, so what is
        // shown, what the scans skip and what the next start reads agree.
        if (!SaveLocked() && entry->GetType() != kIgnoreDriver) {
            m_entries.insert(at, std::move(removed));
            return 0;
        }
        return 1;
    }
    return 0;
}

// --------------------------------------------------------------------- file

void CMaintIgnoreManager::ReloadDriverEntriesLocked()
{
    // Rebuilds the list with the driver module's entries first, followed by every other entry in
    // its previous order.
    std::vector<Ref<IIgnoreEntry>> kept;
    for (Ref<IIgnoreEntry>& entry : m_entries)
        if (entry->GetType() != kIgnoreDriver)
            kept.push_back(std::move(entry));
    m_entries.clear();
    if (m_drivers) {
        std::vector<IIgnoreEntry*> drivers; // each with a reference for us
        m_drivers->GetIgnoreEntries(drivers);
        for (IIgnoreEntry* entry : drivers)
            m_entries.push_back(Ref<IIgnoreEntry>::Adopt(entry));
    }
    for (Ref<IIgnoreEntry>& entry : kept)
        m_entries.push_back(std::move(entry));
}

void CMaintIgnoreManager::ReadIgnoreList()
{
    std::lock_guard lock(m_lock);
    ReloadDriverEntriesLocked();
    if (m_path.empty())
        return;
    // When no host path can be made, the list holds only driver entries.
    const std::optional<std::filesystem::path> host = platform::fs::HostPath(m_path);
    if (!host)
        return;
    std::string bytes;
    // The read is bounded by kMaxListBytes and refuses to follow a symbolic link in place of the
    // file.
    if (!platform::hostfile::ReadRegularFile(*host, bytes, kMaxListBytes, O_NOFOLLOW)) {
        // A missing file is the normal first-run case and is not marked damaged.
        if (errno == ENOENT)
            return; // no list yet
        // Something else stands in its place (a FIFO, a link, a device, a
        // file far too large): it is never waited on, and kept aside
        // when the list is next saved, as a damaged one.
        m_damaged = true;
        Debug(L"\"" + m_path + L"\" is not a plain file of the list's size; it is kept as \"" +
              std::wstring(kFileName) + L".damaged\" when the list is next saved");
        return;
    }
    // The file is 8-bit text in the ANSI code page (its values are escaped
    // to ASCII when we write it).
    std::string utf8 = platform::text::ToUtf8(platform::text::FromAnsi(bytes));
    // The file's "64bit" attribute is no XML name (names cannot start with a
    // digit), so the parser is shown it under another one.
    for (const char* form : {" 64bit=", "\t64bit=", "\n64bit="}) {
        // The underscore goes after the leading whitespace, so " 64bit=" becomes " _64bit=".
        // Searching again from at + 2 skips the occurrence just changed.
        for (std::size_t at = utf8.find(form); at != std::string::npos; at = utf8.find(form, at + 2))
            utf8.insert(at + 1, 1, '_');
    }
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        m_damaged = true;
        Debug(L"\"" + m_path + L"\" cannot be read as XML (" +
              platform::text::FromUtf8(parsed.description()) + L"); it is kept as \"" +
              std::wstring(kFileName) + L".damaged\" when the list is next saved");
        return;
    }
    // Searches the whole tree for the first "ignorelist" element, so it need not be the document's
    // root.
    const pugi::xml_node root =
        doc.find_node([](const pugi::xml_node& n) { return std::string_view(n.name()) == "ignorelist"; });
    // A file without that element adds nothing, and it is not marked damaged either.
    if (!root)
        return;
    // Entries are appended in groups (registry, then privacy, then process) whatever their order
    // in the file.
    for (const pugi::xml_node& n : root.children("registry")) {
        // A bitness attribute of "1", compared without case, means 64-bit; any other value or a
        // missing attribute means 32-bit.
        const DWORD is64 = platform::text::EqualsNoCase(Attribute(n, "_64bit"), L"1") ? 1 : 0;
        m_entries.push_back(Ref<IIgnoreEntry>::Adopt(new CIgnoreRegistryEntry(
            Attribute(n, "key"), Attribute(n, "value"), Attribute(n, "valuename"), is64)));
    }
    for (const pugi::xml_node& n : root.children("privacy"))
        m_entries.push_back(Ref<IIgnoreEntry>::Adopt(new CIgnorePrivacyEntry(
            Attribute(n, "application"), Attribute(n, "category"), Attribute(n, "entry"))));
    for (const pugi::xml_node& n : root.children("process"))
        m_entries.push_back(Ref<IIgnoreEntry>::Adopt(
            new CIgnoreProcessEntry(Attribute(n, "filepath"), Attribute(n, "md5"), Attribute(n, "version"))));
}

// Writes one element per entry in list order and then converts the text to the ANSI code page. The
// bitness attribute is written as "64bit", which ReadIgnoreList renames before parsing.
std::string CMaintIgnoreManager::BuildDocument(const std::vector<Ref<IIgnoreEntry>>& entries)
{
    std::wstring text = L"<ignorelist>\n";
    for (const Ref<IIgnoreEntry>& held : entries) {
        IIgnoreEntry* entry = held.get();
        switch (entry->GetType()) {
        case kIgnoreRegistry:
            if (auto* r = dynamic_cast<IIgnoreRegistryEntry*>(entry))
                text += L"\t<registry key=\"" + Escaped(r->GetKey()) + L"\" value=\"" +
                        Escaped(r->GetValue()) + L"\" valuename=\"" + Escaped(r->GetValueName()) +
                        L"\" 64bit=\"" + std::to_wstring(r->Is64Bit()) + L"\" />\n";
            break;
        case kIgnorePrivacy:
            if (auto* p = dynamic_cast<IIgnorePrivacyEntry*>(entry))
                text += L"\t<privacy application=\"" + Escaped(p->GetApplication()) + L"\" category=\"" +
                        Escaped(p->GetCategory()) + L"\" entry=\"" + Escaped(p->GetEntry()) + L"\" />\n";
            break;
        case kIgnoreProcess:
            if (auto* p = dynamic_cast<IIgnoreProcessEntry*>(entry))
                text += L"\t<process filepath=\"" + Escaped(p->GetFilePath()) + L"\" md5=\"" +
                        Escaped(p->GetMD5()) + L"\" version=\"" + Escaped(p->GetVersion()) + L"\" />\n";
            break;
        default: // driver entries live in the driver database
            break;
        }
    }
    text += L"</ignorelist>\n";
    return platform::text::ToAnsi(text);
}

// Returns whether the file now matches the list, and records that in m_lastSaveOk.
bool CMaintIgnoreManager::SaveLocked()
{
    // A list without a file path lives in memory only, and this counts as a successful save.
    if (m_path.empty())
        return m_lastSaveOk = true;
    m_lastSaveOk = false;
    const std::optional<std::filesystem::path> host = platform::fs::HostPath(m_path);
    if (!host) {
        Debug(L"no place for \"" + m_path + L"\"; the list is kept in memory only");
        return false;
    }
    std::error_code ec;
    // The machine's data folder is made on first use.
    std::filesystem::create_directories(host->parent_path(), ec);
    // The damaged file is set aside only once. If the rename fails but the file is gone anyway,
    // the save goes on.
    if (m_damaged) {
        // Keep what could not be read before writing over it.
        std::filesystem::path kept = *host;
        kept += ".damaged";
        std::filesystem::rename(*host, kept, ec);
        if (ec && std::filesystem::exists(*host)) {
            Debug(L"the damaged list cannot be set aside; it is not written over");
            return false;
        }
        m_damaged = false;
    }
    bool hasFileEntries = false;
    for (const Ref<IIgnoreEntry>& entry : m_entries)
        hasFileEntries = hasFileEntries || entry->GetType() != kIgnoreDriver;
    // A list holding only driver entries, or none at all, removes the file. Removing a file that
    // does not exist reports no error.
    if (!hasFileEntries) {
        // An empty list leaves no file.
        std::filesystem::remove(*host, ec);
        m_lastSaveOk = !ec;
        return m_lastSaveOk;
    }
    const std::string document = BuildDocument(m_entries);
    // On failure the entries stay in memory and m_lastSaveOk remains false.
    if (!platform::hostfile::ReplaceFile(*host, document)) {
        Debug(L"\"" + m_path + L"\" cannot be written; the list is kept in memory");
        return false;
    }
    m_lastSaveOk = true;
    return true;
}
