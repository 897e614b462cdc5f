// janitor_quarantine_test.cpp - the janitor records every change in a
// quarantine entry before it makes it; the quarantine gives it all back.
// Outside peers: `unzip -P` reads the archives, the sqlite3 shell reads and
// tampers with Quarantine.db.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "IJanitorManager.h"
#include "ILoggingManager.h"
#include "IQuarantineManager.h"
#include "IRegistryUtil.h"
#include "IThreatSuppressionManager.h"
#include "Janitor.h"
#include "JanitorManager.h"
#include "LoggingManager.h"
#include "QuarantineManager.h"
#include "RegistryValue.h"
#include "SupportLog.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "tests/support/FailingNew.h"
#include "tests/support/OpenFinds.h"
#include "tests/support/TestDeadline.h"
#include "tests/support/WriteFaults.h"
#include "utilclean_support.h"

namespace {

namespace fs = platform::fs;
namespace reg = platform::reg;
namespace stdfs = std::filesystem;
using cleantest::ReadBytes;
using cleantest::RunTool;
using cleantest::WriteBytes;

// ---------------------------------------------------------------- helpers

struct FileState {
    std::string bytes;
    // Windows-style attribute bits from fs::GetFileAttributesEx, so read-only, hidden, system and
    // archive flags take part in the comparison.
    DWORD attributes = 0;
    // Last-write time folded into one 64-bit number by FileTimeToU64, so a restore has to bring
    // back the time as well as the bytes.
    ULONGLONG lastWrite = 0;
    // Defaulted member-wise equality lets a test compare a whole before-and-after state in one
    // EXPECT_EQ.
    bool operator==(const FileState&) const = default;
};

// Reads one file's state two ways: the bytes through the host filesystem path, the attributes and
// write time through the Windows-style path the code under test uses. A failed attribute query
// only adds a test failure; the state is still returned.
FileState StateOf(const std::wstring& path, const stdfs::path& host)
{
    FileState state;
    state.bytes = ReadBytes(host);
    fs::FileAttributeData data;
    EXPECT_TRUE(fs::GetFileAttributesEx(path, &data)) << platform::text::ToUtf8(path);
    state.attributes = data.dwFileAttributes;
    state.lastWrite = FileTimeToU64(data.ftLastWriteTime);
    return state;
}

// Every key and value below a key: "sub\path" -> "", "sub\path|name" -> type:bytes.
using RegistryDump = std::map<std::wstring, std::string>;

// Recursive helper of DumpKey: opens path under root in the given view and records the key itself
// as rel mapped to an empty string. Each value becomes rel|name mapped to its numeric type, a
// colon and its raw bytes. It then descends into each subkey, with rel extended by a backslash and
// the subkey name. A key that cannot be opened adds nothing, so a missing tree dumps as an empty
// map.
void Dump(reg::HKEY root, const std::wstring& path, REGSAM view, const std::wstring& rel, RegistryDump& out)
{
    reg::Key key;
    if (key.Open(root, path, KEY_READ | view) != 0)
        return;
    out[rel] = "";
    std::wstring name;
    DWORD type = 0;
    std::vector<std::uint8_t> data;
    // Values are taken by index until EnumValue returns non-zero, which ends the listing.
    for (DWORD i = 0; reg::EnumValue(key.get(), i, &name, &type, &data) == 0; ++i)
        out[rel + L"|" + name] = std::to_string(type) + ":" + std::string(data.begin(), data.end());
    // Subkey names are gathered first and the key closed before recursing, so only one key of the
    // walk is open at a time, however deep the tree goes.
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0; reg::EnumKey(key.get(), i, &name) == 0; ++i)
        subkeys.push_back(name);
    key.Close();
    for (const auto& sub : subkeys)
        Dump(root, path + L"\\" + sub, view, rel + L"\\" + sub, out);
}

// Snapshot of a whole key tree with names relative to path; the root key itself sits under the
// empty string. Example: a key with value x and subkey S dumps as "", "|x" and "\S".
RegistryDump DumpKey(reg::HKEY root, const std::wstring& path, REGSAM view)
{
    RegistryDump out;
    Dump(root, path, view, L"", out);
    return out;
}

// Creates the key if needed and writes one value. ASSERT_* in a void helper only returns from the
// helper, so the calling test keeps running after a failure here.
void SetValue(reg::HKEY root, const std::wstring& path, REGSAM view, const std::wstring& name, DWORD type,
              const std::vector<std::uint8_t>& data)
{
    reg::Key key;
    ASSERT_EQ(key.Create(root, path, KEY_ALL_ACCESS | view), 0);
    ASSERT_EQ(reg::SetValue(key.get(), name, type, data), 0);
}

// Builds a byte vector from int literals, keeping each one's low 8 bits, so Bytes({7, 0, 0, 0}) is
// a little-endian DWORD of 7.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> bytes)
{
    std::vector<std::uint8_t> out;
    for (int b : bytes)
        out.push_back(std::uint8_t(b));
    return out;
}

// Runs one statement through the sqlite3 shell against the given database. The output comes back
// with its trailing newlines removed, so a count compares as the bare text "0". A non-zero exit
// adds a failure, but the output is still returned.
std::string Sql(const stdfs::path& db, const std::string& statement)
{
    const auto result = RunTool({"sqlite3", db.string(), statement});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    std::string out = result.output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// ---------------------------------------------------------------- fixture

// The janitors' clock: a short real pause between attempts (a process just
// sent SIGKILL needs a moment to be gone), counted; the calendar time the
// test chose, if any.
class JanitorClock final : public IEngineClock {
public:
    // A constant tick count: the elapsed time the janitors see never advances.
    DWORD GetTickCount() override { return 0; }
    // Each retry pause must ask for exactly 500 ms. It is counted, then replaced by a 20 ms real
    // pause.
    void Sleep(DWORD ms) override
    {
        EXPECT_EQ(ms, 500u);
        ++waits;
        ::usleep(20000);
    }
    // Polls the event with a zero timeout and ignores the requested one, so no wait can block a
    // test.
    DWORD Wait(const platform::Event& event, DWORD) override { return event.Wait(0); }
    // Gives the calendar time a test fixed, if any, otherwise the base class's time.
    SYSTEMTIME GetSystemTime() override { return fixed ? *fixed : IEngineClock::GetSystemTime(); }

    // Atomic because janitors on several threads can pause at once, as in the concurrent-jobs
    // test.
    std::atomic<int> waits{0};
    // Set only by JanitorsOfOneSecondGetDistinctArchives, so that every archive name there is
    // built from the same second.
    std::optional<SYSTEMTIME> fixed;
};

// Each test gets one host with a scratch data folder for the quarantine database and archives,
// plus a separate scratch folder for the files and hosts file the janitors act on.
class JanitorTest : public ::testing::Test {
protected:
    // The data folder is set before any service is fetched, so the managers work under data_. The
    // fixture clock is installed on the janitor manager before any janitor is created, so every
    // retry pause goes through clock_.
    void SetUp() override
    {
        host_.SetDataFolder(data_.Win());
        quarantine_ = host_.Get<IQuarantineManager>(IID_IQuarantineManager);
        janitors_ = host_.Get<IJanitorManager>(IID_IJanitorManager);
        // Downcast to the concrete logging manager to reach State(), whose queued records the
        // tests read back as events.
        logging_ = static_cast<CLoggingManager*>(host_.Get<ILoggingManager>(IID_ILoggingManager));
        ASSERT_NE(quarantine_, nullptr);
        ASSERT_NE(janitors_, nullptr);
        static_cast<CJanitorManager*>(janitors_)->SetClock(&clock_);
        ASSERT_NE(logging_, nullptr);
    }

    // Releases only what SetUp obtained; a failed ASSERT in SetUp can leave later pointers null.
    void TearDown() override
    {
        if (janitors_)
            janitors_->Release();
        if (quarantine_)
            quarantine_->Release();
        if (logging_)
            logging_->Release();
    }

    // Host path of the database for the sqlite3 shell, while ArchiveFolder gives the Windows-style
    // form in which janitors report archive paths.
    stdfs::path Db() const { return data_.Host("Quarantine.db"); }
    std::wstring ArchiveFolder() const { return data_.Win(L"Quarantine Archives"); }

    // Event name and data of every queued record, in order.
    std::vector<std::pair<std::wstring, std::wstring>> Events()
    {
        std::vector<std::pair<std::wstring, std::wstring>> out;
        for (const auto& record : logging_->State().messages)
            out.emplace_back(record->event, record->data);
        return out;
    }
    // Exact match on both event name and data; the data is compared case-sensitively.
    bool Logged(const std::wstring& event, const std::wstring& data)
    {
        const auto events = Events();
        return std::find(events.begin(), events.end(), std::make_pair(event, data)) != events.end();
    }

    // Restores every item of the entry; true when each was put back.
    bool RestoreAll(LONG entryId)
    {
        // LoadEntry yields null for an id with no entry, which counts as a failed restore.
        IQuarantineEntry* entry = quarantine_->LoadEntry(entryId);
        if (!entry)
            return false;
        bool all = true;
        QuarantineItemList* items = entry->GetItems();
        for (IQuarantineData* item : *items) {
            const LONG result = item->Restore();
            // Restore reports success differently per item type: a renamed file's restore succeeds
            // on 0, and every other type succeeds on non-zero.
            const bool ok = item->GetItemType() == QUARANTINE_RENAMED_FILE ? result == 0 : result != 0;
            EXPECT_TRUE(ok) << "item " << item->GetItemType() << " "
                            << platform::text::ToUtf8(item->GetDisplayText());
            // A failure is recorded, but the loop goes on, so every item is tried even after one
            // fails.
            all &= ok;
        }
        // Items are freed through their entry and the entry released before returning; restoring
        // the last item can delete the entry's row, as the round-trip tests check.
        entry->FreeItems(items);
        entry->Release();
        return all;
    }

    cleantest::TestHost host_;
    // Holds Quarantine.db and the Quarantine Archives folder.
    cleantest::ScratchFolder data_{"qdata"};
    // Victim files; Win() and Host() name the same place in the two path forms.
    cleantest::ScratchFolder work_{"victim"};
    IQuarantineManager* quarantine_ = nullptr;
    IJanitorManager* janitors_ = nullptr;
    CLoggingManager* logging_ = nullptr;
    // Has to outlive every janitor, since SetUp gives its address to the janitor manager.
    JanitorClock clock_;
};

// ----------------------------------------------------------- round trip

// A line given back while it already stands in the file (another entry
// gave it back, or it was written again) is not written a second time.
TEST_F(JanitorTest, AHostsLineAlreadyBackIsNotWrittenTwice)
{
    const std::wstring hosts = work_.Win(L"hosts");
    const std::string lined = "127.0.0.1 localhost\n0.0.0.0 ads.example\n";
    WriteBytes(work_.Host("hosts"), lined);
    IJanitor* janitor = janitors_->CreateJanitor();
    ASSERT_NE(janitor, nullptr);
    // QuarantineHostsLine reports success with 1 and only records the line; the file is left to
    // the caller.
    EXPECT_EQ(janitor->QuarantineHostsLine(hosts, L"0.0.0.0 ads.example"), 1);
    // Read before Release, after which the janitor is gone.
    const LONG entryId = janitor->GetQuarantineEntry()->GetEntryId();
    janitor->Release();
    // The clean took the line out, then it came back on its own.
    WriteBytes(work_.Host("hosts"), lined);
    // The restore must succeed although the line already stands; the whole-file comparison then
    // shows the line appears once.
    ASSERT_TRUE(RestoreAll(entryId));
    EXPECT_EQ(ReadBytes(work_.Host("hosts")), lined);
    // Restoring the entry's only item removes its row as well.
    EXPECT_EQ(Sql(Db(), "SELECT count(*) FROM quarantine_entry WHERE id=" + std::to_string(entryId) + ";"),
              "0");
}

TEST_F(JanitorTest, RoundTripOfFilesRegistryAndHostsLines)
{
    // Files: every byte value, a non-ASCII name, attributes, nested folders.
    std::string all;
    // 256 bytes, each value once, including zero and line-break bytes, so any text conversion on
    // the way would show.
    for (int i = 0; i < 256; ++i)
        all.push_back(char(i));
    // One victim file: its Windows path, its path relative to work_ on the host, its contents and
    // the attributes to set.
    struct FileCase {
        std::wstring win;
        std::string rel;
        std::string bytes;
        DWORD attributes;
    };
    // Three folder levels under nest, and an empty system file, so a zero-length item also goes
    // through the archive.
    std::vector<FileCase> files = {
        {work_.Win(L"plain.bin"), "plain.bin", all + all, 0},
        {work_.Win(L"Grüße 中文.txt"), "Grüße 中文.txt", "non-ASCII name\r\n", 0},
        {work_.Win(L"readonly.txt"), "readonly.txt", "read only and hidden",
         FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN},
        {work_.Win(L"system.dat"), "system.dat", "", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE},
        {work_.Win(L"nest\\a.txt"), "nest/a.txt", "a", 0},
        {work_.Win(L"nest\\deeper\\b.txt"), "nest/deeper/b.txt", "bb", FILE_ATTRIBUTE_READONLY},
        {work_.Win(L"nest\\deeper\\deepest\\c.bin"), "nest/deeper/deepest/c.bin", all, 0},
    };
    std::map<std::wstring, FileState> before;
    for (const auto& f : files) {
        WriteBytes(work_.Host(f.rel), f.bytes);
        // Attributes are set after writing, so read-only files can still be created.
        if (f.attributes) {
            ASSERT_TRUE(fs::SetFileAttributes(f.win, f.attributes));
        }
        // The state is taken after the attributes are set, so the restore has to bring them back
        // too.
        before[f.win] = StateOf(f.win, work_.Host(f.rel));
        if (f.attributes) {
            // Masked, so extra bits the platform reports do not matter here.
            EXPECT_EQ(before[f.win].attributes & f.attributes, f.attributes) << f.rel;
        }
    }

    // Registry: a key with values of every type, a subkey with a value and an
    // empty subkey; a lone value; a value in the 32-bit view of HKLM.
    const std::wstring victim = L"Software\\TavloClean\\Victim";
    // One value per type listed, named type<N> after its numeric type. The explicit length 8 keeps
    // the embedded zeros of the two REG_MULTI_SZ strings.
    const std::vector<std::pair<DWORD, std::vector<std::uint8_t>>> types = {
        {REG_NONE, Bytes({0, 1})},
        {REG_SZ, platform::text::ToUtf16LE(L"text", true)},
        {REG_EXPAND_SZ, platform::text::ToUtf16LE(L"%SystemRoot%\\x.exe", true)},
        {REG_BINARY, Bytes({0xde, 0xad, 0xbe})},
        {REG_DWORD, Bytes({1, 2, 3, 4})},
        {REG_DWORD_BIG_ENDIAN, Bytes({4, 3, 2, 1})},
        {REG_MULTI_SZ, platform::text::ToUtf16LE(std::wstring(L"one\0two\0", 8), true)},
        {REG_RESOURCE_LIST, Bytes({9, 8, 7})},
        {REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
    };
    for (const auto& [type, data] : types)
        SetValue(reg::HKEY_CURRENT_USER, victim, KEY_WOW64_64KEY, L"type" + std::to_wstring(type), type,
                 data);
    // An empty name writes the key's default value.
    SetValue(reg::HKEY_CURRENT_USER, victim, KEY_WOW64_64KEY, L"", REG_SZ,
             platform::text::ToUtf16LE(L"default", true));
    // A zero-length value, so empty data also has to survive the round trip.
    SetValue(reg::HKEY_CURRENT_USER, victim, KEY_WOW64_64KEY, L"empty", REG_BINARY, {});
    SetValue(reg::HKEY_CURRENT_USER, victim + L"\\Sub", KEY_WOW64_64KEY, L"inner", REG_DWORD,
             Bytes({7, 0, 0, 0}));
    // Sub\Empty has no values, so only a key record can bring it back.
    reg::Key empty;
    ASSERT_EQ(
        empty.Create(reg::HKEY_CURRENT_USER, victim + L"\\Sub\\Empty", KEY_ALL_ACCESS | KEY_WOW64_64KEY), 0);
    empty.Close();
    SetValue(reg::HKEY_CURRENT_USER, L"Software\\TavloClean\\Other", KEY_WOW64_64KEY, L"Lone", REG_EXPAND_SZ,
             platform::text::ToUtf16LE(L"%TEMP%\\lone.exe", true));
    // A value in the 32-bit view of HKLM, so the view has to be kept through quarantine and
    // restore.
    SetValue(reg::HKEY_LOCAL_MACHINE, L"Software\\TavloClean", KEY_WOW64_32KEY, L"Machine", REG_SZ,
             platform::text::ToUtf16LE(L"32-bit view", true));
    const RegistryDump victimBefore = DumpKey(reg::HKEY_CURRENT_USER, victim, KEY_WOW64_64KEY);
    const RegistryDump otherBefore =
        DumpKey(reg::HKEY_CURRENT_USER, L"Software\\TavloClean\\Other", KEY_WOW64_64KEY);
    const RegistryDump machineBefore =
        DumpKey(reg::HKEY_LOCAL_MACHINE, L"Software\\TavloClean", KEY_WOW64_32KEY);
    // 15 entries: 9 typed values, the default and empty values, inner under Sub, and the three
    // keys victim, Sub and Sub\Empty.
    ASSERT_EQ(victimBefore.size(), types.size() + 2 + 1 + 3); // values, default, empty.get(), keys and inner

    // Hosts: the test plays the hosts-file specialist, which records the
    // lines and rewrites the file itself.
    const std::wstring hosts = work_.Win(L"hosts");
    const std::string hostsBefore = "127.0.0.1 localhost\r\n0.0.0.0 ads.example\r\n0.0.0.0 track.example\r\n";
    WriteBytes(work_.Host("hosts"), hostsBefore);

    auto* util = host_.Get<IRegistryUtil>(IID_IRegistryUtil);
    IJanitor* janitor = janitors_->CreateJanitor();
    ASSERT_NE(janitor, nullptr);
    // Top-level files are quarantined one by one; the files under nest go with the folder below.
    for (const auto& f : files)
        if (f.rel.find('/') == std::string::npos) {
            EXPECT_EQ(janitor->QuarantineFile(f.win, TRUE), 0) << f.rel;
        }
    EXPECT_EQ(janitor->QuarantineFile(work_.Win(L"nest"), TRUE), 0);

    // Quarantining the key takes its whole tree, values and subkeys included.
    IRegistryKey* key = util->OpenKey(reg::HKEY_CURRENT_USER, victim, 1);
    EXPECT_EQ(janitor->QuarantineRegistryKey(key), 0);
    key->Release();
    IRegistryValue* lone =
        util->OpenValue(reg::HKEY_CURRENT_USER, L"Software\\TavloClean\\Other", L"Lone", REG_SZ, 1);
    EXPECT_EQ(janitor->QuarantineRegistryValue(lone), 0);
    lone->Release();
    // The HKLM value was written in the 32-bit view and is opened here with 0, where the HKCU
    // objects use 1.
    IRegistryValue* machine =
        util->OpenValue(reg::HKEY_LOCAL_MACHINE, L"Software\\TavloClean", L"Machine", REG_SZ, 0);
    EXPECT_EQ(janitor->QuarantineRegistryValue(machine), 0);
    machine->Release();

    // Each line is recorded first; the test then writes the file without both lines.
    EXPECT_EQ(janitor->QuarantineHostsLine(hosts, L"0.0.0.0 ads.example"), 1);
    EXPECT_EQ(janitor->QuarantineHostsLine(hosts, L"0.0.0.0 track.example"), 1);
    WriteBytes(work_.Host("hosts"), "127.0.0.1 localhost\r\n");

    // Both are read before Release; the janitor is not used after it.
    const std::wstring archive = janitor->GetQuarantineEntry()->GetArchivePath();
    const LONG entryId = janitor->GetQuarantineEntry()->GetEntryId();
    ASSERT_NE(entryId, -1);
    ASSERT_FALSE(archive.empty());
    janitor->Release();

    // The originals are gone.
    for (const auto& f : files)
        EXPECT_FALSE(stdfs::exists(work_.Host(f.rel))) << f.rel;
    // The nest folder went along with the files inside it.
    EXPECT_FALSE(stdfs::exists(work_.Host("nest")));
    // The whole victim tree, key included, is gone, so the dump is empty.
    EXPECT_TRUE(DumpKey(reg::HKEY_CURRENT_USER, victim, KEY_WOW64_64KEY).empty());
    // One entry left, the Other key itself, without its Lone value; the same holds for the HKLM
    // key below.
    EXPECT_EQ(DumpKey(reg::HKEY_CURRENT_USER, L"Software\\TavloClean\\Other", KEY_WOW64_64KEY).size(), 1u);
    EXPECT_EQ(DumpKey(reg::HKEY_LOCAL_MACHINE, L"Software\\TavloClean", KEY_WOW64_32KEY).size(), 1u);

    // Every event carries its name and item.
    for (const auto& f : files)
        EXPECT_TRUE(Logged(L"FILE_QUARANTINE_SUCCESS", f.win)) << f.rel;
    // Logged data names registry items with the full HKEY_CURRENT_USER root, whereas item display
    // text uses HKCU.
    EXPECT_TRUE(Logged(L"REGKEY_QUARANTINE_SUCCESS", L"HKEY_CURRENT_USER\\" + victim));
    EXPECT_TRUE(Logged(L"REGKEY_QUARANTINE_SUCCESS", L"HKEY_CURRENT_USER\\" + victim + L"\\Sub\\Empty"));
    // type11 is the REG_QWORD value, checked as one example of the per-value events.
    EXPECT_TRUE(Logged(L"REGVALUE_QUARANTINE_SUCCESS", L"HKEY_CURRENT_USER\\" + victim + L"\\type11"));
    EXPECT_TRUE(
        Logged(L"REGVALUE_QUARANTINE_SUCCESS", L"HKEY_CURRENT_USER\\Software\\TavloClean\\Other\\Lone"));
    // Every queued record, failures included, would show here; all of them must carry the success
    // system message.
    for (const auto& record : logging_->State().messages)
        EXPECT_EQ(record->systemMessage, L"The operation completed successfully.");

    // The archive: one encrypted item per file row, named by its row id.
    const stdfs::path archiveHost = fs::HostPath(archive).value();
    // Row ids of this entry's archived files, in id order, separated by spaces.
    const std::string rowIds =
        Sql(Db(), "SELECT group_concat(id, ' ') FROM (SELECT id FROM quarantine_archiveFile "
                  "WHERE quarantineEntryID=" +
                      std::to_string(entryId) + " ORDER BY id);");
    // Listing needs the quarantine password; each stored item is named by its row id alone.
    const auto listing = RunTool({"unzip", "-P", QuarantinePassword(), "-l", archiveHost.string()});
    EXPECT_EQ(listing.exitCode, 0) << listing.output;
    std::istringstream ids(rowIds);
    int count = 0;
    // Three spaces before and a newline after bound the id, so id 1 does not match inside 11 or
    // 21.
    for (std::string id; ids >> id; ++count)
        EXPECT_NE(listing.output.find("   " + id + "\n"), std::string::npos) << id << "\n" << listing.output;
    // Seven rows, one per file with the nested ones included; the nest folder itself has no
    // archive row.
    EXPECT_EQ(count, int(files.size()));
    // -tq tests every item quietly; it must pass with the password and fail with any other.
    EXPECT_EQ(RunTool({"unzip", "-P", QuarantinePassword(), "-tq", archiveHost.string()}).exitCode, 0);
    EXPECT_NE(RunTool({"unzip", "-P", "not-the-password", "-tq", archiveHost.string()}).exitCode, 0);
    // Every stored text ends with one zero character.
    EXPECT_EQ(
        Sql(Db(),
            "SELECT length(CAST(path AS BLOB)) - 2 * length(path) FROM quarantine_archiveFile LIMIT 1;"),
        "2");

    // Restore everything: files byte for byte with their attributes and
    // times, the registry as it was, the hosts file as before.
    ASSERT_TRUE(RestoreAll(entryId));
    // Bytes, attributes and last-write time of every file, nested ones recreated with their
    // folders.
    for (const auto& f : files)
        EXPECT_EQ(StateOf(f.win, work_.Host(f.rel)), before[f.win]) << f.rel;
    // Whole-tree equality: every type, data byte, empty value and empty subkey is back.
    EXPECT_EQ(DumpKey(reg::HKEY_CURRENT_USER, victim, KEY_WOW64_64KEY), victimBefore);
    EXPECT_EQ(DumpKey(reg::HKEY_CURRENT_USER, L"Software\\TavloClean\\Other", KEY_WOW64_64KEY), otherBefore);
    EXPECT_EQ(DumpKey(reg::HKEY_LOCAL_MACHINE, L"Software\\TavloClean", KEY_WOW64_32KEY), machineBefore);
    // Both lines are back in their places with their CRLF endings, byte for byte.
    EXPECT_EQ(ReadBytes(work_.Host("hosts")), hostsBefore);

    // The last item took the entry row and the archive along.
    EXPECT_EQ(Sql(Db(), "SELECT count(*) FROM quarantine_entry WHERE id=" + std::to_string(entryId) + ";"),
              "0");
    // The archive file goes with the entry once no item is left in it.
    EXPECT_FALSE(stdfs::exists(archiveHost));
    util->Release();
}

TEST_F(JanitorTest, KeyTreeIsRecordedValuesFirstThenSubkeysThenTheKey)
{
    const std::wstring path = L"Software\\TavloClean\\Order";
    SetValue(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY, L"a", REG_SZ,
             platform::text::ToUtf16LE(L"1", true));
    SetValue(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY, L"b", REG_SZ,
             platform::text::ToUtf16LE(L"2", true));
    SetValue(reg::HKEY_CURRENT_USER, path + L"\\Sub", KEY_WOW64_64KEY, L"c", REG_SZ,
             platform::text::ToUtf16LE(L"3", true));
    auto* util = host_.Get<IRegistryUtil>(IID_IRegistryUtil);
    IJanitor* janitor = janitors_->CreateJanitor();
    IRegistryKey* key = util->OpenKey(reg::HKEY_CURRENT_USER, path, 1);
    // Counted before the call, so only this key's events are compared.
    const std::size_t eventsBefore = Events().size();
    EXPECT_EQ(janitor->QuarantineRegistryKey(key), 0);
    // Five events, one per recorded item: three values and two keys.
    EXPECT_EQ(Events().size(), eventsBefore + 5);

    // Items come back in the order recorded: the key's own values, then each subkey's values
    // before that subkey, and the key itself last.
    QuarantineItemList* items = janitor->GetQuarantineEntry()->GetItems();
    std::vector<std::pair<LONG, std::wstring>> seen;
    for (IQuarantineData* item : *items)
        seen.emplace_back(item->GetItemType(), item->GetDisplayText());
    janitor->GetQuarantineEntry()->FreeItems(items);
    const std::vector<std::pair<LONG, std::wstring>> expected = {
        {QUARANTINE_REGVALUE_DELETED, L"HKCU\\" + path + L"\\a"},
        {QUARANTINE_REGVALUE_DELETED, L"HKCU\\" + path + L"\\b"},
        {QUARANTINE_REGVALUE_DELETED, L"HKCU\\" + path + L"\\Sub\\c"},
        {QUARANTINE_REGKEY_DELETED, L"HKCU\\" + path + L"\\Sub"},
        {QUARANTINE_REGKEY_DELETED, L"HKCU\\" + path},
    };
    EXPECT_EQ(seen, expected);
    // Registry items only: the entry keeps no archive.
    EXPECT_EQ(janitor->GetQuarantineEntry()->GetArchivePath(), L"");
    // Read before Release; the row is checked after the janitor is gone.
    const LONG id = janitor->GetQuarantineEntry()->GetEntryId();
    key->Release();
    janitor->Release();
    util->Release();
    // With no archive, the stored path is only the zero character that ends each stored text, so
    // the comparison with '' || char(0) gives 1.
    EXPECT_EQ(Sql(Db(), "SELECT quarantine_filepath = '' || char(0) FROM quarantine_entry WHERE id=" +
                            std::to_string(id) + ";"),
              "1");
    // The archives folder may not exist at all when no janitor needed one.
    EXPECT_TRUE(!stdfs::exists(data_.Host("Quarantine Archives")) ||
                stdfs::is_empty(data_.Host("Quarantine Archives")));
}

// A key whose tree is deeper than a walk goes is not quarantined: nothing of
// it is recorded or deleted, and the janitor says why.
TEST_F(JanitorTest, AKeyDeeperThanAWalkGoesStaysWholeAndTheJanitorSaysWhy)
{
    const std::wstring path = L"Software\\TavloClean\\Deep";
    std::wstring leaf = path;
    // Appends kMaxWalkDepth + 1 segments, one level more than the walk allows.
    for (std::size_t i = 0; i <= platform::reg::kMaxWalkDepth; ++i)
        leaf += L"\\a";
    SetValue(reg::HKEY_CURRENT_USER, leaf, KEY_WOW64_64KEY, L"v", REG_SZ,
             platform::text::ToUtf16LE(L"1", true));
    auto* util = host_.Get<IRegistryUtil>(IID_IRegistryUtil);
    IJanitor* janitor = janitors_->CreateJanitor();
    IRegistryKey* key = util->OpenKey(reg::HKEY_CURRENT_USER, path, 1);
    // The call fails, and GetFailure carries the reason as readable text.
    EXPECT_NE(janitor->QuarantineRegistryKey(key), 0);
    EXPECT_NE(janitor->GetFailure().find(L"it holds keys more than 512 levels below it"), std::wstring::npos)
        << platform::text::ToUtf8(janitor->GetFailure());
    QuarantineItemList* items = janitor->GetQuarantineEntry()->GetItems();
    // No item was recorded; GetItems may give null or an empty list, and only a list is freed.
    EXPECT_TRUE(items == nullptr || items->empty());
    if (items != nullptr)
        janitor->GetQuarantineEntry()->FreeItems(items);
    key->Release();
    janitor->Release();
    util->Release();
    reg::Key still;
    // The deepest key still opens, so nothing of the tree was deleted.
    EXPECT_EQ(still.Open(reg::HKEY_CURRENT_USER, leaf, KEY_READ | KEY_WOW64_64KEY), ERROR_SUCCESS);
}

TEST_F(JanitorTest, ChangesAreUndoneByTheirRecords)
{
    auto* util = host_.Get<IRegistryUtil>(IID_IRegistryUtil);
    const std::wstring path = L"Software\\TavloClean\\Changes";
    SetValue(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY, L"Setting", REG_DWORD, Bytes({5, 0, 0, 0}));
    WriteBytes(work_.Host("before.txt"), "renamed back");
    WriteBytes(work_.Host("edit.txt"), "original text\r\n");

    IJanitor* janitor = janitors_->CreateJanitor();
    // A value's data and type replaced.
    IRegistryValue* value = util->OpenValue(reg::HKEY_CURRENT_USER, path, L"Setting", REG_DWORD, 1);
    const auto text = platform::text::ToUtf16LE(L"replaced", true);
    // The value goes from REG_DWORD to REG_SZ, so the restore has to bring back both its type and
    // its data.
    EXPECT_EQ(janitor->ReplaceRegistryValueData(value, REG_SZ, text.data(), DWORD(text.size())), 0);
    value->Release();
    // A key made.
    IRegistryKey* made = util->OpenKey(reg::HKEY_CURRENT_USER, path + L"\\Made", 1);
    // The key did not exist before; the janitor creates it and records that it made it.
    EXPECT_EQ(janitor->CreateRegistryKey(made), 0);
    made->Release();
    // A file renamed.
    EXPECT_EQ(janitor->RenameFile(work_.Win(L"before.txt"), work_.Win(L"after.txt")), 1);
    // RenameFile reported success with 1, unlike the 0 of the registry calls.
    EXPECT_TRUE(stdfs::exists(work_.Host("after.txt")));
    // A text file edited with its backup.
    HANDLE file = nullptr;
    std::wstring content;
    // OpenTextFile fills in the handle and reads the whole text into content.
    EXPECT_EQ(janitor->OpenTextFile(work_.Win(L"edit.txt"), &file, content), 0);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(content, L"original text\r\n");
    // Called before the save, so the backup holds the original text the restore writes back.
    EXPECT_EQ(janitor->BeginChangeFile(work_.Win(L"edit.txt"), file), 0);
    EXPECT_EQ(janitor->SaveTextFile(file, L"edited"), 1);
    EXPECT_EQ(ReadBytes(work_.Host("edit.txt")), "edited");
    // The event name is spelled exactly as the code logs it.
    EXPECT_TRUE(Logged(L"BEGINE_CHANGE_FILE_SUCCESS", work_.Win(L"edit.txt")));
    const LONG id = janitor->GetQuarantineEntry()->GetEntryId();
    janitor->Release();

    ASSERT_TRUE(RestoreAll(id));
    const RegistryDump after = DumpKey(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY);
    // 4 is REG_DWORD: the original type and its four bytes are back.
    EXPECT_EQ(after.at(L"|Setting"), std::string("4:") + std::string("\x05\0\0\0", 4))
        << "type and data back";
    // The restore removed the key the clean made.
    EXPECT_EQ(after.count(L"\\Made"), 0u) << "the made key is gone again";
    // The rename is undone: the old name exists and the new one does not.
    EXPECT_TRUE(stdfs::exists(work_.Host("before.txt")));
    EXPECT_FALSE(stdfs::exists(work_.Host("after.txt")));
    EXPECT_EQ(ReadBytes(work_.Host("edit.txt")), "original text\r\n");
    util->Release();
}

// A value that keeps what it held when given new data, as one does that
// has no memory for the copy.
class UnchangingValue final : public CRegistryValue {
public:
    using CRegistryValue::CRegistryValue;
    // Ignores new data, so the object still holds what it read from the registry after the janitor
    // hands it the repaired bytes.
    void SetData(const BYTE*, DWORD, DWORD) override {}
};

// A repair whose new data did not take says it failed: never a success that
// wrote back the data it had just read.
TEST_F(JanitorTest, ARepairWhoseDataDidNotTakeFails)
{
    const std::wstring path = L"Software\\TavloClean\\Unchanging";
    SetValue(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY, L"Setting", REG_DWORD, Bytes({5, 0, 0, 0}));
    // Adopt takes over the one reference from new, so the value is freed when the Ref goes out of
    // scope.
    auto value = Ref<CRegistryValue>::Adopt(
        new UnchangingValue(reg::HKEY_CURRENT_USER, path, L"Setting", REG_DWORD, 1));
    const auto text = platform::text::ToUtf16LE(L"the repaired text", true);
    IJanitor* janitor = janitors_->CreateJanitor();
    // The call must fail with ERROR_NOT_ENOUGH_MEMORY rather than report success.
    EXPECT_EQ(janitor->ReplaceRegistryValueData(value.get(), REG_SZ, text.data(), DWORD(text.size())),
              LONG(ERROR_NOT_ENOUGH_MEMORY));
    janitor->Release();
}

// A value the malware's own program took away between scan and clean: the
// repair writes the good data, and its restore takes the value away again
// instead of putting back the data the scan saw.
TEST_F(JanitorTest, AValueGoneBeforeItsRepairIsRestoredAsAbsent)
{
    auto* util = host_.Get<IRegistryUtil>(IID_IRegistryUtil);
    const std::wstring path = L"Software\\TavloClean\\Gone";
    SetValue(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY, L"Other", REG_DWORD, Bytes({1, 0, 0, 0}));
    // Start does not exist in the registry; only Other does.
    IRegistryValue* value = util->OpenValue(reg::HKEY_CURRENT_USER, path, L"Start", REG_SZ, 1);
    const auto seen = platform::text::ToUtf16LE(L"http://evil.example/", true);
    value->SetData(seen.data(), DWORD(seen.size()), REG_SZ); // as the scan read it

    IJanitor* janitor = janitors_->CreateJanitor();
    const auto good = platform::text::ToUtf16LE(L"http://home.example/", true);
    // The repair succeeds although the value was missing, and it writes the good data.
    EXPECT_EQ(janitor->ReplaceRegistryValueData(value, REG_SZ, good.data(), DWORD(good.size())), 0);
    value->Release();
    // 1 is REG_SZ; the registry now holds the good bytes.
    EXPECT_EQ(DumpKey(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY).at(L"|Start"),
              "1:" + std::string(good.begin(), good.end()));
    const LONG id = janitor->GetQuarantineEntry()->GetEntryId();
    janitor->Release();

    // The restore removes Start again, because Start was absent when the repair was recorded.
    ASSERT_TRUE(RestoreAll(id));
    const RegistryDump after = DumpKey(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY);
    EXPECT_EQ(after.count(L"|Start"), 0u) << "the malware's data came back";
    // The neighbouring value is untouched.
    EXPECT_EQ(after.count(L"|Other"), 1u);
    util->Release();
}

// A key or value the clean makes goes again at restore; one that was there
// before stays as it was, whatever was put below it meanwhile.
TEST_F(JanitorTest, MadeKeysAndValuesGoAtRestoreAndOldOnesStay)
{
    auto* util = host_.Get<IRegistryUtil>(IID_IRegistryUtil);
    const std::wstring path = L"Software\\TavloClean\\Made";
    SetValue(reg::HKEY_CURRENT_USER, path + L"\\Old", KEY_WOW64_64KEY, L"kept", REG_DWORD,
             Bytes({7, 0, 0, 0}));
    SetValue(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY, L"OldValue", REG_DWORD, Bytes({1, 0, 0, 0}));
    // Taken before any change; the final dump, less what was added later, has to match it.
    const RegistryDump before = DumpKey(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY);

    IJanitor* janitor = janitors_->CreateJanitor();
    // Old exists and New does not; both calls succeed.
    for (const wchar_t* sub : {L"\\Old", L"\\New"}) {
        IRegistryKey* key = util->OpenKey(reg::HKEY_CURRENT_USER, path + sub, 1);
        EXPECT_EQ(janitor->CreateRegistryKey(key), 0);
        key->Release();
    }
    const auto two = Bytes({2, 0, 0, 0});
    // OldValue already holds 1 and NewValue does not exist; the value object gets 2 for both
    // before CreateRegistryValue.
    for (const wchar_t* name : {L"OldValue", L"NewValue"}) {
        IRegistryValue* value = util->OpenValue(reg::HKEY_CURRENT_USER, path, name, REG_DWORD, 1);
        value->SetData(two.data(), DWORD(two.size()), REG_DWORD);
        EXPECT_EQ(janitor->CreateRegistryValue(value), 0);
        value->Release();
    }
    RegistryDump made = DumpKey(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY);
    EXPECT_EQ(made.count(L"\\New"), 1u);
    // An existing value keeps its data, because CreateRegistryValue does not overwrite it.
    EXPECT_EQ(made.at(L"|OldValue"), std::string("4:") + std::string("\x01\0\0\0", 4)) << "not overwritten";
    EXPECT_EQ(made.at(L"|NewValue"), std::string("4:") + std::string("\x02\0\0\0", 4));
    // Something put below the old key after the clean is not the clean's to take.
    SetValue(reg::HKEY_CURRENT_USER, path + L"\\Old\\Later", KEY_WOW64_64KEY, L"x", REG_SZ,
             platform::text::ToUtf16LE(L"later", true));
    const LONG id = janitor->GetQuarantineEntry()->GetEntryId();
    janitor->Release();

    ASSERT_TRUE(RestoreAll(id));
    RegistryDump after = DumpKey(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY);
    // Later was written outside the janitor, so the restore leaves Old and what lies below it in
    // place.
    EXPECT_EQ(after.count(L"\\Old\\Later"), 1u) << "the older key's tree stays";
    // Without the later key and value, the dump must equal the state before the clean.
    after.erase(L"\\Old\\Later");
    after.erase(L"\\Old\\Later|x");
    EXPECT_EQ(after, before) << "the new key and value are gone, the old ones unchanged";
    util->Release();
}

// -------------------------------------------------------------- processes

TEST_F(JanitorTest, EndsTheProcessRunningFromTheFileAndRemovesIt)
{
    // Two copies of a sleeping program: the target, and one whose path only begins with the
    // target's path.
    cleantest::CopySleep(work_.Host("apps/Malware.exe"));
    cleantest::CopySleep(work_.Host("apps/Malware.exe.bak"));
    // Both children are started and must be running before the janitor acts.
    cleantest::Child malware(work_.Host("apps/Malware.exe"), {"malware", "30"});
    cleantest::Child bystander(work_.Host("apps/Malware.exe.bak"), {"bystander", "30"});
    ASSERT_TRUE(malware.Running());
    ASSERT_TRUE(bystander.Running());

    IJanitor* janitor = janitors_->CreateJanitor();
    // The path differs in case from the running file's path and still matches it.
    EXPECT_EQ(janitor->QuarantineFile(work_.Win(L"APPS\\malware.exe"), TRUE), 0);
    // The target child ended by SIGKILL.
    EXPECT_EQ(malware.Wait(), SIGKILL);
    EXPECT_FALSE(stdfs::exists(work_.Host("apps/Malware.exe")));
    // At least one retry pause went through the fixture clock.
    EXPECT_GE(clock_.waits.load(), 1);
    // A process whose path merely contains the target's survives.
    EXPECT_TRUE(bystander.Running());
    EXPECT_TRUE(stdfs::exists(work_.Host("apps/Malware.exe.bak")));
    janitor->Release();
}

// ------------------------------------------------------------ safety nets

// A link where the archives are kept, to a folder elsewhere: no archive is
// made where it leads, and a file that cannot be kept in one stays.
TEST_F(JanitorTest, ALinkWhereTheArchivesBelongIsNotFollowed)
{
    const cleantest::ScratchFolder elsewhere{"qelsewhere"};
    // Quarantine Archives is a directory symlink into another scratch folder.
    stdfs::create_directory_symlink(elsewhere.Host(), data_.Host("Quarantine Archives"));
    WriteBytes(work_.Host("evil.exe"), "MZ evil");
    IJanitor* janitor = janitors_->CreateJanitor();
    ASSERT_NE(janitor, nullptr);
    // Quarantining fails, since no archive is made through the link.
    EXPECT_NE(janitor->QuarantineFile(work_.Win(L"evil.exe"), TRUE), 0);
    janitor->Release();
    // The file keeps its bytes: nothing is deleted without an archive.
    EXPECT_EQ(ReadBytes(work_.Host("evil.exe")), "MZ evil");
    EXPECT_TRUE(stdfs::is_symlink(data_.Host("Quarantine Archives")));
    EXPECT_TRUE(stdfs::is_empty(elsewhere.Host()));
}

// A process killed while it quarantines a file leaves the file in place or an
// entry (committed, naming its archive) that gives it back; the next start
// finds no archive that no entry names.
TEST_F(JanitorTest, AKilledQuarantineLeavesTheFileOrAnEntryThatRestoresIt)
{
    // Three points at which the quarantining process dies.
    enum Moment { Recorded, JustAfterTheDelete, JanitorDone };
    const struct {
        Moment moment;
        const char* name;
    } moments[] = {{Recorded, "archived, not yet deleted"},
                   {JustAfterTheDelete, "just after the delete"},
                   {JanitorDone, "after the janitor ended"}};
    for (const auto& m : moments) {
        SCOPED_TRACE(m.name);
        const std::string bytes = std::string("malware bytes ") + m.name;
        // A distinct file per moment, so leftovers of one run do not meet the next.
        const std::string file = "victim" + std::to_string(int(m.moment)) + ".exe";
        WriteBytes(work_.Host(file), bytes);
        const std::wstring path = work_.Win(platform::text::FromUtf8(file));
        // The quarantine runs in a forked child, which later kills itself, so none of its own
        // destructors or exit handlers run.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A start of its own: its own services and database connection.
            cleantest::TestHost host;
            host.SetDataFolder(data_.Win());
            auto* janitors = host.Get<IJanitorManager>(IID_IJanitorManager);
            static_cast<CJanitorManager*>(janitors)->SetClock(&clock_);
            IJanitor* janitor = janitors->CreateJanitor();
            // Recorded passes FALSE, which archives the file but leaves it in place; the other
            // moments pass TRUE.
            janitor->QuarantineFile(path, m.moment == Recorded ? FALSE : TRUE);
            // Only JanitorDone releases the janitor before dying; the other moments die with the
            // janitor still held.
            if (m.moment == JanitorDone)
                janitor->Release();
            ::kill(::getpid(), SIGKILL);
        }
        int status = 0;
        // The parent reaps the child and checks that it died of SIGKILL rather than returning out
        // of its branch.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        // The next start.
        cleantest::TestHost next;
        next.SetDataFolder(data_.Win());
        // A fresh host opens the database again, as a new start would.
        auto* quarantine = next.Get<IQuarantineManager>(IID_IQuarantineManager);
        ASSERT_NE(quarantine, nullptr);
        // Every archive in the folder is named by some entry.
        EXPECT_TRUE(static_cast<CQuarantineManager*>(quarantine)->UnnamedArchives().empty());
        // The file is gone for the two moments that pass TRUE and untouched for Recorded.
        if (m.moment != Recorded)
            EXPECT_FALSE(stdfs::exists(work_.Host(file)));
        else
            EXPECT_EQ(ReadBytes(work_.Host(file)), bytes);
        // When the file is gone, some entry must hold an archived-file item for its path, and that
        // item's restore brings back the bytes.
        if (!stdfs::exists(work_.Host(file))) {
            QuarantineEntryList* entries = quarantine->LoadAllEntries();
            bool restored = false;
            for (IQuarantineEntry* entry : *entries) {
                QuarantineItemList* items = entry->GetItems();
                for (IQuarantineData* item : *items)
                    if (item->GetItemType() == QUARANTINE_ARCHIVED_FILE &&
                        platform::text::EqualsNoCase(item->GetDisplayText(), path))
                        restored |= item->Restore() != 0;
                entry->FreeItems(items);
            }
            quarantine->FreeEntries(entries);
            EXPECT_TRUE(restored);
            EXPECT_EQ(ReadBytes(work_.Host(file)), bytes);
        }
        quarantine->Release();
    }
}

// An archive that no entry names (a crash of an older version) is reported
// at the next start and kept.
TEST_F(JanitorTest, AnArchiveNoEntryNamesIsReportedAndKept)
{
    // An archive written straight into the folder, with no entry row naming it.
    WriteBytes(data_.Host("Quarantine Archives/121326101010.zip"), "PK stray bytes");
    cleantest::TestHost next;
    next.SetDataFolder(data_.Win());
    // Fetched from the same new host, whose queue is read for the report.
    auto* logging = next.Get<ILoggingManager>(IID_ILoggingManager);
    auto* quarantine = next.Get<IQuarantineManager>(IID_IQuarantineManager);
    ASSERT_NE(quarantine, nullptr);
    const std::wstring stray = ArchiveFolder() + L"\\121326101010.zip";
    // Exactly one archive is unnamed, matched without regard to case.
    const auto unnamed = static_cast<CQuarantineManager*>(quarantine)->UnnamedArchives();
    ASSERT_EQ(unnamed.size(), 1u);
    EXPECT_TRUE(platform::text::EqualsNoCase(unnamed[0], stray));
    bool reported = false;
    for (const auto& record : static_cast<CLoggingManager*>(logging)->State().messages)
        reported |= record->event == L"QUARANTINE_UNNAMED_ARCHIVE" &&
                    platform::text::EqualsNoCase(record->data, stray);
    EXPECT_TRUE(reported);
    // Reported but not deleted: its bytes stay.
    EXPECT_EQ(ReadBytes(data_.Host("Quarantine Archives/121326101010.zip")), "PK stray bytes");
    quarantine->Release();
    logging->Release();
}

// A folder listing that runs out of memory half-way closes its handle,
// whichever allocation fails: the janitor's walk of a folder it quarantines,
// the quarantine's search for archives no entry names, and the support log's
// walk of its folders.
TEST_F(JanitorTest, AListingShortOfMemoryLeavesNoHandleOpen)
{
    // No archive can be written here, so the janitor's walk ends before it
    // deletes anything and every run finds the same tree.
    WriteBytes(data_.Host("Quarantine Archives"), "in the way");
    // Four files across two folder levels give the janitor's walk several listings to open.
    for (const char* file : {"tree/one.exe", "tree/sub/two.exe", "tree/sub/three.exe", "tree/four.exe"})
        WriteBytes(work_.Host(file), "MZ");
    IJanitor* janitor = janitors_->CreateJanitor();
    ASSERT_NE(janitor, nullptr);
    const std::wstring tree = work_.Win(L"tree");

    // A second data folder holding three unnamed archives, so the search has entries to list.
    cleantest::ScratchFolder strays("strays");
    for (const char* archive : {"121326101010.zip", "121326101011.zip", "121326101012.zip"})
        WriteBytes(strays.Host(std::string("Quarantine Archives/") + archive), "PK stray bytes");
    cleantest::TestHost next;
    next.SetDataFolder(strays.Win());
    auto* quarantine = static_cast<CQuarantineManager*>(next.Get<IQuarantineManager>(IID_IQuarantineManager));
    ASSERT_NE(quarantine, nullptr);

    // The support log is limited to its filesystem section and set to walk tree.
    logging_->State().sections = LOG_SECTION_FILESYSTEM;
    logging_->AddDirectory(tree, 1);

    struct Row {
        const char* what;
        std::function<void()> list;
    };
    // The janitor's runs go last: each queues events the support log would
    // then write out.
    const Row rows[] = {
        {"the search for unnamed archives", [&] { quarantine->UnnamedArchives(); }},
        {"the support log's walk", [&] { supportlog::BuildDocument(*logging_, L"1.0", 0, 0, 0); }},
        {"the janitor's walk", [&] { janitor->QuarantineFile(tree, TRUE); }},
    };
    // For each row, the lambda fails allocation n during one listing. It checks the open-find
    // count and reports whether the planned failure was reached, and ForEachFailingAllocation runs
    // it with a bound of 100000.
    for (const Row& row : rows) {
        // Open directory searches before the row runs; every run has to end at this count.
        const int before = testsupport::OpenFinds();
        const long runs = testsupport::ForEachFailingAllocation(
            [&](long n) {
                testsupport::FailAllocationAfter(n);
                try {
                    row.list();
                } catch (const std::bad_alloc&) {
                    // Thrown where no interface is crossed; the listing must
                    // be closed all the same.
                }
                // Disarming also tells whether the planned failure was reached.
                const bool failed = testsupport::DisarmAllocationFailure();
                EXPECT_EQ(testsupport::OpenFinds(), before) << row.what << ": allocation " << n;
                return failed;
            },
            100000);
        // At least one run has to have happened for the row.
        EXPECT_GT(runs, 0) << row.what;
    }
    // After every janitor run, each file is still there with its bytes.
    for (const char* file : {"tree/one.exe", "tree/sub/two.exe", "tree/sub/three.exe", "tree/four.exe"})
        EXPECT_EQ(ReadBytes(work_.Host(file)), "MZ") << file;
    quarantine->Release();
    janitor->Release();
}

TEST_F(JanitorTest, NothingIsDeletedWhenTheArchiveCannotBeWritten)
{
    // A file where the archive folder should be: no archive can be made.
    WriteBytes(data_.Host("Quarantine Archives"), "in the way");
    // Nothing is left to delete for lack of an archive, so the file is expected to stay.
    WriteBytes(work_.Host("keep.exe"), "still here");
    IJanitor* janitor = janitors_->CreateJanitor();
    // Without an archive the quarantine fails with 5, before any deletion step.
    EXPECT_EQ(janitor->QuarantineFile(work_.Win(L"keep.exe"), TRUE), 5);
    EXPECT_EQ(ReadBytes(work_.Host("keep.exe")), "still here");
    EXPECT_TRUE(Logged(L"FILE_QUARANTINE_FAILED", work_.Win(L"keep.exe")));
    EXPECT_EQ(clock_.waits.load(), 0) << "no deletion was even tried";
    // Nor may it go at the next restart.
    const LONG onReboot = janitor->DeleteOnReboot(work_.Win(L"keep.exe"));
    EXPECT_NE(onReboot, 0);
    // Non-zero, and not the missing-file code: the file exists, and the refusal has another cause.
    EXPECT_NE(onReboot, LONG(ERROR_FILE_NOT_FOUND));
    // No delete-at-restart operation was queued.
    EXPECT_TRUE(fs::PendingFileOperations().empty());
    const LONG id = janitor->GetQuarantineEntry()->GetEntryId();
    janitor->Release();
    // Nothing recorded: no row is left behind.
    EXPECT_EQ(Sql(Db(), "SELECT count(*) FROM quarantine_entry WHERE id=" + std::to_string(id) + ";"), "0");
    EXPECT_EQ(Sql(Db(), "SELECT count(*) FROM quarantine_archiveFile;"), "0");
}

// A clean whose last part cannot be recorded (the disk refuses the write)
// is taken back whole: the file and the hosts line come back as they were,
// the quarantine keeps no row and no archive of it, nothing is marked as a
// threat the user chose to keep, and the janitor says what failed where.
TEST_F(JanitorTest, AFailedRecordIsToldAndEverythingBeforeItTakenBack)
{
    auto* util = host_.Get<IRegistryUtil>(IID_IRegistryUtil);
    auto* suppression = host_.Get<IThreatSuppressionManager>(IID_IThreatSuppressionManager);
    const std::wstring path = L"Software\\TavloClean\\TakeBack";
    SetValue(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY, L"Start", REG_SZ,
             platform::text::ToUtf16LE(L"C:\\evil.exe", true));
    // The key as it stands; it must look the same after the failed record.
    const RegistryDump keyBefore = DumpKey(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY);
    const std::wstring evil = work_.Win(L"evil.exe");
    WriteBytes(work_.Host("evil.exe"), "evil bytes");
    const FileState fileBefore = StateOf(evil, work_.Host("evil.exe"));
    const std::wstring hosts = work_.Win(L"hosts");
    const std::string hostsBefore = "127.0.0.1 localhost\r\n0.0.0.0 ads.example\r\n";
    WriteBytes(work_.Host("hosts"), hostsBefore);

    IJanitor* janitor = janitors_->CreateJanitor();
    // The file is archived and deleted first, one of the things TakeBack has to undo.
    ASSERT_EQ(janitor->QuarantineFile(evil, TRUE), 0);
    ASSERT_FALSE(stdfs::exists(work_.Host("evil.exe")));
    // The test plays the hosts-file specialist: the line recorded, then the
    // file written without it.
    ASSERT_EQ(janitor->QuarantineHostsLine(hosts, L"0.0.0.0 ads.example"), 1);
    WriteBytes(work_.Host("hosts"), "127.0.0.1 localhost\r\n");
    // Nothing has failed yet.
    EXPECT_EQ(janitor->GetFailure(), L"");

    IRegistryValue* value = util->OpenValue(reg::HKEY_CURRENT_USER, path, L"Start", REG_SZ, 1);
    // The next write at the WriteAt step fails, so recording this value cannot finish.
    testsupport::FailWriteStep(testsupport::WriteStep::WriteAt, 0);
    EXPECT_NE(janitor->QuarantineRegistryValue(value), 0);
    // Disarmed right after, so the writes made by TakeBack and Release go through.
    EXPECT_TRUE(testsupport::DisarmWriteFault());
    value->Release();
    EXPECT_EQ(DumpKey(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY), keyBefore)
        << "never deleted unrecorded";
    // The failure text names the quarantine's folder, the value's path, and that it cannot write.
    const std::wstring why = janitor->GetFailure();
    EXPECT_NE(why.find(L"the quarantine in " + data_.Win()), std::wstring::npos)
        << platform::text::ToUtf8(why);
    EXPECT_NE(why.find(path + L"\\Start"), std::wstring::npos) << platform::text::ToUtf8(why);
    EXPECT_NE(why.find(L"cannot write"), std::wstring::npos) << platform::text::ToUtf8(why);

    // TakeBack undoes everything recorded before the failure and returns TRUE.
    EXPECT_EQ(janitor->TakeBack(), TRUE);
    janitor->Release();
    EXPECT_EQ(StateOf(evil, work_.Host("evil.exe")), fileBefore);
    EXPECT_EQ(ReadBytes(work_.Host("hosts")), hostsBefore);
    // No row is left in any of the four tables this clean touched.
    for (const char* table :
         {"quarantine_entry", "quarantine_archiveFile", "quarantine_hostfile", "quarantine_regValue"})
        EXPECT_EQ(Sql(Db(), std::string("SELECT count(*) FROM ") + table + ";"), "0") << table;
    // The archive made for evil.exe is gone as well.
    EXPECT_TRUE(stdfs::is_empty(data_.Host("Quarantine Archives")));
    // 0: neither the file nor the hosts line counts as suppressed.
    EXPECT_EQ(suppression->IsTextSuppressed(evil), 0);
    EXPECT_EQ(suppression->IsTextPairSuppressed(hosts, L"0.0.0.0 ads.example"), 0);
    suppression->Release();
    util->Release();
}

TEST_F(JanitorTest, DeleteOnRebootRecordsFirstAndSkipsMissingPaths)
{
    WriteBytes(work_.Host("locked.dll"), "locked");
    IJanitor* janitor = janitors_->CreateJanitor();
    // A missing file gives ERROR_FILE_NOT_FOUND and queues nothing.
    EXPECT_EQ(janitor->DeleteOnReboot(work_.Win(L"missing.dll")), LONG(ERROR_FILE_NOT_FOUND));
    // A present file is recorded, logged as quarantined and queued for deletion at restart.
    EXPECT_EQ(janitor->DeleteOnReboot(work_.Win(L"locked.dll")), 0);
    EXPECT_TRUE(Logged(L"FILE_QUARANTINE_SUCCESS", work_.Win(L"locked.dll")));
    const auto pending = fs::PendingFileOperations();
    // Exactly one operation, from the second call only.
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_TRUE(platform::text::EqualsNoCase(pending[0].source, work_.Win(L"locked.dll")));
    // An empty target marks a deletion rather than a rename.
    EXPECT_TRUE(pending[0].target.empty());
    janitor->Release();
    // Leave no pending deletion for other tests.
    reg::Key key;
    ASSERT_EQ(key.Open(reg::HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager",
                       KEY_ALL_ACCESS | KEY_WOW64_64KEY),
              0);
    // The queued operations live in this value, so deleting it clears them for later tests that
    // expect none.
    reg::DeleteValue(key.get(), L"PendingFileRenameOperations");
}

TEST_F(JanitorTest, AFolderLeftInPlaceRecordsNothingAndAnEmptyJanitorLeavesNoTrace)
{
    WriteBytes(work_.Host("dir/file.txt"), "x");
    IJanitor* janitor = janitors_->CreateJanitor();
    // FALSE leaves the folder in place, and the janitor records nothing for it.
    EXPECT_EQ(janitor->QuarantineFile(work_.Win(L"dir"), FALSE), 0);
    QuarantineItemList* items = janitor->GetQuarantineEntry()->GetItems();
    EXPECT_TRUE(items->empty());
    janitor->GetQuarantineEntry()->FreeItems(items);
    janitor->Release();
    // An entry with no items leaves no row once its janitor is released.
    EXPECT_EQ(Sql(Db(), "SELECT count(*) FROM quarantine_entry;"), "0");
    EXPECT_TRUE(!stdfs::exists(data_.Host("Quarantine Archives")) ||
                stdfs::is_empty(data_.Host("Quarantine Archives")));
    EXPECT_TRUE(stdfs::exists(work_.Host("dir/file.txt")));
    // The six tables stand.
    EXPECT_EQ(
        Sql(Db(), "SELECT count(*) FROM sqlite_master WHERE type='table' AND name LIKE 'quarantine_%';"),
        "6");
}

TEST_F(JanitorTest, JanitorsOfOneSecondGetDistinctArchives)
{
    // The fixed time makes every name built below fall in the same second.
    SYSTEMTIME t{};
    t.wYear = 2010;
    t.wMonth = 7;
    t.wDay = 3;
    t.wHour = 14;
    t.wMinute = 5;
    t.wSecond = 9;
    clock_.fixed = t;
    IJanitor* first = janitors_->CreateJanitor();
    IJanitor* second = janitors_->CreateJanitor();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // BuildArchivePath is called directly to see the names it hands out.
    auto chosen = [](IJanitor* j) { return static_cast<CJanitor*>(j)->BuildArchivePath(); };
    // A third name in the same second skips a file another program left there.
    WriteBytes(data_.Host("Quarantine Archives/0703101405093.zip"), "someone else's");
    // Names are the fixed time's month, day, two-digit year, hour, minute and second, two digits
    // each, followed by a counter digit. A name handed out once is not handed out again, and one
    // whose file exists is skipped, so 3 goes and 4 follows 2.
    EXPECT_EQ(chosen(first), ArchiveFolder() + L"\\0703101405092.zip");
    EXPECT_EQ(chosen(first), ArchiveFolder() + L"\\0703101405094.zip");

    // An outside file that turns up at a janitor's name after it was chosen
    // is not taken over either.
    WriteBytes(work_.Host("one.txt"), "first entry's file");
    WriteBytes(work_.Host("two.txt"), "second entry's file");
    EXPECT_EQ(first->QuarantineFile(work_.Win(L"one.txt"), TRUE), 0);
    // The first janitor's archive got the plain name, with no counter.
    EXPECT_EQ(first->GetQuarantineEntry()->GetArchivePath(), ArchiveFolder() + L"\\070310140509.zip");
    // This file appears after the names were handed out; the second janitor must not write over
    // it.
    WriteBytes(data_.Host("Quarantine Archives/0703101405091.zip"), "turned up");
    EXPECT_EQ(second->QuarantineFile(work_.Win(L"two.txt"), TRUE), 0);
    const std::wstring secondArchive = second->GetQuarantineEntry()->GetArchivePath();
    // The second archive differs from the first, and both outside files keep their bytes.
    EXPECT_NE(secondArchive, first->GetQuarantineEntry()->GetArchivePath());
    EXPECT_EQ(ReadBytes(data_.Host("Quarantine Archives/0703101405091.zip")), "turned up");
    EXPECT_EQ(ReadBytes(data_.Host("Quarantine Archives/0703101405093.zip")), "someone else's");

    const LONG firstId = first->GetQuarantineEntry()->GetEntryId();
    const LONG secondId = second->GetQuarantineEntry()->GetEntryId();
    first->Release();
    second->Release();
    // Restored in reverse order: the second entry brings back only its own file.
    ASSERT_TRUE(RestoreAll(secondId));
    EXPECT_EQ(ReadBytes(work_.Host("two.txt")), "second entry's file");
    EXPECT_FALSE(stdfs::exists(work_.Host("one.txt")));
    ASSERT_TRUE(RestoreAll(firstId));
    EXPECT_EQ(ReadBytes(work_.Host("one.txt")), "first entry's file");
}

// The specialists of concurrent clean jobs each have a janitor of their
// own, all in one quarantine: every entry keeps its own items and archive,
// and the entries can be restored at the same time too.
TEST_F(JanitorTest, JanitorsOfConcurrentJobsKeepTheirOwnEntries)
{
    constexpr int kJobs = 4;
    constexpr int kFilesPerJob = 3;
    const std::wstring path = L"Software\\TavloClean\\Jobs";
    // File name for one job and index, such as job2-1.txt.
    auto name = [](int job, int file) {
        return "job" + std::to_string(job) + "-" + std::to_string(file) + ".txt";
    };
    for (int job = 0; job < kJobs; ++job) {
        for (int file = 0; file < kFilesPerJob; ++file)
            WriteBytes(work_.Host(name(job, file)), "content of " + name(job, file));
        // One DWORD value per job, job<N> holding N.
        SetValue(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY, L"job" + std::to_wstring(job), REG_DWORD,
                 Bytes({job, 0, 0, 0}));
    }
    const RegistryDump registryBefore = DumpKey(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY);

    auto* util = host_.Get<IRegistryUtil>(IID_IRegistryUtil);
    // Each thread writes only its own index, so no locking is needed; -1 marks a job that never
    // got an id.
    std::vector<LONG> ids(kJobs, -1);
    std::vector<std::wstring> archives(kJobs);
    // Set only once every thread exists, so the janitors start together.
    platform::Event go(true, false);
    std::vector<std::thread> jobs;
    for (int job = 0; job < kJobs; ++job)
        jobs.emplace_back([&, job] {
            // Waits at most for what is left of the test's time.
            go.Wait(testsupport::MillisecondsLeftInTest());
            IJanitor* janitor = janitors_->CreateJanitor();
            // ASSERT in the thread lambda only returns from it, and ids[job] then stays -1.
            ASSERT_NE(janitor, nullptr);
            for (int file = 0; file < kFilesPerJob; ++file) {
                const std::string rel = name(job, file);
                // Widened char by char, which holds because the names are ASCII.
                EXPECT_EQ(janitor->QuarantineFile(work_.Win(std::wstring(rel.begin(), rel.end())), TRUE), 0);
            }
            IRegistryValue* value =
                util->OpenValue(reg::HKEY_CURRENT_USER, path, L"job" + std::to_wstring(job), REG_DWORD, 1);
            EXPECT_EQ(janitor->QuarantineRegistryValue(value), 0);
            value->Release();
            // Both are read before Release.
            ids[job] = janitor->GetQuarantineEntry()->GetEntryId();
            archives[job] = janitor->GetQuarantineEntry()->GetArchivePath();
            janitor->Release();
        });
    go.Set();
    for (auto& t : jobs)
        t.join();

    for (int job = 0; job < kJobs; ++job) {
        EXPECT_NE(ids[job], -1) << job;
        for (int file = 0; file < kFilesPerJob; ++file)
            EXPECT_FALSE(stdfs::exists(work_.Host(name(job, file)))) << name(job, file);
        // Each entry holds its own job's items and nothing else.
        IQuarantineEntry* entry = quarantine_->LoadEntry(ids[job]);
        ASSERT_NE(entry, nullptr) << job;
        std::set<std::wstring> texts;
        QuarantineItemList* items = entry->GetItems();
        for (IQuarantineData* item : *items)
            texts.insert(item->GetDisplayText());
        entry->FreeItems(items);
        entry->Release();
        std::set<std::wstring> expected = {L"HKCU\\" + path + L"\\job" + std::to_wstring(job)};
        for (int file = 0; file < kFilesPerJob; ++file) {
            const std::string rel = name(job, file);
            expected.insert(work_.Win(std::wstring(rel.begin(), rel.end())));
        }
        EXPECT_EQ(texts, expected) << job;
    }
    // Ids and archive paths are distinct across all jobs.
    EXPECT_EQ(std::set<LONG>(ids.begin(), ids.end()).size(), std::size_t(kJobs));
    EXPECT_EQ(std::set<std::wstring>(archives.begin(), archives.end()).size(), std::size_t(kJobs));
    // Every job value is gone; only the key remains.
    EXPECT_EQ(DumpKey(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY).size(), 1u);

    std::vector<std::thread> restores;
    // char rather than bool, because std::vector<bool> packs bits and threads writing neighbouring
    // elements would race.
    std::vector<char> restored(kJobs, 0);
    for (int job = 0; job < kJobs; ++job)
        restores.emplace_back([&, job] { restored[job] = RestoreAll(ids[job]); });
    for (auto& t : restores)
        t.join();
    for (int job = 0; job < kJobs; ++job) {
        EXPECT_TRUE(restored[job]) << job;
        for (int file = 0; file < kFilesPerJob; ++file)
            EXPECT_EQ(ReadBytes(work_.Host(name(job, file))), "content of " + name(job, file));
    }
    // Every value is back as before, and no entry is left.
    EXPECT_EQ(DumpKey(reg::HKEY_CURRENT_USER, path, KEY_WOW64_64KEY), registryBefore);
    EXPECT_EQ(Sql(Db(), "SELECT count(*) FROM quarantine_entry;"), "0");
    util->Release();
}

// Quarantine.db is outside input to a restore: a changed row must not steer
// the writes.
// The archive's password check is tied to the time the entry carries: a
// file last written in another hour than its clean must open again, with
// its bytes and times, here and in an outside reader.
TEST_F(JanitorTest, AFileWrittenLongBeforeItsCleanComesBack)
{
    const std::wstring win = work_.Win(L"old.bin");
    const stdfs::path host = work_.Host("old.bin");
    WriteBytes(host, "written long before the clean\r\n");
    // (400 * 24 + 5) * 3600 + 20 * 60 = 34,579,200 seconds, that is 400 days, 5 hours and 20
    // minutes before now, so the write time falls in another hour than the clean.
    const timespec old = {std::time(nullptr) - (400 * 24 + 5) * 3600 - 20 * 60, 0};
    const timespec times[2] = {old, old};
    // Access and modification times are both set to that moment; flag 0 follows links.
    ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
    // Taken after the times are set, so the restore has to return the old write time.
    const FileState before = StateOf(win, host);

    IJanitor* janitor = janitors_->CreateJanitor();
    ASSERT_NE(janitor, nullptr);
    EXPECT_EQ(janitor->QuarantineFile(win, TRUE), 0);
    const std::wstring archive = janitor->GetQuarantineEntry()->GetArchivePath();
    const LONG entryId = janitor->GetQuarantineEntry()->GetEntryId();
    janitor->Release();
    ASSERT_FALSE(stdfs::exists(host));

    // An outside reader must open the archive with the password.
    const auto test =
        RunTool({"unzip", "-P", QuarantinePassword(), "-tq", fs::HostPath(archive).value().string()});
    EXPECT_EQ(test.exitCode, 0) << test.output;
    ASSERT_TRUE(RestoreAll(entryId));
    EXPECT_EQ(StateOf(win, host), before);
}

TEST_F(JanitorTest, RestoreWritesOnlyWhereItsOwnRecordSaysAndNeverThroughALink)
{
    WriteBytes(work_.Host("dir/victim.txt"), "quarantined");
    IJanitor* janitor = janitors_->CreateJanitor();
    ASSERT_EQ(janitor->QuarantineFile(work_.Win(L"dir\\victim.txt"), TRUE), 0);
    const LONG id = janitor->GetQuarantineEntry()->GetEntryId();
    const std::wstring archive = janitor->GetQuarantineEntry()->GetArchivePath();
    janitor->Release();

    // Restores the entry's only item and returns Restore's result: 1 when written back, 0 when
    // refused, -1 when the entry or item is missing.
    auto restore = [&] {
        IQuarantineEntry* entry = quarantine_->LoadEntry(id);
        EXPECT_NE(entry, nullptr);
        if (!entry)
            return LONG(-1);
        QuarantineItemList* items = entry->GetItems();
        EXPECT_EQ(items->size(), 1u);
        const LONG result = items->empty() ? -1 : (*items)[0]->Restore();
        entry->FreeItems(items);
        entry->Release();
        return result;
    };

    // A relative path, a path that climbs out, a path on no drive.
    const std::string row =
        "UPDATE quarantine_archiveFile SET drive='%s', path='%s' WHERE quarantineEntryID=" +
        std::to_string(id) + ";";
    // Fills the two %s placeholders in order, drive first, then path, and runs the statement.
    auto setTarget = [&](const std::string& drive, const std::string& path) {
        std::string statement = row;
        statement.replace(statement.find("%s"), 2, drive);
        statement.replace(statement.find("%s"), 2, path);
        Sql(Db(), statement);
    };
    // The work folder's Windows path without its first two characters, the drive letter and colon.
    const std::string dir = platform::text::ToUtf8(work_.Win(L"dir")).substr(2);
    // Each forged drive and path pair has to make Restore return 0.
    for (const auto& [drive, path] : std::vector<std::pair<std::string, std::string>>{
             {"", "victim.txt"}, {"C:", dir + "\\..\\escaped.txt"}, {"Q:", "\\victim.txt"}}) {
        setTarget(drive, path);
        EXPECT_EQ(restore(), 0) << drive << path;
    }
    // Climbing out of dir wrote nothing beside it.
    EXPECT_FALSE(stdfs::exists(work_.Host("escaped.txt")));

    // A folder on the way that is a link to somewhere else.
    cleantest::ScratchFolder outside("outside");
    // dir becomes a link to another folder, while the stored target points inside dir.
    stdfs::remove_all(work_.Host("dir"));
    stdfs::create_directory_symlink(outside.Host(), work_.Host("dir"));
    setTarget("C:", dir + "\\victim.txt");
    EXPECT_EQ(restore(), 0);
    // Nothing was written where the link leads.
    EXPECT_FALSE(stdfs::exists(outside.Host("victim.txt")));
    stdfs::remove(work_.Host("dir"));

    // An archive outside "Quarantine Archives".
    const stdfs::path archiveHost = fs::HostPath(archive).value();
    // A copy of the real archive outside the archives folder, and the entry is pointed at it.
    stdfs::copy_file(archiveHost, work_.Host("elsewhere.zip"));
    Sql(Db(), "UPDATE quarantine_entry SET quarantine_filepath='" +
                  platform::text::ToUtf8(work_.Win(L"elsewhere.zip")) + "' WHERE id=" + std::to_string(id) +
                  ";");
    EXPECT_EQ(restore(), 0);
    // dir was not recreated, so the restore wrote nothing.
    EXPECT_FALSE(stdfs::exists(work_.Host("dir")));

    // Put right again, the record restores.
    Sql(Db(), "UPDATE quarantine_entry SET quarantine_filepath='" + platform::text::ToUtf8(archive) +
                  "' WHERE id=" + std::to_string(id) + ";");
    // With the real archive path back, the stored target is the original place, and Restore
    // returns 1.
    EXPECT_EQ(restore(), 1);
    EXPECT_EQ(ReadBytes(work_.Host("dir/victim.txt")), "quarantined");
}

TEST_F(JanitorTest, AFailedEntryInsertTakesNoOtherEntrysId)
{
    // One entry stored; then every insert into the entry table fails.
    IJanitor* earlier = janitors_->CreateJanitor();
    WriteBytes(work_.Host("earlier.txt"), "earlier");
    ASSERT_EQ(earlier->QuarantineFile(work_.Win(L"earlier.txt"), TRUE), 0);
    const LONG earlierId = earlier->GetQuarantineEntry()->GetEntryId();
    // The trigger aborts every insert into quarantine_entry.
    Sql(Db(),
        "CREATE TRIGGER refuse BEFORE INSERT ON quarantine_entry BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    IJanitor* janitor = janitors_->CreateJanitor();
    // The janitor's entry could not be stored, so it keeps id -1 rather than another entry's id.
    EXPECT_EQ(janitor->GetQuarantineEntry()->GetEntryId(), -1);
    WriteBytes(work_.Host("later.txt"), "later");
    // Without an entry, quarantining fails with 5 and the file stays.
    EXPECT_EQ(janitor->QuarantineFile(work_.Win(L"later.txt"), TRUE), 5);
    EXPECT_TRUE(stdfs::exists(work_.Host("later.txt")));
    janitor->Release();
    earlier->Release();
    // Dropped so that the count below and later tests use the table normally.
    Sql(Db(), "DROP TRIGGER refuse;");
    // The earlier entry kept its row and its item.
    EXPECT_EQ(Sql(Db(), "SELECT count(*) FROM quarantine_archiveFile WHERE quarantineEntryID=" +
                            std::to_string(earlierId) + ";"),
              "1");
}

TEST_F(JanitorTest, ThePasswordIsASetting)
{
    // Archives made from here on use this password.
    SetQuarantinePassword("another secret");
    WriteBytes(work_.Host("secret.txt"), "guarded");
    IJanitor* janitor = janitors_->CreateJanitor();
    ASSERT_EQ(janitor->QuarantineFile(work_.Win(L"secret.txt"), TRUE), 0);
    const std::string archive =
        fs::HostPath(janitor->GetQuarantineEntry()->GetArchivePath()).value().string();
    const LONG id = janitor->GetQuarantineEntry()->GetEntryId();
    janitor->Release();
    EXPECT_EQ(RunTool({"unzip", "-P", "another secret", "-tq", archive}).exitCode, 0);
    // The default password no longer opens the archive.
    EXPECT_NE(RunTool({"unzip", "-P", "kovrim", "-tq", archive}).exitCode, 0);
    // The restore reads the archive with the same setting.
    EXPECT_TRUE(RestoreAll(id));
    EXPECT_EQ(ReadBytes(work_.Host("secret.txt")), "guarded");
    // An empty setting goes back to the default, checked by name, so later tests use it again.
    SetQuarantinePassword("");
    EXPECT_EQ(QuarantinePassword(), "kovrim");
}

} // namespace
