// XmlEscape.cpp - XML text escaping shared by the XML-style writers.
#include "common/XmlEscape.h"

#include <cwchar>

namespace {

void AppendCharRef(std::wstring& out, unsigned long code)
{
    wchar_t buf[16];
    std::swprintf(buf, sizeof buf / sizeof buf[0], L"&#x%04lX;", code);
    out += buf;
}

bool IsHexDigit(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// Length of a complete hexadecimal character reference at `pos` ("&#x" +
// 1 to 6 hex digits + ";"), or 0 when the text there is not one.
std::size_t HexRefLength(std::wstring_view s, std::size_t pos)
{
    if (s.compare(pos, 3, L"&#x") != 0)
        return 0;
    std::size_t i = pos + 3;
    std::size_t digits = 0;
    while (i < s.size() && IsHexDigit(s[i]) && digits < 7) {
        ++i;
        ++digits;
    }
    if (digits == 0 || digits > 6 || i >= s.size() || s[i] != L';')
        return 0;
    return i + 1 - pos;
}

// The entity of one of the five characters XML reserves, else null.
const wchar_t* NamedEntity(wchar_t c)
{
    switch (c) {
    case L'&':
        return L"&amp;";
    case L'\'':
        return L"&apos;";
    case L'"':
        return L"&quot;";
    case L'<':
        return L"&lt;";
    case L'>':
        return L"&gt;";
    default:
        return nullptr;
    }
}

} // namespace

std::wstring EscapeXmlEntities(std::wstring_view text)
{
    std::wstring out;
    out.reserve(text.size() + text.size() / 8);
    for (wchar_t c : text) {
        if (const wchar_t* entity = NamedEntity(c))
            out += entity;
        else if (static_cast<unsigned long>(c) < 32)
            AppendCharRef(out, static_cast<unsigned long>(c));
        else
            out += c;
    }
    return out;
}

void EscapeXmlText(std::wstring_view source, std::wstring& destination)
{
    destination.reserve(destination.size() + source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        const wchar_t c = source[i];
        // A character reference already in the text stays as it is.
        if (c == L'&') {
            if (std::size_t n = HexRefLength(source, i)) {
                destination.append(source.substr(i, n));
                i += n - 1;
                continue;
            }
        }
        const auto code = static_cast<unsigned long>(c);
        if (const wchar_t* entity = NamedEntity(c))
            destination += entity;
        else if (code < 32 || code >= 128)
            AppendCharRef(destination, code);
        else
            destination += c;
    }
}
