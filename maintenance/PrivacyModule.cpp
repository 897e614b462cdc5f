// PrivacyModule.cpp - the privacy module's definitions, path variables and
// saved selection.
#include "maintenance/PrivacyModule.h"

#include <pugixml.hpp>

#include <cstring>

#include "common/PrivacyDefinitionsFile.h"
#include "common/SysHelpers.h"
#include "common/XmlEscape.h"
#include "maintenance/PrivacyIni.h"
#include "platform/debug.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/regpending.h"
#include "platform/text.h"

namespace reg = platform::reg;
namespace env = platform::env;
namespace text = platform::text;

namespace {

// Size, in wide characters, of the expansion buffers. A count of zero or above it is treated as
// failure.
constexpr DWORD kMaxLocationChars = 260;

// Pairs a placeholder as written in the definitions with the shell folder number that
// env::FolderPath resolves.
struct FolderVariable {
    const wchar_t* name;
    int csidl;
};

// The shell folders the definitions' locations are written with.
constexpr FolderVariable kFolderVariables[] = {
    {L"%appdata%", env::CSIDL_APPDATA},           {L"%internetcache%", env::CSIDL_INTERNET_CACHE},
    {L"%cdburn%", env::CSIDL_CDBURN_AREA},        {L"%commonappdata%", env::CSIDL_COMMON_APPDATA},
    {L"%history%", env::CSIDL_HISTORY},           {L"%commonprogramfiles%", env::CSIDL_PROGRAM_FILES_COMMON},
    {L"%cookies%", env::CSIDL_COOKIES},           {L"%desktop%", env::CSIDL_DESKTOPDIRECTORY},
    {L"%favorites%", env::CSIDL_FAVORITES},       {L"%localappdata%", env::CSIDL_LOCAL_APPDATA},
    {L"%mydocuments%", env::CSIDL_PERSONAL},      {L"%programfiles%", env::CSIDL_PROGRAM_FILES},
    {L"%recentdocs%", env::CSIDL_RECENT},         {L"%startmenu%", env::CSIDL_PROGRAMS},
    {L"%startupprograms%", env::CSIDL_STARTMENU}, {L"%system%", env::CSIDL_SYSTEM},
    {L"%userprofile%", env::CSIDL_PROFILE},       {L"%windir%", env::CSIDL_WINDOWS},
    {L"%mypictures%", env::CSIDL_MYPICTURES},     {L"%myvideos%", env::CSIDL_MYVIDEO},
    {L"%mymusic%", env::CSIDL_MYMUSIC},
};

// A missing attribute yields an empty string.
std::wstring Attribute(const pugi::xml_node& node, const char* name)
{
    return text::FromUtf8(node.attribute(name).value());
}

// Replaces every exact, case-sensitive occurrence. The search resumes after the inserted text, so
// a value containing the name is not expanded again; an empty from does nothing.
void ReplaceAll(std::wstring& s, std::wstring_view from, std::wstring_view to)
{
    if (from.empty())
        return;
    for (std::size_t at = s.find(from); at != std::wstring::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

DWORD DefaultFlag(const std::wstring& value)
{
    // Only "1" sets the flag; empty, missing or other text gives 0.
    return text::EqualsNoCase(value, L"1") ? 1 : 0;
}

// The subkey under ScanSettings of a category, application or entity.
std::wstring SelectionKey(std::initializer_list<const std::wstring*> names)
{
    // Joins the names with backslashes: category "Internet" and application "Browser" give
    // "Internet\Browser".
    std::wstring key;
    for (const std::wstring* name : names) {
        if (!key.empty())
            key += L'\\';
        key += *name;
    }
    return key;
}

} // namespace

// The three pointers are only stored. With a null config, ReadSelection and SaveSelection do
// nothing.
CPrivacyModule::CPrivacyModule(IScanResultReciever* results, IScanProgressReciever* progress,
                               const EngineConfig* config)
    : m_results(results), m_progress(progress), m_config(config)
{
}

CPrivacyModule::~CPrivacyModule()
{
    // The selection is saved before the definitions are cleared, because saving walks
    // m_categories.
    SaveSelection();
    ResetDefinitions();
}

IPrivacyCatagory* CPrivacyModule::GetCategory(DWORD index)
{
    // An out-of-range index gives nullptr.
    return index < m_categories.size() ? m_categories[index].get() : nullptr;
}

void CPrivacyModule::ResetDefinitions()
{
    m_categories.clear();
    m_locationVariables.clear();
    m_variables.clear();
    m_version.clear();
    m_date.clear();
}

void CPrivacyModule::Load()
{
    // Order matters. The guard is built from the folder variables, and read variables are checked
    // by the guard while the definitions load. The saved selection can only apply to categories
    // that already exist.
    ResetDefinitions();
    BuildPathVariables();
    ConfigureGuard();
    LoadDefinitions();
    ReadSelection();
}

void CPrivacyModule::BuildPathVariables()
{
    for (const FolderVariable& folder : kFolderVariables) {
        std::wstring path;
        // Only folders that resolve become variables; the others are not replaced by
        // ExpandLocation's first step.
        if (env::FolderPath(folder.csidl, 0, path) == S_OK)
            m_variables[folder.name] = path;
    }
    std::wstring windows;
    env::FolderPath(env::CSIDL_WINDOWS, 0, windows);
    // Takes the first two characters, e.g. "C:" from "C:\windows"; the result is empty if the
    // Windows folder was not found.
    m_variables[L"%systemroot%"] = windows.substr(0, 2);
    wchar_t temp[kMaxLocationChars] = {};
    DWORD n = env::ExpandEnvironmentStrings(L"%temp%", temp, kMaxLocationChars);
    // A zero or oversized count leaves %temp% empty rather than truncated.
    m_variables[L"%temp%"] = n > 0 && n <= kMaxLocationChars ? std::wstring(temp) : std::wstring();
    m_variables[L"%user_sid%"] = GetCurrentUserSid();
}

void CPrivacyModule::ConfigureGuard()
{
    auto value = [&](const wchar_t* name) {
        auto it = m_variables.find(name);
        return it == m_variables.end() ? std::wstring() : it->second;
    };
    // Roots are the profile and application-data folders, plus temp and logs under the Windows
    // folder. Unresolved roots are empty strings and are removed.
    std::vector<std::wstring> roots = {value(L"%userprofile%"), value(L"%appdata%"), value(L"%localappdata%"),
                                       value(L"%commonappdata%")};
    const std::wstring windows = value(L"%windir%");
    if (!windows.empty()) {
        roots.push_back(windows + L"\\temp");
        roots.push_back(windows + L"\\logs");
    }
    std::erase_if(roots, [](const std::wstring& r) { return r.empty(); });
    std::vector<std::wstring> known;
    // After BuildPathVariables the map holds only the shell folders, %temp%, the drive letter and
    // the SID. Each path apart from the last two becomes a protected folder.
    for (const auto& [name, path] : m_variables)
        if (name != L"%systemroot%" && name != L"%user_sid%")
            known.push_back(path);
    // The drive root, e.g. "C:\", is added as known. An empty entry is skipped by Configure.
    known.push_back(m_variables.count(L"%systemroot%") ? value(L"%systemroot%") + L"\\" : std::wstring());
    m_guard.Configure(roots, known);
}

std::wstring CPrivacyModule::ExpandLocation(const std::wstring& location) const
{
    std::wstring s = location;
    // Definition variables are replaced first, then environment variables. An empty or overlong
    // result gives an empty string, which no guard check accepts.
    for (const auto& [name, value] : m_variables)
        ReplaceAll(s, name, value);
    wchar_t buffer[kMaxLocationChars] = {};
    DWORD n = env::ExpandEnvironmentStrings(s, buffer, kMaxLocationChars);
    if (n == 0 || n > kMaxLocationChars)
        return std::wstring();
    return std::wstring(buffer);
}

void CPrivacyModule::AddReadVariable(const std::wstring& name, const std::wstring& value)
{
    // An empty read leaves the variable undefined.
    if (value.empty())
        return;
    const std::wstring expanded = ExpandLocation(value);
    std::filesystem::path host;
    // A value read from the registry or an INI file becomes a variable only if the guard allows
    // searching the place it names; otherwise the name stays undefined.
    if (!m_guard.AllowsSearch(expanded, host)) {
        platform::debug::OutputF(
            L"Privacy: the location variable %s names \"%s\", outside the allowed folders", name.c_str(),
            expanded.c_str());
        return;
    }
    m_variables[name] = expanded;
}

std::wstring CPrivacyModule::ReadIniLocation(const std::wstring& path, const std::wstring& key,
                                             const std::wstring& section)
{
    std::wstring file = path;
    // The caller already ran ExpandLocation on this path; environment variables are expanded once
    // more before reading.
    ExpandEnvVars(file);
    std::wstring content;
    if (!ReadFileToString(file, content))
        return std::wstring();
    // A key line inside the section, as the clean finds it; the same rule
    // wherever INI text is read.
    std::string bytes = text::ToAnsi(content);
    privacyini::KeyLine line;
    if (!privacyini::FindKeyLine(bytes, text::ToAnsi(section), text::ToAnsi(key), line))
        return std::wstring();
    return text::FromAnsi(line.value);
}

std::wstring CPrivacyModule::ReadRegistryLocation(bool view64, const std::wstring& location,
                                                  const std::wstring& valueName)
{
    // A 64-bit view is read only from a WOW64 process; otherwise REG64 variables stay unread.
    if (view64 && !IsWow64())
        return std::wstring();
    reg::Key key;
    if (OpenLocationKey(location, KEY_READ | (view64 ? KEY_WOW64_64KEY : 0), key.Put()) != ERROR_SUCCESS)
        return std::wstring();
    std::vector<std::uint8_t> data;
    LONG rc = reg::QueryValue(key.get(), valueName, nullptr, &data);
    key.Close();
    if (rc != ERROR_SUCCESS)
        return std::wstring();
    // The raw value data is decoded as UTF-16LE text.
    return text::FromUtf16LE(data.data(), data.size(), true);
}

void CPrivacyModule::LoadDefinitions()
{
    std::wstring path = m_definitionsPath;
    std::wstring xml;
    // A failure to decode, parse or find the root leaves the module with no categories, no
    // version, and only the folder variables.
    if (std::int32_t rc = DecodePrivacyDefinitions(path, xml); rc != 0) {
        platform::debug::OutputF(L"Privacy: the definitions \"%s\" cannot be read (code %d); no categories",
                                 path.c_str(), int(rc));
        return;
    }
    const std::string utf8 = text::ToUtf8(xml);
    pugi::xml_document doc;
    if (!doc.load_buffer(utf8.data(), utf8.size(), pugi::parse_default, pugi::encoding_utf8)) {
        platform::debug::OutputF(L"Privacy: the definitions \"%s\" are not XML; no categories", path.c_str());
        return;
    }
    const pugi::xml_node root = doc.child("privacy_def");
    if (!root) {
        platform::debug::OutputF(L"Privacy: the definitions \"%s\" have no privacy_def root; no categories",
                                 path.c_str());
        return;
    }
    m_version = Attribute(root, "version");
    m_date = Attribute(root, "date");

    // Variables are handled in document order, so a location may use names defined before it.
    // Types other than INI, REG and REG64 take their expanded location as it stands. Each record
    // is kept whether or not its read succeeded.
    for (const pugi::xml_node& v : root.child("LocationVariables").children("LocationVariable")) {
        LocationVariable record{Attribute(v, "Name"), Attribute(v, "Location"), Attribute(v, "ValueName"),
                                Attribute(v, "Type")};
        if (record.type == L"INI")
            AddReadVariable(record.name, ReadIniLocation(ExpandLocation(record.location), record.valueName,
                                                         Attribute(v, "Section")));
        else if (record.type == L"REG" || record.type == L"REG64")
            AddReadVariable(record.name,
                            ReadRegistryLocation(record.type == L"REG64", record.location, record.valueName));
        else
            m_variables[record.name] = ExpandLocation(record.location);
        m_locationVariables.push_back(std::move(record));
    }

    for (const pugi::xml_node& c : root.children("Category")) {
        auto category = std::make_unique<PRIVACY_CATEGORY>();
        // Category name and help, and entity help, are unescaped. Application and entity names are
        // used as read, and SelectionKey builds the registry paths from these names.
        category->name = UnescapeXmlEntities(Attribute(c, "Name"));
        category->help = UnescapeXmlEntities(Attribute(c, "Help"));
        for (const pugi::xml_node& a : c.children("Application")) {
            auto application = std::make_unique<PRIVACY_APPLICATION>();
            application->name = Attribute(a, "Name");
            application->defaultValue = DefaultFlag(Attribute(a, "Default"));
            // checked starts at the default and may be overwritten by ReadSelection.
            application->checked = application->defaultValue;
            for (const pugi::xml_node& e : a.children("Entity")) {
                auto entity = std::make_unique<PRIVACY_ENTITY>();
                entity->name = Attribute(e, "Name");
                entity->defaultValue = DefaultFlag(Attribute(e, "Default"));
                entity->checked = entity->defaultValue;
                entity->help = UnescapeXmlEntities(Attribute(e, "Help"));
                for (const pugi::xml_node& i : e.children("Item")) {
                    PRIVACY_ITEM item;
                    item.type = Attribute(i, "Type");
                    item.action = Attribute(i, "Action");
                    // Items use "Yes" for their default, unlike the "1" of applications and
                    // entities.
                    item.defaultValue = text::EqualsNoCase(Attribute(i, "Default"), L"Yes") ? 1 : 0;
                    item.valueName = Attribute(i, "ValueName");
                    // Locations are expanded once, at load, with the variables known at this
                    // point.
                    item.location = ExpandLocation(Attribute(i, "Location"));
                    if (item.type == L"Folder") {
                        // A folder location with a name after its last backslash is split into a
                        // folder and a pattern. "c:\temp\*.log" becomes location "c:\temp\", type
                        // RecFile and value name "*.log"; a location ending in a backslash stays a
                        // Folder item.
                        const std::size_t slash = item.location.rfind(L'\\');
                        // Without a folder the pattern would be searched from
                        // the root of the current drive.
                        if (slash == std::wstring::npos) {
                            platform::debug::OutputF(
                                L"Privacy: the folder item \"%s\" of %s names no folder; "
                                L"left out",
                                item.location.c_str(), entity->name.c_str());
                            // Skips only this item; the rest of the entity still loads.
                            continue;
                        }
                        if (slash + 1 != item.location.size()) {
                            item.type = L"RecFile";
                            item.valueName = item.location.substr(slash + 1);
                            item.location.resize(slash + 1);
                        }
                    }
                    // Lowercased so locations that differ only in case share one multimap key.
                    item.location = text::ToLower(item.location);
                    bool duplicate = false;
                    // An item with the same location, type and value name as an earlier one is
                    // dropped.
                    auto range = entity->items.equal_range(item.location);
                    for (auto it = range.first; it != range.second; ++it)
                        duplicate = duplicate ||
                                    (it->second.type == item.type && it->second.valueName == item.valueName);
                    if (!duplicate)
                        entity->items.emplace(item.location, std::move(item));
                }
                application->entities.push_back(std::move(entity));
            }
            category->applications.push_back(std::move(application));
        }
        m_categories.push_back(std::move(category));
    }
}

// ---------------------------------------------------------------- selection

void CPrivacyModule::ReadSelection()
{
    // Nothing is read without a configuration or without categories.
    if (m_config == nullptr || m_categories.empty())
        return;
    const std::wstring settings = m_config->userKeyPath + L"ScanSettings\\";
    // A choice made while Wine held the machine answers from where it waits.
    auto read = [&](const std::wstring& subKey, std::atomic<DWORD>& flag) {
        std::vector<std::uint8_t> data;
        // Each flag is the default value of its own key, e.g. ScanSettings\Internet\Browser. A
        // missing key leaves the flag as loaded.
        if (reg::pending::Query(m_config->userRootKey, settings + subKey, L"", nullptr, &data) ==
            ERROR_SUCCESS) {
            DWORD value = 0;
            // At most four bytes are copied into a zeroed value, so shorter data fills only its
            // first bytes and longer data is cut.
            std::memcpy(&value, data.data(), std::min<std::size_t>(data.size(), sizeof value));
            flag.store(value);
        }
    };
    for (auto& category : m_categories) {
        read(SelectionKey({&category->name}), category->checked);
        for (auto& application : category->applications) {
            read(SelectionKey({&category->name, &application->name}), application->checked);
            for (auto& entity : application->entities)
                read(SelectionKey({&category->name, &application->name, &entity->name}), entity->checked);
        }
    }
}

LONG CPrivacyModule::SaveSelection()
{
    if (m_config == nullptr || m_categories.empty())
        return ERROR_SUCCESS;
    reg::BatchScope batch;
    reg::pending::Batch kept;
    const std::wstring settings = m_config->userKeyPath + L"ScanSettings\\";
    // A flag stored as it is now is left alone (the store writes only what
    // changed); one changed while Wine holds the machine waits for it.
    LONG refused = ERROR_SUCCESS;
    auto write = [&](const std::wstring& subKey, DWORD value) {
        const LONG rc =
            reg::pending::Set(m_config->userRootKey, settings + subKey, L"", REG_DWORD, &value, sizeof value);
        // Only the first failing code is kept; the remaining writes still run.
        if (refused == LONG(ERROR_SUCCESS))
            refused = rc;
    };
    for (auto& category : m_categories) {
        write(SelectionKey({&category->name}), category->checked.load());
        for (auto& application : category->applications) {
            write(SelectionKey({&category->name, &application->name}), application->checked.load());
            for (auto& entity : application->entities)
                write(SelectionKey({&category->name, &application->name, &entity->name}),
                      entity->checked.load());
        }
    }
    // Every flag the batch kept reaches the journal, or none does.
    const LONG journal = kept.End();
    // A journal failure takes precedence over a refused write.
    return journal != LONG(ERROR_SUCCESS) ? journal : refused;
}

void CPrivacyModule::ResetSelectionToDefaults()
{
    for (auto& category : m_categories) {
        // Categories always reset to checked. Entities reset only under an application whose
        // default is on; others keep their current flags.
        category->checked = 1;
        for (auto& application : category->applications) {
            application->checked = application->defaultValue;
            if (application->checked.load() != 0)
                for (auto& entity : application->entities)
                    entity->checked = entity->defaultValue;
        }
    }
}

// ------------------------------------------------------------------ factory

std::unique_ptr<IPrivacyModule> CreatePrivacyModule(const ScanModuleContext& context)
{
    auto module =
        std::make_unique<CPrivacyModule>(context.resultReceiver, context.progressReceiver, context.config);
    // The definitions are looked for in the configured program folder, else in the module's own
    // folder, and a trailing backslash is ensured.
    std::wstring folder = context.config != nullptr ? context.config->programFolder : std::wstring();
    if (folder.empty())
        folder = GetModuleFolder();
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    module->SetDefinitionsPath(folder + L"privacy.db");
    // Load runs before returning, so the module comes back with its definitions and saved
    // selection in place.
    module->Load();
    return module;
}
