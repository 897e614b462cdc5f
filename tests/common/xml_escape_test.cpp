// xml_escape_test.cpp - the shared XML text escaping, checked against exact
// outputs and against two XML readers as oracles: pugixml must give back
// every text a document can hold, and `xmllint --noout` must accept every
// document, whatever characters went in.
#include <filesystem>

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "common/XmlEscape.h"
#include "platform/text.h"
#include "tests/support/RunTool.h"
#include "tests/support/TempPrefix.h"

namespace {

struct Case {
    const wchar_t* input;
    const wchar_t* expected;
};

// Parses <e a="..."/> and answers the attribute as wide text; fails the test
// when the document is not well-formed.
std::wstring AttributeRoundTrip(const std::wstring& escaped)
{
    const std::string doc = "<e a=\"" + platform::text::ToUtf8(escaped) + "\"/>";
    pugi::xml_document xml;
    const pugi::xml_parse_result result = xml.load_string(doc.c_str());
    EXPECT_TRUE(result) << result.description() << " in " << doc;
    return platform::text::FromUtf8(xml.child("e").attribute("a").value());
}

std::wstring Text(std::wstring_view input)
{
    std::wstring out;
    EscapeXmlText(input, out);
    return out;
}

// Hostile texts of the kind the machine hands us: hosts lines, paths, names.
const std::wstring kHostile[] = {
    L"10.0.0.5 evil\"/><Injected a=\"1",
    L"C:\\Temp\\a&b<c>'d'\\x.exe",
    L"tab\there, cr\rlf\n end",
    L"caf\u00e9 \u4e2d\u6587 \U0001F600",
    L"]]><!-- -->",
    L"bell\x07 nul\x01 esc\x1b end",
    L"&#x1; &#x0; &#xFFFE; &#xD800;",
    std::wstring(L"lone ") + wchar_t(0xD800) + L" and " + wchar_t(0xFFFF) + L" and " + wchar_t(0x110000),
};

} // namespace

TEST(XmlEscape, EntitiesTable)
{
    const Case cases[] = {
        // plain text is untouched, non-ASCII included
        {L"", L""},
        {L"C:\\Program Files\\app.exe", L"C:\\Program Files\\app.exe"},
        {L"caf\u00e9 \u4e2d", L"caf\u00e9 \u4e2d"},
        // the five markup characters
        {L"a&b", L"a&amp;b"},
        {L"it's", L"it&apos;s"},
        {L"\"quoted\"", L"&quot;quoted&quot;"},
        {L"<tag>", L"&lt;tag&gt;"},
        // an entity already in the text is escaped again: the text is data
        {L"&amp;", L"&amp;amp;"},
        // tab and line ends become references, so a reader keeps them
        {L"a\tb", L"a&#x0009;b"},
        {L"line\r\nnext", L"line&#x000D;&#x000A;next"},
        // no document may hold another control character, not even as a
        // reference: it is shown by its picture
        {L"\x01", L"\u2401"},
        {L"a\x1f", L"a\u241f"},
        {L"\xfffe", L"\xfffd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EscapeXmlEntities(c.input), c.expected) << "input: " << platform::text::ToUtf8(c.input);
}

TEST(XmlEscape, TextTable)
{
    const Case cases[] = {
        {L"plain", L"plain"},
        {L"<", L"&lt;"},
        {L"a&b<c>d\"e'f", L"a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        // an existing hexadecimal character reference is copied unchanged
        {L"x&#x00E9;y", L"x&#x00E9;y"},
        {L"&#x41;", L"&#x41;"},
        // tab and e-acute as four-digit references, beyond U+FFFF as more
        {L"\t", L"&#x0009;"},
        {L"\u00e9", L"&#x00E9;"},
        {L"\U0001F600", L"&#x1F600;"},
        {L"\x7f", L"\x7f"},
        // controls as their pictures, other non-characters as U+FFFD
        {L"\x01", L"&#x2401;"},
        {L"\x1b[0m", L"&#x241B;[0m"},
        {L"\xffff", L"&#xFFFD;"},
        // what only looks like a reference is escaped, so no markup slips through
        {L"&#x<evil/>;", L"&amp;#x&lt;evil/&gt;;"},
        {L"&#x;", L"&amp;#x;"},
        {L"&#x41", L"&amp;#x41"},
        {L"&#65;", L"&amp;#65;"},
        {L"&#x1234567;", L"&amp;#x1234567;"},
        // a reference to a character no document may hold is data, not a reference
        {L"&#x1;", L"&amp;#x1;"},
        {L"&#xFFFE;", L"&amp;#xFFFE;"},
        {L"&#x110000;", L"&amp;#x110000;"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(c.input), c.expected) << "input: " << platform::text::ToUtf8(c.input);
}

TEST(XmlEscape, UnescapeTable)
{
    const Case cases[] = {
        {L"", L""},
        {L"a&amp;b&lt;c&gt;d&quot;e&apos;f", L"a&b<c>d\"e'f"},
        // what one replacement writes is not read again
        {L"&amp;lt;", L"&lt;"},
        {L"&amp;amp;", L"&amp;"},
        {L"&lt;&amp;gt;", L"<&gt;"},
        // an ampersand that starts no named entity is kept
        {L"a & b", L"a & b"},
        {L"&amp", L"&amp"},
        {L"&#x41;", L"&#x41;"},
        {L"&&lt;", L"&<"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnescapeXmlEntities(c.input), c.expected) << "input: " << platform::text::ToUtf8(c.input);
    // undoes the escaping of every text without control characters
    for (const std::wstring text : {L"10.0.0.5 evil\"/><x a='1'", L"&amp;lt; &#x41; ]]>"})
        EXPECT_EQ(UnescapeXmlEntities(EscapeXmlEntities(text)), text);
}

TEST(XmlEscape, TextAppendsToDestination)
{
    std::wstring out = L"<a>";
    EscapeXmlText(L"&", out);
    EXPECT_EQ(out, L"<a>&amp;");
}

// Every character a document can hold comes back as it went in; the ones it
// cannot hold come back as their stand-ins, never as a broken document.
TEST(XmlEscape, ReaderGetsTheTextBack)
{
    auto representable = [](std::wstring text) {
        for (wchar_t& c : text) {
            const auto code = static_cast<unsigned long>(c);
            if (code < 0x20 && code != 0x9 && code != 0xA && code != 0xD)
                c = wchar_t(0x2400 + code);
            else if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF ||
                     code > 0x10FFFF)
                c = wchar_t(0xFFFD);
        }
        return text;
    };
    for (const auto& text : kHostile) {
        EXPECT_EQ(AttributeRoundTrip(EscapeXmlEntities(text)), representable(text));
        EXPECT_EQ(AttributeRoundTrip(Text(text)), representable(text));
    }
}

TEST(XmlEscape, XmllintAcceptsEveryHostileText)
{
    if (testsupport::FindTool("xmllint").empty())
        GTEST_SKIP() << "xmllint is not installed";
    std::wstring doc = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<log>\n";
    for (const auto& text : kHostile) {
        doc += L"<e a=\"" + EscapeXmlEntities(text) + L"\" b=\"" + Text(text) + L"\">";
        doc += EscapeXmlEntities(text) + Text(text) + L"</e>\n";
    }
    doc += L"</log>\n";
    testsupport::TempDir dir("xmlescape");
    const auto file = dir.Path() / "hostile.xml";
    testsupport::WriteBytes(file, platform::text::ToUtf8(doc));
    const auto lint = testsupport::RunTool({"xmllint", "--noout", file.string()});
    EXPECT_EQ(lint.exitCode, 0) << lint.output;
}
