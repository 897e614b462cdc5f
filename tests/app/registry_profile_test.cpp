// registry_profile_test.cpp - the program's settings while Wine runs on the
// machine: a running Wine server owns the registry and writes its own copy
// when it ends, so a setting changed meanwhile is kept aside and written
// once the server is gone, by this run or by the next one. Debian's real
// "wineserver -p" holds a prefix fresh from "wineboot -i" and writes its
// copy at "wineserver -k". A journal that is not ours changes nothing.
#include "app/RegistryProfile.h"
#include "platform/lasterror.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/regpending.h"
#include "platform/text.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/WineMachine.h"
#include "tests/support/WriteFaults.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

namespace {

namespace stdfs = std::filesystem;
using app::RegistryProfile;
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A copy of the prefix fresh from "wineboot -i", named by WINEPREFIX.
class RegistryProfileWhileWineRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        TAVLO_REQUIRE_WINE();
        dir_ = std::make_unique<testsupport::TempDir>("profile-wine");
        prefix_ = testsupport::CopyWinePrefix(dir_->Path());
        ASSERT_TRUE(stdfs::exists(prefix_ / "user.reg"));
        use_ = std::make_unique<testsupport::PrefixInUse>(prefix_);
    }
    void TearDown() override
    {
        use_.reset();
        dir_.reset();
    }

    std::unique_ptr<testsupport::TempDir> dir_;
    stdfs::path prefix_;
    std::unique_ptr<testsupport::PrefixInUse> use_;
};

TEST_F(RegistryProfileWhileWineRuns, SettingsChangedMeanwhileAreInTheRegistryAfterTheServerEnds)
{
    const stdfs::path& prefix = prefix_;
    const stdfs::path journal = RegistryProfile::JournalPath(prefix);
    {
        RegistryProfile profile(L"Tavlo", L"Halvex");
        ASSERT_TRUE(profile.WriteInt(L"", L"Gone", 5));
        {
            testsupport::RunningWineServer server(prefix);
            ASSERT_TRUE(server.Up());
            EXPECT_TRUE(profile.WriteInt(L"", L"HealthRating", 1));
            EXPECT_TRUE(profile.WriteString(L"Layout", L"Slot1", L"Dëfrag"));
            EXPECT_TRUE(profile.DeleteValue(L"", L"Gone"));
            // Reads answer what was set, not what the file still says.
            EXPECT_EQ(profile.GetInt(L"", L"healthrating", -1), 1u);
            EXPECT_EQ(profile.GetString(L"layout", L"Slot1", L""), L"Dëfrag");
            EXPECT_EQ(profile.GetInt(L"", L"Gone", -1), UINT(-1));
            EXPECT_EQ(profile.PendingCount(), 3u);
            EXPECT_FALSE(profile.ApplyPending()) << "nothing is written while the server runs";
            EXPECT_TRUE(stdfs::exists(journal));
        } // "wineserver -k": the server writes its copy of the hives
        EXPECT_TRUE(profile.ApplyPending());
        EXPECT_EQ(profile.PendingCount(), 0u);
        EXPECT_FALSE(stdfs::exists(journal));
    }
    // The file Wine reads at its next start holds them, and so does the
    // next run.
    std::ifstream in(prefix / "user.reg", std::ios::binary);
    const std::string hive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(Contains(hive, "\"HealthRating\"=dword:00000001")) << hive.substr(hive.rfind("Halvex"));
    EXPECT_FALSE(Contains(hive, "\"Gone\"="));
    testsupport::ResetRegistry();
    RegistryProfile again(L"Tavlo", L"Halvex");
    EXPECT_EQ(again.GetInt(L"", L"HealthRating", -1), 1u);
    EXPECT_EQ(again.GetString(L"Layout", L"Slot1", L""), L"Dëfrag");
}

// A change that would wait, when the journal cannot be written (a full
// disk): kept in memory only it would be lost if the program ended before
// Wine, so it is not kept at all and the caller hears why; a batch takes
// back everything it kept. After the server ends the registry holds what
// was kept before.
TEST_F(RegistryProfileWhileWineRuns, AChangeTheJournalCannotHoldIsNotKept)
{
    namespace pending = platform::reg::pending;
    const std::wstring key = L"Software\\Tavlo\\Halvex";
    RegistryProfile profile(L"Tavlo", L"Halvex");
    {
        testsupport::RunningWineServer server(prefix_);
        ASSERT_TRUE(server.Up());
        ASSERT_TRUE(profile.WriteInt(L"", L"Mode", 1));
        testsupport::FailCreatesNamed("tavlo-pending-settings");
        EXPECT_FALSE(profile.WriteInt(L"", L"Mode", 2));
        EXPECT_EQ(platform::GetLastError(), DWORD(ERROR_DISK_FULL));
        EXPECT_TRUE(Contains(platform::text::ToUtf8(pending::Refusal()), "No space left on device"));
        EXPECT_TRUE(Contains(platform::text::ToUtf8(app::SettingNotKeptText()),
                             "The change was not kept: Wine is using this machine"));
        EXPECT_EQ(profile.GetInt(L"", L"Mode", -1), 1u);
        {
            pending::Batch batch;
            const DWORD three = 3;
            EXPECT_EQ(pending::Set(platform::reg::HKEY_CURRENT_USER, key, L"Mode", REG_DWORD, &three, 4),
                      LONG(ERROR_SUCCESS));
            EXPECT_EQ(pending::Set(platform::reg::HKEY_CURRENT_USER, key + L"\\Layout", L"New", REG_DWORD,
                                   &three, 4),
                      LONG(ERROR_SUCCESS));
            EXPECT_EQ(batch.End(), LONG(ERROR_DISK_FULL));
        }
        EXPECT_EQ(profile.GetInt(L"", L"Mode", -1), 1u);
        EXPECT_EQ(profile.GetInt(L"Layout", L"New", -1), UINT(-1));
        EXPECT_EQ(profile.PendingCount(), 1u);
        testsupport::FailCreatesNamed("");
    } // "wineserver -k"
    EXPECT_TRUE(profile.ApplyPending());
    testsupport::ResetRegistry();
    RegistryProfile again(L"Tavlo", L"Halvex");
    EXPECT_EQ(again.GetInt(L"", L"Mode", -1), 1u);
    EXPECT_EQ(again.GetInt(L"Layout", L"New", -1), UINT(-1));
}

TEST_F(RegistryProfileWhileWineRuns, ASettingLeftPendingAtExitIsWrittenByTheNextStart)
{
    const stdfs::path& prefix = prefix_;
    {
        testsupport::RunningWineServer server(prefix);
        ASSERT_TRUE(server.Up());
        RegistryProfile profile(L"Tavlo", L"Halvex");
        EXPECT_TRUE(profile.WriteInt(L"", L"LastTab", 3));
    } // the program ended first, then Wine
    testsupport::ResetRegistry();
    ASSERT_TRUE(stdfs::exists(RegistryProfile::JournalPath(prefix)));
    {
        RegistryProfile next(L"Tavlo", L"Halvex");
        EXPECT_EQ(next.PendingCount(), 0u);
    }
    testsupport::ResetRegistry();
    EXPECT_EQ(RegistryProfile(L"Tavlo", L"Halvex").GetInt(L"", L"LastTab", -1), 3u);
    EXPECT_FALSE(stdfs::exists(RegistryProfile::JournalPath(prefix)));
}

// The journal lies where a Windows program could write it: only lines for
// the program's own key are taken, and a file of another form is left alone.
TEST(RegistryProfileJournal, OnlyTheProgramsOwnKeyIsTaken)
{
    const struct {
        const char* name;
        std::string text;
        bool taken;
    } cases[] = {
        // "Software\Tavlo\Halvex", "Mode", dword 7
        {"its own key",
         "tavlo pending settings 1\ndword 536f6674776172655c5461766c6f5c48616c766578 4d6f6465 07000000\n",
         true},
        // "Software\Other", "Mode", dword 7
        {"another key", "tavlo pending settings 1\ndword 536f6674776172655c4f74686572 4d6f6465 07000000\n",
         false},
        {"another form",
         "something else\ndword 536f6674776172655c5461766c6f5c48616c766578 4d6f6465 07000000\n", false},
        {"a short dword",
         "tavlo pending settings 1\ndword 536f6674776172655c5461766c6f5c48616c766578 4d6f6465 07\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempPrefix prefix("profile-journal");
        std::ofstream(RegistryProfile::JournalPath(prefix.Root()), std::ios::binary) << c.text;
        RegistryProfile profile(L"Tavlo", L"Halvex");
        EXPECT_EQ(profile.GetInt(L"", L"Mode", -1), c.taken ? 7u : UINT(-1));
        testsupport::ResetRegistry();
        platform::reg::Key other;
        EXPECT_NE(platform::reg::OpenKey(platform::reg::HKEY_CURRENT_USER, L"Software\\Other", KEY_READ,
                                         other.Put()),
                  LONG(ERROR_SUCCESS))
            << "nothing lands outside the program's key";
    }
}

} // namespace
