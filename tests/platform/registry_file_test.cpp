// Tests of the Wine registry text reader and writer: the fixture files come
// back byte for byte, every value form is written as Wine writes it and read
// back to the same bytes, and damaged text is refused.
#include "platform/regfile.h"

#include <gtest/gtest.h>

#include "platform/text.h"
#include "registry_fixture.h"

using namespace platform::reg::detail;
using namespace std::string_view_literals;

namespace {

std::string RoundTrip(const std::string& text)
{
    HiveText meta;
    Node root;
    ParseError err;
    EXPECT_TRUE(ParseRegistryText(text, meta, root, &err)) << "line " << err.line << ": " << err.what;
    return WriteRegistryText(meta, root);
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> b)
{
    std::vector<std::uint8_t> v;
    for (int x : b)
        v.push_back(std::uint8_t(x));
    return v;
}

std::vector<std::uint8_t> Wide(std::u16string_view s, bool terminator = true)
{
    std::vector<std::uint8_t> v;
    for (char16_t c : s) {
        v.push_back(std::uint8_t(c & 0xff));
        v.push_back(std::uint8_t(c >> 8));
    }
    if (terminator) {
        v.push_back(0);
        v.push_back(0);
    }
    return v;
}

const std::string kHeader =
    "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n";

} // namespace

TEST(RegistryFile, FixturesRoundTripByteForByte)
{
    for (const char* name : {"system.reg", "user.reg", "userdef.reg"}) {
        std::string text = regtest::ReadFile(regtest::FixtureDir() / name);
        ASSERT_FALSE(text.empty()) << name;
        std::string again = RoundTrip(text);
        ASSERT_EQ(again.size(), text.size()) << name;
        EXPECT_TRUE(again == text) << name;
    }
}

TEST(RegistryFile, HeaderAndKeyTimesAreRead)
{
    HiveText meta;
    Node root;
    std::string text = regtest::ReadFile(regtest::FixtureDir() / "user.reg");
    ASSERT_TRUE(ParseRegistryText(text, meta, root, nullptr));
    EXPECT_EQ(FromName(meta.relativeTo), L"User\\S-1-5-21-0-0-0-1000");
    EXPECT_EQ(meta.arch, "win64");
    Node* k = FindChild(*FindChild(*FindChild(root, u"AppEvents"), u"Schemes"), u"APPS");
    ASSERT_NE(k, nullptr); // case-insensitive lookup
    Node* cur = FindChild(*FindChild(*FindChild(*k, u"explorer"), u"Navigating"), u".Current");
    ASSERT_NE(cur, nullptr);
    EXPECT_EQ(cur->modif, 0x1dd8a62345af244ull);
    EXPECT_EQ((cur->modif - kTicks1601To1970) / kTicksPerSecond, 1797098228ull);
}

// Each value as Wine writes it, and the bytes it stands for.
TEST(RegistryFile, ValueFormsRoundTrip)
{
    struct Case {
        const char* what;
        DWORD type;
        std::vector<std::uint8_t> data;
        std::string line;
    } cases[] = {
        // strings
        {"sz", REG_SZ, Wide(u"C:\\Program Files"), "\"v\"=\"C:\\\\Program Files\""},
        {"empty sz", REG_SZ, Wide(u""), "\"v\"=\"\""},
        {"quotes", REG_SZ, Wide(u"C:\\Path with \"quotes\""), "\"v\"=\"C:\\\\Path with \\\"quotes\\\"\""},
        {"brackets stay", REG_SZ, Wide(u"[x]"), "\"v\"=\"[x]\""},
        {"expand", REG_EXPAND_SZ, Wide(u"%ProgramFiles%"), "\"v\"=str(2):\"%ProgramFiles%\""},
        {"multi", REG_MULTI_SZ, Wide(u"one\0two\0"sv), "\"v\"=str(7):\"one\\0two\\0\""},
        {"multi single", REG_MULTI_SZ, Wide(u"cryptnet.dll\0"sv), "\"v\"=str(7):\"cryptnet.dll\\0\""},
        {"latin-1", REG_SZ, Wide(u"Gr\u00fc\u00dfe\u00ff"), "\"v\"=\"Gr\\xfc\\x00dfe\\xff\""},
        {"latin-1 in a multi string", REG_MULTI_SZ, Wide(u"\u00e4\0b\0"sv), "\"v\"=str(7):\"\\xe4\\0b\\0\""},
        {"non-ascii padded before hex digit", REG_SZ, Wide(u"Gr\u00fc\u00dfe \u4e2d\u6587"),
         "\"v\"=\"Gr\\xfc\\x00dfe \\x4e2d\\x6587\""},
        {"surrogates", REG_SZ, Wide(u"\U0001F600a"), "\"v\"=\"\\xd83d\\xde00a\""},
        {"control letters", REG_SZ, Wide(u"a\tb\nc\rd\x1b"), "\"v\"=\"a\\tb\\nc\\rd\\e\""},
        {"other control", REG_SZ,
         Wide(u"\x01x\x02"
              u"1"),
         "\"v\"=\"\\x1x\\x00021\""},
        {"nul before octal digit", REG_MULTI_SZ,
         Wide(u"a\0"
              u"1\0"sv),
         "\"v\"=str(7):\"a\\x00001\\0\""},
        // strings that are not cleanly terminated go as hex
        {"sz without terminator", REG_SZ, Wide(u"ab", false), "\"v\"=hex(1):61,00,62,00"},
        {"sz odd length", REG_SZ, Bytes({0x61, 0, 0}), "\"v\"=hex(1):61,00,00"},
        {"multi without final nul", REG_MULTI_SZ, Wide(u"a\0\0b"sv, false),
         "\"v\"=hex(7):61,00,00,00,00,00,62,00"},
        // numbers and binaries
        {"dword", REG_DWORD, Bytes({0x10, 0, 0, 0}), "\"v\"=dword:00000010"},
        {"dword big", REG_DWORD, Bytes({0x20, 0xbf, 0x02, 0xff}), "\"v\"=dword:ff02bf20"},
        {"dword of 3 bytes", REG_DWORD, Bytes({1, 2, 3}), "\"v\"=hex(4):01,02,03"},
        {"qword", REG_QWORD, Bytes({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}),
         "\"v\"=hex(b):88,77,66,55,44,33,22,11"},
        {"binary", REG_BINARY, Bytes({0, 0xff, 0x10}), "\"v\"=hex:00,ff,10"},
        {"empty binary", REG_BINARY, {}, "\"v\"=hex:"},
        {"none", REG_NONE, Bytes({0, 0}), "\"v\"=hex(0):00,00"},
        {"big endian", REG_DWORD_BIG_ENDIAN, Bytes({0, 0, 0, 1}), "\"v\"=hex(5):00,00,00,01"},
        {"device property", 0xffff0007, Bytes({3, 0, 0, 0}), "\"v\"=hex(ffff0007):03,00,00,00"},
        {"device property list", 0xffff1003, Bytes({1}), "\"v\"=hex(ffff1003):01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = kHeader + "\n[K] 1797098228\n#time=1dd8a623459e6ba\n" + c.line + "\n";
        HiveText meta;
        Node root;
        ParseError err;
        ASSERT_TRUE(ParseRegistryText(text, meta, root, &err)) << err.what;
        Node* k = FindChild(root, u"K");
        ASSERT_NE(k, nullptr);
        const Value* v = FindValue(*k, u"v");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->type, c.type);
        EXPECT_EQ(v->DataCopy(), c.data);
        // And from the bytes back to the same text.
        k->values.clear();
        k->values.push_back(Value(u"v", c.type, c.data));
        EXPECT_EQ(WriteRegistryText(meta, root), text);
    }
}

// A quoted string given a type that is not a string type holds the string's
// bytes, and is written back as hex; the same text read with a string type
// stays text.
TEST(RegistryFile, QuotedStringsOfOtherTypesAreWrittenAsHex)
{
    const std::string text = kHeader + "\n[K] 1797098228\n#time=1dd8a623459e6ba\n"
                                       "\"a\"=str(4):\"ab\"\n\"b\"=str(3):\"\\xe4\"\n\"c\"=str(2):\"%x%\"\n";
    HiveText meta;
    Node root;
    ParseError err;
    ASSERT_TRUE(ParseRegistryText(text, meta, root, &err)) << err.what;
    const Node* k = FindChild(root, u"K");
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(FindValue(*k, u"a")->DataCopy(), Wide(u"ab"));
    EXPECT_EQ(FindValue(*k, u"a")->DataSize(), 6u);
    EXPECT_EQ(FindValue(*k, u"b")->DataCopy(), Wide(u"\u00e4"));
    const std::string written = WriteRegistryText(meta, root);
    EXPECT_NE(written.find("\"a\"=hex(4):61,00,62,00,00,00\n\"b\"=hex:e4,00,00,00\n\"c\"=str(2):\"%x%\"\n"),
              std::string::npos)
        << written;
}

TEST(RegistryFile, LongHexWrapsAtEightyColumns)
{
    Node root;
    HiveText meta;
    meta.header = kHeader;
    NodeRef k = NodeRef::Make(u"K");
    k->modif = 0x1dd8a623459e6baull;
    k->values.push_back(Value(u"Name", REG_BINARY, std::vector<std::uint8_t>(60, 0xab)));
    root.children.push_back(k);
    std::string text = WriteRegistryText(meta, root);
    std::string body = text.substr(text.find("\"Name\""));
    // 11 characters of name and type, then 22 bytes to column 77; continuation
    // lines hold 25 bytes after two spaces.
    std::string first = "\"Name\"=hex:";
    for (int i = 0; i < 22; ++i)
        first += "ab,";
    std::string second = "  ";
    for (int i = 0; i < 25; ++i)
        second += "ab,";
    std::string third = "  ";
    for (int i = 0; i < 13; ++i)
        third += i < 12 ? "ab," : "ab";
    EXPECT_EQ(body, first + "\\\n" + second + "\\\n" + third + "\n");
    // Read back it is the same data.
    HiveText meta2; // the tree read lives in its arena: it goes first
    Node again;
    ASSERT_TRUE(ParseRegistryText(text, meta2, again, nullptr));
    EXPECT_EQ(FindValue(*FindChild(again, u"K"), u"Name")->DataCopy(), std::vector<std::uint8_t>(60, 0xab));
}

TEST(RegistryFile, KeyNamesAreEscapedAndBlocksFollowWinesRule)
{
    // A key with only subkeys has no block; names with brackets, backslashes
    // impossible, non-ASCII written as \x; unknown option lines are kept.
    std::string text = kHeader +
                       "\n[A\\\\B\\[1\\]] 1797098228\n#time=1dd8a623459e6ba\n#class=\"x\"\n@=\"d\"\n"
                       "\n[A\\\\\\xe4rger\\\\Leaf] 1797098228\n#time=1dd8a623459e6ba\n";
    EXPECT_EQ(RoundTrip(text), text);
    HiveText meta;
    Node root;
    ASSERT_TRUE(ParseRegistryText(text, meta, root, nullptr));
    Node* a = FindChild(root, u"a");
    ASSERT_NE(a, nullptr);
    EXPECT_NE(FindChild(*a, u"B[1]"), nullptr);
    EXPECT_NE(FindChild(*a, u"\u00c4RGER"), nullptr);
    ASSERT_EQ(meta.options.count(FindChild(*a, u"B[1]")), 1u);
    EXPECT_EQ(meta.options.at(FindChild(*a, u"B[1]")), std::vector<std::string>{"#class=\"x\""});
}

// Key lines that repeat the start of the line before are read as fully as
// any other: the same blocks give the same tree whether or not an unrelated
// key comes between each two, in any order.
TEST(RegistryFile, KeyLinesSharingTheirStartGiveTheSameTree)
{
    const std::vector<std::string> blocks = {
        "[Ab\\\\x] 1797098228\n@=\"1\"\n",
        "[Abc\\\\x] 1797098228\n@=\"2\"\n",
        "[Abc\\\\x\\\\Deeper\\\\Still] 1797098228\n@=\"3\"\n",
        "[Abc\\\\xy\\\\z] 1797098228\n@=\"4\"\n",
        "[ABC\\\\X\\\\deeper\\\\Other] 1797098228\n@=\"5\"\n",
        "[Abc\\\\\\xe4\\\\k] 1797098228\n@=\"6\"\n",
        "[Abc\\\\\\xe4x\\\\k] 1797098228\n@=\"7\"\n",
        "[Abc\\\\B\\[1\\]\\\\k] 1797098228\n@=\"8\"\n",
        "[Abc\\\\B\\[1\\]x\\\\k] 1797098228\n@=\"9\"\n",
    };
    auto parse = [&](const std::vector<std::size_t>& order, bool apart) {
        std::string text = kHeader;
        for (std::size_t i : order)
            text += "\n" + blocks[i] + (apart ? "\n[Zzz] 1797098228\n" : "");
        if (!apart)
            text += "\n[Zzz] 1797098228\n";
        HiveText meta;
        Node root;
        ParseError err;
        EXPECT_TRUE(ParseRegistryText(text, meta, root, &err)) << "line " << err.line << ": " << err.what;
        return WriteRegistryText(meta, root);
    };
    const std::vector<std::vector<std::size_t>> orders = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1, 0}, {3, 0, 4, 2, 8, 1, 6, 5, 7}};
    for (const auto& order : orders) {
        const std::string tree = parse(order, false);
        EXPECT_EQ(tree, parse(order, true));
        for (const char* value : {"@=\"1\"", "@=\"3\"", "@=\"5\"", "@=\"7\"", "@=\"9\""})
            EXPECT_NE(tree.find(value), std::string::npos) << value;
    }
}

// A key's values end up sorted, one per name, the last one read winning,
// whether they come out of order in one block or spread over two blocks of
// the same key.
TEST(RegistryFile, ValuesOfAKeyAreSortedAndTheLastOfANameWins)
{
    const std::string text = kHeader + "\n[K] 1797098228\n\"b\"=\"1\"\n\"A\"=\"2\"\n\"B\"=\"3\"\n@=\"4\"\n"
                                       "\n[L] 1797098228\n\"x\"=dword:00000001\n"
                                       "\n[K] 1797098228\n\"c\"=\"5\"\n\"a\"=\"6\"\n";
    HiveText meta;
    Node root;
    ParseError err;
    ASSERT_TRUE(ParseRegistryText(text, meta, root, &err)) << "line " << err.line << ": " << err.what;
    const Node* k = FindChild(root, u"k");
    ASSERT_NE(k, nullptr);
    const std::vector<std::pair<std::u16string, std::u16string>> want = {
        {u"", u"4"}, {u"a", u"6"}, {u"B", u"3"}, {u"c", u"5"}};
    ASSERT_EQ(k->values.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_TRUE(k->values[i].name() == want[i].first) << i;
        EXPECT_EQ(k->values[i].DataCopy(), Wide(want[i].second)) << i;
    }
    const Node* l = FindChild(root, u"L");
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->values.size(), 1u);
    EXPECT_EQ(l->values[0].DataCopy(), Bytes({1, 0, 0, 0}));
}

TEST(RegistryFile, DamagedTextIsRefusedWithItsLine)
{
    struct Case {
        const char* what;
        std::string text;
        std::size_t line;
    } cases[] = {
        {"bad header", "WINE REGISTRY Version 9\n", 1},
        {"empty file", "", 0},
        {"unterminated key line", kHeader + "\n[Software\\\\Foo 1797098228\n", 6},
        {"garbage after key line", kHeader + "\n[Foo] 17x\n", 6},
        {"bad hex", kHeader + "\n[Foo] 1\n\"a\"=hex:00,zz\n", 7},
        {"hex continuation at end", kHeader + "\n[Foo] 1\n\"a\"=hex:00,\\\n", 7},
        {"bad dword", kHeader + "\n[Foo] 1\n\"a\"=dword:\n", 7},
        {"unterminated string", kHeader + "\n[Foo] 1\n\"a\"=\"abc\n", 7},
        {"value without =", kHeader + "\n[Foo] 1\n\"a\"\n", 7},
        {"unknown value form", kHeader + "\n[Foo] 1\n\"a\"=blob:1\n", 7},
        {"value before any key", kHeader + "\n\"a\"=\"b\"\n", 6},
        {"stray text", kHeader + "\n[Foo] 1\nhello\n", 7},
        {"bad escape", kHeader + "\n[Foo] 1\n\"a\"=\"\\xg\"\n", 7},
        {"bad time", kHeader + "\n[Foo] 1\n#time=xyz\n", 7},
    };
    for (const auto& c : cases) {
        HiveText meta;
        Node root;
        ParseError err;
        EXPECT_FALSE(ParseRegistryText(c.text, meta, root, &err)) << c.what;
        EXPECT_FALSE(err.what.empty()) << c.what;
        if (c.line) {
            EXPECT_EQ(err.line, c.line) << c.what;
        }
    }
}

TEST(RegistryFile, NamesCompareAsWindowsDoes)
{
    EXPECT_EQ(CompareNames(u"abc", u"ABC"), 0);
    EXPECT_EQ(CompareNames(u"\u00e4", u"\u00c4"), 0);
    EXPECT_LT(CompareNames(u"_x", u"a"), 0); // lower-cased: '_' sorts before letters
    EXPECT_LT(CompareNames(u"GB_2312-80", u"GBK"), 0);
    EXPECT_LT(CompareNames(u"ab", u"abc"), 0);
    EXPECT_EQ(FromName(ToName(L"x\U0001F600y")), L"x\U0001F600y");
    Name lone = {u'a', char16_t(0xD800), u'b'};
    EXPECT_EQ(ToName(FromName(lone)), lone);
}

// ASCII pairs are folded without the table; every pair must still order as
// the unit-by-unit fold of the whole character set orders it, in every form
// a name is kept in (one byte a unit or UTF-16). The table holds the ASCII
// neighbours of the letters and characters beyond ASCII that fold onto
// ASCII letters (Kelvin sign, dotted capital I) or onto each other.
TEST(RegistryFile, NameOrderMatchesTheFullFold)
{
    const auto fold = [](char16_t c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            return c;
        const wchar_t l = platform::text::ToLowerChar(wchar_t(c));
        return std::uint32_t(l) <= 0xFFFF ? char16_t(l) : c;
    };
    const auto reference = [&](NameView a, NameView b) {
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            if (fold(a[i]) != fold(b[i]))
                return fold(a[i]) < fold(b[i]) ? -1 : 1;
        return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    };
    const auto sign = [](int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); };
    const Name names[] = {u"",
                          u"a",
                          u"A",
                          u"Z",
                          u"z",
                          u"@",
                          u"[",
                          u"`",
                          u"{",
                          u"_x",
                          u"0",
                          u"k",
                          u"K",
                          u"\u212a",
                          u"i",
                          u"\u0130",
                          u"\u00e4b",
                          u"\u00c4B",
                          u"\u00c4a",
                          u"\u00ff",
                          u"\u0178",
                          u"\u03a3",
                          u"\u03c3",
                          u"GB_2312-80",
                          u"GBK",
                          u"ab",
                          u"aBc",
                          Name{u'a', char16_t(0xD800)},
                          Name{u'a', char16_t(0xDC00)}};
    for (const Name& a : names) {
        const NodeRef keyA = NodeRef::Make(a);
        for (const Name& b : names) {
            SCOPED_TRACE(platform::text::ToUtf8(FromName(a)) + " | " + platform::text::ToUtf8(FromName(b)));
            const NodeRef keyB = NodeRef::Make(b);
            const int expected = reference(a, b);
            EXPECT_EQ(sign(CompareNames(a, b)), expected);
            EXPECT_EQ(sign(CompareNames(keyA->name(), b)), expected);
            EXPECT_EQ(sign(CompareNames(keyA->name(), keyB->name())), expected);
        }
    }
}
