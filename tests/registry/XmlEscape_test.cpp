// XmlEscape_test.cpp - the shared XML text escaping, checked against exact
// outputs and against an XML reader (pugixml) as the oracle: whatever text
// goes in must come back out of an attribute unchanged.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "platform/text.h"
#include "common/XmlEscape.h"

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
        // control characters become references
        {L"a\tb", L"a&#x0009;b"},
        {L"line\r\nnext", L"line&#x000D;&#x000A;next"},
        {L"\x01", L"&#x0001;"},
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
        // what only looks like a reference is escaped, so no markup slips through
        {L"&#x<evil/>;", L"&amp;#x&lt;evil/&gt;;"},
        {L"&#x;", L"&amp;#x;"},
        {L"&#x41", L"&amp;#x41"},
        {L"&#65;", L"&amp;#65;"},
        {L"&#x1234567;", L"&amp;#x1234567;"},
    };
    for (const auto& c : cases) {
        std::wstring out;
        EscapeXmlText(c.input, out);
        EXPECT_EQ(out, c.expected) << "input: " << platform::text::ToUtf8(c.input);
    }
}

TEST(XmlEscape, TextAppendsToDestination)
{
    std::wstring out = L"<a>";
    EscapeXmlText(L"&", out);
    EXPECT_EQ(out, L"<a>&amp;");
}

// Hostile texts of the kind the machine hands us: hosts lines, paths, names.
TEST(XmlEscape, ReaderGetsTheOriginalTextBack)
{
    const std::wstring texts[] = {
        L"10.0.0.5 evil\"/><Injected a=\"1",
        L"C:\\Temp\\a&b<c>'d'\\x.exe",
        L"tab\there, cr\rlf\n, bell\x07 end",
        L"caf\u00e9 \u4e2d\u6587",
        L"]]><!-- -->",
    };
    for (const auto& text : texts) {
        EXPECT_EQ(AttributeRoundTrip(EscapeXmlEntities(text)), text);
        std::wstring escaped;
        EscapeXmlText(text, escaped);
        EXPECT_EQ(AttributeRoundTrip(escaped), text);
    }
}
