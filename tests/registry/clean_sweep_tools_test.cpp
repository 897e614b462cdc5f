// clean_sweep_tools_test.cpp - the cleaner's utility operations on a small
// prefix: the shredder (seen through a hard link, refusing links and FIFOs),
// folder removal that never follows a link, key security that the registry
// files cannot keep, privileges, SIDs and the small text and settings helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "TempPrefix.h"
#include "platform/lasterror.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/security.h"
#include "platform/text.h"
#include "registry/CleanSweep.h"
#include "registry/RegistryCleanerEngine.h"
#include "registry/RegistrySettings.h"
#include "tests/support/RegistryReset.h"

namespace {

namespace fs = std::filesystem;
namespace reg = platform::reg;

// System hive text for each test's prefix; the number after the key path is the key time, as the
// hive files write it. The PATH value is what FindFileOnPath searches, so C:\tools comes before
// C:\windows.
const std::string kEnvironment =
    "[System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment] 1797098228\n"
    "\"PATH\"=\"C:\\\\tools;C:\\\\windows\"\n\n";

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string rather
// than an error.
std::string Read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test gets a new prefix and a reset registry, with empty folders data\sub, tools and keep
// under drive C.
class CleanSweepToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        prefix_ = std::make_unique<TempPrefix>(kEnvironment);
        testsupport::ResetRegistry();
        // c_ is the host folder behind C:, so a Windows path such as C:\data\secret.txt is the
        // host file c_/data/secret.txt.
        c_ = prefix_->DriveC();
        fs::create_directories(c_ / "data/sub");
        fs::create_directories(c_ / "tools");
        fs::create_directories(c_ / "keep");
    }
    void TearDown() override
    {
        prefix_.reset();
        testsupport::ResetRegistry();
    }
    static void Write(const fs::path& p, const std::string& bytes)
    {
        // The temporary stream is closed at the end of the statement, so the bytes are on disk
        // before the next call reads them.
        std::ofstream(p, std::ios::binary) << bytes;
    }

    std::unique_ptr<TempPrefix> prefix_;
    fs::path c_;
};

// 2500 bytes are two whole 1024-byte blocks plus 452 bytes. Only the 2048 bytes of the whole
// blocks are written over, yet BytesShredded counts all 2500.
TEST_F(CleanSweepToolsTest, ShreddingOverwritesWholeBlocksInPlaceThenDeletes)
{
    // Letters cycling a to z make any byte left unwritten distinguishable from a uniform fill
    // pattern.
    std::string original(2500, 'x');
    for (std::size_t i = 0; i < original.size(); ++i)
        original[i] = char('a' + i % 26);
    Write(c_ / "data/secret.txt", original);
    // A second name of the same file shows what was written over it.
    fs::create_hard_link(c_ / "data/secret.txt", c_ / "keep/witness");

    CCleanSweep sweep;
    ASSERT_TRUE(sweep.ShredFile(L"C:\\data\\secret.txt", 1, false));
    EXPECT_FALSE(fs::exists(c_ / "data/secret.txt"));
    const std::string after = Read(c_ / "keep/witness");
    ASSERT_EQ(after.size(), 2500u);
    EXPECT_EQ(after.substr(0, 2048), std::string(2048, after[0])) << "the second pattern over both blocks";
    EXPECT_EQ(after.substr(2048), original.substr(2048)) << "the partial block is left";
    EXPECT_EQ(sweep.BytesShredded(), 2500u);
    EXPECT_EQ(sweep.FilesShredded(), 1u);

    // A link is not written through, a FIFO not opened for ever, a missing
    // file not counted.
    Write(c_ / "keep/target.txt", "target");
    // The link points outside data. If the link were followed, keep/target.txt would lose its
    // text.
    fs::create_symlink(c_ / "keep/target.txt", c_ / "data/link.txt");
    // Opening a FIFO for writing blocks until a reader appears, so a plain open here would hang
    // the test.
    ASSERT_EQ(::mkfifo((c_ / "data/pipe").c_str(), 0600), 0);
    EXPECT_FALSE(sweep.ShredFile(L"C:\\data\\link.txt", 1, false));
    EXPECT_FALSE(sweep.ShredFile(L"C:\\data\\pipe", 1, false));
    EXPECT_FALSE(sweep.ShredFile(L"C:\\data\\none.txt", 1, false));
    EXPECT_EQ(Read(c_ / "keep/target.txt"), "target");
    // The three refused calls add nothing to the file count.
    EXPECT_EQ(sweep.FilesShredded(), 1u);

    // A folder: its files go, its sub-folders and links stay untouched.
    Write(c_ / "data/a.txt", std::string(3000, 'a'));
    Write(c_ / "data/sub/b.txt", "b");
    // After this call link.txt still points at keep/target.txt, so the target's text shows the
    // folder pass did not write through the link either.
    sweep.ShredFolder(L"C:\\data", false);
    EXPECT_FALSE(fs::exists(c_ / "data/a.txt"));
    EXPECT_TRUE(fs::exists(c_ / "data/sub/b.txt"));
    EXPECT_EQ(Read(c_ / "keep/target.txt"), "target");
}

// A directory link inside the tree points at keep. The whole of data must go, the link included,
// while keep's file keeps its text.
TEST_F(CleanSweepToolsTest, FolderRemovalNeverFollowsALink)
{
    Write(c_ / "keep/precious.txt", "precious");
    Write(c_ / "data/sub/x.txt", "x");
    fs::create_directory_symlink(c_ / "keep", c_ / "data/sub/outside");
    EXPECT_TRUE(CCleanSweep::DeleteFolderTree(L"C:\\data"));
    EXPECT_FALSE(fs::exists(c_ / "data"));
    EXPECT_EQ(Read(c_ / "keep/precious.txt"), "precious");
    // A path naming a file rather than a folder is refused.
    EXPECT_FALSE(CCleanSweep::DeleteFolderTree(L"C:\\keep\\precious.txt")) << "no folder";
}

// The registry files cannot store key security. Taking ownership and reading a DACL therefore fail
// with ERROR_NOT_SUPPORTED, and the take-ownership privilege is left disabled afterwards.
TEST_F(CleanSweepToolsTest, KeySecurityIsNotKeptAndPrivilegesComeBackOff)
{
    reg::Key key;
    ASSERT_EQ(key.Create(reg::HKEY_LOCAL_MACHINE, L"Software\\Locked", KEY_ALL_ACCESS), ERROR_SUCCESS);
    key.Close();

    EXPECT_FALSE(CCleanSweep::TakeKeyOwnership(reg::HKEY_LOCAL_MACHINE, L"Software\\Locked", false));
    EXPECT_EQ(platform::GetLastError(), ERROR_NOT_SUPPORTED);
    std::uint64_t takeOwnership = 0;
    ASSERT_TRUE(platform::security::LookupPrivilegeValue(L"SeTakeOwnershipPrivilege", &takeOwnership));
    EXPECT_FALSE(platform::security::IsPrivilegeEnabled(takeOwnership));

    std::vector<BYTE> descriptor;
    EXPECT_FALSE(CCleanSweep::GetKeyDacl(reg::HKEY_LOCAL_MACHINE, L"Software\\Locked", descriptor));
    EXPECT_EQ(platform::GetLastError(), ERROR_NOT_SUPPORTED);
    // For a key that does not exist, the error is ERROR_FILE_NOT_FOUND, not ERROR_NOT_SUPPORTED.
    // The one-byte descriptor is never looked at.
    EXPECT_FALSE(CCleanSweep::SetKeyDacl(reg::HKEY_LOCAL_MACHINE, L"Software\\Gone", {1}, true));
    EXPECT_EQ(platform::GetLastError(), ERROR_FILE_NOT_FOUND);

    // Enabling and then disabling SeBackupPrivilege shows in IsPrivilegeEnabled each time. An
    // unknown privilege name returns false.
    EXPECT_TRUE(CCleanSweep::EnablePrivilege(L"SeBackupPrivilege", true));
    std::uint64_t backup = 0;
    platform::security::LookupPrivilegeValue(L"SeBackupPrivilege", &backup);
    EXPECT_TRUE(platform::security::IsPrivilegeEnabled(backup));
    EXPECT_TRUE(CCleanSweep::EnablePrivilege(L"SeBackupPrivilege", false));
    EXPECT_FALSE(platform::security::IsPrivilegeEnabled(backup));
    EXPECT_FALSE(CCleanSweep::EnablePrivilege(L"SeNoSuchPrivilege", true));

    // The user's SID round-trips through its binary form; the built DACL
    // names it first, then LocalSystem.
    std::vector<BYTE> sid;
    ASSERT_TRUE(CCleanSweep::GetProcessUserSid(sid));
    EXPECT_EQ(CCleanSweep::SidToText(sid), reg::CurrentUserSid());
    const std::vector<BYTE> dacl = CCleanSweep::BuildKeyDacl(sid);
    // The size check keeps the reads at bytes 24 and 36 inside the buffer. The final 12 bytes are
    // the size of a SID with one sub-authority: an 8-byte header plus one 4-byte sub-authority,
    // which is what S-1-5-18 needs.
    ASSERT_GT(dacl.size(), 28 + sid.size());
    EXPECT_EQ(dacl[24], 2) << "two entries";
    EXPECT_EQ(std::vector<BYTE>(dacl.begin() + 36, dacl.begin() + 36 + long(sid.size())), sid);
    EXPECT_EQ(CCleanSweep::SidToText(std::vector<BYTE>(dacl.end() - 12, dacl.end())), L"S-1-5-18");
}

TEST_F(CleanSweepToolsTest, SmallHelpers)
{
    // Sizes below 1 MB stay in KB with two decimals. 1048575 / 1024 = 1023.999 rounds up to
    // 1024.00 KB, one byte more switches to MB, and 512 bytes is 0.50 KB.
    EXPECT_EQ(CCleanSweep::FormatSizeText(1048575), L"1024.00 KB");
    EXPECT_EQ(CCleanSweep::FormatSizeText(1048576), L"1.00 MB");
    EXPECT_EQ(CCleanSweep::FormatSizeText(512), L"0.50 KB");
    EXPECT_EQ(CCleanSweep::AddTrailingBackslash(L"C:\\a"), L"C:\\a\\");
    EXPECT_EQ(CCleanSweep::AddTrailingBackslash(L"C:\\a\\"), L"C:\\a\\");
    // Only revision 1 is accepted, and every sub-authority must be decimal and fit 32 bits:
    // 4294967296 is 2^32. Empty text is refused. Accepted SIDs must give back the same text.
    for (const auto& [sidText, ok] :
         std::vector<std::pair<std::wstring, bool>>{{L"S-1-5-32-544", true},
                                                    {L"S-1-5-21-1-2-3-1000", true},
                                                    {L"S-2-5-1", false},
                                                    {L"S-1-5-x", false},
                                                    {L"S-1-5-4294967296", false},
                                                    {L"", false}}) {
        const std::vector<BYTE> sid = CCleanSweep::SidFromText(sidText);
        EXPECT_EQ(!sid.empty(), ok) << sidText.size();
        if (ok) {
            EXPECT_EQ(CCleanSweep::SidToText(sid), sidText);
        }
    }

    std::wstring rest;
    // The full root name is split off and the rest returned. An unsupported root such as
    // HKEY_PERFORMANCE_DATA gives null, and a bare root name still gives its root.
    EXPECT_EQ(CCleanSweep::SplitRootKey(L"HKEY_LOCAL_MACHINE\\Software\\A", rest), reg::HKEY_LOCAL_MACHINE);
    EXPECT_EQ(rest, L"Software\\A");
    EXPECT_EQ(CCleanSweep::SplitRootKey(L"HKEY_PERFORMANCE_DATA\\x", rest), nullptr);
    EXPECT_EQ(CCleanSweep::SplitRootKey(L"HKEY_USERS", rest), reg::HKEY_USERS);
    EXPECT_EQ(RootKeyFromName(L"HKEY_DYN_DATA"), reg::HKEY_DYN_DATA);
    // RootKeyFromName takes only full root names; the short form HKLM gives null.
    EXPECT_EQ(RootKeyFromName(L"HKLM"), nullptr);
    // The executable path is kept even though it contains a space. Text that names no executable
    // comes back unchanged.
    EXPECT_EQ(CutCommandLine(L"C:\\a b\\run.exe /x /y"), L"C:\\a b\\run.exe");
    EXPECT_EQ(CutCommandLine(L"plain words"), L"plain words");

    Write(c_ / "tools/tool.exe", "t");
    Write(c_ / "tools/with space.exe", "t");
    // The exists column is the answer CommandTargetExists must give, not whether the file is on
    // disk. The first two rows name files that do not exist and must still count as present.
    const struct {
        const wchar_t* command;
        bool exists;
    } commands[] = {
        {L"%SystemRoot%\\gone.exe", true}, // not looked at
        {L"C:\\gone\\x.exe *", true},
        {L"C:\\tools\\tool.exe /background", true},
        {L"C:\\tools\\tool /background", true}, // ".exe" added
        {L"\"C:\\tools\\with space.exe\" -x", true},
        {L"C:\\tools\\with space.exe,1", true},
        {L"C:\\tools\\gone.exe /x", false},
        {L"C:\\tools\\too /tool.exe", false},
    };
    for (const auto& c : commands)
        EXPECT_EQ(CRegistryCleanerEngine::CommandTargetExists(c.command, false), c.exists)
            << platform::text::ToUtf8(c.command);

    std::wstring found;
    // tool.exe is found in C:\tools, the first PATH entry. Neither a relative name nor a missing
    // file is found.
    EXPECT_TRUE(FindFileOnPath(L"tool.exe", found));
    EXPECT_EQ(found, L"C:\\tools\\tool.exe");
    EXPECT_FALSE(FindFileOnPath(L"..\\tool.exe", found));
    EXPECT_FALSE(FindFileOnPath(L"missing.exe", found));
}

// The setting helpers take paths below SOFTWARE: ReadRegistryString finds "Name" at
// SOFTWARE\Tavlo\Cleaner after it was written to Tavlo\Cleaner. Numbers written as text read back
// as text.
TEST_F(CleanSweepToolsTest, SettingsAndTheConfigFile)
{
    EXPECT_TRUE(WriteSettingText(reg::HKEY_CURRENT_USER, L"Tavlo\\Cleaner", L"Name", L"value"));
    EXPECT_EQ(ReadSettingText(reg::HKEY_CURRENT_USER, L"Tavlo\\Cleaner", L"Name"), L"value");
    EXPECT_TRUE(WriteSettingNumberText(L"Tavlo\\Cleaner", L"Count", -12));
    EXPECT_EQ(ReadSettingText(reg::HKEY_CURRENT_USER, L"Tavlo\\Cleaner", L"Count"), L"-12");
    // WriteMachineSettingDword reports success as 1, not as a bool.
    EXPECT_EQ(WriteMachineSettingDword(L"Tavlo\\Cleaner", L"Flag", 7), 1);
    EXPECT_EQ(ReadSettingDword(reg::HKEY_LOCAL_MACHINE, L"Tavlo\\Cleaner", L"Flag", 3), 7u);
    // A missing value or a missing key both give the caller's default.
    EXPECT_EQ(ReadSettingDword(reg::HKEY_LOCAL_MACHINE, L"Tavlo\\Cleaner", L"Missing", 3), 3u);
    EXPECT_EQ(ReadSettingDword(reg::HKEY_CURRENT_USER, L"Tavlo\\Nothing", L"Flag", 4), 4u);
    EXPECT_EQ(
        CCleanSweep::ReadRegistryString(reg::HKEY_CURRENT_USER, L"SOFTWARE\\Tavlo\\Cleaner", L"Name", false),
        L"value");
    // A missing value reads as an empty string.
    EXPECT_EQ(
        CCleanSweep::ReadRegistryString(reg::HKEY_CURRENT_USER, L"SOFTWARE\\Tavlo\\Cleaner", L"Gone", false),
        L"");

    CCleanSweep sweep;
    // Config.ini is created in the data folder, C:\keep, i.e. c_/keep. Appends are kept in call
    // order with nothing added between them.
    sweep.SetDataFolder(L"C:\\keep");
    EXPECT_TRUE(sweep.AppendToConfigIni("[a]\n"));
    EXPECT_TRUE(sweep.AppendToConfigIni("b=1\n"));
    EXPECT_EQ(Read(c_ / "keep/Config.ini"), "[a]\nb=1\n");
}

} // namespace
