// Tests of the Wine registry text reader and writer: the fixture files come
// back byte for byte, every value form is written as Wine writes it and read
// back to the same bytes, and damaged text is refused.
#include "platform/regfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "platform/text.h"
#include "registry_fixture.h"
#include "tests/support/DeepFolders.h"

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
    ASSERT_EQ(meta.kept.count(FindChild(*a, u"B[1]")), 1u);
    EXPECT_EQ(meta.kept.at(FindChild(*a, u"B[1]")).options, std::vector<std::string>{"#class=\"x\""});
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

TEST(RegistryFile, TextThatIsNoRegistryFileIsRefused)
{
    for (const std::string& text : {std::string("WINE REGISTRY Version 9\n[Foo] 1\n"), std::string()}) {
        HiveText meta;
        Node root;
        ParseError err;
        EXPECT_FALSE(ParseRegistryText(text, meta, root, &err)) << text;
        EXPECT_FALSE(err.what.empty()) << text;
    }
}

// A line that cannot be read is reported with its line number and kept as
// it stands, after the values of the key whose block holds it; the rest of
// the file reads as if the line were not there, and the written text reads
// back to itself.
TEST(RegistryFile, LinesThatCannotBeReadAreKeptAndReported)
{
    struct Case {
        const char* what;
        std::string bad;
    } cases[] = {
        {"unescaped quotes", R"(@=""C:\\x.exe" "%1"")"},
        {"bad hex", "\"a\"=hex:00,zz"},
        {"unknown type prefix", "\"a\"=blob:1"},
        {"bad type number", "\"a\"=hex(xyz):00"},
        {"bad str type", "\"a\"=str(2\"x\""},
        {"continuation of junk", "\"a\"=hex:00,\\\n  zz,01"},
        {"bad dword", "\"a\"=dword:"},
        {"unterminated string", "\"a\"=\"abc"},
        {"value without =", "\"a\""},
        {"text after a string", "\"a\"=\"x\" y"},
        {"junk line", "hello"},
        {"bad time", "#time=xyz"},
        {"carriage returns", "\"a\"=\"x\"\r\r"},
        {"key line that does not close", "[Foo\\\\Bar 1797098228\n\"v\"=\"1\""},
        {"key line of the hive's own key", "[] 1797098228"},
    };
    const std::string before = kHeader + "\n[A] 1797098228\n#time=1dd8a62345508de\n\"a\"=\"1\"\n" +
                               "\n[Foo] 1797098228\n#time=1dd8a62345508de\n\"g1\"=\"x\"\n\"g2\"=\"y\"\n";
    const std::string after = "\n[Zed] 1797098228\n#time=1dd8a62345508de\n\"z\"=\"2\"\n";
    const std::string clean = RoundTrip(before + after);
    ASSERT_EQ(clean, before + after);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // At the end of a block and, unless it is a block of its own, amid
        // its values.
        std::vector<std::string> texts = {before + c.bad + "\n" + after};
        if (c.bad[0] != '[')
            texts.push_back(kHeader + "\n[A] 1797098228\n#time=1dd8a62345508de\n\"a\"=\"1\"\n" +
                            "\n[Foo] 1797098228\n#time=1dd8a62345508de\n\"g1\"=\"x\"\n" + c.bad +
                            "\n\n\"g2\"=\"y\"\n" + after);
        for (const std::string& text : texts) {
            HiveText meta;
            Node root;
            ASSERT_TRUE(ParseRegistryText(text, meta, root, nullptr));
            ASSERT_EQ(meta.unreadLines.size(), 1u);
            const std::string upTo = text.substr(0, text.find(c.bad + "\n"));
            EXPECT_EQ(meta.unreadLines[0].line, std::size_t(std::count(upTo.begin(), upTo.end(), '\n')) + 1);
            EXPECT_FALSE(meta.unreadLines[0].what.empty());
            std::string written = WriteRegistryText(meta, root);
            if (c.bad[0] != '[' && text == texts[0]) {
                EXPECT_EQ(written, text); // where it stood, byte for byte
            }
            const std::size_t at = written.find(c.bad + "\n");
            ASSERT_NE(at, std::string::npos) << written;
            EXPECT_EQ(written.substr(0, at) + written.substr(at + c.bad.size() + 1), clean);
            EXPECT_EQ(RoundTrip(written), written);
        }
    }
}

namespace {

// Key A's values ("name:type:bytes"), its time, its kept items, the hive
// root's kept blocks, and whether key B exists.
std::string Reading(const std::string& text, std::size_t* unread = nullptr)
{
    HiveText meta;
    Node root;
    EXPECT_TRUE(ParseRegistryText(text, meta, root, nullptr));
    if (unread)
        *unread = meta.unreadLines.size();
    const Node* a = FindChild(root, u"A");
    if (!a)
        return "no A";
    std::string out = "time " + std::to_string(a->modif);
    for (const Value& v : a->values) {
        out += " " + platform::text::ToUtf8(FromName(v.name())) + ":" + std::to_string(v.type) + ":";
        for (std::uint8_t b : v.DataCopy()) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", b);
            out += hex;
        }
    }
    if (const auto kept = meta.kept.find(a); kept != meta.kept.end()) {
        for (const std::string& item : kept->second.unread)
            out += " kept[" + item + "]";
        for (const std::string& block : kept->second.blocks)
            out += " kept[" + block + "]";
    }
    if (const auto kept = meta.kept.find(&root); kept != meta.kept.end())
        for (const std::string& block : kept->second.blocks)
            out += " root[" + block + "]";
    return out + (FindChild(root, u"B") ? " B" : " no B");
}

} // namespace

// A hex value whose line ends in a backslash takes the next line, whatever
// it is, as its continuation, as Wine reads it: a blank one ends the value,
// one that is no hex data makes it malformed (kept, with the line), and a
// key line so taken starts no key: the lines after it belong to the key
// before. Lines Wine does not continue leave the next key line alone. The
// cases and their readings were tried on Debian's Wine 8.
TEST(RegistryFile, AHexValueTakesTheNextLineWhateverItIs)
{
    const std::string head = kHeader + "\n[A] 1797098228\n#time=1dd8a62345508de\n\"ok\"=\"1\"\n";
    const std::string keyB = "[B] 1797098228\n#time=1dd8a62345508df\n\"x\"=\"y\"\n";
    const std::string time = "time " + std::to_string(0x1dd8a62345508deull);
    const std::string ok = " ok:1:31000000";
    // `item` takes B's key line: B's time and value are A's.
    auto keyLineTaken = [&](const std::string& item) {
        return "time " + std::to_string(0x1dd8a62345508dfull) + ok + " x:1:79000000 kept[" + item +
               "\n[B] 1797098228] no B";
    };
    struct Case {
        const char* what;
        std::string lines; // after A's first value
        std::string reading;
        std::size_t unread;
    } cases[] = {
        {"a key line", "\"e\"=hex:41,\\\n" + keyB, keyLineTaken("\"e\"=hex:41,\\"), 1},
        {"a key line after more data", "\"e\"=hex:41,\\\n  42,43,\\\n" + keyB,
         keyLineTaken("\"e\"=hex:41,\\\n  42,43,\\"), 1},
        {"a key line after a type of any number", "\"e\"=hex(ffff0000):41,\\\n" + keyB,
         keyLineTaken("\"e\"=hex(ffff0000):41,\\"), 1},
        {"a value line", "\"e\"=hex:41,\\\n\"x\"=\"y\"\n\"z\"=\"w\"\n",
         time + ok + " z:1:77000000 kept[\"e\"=hex:41,\\\n\"x\"=\"y\"] no B", 1},
        {"a comment", "\"e\"=hex:41,\\\n;note\n\"x\"=\"y\"\n",
         time + ok + " x:1:79000000 kept[\"e\"=hex:41,\\\n;note] no B", 1},
        {"a #time line", "\"e\"=hex:41,\\\n#time=1dd8a62345508df\n\"x\"=\"y\"\n",
         time + ok + " x:1:79000000 kept[\"e\"=hex:41,\\\n#time=1dd8a62345508df] no B", 1},
        {"a blank line", "\"e\"=hex:41,\\\n\n" + keyB, time + " e:3:41" + ok + " B", 0},
        {"blanks", "\"e\"=hex:41,\\\n  \t\n\"x\"=\"y\"\n", time + " e:3:41" + ok + " x:1:79000000 no B", 0},
        {"a backslash alone", "\"e\"=hex:41,\\\n\\\n  42\n", time + " e:3:4142" + ok + " no B", 0},
        {"blanks after the backslash", "\"e\"=hex:41,\\  \n  42\n", time + " e:3:4142" + ok + " no B", 0},
        {"text after the backslash", "\"e\"=hex:41,\\zz\n  42\n", time + " e:3:4142" + ok + " no B", 0},
        {"carriage returns", "\"e\"=hex:41,\\\r\n  42\r\r\n", time + " e:3:4142" + ok + " no B", 0},
        {"a multi string", "\"e\"=hex(7):41,00,\\\n  00,00\n", time + " e:7:41000000" + ok + " no B", 0},
        {"bytes as Wine reads them", "\"e\"=hex:0041,0x42 43\t44,4\\\n5\n",
         time + " e:3:414243440405" + ok + " no B", 0},
        // Forms this reader keeps and Wine still continues.
        {"an empty type", "\"e\"=hex():41,\\\n" + keyB, keyLineTaken("\"e\"=hex():41,\\"), 1},
        {"an escape Wine reads", "\"e\\xg\"=hex:41,\\\n" + keyB, keyLineTaken("\"e\\xg\"=hex:41,\\"), 1},
        {"blanks around the equals sign", "\"e\" = hex:41,\\\n" + keyB, keyLineTaken("\"e\" = hex:41,\\"), 1},
        // Lines Wine calls malformed at once, or reads without continuing.
        {"a string", "\"e\"=str(2):\"abc\\\n" + keyB, time + ok + " kept[\"e\"=str(2):\"abc\\] B", 1},
        {"a dword", "\"e\"=dword:00000001\\\n" + keyB, time + ok + " kept[\"e\"=dword:00000001\\] B", 1},
        {"a type that is no number", "\"e\"=hex(zz):41,\\\n" + keyB,
         time + ok + " kept[\"e\"=hex(zz):41,\\] B", 1},
        {"a name that does not close", "\"e\\\"=hex:41,\\\n" + keyB, time + ok + " kept[\"e\\\"=hex:41,\\] B",
         1},
        {"two commas", "\"e\"=hex:41,,\\\n" + keyB, time + ok + " kept[\"e\"=hex:41,,\\] B", 1},
        {"a blank before the data", "\"e\"=hex: 41,\\\n" + keyB, time + ok + " kept[\"e\"=hex: 41,\\] B", 1},
        {"a byte past ff", "\"e\"=hex:100,\\\n" + keyB, time + ok + " kept[\"e\"=hex:100,\\] B", 1},
        {"a stray line", "stray\\\n" + keyB, time + ok + " kept[stray\\] B", 1},
        {"in the block of a key line with text after its time", "[C] 17x\n\"v\"=hex:41,\\\n" + keyB,
         time + ok + " no B", 1},
        {"in the block of the hive's own key", "[] 1\n\"v\"=hex:41,\\\n" + keyB,
         time + ok + " root[[] 1\n\"v\"=hex:41,\\\n" + keyB.substr(0, keyB.size() - 1) + "] no B", 1},
        {"a key line that does not close", "[C\\\n\"v\"=hex:41,\\\n" + keyB,
         time + ok + " kept[[C\\\n\"v\"=hex:41,\\] B", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = head + c.lines;
        std::size_t unread = 0;
        EXPECT_EQ(Reading(text, &unread), c.reading);
        EXPECT_EQ(unread, c.unread);
        // Written back, the text reads the same and comes back as it is.
        const std::string written = RoundTrip(text);
        EXPECT_EQ(Reading(written), c.reading) << written;
        EXPECT_EQ(RoundTrip(written), written);
    }
}

// Wine makes a value whose line it cannot read REG_NONE and empty, in place
// of one of its name read before; one read after it wins. The kept line
// replaces the earlier value here too, and gives way to a later one or one
// set since: the written text leaves it out, as Wine would have no trace of
// it. A line whose name Wine cannot read replaces nothing.
TEST(RegistryFile, ALineThatCannotBeReadReplacesTheValueOfItsName)
{
    const std::string head = kHeader + "\n[A] 1797098228\n#time=1dd8a62345508de\n";
    const std::string time = "time " + std::to_string(0x1dd8a62345508deull);
    const std::string good = " e:1:67006f006f0064000000";
    struct Case {
        const char* what;
        std::string lines;
        std::string reading;     // as read
        std::string readWritten; // the written text as read
    } cases[] = {
        {"before", "\"e\"=\"good\"\n\"e\"=hex:zz\n", time + " kept[\"e\"=hex:zz] no B", ""},
        {"after", "\"e\"=hex:zz\n\"e\"=\"good\"\n", time + good + " kept[\"e\"=hex:zz] no B",
         time + good + " no B"},
        {"continued", "\"e\"=\"good\"\n\"e\"=hex:41,\\\nzz\n", time + " kept[\"e\"=hex:41,\\\nzz] no B", ""},
        {"blanks around the equals sign", "\"e\"=\"good\"\n\"e\" = blob\n", time + " kept[\"e\" = blob] no B",
         ""},
        {"the default value", "@=\"good\"\n@=blob\n", time + " kept[@=blob] no B", ""},
        {"an earlier block", "\"e\"=\"good\"\n\n[A] 1797098228\n#time=1dd8a62345508de\n\"e\"=hex:zz\n",
         time + " kept[\"e\"=hex:zz] no B", ""},
        {"no name Wine reads", "\"e\"=\"good\"\n\"e\"x=1\n", time + good + " kept[\"e\"x=1] no B", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = head + c.lines;
        EXPECT_EQ(Reading(text), c.reading);
        const std::string written = RoundTrip(text);
        EXPECT_EQ(Reading(written), c.readWritten.empty() ? c.reading : c.readWritten) << written;
        EXPECT_EQ(RoundTrip(written), written);
    }

    // A value set after the reading takes the place of the kept line.
    HiveText meta;
    Node root;
    ASSERT_TRUE(ParseRegistryText(head + "\"e\"=hex:zz\n\"f\"=\"1\"\n", meta, root, nullptr));
    Node* a = FindChild(root, u"A");
    ASSERT_NE(a, nullptr);
    const std::vector<std::uint8_t> data = Wide(u"good");
    a->values.insert(LowerValue(*a, u"e"), Value(u"e", REG_SZ, DataView(data.data(), data.size())));
    const std::string written = WriteRegistryText(meta, root);
    EXPECT_EQ(written.find("hex:zz"), std::string::npos) << written;
    EXPECT_EQ(Reading(written), time + good + " f:1:31000000 no B");
}

// A hex value that breaks off at the end of the file is malformed to Wine.
// Written where other lines follow it, it is given a line that ends it the
// same way, and it reads back as it was read.
TEST(RegistryFile, AValueBrokenOffAtTheEndOfTheFileStaysMalformed)
{
    // A's block comes last in the file and first in the written text.
    const std::string head = kHeader + "\n[B] 1797098228\n#time=1dd8a62345508de\n\"b\"=\"1\"\n" +
                             "\n[A] 1797098228\n\"ok\"=\"1\"\n";
    for (const std::string& tail :
         {std::string("\"e\"=hex:41,\\\n"), std::string("\"e\"=hex:41,\\"),
          std::string("\"e\"=hex:41,\\\n  42,\\\n"), std::string("\"e\"=hex:41,\\\r\n"),
          std::string("[] 17x\n\"e\"=hex:41,\\\n")}) {
        SCOPED_TRACE(tail);
        const std::string text = head + tail;
        std::size_t unread = 0;
        const std::string reading = Reading(text, &unread);
        EXPECT_EQ(unread, 1u);
        std::string item = tail;
        if (item.back() == '\n')
            item.pop_back();
        // The hive's own key's block is kept with the root.
        const std::string where = tail[0] == '[' ? " root[" : " ok:1:31000000 kept[";
        EXPECT_NE(reading.find(where + item + "\n;"), std::string::npos) << reading;
        const std::string written = RoundTrip(text);
        ASSERT_LT(written.find("\n[A]"), written.find("\n[B]")) << written;
        EXPECT_EQ(Reading(written), reading) << written;
        EXPECT_EQ(RoundTrip(written), written);
        // B is still a key, its value its own.
        HiveText meta;
        Node root;
        ASSERT_TRUE(ParseRegistryText(written, meta, root, nullptr));
        const Node* b = FindChild(root, u"B");
        ASSERT_NE(b, nullptr) << written;
        EXPECT_EQ(b->values.size(), 1u);
    }
}

namespace {

// The key at `path` below `root`, or null.
const Node* KeyAt(const Node& root, const std::vector<std::u16string>& path)
{
    const Node* node = &root;
    for (const std::u16string& name : path)
        if (!(node = FindChild(*node, name)))
            return nullptr;
    return node;
}

// The values of each named key below the root ("K v=1 w=2; L ..."), strings
// as their UTF-8 text.
std::string KeyValues(const std::string& text, std::initializer_list<std::u16string_view> keys)
{
    HiveText meta;
    Node root;
    EXPECT_TRUE(ParseRegistryText(text, meta, root, nullptr));
    std::string out;
    for (std::u16string_view key : keys) {
        out += platform::text::ToUtf8(FromName(key));
        const Node* node = FindChild(root, key);
        if (!node) {
            out += " missing;";
            continue;
        }
        for (const Value& v : node->values) {
            const std::vector<std::uint8_t> data = v.DataCopy();
            std::wstring s;
            for (std::size_t i = 0; i + 3 < data.size(); i += 2)
                s += wchar_t(data[i] | data[i + 1] << 8);
            out += " " + platform::text::ToUtf8(FromName(v.name())) + "=" + platform::text::ToUtf8(s);
        }
        out += ";";
    }
    return out;
}

} // namespace

// Key lines as Debian's Wine 8 reads them, each tried with `wine reg query`
// and the file its server writes back: blanks before the '[', any text after
// the time, which is what strtoul reads there kept to 32 bits; the name
// decoded (escapes after the UTF-8, whose bytes that are none are dropped)
// and then split at each backslash, empty names skipped. Strings decode the
// same way. The block's value is the key's, no line is reported, and the
// written text reads back to the same.
TEST(RegistryFile, KeyLinesAreReadAsWineReadsThem)
{
    const std::vector<std::u16string> softwareK = {u"Software", u"K"};
    struct Case {
        const char* what;
        std::string lines;
        std::vector<std::u16string> path;
        std::int64_t secs; // -1: the line gives no time
        std::u16string value = u"k";
    } cases[] = {
        {"text after the time", R"([Software\\K] 17x)", softwareK, 17},
        {"text after a whole time", R"([Software\\K] 1700000000 junk)", softwareK, 1700000000},
        {"text in place of the time", R"([Software\\K]x)", softwareK, -1},
        {"a bracket in place of the time", R"([Software\\K]])", softwareK, -1},
        {"a tab before the time", "[Software\\\\K]\t1700000000", softwareK, 1700000000},
        {"carriage returns after the time", "[Software\\\\K] 1700000000\r\r", softwareK, 1700000000},
        {"a time past 32 bits", R"([Software\\K] 5000000000)", softwareK, 705032704},
        {"a time past 64 bits", R"([Software\\K] 99999999999999999999)", softwareK, 4294967295},
        {"a negative time", R"([Software\\K] -5)", softwareK, 4294967291},
        {"a plus sign", R"([Software\\K] +7)", softwareK, 7},
        {"a time in hex", R"([Software\\K] 0x10)", softwareK, 0},
        {"blanks before the key line", " \t\v\f\r[Software\\\\K] 1", softwareK, 1},
        {"an empty name between two", R"([Software\\\\K] 1)", softwareK, 1},
        {"separators first and last", R"([\\Software\\K\\] 1)", softwareK, 1},
        {"a separator in hex", R"([Software\x5cK] 1)", softwareK, 1},
        {"a separator in octal", R"([Software\134K] 1)", softwareK, 1},
        {"a hex escape without a digit", R"([Software\\K\x] 1)", {u"Software", u"Kx"}, 1},
        {"bytes that are no UTF-8",
         "[Software\\\\K\xff\xc3"
         "A\x80] 1",
         {u"Software", u"KA"},
         1},
        {"an overlong form", "[Software\\\\K\xc0\x80z\xe0\x80\xafz] 1", {u"Software", u"Kzz"}, 1},
        {"past U+10FFFF", "[Software\\\\K\xf4\x90\x80\x80z] 1", {u"Software", u"Kz"}, 1},
        {"an escape past such a byte",
         "[Software\\\\K\\\x85"
         "z] 1",
         {u"Software", u"Kz"},
         1},
        {"a hex escape across such a byte",
         "[Software\\\\K\\x4\x85"
         "1] 1",
         {u"Software", u"KA"},
         1},
        {"a surrogate in UTF-8", "[Software\\\\K\xed\xa0\x80] 1", {u"Software", u"K\xd800"}, 1},
        {"UTF-8 past the first plane",
         "[Software\\\\K\xf0\x9f\x98\x80] 1",
         {u"Software", u"K\xd83d\xde00"},
         1},
        {"a string's hex escape without a digit", "[K] 1\n\"v\"=\"\\xg\"", {u"K"}, 1, u"xg"},
        {"a string's bytes that are no UTF-8",
         "[K] 1\n\"v\"=\"\xff"
         "q\x80\xc3"
         "A\xc3\xa4\"",
         {u"K"},
         1,
         u"qA\u00e4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = kHeader + "\n[A] 1797098228\n\"a\"=\"1\"\n\n" + c.lines +
                                 (c.lines.find('\n') == std::string::npos ? "\n\"v\"=\"k\"\n" : "\n");
        HiveText meta;
        Node root;
        ASSERT_TRUE(ParseRegistryText(text, meta, root, nullptr));
        EXPECT_TRUE(meta.unreadLines.empty()) << meta.unreadLines[0].what;
        const Node* key = KeyAt(root, c.path);
        ASSERT_NE(key, nullptr);
        const Value* v = FindValue(*key, u"v");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->DataCopy(), Wide(c.value));
        if (c.secs >= 0) {
            EXPECT_EQ(key->modif, std::uint64_t(c.secs) * kTicksPerSecond + kTicks1601To1970);
        }
        EXPECT_EQ(FindChild(root, u"A")->values.size(), 1u);
        const std::string written = WriteRegistryText(meta, root);
        HiveText meta2;
        Node again;
        ASSERT_TRUE(ParseRegistryText(written, meta2, again, nullptr));
        ASSERT_NE(KeyAt(again, c.path), nullptr) << written;
        EXPECT_EQ(KeyAt(again, c.path)->modif, key->modif);
        EXPECT_EQ(FindValue(*KeyAt(again, c.path), u"v")->DataCopy(), Wide(c.value));
        EXPECT_EQ(RoundTrip(written), written);
    }
}

// A key whose block gives it no time keeps none: it takes no time from the
// key below it, in a file in tree order or not, and the written text
// (which gives it a time of 0) reads back the same.
TEST(RegistryFile, AKeyWithABlockButNoTimeKeepsNone)
{
    const std::string zed = "\n[Zed]\n\"c\"=\"1\"\n", last = "\n[Zed\\\\Last] 17x\n\"d\"=\"1\"\n";
    for (const std::string& text : {kHeader + zed + last, kHeader + last + zed}) {
        HiveText meta;
        Node root;
        ASSERT_TRUE(ParseRegistryText(text, meta, root, nullptr));
        ASSERT_NE(FindChild(root, u"Zed"), nullptr);
        EXPECT_EQ(FindChild(root, u"Zed")->modif, 0u) << text;
        const std::string written = WriteRegistryText(meta, root);
        EXPECT_EQ(RoundTrip(written), written);
    }
}

// The values of a block go to the key Wine gives them, whatever its key
// line holds after the name, wherever the block stands: of two blocks of
// one key the later one's values win, in the file read and in the written
// one, as Wine 8 reads both.
TEST(RegistryFile, EachBlockGoesToTheKeyWineGivesIt)
{
    const auto block = [](const std::string& keyLine, const std::string& values) {
        return "\n" + keyLine + "\n" + values;
    };
    const std::string first = block("[C] 1700000000\n#time=1d9a0b0c0d0e0f0", "\"v\"=\"first\"\n");
    const std::string odd = block("[C] 17x", "\"v\"=\"second\"\n");
    const std::string a = block("[A] 1700000000\n#time=1d9a0b0c0d0e0f0", "\"ok\"=\"1\"\n");
    struct Case {
        const char* what;
        std::string blocks;
        std::string values; // of C and A
    } cases[] = {
        {"after another key's block", first + a + odd, "C v=second;A ok=1;"},
        {"right after its own key's block", first + odd + a, "C v=second;A ok=1;"},
        {"amid another key's blocks", first + a + odd + block("[A] 1", "\"y\"=\"2\"\n"),
         "C v=second;A ok=1 y=2;"},
        {"at the end of the file", first + a + block("[B] 1", "\"b\"=\"1\"\n") + odd, "C v=second;A ok=1;"},
        {"before its own key's block",
         block("[C] 17x", "\"v\"=\"first\"\n") + a + block("[C] 1700000000", "\"v\"=\"second\"\n"),
         "C v=second;A ok=1;"},
        {"several blocks of one key",
         block("[C] 1", "\"v\"=\"1\"\n\"w\"=\"1\"\n") + a + block("[C] 17x", "\"v\"=\"2\"\n\"w\"=\"2\"\n") +
             block("[C] 1", "\"w\"=\"3\"\n") + block("[C]abc", "\"u\"=\"4\"\n"),
         "C u=4 v=2 w=3;A ok=1;"},
        {"under a key line with blanks before it", first + a + block("  [C] 1", "\"v\"=\"second\"\n"),
         "C v=second;A ok=1;"},
        {"with a block of the hive's own key between", first + a + block("[] 1", "\"v\"=\"root\"\n") + odd,
         "C v=second;A ok=1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = kHeader + c.blocks;
        EXPECT_EQ(KeyValues(text, {u"C", u"A"}), c.values);
        const std::string written = RoundTrip(text);
        EXPECT_EQ(KeyValues(written, {u"C", u"A"}), c.values) << written;
        EXPECT_EQ(RoundTrip(written), written);
    }
}

// The blank lines before a key line the reader keeps as it stood stay
// before it, the blank line a file's first block takes from its header
// included: the text is written back as it was, and again the same.
TEST(RegistryFile, BlankLinesBeforeAKeptKeyLineStay)
{
    const std::string keyA = "\n[A] 1797098228\n#time=1dd8a62345508de\n\"a\"=\"1\"\n";
    const std::string keyB = "\n[B] 1797098228\n#time=1dd8a62345508de\n\"b\"=\"1\"\n";
    struct Case {
        const char* what;
        std::string text;
        std::string written; // empty: the text itself
    } cases[] = {
        {"nothing but the header before it", "WINE REGISTRY Version 2\n\n\n[",
         "WINE REGISTRY Version 2\n\n\n[\n"},
        {"the header before it", kHeader + "\n\n[u\n\"v\"=\"1\"\n" + keyA, ""},
        {"the header just before it", kHeader + "[u\n\"v\"=\"1\"\n" + keyA, ""},
        {"a block before it", kHeader + keyA + "\n\n[u\n\"v\"=\"1\"\n" + keyB, ""},
        {"no blank line", kHeader + keyA + "[u\n\"v\"=\"1\"\n" + keyB, ""},
        {"lines of blanks", kHeader + keyA + "  \n\t\r\n[u\n" + keyB, ""},
        {"two of them", kHeader + keyA + "\n[u1\n\n\n[u2\n\"v\"=\"1\"\n" + keyB, ""},
        {"the hive's own key", kHeader + keyA + "\n\n[] 1\n\"v\"=\"1\"\n" + keyB,
         kHeader + "\n\n[] 1\n\"v\"=\"1\"\n" + keyA + keyB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string written = RoundTrip(c.text);
        EXPECT_EQ(written, c.written.empty() ? c.text : c.written);
        EXPECT_EQ(RoundTrip(written), written);
    }
}

// Option lines come back as they stood, carriage returns and all, however
// often the file is written.
TEST(RegistryFile, OptionLinesKeepTheirCarriageReturns)
{
    const std::string text =
        kHeader + "\n[A] 1797098228\n#time=1dd8a62345508de\n#opt\r\r\r\n;note\r\n" + "\"a\"=\"1\"\n";
    std::string written = text;
    for (int i = 0; i < 3; ++i) {
        written = RoundTrip(written);
        EXPECT_EQ(written, text) << i;
    }
}

namespace {

// A machine of `keys` keys below a few dozen vendors, each with a block,
// some with a second block of the same key later on, a few with a line that
// cannot be read; the blocks in tree order, or shuffled (a key's blocks keep
// their order).
std::string ManyKeys(std::size_t keys, bool shuffled)
{
    struct Block {
        std::vector<std::u16string> path;
        std::string text;
        std::size_t key;
    };
    std::vector<Block> blocks;
    for (std::size_t i = 0; i < keys; ++i) {
        const std::string vendor = (i % 3 ? "Vendor_" : "VENDOR") + std::to_string(i % 37);
        const std::string product = "Product" + std::to_string(i * 7919 % 100003);
        std::string key = "Software\\\\" + vendor + "\\\\" + product;
        std::vector<std::u16string> path = {u"Software", ToName(platform::text::FromUtf8(vendor)),
                                            ToName(platform::text::FromUtf8(product))};
        if (i % 5 == 0) {
            key += "\\\\Deeper";
            path.push_back(u"Deeper");
        }
        const std::string secs = std::to_string(1797098228 + i % 1000);
        // Most blocks have the key line's time to the tick, as Wine writes
        // it; some one of another second.
        char time[32];
        std::snprintf(time, sizeof time, "#time=%llx\n",
                      (unsigned long long)((1797098228ull + i % 1000 + (i % 11 == 0)) * kTicksPerSecond +
                                           kTicks1601To1970 + i % 7 * 1000));
        std::string text = "\n[" + key + "] " + secs + "\n" + (i % 4 ? time : "") +
                           "\"v\"=dword:" + std::to_string(10000000 + i) + "\n";
        if (i % 101 == 0)
            text += "\"bad\"=hex:zz\n";
        blocks.push_back(Block{path, text, i});
        if (i % 13 == 0)
            blocks.push_back(Block{path,
                                   "\n[" + key + "] " + secs + "\n\"w\"=\"" + std::to_string(i) +
                                       "\"\n\"v\"=dword:00000001\n",
                                   i});
    }
    auto treeOrder = [](const Block& a, const Block& b) {
        for (std::size_t i = 0; i < a.path.size() && i < b.path.size(); ++i)
            if (const int c = CompareNames(a.path[i], b.path[i]))
                return c < 0;
        return a.path.size() < b.path.size();
    };
    std::stable_sort(blocks.begin(), blocks.end(), treeOrder);
    if (shuffled) {
        std::mt19937 random(64);
        std::shuffle(blocks.begin(), blocks.end(), random);
        // A key's second block stays after its first.
        std::vector<std::size_t> first(keys, blocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            Block& b = blocks[i];
            if (first[b.key] == blocks.size())
                first[b.key] = i;
            else if (b.text.find("\"w\"") == std::string::npos)
                std::swap(b.text, blocks[first[b.key]].text);
        }
    }
    std::string text = kHeader;
    for (const Block& b : blocks)
        text += b.text;
    return text;
}

// Every key below `node`: its path, time and values, one a line.
void Dump(const Node& node, const std::string& path, std::string& out)
{
    out += path + " " + std::to_string(node.modif);
    for (const Value& v : node.values) {
        out += " " + platform::text::ToUtf8(FromName(v.name())) + ":";
        for (std::uint8_t b : v.DataCopy())
            out += std::to_string(b) + ",";
    }
    out += "\n";
    for (const NodeRef& child : node.children) {
        Name room;
        Dump(*child, path + "\\" + platform::text::ToUtf8(FromName(ViewName(child->name(), room))), out);
    }
}

} // namespace

// Blocks in any order give the tree the same blocks give in tree order:
// keys, times (those of keys without a block of their own too), values, the
// last of a name winning, and the lines that cannot be read.
TEST(RegistryFile, BlocksInAnyOrderGiveTheTreeOfTheSortedFile)
{
    for (std::size_t keys : {40u, 6000u}) {
        SCOPED_TRACE(keys);
        std::string dumps[2], written[2];
        for (int shuffled = 0; shuffled < 2; ++shuffled) {
            const std::string text = ManyKeys(keys, shuffled != 0);
            HiveText meta;
            Node root;
            ASSERT_TRUE(ParseRegistryText(text, meta, root, nullptr));
            EXPECT_EQ(meta.unreadLines.size(), (keys + 100) / 101);
            Dump(root, "", dumps[shuffled]);
            written[shuffled] = WriteRegistryText(meta, root);
        }
        EXPECT_TRUE(dumps[0] == dumps[1]);
        EXPECT_TRUE(written[0] == written[1]);
        EXPECT_EQ(RoundTrip(written[1]), written[1]);
    }
}

// Reading a shuffled file takes room in step with its keys: four times the
// keys, not much more than four times the room.
TEST(RegistryFile, ShuffledBlocksTakeRoomInStepWithTheKeys)
{
    auto room = [](std::size_t keys) {
        HiveText meta;
        Node root;
        EXPECT_TRUE(ParseRegistryText(ManyKeys(keys, true), meta, root, nullptr));
        return double(meta.arena->Held()) / double(keys);
    };
    const double small = room(4000), large = room(16000);
    EXPECT_LT(large, 1.5 * small) << small << " and " << large << " bytes a key";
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

// A key as deep as a program of the machine can make it (Wine reads, changes
// and saves one of 50,000 levels), in tree order or after a later key: read
// with the times of the keys above it, written back as it was, and let go
// of, all on a stack far smaller than one call a level would need.
TEST(RegistryFile, AKeyAHundredThousandLevelsDeepTakesNoStackOfItsDepth)
{
    constexpr std::size_t kLevels = 100000;
    char time[32];
    std::snprintf(time, sizeof time, "#time=%llx\n",
                  (unsigned long long)(1700000000ull * kTicksPerSecond + kTicks1601To1970));
    std::string path = "Software\\\\Deep";
    for (std::size_t i = 0; i < kLevels; ++i)
        path += "\\\\a";
    const std::string deep = "\n[" + path + "] 1700000000\n" + time + "\"v\"=\"x\"\n";
    const std::string later = "\n[Software\\\\Wine] 1700000000\n" + std::string(time) + "\"w\"=\"y\"\n";
    const struct {
        const char* order;
        std::string text;
    } cases[] = {
        {"in tree order", kHeader + deep + later},
        {"after a later key", kHeader + later + deep},
    };
    ASSERT_TRUE(testsupport::RunOnSmallStack(
        [&] {
            for (const auto& c : cases) {
                SCOPED_TRACE(c.order);
                auto meta = std::make_unique<HiveText>();
                auto root = std::make_unique<Node>();
                ASSERT_TRUE(ParseRegistryText(c.text, *meta, *root, nullptr));
                const Node* key = FindChild(*FindChild(*root, u"Software"), u"Deep");
                ASSERT_NE(key, nullptr);
                EXPECT_EQ(key->modif, 1700000000ull * kTicksPerSecond + kTicks1601To1970);
                std::size_t below = 0;
                for (; key->children.size() == 1; ++below)
                    key = key->children[0].get();
                EXPECT_EQ(below, kLevels);
                EXPECT_NE(FindValue(*key, u"v"), nullptr);
                EXPECT_TRUE(WriteRegistryText(*meta, *root) == kHeader + deep + later);
                root.reset();
                meta.reset();
            }
        },
        1 << 20));
}
