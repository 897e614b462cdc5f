// The privacy module on a prefix made from a fresh Wine prefix: its
// definitions file, the tree it loads, the scan of every item type, the clean
// of exactly what the scan counted, the INI rewrite and the saved selection.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <tuple>

#include "maintenance/PrivacyIni.h"
#include "platform/debug.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "tests/maintenance/PrivacyTestSupport.h"
#include "tests/support/DeepFolders.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/ReservedNames.h"
#include "tests/support/RunTool.h"

namespace {

using namespace privacytest;
namespace reg = platform::reg;

// Creates or opens the key under HKEY_CURRENT_USER and stores `value` as REG_SZ. A failed ASSERT
// returns from this helper only, not from the calling test, so callers carry on after a failure
// here.
void SetString(const std::wstring& keyPath, const std::wstring& name, const std::wstring& value)
{
    reg::Key key;
    ASSERT_EQ(key.Create(reg::HKEY_CURRENT_USER, keyPath, KEY_ALL_ACCESS), ERROR_SUCCESS);
    auto data = platform::text::ToUtf16LE(value, true);
    ASSERT_EQ(reg::SetValue(key.get(), name, REG_SZ, data), ERROR_SUCCESS);
}

// Returns false both when the key cannot be opened for reading and when it holds neither subkeys
// nor values. The callers therefore cannot tell an absent key from an emptied one, and they rely
// on that.
bool KeyHasContent(const std::wstring& keyPath)
{
    reg::Key key;
    if (key.Open(reg::HKEY_CURRENT_USER, keyPath, KEY_READ) != ERROR_SUCCESS)
        return false;
    reg::KeyInfo info;
    reg::QueryInfoKey(key.get(), &info);
    return info.subKeys + info.values > 0;
}

// Reaches category 0, its application 0 and that application's entity 0. Each `at` throws
// std::out_of_range when a level is empty, and the cast expects category 0 to be a
// PRIVACY_CATEGORY.
PRIVACY_ENTITY& FirstEntity(CPrivacyModule& module)
{
    auto* category = dynamic_cast<PRIVACY_CATEGORY*>(module.GetCategory(0));
    return *category->applications.at(0)->entities.at(0);
}

// ------------------------------------------------------------ the file

TEST(PrivacyDefinitionsFile, ShippedFileDecodesWithOpenSslAndXz)
{
    // The check needs both external tools, so without them the test is skipped rather than failed.
    if (testsupport::FindTool("openssl").empty() || testsupport::FindTool("xz").empty())
        GTEST_SKIP() << "openssl or xz missing";
    testsupport::TempDir dir("privacy-db");
    // The encoded file is the one the build put into the program folder; the plain XML it must
    // decode to is read from the source tree below.
    const stdfs::path db = stdfs::path(TAVLO_PROGRAM_DIR) / "privacy.db";
    ASSERT_TRUE(stdfs::exists(db)) << "the build did not encode privacy.db";

    // openssl's -K takes the key as hex, two lowercase digits per byte. Each char goes through
    // unsigned char first: a char holding -1 would otherwise widen to 0xffffffff and print eight
    // digits instead of "ff".
    std::string keyHex;
    for (char c : PrivacyDefinitionsKey())
        keyHex += platform::text::FormatA("%02x", unsigned(static_cast<unsigned char>(c)));
    const stdfs::path plain = dir.Path() / "plain";
    // With -nopad openssl strips nothing, so the output is exactly as long as the ciphertext. That
    // is why the real payload length has to be read from inside the decrypted data.
    auto rc = testsupport::RunTool({"openssl", "enc", "-d", "-aes-128-ecb", "-nopad", "-K", keyHex, "-in",
                                    db.string(), "-out", plain.string()});
    ASSERT_EQ(rc.exitCode, 0) << rc.output;
    const std::string bytes = ReadBytes(plain);
    ASSERT_GE(bytes.size(), 16u);
    // The first eight bytes are read little-endian: the loop runs from byte 7 down to byte 0,
    // shifting left by 8 each time. Bytes 05 01 00 00 00 00 00 00 give 0x0105 = 261.
    std::uint64_t length = 0;
    for (int i = 7; i >= 0; --i)
        length = (length << 8) | static_cast<unsigned char>(bytes[std::size_t(i)]);
    // The LZMA stream starts at offset 16. This bound stops the substr below from running past the
    // decrypted data when the stored length is too large.
    ASSERT_LE(16 + length, bytes.size());
    WriteBytes(dir.Path() / "stream.lzma", bytes.substr(16, length));
    const stdfs::path text = dir.Path() / "text";
    // xz with --format=lzma -d unpacks the legacy LZMA stream to `text`. The result must equal
    // definitions.xml byte for byte.
    ASSERT_EQ(testsupport::RunToolWithFiles({testsupport::FindTool("xz"), "--format=lzma", "-d", "-c"},
                                            dir.Path() / "stream.lzma", text),
              0);
    EXPECT_EQ(ReadBytes(text),
              ReadBytes(stdfs::path(TAVLO_SOURCE_DIR) / "resources/privacy/definitions.xml"));
}

TEST(PrivacyDefinitionsFile, TextOutsideTheAnsiCodePageIsRefused)
{
    // `bytes` and `error` are reused by both calls. The second call must leave `bytes` empty and
    // must put the line of the offending text into `error`.
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(EncodePrivacyDefinitions("<a>caf\xc3\xa9 \xe2\x82\xac</a>", bytes, error)) << error; // é, €
    EXPECT_FALSE(EncodePrivacyDefinitions("<a>\n\xe4\xb8\xad</a>", bytes, error));                   // 中
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_TRUE(bytes.empty());

    // The build step fails the same way and leaves no file behind.
    testsupport::TempDir dir("privacy-encoder");
    WriteBytes(dir.Path() / "bad.xml", "<privacy_def>\n<Category Name=\"\xe4\xb8\xad\"/></privacy_def>");
    const stdfs::path out = dir.Path() / "privacy.db";
    auto rc = testsupport::RunTool({PRIVACY_DB_ENCODER, (dir.Path() / "bad.xml").string(), out.string()});
    EXPECT_EQ(rc.exitCode, 1) << rc.output;
    EXPECT_NE(rc.output.find("line 2"), std::string::npos) << rc.output;
    EXPECT_FALSE(stdfs::exists(out));
    // Malformed XML (an unclosed Category) also makes the encoder exit with 1 and write no file.
    WriteBytes(dir.Path() / "bad.xml", "<privacy_def><Category></privacy_def>");
    EXPECT_EQ(
        testsupport::RunTool({PRIVACY_DB_ENCODER, (dir.Path() / "bad.xml").string(), out.string()}).exitCode,
        1);
    EXPECT_FALSE(stdfs::exists(out));
}

// A missing or damaged file leaves the module without categories, says so,
// and is never written over (the shutdown save touches only the registry).
TEST(PrivacyDefinitionsFile, DamagedOrMissingFileGivesNoCategories)
{
    PrivacyMachine machine;
    // WriteDefinitions returns the Windows path the module is given. The same file is reached on
    // the host through Dir()/program, and its good bytes are kept to build the damaged variants.
    const std::wstring dbPath = machine.WriteDefinitions(Definitions(""));
    const stdfs::path db = machine.Dir() / "program" / "privacy.db";
    const std::string good = ReadBytes(db);
    // Three damaged variants of equal or shorter size: all 'x'; the good file with its last 16
    // bytes cut off; and the first 16 bytes kept with every later byte set to 0x55.
    const std::vector<std::string> damaged = {
        std::string(good.size(), 'x'),                              // not a container
        good.substr(0, good.size() - 16),                           // cut short
        good.substr(0, 16) + std::string(good.size() - 16, '\x55'), // data destroyed
    };
    std::vector<std::wstring> lines;
    // Debug output is captured so that each variant can be shown to log something. The previous
    // sink is restored at the end of the test.
    auto old = platform::debug::SetSink([&](const std::wstring& l) { lines.push_back(l); });
    for (const std::string& bytes : damaged) {
        WriteBytes(db, bytes);
        lines.clear();
        {
            CPrivacyModule module(nullptr, nullptr, &machine.config);
            module.SetDefinitionsPath(dbPath);
            module.Load();
            EXPECT_EQ(module.GetCategoryCount(), 0u);
        }
        EXPECT_EQ(ReadBytes(db), bytes);
        // `lines` is cleared before each load, so each variant on its own must have produced at
        // least one debug line.
        EXPECT_FALSE(lines.empty());
    }
    // With no file at all, Load also ends with zero categories and does not create the file.
    stdfs::remove(db);
    CPrivacyModule module(nullptr, nullptr, &machine.config);
    module.SetDefinitionsPath(dbPath);
    module.Load();
    EXPECT_EQ(module.GetCategoryCount(), 0u);
    EXPECT_FALSE(stdfs::exists(db));
    platform::debug::SetSink(old);
}

// The shipped definitions on the fixture prefix: every kind of item is used,
// every category has its own image, and every location is a folder a fresh
// Wine prefix has (or one programs make inside it), reached without a link.
TEST(PrivacyDefinitionsFile, ShippedDefinitionsFitAFreshWinePrefix)
{
    PrivacyMachine machine;
    CPrivacyModule module(nullptr, nullptr, &machine.config);
    // The shipped file from the build is loaded on the fixture prefix, not a definitions file
    // written by the test.
    module.SetDefinitionsPath(platform::fs::ToWindowsPath(stdfs::path(TAVLO_PROGRAM_DIR) / "privacy.db"));
    module.Load();
    ASSERT_GT(module.GetCategoryCount(), 0u);
    // Folders that the programs leaving the traces make.
    const std::vector<std::wstring> madeByPrograms = {L"\\crashdumps\\", L"\\ghisler\\"};
    std::set<std::wstring> types;
    for (DWORD c = 0; c < module.GetCategoryCount(); ++c) {
        auto* category = dynamic_cast<PRIVACY_CATEGORY*>(module.GetCategory(c));
        // The eight category names allowed. Every loaded category must carry one of them.
        const std::set<std::wstring> tableNames = {L"Windows Cache & History",
                                                   L"Internet Browsing History",
                                                   L"Third-Party Application History",
                                                   L"Multimedia History",
                                                   L"Chat and Instant Messaging History",
                                                   L"MS Office History",
                                                   L"File Sharing History",
                                                   L"Email Trash"};
        EXPECT_TRUE(tableNames.count(category->name)) << category->name;
        for (auto& application : category->applications)
            for (auto& entity : application->entities)
                for (const auto& [location, item] : entity->items) {
                    // Types are collected across the whole tree; after the loop each of the eight
                    // item types must have appeared at least once.
                    types.insert(item.type);
                    // Registry locations and the recycle bin are not host folders, so the folder
                    // checks below skip them.
                    if (location.starts_with(L"hkcu\\") || location.starts_with(L"hklm\\") ||
                        location == L"%recyclebin%\\")
                        continue;
                    // Loaded locations are lower case, so every file or folder location must start
                    // with "c:\\".
                    ASSERT_TRUE(location.starts_with(L"c:\\")) << location;
                    std::wstring folder = location.substr(0, location.rfind(L'\\') + 1);
                    stdfs::path host;
                    bool made = false;
                    for (const std::wstring& m : madeByPrograms)
                        made = made || folder.find(m) != std::wstring::npos;
                    if (made)
                        continue;
                    // The Windows folder must map to a host path; an unmapped location fails the
                    // test and stops it.
                    ASSERT_TRUE(platform::fs::ToHostPath(folder, host)) << folder;
                    // The folder must exist on the host, and its final component must not be a
                    // symlink.
                    EXPECT_TRUE(stdfs::is_directory(host) && !stdfs::is_symlink(host.lexically_normal()))
                        << location << " is no folder of the fixture prefix";
                }
    }
    // The eight item types the loader knows. An unused type is reported by name.
    const std::set<std::wstring> allTypes = {L"File",       L"Folder", L"RecFile",  L"RegValue",
                                             L"RegValue64", L"RegKey", L"RegKey64", L"IniValue"};
    for (const std::wstring& type : allTypes)
        EXPECT_TRUE(types.count(type)) << type << " is not used";
}

// ------------------------------------------------------------ loading

TEST(PrivacyDefinitions, TreeAsLoaded)
{
    PrivacyMachine machine;
    // Three registry variables: one points inside the profile, one at the Windows folder, and one
    // at the Desktop, which on the prefix leads out through a link. Only the first may become
    // defined.
    SetString(L"Software\\Tavlo Test\\Vars", L"inside", L"%USERPROFILE%\\AppData\\Local\\Cache2");
    SetString(L"Software\\Tavlo Test\\Vars", L"windows", L"C:\\windows");
    SetString(L"Software\\Tavlo Test\\Vars", L"home", L"%USERPROFILE%\\Desktop\\x");
    const std::string variables =
        "<LocationVariable Name=\"%inside%\" Type=\"REG\" Location=\"HKCU\\Software\\Tavlo Test\\Vars\" "
        "ValueName=\"inside\"/>"
        "<LocationVariable Name=\"%windows%\" Type=\"REG\" Location=\"HKCU\\Software\\Tavlo Test\\Vars\" "
        "ValueName=\"windows\"/>"
        "<LocationVariable Name=\"%home%\" Type=\"REG\" Location=\"HKCU\\Software\\Tavlo Test\\Vars\" "
        "ValueName=\"home\"/>"
        "<LocationVariable Name=\"%ini%\" Type=\"INI\" Location=\"%appdata%\\Vars.ini\" Section=\"Paths\" "
        "ValueName=\"Cache\"/>"
        "<LocationVariable Name=\"%iniwin%\" Type=\"INI\" Location=\"%appdata%\\Vars.ini\" Section=\"Paths\" "
        "ValueName=\"Win\"/>";
    // The Cache value under [Other] must be ignored. Under [Paths], Cache has blanks around '='
    // and is still read, while Win points into the Windows folder and leaves %iniwin% undefined.
    WriteBytes(machine.Profile() / "AppData/Roaming/Vars.ini",
               "[Other]\r\nCache=C:\\windows\r\n[Paths]\r\nWin=C:\\windows\\system32\r\nCache = "
               "%USERPROFILE%\\IniCache\r\n");
    // This list exercises several loader rules. Two identical File items load as one entry, while
    // a RecFile at the same location stays separate. A Folder with a mask becomes a RecFile whose
    // valueName is the mask and whose Default "YES" gives 1. "nobackslash.tmp" is dropped. The
    // %systemroot% and %SYSTEMROOT% spellings load as two different locations, shown in `want`.
    const std::string items =
        "<Item Type=\"Folder\" Action=\"Delete\" Default=\"YES\" Location=\"%temp%\\*.tmp\"/>"
        "<Item Type=\"File\" Action=\"Delete\" Location=\"%temp%\\a.txt\"/>"
        "<Item Type=\"File\" Action=\"Delete\" Location=\"%temp%\\a.txt\"/>"
        "<Item Type=\"RecFile\" Action=\"Delete\" Location=\"%temp%\\a.txt\"/>"
        "<Item Type=\"Folder\" Action=\"All\" Location=\"nobackslash.tmp\"/>"
        "<Item Type=\"File\" Action=\"Delete\" Location=\"%systemroot%\\x\"/>"
        "<Item Type=\"File\" Action=\"Delete\" Location=\"%SYSTEMROOT%\\x\"/>"
        "<Item Type=\"Folder\" Action=\"Delete\" Location=\"%inside%\\\"/>"
        "<Item Type=\"Folder\" Action=\"Delete\" Location=\"%windows%\\\"/>"
        "<Item Type=\"Folder\" Action=\"Delete\" Location=\"%home%\\\"/>"
        "<Item Type=\"Folder\" Action=\"Delete\" Location=\"%ini%\\\"/>"
        "<Item Type=\"Folder\" Action=\"Delete\" Location=\"%iniwin%\\\"/>";
    std::string xml = Definitions(items, variables);
    // A second application and entity with other defaults.
    xml.insert(xml.find("</Category>"),
               "<Application Name=\"Two\" Default=\"Yes\"><Entity Name=\"E\" "
               "Default=\"yes\" Help=\"a &amp;lt; b, &amp;amp;lt; c\"/></Application>");
    auto module = machine.Module(xml, nullptr);
    ASSERT_EQ(module->GetCategoryCount(), 1u);
    auto* category = dynamic_cast<PRIVACY_CATEGORY*>(module->GetCategory(0));
    EXPECT_EQ(category->GetName(), L"Windows Cache & History");
    EXPECT_EQ(category->IsChecked(), 1u);
    ASSERT_EQ(category->GetApplicationCount(), 2u);
    EXPECT_EQ(category->GetApplication(0)->IsChecked(), 1u);
    EXPECT_EQ(category->GetApplication(1)->IsChecked(), 0u);
    EXPECT_EQ(category->GetApplication(1)->GetEntity(0)->IsChecked(), 0u);
    // The help text is decoded once by the XML parser and then once more by the module. "&amp;lt;"
    // becomes "&lt;" and then "<", and "&amp;amp;lt;" becomes "&amp;lt;" and then "&lt;".
    EXPECT_EQ(category->GetApplication(1)->GetEntity(0)->GetHelp(), L"a < b, &lt; c");

    // Each tuple holds (type, location, valueName, default), taken in the iteration order of the
    // entity's item map. The comparison therefore checks the order as well as the contents.
    std::vector<std::tuple<std::wstring, std::wstring, std::wstring, DWORD>> got;
    for (const auto& [location, item] : FirstEntity(*module).items)
        got.emplace_back(item.type, location, item.valueName, item.defaultValue);
    // In location order; the variables that pointed at the Windows folder or
    // through a link out of the prefix are not defined, so their text stays.
    const std::vector<std::tuple<std::wstring, std::wstring, std::wstring, DWORD>> want = {
        {L"Folder", L"%home%\\", L"", 0},
        {L"Folder", L"%iniwin%\\", L"", 0},
        {L"Folder", L"%windows%\\", L"", 0},
        {L"Folder", L"c:\\users\\root\\appdata\\local\\cache2\\", L"", 0},
        {L"Folder", L"c:\\users\\root\\inicache\\", L"", 0},
        {L"RecFile", L"c:\\users\\root\\temp\\", L"*.tmp", 1},
        {L"File", L"c:\\users\\root\\temp\\a.txt", L"", 0},
        {L"RecFile", L"c:\\users\\root\\temp\\a.txt", L"", 0},
        {L"File", L"c:\\windows\\x", L"", 0},
        {L"File", L"c:\\x", L"", 0},
    };
    EXPECT_EQ(got, want);
}

// ------------------------------------------------------------ the scan

// What a trace of each kind looks like on the fixture prefix, with sentinels
// beside every cleaned folder and links that lead out of the prefix.
class PrivacyScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture plants one trace of each kind on the prefix, plus sentinels and links that
        // must survive the clean.
        const stdfs::path p = machine.Profile();
        const stdfs::path c = machine.DriveC();
        WriteBytes(p / "Temp/a.tmp", "abc");
        WriteBytes(p / "Temp/sub/deeper/b.tmp", "abcd");
        WriteBytes(p / "Temp/desktop.ini", "[.ShellClassInfo]");
        WriteBytes(p / "Temp/keep.txt", "sentinel");
        WriteBytes(machine.Home() / "Downloads/x.tmp", "outside");
        // A folder link and a file link inside Temp lead out to the home folder. The scan must not
        // follow them and the clean must not remove what they lead to.
        stdfs::create_directory_symlink(machine.Home() / "Downloads", p / "Temp/outside");
        stdfs::create_symlink(machine.Home() / "Downloads/x.tmp", p / "Temp/link.tmp");
        WriteBytes(c / "windows/logs/setup.log", "logline");
        // This file sits one level below the *.log mask of a File item, which is not searched
        // recursively, so it must stay.
        WriteBytes(c / "windows/logs/old/deep.log", "not searched");
        WriteBytes(p / "AppData/Roaming/App/history.dat", "12345678");
        // A zero-length file is not counted as a trace, so empty.dat appears in no result.
        WriteBytes(p / "AppData/Roaming/App/empty.dat", "");
        WriteBytes(p / "AppData/Local/CrashDumps/one.dmp", std::string(10, 'd'));
        WriteBytes(p / "AppData/Local/CrashDumps/sub/two.dmp", std::string(20, 'd'));
        WriteBytes(p / "AppData/Local/CrashDumps/desktop.ini", "look");
        WriteBytes(p / "AppData/Local/sentinel.txt", "beside the folder");
        // Of these lines only "0=" under [LeftHistory] is a trace. LeftHistory=1 under
        // [Configuration] has the same text but lives in another section.
        WriteBytes(p / "AppData/Roaming/GHISLER/wincmd.ini",
                   "[Configuration]\r\nLeftHistory=1\r\n[LeftHistory]\r\n0=C:\\secret\r\n1=D:\\\r\n");
        SetString(L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit", L"LastKey", L"HKLM\\X");
        SetString(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU", L"a", L"cmd\\1");
        SetString(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU\\Sub", L"b", L"x");
        // The key is created and closed with no values, giving a RegKey item whose key holds
        // nothing to find.
        reg::Key empty;
        empty.Create(reg::HKEY_CURRENT_USER, L"Software\\Tavlo Test\\EmptyKey", KEY_ALL_ACCESS);
        empty.Close();
        // The bin receives 5 + 7 bytes here and a 3-byte inside.txt below. That gives the recycle
        // bin row its count of 3 and size of 15.
        machine.Recycle("old.txt", "12345");
        machine.Recycle("older.doc", "1234567");
        // A deleted folder holding a link out of the prefix.
        machine.Recycle("folder", "");
        // The entry Recycle made for "folder" is replaced by a real folder holding a file and a
        // link to the home Music folder.
        stdfs::remove(machine.Trash() / "files/folder");
        WriteBytes(machine.Trash() / "files/folder/inside.txt", "123");
        stdfs::create_directory_symlink(machine.Home() / "Music", machine.Trash() / "files/folder/music");
    }

    std::string Items() const
    {
        // Seventeen items, one progress snapshot each. The first four Folder and File items and
        // CrashDumps hold traces. The next four folder items (profile, Windows folder, documents,
        // desktop) must yield nothing. The registry and INI items cover both the found and the
        // not-found case.
        return "<Item Type=\"Folder\" Action=\"Delete\" Location=\"%temp%\\*.tmp\"/>"
               "<Item Type=\"File\" Action=\"Delete\" Location=\"%windir%\\logs\\*.log\"/>"
               "<Item Type=\"File\" Action=\"Delete\" Location=\"%appdata%\\App\\history.dat\"/>"
               "<Item Type=\"File\" Action=\"Delete\" Location=\"%appdata%\\App\\empty.dat\"/>"
               "<Item Type=\"Folder\" Action=\"All\" Location=\"%localappdata%\\CrashDumps\\\"/>"
               "<Item Type=\"Folder\" Action=\"All\" Location=\"%userprofile%\\\"/>"
               "<Item Type=\"Folder\" Action=\"All\" Location=\"%windir%\\\"/>"
               "<Item Type=\"Folder\" Action=\"Delete\" Location=\"%mydocuments%\\*\"/>"
               "<Item Type=\"Folder\" Action=\"All\" Location=\"%desktop%\\\"/>"
               "<Item Type=\"Folder\" Action=\"All\" Location=\"%recyclebin%\\\"/>"
               "<Item Type=\"RegValue\" Action=\"Delete\" "
               "Location=\"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit\" "
               "ValueName=\"LastKey\"/>"
               "<Item Type=\"RegValue64\" Action=\"Delete\" "
               "Location=\"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit\" "
               "ValueName=\"Missing\"/>"
               "<Item Type=\"RegKey64\" Action=\"All\" "
               "Location=\"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU\"/>"
               "<Item Type=\"RegKey\" Action=\"All\" Location=\"HKCU\\Software\\Tavlo Test\\EmptyKey\"/>"
               "<Item Type=\"RegKey\" Action=\"All\" Location=\"HKCR\\.txt\"/>"
               "<Item Type=\"IniValue\" Action=\"Delete\" Location=\"%appdata%\\GHISLER\\wincmd.ini\" "
               "ValueName=\"[LeftHistory]0\"/>"
               "<Item Type=\"IniValue\" Action=\"Delete\" Location=\"%appdata%\\GHISLER\\wincmd.ini\" "
               "ValueName=\"[LeftHistory]7\"/>";
    }

    using Row = std::tuple<std::wstring, std::wstring, ULONGLONG, ULONGLONG>;
    // Locations are lower-cased and rows sorted, so the comparison ignores the order results
    // arrive in and the case of their paths.
    static std::vector<Row> Rows(const Collector& found)
    {
        std::vector<Row> rows;
        for (std::size_t i = 0; i < found.results.size(); ++i) {
            const PrivacyItemRecord& r = found.Item(i);
            rows.emplace_back(r.itemType, platform::text::ToLower(r.location), r.count, r.size);
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    PrivacyMachine machine;
};

TEST_F(PrivacyScanTest, FindsEachTraceWithItsCountAndSize)
{
    Collector found;
    auto module = machine.Module(Definitions(Items()), &found, &found);
    module->Scan();
    const std::wstring profile = L"c:\\users\\root\\";
    // CrashDumps counts 2 files of 10 + 20 = 30 bytes, because desktop.ini is left out. Each
    // matching temp file is its own RecFile row. Registry and INI rows carry a count and size of
    // 0.
    const std::vector<Row> want = {
        {L"File", profile + L"appdata\\roaming\\app\\history.dat", 1, 8},
        {L"File", L"c:\\windows\\logs\\setup.log", 1, 7},
        {L"Folder", profile + L"appdata\\local\\crashdumps\\", 2, 30},
        {L"Folder", L"recycle bin", 3, 15},
        {L"IniValue", profile + L"appdata\\roaming\\ghisler\\wincmd.ini", 0, 0},
        {L"RecFile", profile + L"temp\\a.tmp", 1, 3},
        {L"RecFile", profile + L"temp\\sub\\deeper\\b.tmp", 1, 4},
        {L"RegKey64", L"hkcu\\software\\microsoft\\windows\\currentversion\\explorer\\runmru", 0, 0},
        {L"RegValue", L"hkcu\\software\\microsoft\\windows\\currentversion\\applets\\regedit", 0, 0},
    };
    EXPECT_EQ(Rows(found), want);
    // Progress is reported for every item, found or not, so there are 17 snapshots for 17 items.
    EXPECT_EQ(found.progressLocations.size(), 17u); // one snapshot per item
    // The first result carries the names of its category and entity from the definitions.
    EXPECT_EQ(found.Item(0).categoryName, L"Windows Cache & History");
    EXPECT_EQ(found.Item(0).entityName, L"Traces");
}

TEST_F(PrivacyScanTest, UncheckedApplicationOrCategoryHidesItsEntities)
{
    Collector found;
    auto module = machine.Module(Definitions(Items()), &found, &found);
    auto* category = module->GetCategory(0);
    // Unchecking the application must hide its entities even though the entity itself stays
    // checked.
    category->GetApplication(0)->SetChecked(0);
    module->Scan();
    EXPECT_TRUE(found.results.empty());
    category->GetApplication(0)->SetChecked(1);
    // The application is checked again but its category is not. The Collector is shared by both
    // scans, so the empty progress list shows that neither scan reported anything.
    category->SetChecked(0);
    module->Scan();
    EXPECT_TRUE(found.results.empty());
    EXPECT_TRUE(found.progressLocations.empty());
}

TEST_F(PrivacyScanTest, CleanRemovesExactlyTheTracesAndLeavesSentinels)
{
    Collector found;
    auto module = machine.Module(Definitions(Items()), &found, &found);
    module->Scan();
    // The nine rows of the previous test. Each one is cleaned in turn and must return 0 and reach
    // clean state 1.
    ASSERT_EQ(found.results.size(), 9u);
    CleanReceiver receiver;
    for (IScanResult* result : found.results)
        EXPECT_EQ(module->Clean(result, &receiver), 0u) << found.Item(0).location;
    for (IScanResult* result : found.results)
        EXPECT_EQ(result->GetCleanState(), 1u);
    EXPECT_EQ(receiver.reboot, 0u);

    const stdfs::path p = machine.Profile();
    // Each deleted trace is gone, and so is Temp/sub, which the deletions left empty.
    for (const char* gone : {"Temp/a.tmp", "Temp/sub", "AppData/Roaming/App/history.dat",
                             "AppData/Local/CrashDumps/one.dmp", "AppData/Local/CrashDumps/sub"})
        EXPECT_FALSE(stdfs::exists(p / gone)) << gone;
    EXPECT_FALSE(stdfs::exists(machine.DriveC() / "windows/logs/setup.log"));
    // desktop.ini, the sentinels and the zero-length file were never counted, so the clean must
    // leave them.
    for (const char* kept : {"Temp/desktop.ini", "Temp/keep.txt", "AppData/Roaming/App/empty.dat",
                             "AppData/Local/CrashDumps/desktop.ini", "AppData/Local/sentinel.txt"})
        EXPECT_TRUE(stdfs::exists(p / kept)) << kept;
    EXPECT_TRUE(stdfs::exists(machine.DriveC() / "windows/logs/old/deep.log"));
    // The links themselves stay, and so does Temp, the base folder of the temp item.
    EXPECT_TRUE(stdfs::is_symlink(p / "Temp/outside"));
    EXPECT_TRUE(stdfs::is_symlink(p / "Temp/link.tmp"));
    EXPECT_TRUE(stdfs::is_directory(p / "Temp"));
    // Every link target outside the prefix is whole.
    EXPECT_EQ(ReadBytes(machine.Home() / "Downloads/x.tmp"), "outside");
    // Each standard home folder must still hold its sentinel.txt after the clean.
    for (const char* folder :
         {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos", "Templates"})
        EXPECT_TRUE(stdfs::exists(machine.Home() / folder / "sentinel.txt")) << folder;

    // Only the "0=" line is removed; the section header and the other section are rewritten
    // unchanged.
    EXPECT_EQ(ReadBytes(p / "AppData/Roaming/GHISLER/wincmd.ini"),
              "[Configuration]\r\nLeftHistory=1\r\n[LeftHistory]\r\n1=D:\\\r\n");
    // The RegKey64 item with Action "All" leaves RunMRU with no values and no subkeys, the Sub key
    // included.
    EXPECT_FALSE(KeyHasContent(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU"));
    reg::Key regedit;
    ASSERT_EQ(regedit.Open(reg::HKEY_CURRENT_USER,
                           L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit", KEY_READ),
              ERROR_SUCCESS);
    EXPECT_EQ(reg::QueryValue(regedit.get(), L"LastKey", nullptr, nullptr, nullptr),
              LONG(ERROR_FILE_NOT_FOUND));
    regedit.Close();
    // The bin's files and info folders are emptied. The Music link in the deleted folder is
    // removed without touching the folder it leads to.
    EXPECT_TRUE(stdfs::is_empty(machine.Trash() / "files"));
    EXPECT_TRUE(stdfs::is_empty(machine.Trash() / "info"));
    EXPECT_TRUE(stdfs::exists(machine.Home() / "Music/sentinel.txt"));

    // A second scan finds nothing.
    Collector again;
    // A fresh module scans the cleaned prefix and must find nothing.
    auto second = machine.Module(Definitions(Items()), &again);
    second->Scan();
    EXPECT_TRUE(again.results.empty());
}

// The clean acts on what the scan counted: later files, changed files and
// folders turned into links after the scan are left alone.
TEST_F(PrivacyScanTest, CleanTouchesNothingMadeOrChangedAfterTheScan)
{
    Collector found;
    auto module =
        machine.Module(Definitions("<Item Type=\"Folder\" Action=\"All\" "
                                   "Location=\"%localappdata%\\CrashDumps\\\"/>"
                                   "<Item Type=\"Folder\" Action=\"Delete\" Location=\"%temp%\\*.tmp\"/>"
                                   "<Item Type=\"Folder\" Action=\"All\" Location=\"%recyclebin%\\\"/>"),
                       &found);
    module->Scan();
    // Four results: CrashDumps, the two temp RecFiles and the recycle bin.
    ASSERT_EQ(found.results.size(), 4u);
    const stdfs::path p = machine.Profile();
    WriteBytes(p / "AppData/Local/CrashDumps/new.dmp", "made after the scan");
    // one.dmp is rewritten with 11 bytes instead of 10. Because it differs from what the scan
    // counted, it must stay.
    WriteBytes(p / "AppData/Local/CrashDumps/one.dmp", std::string(11, 'x')); // changed
    // The temp subfolder becomes a link out of the prefix holding a same-named file.
    WriteBytes(machine.Home() / "Music/sub/deeper/b.tmp", "abcd");
    // Temp/sub becomes a link into the home Music folder holding a file with the same relative
    // name as the counted b.tmp. That file must survive.
    stdfs::remove_all(p / "Temp/sub");
    stdfs::create_directory_symlink(machine.Home() / "Music/sub", p / "Temp/sub");
    // A file binned after the scan is not part of the recycle bin result, so both its entry and
    // its info file stay.
    machine.Recycle("later.txt", "put in the bin after the scan");

    CleanReceiver receiver;
    for (IScanResult* result : found.results)
        module->Clean(result, &receiver);
    EXPECT_TRUE(stdfs::exists(p / "AppData/Local/CrashDumps/new.dmp"));
    EXPECT_TRUE(stdfs::exists(p / "AppData/Local/CrashDumps/one.dmp"));
    EXPECT_FALSE(stdfs::exists(p / "AppData/Local/CrashDumps/sub/two.dmp"));
    EXPECT_TRUE(stdfs::exists(machine.Home() / "Music/sub/deeper/b.tmp"));
    EXPECT_FALSE(stdfs::exists(p / "Temp/a.tmp"));
    EXPECT_TRUE(stdfs::exists(machine.Trash() / "files/later.txt"));
    EXPECT_TRUE(stdfs::exists(machine.Trash() / "info/later.txt.trashinfo"));
    EXPECT_FALSE(stdfs::exists(machine.Trash() / "files/old.txt"));
}

TEST_F(PrivacyScanTest, ResultCodesOfTheClean)
{
    Collector found;
    auto module = machine.Module(
        Definitions("<Item Type=\"RegKey\" Action=\"Delete\" "
                    "Location=\"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU\"/>"
                    "<Item Type=\"RegValue\" Action=\"Delete\" "
                    "Location=\"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit\" "
                    "ValueName=\"LastKey\"/>"
                    "<Item Type=\"File\" Action=\"Delete\" Location=\"%appdata%\\App\\history.dat\"/>"
                    "<Item Type=\"File\" Action=\"Delete\" Location=\"%windir%\\logs\\*.log\"/>"),
        &found);
    module->Scan();
    ASSERT_EQ(found.results.size(), 4u);
    std::map<std::wstring, IScanResult*> byType;
    // Results are keyed by item type plus the last three characters of the loaded location. For
    // example, "RegKey" plus the end of "...runmru" gives "RegKeymru", and setup.log gives
    // "Filelog".
    for (std::size_t i = 0; i < found.results.size(); ++i)
        byType[found.Item(i).itemType + found.Item(i).location.substr(found.Item(i).location.size() - 3)] =
            found.results[i];

    CleanReceiver receiver;
    // A key item whose action is "Delete" is found but never cleaned.
    EXPECT_EQ(module->Clean(byType.at(L"RegKeymru"), &receiver), 13u);
    EXPECT_TRUE(KeyHasContent(L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU"));
    // A value gone from a key that is still there: the registry's code.
    SetString(L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit", L"Other", L"x");
    ASSERT_EQ(module->Clean(byType.at(L"RegValuedit"), &receiver), 0u);
    EXPECT_EQ(module->Clean(byType.at(L"RegValuedit"), &receiver), DWORD(ERROR_FILE_NOT_FOUND));
    // A file already gone leaves no trace to clean.
    stdfs::remove(machine.Profile() / "AppData/Roaming/App/history.dat");
    EXPECT_EQ(module->Clean(byType.at(L"Filedat"), &receiver), 0u);
    EXPECT_EQ(byType.at(L"Filedat")->GetCleanState(), 1u);
    // A file that cannot be deleted is scheduled for the restart.
    const stdfs::path log = machine.DriveC() / "windows/logs/setup.log";
    // The write bits are taken off setup.log. Its clean must then return ERROR_ACCESS_DENIED and
    // ask for one restart.
    stdfs::permissions(log,
                       stdfs::perms::owner_write | stdfs::perms::group_write | stdfs::perms::others_write,
                       stdfs::perm_options::remove);
    EXPECT_EQ(module->Clean(byType.at(L"Filelog"), &receiver), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(receiver.reboot, 1u);
    // The account names the file and why it stayed.
    EXPECT_EQ(byType.at(L"Filelog")->GetCleanState(), 2u);
    EXPECT_TRUE(platform::text::EndsWithNoCase(byType.at(L"Filelog")->GetCleanFailure(),
                                               L"\\windows\\logs\\setup.log could not be deleted: Access is "
                                               L"denied. It is deleted when the machine restarts."))
        << platform::text::ToUtf8(byType.at(L"Filelog")->GetCleanFailure());
    EXPECT_TRUE(stdfs::exists(log));
    // Exactly one pending file operation is queued, and its source is setup.log.
    auto pending = platform::fs::PendingFileOperations();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(platform::text::EndsWithNoCase(pending[0].source, L"\\windows\\logs\\setup.log"));
    // There were five Clean calls above and five texts reached the receiver. The first text is the
    // entity's name.
    EXPECT_EQ(receiver.texts.size(), 5u);
    EXPECT_EQ(receiver.texts[0], L"Traces");
}

// A location that a link leads to, or a folder a variable points at the
// Windows folder with, is never searched or deleted.
TEST_F(PrivacyScanTest, ProtectedAndLinkedFoldersAreNeverFound)
{
    // Every location below is protected, lies behind a link, or is outside the prefix, so none may
    // produce a result. The Windows temp folder gets a real .tmp file so that its refusal is not
    // simply an empty folder. Pics is a link to the home Pictures folder.
    WriteBytes(machine.DriveC() / "windows/temp/w.tmp", "in the windows temp");
    stdfs::create_directory_symlink(machine.Home() / "Pictures", machine.Profile() / "AppData/Local/Pics");
    Collector found;
    auto module = machine.Module(
        Definitions(
            "<Item Type=\"Folder\" Action=\"All\" Location=\"%localappdata%\\Pics\\\"/>"
            "<Item Type=\"Folder\" Action=\"Delete\" Location=\"%localappdata%\\Pics\\*\"/>"
            "<Item Type=\"Folder\" Action=\"All\" Location=\"%windir%\\temp\\\"/>"
            "<Item Type=\"Folder\" Action=\"All\" Location=\"%appdata%\\..\\..\\..\\\"/>"
            "<Item Type=\"Folder\" Action=\"All\" Location=\"%localappdata%\\..\\\"/>"
            "<Item Type=\"File\" Action=\"Delete\" Location=\"%userprofile%\\Desktop\\sentinel.txt\"/>"
            "<Item Type=\"File\" Action=\"Delete\" Location=\"Z:\\etc\\hostname\"/>"
            "<Item Type=\"File\" Action=\"Delete\" Location=\"relative\\x.tmp\"/>"),
        &found);
    module->Scan();
    EXPECT_TRUE(found.results.empty());
}

// A trace whose name holds a character Windows reserves is found under the
// name Wine shows the machine's programs, and cleaned by its host name: the
// file the Windows path of "back\slash.txt" leads to, made after the scan,
// stays.
TEST_F(PrivacyScanTest, NamesWindowsReservesAreFoundAsWineShowsThemAndCleanedByTheirHostNames)
{
    // This test runs only under Wine, because it depends on how Wine shows host names that hold
    // reserved characters.
    TAVLO_REQUIRE_WINE();
    const stdfs::path folder = machine.Profile() / "Temp" / "reserved";
    ASSERT_TRUE(testsupport::ReservedNames::PlantInto(folder));
    Collector found;
    auto module = machine.Module(
        Definitions("<Item Type=\"Folder\" Action=\"All\" Location=\"%temp%\\reserved\\\"/>"), &found);
    module->Scan();
    ASSERT_EQ(found.results.size(), 1u);
    std::vector<std::wstring> paths;
    // The file paths recorded in the one result must be, below the planted folder, the names Wine
    // shows.
    for (const PrivacyTraceFile& file : dynamic_cast<CPrivacyTraceResult&>(*found.results[0]).files)
        paths.push_back(file.path);
    EXPECT_EQ(testsupport::ReservedNames::Below(paths, L"C:\\users\\root\\Temp\\reserved"),
              testsupport::ReservedNames::Shown());

    // After the scan, a folder "back" with a file "slash.txt" is created. That is where the
    // Windows path of the reserved name "back\\slash.txt" now leads. Because the clean deletes by
    // host name, this new file must survive.
    WriteBytes(folder / "back" / "slash.txt", testsupport::ReservedNames::Bytes());
    CleanReceiver receiver;
    EXPECT_EQ(module->Clean(found.results[0], &receiver), 0u);
    EXPECT_EQ(found.results[0]->GetCleanState(), 1u);
    std::vector<stdfs::path> left;
    for (const auto& entry : stdfs::recursive_directory_iterator(folder))
        left.push_back(entry.path());
    // Only the new folder and its file remain; the recursive iterator lists the folder before its
    // content.
    EXPECT_EQ(left, (std::vector<stdfs::path>{folder / "back", folder / "back" / "slash.txt"}));
}

// A tree of many folders is walked on two threads; the findings still come
// in one order: a folder's files as it lists them, then each subfolder's
// the same way (what a walk on one thread gives), without links or
// desktop.ini.
TEST_F(PrivacyScanTest, ManyFoldersAreFoundInListingOrder)
{
    const stdfs::path temp = machine.Profile() / "Temp";
    // Temp is rebuilt from scratch so that its listing holds only the tree made here.
    stdfs::remove_all(temp);
    for (int a = 0; a < 12; ++a) {
        const stdfs::path top = temp / ("top" + std::to_string(a));
        for (int b = 0; b < 3; ++b) {
            const stdfs::path sub = top / ("sub" + std::to_string(b));
            for (int f = 0; f < 4; ++f)
                WriteBytes(sub / ("f" + std::to_string(f) + ".tmp"),
                           std::string(std::size_t(a + b + f + 1), 'x'));
            WriteBytes(sub / "other.txt", "not matched");
        }
        WriteBytes(top / ("t" + std::to_string(a) + ".TMP"), "upper case extension");
        WriteBytes(top / "desktop.ini", "look");
        // A file link per top folder ends in .tmp but is not a regular file, so neither the
        // reference walk nor the scan may count it.
        stdfs::create_symlink(top / "sub0/f0.tmp", top / "link.tmp");
    }
    WriteBytes(temp / "root.tmp", "at the top");

    // The reference: one thread, the system's listing order.
    std::vector<std::wstring> want;
    // The reference walk reads entries in readdir order. It takes lstat-regular .tmp files
    // (case-insensitively, excluding desktop.ini) first, then descends into each subfolder. That
    // is the order a walk on one thread would report.
    auto walk = [&](auto& self, const stdfs::path& host, const std::wstring& windows) -> void {
        std::vector<std::string> files, folders;
        DIR* dir = ::opendir(host.c_str());
        ASSERT_NE(dir, nullptr);
        while (dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            struct stat st {};
            if (name == "." || name == ".." || ::lstat((host / name).c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
                folders.push_back(name);
            else if (S_ISREG(st.st_mode) && name != "desktop.ini" &&
                     platform::text::EndsWithNoCase(platform::text::FromUtf8(name), L".tmp"))
                files.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& f : files)
            want.push_back(windows + platform::text::FromUtf8(f));
        for (const std::string& f : folders)
            self(self, host / f, windows + platform::text::FromUtf8(f) + L"\\");
    };
    walk(walk, temp, L"c:\\users\\root\\temp\\");
    // 12 top folders each hold 3 × 4 sub files plus one .TMP file, and there is one root file: 12
    // × 13 + 1 = 157.
    ASSERT_EQ(want.size(), 12u * (3 * 4 + 1) + 1);

    Collector found;
    auto module = machine.Module(
        Definitions("<Item Type=\"Folder\" Action=\"Delete\" Location=\"%temp%\\*.tmp\"/>"), &found);
    module->Scan();
    std::vector<std::wstring> got;
    for (std::size_t i = 0; i < found.results.size(); ++i)
        got.push_back(found.Item(i).location);
    EXPECT_EQ(got, want);
}

// ------------------------------------------------------------ folders the clean empties

// A folder of traces in the user's Temp, every file below it one trace of
// one finding.
class PrivacyCleanFolders : public ::testing::Test {
protected:
    // Each test works only below this folder, so everything the clean touches stays inside the
    // user's Temp.
    stdfs::path Top() const { return machine.Profile() / "Temp" / "traces"; }

    // The scan of the traces' folder into `found`: its one finding.
    IScanResult* Scan(Collector& found)
    {
        // Each call replaces `module`, destroying any module from an earlier call. The helper
        // returns null unless the scan gave exactly one result.
        module = machine.Module(
            Definitions("<Item Type=\"Folder\" Action=\"All\" Location=\"%temp%\\traces\\\"/>"), &found);
        module->Scan();
        return found.results.size() == 1 ? found.results[0] : nullptr;
    }

    PrivacyMachine machine;
    std::unique_ptr<CPrivacyModule> module;
};

// The clean removes every folder between its base and a deleted file that
// the deletions left empty, and no other: not one that still holds a file
// the scan did not count, an empty folder no trace lay in, or one whose
// last trace stayed.
TEST_F(PrivacyCleanFolders, OnlyTheFoldersTheDeletionsLeftEmptyGo)
{
    const stdfs::path top = Top();
    // Seven traces are planted. The deletions must empty p completely, remove a/b/c, and leave top
    // itself in place.
    for (const char* trace : {"a/b/c/one.tmp", "p/q/two.tmp", "p/q/three.tmp", "p/four.tmp", "x/y/five.tmp",
                              "s/t/stays.tmp", "top.tmp"})
        WriteBytes(top / trace, "trace");
    // x/y/z and e are empty folders that held no trace. They must stay even though x/y's only
    // trace is deleted.
    stdfs::create_directories(top / "x/y/z");
    stdfs::create_directories(top / "e");
    Collector found;
    IScanResult* result = Scan(found);
    ASSERT_NE(result, nullptr);
    // keep.txt was not counted, so a and a/b must stay. Rewriting stays.tmp means its folders keep
    // a file and the clean ends in state 2.
    WriteBytes(top / "a/b/keep.txt", "made since the scan");
    WriteBytes(top / "s/t/stays.tmp", "written since the scan");
    CleanReceiver receiver;
    module->Clean(result, &receiver);

    std::set<std::string> left;
    for (auto it = stdfs::recursive_directory_iterator(top); it != stdfs::recursive_directory_iterator();
         ++it)
        left.insert(it->path().lexically_relative(top).string());
    const std::set<std::string> want = {"a", "a/b", "a/b/keep.txt", "x", "x/y", "x/y/z", "e",
                                        "s", "s/t", "s/t/stays.tmp"};
    EXPECT_EQ(left, want);
    EXPECT_EQ(result->GetCleanState(), 2u);
}

// What stands in a trace's way since the scan is named in the account, and
// nothing is deleted through it; a trace gone since, with its folder, needs
// nothing.
TEST_F(PrivacyCleanFolders, WhatChangedOnTheWayIsSaidAndLeftAlone)
{
    // The account's sentence for a trace whose path now runs through a link or a file.
    const std::wstring reached = L"is no longer reached the way the scan found it (a link or a file is on "
                                 L"the way); left as it is.";
    const struct {
        const char* name;
        std::function<void(const stdfs::path& top, const stdfs::path& outside)> change;
        std::wstring said; // empty: the clean succeeds
    } cases[] = {
        {"a folder on the way became a link",
         [](const stdfs::path& top, const stdfs::path& outside) {
             stdfs::remove_all(top / "a");
             stdfs::create_directory_symlink(outside, top / "a");
         },
         reached},
        {"a folder on the way became a file",
         [](const stdfs::path& top, const stdfs::path&) {
             stdfs::remove_all(top / "a");
             WriteBytes(top / "a", "a file");
         },
         reached},
        {"the trace became a link",
         [](const stdfs::path& top, const stdfs::path& outside) {
             stdfs::remove(top / "a/b/one.tmp");
             stdfs::create_symlink(outside / "b/one.tmp", top / "a/b/one.tmp");
         },
         reached},
        {"the trace was written since",
         [](const stdfs::path& top, const stdfs::path&) { WriteBytes(top / "a/b/one.tmp", "written again"); },
         L"has changed since the scan; left as it is."},
        {"the trace's folder is gone",
         [](const stdfs::path& top, const stdfs::path&) { stdfs::remove_all(top / "a"); }, L""},
    };
    const stdfs::path outside = machine.Home() / "Music";
    // Each case writes the trace and the outside file, scans, applies its change, cleans, and then
    // clears Top for the next case. Every case checks that the user's file outside was left
    // intact.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(Top() / "a/b/one.tmp", "trace");
        WriteBytes(outside / "b/one.tmp", "the user's own");
        Collector found;
        IScanResult* result = Scan(found);
        ASSERT_NE(result, nullptr);
        c.change(Top(), outside);
        CleanReceiver receiver;
        module->Clean(result, &receiver);
        if (c.said.empty()) {
            EXPECT_EQ(result->GetCleanState(), 1u);
        } else {
            EXPECT_EQ(result->GetCleanState(), 2u);
            EXPECT_TRUE(platform::text::EndsWithNoCase(result->GetCleanFailure(), L"one.tmp " + c.said))
                << platform::text::ToUtf8(result->GetCleanFailure());
        }
        EXPECT_EQ(ReadBytes(outside / "b/one.tmp"), "the user's own");
        stdfs::remove_all(Top());
    }
}

// A chain of folders in Temp deeper than any path reaches, a trace ten
// levels down and one at the bottom: the clean deletes both and removes the
// chain, in memory in step with its paths. Keeping a path for every folder
// above each trace would take the square of the depth: hundreds of MB here.
TEST_F(PrivacyCleanFolders, ADeepChainIsCleanedInMemoryInStepWithItsPaths)
{
    // 3000 levels: the first chain of 10 ends with ten.tmp, and a further 2990 under it end with
    // bottom.tmp. The scan must count exactly these two files.
    constexpr int kLevels = 3000;
    ASSERT_TRUE(testsupport::MakeFolderChain(Top(), 10, "d", "ten.tmp", "trace"));
    stdfs::path tenth = Top();
    for (int i = 0; i < 10; ++i)
        tenth /= "d";
    ASSERT_TRUE(testsupport::MakeFolderChain(tenth, kLevels - 10, "d", "bottom.tmp", "trace"));
    Collector found;
    IScanResult* result = Scan(found);
    ASSERT_NE(result, nullptr);
    ASSERT_EQ(dynamic_cast<CPrivacyTraceResult&>(*result).files.size(), 2u);

    // The clean runs inside a 64 MiB address space (64 << 20 = 67,108,864 bytes). It returns 0
    // only if it succeeded and reached state 1.
    const int code = testsupport::RunWithinAddressSpace(std::size_t(64) << 20, [&] {
        CleanReceiver receiver;
        return module->Clean(result, &receiver) == ERROR_SUCCESS && result->GetCleanState() == 1 ? 0 : 1;
    });
    EXPECT_EQ(code, 0);
    // The whole chain, Top included, is gone, while Temp above it stays.
    EXPECT_FALSE(stdfs::exists(Top()));
    EXPECT_TRUE(stdfs::is_directory(machine.Profile() / "Temp"));
}

// ------------------------------------------------------------ INI values

TEST(PrivacyIni, RemovesTheWholeKeyLineInItsSectionOnly)
{
    struct Case {
        const char* name;
        std::string before;
        const wchar_t* valueName;
        std::string after; // empty: not found, file unchanged
    };
    // Each case names its rule. Keys match as whole names, so MaxRecent never matches Recent.
    // Section and key names match case-insensitively, ignoring blanks around brackets and '='. A
    // key only counts inside its own section. An empty `after` means the call returns
    // ERROR_FILE_NOT_FOUND and leaves the bytes alone.
    const std::vector<Case> cases = {
        {"key in two sections", "[A]\nRecent=1\n[B]\nRecent=2\nx=3\n", L"[B]Recent",
         "[A]\nRecent=1\n[B]\nx=3\n"},
        {"key ending a longer one", "[B]\nMaxRecent=9\nRecent=2\n", L"[B]Recent", "[B]\nMaxRecent=9\n"},
        {"only the longer one", "[B]\nMaxRecent=9\n", L"[B]Recent", ""},
        {"no final line feed", "[B]\na=1\nRecent=2", L"[B]Recent", "[B]\na=1\n"},
        {"CRLF", "[B]\r\nRecent = 2\r\nz=1\r\n", L"[b]recent", "[B]\r\nz=1\r\n"},
        {"indented, blanks", "[ B ]\n  Recent\t= x \n", L"[B]Recent", "[ B ]\n"},
        {"other section only", "[A]\nRecent=1\n", L"[B]Recent", ""},
        {"key after the section ended", "[B]\na=1\n[C]\nRecent=1\n", L"[B]Recent", ""},
    };
    testsupport::TempDir dir("privacy-ini");
    const stdfs::path file = dir.Path() / "app.ini";
    for (const Case& c : cases) {
        WriteBytes(file, c.before);
        // The mode is set to owner read-write plus group read before each case. A successful
        // rewrite must keep exactly these permission bits.
        stdfs::permissions(file,
                           stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read);
        const DWORD rc = privacyini::RemoveValue(file, c.valueName);
        if (c.after.empty()) {
            EXPECT_EQ(rc, DWORD(ERROR_FILE_NOT_FOUND)) << c.name;
            EXPECT_EQ(ReadBytes(file), c.before) << c.name;
        } else {
            EXPECT_EQ(rc, 0u) << c.name;
            EXPECT_EQ(ReadBytes(file), c.after) << c.name;
            EXPECT_EQ(stdfs::status(file).permissions() & stdfs::perms::all,
                      stdfs::perms::owner_read | stdfs::perms::owner_write | stdfs::perms::group_read)
                << c.name;
        }
    }
    // The scan's question: a present, non-empty value.
    WriteBytes(file, "[B]\nEmpty=\nFull=x");
    // A value with nothing after '=' is not present. A name without a section never matches.
    EXPECT_FALSE(privacyini::IsValuePresent(file, L"[B]Empty"));
    EXPECT_TRUE(privacyini::IsValuePresent(file, L"[B]Full"));
    EXPECT_FALSE(privacyini::IsValuePresent(file, L"Full"));
    // A link is neither read nor rewritten.
    stdfs::create_symlink(file, dir.Path() / "link.ini");
    EXPECT_EQ(privacyini::RemoveValue(dir.Path() / "link.ini", L"[B]Full"), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(ReadBytes(file), "[B]\nEmpty=\nFull=x");
}

// ------------------------------------------------------------ selection

TEST(PrivacySelection, SavedFlagsSurviveARestartAndResetFollowsDefaults)
{
    PrivacyMachine machine;
    std::string xml = Definitions("");
    // A second application with default 0 holds an entity with default 1, so a reset must not
    // recheck that entity.
    xml.insert(xml.find("</Category>"),
               "<Application Name=\"Off\" Default=\"0\"><Entity Name=\"E2\" Default=\"1\"/></Application>");
    {
        auto module = machine.Module(xml, nullptr);
        // No ScanSettings key yet: the definitions' defaults.
        EXPECT_EQ(FirstEntity(*module).IsChecked(), 1u);
        // Both entities are unchecked. The module is destroyed at the end of this block and stores
        // the flags under ScanSettings, one key per category, application and entity.
        FirstEntity(*module).SetChecked(0);
        module->GetCategory(0)->GetApplication(1)->GetEntity(0)->SetChecked(0);
    }
    const std::wstring settings = L"Software\\Tavlo Test\\Tavlo\\ScanSettings\\Windows Cache & History";
    EXPECT_TRUE(KeyHasContent(settings + L"\\App\\Traces"));
    EXPECT_TRUE(KeyHasContent(settings + L"\\Off\\E2"));

    // After the reset the hives are read afresh, so the flags can only come from what the earlier
    // module saved.
    testsupport::ResetRegistry(); // a new process reads the hives afresh
    auto module = machine.Module(xml, nullptr);
    EXPECT_EQ(FirstEntity(*module).IsChecked(), 0u);
    EXPECT_EQ(module->GetCategory(0)->GetApplication(1)->IsChecked(), 0u);
    // The reset restores the first entity to its default of 1. E2 keeps 0 because its
    // application's default is 0.
    module->ResetSelectionToDefaults();
    EXPECT_EQ(FirstEntity(*module).IsChecked(), 1u);
    // The application's default is 0: its entities keep their flags.
    EXPECT_EQ(module->GetCategory(0)->GetApplication(1)->GetEntity(0)->IsChecked(), 0u);
}

// Letting the module go with the selection it read writes nothing: the user's
// hive file is not rewritten for flags already stored as they are.
TEST(PrivacySelection, UnchangedFlagsLeaveTheHiveFileAlone)
{
    PrivacyMachine machine;
    const std::string xml = Definitions("");
    // The module is a temporary destroyed at the end of this statement, so the defaults are stored
    // before the hive is stamped.
    machine.Module(xml, nullptr).reset(); // stores the defaults
    const stdfs::path hive = machine.Dir() / "prefix" / "user.reg";
    // The stamp holds inode, modification time in seconds and nanoseconds, and size. A rewrite of
    // the hive file changes at least one of them.
    auto stamp = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(hive.c_str(), &st), 0);
        return std::tuple(st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size);
    };
    const auto before = stamp();

    testsupport::ResetRegistry();
    // A module that reads the stored flags and lets them go unchanged must leave all four parts of
    // the stamp equal.
    machine.Module(xml, nullptr).reset();
    EXPECT_EQ(stamp(), before);

    testsupport::ResetRegistry();
    // The temporary module is destroyed at the end of this statement, so the changed flag is saved
    // before the stamp is taken on the next line.
    FirstEntity(*machine.Module(xml, nullptr)).SetChecked(0);
    EXPECT_NE(stamp(), before);
    testsupport::ResetRegistry();
    // A fresh read after the reset finds the flag saved as 0.
    EXPECT_EQ(FirstEntity(*machine.Module(xml, nullptr)).IsChecked(), 0u);
}

} // namespace
