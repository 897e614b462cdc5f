// log_file_test.cpp - the technical-support log: the exact text of every
// element and item line, the order of the sections, escaping of outside text
// in every element (checked with an XML reader), and saving.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include <pugixml.hpp>

#include "TempPrefix.h"
#include "platform/library.h"
#include "platform/text.h"
#include "registry/LogFile.h"
#include "tests/support/DeepFolders.h"

namespace {

// Renders are wide strings, but std::regex and pugixml are given narrow text here, so each render
// goes through UTF-8 first.
std::string Utf8(const std::wstring& s)
{
    return platform::text::ToUtf8(s);
}

// Every problem built here has the value name "name" and the value "C:\a.exe", so each expected
// FoundItem line below shows valuename="name" value="C:\a.exe". checked defaults to 1 and renders
// as checkedforcleaning="yes"; 0 renders as "no".
CRegistryProblem Problem(const wchar_t* key, REGPROBLEM_TYPE type, BOOL is64, LONG checked = 1)
{
    CRegistryProblem p(key, L"name", L"C:\\a.exe", type, is64);
    p.checked = checked;
    return p;
}

} // namespace

TEST(LogFile, EmptyLogAndMetaLine)
{
    // A log with default settings and nothing added renders only the root element's open and close
    // lines. No section appears, not even an empty one.
    LogFile log(LogSettings{});
    EXPECT_EQ(log.Render(), L"<Sorvane>\n</Sorvane>\n");

    // The time attribute is matched only by its shape: six groups of digits, the third four wide.
    // The check therefore does not depend on the clock.
    log.SetMetaInfo(std::make_unique<MetaInfo>(L"Sorvane Tech-Support Log"));
    const std::string text = Utf8(log.Render());
    EXPECT_TRUE(std::regex_match(
        text, std::regex("<Sorvane>\n<Meta info=\"Sorvane Tech-Support Log\" "
                         "time=\"\\d\\d-\\d\\d-\\d{4}-\\d\\d-\\d\\d-\\d\\d\"/>\n</Sorvane>\n")))
        << text;
}

TEST(LogFile, ElementLines)
{
    // Each case owns its element. The array holds unique_ptrs moved in, and the loop below reads
    // them by reference.
    struct Case {
        std::unique_ptr<LogElement> element;
        const wchar_t* expected;
    };
    // The second argument picks the tag: true renders RegKey_64bit and false renders RegKey, as
    // the child key added at the subkey line shows.
    auto key64 = std::make_unique<RegKey>(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes", true);
    auto value = std::make_unique<RegValue>(L"Path", REG_SZ, L"%SystemRoot%\\a.dll,1", true);
    value->AddDetectedFile(std::make_unique<File>(L"%SystemRoot%\\a.dll", L"C:\\windows\\a.dll", L"0123"));
    value->AddDetectedClassId(
        std::make_unique<ClassID>(L"{C}", L"Title", L"Could not resolve ClassID {C}, key does not exist"));
    key64->AddValue(std::move(value));
    key64->AddSubKey(std::make_unique<RegKey>(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.txt", false));
    // The file is added after the value and the subkey, yet the expected text puts it first. A key
    // renders its detected files, then its values, then its subkeys, whatever the order of adding.
    // Inside the value, the file likewise comes before the class ID.
    key64->AddDetectedFile(std::make_unique<File>(L"k.exe", L"k.exe", L"md5"));

    // A directory renders its files in the order added, then its subfolders. The empty subfolder
    // still gets an open and a close line.
    auto folder = std::make_unique<Directory>(L"%TEMP%", L"C:\\users\\me\\Temp");
    folder->AddFile(
        std::make_unique<File>(L"C:\\users\\me\\Temp\\x.lnk", L"C:\\users\\me\\Temp\\x.lnk", L"m1"));
    folder->AddFile(std::make_unique<File>(L"C:\\target.exe", L"C:\\target.exe", L"m2"));
    auto sub = std::make_unique<Directory>(L"C:\\users\\me\\Temp\\sub", L"C:\\users\\me\\Temp\\sub");
    folder->AddSubFolder(std::move(sub));

    // Both ClassID forms are covered: with three texts it has no child, and with a fourth argument
    // its File renders inside it. An empty md5 renders as an empty attribute rather than being
    // dropped. A type code with no name renders through the fallback text checked in TypeNames.
    Case cases[] = {
        {std::move(key64),
         L"<RegKey_64bit name=\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\">\n"
         L"<File name=\"k.exe\" expanded-name=\"k.exe\" md5=\"md5\"/>\n"
         L"<RegValue name=\"Path\" type=\"REG_SZ\" data=\"%SystemRoot%\\a.dll,1\">\n"
         L"<File name=\"%SystemRoot%\\a.dll\" expanded-name=\"C:\\windows\\a.dll\" md5=\"0123\"/>\n"
         L"<ClassID value=\"{C}\" title=\"Title\" resolved-symbol=\"Could not resolve ClassID {C}, key does "
         L"not exist\">\n"
         L"</ClassID>\n"
         L"</RegValue>\n"
         L"<RegKey name=\"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.txt\">\n"
         L"</RegKey>\n"
         L"</RegKey_64bit>\n"},
        {std::move(folder),
         L"<Directory name=\"%TEMP%\" expanded-name=\"C:\\users\\me\\Temp\">\n"
         L"<File name=\"C:\\users\\me\\Temp\\x.lnk\" expanded-name=\"C:\\users\\me\\Temp\\x.lnk\" "
         L"md5=\"m1\"/>\n"
         L"<File name=\"C:\\target.exe\" expanded-name=\"C:\\target.exe\" md5=\"m2\"/>\n"
         L"<Directory name=\"C:\\users\\me\\Temp\\sub\" expanded-name=\"C:\\users\\me\\Temp\\sub\">\n"
         L"</Directory>\n"
         L"</Directory>\n"},
        {std::make_unique<ClassID>(L"{S}", L"T", L"C:\\s.dll",
                                   std::make_unique<File>(L"C:\\s.dll", L"C:\\s.dll", L"m")),
         L"<ClassID value=\"{S}\" title=\"T\" resolved-symbol=\"C:\\s.dll\">\n"
         L"<File name=\"C:\\s.dll\" expanded-name=\"C:\\s.dll\" md5=\"m\"/>\n"
         L"</ClassID>\n"},
        {std::make_unique<MyProcess>(L"C:\\windows\\explorer.exe", L""),
         L"<Process name=\"C:\\windows\\explorer.exe\" md5=\"\"/>\n"},
        {std::make_unique<Host>(L"server", L"10.0.0.5"), L"<Host name=\"server\" ip=\"10.0.0.5\"/>\n"},
        {std::make_unique<RegValue>(L"v", 5, L"N/A", false),
         L"<RegValue name=\"v\" type=\"Undefined reg type: 5\" data=\"N/A\">\n</RegValue>\n"},
    };
    // Rendering twice must give the same text both times, so Render cannot add to text kept from
    // an earlier call.
    for (auto& c : cases) {
        EXPECT_EQ(c.element->Render(), c.expected);
        EXPECT_EQ(c.element->Render(), c.expected) << "a second render rebuilds the same text";
    }
}

// A chain of keys as deep as a program of the machine can make one (Wine
// keeps keys 50,000 levels deep), written and let go of on a small stack:
// neither takes a call per level, and the text is the one a key per line
// gives.
TEST(LogFile, DeepKeysOffTheStack)
{
    // 100000 levels is twice the depth quoted above.
    constexpr int kLevels = 100000;
    // The lambda runs on a stack of 64 << 10 = 65536 bytes. If rendering or freeing used a call
    // per level, 100000 frames would not fit, so finishing at all is part of the check.
    ASSERT_TRUE(testsupport::RunOnSmallStack(
        [] {
            auto top = std::make_unique<RegKey>(L"k", false);
            RegKey* deepest = top.get();
            // Level 0 is the 32-bit top key and every odd level is made 64-bit, so the tags
            // alternate RegKey, RegKey_64bit down the chain.
            for (int i = 1; i < kLevels; ++i) {
                auto below = std::make_unique<RegKey>(L"k", i % 2 == 1);
                RegKey* next = below.get();
                deepest->AddSubKey(std::move(below));
                deepest = next;
            }
            // The single value sits on the deepest key, so its lines come between the last opening
            // tag and the first closing one.
            deepest->AddValue(std::make_unique<RegValue>(L"v", REG_SZ, L"d", false));
            std::wstring expected;
            for (int i = 0; i < kLevels; ++i)
                expected += i % 2 == 0 ? L"<RegKey name=\"k\">\n" : L"<RegKey_64bit name=\"k\">\n";
            expected += L"<RegValue name=\"v\" type=\"REG_SZ\" data=\"d\">\n</RegValue>\n";
            // Closing tags run from level 99999 back to level 0. 99999 is odd, so the first one
            // written is </RegKey_64bit>.
            for (int i = kLevels; i-- > 0;)
                expected += i % 2 == 0 ? L"</RegKey>\n" : L"</RegKey_64bit>\n";
            // The comparison goes through EXPECT_TRUE so that a failure does not print two strings
            // of several megabytes.
            EXPECT_TRUE(top->Render() == expected);
            // Freeing the chain inside the lambda keeps its destruction on the small stack as well
            // as the render.
            top.reset();
        },
        64 << 10));
}

TEST(LogFile, TypeNames)
{
    // Codes with an entry render their name. Any other code, such as 5 or 6 between the named
    // ones, renders as "Undefined reg type: " followed by the decimal code.
    const std::pair<DWORD, const wchar_t*> names[] = {
        {0, L"REG_NONE"},
        {1, L"REG_SZ"},
        {2, L"REG_EXPAND_SZ"},
        {3, L"REG_BINARY"},
        {4, L"REG_DWORD"},
        {7, L"REG_MULTI_SZ"},
        {11, L"REG_QWORD"},
        {5, L"Undefined reg type: 5"},
        {6, L"Undefined reg type: 6"},
    };
    for (const auto& [type, name] : names)
        EXPECT_EQ(RegValueTypeName(type), name);
}

TEST(LogFile, ItemLines)
{
    // The '&' in the shortcut's path comes out as &amp;. With is64 FALSE, the path goes into the
    // plain key attribute.
    CRegFoundLogItem shortcut(
        Problem(L"C:\\Users\\me\\Desktop\\Tom & Jerry.lnk", REGPROBLEM_SHORTCUTS, FALSE));
    // cleaned set to 1 renders cleaned="yes". The next item leaves it unset and gets "no".
    shortcut.cleaned = 1;
    EXPECT_EQ(shortcut.Render(),
              L"<FoundItem key=\"C:\\Users\\me\\Desktop\\Tom &amp; Jerry.lnk\" value=\"C:\\a.exe\" "
              L"valuename=\"name\" type=\"Program Shortcuts\" checkedforcleaning=\"yes\" "
              L"cleaned=\"yes\"/>\n");

    // is64 TRUE moves the key into a key_64bit attribute, and checked 0 renders
    // checkedforcleaning="no".
    CRegFoundLogItem found64(Problem(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\x", REGPROBLEM_SHARED_DLLS, TRUE, 0));
    EXPECT_EQ(found64.Render(),
              L"<FoundItem key_64bit=\"HKEY_LOCAL_MACHINE\\SOFTWARE\\x\" value=\"C:\\a.exe\" "
              L"valuename=\"name\" type=\"Shared DLLS\" checkedforcleaning=\"no\" cleaned=\"no\"/>\n");

    // The ignored text is split at its backslash into the key and the rest, and the rest is split
    // at '|' into value and valuename. The piece after a second '|' ("n") is not in the line. Both
    // pieces are escaped: '<' becomes &lt; and '"' becomes &quot;.
    CRegIgnoredLogItem ignored(L"HKEY_CLASSES_ROOT\\x<y|v\"|n", REGPROBLEM_EMPTY_KEYS);
    EXPECT_EQ(ignored.Render(), L"<IgnoredItem key=\"HKEY_CLASSES_ROOT\" value=\"x&lt;y\" "
                                L"valuename=\"v&quot;\" type=\"EmptyKeys\"/>\n");

    // Category names are indexed by problem type, in the order of the type codes.
    const wchar_t* names[] = {L"COM/ActiveX",       L"Uninstall Entries", L"Font Entries",   L"Shared DLLS",
                              L"Application Path",  L"Help Files",        L"Startup Items",  L"File Path",
                              L"Program Shortcuts", L"EmptyKeys",         L"FileAssociation"};
    for (int i = 0; i < kRegProblemTypeCount; ++i)
        EXPECT_EQ(RegLogCategoryName(i), names[i]);
    // Index 11, one past the last type, and index -1 both give an empty name rather than reading
    // outside the table.
    EXPECT_EQ(RegLogCategoryName(11), L"");
    EXPECT_EQ(RegLogCategoryName(-1), L"");
}

TEST(LogFile, SectionsInOrderAndOnlyWhenFilled)
{
    LogFile log(LogSettings{});
    // Items and system entries are added in mixed order. The render puts the sections in a fixed
    // order (Processes, Registry, Hosts, FileSystem, IgnoredItems, ScanDetectedItems) and keeps
    // insertion order inside each one. So K1 comes before K2 although other entries were added
    // between them.
    log.AddDetectedItem(std::make_unique<CRegFoundLogItem>(Problem(L"K1", REGPROBLEM_COM_ACTIVEX, FALSE)));
    log.AddIgnoredItem(std::make_unique<CRegIgnoredLogItem>(L"K\\v|n", REGPROBLEM_COM_ACTIVEX));
    log.AddDirectory(std::make_unique<Directory>(L"D", L"D"));
    log.AddHost(std::make_unique<Host>(L"h", L"1.2.3.4"));
    log.AddRegistryKey(std::make_unique<RegKey>(L"R", false));
    log.AddProcess(std::make_unique<MyProcess>(L"P", L"m"));
    log.AddDetectedItem(std::make_unique<CRegFoundLogItem>(Problem(L"K2", REGPROBLEM_COM_ACTIVEX, FALSE)));

    const std::wstring expected =
        L"<Sorvane>\n"
        L"<Processes>\n<Process name=\"P\" md5=\"m\"/>\n</Processes>\n"
        L"<Registry>\n<RegKey name=\"R\">\n</RegKey>\n</Registry>\n"
        L"<Hosts>\n<Host name=\"h\" ip=\"1.2.3.4\"/>\n</Hosts>\n"
        L"<FileSystem>\n<Directory name=\"D\" expanded-name=\"D\">\n</Directory>\n</FileSystem>\n"
        L"<IgnoredItems>\n<IgnoredItem key=\"K\" value=\"v\" valuename=\"n\" "
        L"type=\"COM/ActiveX\"/>\n</IgnoredItems>\n"
        L"<ScanDetectedItems>\n"
        L"<FoundItem key=\"K1\" value=\"C:\\a.exe\" valuename=\"name\" type=\"COM/ActiveX\" "
        L"checkedforcleaning=\"yes\" "
        L"cleaned=\"no\"/>\n"
        L"<FoundItem key=\"K2\" value=\"C:\\a.exe\" valuename=\"name\" type=\"COM/ActiveX\" "
        L"checkedforcleaning=\"yes\" "
        L"cleaned=\"no\"/>\n"
        L"</ScanDetectedItems>\n"
        L"</Sorvane>\n";
    // No Meta line appears because SetMetaInfo was never called.
    EXPECT_EQ(log.Render(), expected);

    // A new collection replaces the system sections; the items stay.
    log.ClearSystemSections();
    // After the clear, the Processes and Hosts sections are gone, while the ignored and detected
    // items still render.
    EXPECT_EQ(log.Render().find(L"<Processes>"), std::wstring::npos);
    EXPECT_EQ(log.Render().find(L"<Hosts>"), std::wstring::npos);
    EXPECT_NE(log.Render().find(L"<IgnoredItems>"), std::wstring::npos);
    EXPECT_NE(log.Render().find(L"K2"), std::wstring::npos);
}

// Text from the machine - hosts lines, paths, registry names and data,
// process paths - must not change the document's structure in any element:
// an XML reader must find exactly the elements the log wrote, with the
// original texts in their attributes.
TEST(LogFile, OutsideTextIsEscapedInEveryElement)
{
    // The text holds every XML special character, a tab, the control character U+0001, and a run
    // that, if written unescaped, would end the attribute and the element and open an Injected
    // element.
    const std::wstring evil = L"a&b<c>\"d\"'e'\tf\x01g\"/><Injected x=\"";
    // No XML document holds U+0001: the log shows its picture instead.
    const std::wstring shown = L"a&b<c>\"d\"'e'\tf\u2401g\"/><Injected x=\"";
    LogFile log(LogSettings{});
    // Each text field of each element type gets the same text, so one render exercises the
    // escaping of all of them.
    log.SetMetaInfo(std::make_unique<MetaInfo>(evil));
    log.AddProcess(std::make_unique<MyProcess>(evil, evil));
    auto key = std::make_unique<RegKey>(evil, false);
    auto value = std::make_unique<RegValue>(evil, REG_SZ, evil, false);
    value->AddDetectedFile(std::make_unique<File>(evil, evil, evil));
    value->AddDetectedClassId(
        std::make_unique<ClassID>(evil, evil, evil, std::make_unique<File>(evil, evil, evil)));
    key->AddValue(std::move(value));
    log.AddRegistryKey(std::move(key));
    log.AddHost(std::make_unique<Host>(evil, evil));
    auto folder = std::make_unique<Directory>(evil, evil);
    folder->AddFile(std::make_unique<File>(evil, evil, evil));
    log.AddDirectory(std::move(folder));
    // The text has no backslash or '|', so the three pieces split apart cleanly into "k", "v" and
    // "n", each followed by it.
    log.AddIgnoredItem(std::make_unique<CRegIgnoredLogItem>(L"k" + evil + L"\\v" + evil + L"|n" + evil,
                                                            REGPROBLEM_FILE_REFERENCES));
    // Key, value name and value all carry the text, and is64 TRUE puts the key in key_64bit.
    CRegistryProblem problem(evil, evil, evil, REGPROBLEM_FILE_REFERENCES, TRUE);
    log.AddDetectedItem(std::make_unique<CRegFoundLogItem>(problem));

    const std::string text = Utf8(log.Render());
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_string(text.c_str());
    // ASSERT stops the test here so the walks below never run on a half-read document. The message
    // shows the parser's reason and the whole text.
    ASSERT_TRUE(parsed) << parsed.description() << "\n" << text;

    // No element named Injected exists anywhere, so the closing run inside the text was not taken
    // as markup.
    EXPECT_FALSE(doc.find_node([](pugi::xml_node n) { return std::string(n.name()) == "Injected"; }));
    // Counting the compared attributes guards against a dropped or extra one. The sum below comes
    // to 28.
    std::size_t attributes = 0;
    std::vector<std::string> elements;
    for (const auto& xn : doc.select_nodes("//*")) {
        const pugi::xml_node n = xn.node();
        elements.push_back(n.name());
        for (pugi::xml_attribute a : n.attributes()) {
            const std::string name = a.name();
            const std::wstring got = platform::text::FromUtf8(a.value());
            // These attributes hold text the log makes itself (the time, the type name, yes or
            // no), not outside text, so they are neither compared nor counted.
            if (name == "time" || name == "type" || name == "checkedforcleaning" || name == "cleaned")
                continue;
            ++attributes;
            // Each of the ignored item's three attributes carries its own prefix, so any of the
            // three forms is accepted.
            if (n.name() == std::string("IgnoredItem"))
                EXPECT_TRUE(got == L"k" + shown || got == L"v" + shown || got == L"n" + shown) << name;
            else
                EXPECT_EQ(got, shown) << n.name() << "@" << name;
        }
    }
    // The list also fixes the order: Meta first, then the sections in their fixed order, with a
    // value's File before its ClassID and the ClassID's own File inside it.
    const std::vector<std::string> expectedElements = {
        "Sorvane",    "Meta",      "Processes", "Process",      "Registry",    "RegKey",
        "RegValue",   "File",      "ClassID",   "File",         "Hosts",       "Host",
        "FileSystem", "Directory", "File",      "IgnoredItems", "IgnoredItem", "ScanDetectedItems",
        "FoundItem",
    };
    EXPECT_EQ(elements, expectedElements);
    // Meta, Process, RegKey, RegValue, File, ClassID, File, Host, Directory,
    // File, IgnoredItem, FoundItem
    EXPECT_EQ(attributes, 1u + 2 + 1 + 2 + 3 + 3 + 3 + 2 + 2 + 3 + 3 + 3);
}

TEST(LogFile, SaveWritesTheAnsiTextIntoTheLogsFolder)
{
    TempPrefix prefix;
    const auto folder = prefix.Root() / "program";
    std::filesystem::create_directories(folder);
    // The program folder is global state. The old one is kept here and put back at the end so
    // later tests see it again.
    const auto savedFolder = platform::lib::ProgramFolder();
    platform::lib::SetProgramFolder(folder);

    LogFile log(LogSettings{});
    // In "café" the é is U+00E9. The saved bytes below show it as the single byte 0xE9, not as
    // UTF-8's two bytes.
    log.AddHost(std::make_unique<Host>(L"caf\u00e9", L"10.0.0.5"));
    // Without a Logs folder nothing is written.
    EXPECT_FALSE(log.Save(true));
    // Save also did not create the Logs folder. In the next test, by contrast, a data folder's
    // Logs folder is made on first use.
    EXPECT_FALSE(std::filesystem::exists(folder / "Logs"));

    std::filesystem::create_directories(folder / "Logs");
    // Save(true) writes the fixed name SystemInfo.log.
    ASSERT_TRUE(log.Save(true));
    std::ifstream in(folder / "Logs" / "SystemInfo.log", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file holds exactly the render, with '\n' line ends and no byte-order mark.
    EXPECT_EQ(bytes, "<Sorvane>\n<Hosts>\n<Host name=\"caf\xe9\" ip=\"10.0.0.5\"/>\n</Hosts>\n</Sorvane>\n");

    // Save(false) writes a second file whose name carries six two-digit groups.
    ASSERT_TRUE(log.Save(false));
    std::size_t dated = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "Logs"))
        dated += std::regex_match(entry.path().filename().string(),
                                  std::regex("Sorvane-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.log"));
    // SystemInfo.log does not fit the pattern, so exactly one match is the file written by
    // Save(false).
    EXPECT_EQ(dated, 1u);

    platform::lib::SetProgramFolder(savedFolder);
}

// The Logs folder of a data folder is made on first use. A link planted in
// its place, or in the log's, to somewhere outside the machine is never
// written through: the one is refused, the other replaced by the log.
TEST(LogFile, ALinkWhereTheLogsFolderOrTheLogBelongsIsNotFollowed)
{
    TempPrefix prefix;
    const testsupport::TempDir outside{"logs-outside"};
    const std::filesystem::path logs = prefix.Root() / "drive_c" / "Data" / "Logs";
    std::filesystem::create_directories(logs.parent_path());
    LogFile log(LogSettings{});
    log.SetDataFolder(L"C:\\Data\\");
    log.AddHost(std::make_unique<Host>(L"host", L"10.0.0.5"));
    // The first save creates Logs and a regular SystemInfo.log in it.
    ASSERT_TRUE(log.Save(true));
    EXPECT_TRUE(std::filesystem::is_regular_file(logs / "SystemInfo.log"));

    const std::filesystem::path kept = outside.Path() / "kept.txt";
    std::ofstream(kept) << "kept\n";
    std::filesystem::remove(logs / "SystemInfo.log");
    // The log's place now holds a link to a file outside the prefix.
    std::filesystem::create_symlink(kept, logs / "SystemInfo.log");
    ASSERT_TRUE(log.Save(true));
    // symlink_status looks at the entry itself, so a regular file here means the link was replaced
    // rather than followed.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(logs / "SystemInfo.log")));

    std::filesystem::remove_all(logs);
    // The whole Logs folder is now a link to the outside directory.
    std::filesystem::create_directory_symlink(outside.Path(), logs);
    // Save refuses rather than writing through the folder link.
    EXPECT_FALSE(log.Save(true));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(outside.Path()))
        names.push_back(entry.path().filename().string());
    // The outside directory still holds only kept.txt, so the refused save created no log there.
    EXPECT_EQ(names, std::vector<std::string>{"kept.txt"});
    std::ifstream in(kept);
    // kept.txt still has its first content, so neither the refused save nor the earlier save over
    // the file link wrote into it.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "kept\n");
}
