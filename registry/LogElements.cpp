// LogElements.cpp - rendering of the technical-support log's elements.
#include "registry/LogElements.h"

#include <ctime>

#include "common/XmlEscape.h"
#include "platform/text.h"

LogElement::~LogElement() = default;

// A null pointer is ignored, here and in the other adders, so the child lists hold only elements
// and rendering never tests for null.
void LogElement::AddDetectedClassId(std::unique_ptr<LogElement> classId)
{
    if (classId)
        m_classIds.push_back(std::move(classId));
}

void LogElement::AddDetectedFile(std::unique_ptr<LogElement> file)
{
    if (file)
        m_files.push_back(std::move(file));
}

// Appends each child's own Render() text in list order; each child also keeps its copy of that
// text, unlike RenderInto, which writes only into the caller's string.
void LogElement::RenderChildren(const std::vector<std::unique_ptr<LogElement>>& children)
{
    for (const auto& child : children)
        m_text += child->Render();
}

// ---------------------------------------------------------------- MetaInfo

MetaInfo::MetaInfo(std::wstring_view info) : m_info(EscapeXmlEntities(info)) {}

const std::wstring& MetaInfo::Render()
{
    // Stamps the moment of rendering in local time, as day-month-year-hour-minute-second joined by
    // dashes, so each call writes a fresh time.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    wchar_t stamp[64] = L"";
    std::wcsftime(stamp, sizeof stamp / sizeof stamp[0], L"%d-%m-%Y-%H-%M-%S", &local);

    // Clearing first lets Render run more than once without the text growing; the info was escaped
    // once, in the constructor.
    m_text.clear();
    m_text += L"<Meta info=\"" + m_info + L"\" time=\"" + stamp + L"\"/>\n";
    return m_text;
}

// ---------------------------------------------------------------- RegValue

std::wstring RegValueTypeName(DWORD type)
{
    // Maps the common value types to their constant names; any other code is written as a signed
    // decimal after "Undefined reg type: ".
    switch (type) {
    case REG_NONE:
        return L"REG_NONE";
    case REG_SZ:
        return L"REG_SZ";
    case REG_EXPAND_SZ:
        return L"REG_EXPAND_SZ";
    case REG_BINARY:
        return L"REG_BINARY";
    case REG_DWORD:
        return L"REG_DWORD";
    case REG_MULTI_SZ:
        return L"REG_MULTI_SZ";
    case REG_QWORD:
        return L"REG_QWORD";
    default:
        return platform::text::Format(L"Undefined reg type: %d", static_cast<int>(type));
    }
}

// Every text is escaped once here, so Render only concatenates; is64Bit is stored but does not
// change this element's tag.
RegValue::RegValue(std::wstring_view name, DWORD type, std::wstring_view dataText, bool is64Bit)
    : m_name(EscapeXmlEntities(name)), m_typeName(RegValueTypeName(type)),
      m_data(EscapeXmlEntities(dataText)), m_is64Bit(is64Bit)
{
}

const std::wstring& RegValue::Render()
{
    m_text.clear();
    // The element is always opened and closed, even with no children; files are written before
    // class ids.
    m_text += L"<RegValue name=\"" + m_name + L"\" type=\"" + m_typeName + L"\" data=\"" + m_data + L"\">\n";
    RenderChildren(m_files);
    RenderChildren(m_classIds);
    m_text += L"</RegValue>\n";
    return m_text;
}

// ------------------------------------------------------------------ RegKey

RegKey::RegKey(std::wstring_view name, bool is64Bit) : m_name(EscapeXmlEntities(name)), m_is64Bit(is64Bit) {}

RegKey::~RegKey()
{
    // Destroys the sub-key tree without recursion: each key taken off `pending` first hands its
    // own sub-keys to the list, so it dies with none and stack depth stays flat however deep the
    // tree; a chain of 10,000 nested keys is freed one key at a time.
    std::vector<std::unique_ptr<LogElement>> pending = std::move(m_subKeys);
    while (!pending.empty()) {
        const std::unique_ptr<LogElement> last = std::move(pending.back());
        pending.pop_back();
        // The cast holds because AddSubKey is the only way sub-keys enter the list, and it accepts
        // only RegKey.
        auto& below = static_cast<RegKey&>(*last).m_subKeys;
        for (auto& subKey : below)
            pending.push_back(std::move(subKey));
        below.clear(); // `last` goes without sub-keys
    }
}

void RegKey::AddValue(std::unique_ptr<RegValue> value)
{
    if (value)
        m_values.push_back(std::move(value));
}

void RegKey::AddSubKey(std::unique_ptr<RegKey> subKey)
{
    if (subKey)
        m_subKeys.push_back(std::move(subKey));
}

void RegKey::SetNote(std::wstring_view note)
{
    m_note = EscapeXmlEntities(note);
}

const std::wstring& RegKey::Render()
{
    m_text.clear();
    RenderInto(m_text);
    return m_text;
}

// Writes the whole subtree without recursing on sub-keys: `open` is an explicit stack of keys
// whose start tag is written, each paired with the index of its next sub-key, giving depth-first
// pre-order output with closing tags in reverse order.
void RegKey::RenderInto(std::wstring& out)
{
    const auto tag = [](const RegKey& key) { return key.m_is64Bit ? L"RegKey_64bit" : L"RegKey"; };
    // The keys open on the way down, each with its next sub-key.
    std::vector<std::pair<RegKey*, std::size_t>> open;
    const auto start = [&](RegKey& key) {
        out += std::wstring(L"<") + tag(key) + L" name=\"" + key.m_name + L"\"";
        // An empty note drops the attribute altogether.
        if (!key.m_note.empty())
            out += L" note=\"" + key.m_note + L"\"";
        out += L">\n";
        // A key's own files, class ids and values come before any of its sub-keys, in that order.
        for (const auto* children : {&key.m_files, &key.m_classIds, &key.m_values})
            for (const auto& child : *children)
                child->RenderInto(out);
        open.emplace_back(&key, 0);
    };
    start(*this);
    while (!open.empty()) {
        // These references point into `open`, which start() may grow and move; `next` is advanced
        // while the argument is evaluated, before start runs, and the loop re-reads open.back()
        // after continue.
        auto& [key, next] = open.back();
        if (next < key->m_subKeys.size()) {
            // Only AddSubKey adds sub-keys: each is a RegKey.
            start(static_cast<RegKey&>(*key->m_subKeys[next++]));
            continue;
        }
        // All sub-keys done: the key is closed with the same 64-bit or plain tag it was opened
        // with.
        out += std::wstring(L"</") + tag(*key) + L">\n";
        open.pop_back();
    }
}

// -------------------------------------------------------------------- File

File::File(std::wstring_view name, std::wstring_view expandedName, std::wstring_view md5)
    : m_name(EscapeXmlEntities(name)), m_expandedName(EscapeXmlEntities(expandedName)),
      m_md5(EscapeXmlEntities(md5))
{
}

// Replaces the expanded name and digest after construction, escaping them as the constructor does;
// the name stays as it was.
void File::SetDigest(std::wstring_view expandedName, std::wstring_view md5)
{
    m_expandedName = EscapeXmlEntities(expandedName);
    m_md5 = EscapeXmlEntities(md5);
}

const std::wstring& File::Render()
{
    m_text.clear();
    RenderInto(m_text);
    return m_text;
}

// Appends piece by piece rather than concatenating temporaries, so a long log grows in place.
void File::RenderInto(std::wstring& out)
{
    out += L"<File name=\"";
    out += m_name;
    out += L"\" expanded-name=\"";
    out += m_expandedName;
    out += L"\" md5=\"";
    out += m_md5;
    out += L"\"/>\n";
}

// --------------------------------------------------------------- Directory

Directory::Directory(std::wstring_view name, std::wstring_view expandedName)
    : m_name(EscapeXmlEntities(name)), m_expandedName(EscapeXmlEntities(expandedName))
{
}

void Directory::AddSubFolder(std::unique_ptr<Directory> folder)
{
    if (folder)
        m_subFolders.push_back(std::move(folder));
}

const std::wstring& Directory::Render()
{
    m_text.clear();
    RenderInto(m_text);
    return m_text;
}

// Files come before sub-folders; sub-folders recurse, so call depth follows the depth of the
// folder tree.
void Directory::RenderInto(std::wstring& out)
{
    out += L"<Directory name=\"";
    out += m_name;
    out += L"\" expanded-name=\"";
    out += m_expandedName;
    out += L"\">\n";
    for (const auto& file : m_files)
        file->RenderInto(out);
    for (const auto& folder : m_subFolders)
        folder->RenderInto(out);
    out += L"</Directory>\n";
}

// ----------------------------------------------------------------- ClassID

ClassID::ClassID(std::wstring_view value, std::wstring_view title, std::wstring_view resolvedSymbol,
                 std::unique_ptr<File> server)
    : m_value(EscapeXmlEntities(value)), m_title(EscapeXmlEntities(title)),
      m_resolvedSymbol(EscapeXmlEntities(resolvedSymbol)), m_server(std::move(server))
{
}

const std::wstring& ClassID::Render()
{
    m_text.clear();
    m_text += L"<ClassID value=\"" + m_value + L"\" title=\"" + m_title + L"\" resolved-symbol=\"" +
              m_resolvedSymbol + L"\">\n";
    // A class id without a server file still renders its opening and closing tags; with one, the
    // File keeps its own copy of the text too.
    if (m_server)
        m_text += m_server->Render();
    m_text += L"</ClassID>\n";
    return m_text;
}

// --------------------------------------------------------------- MyProcess

MyProcess::MyProcess(std::wstring_view executablePath, std::wstring_view md5)
    : m_path(EscapeXmlEntities(executablePath)), m_md5(EscapeXmlEntities(md5))
{
}

const std::wstring& MyProcess::Render()
{
    m_text.clear();
    m_text += L"<Process name=\"" + m_path + L"\" md5=\"" + m_md5 + L"\"/>\n";
    return m_text;
}

// -------------------------------------------------------------------- Host

Host::Host(std::wstring_view hostName, std::wstring_view address)
    : m_name(EscapeXmlEntities(hostName)), m_address(EscapeXmlEntities(address))
{
}

const std::wstring& Host::Render()
{
    m_text.clear();
    m_text += L"<Host name=\"" + m_name + L"\" ip=\"" + m_address + L"\"/>\n";
    return m_text;
}
