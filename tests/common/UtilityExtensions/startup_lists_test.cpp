// startup_lists_test.cpp - the startup items and the browser helper objects
// of a prefix with planted entries: what is listed, and that switching each
// off and on again gives back the registry and the shortcuts exactly.
#include <sys/stat.h>

#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "IBHOList.h"
#include "IRegistryUtil.h"
#include "IStartupList.h"
#include "IThreatSuppressionManager.h"
#include "StartupList.h"
#include "platform/env.h"
#include "platform/regkey.h"
#include "platform/shelllink.h"
#include "spine_test_prefix.h"
#include "tests/support/FailingNew.h"
#include "tests/support/OpenFinds.h"
#include "utility_test_support.h"

namespace {

using namespace platform::reg;
using utiltest::DriveCFolder;
using utiltest::TestHost;

constexpr wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kRunOnce[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
// Where disabled Run values are saved, under a key per user SID.
constexpr wchar_t kBackup[] = L"Software\\Trelmar\\Backup";

std::vector<std::uint8_t> Wide(const std::wstring& s)
{
    return platform::text::ToUtf16LE(s, true);
}

// Creates the key in the given registry view and writes one value; a failed ASSERT here only
// returns from this helper.
void SetRaw(HKEY root, const std::wstring& key, REGSAM view, const std::wstring& name, DWORD type,
            const std::vector<std::uint8_t>& data)
{
    Key k;
    ASSERT_EQ(k.Create(root, key, KEY_ALL_ACCESS | view), ERROR_SUCCESS);
    ASSERT_EQ(SetValue(k.get(), name, type, data), ERROR_SUCCESS);
}

// Every value of a key: name -> (type, bytes).
using ValueDump = std::map<std::wstring, std::pair<DWORD, std::vector<std::uint8_t>>>;
// Enumerates by index until the first error; a missing key gives an empty map, and keying by name
// makes comparisons independent of order.
ValueDump Dump(HKEY root, const std::wstring& key, REGSAM view)
{
    ValueDump dump;
    Key k;
    if (k.Open(root, key, KEY_READ | view) != ERROR_SUCCESS)
        return dump;
    for (DWORD i = 0;; ++i) {
        std::wstring name;
        DWORD type = 0;
        std::vector<std::uint8_t> data;
        if (EnumValue(k.get(), i, &name, &type, &data) != ERROR_SUCCESS)
            break;
        dump[name] = {type, data};
    }
    return dump;
}

// The four Run keys the test plants in.
std::vector<ValueDump> DumpRunKeys()
{
    // Both views of the machine Run key, then the user's Run and RunOnce keys.
    return {Dump(HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_32KEY), Dump(HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_64KEY),
            Dump(HKEY_CURRENT_USER, kRun, 0), Dump(HKEY_CURRENT_USER, kRunOnce, 0)};
}

std::wstring Folder(int csidl)
{
    std::wstring folder;
    // CSIDL_FLAG_CREATE makes the folder if the prefix lacks it.
    EXPECT_EQ(platform::env::FolderPath(csidl | platform::env::CSIDL_FLAG_CREATE, 0, folder), S_OK);
    return folder;
}

void WriteLink(const std::wstring& path, const std::wstring& target, const std::wstring& arguments)
{
    platform::shell::ShellLink link;
    ASSERT_EQ(link.SetPath(target), S_OK);
    // Arguments are only set when given, so Mine.lnk carries none.
    if (!arguments.empty()) {
        ASSERT_EQ(link.SetArguments(arguments), S_OK);
    }
    ASSERT_EQ(link.Save(path), S_OK);
}

std::string FileBytes(const std::wstring& path)
{
    // Raw shortcut bytes, to show a restored shortcut is byte-for-byte the old one.
    return testsupport::ReadBytes(*platform::fs::HostPath(path));
}

class StartupList : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Items are listed per user SID, so all tests pass the prefix user's own.
        sid_ = platform::env::UserSid();
        tool_ = dir_.Win(L"app.exe");
        spaced_ = dir_.Win(L"my tool.exe");
        utiltest::WriteBytes(*platform::fs::HostPath(tool_), "MZ");
        utiltest::WriteBytes(*platform::fs::HostPath(spaced_), "MZ");
        ASSERT_TRUE(platform::fs::CreateFolderTree(L"C:\\Program Files (x86)\\Tool"));
        utiltest::WriteBytes(*platform::fs::HostPath(L"C:\\Program Files (x86)\\Tool\\tool.exe"), "MZ");

        // A quoted 32-bit path with arguments, planted in the 32-bit view only.
        const std::wstring x86Tool = L"\"C:\\Program Files (x86)\\Tool\\tool.exe\" /min";
        SetRaw(HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_32KEY, L"Tool32", REG_SZ, Wide(x86Tool));
        SetRaw(HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_64KEY, L"Tool64", REG_SZ,
               Wide(L"\"" + spaced_ + L"\" /min"));
        // The "C:" of the folder is replaced by %SystemDrive% in an expandable string, so the
        // listing must expand it back to tool_; "C:\x" becomes "%SystemDrive%\x\app.exe".
        const std::wstring expand = L"%SystemDrive%" + dir_.Win().substr(2) + L"\\app.exe";
        SetRaw(HKEY_CURRENT_USER, kRun, 0, L"UserExpand", REG_EXPAND_SZ, Wide(expand));
        // A 600-character argument; the disable test checks the backup keeps the command whole.
        long_ = tool_ + L" " + std::wstring(600, L'X');
        SetRaw(HKEY_CURRENT_USER, kRun, 0, L"Long", REG_SZ, Wide(long_));
        SetRaw(HKEY_CURRENT_USER, kRunOnce, 0, L"Once", REG_SZ,
               Wide(L"rundll32.exe shell32.dll,Control_RunDLL"));
        // Two items of one name in one group share a backup key name.
        SetRaw(HKEY_CURRENT_USER, kRun, 0, L"Twin", REG_SZ, Wide(tool_ + L" -run"));
        SetRaw(HKEY_CURRENT_USER, kRunOnce, 0, L"Twin", REG_SZ, Wide(tool_ + L" -once"));

        // Two shortcuts, one per Startup folder; desktop.ini is absent from the expected rows,
        // while notes.txt is listed.
        common_ = Folder(platform::env::CSIDL_COMMON_STARTUP);
        mine_ = Folder(platform::env::CSIDL_STARTUP);
        WriteLink(common_ + L"\\AllApp.lnk", tool_, L"-a");
        WriteLink(mine_ + L"\\Mine.lnk", spaced_, L"");
        utiltest::WriteBytes(*platform::fs::HostPath(mine_ + L"\\desktop.ini"), "[.ShellClassInfo]\r\n");
        utiltest::WriteBytes(*platform::fs::HostPath(mine_ + L"\\notes.txt"), "not a shortcut");
    }

    void TearDown() override
    {
        // The backup key is removed too, so no test sees what an earlier one disabled.
        DeleteTree(HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_32KEY);
        DeleteTree(HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_64KEY);
        DeleteTree(HKEY_CURRENT_USER, kRun);
        DeleteTree(HKEY_CURRENT_USER, kRunOnce);
        DeleteTree(HKEY_LOCAL_MACHINE, kBackup, KEY_WOW64_64KEY);
        for (const std::wstring& file : {common_ + L"\\AllApp.lnk", mine_ + L"\\Mine.lnk",
                                         mine_ + L"\\desktop.ini", mine_ + L"\\notes.txt"})
            platform::fs::DeleteFile(file);
    }

    // One listed item without its id, which changes on each refresh; PrintTo cuts arguments to 40
    // characters so failures do not print 600 X's.
    struct Row {
        std::wstring path;
        std::wstring arguments;
        DWORD kind;
        DWORD allUsers;
        DWORD enabled;
        bool operator==(const Row&) const = default;
        friend void PrintTo(const Row& r, std::ostream* os)
        {
            *os << "{" << platform::text::ToUtf8(r.path) << " | "
                << platform::text::ToUtf8(r.arguments).substr(0, 40) << " | " << r.kind << " " << r.allUsers
                << " " << r.enabled << "}";
        }
    };
    // The listed items by path and arguments (ids aside), sorted.
    std::vector<Row> Rows(IStartupList* list, std::map<std::wstring, DWORD>* ids = nullptr)
    {
        StartupItemList* items = nullptr;
        // GetItems returns 1 on success; FreeItems must set the caller's pointer back to null.
        EXPECT_EQ(list->GetItems(sid_, &items), 1u);
        std::vector<Row> rows;
        for (StartupItemInfo* info : *items) {
            rows.push_back({info->path, info->arguments, info->kind, info->allUsers, info->enabled});
            if (ids)
                (*ids)[info->path + L"|" + info->arguments] = info->id;
        }
        list->FreeItems(&items);
        EXPECT_EQ(items, nullptr);
        // Sorted by path, arguments and kind, so order of listing does not matter.
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            return std::tie(a.path, a.arguments, a.kind) < std::tie(b.path, b.arguments, b.kind);
        });
        return rows;
    }

    std::vector<Row> Expected(DWORD enabled)
    {
        // allUsers is 1 for the machine Run keys and the common Startup folder, 0 for the user's.
        std::vector<Row> rows = {
            // Every path as stored: a 32-bit item keeps its "Program Files (x86)".
            {L"C:\\Program Files (x86)\\Tool\\tool.exe", L"/min", RunValue, 1, enabled},
            {spaced_, L"/min", RunValue, 1, enabled},
            {tool_, L"", RunValue, 0, enabled}, // %SystemDrive% expanded
            {tool_, std::wstring(600, L'X'), RunValue, 0, enabled},
            {L"rundll32.exe shell32.dll,Control_RunDLL", L"", RunOnceValue, 0, enabled},
            {tool_, L"-run", RunValue, 0, enabled},
            {tool_, L"-once", RunOnceValue, 0, enabled},
            {tool_, L"-a", StartupFolderFile, 1, enabled},
            {spaced_, L"", StartupFolderFile, 0, enabled},
        };
        // A file that is no shortcut cannot be disabled: it stays on.
        rows.push_back({mine_ + L"\\notes.txt", L"", StartupFolderFile, 0, 1});
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            return std::tie(a.path, a.arguments, a.kind) < std::tie(b.path, b.arguments, b.kind);
        });
        return rows;
    }

    // The startup list of `host`, whose data folder becomes `data`.
    static IStartupList* ListOf(TestHost& host, const DriveCFolder& data)
    {
        // The data folder is set before the list is obtained; it is where shortcut backups go.
        host.SetDataFolder(data.Win());
        return host.Get<IStartupList>(IID_IStartupList);
    }

    std::wstring sid_, tool_, spaced_, long_, common_, mine_;
    DriveCFolder dir_{"startup"};
};

TEST_F(StartupList, ListsDisablesAndRestoresEveryItemExactly)
{
    DriveCFolder data("data");
    TestHost host;
    IStartupList* list = ListOf(host, data);
    ASSERT_NE(list, nullptr);

    std::map<std::wstring, DWORD> ids;
    // The first listing shows every planted item as enabled.
    ASSERT_EQ(Rows(list, &ids), Expected(1));
    const auto before = DumpRunKeys();
    const std::string allBytes = FileBytes(common_ + L"\\AllApp.lnk");
    const std::string mineBytes = FileBytes(mine_ + L"\\Mine.lnk");

    // Every item off; the shortcut that is no shortcut refuses and stays.
    const DWORD notes = ids.at((mine_ + L"\\notes.txt") + L"|");
    for (const auto& [key, id] : ids)
        EXPECT_EQ(list->SetItemState(id, 0), id == notes ? 0u : 1u) << key;
    EXPECT_TRUE(platform::fs::PathFileExists(mine_ + L"\\notes.txt"));
    // Disabling moves each value out, leaving all four Run keys empty.
    for (const ValueDump& dump : DumpRunKeys())
        EXPECT_TRUE(dump.empty());
    EXPECT_FALSE(platform::fs::PathFileExists(common_ + L"\\AllApp.lnk"));
    EXPECT_FALSE(platform::fs::PathFileExists(mine_ + L"\\Mine.lnk"));
    // The twins have a backup key each; the long value is kept whole.
    Key twin2;
    // The two Twin items share a name, so the second gets its own backup key with " (2)" added.
    EXPECT_EQ(twin2.Open(HKEY_LOCAL_MACHINE, std::wstring(kBackup) + L"\\" + sid_ + L"\\Twin (2)",
                         KEY_READ | KEY_WOW64_64KEY),
              ERROR_SUCCESS);
    // The backup key's command value holds the whole command, all 600 X's included.
    EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE, std::wstring(kBackup) + L"\\" + sid_ + L"\\Long", KEY_WOW64_64KEY)
                  .at(L"command")
                  .second,
              Wide(long_));
    // The shortcut backups sit in a folder only we may enter.
    struct stat st {};
    // lstat checks the backup folder itself; its permission bits must be 0700.
    ASSERT_EQ(::lstat((*platform::fs::HostPath(data.Win(L"backup"))).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // Listed again from the backup, then every item on again.
    list->Refresh();
    ids.clear();
    auto disabled = Rows(list, &ids);
    EXPECT_EQ(disabled, Expected(0));
    for (const auto& [key, id] : ids)
        EXPECT_EQ(list->SetItemState(id, 1), 1u) << key;

    // Enabling everything restores the Run keys value for value and the shortcuts byte for byte.
    EXPECT_EQ(DumpRunKeys(), before);
    EXPECT_EQ(FileBytes(common_ + L"\\AllApp.lnk"), allBytes);
    EXPECT_EQ(FileBytes(mine_ + L"\\Mine.lnk"), mineBytes);
    // With every item back, nothing of the backup is left, its empty keys
    // neither.
    Key backup;
    // The parent of the backup key is gone too, so no empty keys are left behind.
    EXPECT_EQ(backup.Open(HKEY_LOCAL_MACHINE, L"Software\\Trelmar", KEY_READ | KEY_WOW64_64KEY),
              ERROR_FILE_NOT_FOUND);
    list->Release();
}

// A refresh that runs out of memory half-way through a startup folder
// closes its listing, whichever allocation fails.
TEST_F(StartupList, ARefreshShortOfMemoryLeavesNoListingOpen)
{
    DriveCFolder data("data");
    TestHost host;
    IStartupList* list = ListOf(host, data);
    ASSERT_NE(list, nullptr);
    // The count of open directory listings before any refresh fails.
    const int before = testsupport::OpenFinds();
    const long runs = testsupport::ForEachFailingAllocation(
        [&](long n) {
            // Each run makes allocation n fail during one refresh, then disarms and reports
            // whether a failure happened; after every run the count of open listings must be what
            // it was.
            testsupport::FailAllocationAfter(n);
            list->Refresh();
            const bool failed = testsupport::DisarmAllocationFailure();
            EXPECT_EQ(testsupport::OpenFinds(), before) << "allocation " << n;
            return failed;
        },
        100000);
    EXPECT_GT(runs, 0);
    // After all the failing runs, a normal refresh lists everything again.
    EXPECT_EQ(Rows(list), Expected(1)) << "a refresh with memory enough lists every item";
    list->Release();
}

TEST_F(StartupList, ACommandSplitsAtItsProgramFileNeverAtAFolder)
{
    // A real folder named "sub" exists, next to the missing "sub dir".
    ASSERT_TRUE(platform::fs::CreateFolderTree(dir_.Win(L"sub")));
    const struct {
        std::wstring command, path, arguments;
    } cases[] = {
        {L"\"" + spaced_ + L"\" /min", spaced_, L"/min"},
        {tool_ + L" -a b", tool_, L"-a b"},
        // "...\sub" is a folder, not the missing program: nothing is split.
        {dir_.Win(L"sub dir\\gone.exe") + L" -x", L"", L""},
    };
    for (const auto& c : cases) {
        std::wstring path, arguments;
        CStartupList::SplitCommandLine(c.command, path, arguments);
        EXPECT_EQ(path, c.path) << platform::text::ToUtf8(c.command);
        EXPECT_EQ(arguments, c.arguments) << platform::text::ToUtf8(c.command);
    }
}

TEST_F(StartupList, IdsCountOnAndStatesAndDeletes)
{
    DriveCFolder data("data");
    TestHost host;
    IStartupList* list = ListOf(host, data);
    ASSERT_NE(list, nullptr);
    std::map<std::wstring, DWORD> ids;
    Rows(list, &ids);
    // After a refresh every id is higher than any earlier one: ids are never reused.
    DWORD highest = 0;
    for (const auto& [key, id] : ids)
        highest = std::max(highest, id);
    list->Refresh();
    std::map<std::wstring, DWORD> again;
    Rows(list, &again);
    for (const auto& [key, id] : again)
        EXPECT_GT(id, highest);

    const DWORD once = again.at(L"rundll32.exe shell32.dll,Control_RunDLL|");
    // Switching on an item that is already on still returns 1.
    EXPECT_EQ(list->SetItemState(once, 1), 1u); // already on
    // An unknown id returns 0 for both state change and delete.
    EXPECT_EQ(list->SetItemState(0xFFFFFF, 0), 0u);
    EXPECT_EQ(list->DeleteItem(0xFFFFFF), 0u);

    // Deleting a disabled value deletes its backup; an enabled shortcut its file.
    ASSERT_EQ(list->SetItemState(once, 0), 1u);
    // Deleting the disabled value removes its backup key; the Run value is already gone, and a
    // second delete finds nothing and returns 0.
    EXPECT_EQ(list->DeleteItem(once), 1u);
    EXPECT_EQ(list->DeleteItem(once), 0u);
    Key gone;
    EXPECT_EQ(gone.Open(HKEY_LOCAL_MACHINE, std::wstring(kBackup) + L"\\" + sid_ + L"\\Once",
                        KEY_READ | KEY_WOW64_64KEY),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Dump(HKEY_CURRENT_USER, kRunOnce, 0).count(L"Once"), 0u);
    const DWORD all = again.at(tool_ + L"|-a");
    // Deleting an enabled shortcut removes its file.
    EXPECT_EQ(list->DeleteItem(all), 1u);
    EXPECT_FALSE(platform::fs::PathFileExists(common_ + L"\\AllApp.lnk"));

    // The threat check learns the value that was switched off, with its data.
    const DWORD twin = again.at(tool_ + L"|-run");
    ASSERT_EQ(list->SetItemState(twin, 0), 1u);
    auto* suppression = host.Get<IThreatSuppressionManager>(IID_IThreatSuppressionManager);
    auto* util = host.Get<IRegistryUtil>(IID_IRegistryUtil);
    // The value is looked up under HKEY_USERS with the user's SID, which reaches the same Run key
    // as HKEY_CURRENT_USER.
    IRegistryValue* value = util->OpenValue(HKEY_USERS, sid_ + L"\\" + kRun, L"Twin", REG_SZ, 1);
    value->SetString(tool_ + L" -run");
    // The suppression manager reports the switched-off value only while its data matches the
    // disabled command.
    EXPECT_EQ(suppression->IsValueSuppressed(value), 1);
    value->SetString(L"something else");
    EXPECT_EQ(suppression->IsValueSuppressed(value), 0);
    value->Release();
    util->Release();
    suppression->Release();
    list->Release();
}

TEST_F(StartupList, WithoutADataFolderShortcutsStayWhereTheyAre)
{
    TestHost host; // no data folder: no backup folder for shortcuts
    IStartupList* list = host.Get<IStartupList>(IID_IStartupList);
    ASSERT_NE(list, nullptr);
    std::map<std::wstring, DWORD> ids;
    Rows(list, &ids);
    // Without a data folder there is nowhere to keep a shortcut, so disabling it fails, the file
    // stays and no backup key is written.
    EXPECT_EQ(list->SetItemState(ids.at(tool_ + L"|-a"), 0), 0u);
    EXPECT_TRUE(platform::fs::PathFileExists(common_ + L"\\AllApp.lnk"));
    Key none;
    EXPECT_EQ(none.Open(HKEY_LOCAL_MACHINE, std::wstring(kBackup) + L"\\AllUser\\AllApp.lnk",
                        KEY_READ | KEY_WOW64_64KEY),
              ERROR_FILE_NOT_FOUND);
    // Values still go to the backup key.
    EXPECT_EQ(list->SetItemState(ids.at(tool_ + L"|-run"), 0), 1u);
    list->Release();
}

TEST_F(StartupList, AnotherUsersItemsNeedTheirHiveLoaded)
{
    // bob is in ProfileList, but his hive is not loaded: his Startup folder
    // is not read.
    const std::wstring bobStartup =
        spinetest::TempPrefix::OtherProfile() + L"\\Start Menu\\Programs\\Startup";
    ASSERT_TRUE(platform::fs::CreateFolderTree(bobStartup));
    WriteLink(bobStartup + L"\\Bob.lnk", tool_, L"-bob");
    TestHost host;
    IStartupList* list = host.Get<IStartupList>(IID_IStartupList);
    StartupItemList* items = nullptr;
    // Listing for the other SID succeeds, but only items for all users come back: the shortcut in
    // that user's own Startup folder is not among them.
    ASSERT_EQ(list->GetItems(spinetest::kOtherSid, &items), 1u);
    for (StartupItemInfo* info : *items)
        EXPECT_EQ(info->allUsers, 1u) << info->path;
    list->FreeItems(&items);
    // Without an output pointer GetItems fails.
    EXPECT_EQ(list->GetItems(sid_, nullptr), 0u);
    platform::fs::DeleteFile(bobStartup + L"\\Bob.lnk");
    list->Release();
}

TEST_F(StartupList, AnItemOfAVanishedUserIsListedButNotSwitchedOnForAll)
{
    const std::wstring gone = std::wstring(kBackup) + L"\\S-1-5-21-9-9-9-9\\Gone";
    // A backup entry for a SID with no profile, planted directly in the backup key.
    SetRaw(HKEY_LOCAL_MACHINE, gone, KEY_WOW64_64KEY, L"command", REG_SZ, Wide(tool_ + L" -gone"));
    SetRaw(HKEY_LOCAL_MACHINE, gone, KEY_WOW64_64KEY, L"source", REG_DWORD, {0, 0, 0, 0});
    SetRaw(HKEY_LOCAL_MACHINE, gone, KEY_WOW64_64KEY, L"sid", REG_SZ, Wide(L"S-1-5-21-9-9-9-9"));
    TestHost host;
    IStartupList* list = host.Get<IStartupList>(IID_IStartupList);
    std::map<std::wstring, DWORD> ids;
    const auto rows = Rows(list, &ids);
    const std::wstring key = tool_ + L"|-gone";
    ASSERT_EQ(ids.count(key), 1u);
    const auto row =
        std::find_if(rows.begin(), rows.end(), [](const Row& r) { return r.arguments == L"-gone"; });
    // The item is listed as for all users but stays off.
    EXPECT_EQ(row->allUsers, 1u);
    EXPECT_EQ(row->enabled, 0u);
    // Switching it on fails and writes to neither view of the machine Run key; deleting it removes
    // its backup key.
    EXPECT_EQ(list->SetItemState(ids.at(key), 1), 0u);
    EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_64KEY).count(L"Gone"), 0u);
    EXPECT_EQ(Dump(HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_32KEY).count(L"Gone"), 0u);
    EXPECT_EQ(list->DeleteItem(ids.at(key)), 1u);
    Key deleted;
    EXPECT_EQ(deleted.Open(HKEY_LOCAL_MACHINE, gone, KEY_READ | KEY_WOW64_64KEY), ERROR_FILE_NOT_FOUND);
    list->Release();
}

// ------------------------------------------------------------ helper objects

constexpr wchar_t kBHO[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
// Per-user switches: a Flags value of 1 here turns off the object of that class.
constexpr wchar_t kSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Ext\\Settings";
constexpr wchar_t kA[] = L"{A0000000-0000-0000-0000-00000000000A}"; // 64-bit
constexpr wchar_t kB[] = L"{B0000000-0000-0000-0000-00000000000B}"; // 32-bit, off for the user
constexpr wchar_t kC[] = L"{C0000000-0000-0000-0000-00000000000C}"; // DLL gone
constexpr wchar_t kD[] = L"{D0000000-0000-0000-0000-00000000000D}"; // no server key

TEST(BHOList, ListsBothViewsAndSwitchesPerUser)
{
    DriveCFolder dir("bho");
    const std::wstring a = dir.Win(L"a.dll"), b = dir.Win(L"b.dll");
    utiltest::WriteBytes(*platform::fs::HostPath(a), "MZ");
    utiltest::WriteBytes(*platform::fs::HostPath(b), "MZ");
    const std::wstring sid = platform::env::UserSid();
    // Creates the helper object's key in the given view and, unless dll is empty, its server entry
    // in the same view.
    auto plant = [](const wchar_t* clsid, REGSAM view, const std::wstring& dll) {
        Key k;
        ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, std::wstring(kBHO) + L"\\" + clsid, KEY_ALL_ACCESS | view),
                  ERROR_SUCCESS);
        if (!dll.empty())
            SetRaw(HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + clsid + L"\\InProcServer32", view, L"",
                   REG_SZ, Wide(dll));
    };
    plant(kA, KEY_WOW64_64KEY, a);
    plant(kB, KEY_WOW64_32KEY, b);
    plant(kC, KEY_WOW64_64KEY, dir.Win(L"gone.dll"));
    plant(kD, KEY_WOW64_64KEY, L"");
    // B's class is registered for 32-bit processes only; seen from the
    // 64-bit view it has no server.
    SetRaw(HKEY_CURRENT_USER, std::wstring(kSettings) + L"\\" + kB, 0, L"Flags", REG_DWORD, {1, 0, 0, 0});

    TestHost host;
    IBHOList* list = host.Get<IBHOList>(IID_IBHOList);
    ASSERT_NE(list, nullptr);
    auto items = [&](const std::wstring& who) {
        std::map<std::wstring, std::tuple<DWORD, std::wstring, DWORD>> out;
        BHOItemList* got = nullptr;
        list->GetItems(who, &got);
        EXPECT_NE(got, nullptr);
        for (BHOItemInfo* info : *got)
            out[info->clsid] = {info->enabled, info->dllPath, info->id};
        list->FreeItems(&got);
        return out;
    };
    auto mine = items(sid);
    // Three items: D, which has no server, is not listed, while C is listed as on although its DLL
    // is gone.
    ASSERT_EQ(mine.size(), 3u);
    EXPECT_EQ(std::get<0>(mine.at(kA)), 1u);
    EXPECT_EQ(std::get<1>(mine.at(kA)), a);
    EXPECT_EQ(std::get<0>(mine.at(kB)), 0u);
    EXPECT_EQ(std::get<1>(mine.at(kB)), b);
    EXPECT_EQ(std::get<0>(mine.at(kC)), 1u);
    // For a SID with no hive, every item is listed as off.
    for (const auto& [clsid, row] : items(L"S-1-5-21-9-9-9-9"))
        EXPECT_EQ(std::get<0>(row), 0u) << clsid;

    const DWORD idA = std::get<2>(mine.at(kA)), idB = std::get<2>(mine.at(kB)),
                idC = std::get<2>(mine.at(kC));
    // Switching on an item already on returns 1 and writes no settings key.
    EXPECT_EQ(list->SetItemState(sid, idA, 1), 1u); // already on: nothing written
    EXPECT_TRUE(Dump(HKEY_CURRENT_USER, std::wstring(kSettings) + L"\\" + kA, 0).empty());
    ASSERT_EQ(list->SetItemState(sid, idA, 0), 1u);
    // Disabling writes a Flags value of 1 and a Version of "*" under the user's settings for that
    // class.
    ValueDump setting = Dump(HKEY_CURRENT_USER, std::wstring(kSettings) + L"\\" + kA, 0);
    EXPECT_EQ(setting.at(L"Flags"), std::make_pair(DWORD(REG_DWORD), std::vector<std::uint8_t>{1, 0, 0, 0}));
    EXPECT_EQ(setting.at(L"Version"), std::make_pair(DWORD(REG_SZ), Wide(L"*")));
    ASSERT_EQ(list->SetItemState(sid, idA, 1), 1u);
    // Switching A on again removes its settings key entirely.
    Key removed;
    EXPECT_EQ(removed.Open(HKEY_CURRENT_USER, std::wstring(kSettings) + L"\\" + kA, KEY_READ),
              ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(list->SetItemState(sid, idB, 1), 1u);
    // Switching B on removes the key planted before the test.
    EXPECT_EQ(removed.Open(HKEY_CURRENT_USER, std::wstring(kSettings) + L"\\" + kB, KEY_READ),
              ERROR_FILE_NOT_FOUND);

    // An item whose DLL is gone cannot be switched and no settings key is written; a SID with no
    // hive or an unknown id also returns 0.
    EXPECT_EQ(list->SetItemState(sid, idC, 0), 0u); // its DLL is gone
    EXPECT_EQ(removed.Open(HKEY_CURRENT_USER, std::wstring(kSettings) + L"\\" + kC, KEY_READ),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(list->SetItemState(L"S-1-5-21-9-9-9-9", idA, 0), 0u);
    EXPECT_EQ(list->SetItemState(sid, 999, 0), 0u);

    // Ids count on across refreshes.
    EXPECT_EQ(list->Refresh(), 0);
    for (const auto& [clsid, row] : items(sid))
        EXPECT_GT(std::get<2>(row), std::max({idA, idB, idC}));
    list->Release();

    // A plain test with no fixture, so it removes its own keys in both views.
    DeleteTree(HKEY_LOCAL_MACHINE, kBHO, KEY_WOW64_64KEY);
    DeleteTree(HKEY_LOCAL_MACHINE, kBHO, KEY_WOW64_32KEY);
    DeleteTree(HKEY_CURRENT_USER, kSettings);
}

} // namespace
