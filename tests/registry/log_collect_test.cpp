// log_collect_test.cpp - what the technical-support log gathers of a small
// prefix: keys in both views with their value texts, the files and class ids
// named in them, the hosts files, folders (through %TEMP%, shortcuts, links
// and a FIFO), and a string value of a megabyte. The rendered log must stay
// well-formed XML whatever the machine holds.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>

#include <pugixml.hpp>

#include "TempPrefix.h"
#include "common/Md5Digest.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/shelllink.h"
#include "platform/text.h"
#include "registry/LogCollect.h"
#include "registry/LogFile.h"
#include "registry/Wow64Views.h"
#include "tests/support/DeepFolders.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/ReservedNames.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::reg;

// Machine registry text that TempPrefix is built from. Each bracketed key is followed by a number,
// and its values follow it. Environment supplies SystemRoot, PATH and TEMP for expansion. The
// class id key sits only under Wow6432Node, with its InProcServer32 default naming widget.dll. The
// 64-bit Classes\CLSID key is empty. Sample holds one value of each kind the tests read: "Gone"
// names a class id with no key, and "Wide" holds a character above 0x7f.
const std::string kMachine =
    "[System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment] 1797098228\n"
    "\"SystemRoot\"=\"C:\\\\windows\"\n"
    "\"PATH\"=\"C:\\\\windows\\\\system32;C:\\\\windows\"\n"
    "\"TEMP\"=\"C:\\\\temp\"\n\n"
    "[Software\\\\Classes\\\\Wow6432Node\\\\CLSID\\\\{11111111-2222-3333-4444-555555555555}] 1797098228\n"
    "@=\"Sample Widget\"\n\n"
    "[Software\\\\Classes\\\\Wow6432Node\\\\CLSID\\\\{11111111-2222-3333-4444-555555555555}"
    "\\\\InProcServer32] "
    "1797098228\n"
    "@=\"C:\\\\windows\\\\system32\\\\widget.dll\"\n\n"
    "[Software\\\\Classes\\\\CLSID] 1797098228\n\n"
    "[Software\\\\Sample] 1797098228\n"
    "\"One\"=dword:00000001\n"
    "\"Bytes\"=hex:01,02,0a\n"
    "\"Icon\"=str(2):\"%SystemRoot%\\\\system32\\\\shell32.dll,-12\"\n"
    "\"Class\"=\"{11111111-2222-3333-4444-555555555555}\"\n"
    "\"Gone\"=\"{99999999-2222-3333-4444-555555555555}\"\n"
    "\"Wide\"=\"caf\\x00e9\"\n\n"
    "[Software\\\\Sample\\\\Child] 1797098228\n"
    "\"Run\"=\"notepad.exe /p a<b&c.txt\"\n\n";

// pugixml hands back narrow UTF-8 strings, so wide texts are converted before comparing or
// printing them in failure messages.
std::string Utf8(const std::wstring& s)
{
    return platform::text::ToUtf8(s);
}

// Expected digests come from the file at the given Windows path, so an md5 check shows which file
// the log digested.
std::wstring Md5Of(const std::wstring& windowsPath)
{
    return RegularFileMd5(windowsPath);
}

// Each test starts from a fresh prefix and registry. TearDown resets the registry again, so no
// keys a test created reach the next one.
class LogCollectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The steps run in this order: prefix from kMachine, registry reset, then the view tables.
        prefix_ = std::make_unique<TempPrefix>(kMachine);
        testsupport::ResetRegistry();
        BuildWow64KeyTables();
        const fs::path c = prefix_->DriveC();
        // drivers/etc receives the hosts file in the hosts test. temp/sub gives the folder walk
        // one real subfolder to enter.
        fs::create_directories(c / "windows/system32/drivers/etc");
        fs::create_directories(c / "windows/syswow64");
        fs::create_directories(c / "temp/sub");
        // This 32-bit program reads the system folder's files from syswow64,
        // and class ids from the 32-bit view.
        Write(c / "windows/syswow64/shell32.dll", "shell");
        // The class id's InProcServer32 names system32\widget.dll, but the file exists only here
        // in syswow64.
        Write(c / "windows/syswow64/widget.dll", "widget");
        Write(c / "windows/notepad.exe", "notepad");
        // The '&' in the name must be escaped when rendered, or Parse fails.
        Write(c / "temp/a&b.txt", "a");
        Write(c / "temp/sub/deep.txt", "deep");
    }
    void TearDown() override
    {
        prefix_.reset();
        testsupport::ResetRegistry();
    }
    static void Write(const fs::path& p, const std::string& bytes)
    {
        // The temporary stream is flushed and closed at the end of the statement. Binary mode
        // keeps the bytes exactly as given, including the hosts test's \r\n.
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // If the text is not well-formed, the failure prints the whole UTF-8 text. The returned node
    // is then null, and pugixml gives empty strings for its lookups, so later checks fail rather
    // than crash.
    static pugi::xml_node Parse(pugi::xml_document& doc, const std::wstring& text)
    {
        const std::string utf8 = Utf8(text);
        const pugi::xml_parse_result r = doc.load_buffer(utf8.data(), utf8.size());
        EXPECT_TRUE(r) << r.description() << "\n" << utf8;
        return doc.child("Sorvane");
    }

    // A pointer so that TearDown can drop the prefix before resetting the registry.
    std::unique_ptr<TempPrefix> prefix_;
};

// Cases traced: %SystemRoot% becomes C:\windows from kMachine, while an unknown variable stays as
// written. Leading and trailing backslashes go, and doubled ones shrink to one, so
// "\\server\share\" gives "server\share". A lone '%' with no closing one is left alone.
TEST_F(LogCollectTest, PathsExpandComponentByComponent)
{
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"%SystemRoot%\\system32\\x.dll", L"C:\\windows\\system32\\x.dll"},
        {L"%NoSuchVariable%\\a", L"%NoSuchVariable%\\a"},
        {L"\\\\server\\share\\", L"server\\share"},
        {L"a\\\\b\\\\", L"a\\b"},
        {L"%TEMP%", L"C:\\temp"},
        {L"50%\\x", L"50%\\x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ExpandPathVariables(c.in), c.out) << Utf8(c.in);
}

TEST_F(LogCollectTest, KeysInBothViewsWithTheirValueTextsAndReferences)
{
    LogSettings settings;
    // registry turns on the key dump; dword, binary and regsz turn on the value texts of those
    // kinds.
    settings.registry = settings.dword = settings.binary = settings.regsz = 1;
    settings.regKeys.push_back({reg::HKEY_LOCAL_MACHINE, L"Software\\Sample", 1});
    LogFile log(settings);
    log.Collect();
    pugi::xml_document doc;
    const pugi::xml_node root = Parse(doc, log.Render());

    // Software is kept apart by the views: the 64-bit dump, then the 32-bit
    // one, whose view has no such key here, so it is not listed.
    const pugi::xml_node key = root.child("Registry").child("RegKey_64bit");
    ASSERT_TRUE(key) << Utf8(log.Render());
    // The name carries the root's full name before the key path.
    EXPECT_STREQ(key.attribute("name").value(), "HKEY_LOCAL_MACHINE\\Software\\Sample");
    auto value = [&](const char* name) { return key.find_child_by_attribute("RegValue", "name", name); };
    // A dword is shown as 0x followed by eight hex digits.
    EXPECT_STREQ(value("One").attribute("data").value(), "0x00000001");
    // hex:01,02,0a comes out as "0a0201": the bytes appear in reverse order, two digits each.
    EXPECT_STREQ(value("Bytes").attribute("data").value(), "0a0201");
    EXPECT_STREQ(value("Wide").attribute("data").value(), "N/A") << "a byte above 0x7f";

    // The ",-12" after the file in the Icon value is not part of the file name. name keeps
    // %SystemRoot% unexpanded, and expanded-name holds the expanded path.
    const pugi::xml_node icon = value("Icon").child("File");
    EXPECT_STREQ(icon.attribute("name").value(), "%SystemRoot%\\system32\\shell32.dll");
    EXPECT_STREQ(icon.attribute("expanded-name").value(), "C:\\windows\\system32\\shell32.dll");
    EXPECT_EQ(icon.attribute("md5").value(), Utf8(Md5Of(L"C:\\windows\\system32\\shell32.dll")));

    // The class id is found in the 32-bit view. title is the key's default value, and
    // resolved-symbol is its InProcServer32 default.
    const pugi::xml_node cls = value("Class").child("ClassID");
    EXPECT_STREQ(cls.attribute("title").value(), "Sample Widget");
    EXPECT_STREQ(cls.attribute("resolved-symbol").value(), "C:\\windows\\system32\\widget.dll");
    EXPECT_EQ(cls.child("File").attribute("md5").value(), Utf8(Md5Of(L"C:\\windows\\system32\\widget.dll")));
    // A class id with no key still gets a ClassID element, with the reason in resolved-symbol.
    const pugi::xml_node gone = value("Gone").child("ClassID");
    EXPECT_STREQ(gone.attribute("resolved-symbol").value(),
                 "Could not resolve ClassID {99999999-2222-3333-4444-555555555555}, key does not exist");

    // The sub-key, and a bare program name found along PATH.
    const pugi::xml_node child = key.child("RegKey_64bit");
    EXPECT_STREQ(child.attribute("name").value(), "HKEY_LOCAL_MACHINE\\Software\\Sample\\Child");
    const pugi::xml_node run = child.find_child_by_attribute("RegValue", "name", "Run");
    // The data round-trips "<" and "&" through Render and Parse unchanged.
    EXPECT_STREQ(run.attribute("data").value(), "notepad.exe /p a<b&c.txt");
    // PATH lists C:\windows\system32 before C:\windows. Only C:\windows holds notepad.exe, so the
    // second entry wins.
    EXPECT_STREQ(run.child("File").attribute("expanded-name").value(), "C:\\windows\\notepad.exe");
    EXPECT_EQ(run.child("File").attribute("md5").value(), Utf8(Md5Of(L"C:\\windows\\notepad.exe")));

    // With the value switches off every text is "N/A".
    LogSettings quiet = settings;
    quiet.dword = quiet.binary = quiet.regsz = 0;
    LogFile plain(quiet);
    plain.Collect();
    pugi::xml_document doc2;
    const pugi::xml_node key2 = Parse(doc2, plain.Render()).child("Registry").child("RegKey_64bit");
    for (const char* name : {"One", "Bytes", "Icon"})
        EXPECT_STREQ(key2.find_child_by_attribute("RegValue", "name", name).attribute("data").value(), "N/A");
}

// A key's tree is listed as deep as walks go, Windows' own depth, and the
// log says where it stopped; nothing below is listed.
TEST_F(LogCollectTest, ATreeIsListedAsDeepAsWalksGoAndTheLogSaysWhereItStopped)
{
    // The path is Software\Deep followed by kMaxWalkDepth + 50 components of "a", so the leaf lies
    // well past the walk's limit.
    std::wstring path = L"Software\\Deep";
    for (std::size_t i = 0; i < platform::reg::kMaxWalkDepth + 50; ++i)
        path += L"\\a";
    reg::Key leaf;
    ASSERT_EQ(leaf.Create(reg::HKEY_LOCAL_MACHINE, path, KEY_ALL_ACCESS | KEY_WOW64_64KEY), ERROR_SUCCESS);
    ASSERT_EQ(reg::SetString(leaf.get(), L"Below", L"not listed"), ERROR_SUCCESS);
    leaf.Close();
    LogSettings settings;
    settings.registry = settings.regsz = 1;
    settings.regKeys.push_back({reg::HKEY_LOCAL_MACHINE, L"Software\\Deep", 1});
    LogFile log(settings);
    log.Collect();
    const std::wstring& text = log.Render();
    pugi::xml_document doc;
    pugi::xml_node key = Parse(doc, text).child("Registry").child("RegKey_64bit");
    // Counts how many nested 64-bit sub-keys the log shows and leaves key at the deepest one
    // listed.
    std::size_t levels = 0;
    for (; key.child("RegKey_64bit"); key = key.child("RegKey_64bit"))
        ++levels;
    EXPECT_EQ(levels, platform::reg::kMaxWalkDepth);
    // HKEY_LOCAL_MACHINE\Software\Deep has two backslashes, and each listed level adds one.
    // Stopping after kMaxWalkDepth levels therefore gives kMaxWalkDepth + 2.
    EXPECT_EQ(std::count(key.attribute("name").value(),
                         key.attribute("name").value() + std::strlen(key.attribute("name").value()), '\\'),
              std::ptrdiff_t(platform::reg::kMaxWalkDepth + 2));
    EXPECT_STREQ(
        key.attribute("note").value(),
        "Its subkeys are more than 512 levels deep, deeper than Windows keeps keys, and are not listed.");
    // An attribute holding the leaf's value would read not listed" with a closing quote. The
    // note's own text ends "not listed." with a period, so the note does not trip this check.
    EXPECT_EQ(text.find(L"not listed\""), std::wstring::npos);
}

// kMachine holds CLSID under Classes and under Wow6432Node. Both dumps are expected: RegKey_64bit
// and RegKey for the 32-bit view. The key is spelled SOFTWARE, though kMachine writes Software.
TEST_F(LogCollectTest, ARedirectedKeyIsListedInEachView)
{
    LogSettings settings;
    settings.registry = 1;
    settings.regKeys.push_back({reg::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\CLSID", 0});
    LogFile log(settings);
    log.Collect();
    pugi::xml_document doc;
    const pugi::xml_node registry = Parse(doc, log.Render()).child("Registry");
    EXPECT_TRUE(registry.child("RegKey_64bit"));
    EXPECT_TRUE(registry.child("RegKey"));
}

TEST_F(LogCollectTest, HostsFilesKeepTheirOwnEntriesOnly)
{
    // The file covers a comment, indented and blank lines, a trailing comment ending in \r\n,
    // XML-special characters and an IPv6 line.
    Write(prefix_->DriveC() / "windows/system32/drivers/etc/hosts",
          "# a comment\n127.0.0.1 localhost\n  127.0.0.2 other\n\n10.0.0.5 server # trailing\r\n"
          "10.0.0.6 a<b&c\n::1 ip6-localhost\n");
    // hosts.new under windows is expected first in the list, before the drivers\etc file.
    Write(prefix_->DriveC() / "windows/hosts.new", "10.0.0.7 early\n");
    LogSettings settings;
    settings.hosts = 1;
    LogFile log(settings);
    log.Collect();
    pugi::xml_document doc;
    const pugi::xml_node hosts = Parse(doc, log.Render()).child("Hosts");
    std::vector<std::string> got;
    for (const pugi::xml_node h : hosts.children("Host"))
        got.push_back(std::string(h.attribute("ip").value()) + " " + h.attribute("name").value());
    // Neither 127.0.0.x line appears. The comment and the \r are cut from the server entry.
    EXPECT_EQ(got, (std::vector<std::string>{"10.0.0.7 early", "10.0.0.5 server", "10.0.0.6 a<b&c",
                                             "::1 ip6-localhost"}));
}

TEST_F(LogCollectTest, FoldersListFilesShortcutsAndNeverFollowALink)
{
    const fs::path temp = prefix_->DriveC() / "temp";
    platform::shell::ShellLinkData link;
    platform::shell::SetLinkTarget(link, L"C:\\windows\\notepad.exe");
    // The shortcut is written through its Windows path and points at notepad.exe.
    ASSERT_EQ(platform::shell::WriteShellLinkFile(L"C:\\temp\\Notes.lnk", link), ERROR_SUCCESS);
    fs::create_directory_symlink(prefix_->DriveC() / "windows", temp / "linked");
    fs::create_symlink(prefix_->DriveC() / "windows/notepad.exe", temp / "alias.exe");
    // A FIFO that has no writer would block an open for reading, so listing it must not read it.
    ASSERT_EQ(::mkfifo((temp / "pipe").c_str(), 0600), 0);

    LogSettings settings;
    settings.filesystem = 1;
    settings.directories.push_back({L"%TEMP%", 1});
    LogFile log(settings);
    log.Collect(); // a FIFO opened for its digest would never return
    pugi::xml_document doc;
    const pugi::xml_node folder = Parse(doc, log.Render()).child("FileSystem").child("Directory");
    EXPECT_STREQ(folder.attribute("name").value(), "%TEMP%");
    EXPECT_STREQ(folder.attribute("expanded-name").value(), "C:\\temp");
    std::vector<std::string> files;
    for (const pugi::xml_node f : folder.children("File"))
        files.push_back(std::string(f.attribute("expanded-name").value()) + " " + f.attribute("md5").value());
    const std::string noMd5 = "could not open file for md5 calculation";
    // Expected order: Notes.lnk, notepad.exe under its own path (not as alias.exe), a&b.txt, then
    // the pipe with the md5 failure text in place of a digest.
    EXPECT_EQ(files, (std::vector<std::string>{
                         "C:\\temp\\Notes.lnk " + Utf8(Md5Of(L"C:\\temp\\Notes.lnk")),
                         "C:\\windows\\notepad.exe " + Utf8(Md5Of(L"C:\\windows\\notepad.exe")),
                         "C:\\temp\\a&b.txt " + Utf8(Md5Of(L"C:\\temp\\a&b.txt")),
                         "C:\\temp\\pipe " + noMd5,
                     }));
    // The real folder is entered, the linked one is not.
    std::vector<std::string> subs;
    // Only sub is entered; the directory link "linked" to windows gives no Directory element.
    for (const pugi::xml_node d : folder.children("Directory"))
        subs.push_back(d.attribute("expanded-name").value());
    EXPECT_EQ(subs, std::vector<std::string>{"C:\\temp\\sub"});
}

// Every file a program of the machine sees is listed under the name Wine
// shows it, with the digest of its bytes read by its host name, whatever
// character Windows reserves the name holds.
TEST_F(LogCollectTest, NamesWindowsReservesAreListedAsWineShowsThem)
{
    TAVLO_REQUIRE_WINE();
    // The planted names are checked below as Wine shows them.
    ASSERT_TRUE(testsupport::ReservedNames::PlantInto(prefix_->DriveC() / "reserved"));
    LogSettings settings;
    settings.filesystem = 1;
    settings.directories.push_back({L"C:\\reserved", 1});
    LogFile log(settings);
    log.Collect();
    pugi::xml_document doc;
    const pugi::xml_node folder = Parse(doc, log.Render()).child("FileSystem").child("Directory");
    std::vector<std::wstring> names;
    const std::string md5 = Utf8(Md5Of(L"C:\\reserved\\plain.txt"));
    for (const pugi::xml_node f : folder.children("File")) {
        names.push_back(platform::text::FromUtf8(f.attribute("expanded-name").value()));
        // Every planted file is expected to digest the same as plain.txt.
        EXPECT_EQ(f.attribute("md5").value(), md5) << f.attribute("expanded-name").value();
    }
    // Names are taken relative to C:\reserved before comparing them with the set Wine shows.
    EXPECT_EQ(testsupport::ReservedNames::Below(names, L"C:\\reserved"), testsupport::ReservedNames::Shown());
    EXPECT_FALSE(folder.child("Directory")) << "a name's backslash is no folder";
}

// Whether a path is digested where it is or looked for along PATH: the
// written-out test gives what the log's pattern gives, case by case.
TEST(LogCollectPaths, DriveRootedFilePathAgreesWithThePattern)
{
    // The pattern reads: one or more letters and a colon; then any characters but : / < > | * ?;
    // then a last component holding a dot, whose extension has no backslash, colon, dot, the same
    // reserved characters, space or tab. So "C:\dir\a." fails for its empty extension, "C:\a.b\c"
    // fails because its last component has no dot, and "1:\a.b" fails for the digit.
    const std::wregex pattern(LR"(^([A-Za-z]+:[^:/<>|*?]*)([^\\:/<>|*?]+\.[^\\:./<>|*? \t]+)$)");
    for (const std::wstring path : {L"C:\\tree\\f00001.dat",
                                    L"c:a.b",
                                    L"AB:\\x.y",
                                    L"C:\\a.b\\c",
                                    L"C:\\dir\\.txt",
                                    L"C:\\dir\\a.",
                                    L"C:\\dir\\a.t t",
                                    L"C:\\dir\\a.t\tx",
                                    L"C:\\dir\\a b.txt",
                                    L"C:\\dir.d\\a..b",
                                    L"C:\\dir\\a.b.",
                                    L"1:\\a.b",
                                    L":\\a.b",
                                    L"C1:\\a.b",
                                    L"C:\\x.y:z",
                                    L"C:\\x/y.z",
                                    L"C:\\x|y.z",
                                    L"C:\\x?.z",
                                    L"C:\\x\\y.z ",
                                    L"C:\\x\\y.z\n",
                                    L"C:\\x\\\\y.z",
                                    L"C:\\x\\",
                                    L"C:",
                                    L"C:\\",
                                    L"",
                                    L"notepad.exe",
                                    L"\\\\server\\share\\x.y",
                                    L"C:\\caf\u00e9\\\u00e9t\u00e9.d\u00f6c",
                                    L"C:\\a\\b\\.x.y",
                                    L"C:\\a.b\\ .c"})
        EXPECT_EQ(IsDriveRootedFilePath(path), std::regex_match(path, pattern)) << Utf8(path);
}

TEST_F(LogCollectTest, AMegabyteStringAndSwitchesOff)
{
    reg::Key key;
    ASSERT_EQ(key.Create(reg::HKEY_LOCAL_MACHINE, L"Software\\Big", KEY_ALL_ACCESS | KEY_WOW64_64KEY),
              ERROR_SUCCESS);
    // The value is 2^20 = 1048576 'a's followed by ".exe x", over a megabyte of text.
    ASSERT_EQ(reg::SetString(key.get(), L"Huge", std::wstring(1 << 20, L'a') + L".exe x"), ERROR_SUCCESS);
    // A command line as long as a Windows path may be, which a matcher that
    // goes a call deeper per character cannot take on a worker's stack.
    const std::wstring line = L"C:\\" + std::wstring(16000, L'a') + L".exe " + std::wstring(16000, L'b');
    ASSERT_EQ(reg::SetString(key.get(), L"Long", line), ERROR_SUCCESS);
    key.Close();
    LogSettings settings;
    settings.registry = settings.regsz = 1;
    settings.regKeys.push_back({reg::HKEY_LOCAL_MACHINE, L"Software\\Big", 0});
    LogFile log(settings);
    // Collect runs on a 512 KiB stack. The check passes only if Collect returns there.
    ASSERT_TRUE(testsupport::RunOnSmallStack([&] { log.Collect(); }, 512 * 1024));
    pugi::xml_document doc;
    const pugi::xml_node big = Parse(doc, log.Render()).child("Registry").child("RegKey_64bit");
    EXPECT_TRUE(big.child("RegValue"));
    // The whole command line, arguments included, is kept as the File's name.
    EXPECT_EQ(big.find_child_by_attribute("RegValue", "name", "Long").child("File").attribute("name").value(),
              Utf8(line));

    // Every switch off: the Meta line alone.
    LogFile none(LogSettings{});
    none.Collect();
    pugi::xml_document doc2;
    const pugi::xml_node root = Parse(doc2, none.Render());
    EXPECT_TRUE(root.child("Meta"));
    // Meta is the root's only child.
    EXPECT_EQ(std::distance(root.begin(), root.end()), 1);
}

} // namespace
