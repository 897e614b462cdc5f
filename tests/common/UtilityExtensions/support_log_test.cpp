// support_log_test.cpp - the pieces of the technical-support log: the
// operating-system codes, the fixed date form, folder expansion with the
// prefix's environment and shell folders, MD5 texts of paths and bare names
// (`md5sum` as the oracle) and the hosts-file lines.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "IAppPathManager.h"
#include "IFileUtil.h"
#include "ILoggingManager.h"
#include "ISignatureManager.h"
#include "Ref.h"
#include "SupportLog.h"
#include "platform/env.h"
#include "platform/filetime.h"
#include "tests/support/DeepFolders.h"
#include "tests/support/ReservedNames.h"
#include "tests/support/TestDeadline.h"
#include "utilclean_support.h"

namespace {

using platform::env::OsVersion;

OsVersion Version(DWORD platform, DWORD major, DWORD minor, DWORD build = 0)
{
    OsVersion v;
    v.dwPlatformId = platform;
    v.dwMajorVersion = major;
    v.dwMinorVersion = minor;
    v.dwBuildNumber = build;
    return v;
}

} // namespace

TEST(SupportLog, OperatingSystemCodes)
{
    const struct {
        OsVersion version;
        const wchar_t* code;
    } rows[] = {
        {Version(0, 3, 10), L"OS_WIN31"},
        {Version(1, 4, 90), L"OS_MILLENIUM"},
        {Version(1, 4, 10), L"OS_WIN98"},
        {Version(1, 4, 0, 950), L"OS_WIN95A_RETAIL"},
        {Version(1, 4, 0, 1111), L"OS_WIN95B_OSR2"},
        // the minor version may hide in bits 16 to 23 of the build
        {Version(1, 4, 0, (10u << 16) | 1998), L"OS_WIN98"},
        {Version(1, 5, 0), L"OS_UNKNOWN"},
        {Version(2, 4, 0), L"OS_WINNT"},
        {Version(2, 5, 0), L"OS_WIN2000"},
        {Version(2, 5, 1), L"OS_WINXP"},
        {Version(2, 5, 2), L"OS_WINSERVER2003"},
        {Version(2, 6, 0), L"OS_VISTA"},
        {Version(2, 6, 1, 7601), L"OS_WIN7"},
        {Version(2, 6, 2), L"OS_WIN8"},
        {Version(2, 6, 3), L"OS_WIN81"},
        {Version(2, 10, 0, 19045), L"OS_WIN10"},
        {Version(2, 10, 0, 22631), L"OS_WIN11"},
        {Version(2, 11, 0), L"OS_UNKNOWN"},
        {Version(3, 10, 0), L""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(supportlog::OsCode(row.version), row.code)
            << row.version.dwPlatformId << " " << row.version.dwMajorVersion << "."
            << row.version.dwMinorVersion;
}

TEST(SupportLog, DatesInOneFixedForm)
{
    namespace ft = platform::filetime;
    EXPECT_EQ(supportlog::LongDateTime(ft::FromUnixSeconds(1797170707)),
              L"Sunday, December 13, 2026, 2:05:07 PM");
    EXPECT_EQ(supportlog::LongDateTime(ft::FromUnixSeconds(0)), L"Thursday, January 1, 1970, 12:00:00 AM");
    EXPECT_EQ(supportlog::LongDateTime(ft::FromUnixSeconds(951782400 + 43200)),
              L"Tuesday, February 29, 2000, 12:00:00 PM");
}

TEST(SupportLog, FoldersExpandThroughThePrefix)
{
    cleantest::TestHost host;
    auto paths = Ref<IAppPathManager>::Adopt(host.Get<IAppPathManager>(IID_IAppPathManager));
    const std::wstring windows = platform::env::WindowsDirectory();
    const std::wstring appData = paths->GetFolderPath(26);
    ASSERT_FALSE(appData.empty());

    const struct {
        const wchar_t* path;
        std::wstring expanded;
        bool changed;
    } rows[] = {
        {L"%SystemRoot%\\Temp", windows + L"\\Temp", false},
        {L"%systemroot%\\Temp\\\\", windows + L"\\Temp", false},
        {L"%26%\\Foo", appData + L"\\Foo", true},
        {L"%NoSuchVariable%\\x", L"%NoSuchVariable%\\x", false},
        {L"%9999%\\x", L"%9999%\\x", false},
        {L"\\\\server\\share", L"server\\share", false},
        {L"C:\\plain\\", L"C:\\plain", false},
    };
    for (const auto& row : rows) {
        bool changed = false;
        EXPECT_EQ(supportlog::ExpandLogPath(row.path, paths.get(), &changed), row.expanded)
            << platform::text::ToUtf8(row.path);
        EXPECT_EQ(changed, row.changed) << platform::text::ToUtf8(row.path);
    }
    // Without the path service a number stays as written.
    EXPECT_EQ(supportlog::ExpandLogPath(L"%26%\\Foo", nullptr), L"%26%\\Foo");
}

TEST(SupportLog, Md5TextsOfPathsAndBareNames)
{
    cleantest::TestHost host;
    auto files = Ref<IFileUtil>::Adopt(host.Get<IFileUtil>(IID_IFileUtil));
    auto signatures = Ref<ISignatureManager>::Adopt(host.Get<ISignatureManager>(IID_ISignatureManager));
    cleantest::ScratchFolder folder("md5text");
    cleantest::WriteBytes(folder.Host("tool.exe"), "MZ tool bytes");
    const std::string expected = [&] {
        const auto r = cleantest::RunTool({"md5sum", folder.Host("tool.exe").string()});
        return r.output.substr(0, 32);
    }();
    // A bare name is looked for along the prefix's PATH, whose first folder
    // is the system folder: plant one there.
    const std::wstring system = platform::env::SystemDirectory();
    const std::wstring bare = L"md5text-" + std::to_wstring(::getpid()) + L".exe";
    const auto systemHost = platform::fs::HostPath(system + L"\\" + bare);
    cleantest::WriteBytes(*systemHost, "MZ tool bytes");
    const std::wstring failed = L"could not open file for md5 calculation";

    const struct {
        std::wstring path;
        std::wstring md5;
    } rows[] = {
        {folder.Win(L"tool.exe"), platform::text::FromUtf8(expected)},
        {folder.Win(L"tool.exe") + L" /quiet now", platform::text::FromUtf8(expected)},
        {bare, platform::text::FromUtf8(expected)},
        {bare + L" -arg", platform::text::FromUtf8(expected)},
        {folder.Win(L"missing.exe"), failed},
        {L"nowhere-to-be-found.exe", failed},
        // Command lines longer than a backtracking pattern's recursion
        // could take on any stack.
        {folder.Win(L"tool.exe") + L" " + std::wstring(200000, L'x'), platform::text::FromUtf8(expected)},
        {bare + L" " + std::wstring(200000, L'x'), platform::text::FromUtf8(expected)},
        {L"", failed},
    };
    for (const auto& row : rows)
        EXPECT_EQ(supportlog::GetFileMD5Text(row.path, files.get(), signatures.get()), row.md5)
            << platform::text::ToUtf8(row.path);
    std::filesystem::remove(*systemHost);
}

TEST(SupportLog, HostsLines)
{
    const std::wstring text = L"# remark\n"
                              L"127.0.0.1 localhost\n"
                              L"   # indented remark\n"
                              L"\n"
                              L"0.0.0.0\tads.example.test  extra\r\n"
                              L"  10.1.2.3   intranet.test\n"
                              L"onlyaddress\n"
                              L"::1 localhost6";
    const std::vector<std::pair<std::wstring, std::wstring>> expected = {
        {L"0.0.0.0", L"ads.example.test"},
        {L"10.1.2.3", L"intranet.test"},
        {L"::1", L"localhost6"},
    };
    EXPECT_EQ(supportlog::HostsEntries(text), expected);
}

namespace {

// Tells once the log is written; may hand back the service it was given.
class ReleasingObserver : public ILogObserver {
public:
    void AddRef() override { ++refs; }
    void Release() override { --refs; }
    void OnLogComplete() override
    {
        if (service)
            std::exchange(service, nullptr)->Release();
        done.set_value();
    }

    // Waits until the job has let go of the observer too (it does after
    // telling it); true when it has.
    bool Released()
    {
        return testsupport::WaitUntil([&] { return refs == 1; }, std::chrono::microseconds(0));
    }

    std::atomic<int> refs{1};
    ILoggingManager* service = nullptr;
    std::promise<void> done;
};

} // namespace

// Without the system-state logger its sections are left out; a log whose
// file cannot be made still tells its observer; an observer may let go of
// the service when told, while the job still runs.
TEST(SupportLog, JobsWithoutLoggerOrFileStillEndAndTell)
{
    cleantest::TestHost host;
    cleantest::ScratchFolder folder("joblog");
    auto* logging = host.Get<ILoggingManager>(IID_ILoggingManager);
    ASSERT_NE(logging, nullptr);
    logging->LogEvent(L"FILE_FOUND", L"C:\\x.exe", 0, L"", L"");

    ReleasingObserver written;
    ASSERT_GT(logging->StartLog(folder.Win(L"log.xml"), L"1", 0, &written, 1, 2), 0);
    ASSERT_EQ(written.done.get_future().wait_for(testsupport::TimeLeftInTest()), std::future_status::ready);
    ASSERT_TRUE(written.Released());
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(folder.Host("log.xml").c_str()));
    std::vector<std::string> sections;
    for (const pugi::xml_node& child : doc.child("CorvathSupportLog").children())
        sections.push_back(child.name());
    EXPECT_EQ(sections, (std::vector<std::string>{"Meta", "ScanSettings", "SystemSettings", "Hosts",
                                                  "FileSystem", "Debug"}));

    ReleasingObserver nowhere;
    nowhere.service = logging; // the test's reference goes with the observer
    ASSERT_GT(logging->StartLog(folder.Win(L"no such folder\\log.xml"), L"1", 0, &nowhere, 1, 2), 0);
    ASSERT_EQ(nowhere.done.get_future().wait_for(testsupport::TimeLeftInTest()), std::future_status::ready);
    ASSERT_TRUE(nowhere.Released());
    EXPECT_FALSE(std::filesystem::exists(folder.Host("no such folder")));
}

// The log's folders list every file a program of the machine sees, under the
// name Wine shows it, with the digest of its bytes read by its host name;
// a link is neither listed nor followed.
TEST(SupportLog, FoldersListNamesWindowsReservesAsWineShowsThemAndNoLinks)
{
    TAVLO_REQUIRE_WINE();
    cleantest::TestHost host;
    cleantest::ScratchFolder folder("reserved");
    ASSERT_TRUE(testsupport::ReservedNames::PlantInto(folder.Host("reserved")));
    std::filesystem::create_symlink(folder.Host("reserved") / "plain.txt",
                                    folder.Host("reserved") / "alias.txt");
    const std::string md5 =
        cleantest::RunTool({"md5sum", folder.Host("reserved/plain.txt").string()}).output.substr(0, 32);
    auto* logging = host.Get<ILoggingManager>(IID_ILoggingManager);
    ASSERT_NE(logging, nullptr);
    logging->AddDirectory(folder.Win(L"reserved"), 1);
    ReleasingObserver written;
    ASSERT_GT(logging->StartLog(folder.Win(L"log.xml"), L"1", 0, &written, 1, 2), 0);
    ASSERT_EQ(written.done.get_future().wait_for(testsupport::TimeLeftInTest()), std::future_status::ready);
    ASSERT_TRUE(written.Released());
    logging->Release();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(folder.Host("log.xml").c_str()));
    const pugi::xml_node listed = doc.child("CorvathSupportLog").child("FileSystem").child("Directory");
    std::vector<std::wstring> names;
    for (const pugi::xml_node& file : listed.children("File")) {
        names.push_back(platform::text::FromUtf8(file.attribute("expanded-name").value()));
        EXPECT_EQ(file.attribute("md5").value(), md5) << file.attribute("expanded-name").value();
    }
    EXPECT_EQ(testsupport::ReservedNames::Below(names, folder.Win(L"reserved")),
              testsupport::ReservedNames::Shown());
}

// A chain of folders as deep as host paths reach, listed by the log's own
// thread on a small stack (far less than its frames per folder would need):
// the walk, the rendering and the letting go of the element tree keep their
// way down on lists of their own, and the file at the bottom is listed with
// its digest.
TEST(SupportLog, FoldersDeeperThanTheStackHolds)
{
    cleantest::TestHost host;
    cleantest::ScratchFolder folder("deeplog");
    const int levels = testsupport::LevelsWithinPathLimit(folder.Host("chain"));
    ASSERT_TRUE(
        testsupport::MakeFolderChain(folder.Host("chain"), levels, "d", "bottom.txt", "bottom bytes"));
    auto* logging = host.Get<ILoggingManager>(IID_ILoggingManager);
    ASSERT_NE(logging, nullptr);
    logging->AddDirectory(folder.Win(L"chain"), 1);
    ReleasingObserver written;
    {
        const testsupport::SmallThreadStacks stacks(128 << 10);
        ASSERT_TRUE(stacks.Active());
        ASSERT_GT(logging->StartLog(folder.Win(L"log.xml"), L"1", 0, &written, 1, 2), 0);
        ASSERT_EQ(written.done.get_future().wait_for(testsupport::TimeLeftInTest()),
                  std::future_status::ready);
    }
    ASSERT_TRUE(written.Released());
    logging->Release();
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(folder.Host("log.xml").c_str()));
    pugi::xml_node listed = doc.child("CorvathSupportLog").child("FileSystem").child("Directory");
    for (int i = 0; i < levels; ++i)
        listed = listed.child("Directory");
    EXPECT_EQ(platform::text::FromUtf8(listed.attribute("expanded-name").value()),
              testsupport::ChainPath(folder.Win(L"chain"), levels));
    EXPECT_EQ(std::string(listed.child("File").attribute("md5").value()),
              cleantest::RunTool({"md5sum", "-"}, "bottom bytes").output.substr(0, 32));
}
