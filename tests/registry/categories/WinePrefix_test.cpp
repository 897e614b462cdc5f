// WinePrefix_test.cpp - a scan of a freshly initialised 64-bit prefix
// (registry files and the folder list of its drive_c, from the fixture).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "CategoryTestSupport.h"
#include "platform/library.h"
#include "platform/prefix.h"

using namespace cattest;

namespace {

// The fixture's prefix, made again in a temporary folder: its registry files
// as they are, drive_c's folders and empty files from the manifest, its links
// pointing into a folder of the test (never the real home), and the drive
// links it had (C: drive_c, Z: the host root).
class FixturePrefix {
public:
    FixturePrefix() : m_dir("regcats-wine"), m_root(Build(m_dir.Path())), m_use(m_root)
    {
        BuildWow64KeyTables();
    }

private:
    static stdfs::path Build(const stdfs::path& root)
    {
        const stdfs::path fixture = stdfs::path(TAVLO_TEST_FIXTURES) / "wine-prefix";
        for (const char* hive : {"system.reg", "user.reg", "userdef.reg"})
            stdfs::copy_file(fixture / hive, root / hive);
        stdfs::create_directories(root / "dosdevices");
        stdfs::create_directories(root / "host-home");
        stdfs::create_symlink("../drive_c", root / "dosdevices" / "c:");
        stdfs::create_symlink("/", root / "dosdevices" / "z:");

        std::ifstream manifest(fixture / "drive_c.manifest");
        std::string line;
        while (std::getline(manifest, line)) {
            std::istringstream in(line);
            std::string type, size, path;
            in >> type >> size;
            std::getline(in >> std::ws, path);
            const stdfs::path p = root / path;
            if (type == "d") {
                stdfs::create_directories(p);
            } else if (type == "f") {
                stdfs::create_directories(p.parent_path());
                std::ofstream(p, std::ios::binary);
            } else if (type == "l") {
                stdfs::create_directories(p.parent_path());
                stdfs::create_directories(root / "host-home" / p.filename());
                stdfs::create_symlink(root / "host-home" / p.filename(), p);
            }
        }
        return root;
    }

    testsupport::TempDir m_dir;
    stdfs::path m_root;
    testsupport::PrefixInUse m_use;
};

// What a scan of the fresh prefix reports, each with why it is a real
// dangling entry of that prefix:
//  - Font entries "Courier", "MS Sans Serif", "MS Serif" and "Small Fonts"
//    name coure.fon, sserife.fon, serife.fon and smalle.fon, which are in
//    neither the fonts folder (C:\windows\Fonts is empty) nor anywhere else
//    on the prefix's drives; the emulator serves these faces from its own
//    data folder, which no Windows path reaches.
//  - Nothing on Z:: the fonts the emulator found on the host are named by
//    Z: paths, and Z: is the host's own file system, which counts as a
//    network drive and is not judged.
//  - Six keys of the user's hive that hold neither values nor subkeys:
//    Internet Explorer\Main\FeatureControl, Protected Storage System
//    Provider, and Wine\AppDefaults, DllOverrides, FileOpenAssociations and
//    MenuFiles. Empty keys are what the empty-key category reports.
// Nothing else: every COM server, association, App Paths entry and file
// reference of the fresh prefix resolves, and its drive_c holds no shortcuts.
std::vector<Problem> FreshPrefixProblems()
{
    const std::wstring fonts = L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";
    std::vector<Problem> expected = {
        {fonts, L"Courier", L"coure.fon", REGPROBLEM_FONTS, 1},
        {fonts, L"MS Sans Serif", L"sserife.fon", REGPROBLEM_FONTS, 1},
        {fonts, L"MS Serif", L"serife.fon", REGPROBLEM_FONTS, 1},
        {fonts, L"Small Fonts", L"smalle.fon", REGPROBLEM_FONTS, 1},
    };
    const std::wstring user = L"HKEY_USERS\\S-1-5-21-0-0-0-1000\\Software\\";
    for (const wchar_t* key : {L"Microsoft\\Internet Explorer\\Main\\FeatureControl",
                               L"Microsoft\\Protected Storage System Provider", L"Wine\\AppDefaults",
                               L"Wine\\DllOverrides", L"Wine\\FileOpenAssociations", L"Wine\\MenuFiles"})
        expected.push_back({user + key, L"(Default)", L"", REGPROBLEM_EMPTY_KEYS, 1});
    return Sorted(expected);
}

TEST(WinePrefix, ReportsOnlyRealDanglingEntries)
{
    FixturePrefix prefix;
    EXPECT_EQ(Scan(), FreshPrefixProblems());
}

// The prefix Tavlo makes for itself when the machine has none must look as
// fresh to the cleaner as a real one: nothing more than the real prefix shows.
TEST(WinePrefix, OurOwnNewPrefixIsAsCleanAsAFreshOne)
{
    const testsupport::TempDir base("regcats-own");
    const stdfs::path root = base.Path() / "prefix";
    platform::lib::SetProgramFolder(TAVLO_PROGRAM_DIR);
    ASSERT_TRUE(platform::prefix::EnsureCreated(root));
    const testsupport::PrefixInUse use(root);
    BuildWow64KeyTables();

    const auto found = Scan();
    std::vector<Problem> extra;
    const auto fresh = FreshPrefixProblems();
    for (const auto& p : found)
        if (std::find(fresh.begin(), fresh.end(), p) == fresh.end())
            extra.push_back(p);
    EXPECT_TRUE(extra.empty()) << extra.size() << " problems a fresh prefix does not have";
}

} // namespace
