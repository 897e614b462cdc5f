// The .reg text the backups are made of, and the importer that reads it back:
// every value kind renders to the regedit form and comes back as the same
// type and bytes; damaged files are refused whole with their line.
#include <gtest/gtest.h>

#include "../TempPrefix.h"
#include "FixTestSupport.h"
#include "common/RegBackup.h"
#include "platform/regkey.h"
#include "registry/CleanSweep.h"
#include "registry/RegistryFixImport.h"

using namespace fixtest;
using platform::text::ToUtf8;

namespace {

// Renders one value to its .reg line and converts it to UTF-8 for comparison. A refused render
// fails the calling test but still returns the text produced.
std::string Line(const std::wstring& name, DWORD type, const std::vector<std::uint8_t>& data)
{
    std::u16string out;
    EXPECT_TRUE(RenderRegValueLine(out, name, type, data));
    return ToUtf8(platform::text::FromUtf16(out));
}

// Builds a whole .reg file in the form the backups use: UTF-16LE bytes starting with the
// byte-order mark, then RegBackupHeader, then the body.
std::vector<std::uint8_t> FileBytes(const std::u16string& body)
{
    return Utf16LEBytes(u"\xFEFF" + RegBackupHeader() + body);
}

// Passes 8-bit text through byte for byte, so the importer must detect the encoding and header
// itself.
std::vector<std::uint8_t> Narrow(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

struct Stored {
    // The type 0xFFFFFFFF with empty data stands for "no such key or value", so a missing value
    // never equals a real one.
    DWORD type = 0xFFFFFFFF;
    std::vector<std::uint8_t> data;
    bool operator==(const Stored&) const = default;
};

// Opens the key in the given view and reads one value. A missing key or value gives the sentinel
// Stored.
Stored Read(reg::HKEY root, const std::wstring& path, REGSAM view, const std::wstring& name)
{
    Stored s;
    reg::Key key;
    if (key.Open(root, path, KEY_READ | view) != LONG(ERROR_SUCCESS))
        return s;
    if (reg::QueryValue(key.get(), name, &s.type, &s.data) != LONG(ERROR_SUCCESS))
        s.type = 0xFFFFFFFF;
    return s;
}

} // namespace

// The quoted form is used only for REG_SZ data that is UTF-16 with exactly one terminator, no zero
// unit inside and no CR or LF. An odd byte count, a missing terminator or empty data falls back to
// hex(1). A DWORD that is not 4 bytes becomes hex(4); QWORD, EXPAND_SZ and MULTI_SZ are always hex
// of their type. An unnamed value is written as @.
TEST(RegFileFormat, ValueLinesTakeTheShortFormOnlyWhenItKeepsEveryByte)
{
    struct Case {
        std::wstring name;
        DWORD type;
        std::vector<std::uint8_t> data;
        std::string line;
    };
    const Case cases[] = {
        // clean strings
        {L"", REG_SZ, Wide(u"text"), "@=\"text\""},
        {L"e", REG_SZ, Wide(u""), "\"e\"=\"\""},
        {L"q\"b\\", REG_SZ, Wide(u"C:\\Path \"x\""), "\"q\\\"b\\\\\"=\"C:\\\\Path \\\"x\\\"\""},
        // strings the quoted form would change
        {L"s", REG_SZ, Wide(u"ab", 0), "\"s\"=hex(1):61,00,62,00"},
        {L"s", REG_SZ, Wide(std::u16string(u"a\0b", 3)), "\"s\"=hex(1):61,00,00,00,62,00,00,00"},
        {L"s", REG_SZ, Wide(u"a\r\nb"), "\"s\"=hex(1):61,00,0d,00,0a,00,62,00,00,00"},
        {L"s", REG_SZ, Bytes({0x61, 0x00, 0x00}), "\"s\"=hex(1):61,00,00"},
        {L"s", REG_SZ, {}, "\"s\"=hex(1):"},
        // numbers
        {L"d", REG_DWORD, Bytes({0x2a, 0, 0, 0}), "\"d\"=dword:0000002a"},
        {L"d", REG_DWORD, Bytes({1, 2, 3}), "\"d\"=hex(4):01,02,03"},
        {L"q", REG_QWORD, Bytes({0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}),
         "\"q\"=hex(b):88,77,66,55,44,33,22,11"},
        // everything else as hex of its type
        {L"b", REG_BINARY, Bytes({0x00, 0xff, 0x10}), "\"b\"=hex:00,ff,10"},
        {L"b", REG_BINARY, {}, "\"b\"=hex:"},
        {L"x", REG_EXPAND_SZ, Wide(u"%a%"), "\"x\"=hex(2):25,00,61,00,25,00,00,00"},
        {L"m", REG_MULTI_SZ, Wide(std::u16string(u"a\0b", 3), 2),
         "\"m\"=hex(7):61,00,00,00,62,00,00,00,00,00"},
        {L"n", REG_NONE, Bytes({0, 0}), "\"n\"=hex(0):00,00"},
        {L"", 0xffff0007, Bytes({3, 0, 0, 0}), "@=hex(ffff0007):03,00,00,00"},
    };
    // Every rendered line must end in CRLF.
    for (const Case& c : cases)
        EXPECT_EQ(Line(c.name, c.type, c.data), c.line + "\r\n") << ToUtf8(c.name) << " type " << c.type;
}

// 700 bytes take three characters each ("xx,"), so with two spaces of indent and ",\" at the end
// about 25 bytes fit on a line. That gives roughly 28 lines, hence more than 25. Importing the
// wrapped text back shows that the continuation form parses.
TEST(RegFileFormat, LongHexWrapsBeforeColumnEightyAndReadsBack)
{
    std::vector<std::uint8_t> data(700);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i * 7);
    const std::string text = Line(L"a rather long value name that pushes the first line", REG_BINARY, data);

    std::size_t lines = 0, start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, end - start);
        EXPECT_LE(line.size(), 80u) << line;
        if (lines > 0) {
            EXPECT_EQ(line.rfind("  ", 0), 0u) << line;
        }
        if (end + 2 < text.size()) {
            EXPECT_EQ(line.substr(line.size() - 2), ",\\") << line;
        }
        ++lines;
        start = end + 2;
    }
    EXPECT_GT(lines, 25u);

    TempPrefix prefix;
    std::u16string body = u"\r\n[HKEY_CURRENT_USER\\Software\\Wrap]\r\n";
    body += platform::text::ToUtf16(platform::text::FromUtf8(text));
    const RegImportResult r = ImportRegBytes(FileBytes(body), k64);
    ASSERT_EQ(r.code, LONG(ERROR_SUCCESS)) << ToUtf8(r.message) << " line " << r.line;
    EXPECT_EQ(Read(reg::HKEY_CURRENT_USER, L"Software\\Wrap", k64,
                   L"a rather long value name that pushes the first line"),
              (Stored{REG_BINARY, data}));
}

TEST(RegFileFormat, NamesWithLineBreaksAreRefused)
{
    std::u16string out;
    EXPECT_FALSE(RenderRegValueLine(out, L"two\nlines", REG_SZ, Wide(u"x")));
    EXPECT_FALSE(RenderRegKeyLine(out, L"HKEY_CURRENT_USER\\Software\\a\rb"));
    EXPECT_TRUE(out.empty());
}

// Whatever a key holds comes back from its exported text as the same types
// and bytes: the export of the fixes and the importer agree on every kind.
TEST(RegFileFormat, EveryValueKindSurvivesExportAndImport)
{
    // The key path holds non-ASCII letters and CJK characters, so key names must also survive
    // UTF-16 export and import.
    TempPrefix prefix;
    const std::wstring path = L"Software\\Vendor\\Gr\u00fc\u00dfe \u4e2d\u6587";
    // A period of 251 lines up with no power of two, so a dropped or shifted chunk of the 9000
    // bytes would not compare equal.
    std::vector<std::uint8_t> big(9000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = std::uint8_t(i % 251);
    const struct {
        std::wstring name;
        DWORD type;
        std::vector<std::uint8_t> data;
    } values[] = {
        {L"", REG_SZ, Wide(u"default")},
        {L"quote\"back\\slash", REG_SZ, Wide(u"C:\\Program Files\\\"x\"\\")},
        {L"\u00fcml\u00e4ut \u4e2d", REG_SZ, Wide(u"\u4e2d\u6587 \u00df")},
        {L"lone surrogate", REG_SZ, Wide(std::u16string(1, char16_t(0xD800)))},
        {L"no terminator", REG_SZ, Wide(u"xy", 0)},
        {L"expand", REG_EXPAND_SZ, Wide(u"%SystemRoot%\\x.dll")},
        {L"multi", REG_MULTI_SZ, Wide(std::u16string(u"one\0two", 7), 2)},
        {L"dword", REG_DWORD, Bytes({0xef, 0xbe, 0xad, 0xde})},
        {L"qword", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {L"none", REG_NONE, {}},
        {L"big", REG_BINARY, big},
        {L"devprop", 0xffff0012, Bytes({9, 8, 7})},
    };
    for (const auto& v : values)
        ASSERT_EQ(Put(reg::HKEY_LOCAL_MACHINE, path, k64, v.name, v.type, v.data), LONG(ERROR_SUCCESS));
    ASSERT_EQ(PutString(reg::HKEY_LOCAL_MACHINE, path + L"\\Sub\\Deeper", k64, L"leaf", L"1"),
              LONG(ERROR_SUCCESS));
    MakeKey(reg::HKEY_LOCAL_MACHINE, path + L"\\Empty", k64);

    std::u16string text;
    // The export covers the whole tree. The hives are captured after the export and before the
    // delete, so the comparison at the end is against the planted state.
    ASSERT_EQ(CCleanSweep::ExportKeyTree(reg::HKEY_LOCAL_MACHINE, path, true, text), LONG(ERROR_SUCCESS));
    const Hives before = ReadHives(prefix.Root());
    // Checking that the key is gone proves the import really recreates the tree instead of finding
    // it already there.
    ASSERT_EQ(reg::DeleteTree(reg::HKEY_LOCAL_MACHINE, path, k64), LONG(ERROR_SUCCESS));
    ASSERT_FALSE(KeyExists(reg::HKEY_LOCAL_MACHINE, path, k64));

    const RegImportResult r = ImportRegBytes(FileBytes(text), k64);
    ASSERT_EQ(r.code, LONG(ERROR_SUCCESS)) << ToUtf8(r.message) << " line " << r.line;
    // Four keys: the path itself, Sub, Sub\Deeper and Empty. The values are the twelve planted
    // ones plus "leaf".
    EXPECT_EQ(r.keys, 4u);
    EXPECT_EQ(r.values, std::size(values) + 1);
    for (const auto& v : values)
        EXPECT_EQ(Read(reg::HKEY_LOCAL_MACHINE, path, k64, v.name), (Stored{v.type, v.data}))
            << ToUtf8(v.name);
    EXPECT_TRUE(KeyExists(reg::HKEY_LOCAL_MACHINE, path + L"\\Empty", k64));
    // Equal hive text means that, apart from key times, even value order and the empty key are as
    // before.
    EXPECT_EQ(ReadHives(prefix.Root()), before);
}

TEST(RegFileFormat, ADamagedFileChangesNothingAndNamesItsLine)
{
    const struct {
        std::string text;
        std::size_t line;
    } cases[] = {
        {"REGEDIT5\r\n", 1},
        {"", 1},
        {"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n\"v\"=\"1\"\r\n"
         "[HKEY_CURRENT_USER\\Software\\B\r\n",
         5},
        {"Windows Registry Editor Version 5.00\r\n[HKEY_NOWHERE\\X]\r\n", 2},
        {"Windows Registry Editor Version 5.00\r\n\"v\"=\"outside a key\"\r\n", 2},
        {"Windows Registry Editor Version 5.00\r\n[HKCU\\Software\\A]\r\n\"v\"=hex:0g\r\n", 3},
        {"Windows Registry Editor Version 5.00\r\n[HKCU\\Software\\A]\r\n\"v\"=hex:01,\\\r\n", 3},
        {"Windows Registry Editor Version 5.00\r\n[HKCU\\Software\\A]\r\n\"v\"=dword:123456789\r\n", 3},
        {"Windows Registry Editor Version 5.00\r\n[HKCU\\Software\\A]\r\n\"v\"=\"open\r\n", 3},
        {"Windows Registry Editor Version 5.00\r\n[HKCU\\Software\\A]\r\n\"v\"=\"bad \\n escape\"\r\n", 3},
        {"Windows Registry Editor Version 5.00\r\n[HKCU\\Software\\A]\r\n\"v\"=str:\"x\"\r\n", 3},
        {"Windows Registry Editor Version 5.00\r\n[-HKEY_LOCAL_MACHINE]\r\n", 2},
    };
    // One prefix serves all cases, so the final hive comparison shows that no case left any change
    // behind.
    TempPrefix prefix;
    const Hives before = ReadHives(prefix.Root());
    for (const auto& c : cases) {
        const RegImportResult r = ImportRegBytes(Narrow(c.text), k64);
        EXPECT_EQ(r.code, LONG(ERROR_NOT_REGISTRY_FILE)) << c.text;
        EXPECT_EQ(r.line, c.line) << c.text;
        EXPECT_FALSE(r.message.empty());
        EXPECT_FALSE(KeyExists(reg::HKEY_CURRENT_USER, L"Software\\A", k64)) << c.text;
    }
    EXPECT_EQ(ReadHives(prefix.Root()), before);
}

TEST(RegFileFormat, ReadsRegedit4AnsiUtf8AndDeletionLines)
{
    // Software\Gone and the value Keep\drop are planted so that the deletion lines in the file
    // have something to remove.
    TempPrefix prefix;
    ASSERT_EQ(PutString(reg::HKEY_CURRENT_USER, L"Software\\Gone", k64, L"x", L"1"), LONG(ERROR_SUCCESS));
    ASSERT_EQ(PutString(reg::HKEY_CURRENT_USER, L"Software\\Keep", k64, L"drop", L"1"), LONG(ERROR_SUCCESS));

    // REGEDIT4: 8-bit text in the ANSI code page, string data of hex(2) and
    // hex(7) as 8-bit bytes.
    const std::string ansi = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Old]\r\n"
                             "\"n\xe4me\"=\"v\xe4l\"\r\n"
                             "\"exp\"=hex(2):25,41,25,00\r\n"
                             "\"list\"=hex(7):61,00,e4,00,00\r\n"
                             "\r\n[-HKEY_CURRENT_USER\\Software\\Gone]\r\n"
                             "\r\n[HKEY_CURRENT_USER\\Software\\Keep]\r\n\"drop\"=-\r\n";
    // In REGEDIT4 the byte 0xE4 must read as ä. hex(2) bytes 25,41,25,00 widen to the UTF-16
    // string %A% with its terminator, and hex(7) gives "a" and "ä" with a double terminator. A
    // [-key] line removes the key, while "drop"=- removes only the value and leaves Keep in place.
    RegImportResult r = ImportRegBytes(Narrow(ansi), k64);
    ASSERT_EQ(r.code, LONG(ERROR_SUCCESS)) << ToUtf8(r.message) << " line " << r.line;
    EXPECT_EQ(Read(reg::HKEY_CURRENT_USER, L"Software\\Old", k64, L"n\u00e4me"),
              (Stored{REG_SZ, Wide(u"v\u00e4l")}));
    EXPECT_EQ(Read(reg::HKEY_CURRENT_USER, L"Software\\Old", k64, L"exp"),
              (Stored{REG_EXPAND_SZ, Wide(u"%A%")}));
    EXPECT_EQ(Read(reg::HKEY_CURRENT_USER, L"Software\\Old", k64, L"list"),
              (Stored{REG_MULTI_SZ, Wide(std::u16string(u"a\0\u00e4", 3), 2)}));
    EXPECT_FALSE(KeyExists(reg::HKEY_CURRENT_USER, L"Software\\Gone", k64));
    EXPECT_TRUE(KeyExists(reg::HKEY_CURRENT_USER, L"Software\\Keep", k64));
    EXPECT_FALSE(ValueExists(reg::HKEY_CURRENT_USER, L"Software\\Keep", k64, L"drop"));

    // Version 5 in UTF-8 with its mark, short root names.
    const std::string utf8 =
        "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n[HKCU\\Software\\New]\r\n"
        "\"\xE4\xB8\xAD\"=dword:00000001\r\n";
    // The UTF-8 mark is skipped, HKCU is accepted for HKEY_CURRENT_USER, and the three-byte UTF-8
    // name must read as U+4E2D.
    r = ImportRegBytes(Narrow(utf8), k64);
    ASSERT_EQ(r.code, LONG(ERROR_SUCCESS)) << ToUtf8(r.message);
    EXPECT_EQ(Read(reg::HKEY_CURRENT_USER, L"Software\\New", k64, L"\u4e2d"),
              (Stored{REG_DWORD, Bytes({1, 0, 0, 0})}));
}

// A path spelt otherwise than it is kept comes back as each of its keys is
// kept, in the view it names; a component that is not there stays as
// written, and so does every one after it.
TEST(RegFileFormat, StoredRegPathSpellsEachKeyAsTheViewKeepsIt)
{
    TempPrefix prefix;
    // The path components in this test exist with mixed case, so each case shows which view's
    // spelling is taken.
    MakeKey(reg::HKEY_LOCAL_MACHINE, L"Software\\MixedVendor\\AppKey\\Sub", k64);
    // The 32-bit view keeps its own copy below Wow6432Node, spelt otherwise.
    MakeKey(reg::HKEY_LOCAL_MACHINE, L"Software\\mixedVendor\\APPKEY32", k32);
    MakeKey(reg::HKEY_CURRENT_USER, L"Software\\Classes\\.MiXed\\ShellNew", k64);
    const struct {
        reg::HKEY root;
        std::wstring base;
        std::wstring rest;
        REGSAM view;
        std::wstring stored;
    } cases[] = {
        {reg::HKEY_LOCAL_MACHINE, L"", L"SOFTWARE\\mixedvendor\\appkey\\SUB", k64,
         L"Software\\MixedVendor\\AppKey\\Sub"},
        {reg::HKEY_LOCAL_MACHINE, L"", L"software\\MIXEDVENDOR\\appkey32", k32,
         L"Software\\mixedVendor\\APPKEY32"},
        {reg::HKEY_LOCAL_MACHINE, L"", L"software\\MIXEDVENDOR\\appkey", k32,
         L"Software\\mixedVendor\\appkey"},
        {reg::HKEY_LOCAL_MACHINE, L"", L"software\\mixedvendor\\Gone\\APPKEY", k64,
         L"Software\\MixedVendor\\Gone\\APPKEY"},
        {reg::HKEY_CURRENT_USER, L"Software\\Classes", L".mixed\\shellnew", k64, L".MiXed\\ShellNew"},
    };
    // In the k32 case for "appkey" only Software\mixedVendor exists in that view, so those two
    // components take its spelling and appkey stays as written. In the last case only the part
    // after the base is returned, spelt as kept below Software\Classes.
    for (const auto& c : cases)
        EXPECT_EQ(ToUtf8(StoredRegPath(c.root, c.base, c.rest, c.view)), ToUtf8(c.stored)) << ToUtf8(c.rest);
}
