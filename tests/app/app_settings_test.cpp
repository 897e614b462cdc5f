// app_settings_test.cpp - settings.xml, the string table and the web links.
#include "app/AppSettings.h"
#include "ui/UiContext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace app;

namespace {

// A temporary folder made with mkdtemp and removed with everything in it when the Folder goes out
// of scope, so each test reads only the settings.xml it wrote itself.
struct Folder {
    std::filesystem::path path;
    Folder()
    {
        char tmpl[] = "/tmp/tavlo-settings-XXXXXX";
        // mkdtemp fills in the XXXXXX of tmpl in place, which is why tmpl is a writable char array
        // rather than a string literal.
        path = ::mkdtemp(tmpl);
    }
    ~Folder() { std::filesystem::remove_all(path); }
    void Write(const std::string& text) const
    {
        // Binary mode writes the bytes exactly as given, so a single byte such as 0xE9 reaches the
        // reader unchanged; each call replaces the previous file.
        std::ofstream(path / "settings.xml", std::ios::binary) << text;
    }
};

// The settings are process-wide, so resetting them before and after each test keeps values from
// one test out of the next.
class Settings : public ::testing::Test {
protected:
    void SetUp() override { ResetAppSettings(); }
    void TearDown() override { ResetAppSettings(); }
};

} // namespace

TEST_F(Settings, ElementsAreFoundAnywhereAndTheFirstWins)
{
    Folder f;
    f.Write("<x><branding><APPNAME>First</APPNAME></branding><APPNAME>Second</APPNAME>"
            "<COMPANYNAME>Maker</COMPANYNAME><PID>  -12abc</PID><UCN>Cls</UCN><VENDID/>"
            "<SCAN_ORDER>4;;1</SCAN_ORDER><SCAN_TYPES>a;2</SCAN_TYPES></x>");
    ReadAppSettings(f.path.wstring());
    EXPECT_EQ(GetAppName(), L"First");
    EXPECT_EQ(GetCompanyName(), L"Maker");
    EXPECT_EQ(GetPidText(), L"  -12abc");
    // The text keeps its leading spaces, while the number comes from the leading integer: spaces
    // skipped, "-12" taken, "abc" dropped.
    EXPECT_EQ(GetPidNumber(), -12);
    EXPECT_EQ(GetWindowClassName(), L"Cls");
    EXPECT_EQ(GetVendorId(), L"") << "an element without text leaves the value empty";
    // "4;;1" gives {4, 1}, because the empty token between the two semicolons adds no entry.
    EXPECT_EQ(GetScanOrder(), (std::vector<int>{4, 1}));
    EXPECT_EQ(IsScanTypeListed(0), 1) << "a token that is no number counts as 0";
    EXPECT_EQ(IsScanTypeListed(2), 1);
    EXPECT_EQ(IsScanTypeListed(1), 0);
}

TEST_F(Settings, LongValuesAreCutTo255Characters)
{
    Folder f;
    f.Write("<s><APPNAME>" + std::string(300, 'A') + "</APPNAME></s>");
    ReadAppSettings(f.path.wstring());
    // 300 characters are written and 255 are kept.
    EXPECT_EQ(GetAppName(), std::wstring(255, L'A'));
}

TEST_F(Settings, TheFileIsAnsiText)
{
    Folder f;
    // The lone byte 0xE9 is not valid UTF-8, so expecting é shows the file is decoded as
    // single-byte text.
    f.Write("<s><COMPANYNAME>Caf\xe9</COMPANYNAME></s>");
    ReadAppSettings(f.path.wstring());
    EXPECT_EQ(GetCompanyName(), L"Caf\u00e9");
}

TEST_F(Settings, AMissingOrBrokenFileSetsNothing)
{
    Folder f;
    ReadAppSettings(f.path.wstring());
    EXPECT_EQ(GetAppName(), L"");
    EXPECT_EQ(IsScanTypeListed(1), 0);
    // The unclosed <broken> element makes the whole file fail to parse, so even the APPNAME before
    // it is not taken.
    f.Write("<s><APPNAME>X</APPNAME><broken></s>");
    ReadAppSettings(f.path.wstring());
    EXPECT_EQ(GetAppName(), L"");
    // The feature texts are loaded all the same.
    EXPECT_EQ(GetRestorePointTitle(), L"Restore Point Manager");
}

// The shipped file cut at several places: never taken in part, and the
// answer says which file and which line.
TEST_F(Settings, ACutFileIsDamagedAndSaysWhere)
{
    const std::string whole =
        "<settings>\n<APPNAME>Halvex</APPNAME>\n<UCN>HalvexMainFrame</UCN>\n</settings>\n";
    struct Case {
        std::size_t keep;
        const wchar_t* line;
    } cases[] = {{0, L"(line 1)"}, {30, L"(line 2)"}, {60, L"(line 3)"}, {whole.size() - 3, L"(line 4)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        ResetAppSettings();
        Folder f;
        f.Write(whole.substr(0, c.keep));
        std::wstring problem;
        EXPECT_FALSE(ReadAppSettings(f.path.wstring(), &problem));
        EXPECT_NE(problem.find(L"settings.xml is damaged"), std::wstring::npos) << problem;
        EXPECT_NE(problem.find(f.path.wstring()), std::wstring::npos) << problem;
        EXPECT_NE(problem.find(c.line), std::wstring::npos) << problem;
        EXPECT_EQ(GetAppName(), L"") << "nothing of a damaged file is taken";
        EXPECT_EQ(GetWindowClassName(), L"");
    }
    Folder whole_;
    whole_.Write(whole);
    // Starting from a non-empty value shows that a successful read clears problem rather than
    // leaving it untouched.
    std::wstring problem = L"stale";
    EXPECT_TRUE(ReadAppSettings(whole_.path.wstring(), &problem));
    EXPECT_EQ(problem, L"");
    EXPECT_EQ(GetAppName(), L"Halvex");
    // A missing file is no damage: start-up ends without a word.
    Folder none;
    EXPECT_TRUE(ReadAppSettings(none.path.wstring(), &problem));
    EXPECT_EQ(problem, L"");
}

TEST_F(Settings, PlaceholdersAreReplacedEverywhere)
{
    Folder f;
    f.Write("<s><APPNAME>Halvex</APPNAME><COMPANYNAME>Maker</COMPANYNAME></s>");
    ReadAppSettings(f.path.wstring());
    // LoadAppString puts the APPNAME from the file into the stored texts; an id that has no text,
    // such as 99999, gives an empty string.
    EXPECT_EQ(LoadAppString(481), L"Halvex is currently scanning/cleaning your computer.  Do you want to "
                                  L"abandon this process to go to the file extension page?");
    EXPECT_EQ(LoadAppString(1136), L"Halvex Restore Point");
    EXPECT_EQ(LoadAppString(99999), L"");
    EXPECT_EQ(
        GetStartupDescription(),
        L"Disabling unwanted startup items will speed up your PC.\nTo disable an item, clear the check box.  "
        L"To permanently remove an item, click the \"x\".");
}

TEST_F(Settings, TheShippedFilesAgreeOnTheProductName)
{
    ReadAppSettings(std::filesystem::path(TAVLO_SOURCE_DIR "/resources").wstring());
    EXPECT_FALSE(GetAppName().empty());
    EXPECT_EQ(GetAppName(), LoadStringResource(57344)) << "profile key and engine key must be one key";
    EXPECT_EQ(GetAppName(), LoadStringResource(128));
    EXPECT_FALSE(GetWindowClassName().empty());
    EXPECT_FALSE(GetCompanyName().empty());
    // Ids 431 to 480 must each have a feature text, except the five skipped here.
    for (UINT id = 431; id <= 480; ++id) {
        if (id != 453 && id != 454 && id != 455 && id != 456 && id != 477) {
            EXPECT_FALSE(GetFeatureText(id).empty()) << id;
        }
    }
    EXPECT_EQ(GetScanOrder(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(Settings, LinksFollowTheVendorAndNeverReadValuesAsFormats)
{
    ui::MemoryProfile profile;
    ui::SetProfile(&profile);
    Folder f;
    f.Write("<s><VENDID>1</VENDID><LANGID>1033</LANGID><CPID>7</CPID><PID>42</PID>"
            "<REDIRECT_HOST_VENDOR1>links.example.test</REDIRECT_HOST_VENDOR1>"
            "<REDIRECT_HOST>go.example.test</REDIRECT_HOST></s>");
    ReadAppSettings(f.path.wstring());
    // The affiliate id holds printf conversion specifiers; the expected link contains them
    // literally, which shows values are inserted as text and never used as a format.
    profile.WriteString(L"", L"AffiliateID", L"%s%n");
    BuildLinkUrls();
    // With VENDID 1 the link uses REDIRECT_HOST_VENDOR1 and its /redirect/ path instead of
    // REDIRECT_HOST.
    EXPECT_EQ(GetHelpLink(),
              L"https://links.example.test/redirect/?aid=18&vid=1&lid=1033&uid=%s%n&cpid=7&pid=42");
    EXPECT_EQ(GetAboutPageLink().substr(0, 45), L"https://links.example.test/redirect/?aid=2&vi");

    f.Write("<s><VENDID>2</VENDID><REDIRECT_HOST>go.example.test</REDIRECT_HOST></s>");
    ResetAppSettings();
    ReadAppSettings(f.path.wstring());
    profile.WriteString(L"", L"AffiliateID", L"");
    BuildLinkUrls();
    // Vendor 2 has no host of its own, so the plain REDIRECT_HOST is used without /redirect/; a
    // missing LANGID, CPID or PID leaves its field empty, and an empty affiliate id becomes uid=0.
    EXPECT_EQ(GetEmailFormLink(), L"https://go.example.test/?aid=10&vid=2&lid=&uid=0&cpid=&pid=");

    // Without a host no link is made.
    f.Write("<s><VENDID>2</VENDID></s>");
    ResetAppSettings();
    ReadAppSettings(f.path.wstring());
    BuildLinkUrls();
    EXPECT_EQ(GetHelpLink(), L"");
    // The profile is a local variable, so it is unset before the test returns, leaving no global
    // pointer to it.
    ui::SetProfile(nullptr);
}
