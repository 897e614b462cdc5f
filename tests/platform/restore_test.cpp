// restore_test.cpp - restore points of a temporary prefix: snapshot, roll
// back and undo byte for byte, removal and numbering, damage that is
// reported and never applied, the Wine server's hold, and the client
// library bound by name from the program folder.
#include "platform/hostfile.h"
#include "platform/library.h"
#include "platform/regkey.h"
#include "platform/restore.h"
#include "platform/text.h"
#include "registry_fixture.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/WriteFaults.h"

#include <cstdio>
#include <functional>
#include <map>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace stdfs = std::filesystem;
namespace reg = platform::reg;
namespace rp = platform::restore;
using regtest::ReadFile;
using regtest::WriteFile;

const char* const kHives[] = {"system.reg", "user.reg", "userdef.reg"};

class RestoreTest : public regtest::TempPrefix {
protected:
    using Files = std::vector<std::string>;

    Files Hives() const
    {
        Files out;
        for (const char* h : kHives)
            out.push_back(ReadFile(prefix_ / h));
        return out;
    }
    Files Snapshot(DWORD seq) const
    {
        Files out;
        for (const char* h : kHives)
            out.push_back(ReadFile(Folder() / ("RP" + std::to_string(seq)) / h));
        return out;
    }
    stdfs::path Folder() const { return rp::Folder(prefix_); }

    DWORD MakePoint(const std::wstring& description)
    {
        DWORD seq = 0;
        EXPECT_EQ(rp::Begin(description, rp::MODIFY_SETTINGS, &seq), ERROR_SUCCESS);
        EXPECT_EQ(rp::End(seq, rp::MODIFY_SETTINGS), ERROR_SUCCESS);
        return seq;
    }

    std::vector<rp::RestorePoint> List()
    {
        std::vector<rp::RestorePoint> points;
        EXPECT_EQ(rp::List(&points), ERROR_SUCCESS);
        return points;
    }

    // Changes every hive: each value type, a deleted key, a key of the
    // 32-bit view.
    void ChangeRegistry()
    {
        reg::Key key;
        ASSERT_EQ(key.Create(reg::HKEY_CURRENT_USER, L"Software\\RestoreTest", KEY_ALL_ACCESS), 0);
        const std::uint8_t bin[] = {0, 0xff, 0x10};
        const std::uint64_t qw = 0x1122334455667788ull;
        EXPECT_EQ(reg::SetString(key.get(), L"sz", L"C:\\Path with \"quotes\" \u00fc"), 0);
        EXPECT_EQ(reg::SetString(key.get(), L"expand", L"%ProgramFiles%\\x", REG_EXPAND_SZ), 0);
        EXPECT_EQ(reg::SetMultiString(key.get(), L"multi", {L"one", L"two"}), 0);
        EXPECT_EQ(reg::SetDword(key.get(), L"dword", 16), 0);
        EXPECT_EQ(reg::SetValue(key.get(), L"qword", REG_QWORD, &qw, sizeof qw), 0);
        EXPECT_EQ(reg::SetValue(key.get(), L"binary", REG_BINARY, bin, sizeof bin), 0);
        EXPECT_EQ(reg::SetValue(key.get(), L"none", REG_NONE, bin, 2), 0);
        EXPECT_EQ(reg::SetString(key.get(), L"", L"default"), 0);
        key.Close();
        ASSERT_EQ(
            key.Create(reg::HKEY_LOCAL_MACHINE, L"Software\\RestoreTest32", KEY_ALL_ACCESS | KEY_WOW64_32KEY),
            0);
        EXPECT_EQ(reg::SetDword(key.get(), L"view32", 1), 0);
        key.Close();
        ASSERT_EQ(key.Create(reg::HKEY_USERS, L".Default\\Software\\RestoreTest", KEY_ALL_ACCESS), 0);
        EXPECT_EQ(reg::SetDword(key.get(), L"d", 2), 0);
        key.Close();
        // A key.get() that the point holds and the change deletes.
        EXPECT_EQ(reg::DeleteTree(reg::HKEY_LOCAL_MACHINE, L"Software\\Deleted", KEY_WOW64_64KEY), 0);
    }

    void SetUp() override
    {
        regtest::TempPrefix::SetUp();
        PlantKeyToDelete();
    }

    void PlantKeyToDelete()
    {
        reg::Key key;
        ASSERT_EQ(
            key.Create(reg::HKEY_LOCAL_MACHINE, L"Software\\Deleted\\Sub", KEY_ALL_ACCESS | KEY_WOW64_64KEY),
            0);
        EXPECT_EQ(reg::SetString(key.get(), L"kept", L"by the point"), 0);
    }
};

TEST_F(RestoreTest, RollBackRestoresTheSnapshotAndTheUndoPointTheChange)
{
    const Files before = Hives();
    const DWORD first = MakePoint(L"Before the change");
    EXPECT_EQ(Snapshot(first), before);
    struct stat st {};
    ASSERT_EQ(::stat(Folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    ChangeRegistry();
    const Files changed = Hives();
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(changed[i], before[i]) << kHives[i];

    ASSERT_EQ(rp::RollBack(first), ERROR_SUCCESS);
    EXPECT_EQ(Hives(), before);
    // The store reads the restored files and takes no more changes.
    reg::Key key;
    EXPECT_EQ(key.Open(reg::HKEY_CURRENT_USER, L"Software\\RestoreTest", KEY_READ), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(key.Open(reg::HKEY_LOCAL_MACHINE, L"Software\\Deleted\\Sub", KEY_ALL_ACCESS | KEY_WOW64_64KEY),
              0);
    EXPECT_EQ(reg::SetDword(key.get(), L"late", 1), LONG(ERROR_SHUTDOWN_IN_PROGRESS));
    key.Close();
    EXPECT_EQ(reg::Flush(), 0);
    EXPECT_EQ(Hives(), before);

    // The next start says once which point the machine went back to, and
    // that the change can be undone.
    std::wstring report;
    bool rolledBack = false;
    EXPECT_EQ(rp::FinishRollBack(&report, &rolledBack), ERROR_SUCCESS);
    EXPECT_TRUE(rolledBack);
    EXPECT_EQ(report, L"The machine was rolled back to the restore point \"Before the change\". Before that, "
                      L"an Undo point (\"Restore Operation\") was made: restore it in the Restore Point "
                      L"Manager to go back to how the machine was.");
    EXPECT_EQ(rp::FinishRollBack(&report, &rolledBack), ERROR_SUCCESS);
    EXPECT_FALSE(rolledBack);
    EXPECT_TRUE(report.empty());
    EXPECT_EQ(Hives(), before);

    // The point made first holds the changed state, as "Undo".
    std::vector<rp::RestorePoint> points = List();
    ASSERT_EQ(points.size(), 2u);
    const rp::RestorePoint undo = points[1];
    EXPECT_GT(undo.sequenceNumber, first);
    EXPECT_EQ(undo.restorePointType, rp::RESTORE);
    EXPECT_EQ(undo.eventType, rp::END_SYSTEM_CHANGE);
    EXPECT_EQ(undo.description, rp::kUndoDescription);
    EXPECT_EQ(Snapshot(undo.sequenceNumber), changed);

    ASSERT_EQ(rp::RollBack(undo.sequenceNumber), ERROR_SUCCESS);
    EXPECT_EQ(Hives(), changed);
}

TEST_F(RestoreTest, ListRemoveAndNumbersThatAreNeverReused)
{
    EXPECT_TRUE(List().empty()); // no folder yet
    DWORD seq = 0;
    ASSERT_EQ(rp::Begin(L"Tab\tand 100% \u00fcber", rp::APPLICATION_INSTALL, &seq), ERROR_SUCCESS);
    std::vector<rp::RestorePoint> points = List();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].description, L"Tab\tand 100% \u00fcber");
    EXPECT_EQ(points[0].eventType, rp::BEGIN_SYSTEM_CHANGE);
    EXPECT_EQ(points[0].restorePointType, rp::APPLICATION_INSTALL);
    // WMI's UTC date-time form.
    ASSERT_EQ(points[0].creationTime.size(), 25u);
    EXPECT_EQ(points[0].creationTime.substr(14), L".000000+000");

    const DWORD second = MakePoint(L"second");
    EXPECT_GT(second, seq);
    EXPECT_EQ(rp::Remove(second), ERROR_SUCCESS);
    EXPECT_FALSE(stdfs::exists(Folder() / ("RP" + std::to_string(second))));
    EXPECT_EQ(List().size(), 1u);
    EXPECT_EQ(rp::Remove(second), ERROR_INVALID_DATA);
    EXPECT_EQ(rp::RollBack(second), ERROR_INVALID_DATA);
    EXPECT_EQ(rp::End(second, rp::MODIFY_SETTINGS), ERROR_INVALID_DATA);

    // A cancelled change leaves no point behind.
    DWORD cancelled = 0;
    ASSERT_EQ(rp::Begin(L"cancelled", rp::MODIFY_SETTINGS, &cancelled), ERROR_SUCCESS);
    EXPECT_GT(cancelled, second);
    EXPECT_EQ(rp::End(cancelled, rp::CANCELLED_OPERATION), ERROR_SUCCESS);
    EXPECT_EQ(List().size(), 1u);

    // Removed numbers stay spent, even after the last point is gone.
    EXPECT_EQ(rp::Remove(seq), ERROR_SUCCESS);
    EXPECT_GT(MakePoint(L"third"), cancelled);

    // The index's digests are what OpenSSL's own tool computes.
    const DWORD last = List().back().sequenceNumber;
    const std::string cmd =
        "openssl dgst -sha256 -r '" + (Folder() / ("RP" + std::to_string(last)) / "user.reg").string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char digest[65] = {};
    ASSERT_EQ(std::fread(digest, 1, 64, p), 64u);
    ::pclose(p);
    EXPECT_NE(ReadFile(Folder() / "index")
                  .find(std::string("file user.reg ") +
                        std::to_string(ReadFile(prefix_ / "user.reg").size()) + " " + digest),
              std::string::npos);
}

// Numbers another program left in the store: the last number a point can
// have, one beyond it, folders with them. A new point takes a number no point
// and no folder holds (never 0): point 1 keeps its files, and both are listed.
TEST_F(RestoreTest, ANewPointNeverTakesThePlaceOfAnother)
{
    const std::string last = "4294967295", beyond = "4294967296";
    struct Case {
        const char* name;
        const char* sequence; // written to "sequence", when not null
        std::string folder;   // a point folder made, when not empty
        DWORD next;
    };
    const Case cases[] = {
        {"sequence at the last number", "4294967295\n", "", 2},
        {"sequence beyond the numbers", "4294967296\n", "", 2},
        {"folder beyond the numbers", nullptr, "RP" + beyond, 2},
        {"sequence and folder beyond", "4294967296\n", "RP" + beyond, 2},
        {"folder of the last number", nullptr, "RP" + last, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        stdfs::remove_all(Folder(), ec);
        const DWORD first = MakePoint(L"first");
        ASSERT_EQ(first, 1u);
        const Files kept = Snapshot(first);
        if (c.sequence)
            WriteFile(Folder() / "sequence", c.sequence);
        if (!c.folder.empty())
            stdfs::create_directory(Folder() / c.folder);
        reg::Key key;
        ASSERT_EQ(key.Create(reg::HKEY_CURRENT_USER, L"Software\\RestoreTest", KEY_ALL_ACCESS), 0);
        EXPECT_EQ(reg::SetString(key.get(), L"case", platform::text::FromUtf8(c.name)), 0);
        key.Close();

        const DWORD next = MakePoint(L"next");
        EXPECT_EQ(next, c.next);
        EXPECT_TRUE(Snapshot(first) == kept) << "point 1's files were replaced";
        EXPECT_TRUE(Snapshot(next) == Hives());
        const std::vector<rp::RestorePoint> points = List();
        ASSERT_EQ(points.size(), 2u);
        EXPECT_EQ(points[0].sequenceNumber, first);
        EXPECT_EQ(points[1].sequenceNumber, next);
        if (!c.folder.empty()) {
            EXPECT_TRUE(stdfs::is_directory(Folder() / c.folder)) << "not the store's: left alone";
        }
        // The numbers grow from there.
        EXPECT_EQ(MakePoint(L"after"), next + 1);
    }
}

// Each kind of damage is reported, refused and leaves the prefix and the
// damaged file as they were.
TEST_F(RestoreTest, DamageIsReportedAndNeverApplied)
{
    struct Case {
        const char* name;
        bool indexDamage;
        std::function<void(const stdfs::path& point, const stdfs::path& index)> damage;
    };
    const Case cases[] = {
        {"short file", false,
         [](const stdfs::path& point, const stdfs::path&) {
             std::string s = ReadFile(point / "system.reg");
             WriteFile(point / "system.reg", s.substr(0, s.size() - 10));
         }},
        {"flipped byte", false,
         [](const stdfs::path& point, const stdfs::path&) {
             std::string s = ReadFile(point / "user.reg");
             s[s.size() / 2] ^= 0x01;
             WriteFile(point / "user.reg", s);
         }},
        {"missing file", false,
         [](const stdfs::path& point, const stdfs::path&) { stdfs::remove(point / "userdef.reg"); }},
        {"garbage index", true,
         [](const stdfs::path&, const stdfs::path& index) { WriteFile(index, "\x01garbage\n"); }},
        {"path outside", true,
         [](const stdfs::path&, const stdfs::path& index) {
             std::string s = ReadFile(index);
             const std::size_t at = s.find("file user.reg");
             s.replace(at, 13, "file ../../user.reg");
             WriteFile(index, s);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        stdfs::remove_all(Folder(), ec);
        for (const char* h : kHives)
            stdfs::copy_file(regtest::FixtureDir() / h, prefix_ / h, stdfs::copy_options::overwrite_existing);
        testsupport::ResetRegistry();
        PlantKeyToDelete();
        const DWORD seq = MakePoint(L"damaged");
        ChangeRegistry();
        const Files current = Hives();
        const stdfs::path index = Folder() / "index";
        c.damage(Folder() / ("RP" + std::to_string(seq)), index);
        const std::string indexBytes = ReadFile(index);
        log_.clear();

        EXPECT_EQ(rp::RollBack(seq), ERROR_FILE_CORRUPT);
        EXPECT_EQ(Hives(), current);
        EXPECT_EQ(ReadFile(index), indexBytes);
        EXPECT_NE(log_.find(L"restore: "), std::wstring::npos) << "not reported";
        std::vector<rp::RestorePoint> points;
        if (!c.indexDamage) {
            // No Undo point was made for a roll back that did not happen.
            EXPECT_EQ(List().size(), 1u);
            continue;
        }
        EXPECT_EQ(rp::List(&points), ERROR_FILE_CORRUPT);
        EXPECT_EQ(rp::Remove(seq), ERROR_FILE_CORRUPT);
        EXPECT_EQ(ReadFile(index), indexBytes);
        // A new point keeps the damaged index aside and takes a new number.
        const DWORD next = MakePoint(L"after the damage");
        EXPECT_GT(next, seq);
        bool keptAside = false;
        for (const auto& item : stdfs::directory_iterator(Folder()))
            keptAside = keptAside || (item.path().filename().string().rfind("index.damaged-", 0) == 0 &&
                                      ReadFile(item.path()) == indexBytes);
        EXPECT_TRUE(keptAside);
        ASSERT_EQ(List().size(), 1u);
        EXPECT_EQ(List()[0].sequenceNumber, next);
    }
}

TEST_F(RestoreTest, NothingIsMadeOrRolledBackWhileAWineServerHoldsThePrefix)
{
    const DWORD seq = MakePoint(L"before the server");
    ChangeRegistry();
    const Files current = Hives();
    FakeWineServer();
    EXPECT_TRUE(reg::WineServerHolds(prefix_));
    DWORD other = 0;
    EXPECT_EQ(rp::Begin(L"refused", rp::MODIFY_SETTINGS, &other), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(rp::RollBack(seq), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(Hives(), current);
    ASSERT_EQ(List().size(), 1u);
    EXPECT_FALSE(stdfs::exists(Folder() / ("RP" + std::to_string(seq + 1))));
}

// The client library of the program folder, bound by name as programs do.
TEST_F(RestoreTest, ClientLibraryByName)
{
    platform::lib::SetProgramFolder(TAVLO_PROGRAM_DIR);
    platform::lib::HMODULE lib = platform::lib::LoadLibrary(rp::kClientLibrary);
    ASSERT_NE(lib, nullptr);
    auto set = reinterpret_cast<rp::SetRestorePointFn>(
        platform::lib::GetProcAddress(lib, rp::kSetRestorePointExport));
    auto remove = reinterpret_cast<rp::RemoveRestorePointFn>(
        platform::lib::GetProcAddress(lib, rp::kRemoveRestorePointExport));
    ASSERT_NE(set, nullptr);
    ASSERT_NE(remove, nullptr);

    rp::RESTOREPOINTINFOW info{};
    rp::STATEMGRSTATUS status{};
    info.dwEventType = rp::BEGIN_SYSTEM_CHANGE;
    info.dwRestorePtType = rp::MODIFY_SETTINGS;
    std::fill(std::begin(info.szDescription), std::end(info.szDescription), L'x'); // no terminator
    ASSERT_EQ(set(&info, &status), TRUE);
    // The records are packed: their fields are copied out before they are
    // compared (a reference to a misaligned field is undefined).
    const DWORD begun = status.nStatus;
    const std::int64_t sequence = status.llSequenceNumber;
    EXPECT_EQ(begun, DWORD(ERROR_SUCCESS));
    EXPECT_GT(sequence, 0);
    info.dwEventType = rp::END_SYSTEM_CHANGE;
    info.llSequenceNumber = status.llSequenceNumber;
    ASSERT_EQ(set(&info, &status), TRUE);
    std::vector<rp::RestorePoint> points = List();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].description, std::wstring(255, L'x'));
    EXPECT_EQ(points[0].eventType, rp::END_SYSTEM_CHANGE);

    // Failures come back in the status.
    info.llSequenceNumber = 999;
    EXPECT_EQ(set(&info, &status), FALSE);
    EXPECT_EQ(status.nStatus, ERROR_INVALID_DATA);
    info.dwEventType = 7;
    EXPECT_EQ(set(&info, &status), FALSE);
    EXPECT_EQ(set(nullptr, &status), FALSE);
    EXPECT_EQ(status.nStatus, ERROR_INVALID_PARAMETER);

    EXPECT_EQ(remove(points[0].sequenceNumber), ERROR_SUCCESS);
    EXPECT_EQ(remove(points[0].sequenceNumber), ERROR_INVALID_DATA);
    EXPECT_TRUE(List().empty());
    platform::lib::FreeLibrary(lib);
}

} // namespace

namespace {

// Files that a roll back leaves beside the hives when it is cut short: any
// named after a hive but the user's own "<hive>.rollback".
std::vector<std::string> Leftovers(const stdfs::path& prefix)
{
    std::vector<std::string> out;
    for (const auto& entry : stdfs::directory_iterator(prefix)) {
        const std::string name = entry.path().filename().string();
        for (const char* h : kHives)
            if (name != h && name.starts_with(std::string(h) + ".") && name != std::string(h) + ".rollback")
                out.push_back(name);
    }
    return out;
}

} // namespace

// Killed at each step, a roll back leaves every hive as it was or (once its
// journal is written) is finished by the next start, which says what it did.
// The same holds for hives moved out of the prefix and linked back: the
// copies go beside the files the links lead to, the links stay. The user's
// own files named "<hive>.rollback" beside them are no copies of a roll
// back: none is written over, removed or spoken of, and the hive writer's
// clean-up of killed writes leaves the copies a journal still needs.
TEST_F(RestoreTest, AKilledRollBackIsFinishedOrUndoneAtTheNextStart)
{
    const Files before = Hives();
    const DWORD point = MakePoint(L"Before the change");
    ChangeRegistry();
    const Files changed = Hives();
    ASSERT_EQ(reg::Flush(), 0);

    const stdfs::path away = base_ / "hives";
    for (const bool linked : {false, true}) {
        stdfs::path files[3] = {prefix_ / kHives[0], prefix_ / kHives[1], prefix_ / kHives[2]};
        if (linked) {
            stdfs::create_directories(away);
            for (int i = 0; i < 2; ++i) {
                stdfs::rename(files[i], away / kHives[i]);
                files[i] = away / kHives[i];
            }
            stdfs::create_symlink(files[0], prefix_ / kHives[0]);
            stdfs::create_symlink(stdfs::path("..") / "hives" / kHives[1], prefix_ / kHives[1]);
        }
        const auto left = [&] {
            std::vector<std::string> all = Leftovers(prefix_);
            if (linked)
                for (const std::string& name : Leftovers(away))
                    all.push_back(name);
            return all;
        };
        // Steps: 0 copies staged, 1 journal written, 2..4 after each rename.
        for (int step = 0; step <= 4; ++step) {
            SCOPED_TRACE(std::string(linked ? "linked hives, " : "") + "killed at step " +
                         std::to_string(step));
            std::map<stdfs::path, std::string> users;
            for (int i = 0; i < 3; ++i) {
                WriteFile(files[i], changed[i]);
                users[files[i].string() + ".rollback"] = "the user's " + files[i].string();
                users[prefix_ / (std::string(kHives[i]) + ".rollback")] =
                    std::string("the user's ") + kHives[i];
            }
            for (const auto& [file, bytes] : users)
                WriteFile(file, bytes);
            testsupport::ResetRegistry();
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (step <= 1)
                    testsupport::KillAtRename(Folder() / "rollback.journal", step == 1);
                else
                    testsupport::KillAtRename(files[step - 2], true);
                rp::RollBack(point);
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            EXPECT_TRUE(!left().empty() || stdfs::exists(Folder() / "rollback.journal"));
            for (const stdfs::path& file : files)
                EXPECT_EQ(platform::hostfile::RemoveLeftovers(file), 0u) << file;

            std::wstring report;
            EXPECT_EQ(rp::FinishRollBack(&report), ERROR_SUCCESS);
            EXPECT_EQ(Hives(), step == 0 ? changed : before);
            EXPECT_NE(report.find(step == 0 ? L"as it was before" : L"has now been finished"),
                      std::wstring::npos)
                << platform::text::ToUtf8(report);
            EXPECT_TRUE(left().empty());
            EXPECT_FALSE(stdfs::exists(Folder() / "rollback.journal"));
            EXPECT_EQ(stdfs::is_symlink(prefix_ / kHives[0]), linked);
            EXPECT_EQ(stdfs::is_symlink(prefix_ / kHives[1]), linked);
            // Nothing left to do: nothing said.
            EXPECT_EQ(rp::FinishRollBack(&report), ERROR_SUCCESS);
            EXPECT_TRUE(report.empty()) << platform::text::ToUtf8(report);
            for (const auto& [file, bytes] : users)
                EXPECT_EQ(ReadFile(file), bytes) << file;
        }
    }
}

// An older Tavlo named its copies "<hive>.rollback". Without a journal such
// a file may be the user's: it stays and nothing is said. With the journal
// that older roll back wrote, the files are its copies and the roll back is
// finished.
TEST_F(RestoreTest, AnOlderRollBackIsFinishedOnlyByItsJournal)
{
    const Files before = Hives();
    const DWORD point = MakePoint(L"Before the change");
    ChangeRegistry();
    ASSERT_EQ(reg::Flush(), 0);
    const Files changed = Hives();
    const Files saved = Snapshot(point);
    for (int i = 0; i < 3; ++i)
        WriteFile(prefix_ / (std::string(kHives[i]) + ".rollback"), saved[i]);
    testsupport::ResetRegistry();

    std::wstring report;
    EXPECT_EQ(rp::FinishRollBack(&report), ERROR_SUCCESS);
    EXPECT_TRUE(report.empty()) << platform::text::ToUtf8(report);
    EXPECT_EQ(Hives(), changed);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(ReadFile(prefix_ / (std::string(kHives[i]) + ".rollback")) == saved[i]) << kHives[i];

    WriteFile(Folder() / "rollback.journal",
              "TAVLO ROLL BACK 1\n" + std::to_string(point) +
                  "\nreplace system.reg\nreplace user.reg\nreplace userdef.reg\n");
    EXPECT_EQ(rp::FinishRollBack(&report), ERROR_SUCCESS);
    EXPECT_NE(report.find(L"has now been finished"), std::wstring::npos) << platform::text::ToUtf8(report);
    EXPECT_EQ(Hives(), before);
    EXPECT_TRUE(Leftovers(prefix_).empty());
    for (const char* hive : kHives)
        EXPECT_FALSE(stdfs::exists(prefix_ / (std::string(hive) + ".rollback"))) << hive;
    EXPECT_FALSE(stdfs::exists(Folder() / "rollback.journal"));
}

// A roll back whose write fails (each write in turn, for want of room)
// before it changed a hive takes back the Undo point it made: the index is
// as it was, no copy or point folder is left, the hives are untouched, and
// the failure names the disk's folder and the room the roll back needs.
TEST_F(RestoreTest, ARollBackThatFailsTakesBackItsUndoPointAndSaysWhatItNeeds)
{
    const DWORD point = MakePoint(L"Before the change");
    ChangeRegistry();
    ASSERT_EQ(reg::Flush(), 0);
    const Files changed = Hives();
    const std::string index = ReadFile(Folder() / "index");
    // The Undo point's copies of the hives, and the point's copies beside them.
    std::uint64_t bytes = 0;
    for (const std::string& hive : changed)
        bytes += hive.size();
    for (const std::string& hive : Snapshot(point))
        bytes += hive.size();
    long failed = 0;
    for (long n = 0; n < 64; ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + " failing");
        testsupport::FailWriteStep(testsupport::WriteStep::Write, n);
        rp::RollBackFailure failure;
        const DWORD r = rp::RollBack(point, &failure);
        testsupport::DisarmWriteFault();
        if (r == ERROR_SUCCESS)
            break; // the hives were replaced before the write that failed
        ++failed;
        EXPECT_EQ(r, DWORD(ERROR_DISK_FULL));
        EXPECT_FALSE(failure.hivesChanged);
        EXPECT_EQ(failure.folder, prefix_);
        EXPECT_EQ(failure.neededBytes, bytes);
        EXPECT_GT(failure.freeBytes, 0u);
        EXPECT_EQ(Hives(), changed);
        EXPECT_EQ(ReadFile(Folder() / "index"), index);
        std::vector<std::string> folders;
        for (const auto& entry : stdfs::directory_iterator(Folder()))
            if (entry.is_directory())
                folders.push_back(entry.path().filename().string());
        EXPECT_EQ(folders, std::vector<std::string>{"RP" + std::to_string(point)});
        EXPECT_TRUE(Leftovers(prefix_).empty());
    }
    EXPECT_GE(failed, 4) << "the Undo point's copies, its index and the point's copies";
}

TEST_F(RestoreTest, APointCutShortWhileItWasMadeGoesAtTheNextStart)
{
    const DWORD whole = MakePoint(L"whole");
    const DWORD cut = whole + 1;
    const stdfs::path staging = Folder() / ("RP" + std::to_string(cut) + ".new");
    ASSERT_EQ(reg::Flush(), 0);
    testsupport::ResetRegistry();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        testsupport::KillAtRename(Folder() / ("RP" + std::to_string(cut)), false);
        DWORD seq = 0;
        rp::Begin(L"cut short", rp::MODIFY_SETTINGS, &seq);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_TRUE(stdfs::exists(staging / "system.reg")) << "the killed maker left its copies";

    std::wstring report;
    EXPECT_EQ(rp::FinishRollBack(&report), ERROR_SUCCESS);
    EXPECT_FALSE(stdfs::exists(staging));
    EXPECT_TRUE(report.empty()) << "nothing the user has to know";
    const std::vector<rp::RestorePoint> points = List();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].sequenceNumber, whole);
    EXPECT_EQ(Snapshot(whole), Hives());
    EXPECT_GT(MakePoint(L"after"), cut) << "the number stays spent";
}
