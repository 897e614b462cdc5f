// system_tools_road_test.cpp - the system tools on the real program and a
// sample machine booted by Wine: a startup item of the machine's Run key
// switched off (its value gone, its backup kept) and on again (the same type
// and bytes, which Wine reads back), the sample's browser helper object
// switched off and on for the user, and a Windows setting ticked and
// unticked (the value set, then as it was, each change with its registry
// backup). Then the hub, the startup manager, the helper object manager and
// the optimisation page as a user sees them on a real X display (Xvfb :83,
// openbox), at the default size and maximised ("screen-systools-*.png").
#include "tests/e2e/ScreenFixture.h"
#include "tests/support/RegistryReset.h"

#include "platform/regkey.h"
#include "platform/shelllink.h"

#include <sys/stat.h>

#include <sstream>

namespace {

using namespace e2e;

constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kUpdater[] = L"Tavlo Sample Updater";
constexpr wchar_t kBackup[] = L"Software\\Trelmar\\Backup";
constexpr wchar_t kHelperSetting[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings\\{5A3B7C10-7A1B-4C2D-9E3F-0123456789BC}";
constexpr wchar_t kMemory[] = L"System\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

struct Value {
    LONG status = ERROR_FILE_NOT_FOUND;
    DWORD type = 0;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Value&) const = default;
};

class SystemToolsRoadTest : public ProgramFixture {
protected:
    // A value of the prefix as it is on disk now (64-bit view).
    Value Read(reg::HKEY root, const std::wstring& path, const std::wstring& name)
    {
        ::setenv("WINEPREFIX", Prefix().c_str(), 1);
        testsupport::ResetRegistry();
        Value v;
        reg::Key key;
        v.status = key.Open(root, path, KEY_READ | KEY_WOW64_64KEY);
        if (v.status == ERROR_SUCCESS)
            v.status = reg::QueryValue(key.get(), name, &v.type, &v.bytes);
        return v;
    }

    // The disabled item's copy: a key below the backup whose name is the
    // value's (one level down, under the owner's group).
    Value Backup(const std::wstring& name)
    {
        ::setenv("WINEPREFIX", Prefix().c_str(), 1);
        testsupport::ResetRegistry();
        reg::Key backup;
        if (backup.Open(reg::HKEY_LOCAL_MACHINE, kBackup, KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS)
            return {};
        for (DWORD i = 0;; ++i) {
            std::wstring group;
            if (reg::EnumKey(backup.get(), i, &group) != ERROR_SUCCESS)
                break;
            const Value v = Read(reg::HKEY_LOCAL_MACHINE,
                                 std::wstring(kBackup) + L"\\" + group + L"\\" + name, L"command");
            if (v.status == ERROR_SUCCESS)
                return v;
        }
        return {};
    }

    // The mark of the row holding `text` in a "marks" file, or -1.
    int Mark(const std::string& file, const std::string& text)
    {
        std::istringstream lines(ReadText(Path(file)));
        for (std::string line; std::getline(lines, line);)
            if (Contains(line, text))
                return line[0] - '0';
        return -1;
    }

    // The tweaks' registry backups, each as its text (UTF-16LE read as
    // ASCII).
    std::vector<std::string> TweakBackups()
    {
        std::vector<std::string> texts;
        const fs::path folder = Data() / "Backup" / "Tweaks";
        if (!fs::exists(folder))
            return texts;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::string text;
            for (char c : ReadText(entry.path()))
                if (c != '\0')
                    text += c;
            texts.push_back(text);
        }
        return texts;
    }
};

TEST_F(SystemToolsRoadTest, SwitchAStartupItemAHelperObjectAndATweakOffAndOnAgain)
{
    const Value before = Read(reg::HKEY_LOCAL_MACHINE, kRun, kUpdater);
    ASSERT_EQ(before.status, ERROR_SUCCESS);
    ASSERT_EQ(before.type, DWORD(REG_EXPAND_SZ));
    const Value pageFileBefore = Read(reg::HKEY_LOCAL_MACHINE, kMemory, L"ClearPageFileAtShutdown");
    ASSERT_EQ(pageFileBefore.status, ERROR_SUCCESS);

    const std::vector<std::string> off = {
        "wait 1001",
        "open Startup Manager",
        "wait dlg322",
        "toggle dlg322 Tools\\updater.exe",
        "marks dlg322 " + Path("startup-off.txt"),
        "open Browser Object Manager",
        "wait dlg324",
        "toggle dlg324 toolbar.dll",
        "marks dlg324 " + Path("bho-off.txt"),
        "open Optimize Windows",
        "wait dlg314",
        "click 1019", // Clear Page File on Reboot
        "exit 0",
    };
    ASSERT_EQ(RunTavlo("switch-off", off), 0);
    // The whole list is there, from both views and both Startup folders.
    const std::string rows = ReadText(Path("startup-off.txt"));
    std::string lower = rows;
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* item : {"helper.exe", "updater.exe", "updater32.exe", "tavlo sample notes.exe",
                             "tavlo sample reminder.exe"})
        EXPECT_TRUE(Contains(lower, item)) << item << " in\n" << rows;
    EXPECT_EQ(Mark("startup-off.txt", "Tools\\updater.exe"), 0) << rows;
    EXPECT_EQ(Mark("startup-off.txt", "helper.exe"), 1) << rows;
    EXPECT_EQ(Read(reg::HKEY_LOCAL_MACHINE, kRun, kUpdater).status, ERROR_FILE_NOT_FOUND);
    const Value kept = Backup(kUpdater);
    EXPECT_EQ(kept, before);
    EXPECT_EQ(Mark("bho-off.txt", "toolbar.dll"), 0) << ReadText(Path("bho-off.txt"));
    EXPECT_EQ(Read(reg::HKEY_CURRENT_USER, kHelperSetting, L"Flags").bytes,
              (std::vector<std::uint8_t>{1, 0, 0, 0}));
    const Value pageFileOn = Read(reg::HKEY_LOCAL_MACHINE, kMemory, L"ClearPageFileAtShutdown");
    EXPECT_EQ(pageFileOn.type, DWORD(REG_DWORD));
    EXPECT_EQ(pageFileOn.bytes, (std::vector<std::uint8_t>{1, 0, 0, 0}));
    std::vector<std::string> backups = TweakBackups();
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_TRUE(Contains(backups[0], "\"ClearPageFileAtShutdown\"=dword:00000000")) << backups[0];

    const std::vector<std::string> on = {
        "wait 1001",
        "open Startup Manager",
        "wait dlg322",
        "toggle dlg322 Tools\\updater.exe",
        "marks dlg322 " + Path("startup-on.txt"),
        "open Browser Object Manager",
        "wait dlg324",
        "toggle dlg324 toolbar.dll",
        "open Optimize Windows",
        "wait dlg314",
        "click 1019",
        "exit 0",
    };
    ASSERT_EQ(RunTavlo("switch-on", on), 0);
    EXPECT_EQ(Mark("startup-on.txt", "Tools\\updater.exe"), 1) << ReadText(Path("startup-on.txt"));
    EXPECT_EQ(Read(reg::HKEY_LOCAL_MACHINE, kRun, kUpdater), before);
    EXPECT_EQ(Backup(kUpdater).status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Read(reg::HKEY_CURRENT_USER, kHelperSetting, L"Flags").status, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Read(reg::HKEY_LOCAL_MACHINE, kMemory, L"ClearPageFileAtShutdown"), pageFileBefore);
    backups = TweakBackups();
    ASSERT_EQ(backups.size(), 2u);
    for (const std::string& text : backups)
        EXPECT_TRUE(Contains(text, "ClearPageFileAtShutdown")) << text;

    // Wine reads the value back as it was planted.
    if (!testsupport::FindTool("wine").empty()) {
        testsupport::ScopedEnv home("HOME", (temp_ / "home").string());
        const testsupport::ToolResult r = testsupport::RunWine(
            Prefix(), {"wine", "reg", "query", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                       "/v", "Tavlo Sample Updater", "/reg:64"});
        testsupport::EndWineServer(Prefix());
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string query = r.output;
        EXPECT_TRUE(Contains(query, "REG_EXPAND_SZ")) << query;
        EXPECT_TRUE(Contains(query, "%SystemDrive%\\Program Files\\Tavlo Sample Tools\\updater.exe"))
            << query;
    }
}

// The machine can name, as a program it starts, a file whose read never ends
// (/proc/kmsg waits for the kernel's next message, /dev/zero never runs dry)
// or a FIFO nobody writes: as a Run value, an App Path and a shortcut of the
// Startup folder. The scan and the startup manager list them without ever
// reading them, and the program ends; were one read, the program would hang
// and the road's own time limit would stop it.
TEST_F(SystemToolsRoadTest, FilesWhoseReadNeverEndsHoldUpNeitherTheScanNorTheStartupManager)
{
    ASSERT_EQ(::mkfifo((Prefix() / "drive_c" / "pipe.exe").c_str(), 0600), 0);
    const std::vector<std::pair<std::wstring, std::wstring>> targets = {
        {L"Kmsg", L"Z:\\proc\\kmsg"}, {L"Zero", L"Z:\\dev\\zero"}, {L"Pipe", L"C:\\pipe.exe"}};
    ::setenv("WINEPREFIX", Prefix().c_str(), 1);
    testsupport::ResetRegistry();
    std::string profile;
    for (const auto& entry : fs::directory_iterator(Prefix() / "drive_c" / "users"))
        if (entry.path().filename() != "Public")
            profile = entry.path().filename().string();
    const std::wstring startup = L"C:\\users\\" + platform::text::FromUtf8(profile) +
                                 L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\";
    for (const auto& [name, target] : targets) {
        reg::Key key;
        ASSERT_EQ(key.Create(reg::HKEY_LOCAL_MACHINE, kRun, KEY_ALL_ACCESS | KEY_WOW64_64KEY), ERROR_SUCCESS);
        ASSERT_EQ(reg::SetString(key.get(), L"Tavlo Endless " + name, target), ERROR_SUCCESS);
        reg::Key appPath;
        ASSERT_EQ(appPath.Create(reg::HKEY_LOCAL_MACHINE,
                                 L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\endless" + name +
                                     L".exe",
                                 KEY_ALL_ACCESS | KEY_WOW64_64KEY),
                  ERROR_SUCCESS);
        ASSERT_EQ(reg::SetString(appPath.get(), L"", target), ERROR_SUCCESS);
        platform::shell::ShellLinkData link;
        platform::shell::SetLinkTarget(link, target);
        ASSERT_EQ(platform::shell::WriteShellLinkFile(startup + L"Endless " + name + L".lnk", link),
                  ERROR_SUCCESS);
    }
    reg::Flush();
    testsupport::ResetRegistry();

    const std::vector<std::string> road = {
        "wait 1001",
        "click 1001", // the scan
        "wait dlg315", "open Startup Manager", "wait dlg322", "marks dlg322 " + Path("endless.txt"), "exit 0",
    };
    ASSERT_EQ(RunTavlo("endless", road), 0);
    // Each is listed twice: its Run value and its shortcut, by the target.
    const std::string rows = ReadText(Path("endless.txt"));
    for (const std::string shown : {"\tZ:\\proc\\kmsg\t", "\tZ:\\dev\\zero\t", "\tC:\\pipe.exe\t"}) {
        std::size_t count = 0;
        for (std::size_t at = rows.find(shown); at != std::string::npos; at = rows.find(shown, at + 1))
            ++count;
        EXPECT_EQ(count, 2u) << shown << " in\n" << rows;
    }
}

class SystemToolsScreenTest : public ScreenFixture {
protected:
    SystemToolsScreenTest() : ScreenFixture(83) {}
};

TEST_F(SystemToolsScreenTest, TheHubAndItsPages)
{
    const std::vector<std::string> road = {
        "wait 1001",
        "xtab 1",
        "wait dlg292",
        Shot("systools-01-hub"),
        "layout MainFrame",
        "xclick 1150",
        "wait dlg322",
        "toggle dlg322 Tools\\updater.exe",
        Shot("systools-02-startup"),
        "layout MainFrame",
        "hub 1",
        "wait dlg292",
        "xclick 1149",
        "wait dlg324",
        "toggle dlg324 toolbar.dll",
        Shot("systools-03-bho"),
        "layout MainFrame",
        "hub 1",
        "wait dlg292",
        "xclick 1148",
        "wait dlg314",
        Shot("systools-04-optimize"),
        "layout MainFrame",
        "maximize MainFrame",
        "hub 1",
        "wait dlg292",
        Shot("systools-05-hub-max"),
        "layout MainFrame centred",
        "open Startup Manager",
        "wait dlg322",
        Shot("systools-06-startup-max"),
        "layout MainFrame",
        "open Browser Object Manager",
        "wait dlg324",
        Shot("systools-07-bho-max"),
        "layout MainFrame",
        "open Optimize Windows",
        "wait dlg314",
        Shot("systools-08-optimize-max"),
        "layout MainFrame centred",
        "normal MainFrame",
        "exit 0",
    };
    ASSERT_EQ(RunOnDisplay("systools-screens", road), 0);
    ExpectEveryShotSaved();
}

} // namespace
