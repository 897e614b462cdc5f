// support_log_switchyard_test.cpp - the technical-support log as the engine
// writes it: the real extension manager loads Utility.zxm and Chronicle.zxm
// from a program folder of the test's own, the logging service takes the
// system-state logger from it, and a log is written with every section over
// a prefix holding hostile names (a&b.txt, é, 中文, "<", a control
// character) in files, a registry value and the queued events. `xmllint --noout` must accept the file and
// pugixml must read every text back as it went in.
#include <unistd.h>

#include <future>
#include <set>

#include <pugixml.hpp>

#include "IAppPathManager.h"
#include "ICommonLogger.h"
#include "ILoggingManager.h"
#include "ISwitchyard.h"
#include "SupportLog.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/library.h"
#include "sentinel_support.h"
#include "spine_test_prefix.h"
#include "switchyard_fixture.h"
#include "tests/support/ReaderFiles.h"
#include "tests/support/TestDeadline.h"
#include "utility_test_support.h"

namespace {

namespace reg = platform::reg;
namespace stdfs = std::filesystem;
namespace text = platform::text;

// Counts its references and tells once the log is written.
class Observer : public ILogObserver {
public:
    void AddRef() override { ++refs; }
    void Release() override { --refs; }
    void OnLogComplete() override { done.set_value(); }

    std::atomic<int> refs{1};
    std::promise<void> done;
};

// What a reader sees of a text the log was given: every character XML can
// hold as it was, a control character as its picture.
std::wstring Shown(std::wstring s)
{
    for (wchar_t& c : s)
        if (c < 0x20 && c != L'\t' && c != L'\n' && c != L'\r')
            c = wchar_t(0x2400 + c);
    return s;
}

std::wstring Attr(const pugi::xml_node& node, const char* name)
{
    return text::FromUtf8(node.attribute(name).value());
}

class SupportLogThroughSwitchyard : public sentineltest::SwitchyardFixture {
protected:
    // Loads the extension manager once everything is planted: each module
    // reads the prefix as the test left it.
    void Load()
    {
        LoadManager();
        ASSERT_NE(yard_, nullptr);
        Get<IAppPathManager>(IID_IAppPathManager)->SetUserFromProcess(DWORD(::getpid()));
        m_logging = Get<ILoggingManager>(IID_ILoggingManager);
        ASSERT_NE(m_logging, nullptr);
    }

    // Writes a log and waits until its job says it is done.
    pugi::xml_document WriteLog(const std::wstring& path, LONG sectionsOff)
    {
        Observer observer;
        pugi::xml_document doc;
        const LONG job = m_logging->StartLog(path, L"7.1 <beta>", sectionsOff, &observer, 42, -7);
        EXPECT_GT(job, 0);
        if (job <= 0)
            return doc;
        EXPECT_EQ(observer.done.get_future().wait_for(testsupport::TimeLeftInTest()),
                  std::future_status::ready);
        const auto host = platform::fs::HostPath(path);
        const auto lint = testsupport::RunTool({"xmllint", "--noout", host->string()});
        EXPECT_EQ(lint.exitCode, 0) << lint.output;
        // Kept for a person to read.
        std::error_code ec;
        stdfs::copy_file(
            *host, stdfs::path(TAVLO_ARTIFACTS_DIR) / ("support-log-" + std::to_string(sectionsOff) + ".xml"),
            stdfs::copy_options::overwrite_existing, ec);
        const pugi::xml_parse_result parsed = doc.load_file(host->c_str());
        EXPECT_TRUE(parsed) << parsed.description();
        // The job let go of the observer when it removed its controller;
        // until then it may still hold it.
        testsupport::WaitUntil([&] { return observer.refs == 1; }, std::chrono::microseconds(0));
        EXPECT_EQ(observer.refs, 1);
        return doc;
    }

    static std::vector<std::string> ChildNames(const pugi::xml_node& node)
    {
        std::vector<std::string> names;
        for (const pugi::xml_node& child : node.children())
            names.push_back(child.name());
        return names;
    }

    ILoggingManager* m_logging = nullptr;
};

TEST_F(SupportLogThroughSwitchyard, EverySectionWithHostileNamesReadsBackUnchanged)
{
    utiltest::DriveCFolder folder("chronlog");
    const auto hostFolder = *platform::fs::HostPath(folder.Win());
    const std::vector<std::string> names = {"a&b.txt", "\xc3\xa9.txt", "\xe4\xb8\xad\xe6\x96\x87.txt",
                                            "less<than.txt", "bell\x07.txt"};
    for (const std::string& name : names)
        testsupport::WriteBytes(hostFolder / name, "content of " + name);
    stdfs::create_directories(hostFolder / "sub");
    testsupport::WriteBytes(hostFolder / "sub" / "inner.txt", "inner");
    stdfs::create_directory_symlink(hostFolder, hostFolder / "sub" / "loop");

    // A run entry with a hostile name and the hosts file.
    const std::wstring hostile = L"a&b<\u00e9\u4e2d\u6587\x01\"'>";
    sentineltest::PlantValue(reg::HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                             KEY_WOW64_64KEY, hostile, REG_SZ, folder.Win(L"a&b.txt"));
    const auto hosts = *platform::fs::HostPath(platform::env::SystemDirectory() + L"\\drivers\\etc\\hosts");
    stdfs::create_directories(hosts.parent_path());
    testsupport::WriteBytes(hosts, "127.0.0.1 localhost\n0.0.0.0 a&b.test # blocked\n  # note\n");
    // One cached page.
    std::wstring cache;
    ASSERT_TRUE(SUCCEEDED(platform::env::FolderPath(platform::env::CSIDL_INTERNET_CACHE,
                                                    platform::env::CSIDL_FLAG_CREATE, cache)));
    const auto content = *platform::fs::HostPath(cache + L"\\Content.IE5");
    stdfs::create_directories(content / "ABCDEFGH");
    const auto index = testsupport::CacheIndexFile({"ABCDEFGH"}, {{"http://c.t/p&q<.htm", "p[1].htm", 0, 2}});
    testsupport::WriteBytes(content / "index.dat", std::string(index.begin(), index.end()));
    testsupport::WriteBytes(content / "ABCDEFGH" / "p[1].htm", "<html/>");

    Load();
    m_logging->AddDirectory(folder.Win(), 1);
    m_logging->AddInternetFileExtension(L"htm");
    m_logging->SetScanSettings(1, 0, 0, 0, 0, 0, 0, 0, 0, 1);
    m_logging->LogDebugMessage(L"FILE_FOUND", hostile, L"sys\r\ntext", L"Trojan<\u00e9>", L"");
    m_logging->LogDebugMessage(L"REGVALUE_QUARANTINE_SUCCESS", L"HKLM\\x", L"", L"", L"old&data");

    utiltest::DriveCFolder out("chronlogout");
    const pugi::xml_document doc = WriteLog(out.Win(L"support \u00e9.xml"), 0);
    const pugi::xml_node root = doc.child("CorvathSupportLog");
    ASSERT_TRUE(root);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"Meta", "ScanSettings", "SystemSettings",
                                                          "RegHooks", "SysSettings", "Processes", "Hosts",
                                                          "FileSystem", "TemporaryInternetFiles", "Debug"}));

    EXPECT_EQ(Attr(root.child("Meta"), "info"), L"Corvath Engine Tech-Support Log");
    const pugi::xml_node scan = root.child("ScanSettings");
    EXPECT_EQ(Attr(scan, "scanActive"), L"true");
    EXPECT_EQ(Attr(scan, "scanHosts"), L"false");
    EXPECT_FALSE(scan.attribute("scanAVArchive")) << "only with the init code's bit 2";
    const pugi::xml_node system = root.child("SystemSettings");
    platform::env::OsVersion version;
    ASSERT_TRUE(platform::env::GetVersionEx(&version));
    EXPECT_EQ(Attr(system, "OS"), supportlog::OsCode(version));
    EXPECT_EQ(Attr(system, "App-Version"), L"7.1 <beta>");
    EXPECT_EQ(Attr(system, "App-VendorID"), L"-7");

    // The run entry: its name as it was, its file with the digest md5sum gives.
    pugi::xml_node run;
    for (const pugi::xml_node& e : root.child("RegHooks").children("RunEntry"))
        if (Attr(e, "valuename") == Shown(hostile))
            run = e;
    ASSERT_TRUE(run);
    EXPECT_EQ(Attr(run, "hive"), L"HKEY_LOCAL_MACHINE");
    EXPECT_EQ(Attr(run, "fullpath"), text::ToLower(folder.Win(L"a&b.txt")));
    EXPECT_EQ(run.attribute("md5").value(), sentineltest::Md5sum(hostFolder / "a&b.txt"));
    EXPECT_FALSE(root.child("Processes").children("Process").empty());

    const pugi::xml_node host = root.child("Hosts").child("Host");
    EXPECT_EQ(Attr(host, "name"), L"a&b.test");
    EXPECT_EQ(Attr(host, "ip"), L"0.0.0.0");
    EXPECT_FALSE(host.next_sibling("Host"));

    // The folder: every name as the prefix lists it, the sub-folder entered
    // and the link in it not.
    const pugi::xml_node dir = root.child("FileSystem").child("Directory");
    EXPECT_EQ(Attr(dir, "name"), folder.Win());
    // Names a Windows path cannot hold ("<", a control character) are
    // listed too, as Wine shows them to the machine's programs.
    std::set<std::wstring> expected, written;
    for (const std::string& name : names)
        expected.insert(Shown(folder.Win(text::FromUtf8(name))));
    for (const pugi::xml_node& file : dir.children("File")) {
        written.insert(Attr(file, "name"));
        EXPECT_EQ(Attr(file, "name"), Attr(file, "expanded-name"));
        EXPECT_EQ(std::string(file.attribute("md5").value()).size(), 32u) << file.attribute("name").value();
    }
    EXPECT_EQ(written, expected);
    const pugi::xml_node sub = dir.child("Directory");
    EXPECT_EQ(Attr(sub, "name"), folder.Win(L"sub"));
    EXPECT_EQ(Attr(sub.child("File"), "name"), folder.Win(L"sub\\inner.txt"));
    EXPECT_FALSE(sub.child("Directory")) << "the link is not entered";

    const pugi::xml_node cached = root.child("TemporaryInternetFiles").child("tempinetfile");
    EXPECT_EQ(Attr(cached, "url"), L"http://c.t/p&q<.htm");
    EXPECT_EQ(Attr(cached, "fullpath"), text::ToLower(cache + L"\\Content.IE5\\ABCDEFGH\\p[1].htm"));

    const pugi::xml_node first = root.child("Debug").child("DebugMsg");
    EXPECT_EQ(Attr(first, "data"), Shown(hostile));
    EXPECT_EQ(Attr(first, "system-message"), L"sys\r\ntext");
    EXPECT_EQ(Attr(first, "malwareName"), L"Trojan<\u00e9>");
    EXPECT_FALSE(first.attribute("olddata"));
    EXPECT_EQ(Attr(first.next_sibling("DebugMsg"), "olddata"), L"old&data");

    // A second log with the sections off holds the settings and every
    // message again.
    const pugi::xml_document brief = WriteLog(out.Win(L"brief.xml"), 1);
    EXPECT_EQ(ChildNames(brief.child("CorvathSupportLog")),
              (std::vector<std::string>{"Meta", "ScanSettings", "SystemSettings", "Debug"}));
    EXPECT_EQ(ChildNames(brief.child("CorvathSupportLog").child("Debug")),
              (std::vector<std::string>{"DebugMsg", "DebugMsg"}));

    stdfs::remove(hosts);
    testsupport::RemoveTree(content);
}

} // namespace
