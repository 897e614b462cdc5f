// LogFile.cpp - the registry cleaner's technical-support log: items, sections,
// rendering and saving.
#include "registry/LogFile.h"

#include <ctime>
#include <filesystem>
#include <optional>
#include <system_error>
#include <type_traits>

#include "common/XmlEscape.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "platform/text.h"

namespace {

// Indexed by category number, so the order must match the problem types; RegLogCategoryName guards
// the index, e.g. 9 gives "EmptyKeys" while 11 or -1 gives an empty text.
const wchar_t* const kCategoryNames[kRegProblemTypeCount] = {
    L"COM/ActiveX",       L"Uninstall Entries", L"Font Entries",    L"Shared DLLS",
    L"Application Path",  L"Help Files",        L"Startup Items",   L"File Path",
    L"Program Shortcuts", L"EmptyKeys",         L"FileAssociation",
};

// Any nonzero flag reads "yes", zero reads "no".
const wchar_t* YesNo(LONG flag)
{
    return flag ? L"yes" : L"no";
}

// An empty list writes nothing, not even its tags, so a section appears in the log only when it
// has entries.
template <class T>
void RenderSection(std::wstring& out, const wchar_t* tag, const std::vector<std::unique_ptr<T>>& list)
{
    if (list.empty())
        return;
    out += std::wstring(L"<") + tag + L">\n";
    for (const auto& entry : list) {
        // An element writes straight into the document, keeping no copy of
        // what its children say.
        if constexpr (std::is_base_of_v<LogElement, T>)
            entry->RenderInto(out);
        else
            out += entry->Render();
    }
    out += std::wstring(L"</") + tag + L">\n";
}

// Formats the current local time with wcsftime; the caller's format decides the pattern, e.g. the
// log file name's two-digit year.
std::wstring LocalTimeText(const wchar_t* format)
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t text[128] = L"";
    std::wcsftime(text, sizeof text / sizeof text[0], format, &local);
    return text;
}

} // namespace

std::wstring RegLogCategoryName(LONG category)
{
    if (category < 0 || category >= kRegProblemTypeCount)
        return std::wstring();
    return kCategoryNames[category];
}

// ------------------------------------------------------------------- items

CRegIgnoredLogItem::CRegIgnoredLogItem(std::wstring_view text, LONG category_) : category(category_)
{
    // Splits "A\B|C|D" into key "A" (up to the first backslash), value "B" (up to the next bar)
    // and valuename "C"; anything after the second bar is dropped, and a missing separator leaves
    // later fields empty, so "A" alone gives key "A" and two empty texts.
    std::wstring_view rest = text;
    const auto slash = rest.find(L'\\');
    const std::wstring_view rawKey = rest.substr(0, slash);
    rest = slash == std::wstring_view::npos ? std::wstring_view() : rest.substr(slash + 1);
    const auto bar = rest.find(L'|');
    const std::wstring_view rawValue = rest.substr(0, bar);
    rest = bar == std::wstring_view::npos ? std::wstring_view() : rest.substr(bar + 1);
    const std::wstring_view rawName = rest.substr(0, rest.find(L'|'));

    key = EscapeXmlEntities(rawKey);
    value = EscapeXmlEntities(rawValue);
    valueName = EscapeXmlEntities(rawName);
}

std::wstring CRegIgnoredLogItem::Render() const
{
    return L"<IgnoredItem key=\"" + key + L"\" value=\"" + value + L"\" valuename=\"" + valueName +
           L"\" type=\"" + RegLogCategoryName(category) + L"\"/>\n";
}

CRegFoundLogItem::CRegFoundLogItem(const CRegistryProblem& problem)
    : key(EscapeXmlEntities(problem.key())), value(EscapeXmlEntities(problem.value())),
      valueName(EscapeXmlEntities(problem.valueName())), category(problem.type), checked(problem.checked),
      is64Bit(problem.is64Bit)
{
}

std::wstring CRegFoundLogItem::Render() const
{
    // The 64-bit flag renames the key attribute to key_64bit rather than adding one; the cleaned
    // flag is read at render time, so a render after fixing reports it.
    return std::wstring(is64Bit ? L"<FoundItem key_64bit=\"" : L"<FoundItem key=\"") + key + L"\" value=\"" +
           value + L"\" valuename=\"" + valueName + L"\" type=\"" + RegLogCategoryName(category) +
           L"\" checkedforcleaning=\"" + YesNo(checked) + L"\" cleaned=\"" + YesNo(cleaned) + L"\"/>\n";
}

// ----------------------------------------------------------------- LogFile

LogFile::LogFile(const LogSettings& settings) : m_settings(settings) {}

LogFile::~LogFile() = default;

void LogFile::AddIgnoredItem(std::unique_ptr<CRegIgnoredLogItem> item)
{
    if (item)
        m_ignored.push_back(std::move(item));
}

void LogFile::AddDetectedItem(std::unique_ptr<CRegFoundLogItem> item)
{
    if (item)
        m_detected.push_back(std::move(item));
}

void LogFile::SetMetaInfo(std::unique_ptr<MetaInfo> meta)
{
    // Unlike the adders, this accepts null, which removes the meta element, and Render then writes
    // no Meta line.
    m_meta = std::move(meta);
}

void LogFile::AddProcess(std::unique_ptr<MyProcess> process)
{
    if (process)
        m_processes.push_back(std::move(process));
}

void LogFile::AddRegistryKey(std::unique_ptr<RegKey> key)
{
    if (key)
        m_registry.push_back(std::move(key));
}

void LogFile::AddHost(std::unique_ptr<Host> host)
{
    if (host)
        m_hosts.push_back(std::move(host));
}

void LogFile::AddDirectory(std::unique_ptr<Directory> folder)
{
    if (folder)
        m_fileSystem.push_back(std::move(folder));
}

// Drops the gathered machine information but keeps the meta, ignored and detected items, so a scan
// log can be written without it.
void LogFile::ClearSystemSections()
{
    m_processes.clear();
    m_registry.clear();
    m_hosts.clear();
    m_fileSystem.clear();
}

const std::wstring& LogFile::Render()
{
    // Sections come in a fixed order: meta, processes, registry, hosts, file system, then ignored
    // and detected items, each only when it has entries.
    m_text.clear();
    m_text += L"<Sorvane>\n";
    if (m_meta)
        m_text += m_meta->Render();
    RenderSection(m_text, L"Processes", m_processes);
    RenderSection(m_text, L"Registry", m_registry);
    RenderSection(m_text, L"Hosts", m_hosts);
    if (!m_fileSystem.empty()) {
        // Written straight into the log's text: a folder tree can be long.
        m_text += L"<FileSystem>\n";
        for (const auto& folder : m_fileSystem)
            folder->RenderInto(m_text);
        m_text += L"</FileSystem>\n";
    }
    RenderSection(m_text, L"IgnoredItems", m_ignored);
    RenderSection(m_text, L"ScanDetectedItems", m_detected);
    m_text += L"</Sorvane>\n";
    return m_text;
}

bool LogFile::Save(bool systemInformation)
{
    // With no data folder set, the log goes under the program folder and no Logs folder is made
    // here.
    std::wstring folder =
        m_dataFolder.empty() ? platform::fs::ToWindowsPath(platform::lib::ProgramFolder()) : m_dataFolder;
    // A separator is added only when missing, so "C:\X" and "C:\X\" both lead to "C:\X\Logs\".
    if (!folder.empty() && folder.back() != L'\\')
        folder += L'\\';
    // The Logs folder is Tavlo's own: a link planted in its place is not
    // followed, and no log is written where it leads.
    if (!m_dataFolder.empty() && !platform::fs::CreateOwnFolder(m_dataFolder, folder + L"Logs"))
        return false;
    // System information always goes to one fixed name, replacing the last one; a scan log gets a
    // new name for each second of local time.
    const std::wstring name =
        systemInformation ? std::wstring(L"SystemInfo.log") : LocalTimeText(L"Sorvane-%d-%m-%y-%H-%M-%S.log");
    const std::wstring path = folder + L"Logs\\" + name;

    // The whole document is built in memory and converted to the ANSI code page before anything is
    // written.
    const std::string bytes = platform::text::ToAnsi(Render());
    // A new file takes the log's name: a link planted there is replaced, and
    // what it leads to is never written.
    const std::optional<std::filesystem::path> host = platform::fs::HostPath(path);
    // Fails when the path has no host form or when writing fails.
    return host && platform::fs::ReplaceFileContents(*host, bytes);
}
