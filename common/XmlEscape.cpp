// XmlEscape.cpp - XML text escaping shared by the XML-style writers.
#include "common/XmlEscape.h"

#include <cwchar>

namespace {

// The characters XML 1.0 lets a document hold: tab, line feed, carriage
// return, U+0020 to U+D7FF, U+E000 to U+FFFD and U+10000 to U+10FFFF.
bool IsXmlChar(unsigned long code)
{
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
}

// What stands for a character no document may hold: a control character
// becomes its picture (U+2400 + code: U+2401 for U+0001), which a reader
// shows and a person recognises; anything else (a lone surrogate, U+FFFE,
// U+FFFF, a value past U+10FFFF) becomes the replacement character U+FFFD.
unsigned long Representable(unsigned long code)
{
    if (IsXmlChar(code))
        return code;
    return code < 0x20 ? 0x2400 + code : 0xFFFD;
}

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

unsigned long HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return static_cast<unsigned long>(c - L'0');
    if (c >= L'a' && c <= L'f')
        return static_cast<unsigned long>(c - L'a' + 10);
    return static_cast<unsigned long>(c - L'A' + 10);
}

// Length of a complete hexadecimal character reference at `pos` ("&#x" +
// 1 to 6 hex digits + ";") to a character a document may hold, or 0 when
// the text there is not one: a reference to a control character is as
// fatal to a reader as the character itself.
std::size_t HexRefLength(std::wstring_view s, std::size_t pos)
{
    if (s.compare(pos, 3, L"&#x") != 0)
        return 0;
    std::size_t i = pos + 3;
    std::size_t digits = 0;
    unsigned long code = 0;
    while (i < s.size() && IsHexDigit(s[i]) && digits < 7) {
        code = code * 16 + HexValue(s[i]);
        ++i;
        ++digits;
    }
    if (digits == 0 || digits > 6 || i >= s.size() || s[i] != L';' || !IsXmlChar(code))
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
        else if (const auto code = static_cast<unsigned long>(c); code < 32 && IsXmlChar(code))
            AppendCharRef(out, code);
        else
            out += static_cast<wchar_t>(Representable(code));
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
        const auto code = Representable(static_cast<unsigned long>(c));
        if (const wchar_t* entity = NamedEntity(c))
            destination += entity;
        else if (code < 32 || code >= 128)
            AppendCharRef(destination, code);
        else
            destination += c;
    }
}

std::wstring UnescapeXmlEntities(std::wstring_view text)
{
    static constexpr struct {
        std::wstring_view entity;
        wchar_t character;
    } kEntities[] = {
        {L"&amp;", L'&'}, {L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&quot;", L'"'}, {L"&apos;", L'\''}};
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        if (text[i] == L'&') {
            for (const auto& [entity, character] : kEntities) {
                if (text.substr(i, entity.size()) == entity) {
                    out += character;
                    i += entity.size() - 1;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text[i];
    }
    return out;
}
