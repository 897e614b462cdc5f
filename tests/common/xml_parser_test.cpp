// xml_parser_test.cpp - CXMLParser records and the two look-ups.
#include <gtest/gtest.h>

#include <string>

#include "XMLParser.h"
#include "pagecodec_support.h"

using namespace pagecodec_test;

namespace {

// The shape of a driver-service reply, cut down.
const char kReply[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Reply>
  <Company id="7" kind="oem"><Company_Id>7</Company_Id><Company_Name>Acme Drivers</Company_Name>
    <Description>  Makers of things  </Description></Company>
  <Company id="9"><Company_Id>9</Company_Id><Company_Name>Other Corp</Company_Name><Description/></Company>
  <Driver>
    <Driver_Id>1</Driver_Id>
    <Driver_Version></Driver_Version>
    <Nested><Inner>x</Inner>tail</Nested>
    <Mixed>lead<b>bold</b> end</Mixed>
    <MD5>first</MD5>
    <MD5>second</MD5>
    <Note><![CDATA[a < b]]></Note>
  </Driver>
</Reply>
)";

// Write puts the bytes at the host path of a name under the temporary prefix and returns the
// Windows-form path of that same name, which is the form Load is given.
class XmlParserTest : public ::testing::Test {
protected:
    std::wstring Write(const std::string& name, const std::string& bytes)
    {
        WriteFileBytes(m_prefix.HostPath(name), bytes);
        return m_prefix.WinPath(name);
    }
    TempPrefix m_prefix;
};

// Each record holds the first attribute of the matched element and the text of each child element:
// the kind attribute of the first Company is absent from the expected record, and the padded
// Description comes back trimmed.
TEST_F(XmlParserTest, RecordsFollowTheFirstAttributeAndChildRules)
{
    CXMLParser parser;
    parser.AddQuery(L"//Company");
    parser.AddQuery(L"/Reply/Driver");
    parser.AddQuery(L"//Product"); // matches nothing
    std::wstring error = L"untouched";
    // Load answers 1 on success and does not write the error text, which still holds its sentinel
    // afterwards.
    ASSERT_EQ(parser.Load(Write("reply.xml", kReply), error), 1);
    EXPECT_EQ(error, L"untouched");
    EXPECT_EQ(parser.GetLastErrorCode(), 0);

    const XmlRecordList& companies = parser.GetRecords(L"//Company");
    ASSERT_EQ(companies.size(), 2u);
    EXPECT_EQ(companies[0], (XmlRecord{{L"id", L"7"},
                                       {L"Company_Id", L"7"},
                                       {L"Company_Name", L"Acme Drivers"},
                                       {L"Description", L"Makers of things"}}));
    // An empty child element still gives its name a key, with an empty value.
    EXPECT_EQ(companies[1].at(L"Description"), L"");

    const XmlRecordList& drivers = parser.GetRecords(L"/Reply/Driver");
    ASSERT_EQ(drivers.size(), 1u);
    const XmlRecord& d = drivers[0];
    struct Case {
        const wchar_t* name;
        const wchar_t* value;
    } const cases[] = {
        {L"Driver_Id", L"1"},
        {L"Driver_Version", L""}, // no text
        {L"Nested", L""},         // content starts with an element
        {L"Mixed", L"leadbold end"},
        {L"MD5", L"first"}, // the first of two children of one name
        {L"Note", L"a < b"},
    };
    for (const auto& c : cases) {
        // count checks that the name is present exactly once before at is called, since at throws
        // for a missing key.
        ASSERT_EQ(d.count(c.name), 1u) << c.name;
        EXPECT_EQ(d.at(c.name), c.value) << c.name;
    }
    // Driver has no attributes, so its record is exactly these six children and nothing else.
    EXPECT_EQ(d.size(), std::size(cases));
    // A query that matched nothing and a name never added both answer an empty list rather than
    // failing.
    EXPECT_TRUE(parser.GetRecords(L"//Product").empty());
    EXPECT_TRUE(parser.GetRecords(L"//NotAQuery").empty());
}

// Every failing load answers 0, sets XMLPARSER_LOAD_FAILED and puts the reader's description in
// the error; cutting kReply at 200 bytes leaves elements open, which is reported as a tag
// mismatch.
TEST_F(XmlParserTest, FailuresGiveZeroAndAReason)
{
    struct Case {
        const char* name;
        std::string bytes; // written to the file unless `missing`
        bool missing;
        std::wstring error;
    } const cases[] = {
        {"missing file", "", true, L"File was not found"},
        {"empty file", "", false, L"No document element found"},
        {"unclosed element", "<a><b></a>", false, L"Start-end tags mismatch"},
        {"text only", "just words", false, L"No document element found"},
        {"truncated", std::string(kReply).substr(0, 200), false, L"Start-end tags mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = c.missing ? m_prefix.WinPath("absent.xml") : Write("bad.xml", c.bytes);
        CXMLParser parser;
        parser.AddQuery(L"//a");
        std::wstring error;
        EXPECT_EQ(parser.Load(path, error), 0);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(parser.GetLastErrorCode(), XMLPARSER_LOAD_FAILED);
        if (!c.missing) {
            // A failed load must leave the file holding exactly the bytes that were written.
            EXPECT_EQ(ReadFileBytes(m_prefix.HostPath("bad.xml")), c.bytes) << "never written back";
        }
    }
    // A path that cannot be mapped: the load call itself fails.
    CXMLParser parser;
    std::wstring error;
    EXPECT_EQ(parser.Load(L"Q:\\nowhere\\x.xml", error), 0);
    EXPECT_EQ(error, L"Error Loading XML");
}

// Queries run in the order they were added: the unparseable one reports an empty document and
// XMLPARSER_EMPTY, while the Company list made before it stays.
TEST_F(XmlParserTest, BadQueryStopsTheLoadAndKeepsEarlierLists)
{
    CXMLParser parser;
    parser.AddQuery(L"//Company"); // ordered before the bad one
    parser.AddQuery(L"//Driver[");
    std::wstring error;
    // The end minus one drops kReply's terminating NUL; each byte widens to one wchar_t, which is
    // enough for this all-ASCII text.
    EXPECT_EQ(parser.LoadXML(std::wstring(std::begin(kReply), std::end(kReply) - 1), error), 0);
    EXPECT_EQ(error, L"Empty XML document");
    EXPECT_EQ(parser.GetLastErrorCode(), XMLPARSER_EMPTY);
    EXPECT_EQ(parser.GetRecords(L"//Company").size(), 2u);
}

TEST_F(XmlParserTest, SecondLoadReplacesTheLists)
{
    CXMLParser parser;
    parser.AddQuery(L"//i");
    std::wstring error;
    ASSERT_EQ(parser.LoadXML(L"<r><i>1</i><i>2</i></r>", error), 1);
    ASSERT_EQ(parser.GetRecords(L"//i").size(), 2u);
    // The second load drops the two earlier records rather than adding to them, and the non-ASCII
    // attribute value comes back intact.
    ASSERT_EQ(parser.LoadXML(L"<r><i v='Grüße'/></r>", error), 1);
    ASSERT_EQ(parser.GetRecords(L"//i").size(), 1u);
    EXPECT_EQ(parser.GetRecords(L"//i")[0].at(L"v"), L"Grüße");
    // Adding a query that is already present neither clears nor duplicates its list.
    parser.AddQuery(L"//i"); // already there: keeps its list
    EXPECT_EQ(parser.GetRecords(L"//i").size(), 1u);
}

// FindRecordValue needs the key's value to equal the given one; FindRecordValueEx matches when
// either value contains the other, ignoring case. Both answer the wanted field of the matching
// record, or an empty string when none matches or the field is absent.
TEST(XmlRecordLookup, ExactAndContainingMatches)
{
    const XmlRecordList list = {
        {{L"Company_Id", L"7"}, {L"Company_Name", L"Acme Drivers"}, {L"Description", L"first"}},
        {{L"Company_Id", L"9"}, {L"Company_Name", L""}, {L"Description", L"empty name"}},
        {{L"Company_Id", L"12"}, {L"Company_Name", L"Other Corp"}, {L"Description", L"second"}},
        {{L"Company_Id", L"13"}, {L"Description", L"no name at all"}},
    };
    // An empty given value finds the record with an empty name only by equality; the containing
    // look-up answers nothing for it, and the record with no Company_Name never matches either
    // look-up.
    struct Case {
        const wchar_t* key;
        const wchar_t* value;
        const wchar_t* wanted;
        const wchar_t* exact;
        const wchar_t* containing;
    } const cases[] = {
        {L"Company_Id", L"12", L"Description", L"second", L"second"},
        {L"Company_Name", L"Acme Drivers", L"Description", L"first", L"first"},
        {L"Company_Name", L"acme", L"Description", L"", L"first"},             // a part, any case
        {L"Company_Name", L"ACME DRIVERS INC", L"Description", L"", L"first"}, // the record's value is a part
        {L"Company_Name", L"", L"Description", L"empty name", L""},            // empty given value
        {L"Company_Name", L"corp", L"Missing", L"", L""},                      // matched, wanted name absent
        {L"Company_Name", L"Nobody", L"Description", L"", L""},
        {L"Nope", L"x", L"Description", L"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.key << "=" << c.value);
        EXPECT_EQ(FindRecordValue(list, c.key, c.value, c.wanted), c.exact);
        EXPECT_EQ(FindRecordValueEx(list, c.key, c.value, c.wanted), c.containing);
    }
    // Neither 7 nor 9 contains 1 or is contained in it, so the third record, 12, is the first to
    // match.
    EXPECT_EQ(FindRecordValueEx(list, L"Company_Id", L"1", L"Description"), L"second");  // "12" holds "1"
    // 712 contains both 7 and 12; the record that comes first in the list wins.
    EXPECT_EQ(FindRecordValueEx(list, L"Company_Id", L"712", L"Description"), L"first"); // "712" holds "7"
    // An empty list answers an empty string.
    EXPECT_EQ(FindRecordValue({}, L"a", L"b", L"c"), L"");
}

} // namespace
