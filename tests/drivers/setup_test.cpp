// What runs from a package: whether it is an archive, unpacking it beside
// itself, and the setup program found in packages made with `zip`, `7z a`
// and `gcab`, matched against the system's generation and bitness.
#include <atomic>

#include "driver_fixture.h"
#include "drivers/DrvItem.h"
#include "drivers/PackageSetup.h"
#include "platform/archive.h"
#include "platform/devices.h"
#include "platform/text.h"

using namespace drvtest;
using namespace drivers;

namespace {

// Fixture for the setup search: SetUp skips unless the packing tools exist, Package builds a
// package with one of them, and Found runs IsArchive, UnpackPackage and then the driver or program
// search, in that order.
class SetupTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // The loop prints one path per tool it finds, so wc -l gives "3\n" only when zip, 7z and
        // gcab are all on PATH; the 7-Zip format library must also exist, or every test here is
        // skipped rather than failed.
        if (Shell("for t in zip 7z gcab; do command -v $t; done | wc -l") != "3\n" ||
            !stdfs::exists(platform::archive::LibraryPath()))
            GTEST_SKIP() << "zip, 7z, gcab or the 7-Zip format library is missing";
    }

    // A package made by `tool` from files (relative path, content).
    stdfs::path Package(const std::string& name, const std::vector<std::string>& files,
                        const std::string& tool)
    {
        // Each file's content is "MZ " plus its own relative path, which is why a later check can
        // find "x86" inside an x86 setup.
        const stdfs::path src = base_ / (name + ".src");
        std::string list;
        for (const std::string& f : files) {
            WriteFile(src / f, "MZ " + f);
            list += " '" + f + "'";
        }
        // Each package sits alone in a folder of its own name (base_/two.zip/two.zip), so the
        // Extract folder beside it belongs to that package only.
        const stdfs::path pkg = base_ / name / name;
        stdfs::create_directories(pkg.parent_path());
        // The tool's exit status is not checked; a package that failed to build shows up later as
        // a failed IsArchive or UnpackPackage expectation.
        Shell("cd '" + src.string() + "' && " + tool + " '" + pkg.string() + "'" + list + " >/dev/null 2>&1");
        return pkg;
    }

    // The setup found after unpacking, relative to the extract folder.
    std::string Found(const stdfs::path& pkg, bool driver, const std::wstring& system = L"")
    {
        stdfs::path extract;
        // True makes any file count as an archive, whatever its name; the extract folder beside
        // the package comes back in `extract`.
        EXPECT_TRUE(IsArchive(pkg, true, extract));
        std::atomic<bool> cancel{false};
        // 1 is the success result; elsewhere 2 follows a cancel and 3 a refused or broken package.
        EXPECT_EQ(UnpackPackage(pkg, extract, &cancel), 1);
        const std::optional<stdfs::path> setup =
            driver ? FindDriverSetup(extract, system) : FindProgramSetup(extract);
        return setup ? setup->lexically_relative(extract).string() : "<none>";
    }
};

TEST_F(SetupTest, TheSetupOfEachPackageKind)
{
    const std::vector<std::string> bitness = {"Driver/x64/setup.exe", "Driver/x86/setup.exe"};
    // One package, two systems: the bitness word of the system picks the x86 or the x64 folder.
    const stdfs::path twoWays = Package("two.zip", bitness, "zip -q");
    EXPECT_EQ(Found(twoWays, true, L"Windows 7 Ultimate 32bit"), "Driver/x86/setup.exe");
    EXPECT_EQ(Found(twoWays, true, L"Windows 7 Ultimate 64bit"), "Driver/x64/setup.exe");
    // Both folders are x86, so only the generation word, XP against Vista, decides here.
    EXPECT_EQ(Found(Package("vista.7z", {"xp/x86/setup.exe", "vista/x86/setup.exe"}, "7z a -bd"), true,
                    L"Windows XP Professional 32bit"),
              "xp/x86/setup.exe");

    // An .msi alone is the setup for both kinds of search, even with an empty system name.
    const stdfs::path msi = Package("one.7z", {"only.msi"}, "7z a -bd");
    EXPECT_EQ(Found(msi, true), "only.msi");
    EXPECT_EQ(Found(msi, false), "only.msi");

    // A program: breadth-first, the setup-named program before any other.
    const stdfs::path program = Package("tool.cab", {"tool.exe", "bin/install_setup.exe"}, "gcab -c");
    EXPECT_EQ(Found(program, false), "bin/install_setup.exe");
    // The text file is skipped and the program at the top is the answer.
    EXPECT_EQ(Found(Package("plain.zip", {"docs/readme.txt", "tool.exe"}, "zip -q"), false), "tool.exe");
    // An INF alone gives no setup.
    EXPECT_EQ(Found(Package("none.zip", {"driver.inf"}, "zip -q"), true, L"Windows 7 32bit"), "<none>");
}

TEST_F(SetupTest, ArchivesByNameOrFlagAndUnpackingBesideThePackage)
{
    stdfs::path extract;
    // The extension test ignores case, and the extract folder is "Extract" beside the package.
    EXPECT_TRUE(IsArchive("/d/pkg/p.ZIP", false, extract));
    EXPECT_EQ(extract, stdfs::path("/d/pkg/Extract"));
    EXPECT_TRUE(IsArchive("/d/pkg/p.rar", false, extract));
    EXPECT_FALSE(IsArchive("/d/pkg/p.exe", false, extract));
    // A bare ".zip", with no name before the dot, is not an archive.
    EXPECT_FALSE(IsArchive("/d/pkg/.zip", false, extract));
    EXPECT_TRUE(IsArchive("/d/pkg/p.exe", true, extract));

    const stdfs::path pkg = Package("p.zip", {"setup.exe"}, "zip -q");
    const stdfs::path out = pkg.parent_path() / "Extract";
    // A file left from an earlier unpack, to show that unpacking replaces the whole folder.
    WriteFile(out / "stale.txt", "from before");
    std::atomic<bool> cancel{true};
    // With cancel already set, unpacking returns 2 and leaves no extract folder, so the stale file
    // is gone as well.
    EXPECT_EQ(UnpackPackage(pkg, out, &cancel), 2);
    EXPECT_FALSE(stdfs::exists(out));
    cancel = false;
    EXPECT_EQ(UnpackPackage(pkg, out, &cancel), 1);
    EXPECT_TRUE(stdfs::exists(out / "setup.exe"));
    EXPECT_FALSE(stdfs::exists(out / "stale.txt"));
    // Starts with the zip signature but is not a zip: refused with 3, and no Extract folder is
    // left behind.
    WriteFile(base_ / "bad.zip", "PK\x03\x04 not really");
    EXPECT_EQ(UnpackPackage(base_ / "bad.zip", base_ / "Extract", &cancel), 3);
    EXPECT_FALSE(stdfs::exists(base_ / "Extract"));
}

// Packages of each kind holding Driver/x64/setup.exe and Driver/x86/setup.exe:
// made by `zip`, `7z a` and `gcab`; the RAR ones are the committed fixtures
// (tests/fixtures/rar, see make_rar.py there), which no Debian tool writes.
TEST_F(SetupTest, EveryPackageKindUnpacksAndShowsTheSetupForThisSystem)
{
    const std::vector<std::string> layout = {"Driver/readme.txt", "Driver/x64/setup.exe",
                                             "Driver/x86/setup.exe"};
    // Copies a committed RAR fixture into a folder of its own name, the same layout Package uses.
    auto fixture = [this](const std::string& name) {
        const stdfs::path pkg = base_ / name / name;
        stdfs::create_directories(pkg.parent_path());
        stdfs::copy_file(stdfs::path(TAVLO_TEST_FIXTURES) / "rar" / name, pkg);
        return pkg;
    };
    // A zip whose only content is another zip with the driver in it.
    const stdfs::path inner = Package("drivers.zip", layout, "zip -q");
    const stdfs::path outer = base_ / "outer.zip" / "outer.zip";
    stdfs::create_directories(outer.parent_path());
    // Packing from the inner package's folder stores the entry as plain drivers.zip, so the outer
    // zip's top folder holds nothing else.
    Shell("cd '" + inner.parent_path().string() + "' && zip -q '" + outer.string() + "' drivers.zip");

    struct Case {
        const char* what;
        stdfs::path package;
        std::string setup; // relative to the extract folder
    };
    const Case cases[] = {
        {"zip", Package("p.zip", layout, "zip -q"), "Driver/x86/setup.exe"},
        {"7z", Package("p.7z", layout, "7z a -bd"), "Driver/x86/setup.exe"},
        {"cab", Package("p.cab", layout, "gcab -c"), "Driver/x86/setup.exe"},
        {"RAR 4, stored", fixture("stored4.rar"), "Driver/x86/setup.exe"},
        {"RAR 4, compressed", fixture("packed4.rar"), "Driver/x86/setup.exe"},
        {"RAR 5, compressed", fixture("packed5.rar"), "Driver/x86/setup.exe"},
        {"self-extracting RAR 4", fixture("sfx4.exe"), "Driver/x86/setup.exe"},
        {"self-extracting RAR 5", fixture("sfx5.exe"), "Driver/x86/setup.exe"},
        // Found by the ranked candidates, which open archives inside.
        {"zip inside a zip", outer, "drivers.zip Extract/Driver/x86/setup.exe"},
    };
    for (const Case& c : cases) {
        stdfs::path extract;
        ASSERT_TRUE(IsArchive(c.package, true, extract)) << c.what;
        std::atomic<bool> cancel{false};
        ASSERT_EQ(UnpackPackage(c.package, extract, &cancel), 1) << c.what;
        // The readme must have content in every case but the nested zip, whose extract folder
        // holds only drivers.zip.
        EXPECT_EQ(ReadFile(extract / "Driver/readme.txt").empty(), std::string(c.what) == "zip inside a zip")
            << c.what;
        const std::wstring system = L"Windows 7 Ultimate 32bit";
        std::optional<stdfs::path> setup = FindDriverSetup(extract, system, &cancel);
        // For the nested zip the direct search finds nothing; the first ranked candidate comes
        // from the inner zip, unpacked into "drivers.zip Extract" beside it.
        if (!setup) {
            const std::vector<SSetupPriorityStruct> ranked = RankSetupCandidates(extract, system, &cancel);
            if (!ranked.empty())
                setup = platform::text::ToUtf8(ranked.front().path);
        }
        ASSERT_TRUE(setup) << c.what;
        EXPECT_EQ(setup->lexically_relative(extract).string(), c.setup) << c.what;
        // Its content came through whole (each package names x86 in it).
        EXPECT_NE(ReadFile(*setup).find("x86"), std::string::npos) << c.what;
    }
}

TEST_F(SetupTest, HostilePackagesAreRefusedWholeAndNothingLeavesTheirFolder)
{
    // A zip of a link that leads out, and a zip holding it.
    const stdfs::path linkSrc = base_ / "linksrc";
    stdfs::create_directories(linkSrc);
    stdfs::create_directory_symlink(base_ / "outside", linkSrc / "up");
    const stdfs::path linkZip = base_ / "link.zip" / "link.zip";
    stdfs::create_directories(linkZip.parent_path());
    // -y stores the symlink itself, not what it points to, so link.zip holds a link "up" that
    // leads out of any extract folder.
    Shell("cd '" + linkSrc.string() + "' && zip -qy '" + linkZip.string() + "' up");
    const stdfs::path nested = base_ / "nested.zip" / "nested.zip";
    stdfs::create_directories(nested.parent_path());
    Shell("cd '" + linkZip.parent_path().string() + "' && zip -q '" + nested.string() + "' link.zip");

    for (const char* name : {"climb4.rar", "climb5.rar", "link4.rar", "link.zip"}) {
        stdfs::path pkg = linkZip;
        if (std::string(name) != "link.zip") {
            pkg = base_ / name / "in" / name;
            stdfs::create_directories(pkg.parent_path());
            stdfs::copy_file(stdfs::path(TAVLO_TEST_FIXTURES) / "rar" / name, pkg);
        }
        std::atomic<bool> cancel{false};
        // Each hostile package is refused with 3 and leaves no extract folder at all.
        EXPECT_EQ(UnpackPackage(pkg, pkg.parent_path() / "Extract", &cancel), 3) << name;
        EXPECT_FALSE(stdfs::exists(pkg.parent_path() / "Extract")) << name;
    }
    // The archive inside is refused the same way: no candidate from it.
    stdfs::path extract;
    ASSERT_TRUE(IsArchive(nested, false, extract));
    std::atomic<bool> cancel{false};
    // The outer zip holds only an ordinary file entry, so it unpacks with 1; the refusal comes
    // when the search opens link.zip.
    ASSERT_EQ(UnpackPackage(nested, extract, &cancel), 1);
    EXPECT_FALSE(FindDriverSetup(extract, L"Windows 7 32bit", &cancel));
    EXPECT_TRUE(RankSetupCandidates(extract, L"Windows 7 32bit", &cancel).empty());
    EXPECT_FALSE(stdfs::exists(extract / "link.zip Extract"));
    // No package wrote a file named evil.exe anywhere under the test folder.
    EXPECT_EQ(Shell("find '" + base_.string() + "' -name evil.exe | wc -l"), "0\n");
}

TEST_F(SetupTest, TheRankedCandidatesOfAPackageWithoutASetupForThisSystem)
{
    // Two programs of the top folder, setups for 32-bit systems only, and a
    // zip inside with a setup for 64-bit ones.
    const stdfs::path inner = Package("more.zip", {"amd64/drvsetup.exe", "amd64/notes.txt"}, "zip -q");
    const stdfs::path pkg = Package(
        "many.zip", {"tool.exe", "helper.exe", "x86/setup.exe", "i386/setup.exe", "doc/a.txt"}, "zip -q");
    // more.zip is added after packing, so it is a top-level entry of many.zip.
    Shell("cd '" + inner.parent_path().string() + "' && zip -q '" + pkg.string() + "' more.zip");
    stdfs::path extract;
    ASSERT_TRUE(IsArchive(pkg, false, extract));
    std::atomic<bool> cancel{false};
    ASSERT_EQ(UnpackPackage(pkg, extract, &cancel), 1);
    const std::wstring system = L"Windows 7 Ultimate 64bit";
    // Neither x86 nor i386 suits a 64-bit system, and amd64 lies inside more.zip, so the direct
    // search finds nothing.
    EXPECT_FALSE(FindDriverSetup(extract, system, &cancel));
    std::vector<std::string> ranked;
    int32_t expected = 0;
    for (const SSetupPriorityStruct& c : RankSetupCandidates(extract, system, &cancel)) {
        // Priorities run 1, 2, 3, … in the order the candidates are returned.
        EXPECT_EQ(c.priority, ++expected);
        ranked.push_back(stdfs::path(platform::text::ToUtf8(c.path)).lexically_relative(extract).string());
    }
    // The top folder's own first, then the ones that suit a 64-bit system,
    // then the rest, each by kind.
    EXPECT_EQ(ranked,
              (std::vector<std::string>{"helper.exe", "tool.exe", "more.zip Extract/amd64/drvsetup.exe",
                                        "i386/setup.exe", "x86/setup.exe"}));
    // A second search opens nothing again.
    EXPECT_EQ(RankSetupCandidates(extract, system, &cancel).size(), 5u);
}

TEST(MatchesThisSystem, GenerationAndBitnessWords)
{
    struct Case {
        const wchar_t *candidate, *system;
        bool match;
    };
    const Case cases[] = {
        {L"setup.exe", L"Windows 7 32bit", false}, // no folder
        {L"x86\\setup.exe", L"Windows 7 32bit", true},
        {L"x64\\setup.exe", L"Windows 7 32bit", false},
        {L"AMD64\\setup.exe", L"Windows 7 64bit", true},
        {L"i386\\setup.exe", L"Windows 7 64bit", false},
        {L"Vista\\setup.exe", L"Windows 7 64bit", true},
        {L"Vista_x86\\setup.exe", L"Windows 7 64bit", false},
        {L"Vista_x86_x64\\setup.exe", L"Windows 7 64bit", true},
        {L"XP\\setup.exe", L"Windows 7 32bit", false},
        {L"XP\\setup.exe", L"Windows XP Professional 32bit", true},
        {L"XP_x64\\setup.exe", L"Windows XP Professional 32bit", false},
        {L"Vista\\setup.exe", L"Windows XP Professional 32bit", false},
        {L"XP_Vista\\setup.exe", L"Windows XP Professional 32bit", true}, // "xp" is tested first on XP
        {L"XP_Vista\\setup.exe", L"Windows 7 32bit", true},               // "vista" first elsewhere
        {L"drv/32bit/setup.exe", L"Windows XP Professional 32bit", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesThisSystem(c.candidate, c.system), c.match)
            << platform::text::ToUtf8(c.candidate) << " on " << platform::text::ToUtf8(c.system);
}

} // namespace

namespace {

// A driver's INF: version 31.0.15.3623, models for the x64 decoration.
const char kInf[] = "; comment line\r\n"
                    "[Version]\r\n"
                    "Signature = \"$Windows NT$\"\r\n"
                    "DriverVer = 05/12/2023,31.0.15.3623 ; the date, then the version\r\n"
                    "\r\n"
                    "[Manufacturer]\r\n"
                    "%Maker% = Maker, NTamd64.10.0\r\n"
                    "\r\n"
                    "[Maker.NTamd64.10.0]\r\n"
                    "%Card% = Section, PCI\\VEN_10DE&DEV_0641, \\\r\n"
                    "    PCI\\VEN_10DE&DEV_0641&SUBSYS_00000000\r\n"
                    "\r\n"
                    "[Strings]\r\n"
                    "Maker = \"Maker\"\r\n"
                    "Card = \"Card; with \"\"quotes\"\"\"\r\n";

// FindInf looks for the item's INF by file name, ignoring case, and then requires the MD5 tag, the
// DriverVer version and a model line with the item's hardware ID.
TEST_F(SetupTest, TheItemsInfIsFoundByNameDigestAndContent)
{
    const stdfs::path pkg = base_ / "inf";
    // Same name as the item's INF, but the extra line changes its digest, so only b/c/CARD.INF can
    // match.
    WriteFile(pkg / "a" / "card.inf", std::string(kInf) + "; another build\r\n"); // right name, other digest
    WriteFile(pkg / "b" / "c" / "CARD.INF", kInf);
    CDrvDriver item;
    item.infName = L"card.inf";
    item.infTag = L"";
    item.latestVersion = L"31.0.15.3623";
    item.matchingHardwareId = L"pci\\ven_10de&dev_0641&subsys_00000000";
    WriteFile(base_ / "tag.inf", kInf);
    // md5sum prints 32 hex digits first; they are the digest of an exact copy of kInf.
    item.infTag =
        platform::text::FromUtf8(Shell("md5sum '" + (base_ / "tag.inf").string() + "'").substr(0, 32));

    std::atomic<bool> cancel{false};
    std::optional<stdfs::path> found = FindInf(item, pkg, false, &cancel);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->lexically_relative(pkg), stdfs::path("b/c/CARD.INF"));

    // The parser's view: comments, quotes, continuation and [Strings].
    platform::devices::InfFile inf;
    ASSERT_TRUE(inf.Open(found->string()));
    // A lowercase name finds the mixed-case section header.
    const auto* models = inf.Section(L"maker.ntamd64.10.0");
    ASSERT_NE(models, nullptr);
    ASSERT_EQ(models->size(), 1u);
    // %Card% is replaced from [Strings]: the doubled quotes collapse to one, and the ";" inside
    // the quotes does not start a comment.
    EXPECT_EQ(models->front().key, L"Card; with \"quotes\"");
    // The continuation line joins the ID on the next line, giving three fields: the section name
    // and two hardware IDs.
    EXPECT_EQ(models->front().fields.size(), 3u);
    // Key lookup ignores case, and the value keeps its quotation marks.
    EXPECT_EQ(inf.Value(L"Version", L"signature"), L"\"$Windows NT$\"");

    // Another version, or no model line of the item's ID: no match.
    item.latestVersion = L"31.0.15.3624";
    EXPECT_FALSE(FindInf(item, pkg, false, &cancel));
    item.latestVersion = L"31.0.15.3623.0";
    item.matchingHardwareId = L"PCI\\VEN_10DE&DEV_0642";
    EXPECT_FALSE(FindInf(item, pkg, false, &cancel));

    // A UTF-16 INF inside a cabinet of the package, found once unpacked.
    item.matchingHardwareId = L"PCI\\VEN_10DE&DEV_0641";
    const stdfs::path cabbed = base_ / "cabbed";
    const std::vector<std::uint8_t> wide = platform::text::ToUtf16LE(platform::text::FromUtf8(kInf));
    // The UTF-16LE byte order mark, then the text as little-endian code units.
    std::string bytes = "\xFF\xFE";
    bytes.append(wide.begin(), wide.end());
    WriteFile(base_ / "cabsrc" / "card.inf", bytes);
    stdfs::create_directories(cabbed);
    Shell("cd '" + (base_ / "cabsrc").string() + "' && gcab -c '" + (cabbed / "drv.cab").string() +
          "' card.inf");
    // The tag is the digest of the UTF-16 bytes as stored in the cabinet.
    item.infTag = platform::text::FromUtf8(
        Shell("md5sum '" + (base_ / "cabsrc/card.inf").string() + "'").substr(0, 32));
    EXPECT_FALSE(FindInf(item, cabbed, false, &cancel));
    found = FindInf(item, cabbed, true, &cancel);
    ASSERT_TRUE(found);
    // The cabinet was unpacked into a "drv" folder beside it, named after drv.cab.
    EXPECT_EQ(found->lexically_relative(cabbed), stdfs::path("drv/card.inf"));
}

} // namespace
