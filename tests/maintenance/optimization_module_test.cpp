// optimization_module_test.cpp - the Windows tweaks on a prefix with the keys
// Windows 7 has, their undo through the registry backups they write, a fresh
// prefix that has none of the keys, and the folder cleans of the disk tools.
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "MaintTestSupport.h"
#include "maintenance/DiskCleanup.h"
#include "maintenance/OptimizationModule.h"
#include "platform/debug.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "registry/RegistryFixImport.h"
#include "tests/support/DeepFolders.h"

namespace {

namespace stdfs = std::filesystem;
using namespace platform::reg;

constexpr wchar_t kScheme[] = L"381b4222-f694-41f0-9685-ff5bb260df2e";

// Windows 7's keys for every tweak, in Wine's registry text.
testsupport::TempPrefix::Layout Windows7()
{
    testsupport::TempPrefix::Layout layout;
    layout.systemReg =
        "[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1797098228\n"
        "\"CurrentBuildNumber\"=\"7601\"\n\"CurrentVersion\"=\"6.1\"\n\n"
        "[System\\\\CurrentControlSet\\\\Control\\\\Power] "
        "1797098228\n\"HibernateEnabled\"=dword:00000000\n\n"
        "[System\\\\CurrentControlSet\\\\Control\\\\Power\\\\User\\\\PowerSchemes] 1797098228\n"
        "\"ActivePowerScheme\"=\"381b4222-f694-41f0-9685-ff5bb260df2e\"\n\n"
        "[System\\\\CurrentControlSet\\\\Control\\\\Power\\\\User\\\\PowerSchemes\\\\381b4222-f694-41f0-9685-"
        "ff5bb260df2e\\\\238C9FA8-0AAD-41ED-83F4-97BE242C8F20\\\\94ac6d29-73ce-41a6-809f-6363ba21b47e] "
        "1797098228\n\"ACSettingIndex\"=dword:00000001\n\"DCSettingIndex\"=dword:00000000\n\n"
        "[System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Memory Management] 1797098228\n"
        "\"ClearPageFileAtShutdown\"=dword:00000000\n\n"
        "[System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Memory "
        "Management\\\\PrefetchParameters] "
        "1797098228\n\"EnablePrefetcher\"=dword:00000003\n\"EnableSuperfetch\"=dword:00000003\n\n"
        "[System\\\\CurrentControlSet\\\\Services\\\\WSearch] 1797098228\n\"Start\"=dword:00000002\n\n";
    // Error reporting's key is there, its "Disabled" value is not.
    layout.userReg = "[Software\\\\Microsoft\\\\Windows\\\\Windows Error Reporting] 1797098228\n"
                     "\"LoggingDisabled\"=dword:00000000\n\n";
    return layout;
}

// Every value below the keys the tweaks touch: "key|name" -> (type, bytes).
using Export = std::map<std::wstring, std::pair<DWORD, std::vector<std::uint8_t>>>;
void ExportKey(HKEY root, const std::wstring& path, Export& out)
{
    Key key;
    if (key.Open(root, path, KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS)
        return;
    for (DWORD i = 0;; ++i) {
        std::wstring name;
        DWORD type = 0;
        std::vector<std::uint8_t> data;
        if (EnumValue(key.get(), i, &name, &type, &data) != ERROR_SUCCESS)
            break;
        out[path + L"|" + name] = {type, data};
    }
    for (DWORD i = 0;; ++i) {
        std::wstring sub;
        if (EnumKey(key.get(), i, &sub) != ERROR_SUCCESS)
            break;
        ExportKey(root, path + L"\\" + sub, out);
    }
}
Export ExportAll()
{
    Export out;
    ExportKey(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet", out);
    ExportKey(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\Windows Error Reporting", out);
    return out;
}

DWORD ReadDword(HKEY root, const std::wstring& path, const wchar_t* name)
{
    Key key;
    DWORD value = 0xDEAD;
    if (key.Open(root, path, KEY_READ | KEY_WOW64_64KEY) == ERROR_SUCCESS)
        QueryDword(key.get(), name, &value);
    return value;
}

TEST(OptimizationModule, Windows7TweaksReadWriteAndUndo)
{
    testsupport::TempPrefix prefix("tweaks", Windows7());
    COptimizationModule module(L"C:\\Data\\Backup");

    // What Windows 7 says, read as the page shows it.
    const struct {
        const char* what;
        DWORD got, want;
    } reads[] = {
        {"hibernation", module.IsHibernationOn(), 0},
        {"hybrid sleep supported", module.IsHybridSleepSupported(), 1},
        {"hybrid sleep", module.IsHybridSleepOn(), 1},
        {"error reporting (no value)", module.IsErrorReportingOn(), 0},
        {"prefetch", module.IsPrefetchOn(), 1},
        {"search present", module.IsSearchServicePresent(), 1},
        {"search running", module.IsSearchServiceRunning(), 0},
        {"page file clearing", module.IsPageFileClearingOn(), 0},
    };
    for (const auto& read : reads)
        EXPECT_EQ(read.got, read.want) << read.what;

    const Export before = ExportAll();
    // Hibernation on also switches hybrid sleep off; each change is read back
    // at once.
    ASSERT_EQ(module.SetHibernation(1), 1u);
    EXPECT_EQ(module.IsHibernationOn(), 1u);
    EXPECT_EQ(module.IsHybridSleepOn(), 0u);
    ASSERT_EQ(module.SetErrorReporting(1), 1u);
    EXPECT_EQ(module.IsErrorReportingOn(), 1u);
    ASSERT_EQ(module.SetPrefetch(0), 1u);
    EXPECT_EQ(module.IsPrefetchOn(), 0u);
    EXPECT_EQ(
        ReadDword(
            HKEY_LOCAL_MACHINE,
            L"System\\CurrentControlSet\\Control\\Session Manager\\Memory Management\\PrefetchParameters",
            L"EnablePrefetcher"),
        0u);
    ASSERT_EQ(module.SetPageFileClearing(1), 1u);
    EXPECT_EQ(module.IsPageFileClearingOn(), 1u);
    ASSERT_EQ(module.SetSearchService(0), 1u);
    EXPECT_EQ(module.IsSearchServiceRunning(), 0u);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\WSearch", L"Start"), 4u);
    ASSERT_EQ(module.SetSearchService(1), 1u);
    EXPECT_EQ(module.IsSearchServiceRunning(), 1u);
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\WSearch", L"Start"), 2u);
    EXPECT_NE(ExportAll(), before);

    // Every backup imported, newest first, gives the registry back.
    const auto& backups = module.Backups();
    ASSERT_EQ(backups.size(), 7u);
    for (auto it = backups.rbegin(); it != backups.rend(); ++it) {
        const RegImportResult r = RestoreRegBackup(*it);
        EXPECT_EQ(r.code, ERROR_SUCCESS) << platform::text::ToUtf8(r.message);
    }
    EXPECT_EQ(ExportAll(), before);
}

TEST(OptimizationModule, AFreshPrefixReadsOffAndGetsNothingMade)
{
    testsupport::TempPrefix prefix("tweaks-fresh");
    const std::string system = testsupport::ReadBytes(prefix.Root() / "system.reg");
    const std::string user = testsupport::ReadBytes(prefix.Root() / "user.reg");
    COptimizationModule module(L"C:\\Data\\Backup");
    EXPECT_EQ(module.IsHibernationOn(), 0u);
    EXPECT_EQ(module.IsHybridSleepSupported(), 0u);
    EXPECT_EQ(module.IsErrorReportingOn(), 0u);
    EXPECT_EQ(module.IsPrefetchOn(), 0u);
    EXPECT_EQ(module.IsSearchServicePresent(), 0u);
    EXPECT_EQ(module.IsPageFileClearingOn(), 0u);
    EXPECT_EQ(module.SetHibernation(1), 0u);
    EXPECT_EQ(module.SetHybridSleep(1), 0u);
    EXPECT_EQ(module.SetErrorReporting(1), 0u);
    EXPECT_EQ(module.SetPrefetch(1), 0u);
    EXPECT_EQ(module.SetSearchService(1), 0u);
    EXPECT_EQ(module.SetPageFileClearing(1), 0u);
    EXPECT_EQ(testsupport::ReadBytes(prefix.Root() / "system.reg"), system);
    EXPECT_EQ(testsupport::ReadBytes(prefix.Root() / "user.reg"), user);
    EXPECT_TRUE(module.Backups().empty());
    EXPECT_FALSE(stdfs::exists(prefix.DriveC() / "Data"));
}

TEST(OptimizationModule, NoBackupNoChange)
{
    testsupport::TempPrefix prefix("tweaks-nobackup", Windows7());
    // A file where the backup folder would be: nothing can be written there.
    testsupport::WriteBytes(prefix.DriveC() / "Data", "a file");
    COptimizationModule blocked(L"C:\\Data\\Backup");
    COptimizationModule none(L"");
    for (COptimizationModule* module : {&blocked, &none}) {
        EXPECT_EQ(module->SetPageFileClearing(1), 0u);
        EXPECT_EQ(module->SetHibernation(1), 0u);
        EXPECT_EQ(module->IsPageFileClearingOn(), 0u);
        EXPECT_EQ(module->IsHibernationOn(), 0u);
        EXPECT_EQ(module->IsHybridSleepOn(), 1u);
    }
}

// ------------------------------------------------------------- folder cleans

class FolderCleans : public ::testing::Test {
protected:
    void Plant(const stdfs::path& folder)
    {
        testsupport::WriteBytes(folder / "a.tmp", "a");
        testsupport::WriteBytes(folder / "sub" / "b.tmp", "b");
    }
    static bool Empty(const stdfs::path& folder)
    {
        return stdfs::is_directory(folder) && stdfs::is_empty(folder);
    }

    // The environment a prefix has: %windir% and the user's %TEMP%.
    static testsupport::TempPrefix::Layout WithEnvironment()
    {
        testsupport::TempPrefix::Layout layout;
        layout.systemReg =
            "[System\\\\CurrentControlSet\\\\Control\\\\Session Manager\\\\Environment] 1797098228\n"
            "\"windir\"=str(2):\"%SystemRoot%\"\n\n";
        layout.userReg = "[Environment] 1797098228\n\"TEMP\"=str(2):\"%USERPROFILE%\\\\Temp\"\n\n";
        return layout;
    }

    testsupport::TempPrefix prefix_{"cleans", WithEnvironment()};
};

TEST_F(FolderCleans, EmptyTheFoldersAndKeepThem)
{
    const stdfs::path windir = prefix_.DriveC() / "windows";
    Plant(windir / "Temp");
    Plant(windir / "Prefetch");
    COptimizationModule module(L"");
    EXPECT_EQ(module.CleanPrefetchFolder(), 0u);
    EXPECT_TRUE(Empty(windir / "Prefetch"));
    const std::wstring userTemp = platform::env::Expand(L"%TEMP%");
    ASSERT_TRUE(platform::fs::CreateFolderTree(userTemp)) << platform::text::ToUtf8(userTemp);
    Plant(*platform::fs::HostPath(userTemp));
    // A read-only file stays, as it would on Windows, and is counted as left.
    testsupport::WriteBytes(windir / "Temp" / "kept" / "setup.log", "kept!!");
    stdfs::permissions(windir / "Temp" / "kept" / "setup.log", stdfs::perms::owner_read,
                       stdfs::perm_options::replace);
    // Names Wine shows with characters a Windows path cannot spell, or
    // whose Windows path leads out of the folder, go by their host names;
    // the file such a path leads to stays.
    testsupport::WriteBytes(windir / "Temp" / "we:ird?name*.tmp", "odd");
    testsupport::WriteBytes(windir / "Temp" / "x\\..\\..\\win.ini", "in");
    testsupport::WriteBytes(windir / "win.ini", "[windows]");
    FilesCleared cleared;
    EXPECT_EQ(CleanTempFolders(&cleared), 1u);
    EXPECT_EQ(cleared.files, 6u);
    EXPECT_EQ(cleared.bytes, 9u);
    EXPECT_EQ(cleared.leftFiles, 1u);
    EXPECT_EQ(cleared.leftBytes, 6u);
    EXPECT_EQ(cleared.leftError, DWORD(ERROR_ACCESS_DENIED));
    ASSERT_EQ(cleared.left.size(), 1u);
    EXPECT_TRUE(platform::text::EndsWithNoCase(cleared.left[0].first, L"\\windows\\Temp\\kept\\setup.log"))
        << platform::text::ToUtf8(cleared.left[0].first);
    EXPECT_EQ(cleared.left[0].second, DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(testsupport::ReadBytes(windir / "win.ini"), "[windows]");
    stdfs::permissions(windir / "Temp" / "kept" / "setup.log", stdfs::perms::owner_all,
                       stdfs::perm_options::replace);
    stdfs::remove_all(windir / "Temp" / "kept");
    EXPECT_TRUE(Empty(windir / "Temp"));
    EXPECT_TRUE(Empty(*platform::fs::HostPath(userTemp)));

    const std::wstring recent =
        platform::env::Expand(L"%userprofile%\\AppData\\Roaming\\Microsoft\\Windows\\Recent");
    ASSERT_TRUE(platform::fs::CreateFolderTree(recent));
    Plant(*platform::fs::HostPath(recent));
    {
        Key docs;
        ASSERT_EQ(docs.Create(HKEY_CURRENT_USER,
                              L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RecentDocs\\.txt",
                              KEY_ALL_ACCESS),
                  ERROR_SUCCESS);
        ASSERT_EQ(SetDword(docs.get(), L"MRUListEx", 0), ERROR_SUCCESS);
    }
    EXPECT_EQ(ClearRecentDocuments(), 1u);
    EXPECT_TRUE(Empty(*platform::fs::HostPath(recent)));
    Key docs;
    ASSERT_EQ(docs.Open(HKEY_CURRENT_USER,
                        L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RecentDocs", KEY_READ),
              ERROR_SUCCESS);
    KeyInfo info;
    ASSERT_EQ(QueryInfoKey(docs.get(), &info), ERROR_SUCCESS);
    EXPECT_EQ(info.subKeys + info.values, 0u);
}

TEST_F(FolderCleans, ALinkedFolderIsLeftAlone)
{
    // Prefetch is a link to a folder of drive C, Temp one to a host folder.
    const stdfs::path keep = prefix_.DriveC() / "keep";
    Plant(keep);
    stdfs::create_directories(prefix_.DriveC() / "windows");
    stdfs::create_directory_symlink(keep, prefix_.DriveC() / "windows" / "Prefetch");
    testsupport::TempDir outside("outside");
    Plant(outside.Path());
    stdfs::create_directory_symlink(outside.Path(), prefix_.DriveC() / "windows" / "Temp");

    COptimizationModule module(L"");
    EXPECT_EQ(module.CleanPrefetchFolder(), DWORD(ERROR_INVALID_DATA));
    EXPECT_EQ(CleanTempFolders(), 1u);
    EXPECT_TRUE(stdfs::exists(keep / "a.tmp"));
    EXPECT_TRUE(stdfs::exists(keep / "sub" / "b.tmp"));
    EXPECT_TRUE(stdfs::exists(outside.Path() / "a.tmp"));
}

// A chain of folders in the temporary folder, deeper than any path reaches
// and than a walk calling itself per level could go on a small stack: the
// clean goes down by each folder's descriptor, keeps its way down on a list
// of its own, and empties it; a file it must leave is named by its whole
// path. Each folder on the way stays open, so the process may open enough
// files for the chain.
TEST_F(FolderCleans, ADeepChainIsEmptiedOffTheStack)
{
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit raised = saved;
    raised.rlim_cur = raised.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
    const int levels = int(std::min<rlim_t>(3000, raised.rlim_cur - 200));
    const stdfs::path temp = prefix_.DriveC() / "windows" / "Temp";
    struct Case {
        const char* name;
        mode_t mode;
        std::uint64_t files, leftFiles;
        int chainAfter;
    } cases[] = {
        {"deletable", 0644, 1, 0, 0},
        {"read-only at the bottom", 0444, 0, 1, levels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testsupport::MakeFolderChain(temp, levels, "d", "bottom.tmp", "12345", c.mode));
        FilesCleared cleared;
        ASSERT_TRUE(
            testsupport::RunOnSmallStack([&] { EXPECT_EQ(CleanTempFolders(&cleared), 1u); }, 64 << 10));
        EXPECT_EQ(cleared.files, c.files);
        EXPECT_EQ(cleared.leftFiles, c.leftFiles);
        EXPECT_EQ(testsupport::FolderChainDepth(temp), c.chainAfter);
        if (c.leftFiles == 1) {
            ASSERT_EQ(cleared.left.size(), 1u);
            EXPECT_TRUE(platform::text::EndsWithNoCase(
                cleared.left[0].first, testsupport::ChainPath(L"\\windows\\Temp", levels) + L"\\bottom.tmp"));
        }
        stdfs::remove_all(temp / "d");
    }
    ::setrlimit(RLIMIT_NOFILE, &saved);
}

// Past what the process may open, the rest of the chain stays as it is, and
// the trace says so.
TEST_F(FolderCleans, PastTheOpenFileLimitTheRestIsLeftAndSaidSo)
{
    const stdfs::path temp = prefix_.DriveC() / "windows" / "Temp";
    ASSERT_TRUE(testsupport::MakeFolderChain(temp, 300, "d", "bottom.tmp", "12345"));
    std::wstring trace;
    const auto sink = platform::debug::SetSink([&](const std::wstring& line) { trace += line + L"\n"; });
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = std::distance(stdfs::directory_iterator("/proc/self/fd"), {}) + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    FilesCleared cleared;
    EmptyFolderInsideDriveC(L"%windir%\\Temp", &cleared);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    platform::debug::SetSink(sink);
    EXPECT_NE(trace.find(L"lies too deep to be opened; left as it is"), std::wstring::npos)
        << platform::text::ToUtf8(trace);
    EXPECT_EQ(cleared.files, 0u);
    EXPECT_EQ(testsupport::FolderChainDepth(temp), 300);
}

} // namespace
