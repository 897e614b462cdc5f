// INF files of the device module.
#include "platform/devices.h"

#include <fstream>
#include <iterator>
#include <map>

#include "platform/text.h"

namespace platform::devices {

namespace {

std::wstring Trim(std::wstring_view s)
{
    const std::size_t a = s.find_first_not_of(L" \t\r\n");
    if (a == std::wstring_view::npos)
        return {};
    const std::size_t b = s.find_last_not_of(L" \t\r\n");
    return std::wstring(s.substr(a, b - a + 1));
}

// The file's text: UTF-16 with its byte-order mark, else UTF-8 with its
// mark, else the ANSI code page.
std::wstring Decode(const std::string& bytes)
{
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE)
        return platform::text::FromUtf16LE(bytes.data() + 2, bytes.size() - 2);
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return platform::text::FromUtf8(bytes.substr(3));
    return platform::text::FromAnsi(bytes);
}

// A line without its comment (a ";" outside quotes).
std::wstring StripComment(const std::wstring& line)
{
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == L'"')
            quoted = !quoted;
        else if (line[i] == L';' && !quoted)
            return line.substr(0, i);
    }
    return line;
}

// The fields of a value list: split at commas outside quotes, each trimmed
// and unquoted ("" inside quotes is one quote).
std::vector<std::wstring> Fields(const std::wstring& text)
{
    std::vector<std::wstring> fields;
    std::wstring field;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (c == L'"') {
            if (quoted && i + 1 < text.size() && text[i + 1] == L'"') {
                field += L'"';
                ++i;
            } else {
                quoted = !quoted;
            }
            any = true;
        } else if (c == L',' && !quoted) {
            fields.push_back(Trim(field));
            field.clear();
        } else {
            field += c;
            any = true;
        }
    }
    if (any || !fields.empty())
        fields.push_back(Trim(field));
    return fields;
}

std::wstring Substitute(const std::wstring& text, const std::map<std::wstring, std::wstring>& strings)
{
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%') {
            out += text[i];
            continue;
        }
        const std::size_t end = text.find(L'%', i + 1);
        if (end == std::wstring::npos) {
            out += text.substr(i);
            break;
        }
        const std::wstring name = platform::text::ToLower(text.substr(i + 1, end - i - 1));
        if (name.empty()) {
            out += L'%'; // "%%" is one percent sign
        } else {
            auto it = strings.find(name);
            out += it != strings.end() ? it->second : text.substr(i, end - i + 1);
        }
        i = end;
    }
    return out;
}

} // namespace

bool InfFile::Open(const std::string& hostPath)
{
    m_sections.clear();
    std::ifstream in(hostPath, std::ios::binary);
    if (!in)
        return false;
    const std::wstring text =
        Decode(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));

    // Raw lines per section, continuation lines joined.
    std::vector<std::pair<std::wstring, std::vector<std::wstring>>> raw;
    std::wstring pending;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find(L'\n', at);
        if (end == std::wstring::npos)
            end = text.size();
        std::wstring line = Trim(StripComment(text.substr(at, end - at)));
        at = end + 1;
        if (!line.empty() && line.back() == L'\\') {
            pending += line.substr(0, line.size() - 1);
            continue;
        }
        line = Trim(pending + line);
        pending.clear();
        if (line.empty())
            continue;
        if (line.front() == L'[') {
            const std::size_t close = line.find(L']');
            raw.emplace_back(
                Trim(line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1)),
                std::vector<std::wstring>());
        } else if (!raw.empty()) {
            raw.back().second.push_back(line);
        }
    }
    if (raw.empty())
        return false;

    std::map<std::wstring, std::wstring> strings;
    for (const auto& [name, lines] : raw) {
        if (!platform::text::EqualsNoCase(name, L"Strings"))
            continue;
        for (const std::wstring& l : lines) {
            const std::size_t eq = l.find(L'=');
            if (eq == std::wstring::npos)
                continue;
            const std::vector<std::wstring> value = Fields(l.substr(eq + 1));
            strings[platform::text::ToLower(Trim(l.substr(0, eq)))] =
                value.empty() ? std::wstring() : value[0];
        }
    }
    for (const auto& [name, lines] : raw) {
        std::vector<InfLine> parsed;
        for (const std::wstring& l : lines) {
            InfLine line;
            const std::size_t eq = l.find(L'=');
            std::wstring value = l;
            if (eq != std::wstring::npos) {
                line.key = Trim(Substitute(l.substr(0, eq), strings));
                value = l.substr(eq + 1);
            }
            value = Substitute(Trim(value), strings);
            line.text = value;
            line.fields = Fields(value);
            parsed.push_back(std::move(line));
        }
        m_sections.emplace_back(name, std::move(parsed));
    }
    return true;
}

const std::vector<InfLine>* InfFile::Section(std::wstring_view name) const
{
    for (const auto& s : m_sections)
        if (platform::text::EqualsNoCase(s.first, name))
            return &s.second;
    return nullptr;
}

std::vector<std::wstring> InfFile::Sections() const
{
    std::vector<std::wstring> names;
    for (const auto& s : m_sections)
        names.push_back(s.first);
    return names;
}

std::wstring InfFile::Value(std::wstring_view section, std::wstring_view key) const
{
    if (const std::vector<InfLine>* lines = Section(section))
        for (const InfLine& l : *lines)
            if (platform::text::EqualsNoCase(l.key, key))
                return l.text;
    return {};
}

} // namespace platform::devices
