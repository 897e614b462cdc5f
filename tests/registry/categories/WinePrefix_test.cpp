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

// A fresh prefix has no problems:
//  - the font entries "Courier", "MS Sans Serif", "MS Serif" and "Small
//    Fonts" name coure.fon, sserife.fon, serife.fon and smalle.fon, which
//    Wine serves from its own data folder (here a folder of the test's, as
//    TAVLO_WINE_DATA_DIR names it), though C:\windows\Fonts is empty;
//  - the fonts Wine found on the host are named by Z: paths, and Z: is the
//    host's own file system, which counts as a network drive and is not
//    judged;
//  - the empty keys of the user's hive are Wine's own configuration
//    (Wine\AppDefaults, DllOverrides, FileOpenAssociations, MenuFiles) or
//    made empty by Windows to be filled on demand (Internet
//    Explorer\Main\FeatureControl, Protected Storage System Provider);
//  - every COM server, association, App Paths entry and file reference
//    resolves, and drive_c holds no shortcuts.
// Wine's data folder with the bitmap fonts a fresh prefix names.
class WineDataFolder {
public:
    WineDataFolder() : m_dir("regcats-winedata"), m_use("TAVLO_WINE_DATA_DIR", m_dir.Path().string())
    {
        stdfs::create_directories(m_dir.Path() / "fonts");
        for (const char* font : {"coure.fon", "sserife.fon", "serife.fon", "smalle.fon"})
            std::ofstream(m_dir.Path() / "fonts" / font).put('x');
    }

private:
    testsupport::TempDir m_dir;
    testsupport::ScopedEnv m_use;
};

TEST(WinePrefix, AFreshPrefixHasNoProblems)
{
    FixturePrefix prefix;
    const WineDataFolder data;
    EXPECT_EQ(Scan(), std::vector<Problem>{});
}

// The prefix Tavlo makes for itself when the machine has none must look as
// fresh to the cleaner as a real one.
TEST(WinePrefix, OurOwnNewPrefixIsAsCleanAsAFreshOne)
{
    const testsupport::TempDir base("regcats-own");
    const stdfs::path root = base.Path() / "prefix";
    platform::lib::SetProgramFolder(TAVLO_PROGRAM_DIR);
    ASSERT_TRUE(platform::prefix::EnsureCreated(root));
    const testsupport::PrefixInUse use(root);
    BuildWow64KeyTables();

    const WineDataFolder data;
    EXPECT_EQ(Scan(), std::vector<Problem>{});
}

} // namespace
