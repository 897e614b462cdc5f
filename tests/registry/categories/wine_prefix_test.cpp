// wine_prefix_test.cpp - a scan of a freshly initialised 64-bit prefix
// (registry files and the folder list of its drive_c, from the fixture).
#include <gtest/gtest.h>

#include "CategoryTestSupport.h"
#include "WinePrefixFixture.h"
#include "platform/library.h"
#include "platform/prefix.h"

using namespace cattest;

namespace {

// A fresh prefix has no problems:
//  - the font entries "Courier", "MS Sans Serif", "MS Serif" and "Small
//    Fonts" name coure.fon, sserife.fon, serife.fon and smalle.fon, which
//    Wine serves from its own data folder (here a folder of the test's, as
//    the test names it), though C:\windows\Fonts is empty;
//  - the fonts Wine found on the host are named by Z: paths, and Z: is the
//    host's own file system, which counts as a network drive and is not
//    judged;
//  - the empty keys of the user's hive are Wine's own configuration
//    (Wine\AppDefaults, DllOverrides, FileOpenAssociations, MenuFiles) or
//    made empty by Windows to be filled on demand (Internet
//    Explorer\Main\FeatureControl, Protected Storage System Provider);
//  - every COM server, association, App Paths entry and file reference
//    resolves, and drive_c holds no shortcuts.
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
