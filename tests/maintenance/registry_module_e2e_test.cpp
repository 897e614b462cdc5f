// The registry road end to end through the facade, on a prefix with problems
// planted in several categories and both registry views: the scan reports
// them, the clean fixes them and backs them up, the backups give the registry
// back byte for byte (key times aside), a second scan finds nothing of what
// was fixed, and across a restart fixed problems that come back stay quiet
// and ignored ones stay ignored.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "../registry/categories/CategoryTestSupport.h"
#include "../registry/fixes/FixTestSupport.h"
#include "MaintTestSupport.h"
#include "maintenance/MaintEngine.h"
#include "maintenance/ScanResultObjects.h"
#include "platform/hostfile.h"
#include "platform/regkey.h"
#include "tests/support/RegistryReset.h"

namespace {

namespace stdfs = std::filesystem;
namespace reg = platform::reg;
using platform::text::ToUtf8;

const wchar_t kSid[] = L"S-1-5-21-0-0-0-1000";
const wchar_t kClass[] = L"{E2E00000-0000-4000-8000-000000000001}";
const wchar_t kAppIdClass[] = L"{E2E00000-0000-4000-8000-000000000002}";
const wchar_t kUninstall[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const wchar_t kAppPaths[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths";
const wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

using Recorder = mainttest::RoadRecorder;

struct Found {
    std::wstring key, valueName;
    REGPROBLEM_TYPE type;
    bool operator==(const Found&) const = default;
};

void PrintTo(const Found& f, std::ostream* os)
{
    *os << "{" << ToUtf8(f.key) << " | " << ToUtf8(f.valueName) << " | " << f.type << "}";
}

CRegistryProblem* ProblemOf(IScanResult* result)
{
    auto* registry = dynamic_cast<IScanResultRegistry*>(result);
    return registry ? registry->GetProblem() : nullptr;
}

class RegistryRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        stdfs::create_directories(prefix.DriveC() / "Tavlo");
        config.appName = L"Halvex";
        config.companyName = L"Tavlo";
        config.programFolder = L"C:\\Tavlo\\";
        config.userKeyPath = L"Software\\Tavlo\\Halvex\\";
        config.machineKeyPath = config.userKeyPath;
    }

    void Start()
    {
        MaintEngineOptions options;
        options.clock = &clock;
        engine = std::make_unique<CMaintEngine>(config, options);
        engine->GetScanManager()->AddEventReciever(&recorder);
        engine->GetScanManager()->AddResultReciever(&recorder);
        engine->AddCleanEventReciever(&recorder);
    }

    // A restart of the program: the engine goes (saving what it keeps), the
    // registry is read afresh from its files, a new engine comes.
    void Restart()
    {
        engine.reset();
        reg::Flush();
        testsupport::ResetRegistry();
        Start();
    }

    std::vector<IScanResult*> Scan() { return mainttest::ScanAndWait(*engine, recorder, kRegistryOnly); }

    static std::vector<Found> Problems(const std::vector<IScanResult*>& results)
    {
        std::vector<Found> found;
        for (IScanResult* r : results)
            if (CRegistryProblem* p = ProblemOf(r))
                found.push_back({p->key(), p->valueName(), p->type});
        return found;
    }

    static bool Has(const std::vector<Found>& found, const Found& one)
    {
        return std::find(found.begin(), found.end(), one) != found.end();
    }

    inline static const DWORD kRegistryOnly[] = {1, 0};

    cattest::CategoryPrefix prefix;
    mainttest::FakeClock clock;
    EngineConfig config;
    Recorder recorder;
    std::unique_ptr<CMaintEngine> engine;
};

} // namespace

TEST_F(RegistryRoad, ScanFixRestoreRescanAndRestart)
{
    using namespace fixtest;
    // ----------------------------------------------------------- planting
    const std::wstring classes = L"Software\\Classes\\";
    // 0: a class whose server file is gone, and one whose AppID names nothing
    PutString(reg::HKEY_LOCAL_MACHINE, classes + L"CLSID\\" + kClass, k64, L"", L"E2E Widget");
    PutString(reg::HKEY_LOCAL_MACHINE, classes + L"CLSID\\" + kClass + L"\\InprocServer32", k64, L"",
              L"C:\\gone\\e2e.dll");
    PutString(reg::HKEY_LOCAL_MACHINE, classes + L"CLSID\\" + kAppIdClass, k64, L"AppID",
              L"{E2E00000-0000-4000-8000-0000000000FF}");
    PutString(reg::HKEY_LOCAL_MACHINE, classes + L"CLSID\\" + kAppIdClass + L"\\LocalServer32", k64, L"",
              L"C:\\windows\\system32\\present.exe");
    prefix.File("windows/system32/present.exe");
    // 1: uninstall entries in both views, one with every kind of value
    const std::wstring product = std::wstring(kUninstall) + L"\\E2E Gone \u4e2d";
    PutString(reg::HKEY_LOCAL_MACHINE, product, k64, L"UninstallString", L"C:\\gone\\uninst.exe");
    PutString(reg::HKEY_LOCAL_MACHINE, product, k64, L"Display\"Name\"", L"E2E \"Gone\" \\ Gr\u00fc\u00dfe");
    Put(reg::HKEY_LOCAL_MACHINE, product, k64, L"DisplayIcon", REG_EXPAND_SZ, Wide(u"%ProgramFiles%\\g.ico"));
    Put(reg::HKEY_LOCAL_MACHINE, product, k64, L"Parts", REG_MULTI_SZ, Wide(std::u16string(u"a\0b", 3), 2));
    Put(reg::HKEY_LOCAL_MACHINE, product, k64, L"EstimatedSize", REG_DWORD, Bytes({0x10, 0x27, 0, 0}));
    Put(reg::HKEY_LOCAL_MACHINE, product, k64, L"Installed", REG_QWORD, Bytes({1, 2, 3, 4, 5, 6, 7, 8}));
    Put(reg::HKEY_LOCAL_MACHINE, product, k64, L"Marker", REG_NONE, {});
    Put(reg::HKEY_LOCAL_MACHINE, product, k64, L"Blob", REG_BINARY, std::vector<std::uint8_t>(4000, 0xA5));
    PutString(reg::HKEY_LOCAL_MACHINE, product + L"\\Components", k64, L"core", L"1");
    PutString(reg::HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\E2E Old32", k32, L"UninstallString",
              L"C:\\gone\\old32.exe");
    // 4: an application path
    PutString(reg::HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"\\e2egone.exe", k64, L"",
              L"C:\\gone\\e2egone.exe");
    // 6: a run value of the user
    PutString(reg::HKEY_CURRENT_USER, kRun, k64, L"E2E Gone", L"\"C:\\gone\\run.exe\" /min");
    // 8: a shortcut to nothing
    cattest::Shortcut(L"C:\\users\\tester\\Desktop\\E2E Gone.lnk", L"C:\\gone\\app.exe");
    // 9: an empty key of the user
    MakeKey(reg::HKEY_USERS, std::wstring(kSid) + L"\\Software\\E2EHollow\\Leaf", k64);
    // 10: a file association whose program is gone
    PutString(reg::HKEY_LOCAL_MACHINE, classes + L".e2ez", k64, L"", L"e2ezfile");
    PutString(reg::HKEY_LOCAL_MACHINE, classes + L"e2ezfile\\shell\\open\\command", k64, L"",
              L"\"C:\\gone\\open.exe\" \"%1\"");

    const std::vector<Found> planted = {
        {std::wstring(L"HKEY_CLASSES_ROOT\\CLSID\\") + kClass + L"\\InprocServer32", L"(Default)",
         REGPROBLEM_COM_ACTIVEX},
        {std::wstring(L"HKEY_CLASSES_ROOT\\CLSID\\") + kAppIdClass, L"AppID", REGPROBLEM_COM_ACTIVEX},
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", L"E2E Gone \u4e2d",
         REGPROBLEM_UNINSTALL},
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", L"E2E Old32",
         REGPROBLEM_UNINSTALL},
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths", L"e2egone.exe",
         REGPROBLEM_APP_PATHS},
        {L"HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run", L"E2E Gone",
         REGPROBLEM_STARTUP},
        {L"C:\\users\\tester\\Desktop\\E2E Gone.lnk", L"C:\\gone\\app.exe", REGPROBLEM_SHORTCUTS},
        {std::wstring(L"HKEY_USERS\\") + kSid + L"\\Software\\E2EHollow\\Leaf", L"(Default)",
         REGPROBLEM_EMPTY_KEYS},
        {L"HKEY_CLASSES_ROOT\\.e2ez", L"(Default)", REGPROBLEM_FILE_ASSOCIATIONS},
    };

    // --------------------------------------------------------------- scan
    Start();
    std::vector<IScanResult*> results = Scan();
    const std::vector<Found> first = Problems(results);
    for (const Found& p : planted)
        EXPECT_TRUE(Has(first, p)) << ::testing::PrintToString(p)
                                   << "\nfound: " << ::testing::PrintToString(first);

    // --------------------------------------------------------------- clean
    const Hives before = ReadHives(prefix.Root());
    for (IScanResult* r : results)
        r->SetChecked(1);
    DWORD noRestorePoint = 0;
    engine->GetCleanManager()->Clean(results, &noRestorePoint);
    ASSERT_EQ(recorder.cleanDone.Wait(120000), WAIT_OBJECT_0);
    for (IScanResult* r : results)
        EXPECT_EQ(r->GetCleanState(), 1u) << ToUtf8(ProblemOf(r)->ProblemText());

    // What the problems named is gone; what shares their keys stays.
    EXPECT_FALSE(
        KeyExists(reg::HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kClass + L"\\InprocServer32", k64));
    EXPECT_TRUE(KeyExists(reg::HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kClass, k64));
    EXPECT_FALSE(ValueExists(reg::HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kAppIdClass, k64, L"AppID"));
    EXPECT_TRUE(
        KeyExists(reg::HKEY_CLASSES_ROOT, std::wstring(L"CLSID\\") + kAppIdClass + L"\\LocalServer32", k64));
    EXPECT_FALSE(KeyExists(reg::HKEY_LOCAL_MACHINE, product, k64));
    EXPECT_FALSE(KeyExists(reg::HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"\\E2E Old32", k32));
    EXPECT_FALSE(KeyExists(reg::HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"\\e2egone.exe", k64));
    EXPECT_FALSE(ValueExists(reg::HKEY_CURRENT_USER, kRun, k64, L"E2E Gone"));
    EXPECT_FALSE(stdfs::exists(prefix.DriveC() / "users" / "tester" / "Desktop" / "E2E Gone.lnk"));
    EXPECT_FALSE(KeyExists(reg::HKEY_CURRENT_USER, L"Software\\E2EHollow", k64));
    EXPECT_FALSE(KeyExists(reg::HKEY_CLASSES_ROOT, L".e2ez", k64));

    // The backups: one .reg file per view, the shortcut list and its folder.
    const stdfs::path backup = prefix.DriveC() / "Tavlo" / "Backup";
    int reg64 = 0, reg32 = 0, lists = 0, folders = 0;
    for (const auto& entry : stdfs::directory_iterator(backup)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory())
            ++folders;
        else if (name.ends_with(".64Bit.reg"))
            ++reg64;
        else if (name.ends_with(".reg"))
            ++reg32;
        else if (name.ends_with(".bak"))
            ++lists;
        EXPECT_EQ(name.rfind("SorvaneBak_", 0), 0u) << name;
    }
    EXPECT_EQ(reg64, 1);
    EXPECT_EQ(reg32, 1);
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(folders, 1);

    // ------------------------------------------------------ second scan
    const std::vector<Found> second = Problems(Scan());
    for (const Found& p : planted)
        EXPECT_FALSE(Has(second, p)) << ::testing::PrintToString(p);
    for (const Found& p : first)
        EXPECT_FALSE(Has(second, p)) << ::testing::PrintToString(p);

    // ----------------------------------------------------------- restore
    std::vector<RegImportResult> imports;
    EXPECT_EQ(RestoreAllBackups(backup, &imports), 2);
    for (const RegImportResult& r : imports)
        EXPECT_EQ(r.code, LONG(ERROR_SUCCESS)) << ToUtf8(r.message) << " line " << r.line;
    const Hives after = ReadHives(prefix.Root());
    EXPECT_EQ(after.system, before.system);
    EXPECT_EQ(after.user, before.user);
    EXPECT_EQ(after.userdef, before.userdef);

    // ---------------------------------------------------------- restart
    // Problems that were fixed once and came back are not reported again;
    // an ignored problem stays ignored.
    PutString(reg::HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"\\e2eignored.exe", k64, L"",
              L"C:\\gone\\e2eignored.exe");
    Restart();
    const Found ignoredOne{L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths",
                           L"e2eignored.exe", REGPROBLEM_APP_PATHS};
    results = Scan();
    const std::vector<Found> third = Problems(results);
    for (const Found& p : planted)
        if (p.type != REGPROBLEM_SHORTCUTS) { // the shortcut stays in the backup folder
            EXPECT_FALSE(Has(third, p)) << ::testing::PrintToString(p);
        }
    ASSERT_TRUE(Has(third, ignoredOne));
    for (IScanResult* r : results)
        if (Problems({r}).front() == ignoredOne) {
            EXPECT_EQ(engine->GetScanManager()->GetIgnoreManager()->AddResult(r), 1u);
        }

    Restart();
    const std::vector<Found> fourth = Problems(Scan());
    EXPECT_FALSE(Has(fourth, ignoredOne));
    EXPECT_TRUE(KeyExists(reg::HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"\\e2eignored.exe", k64));
    EXPECT_TRUE(stdfs::exists(prefix.DriveC() / "Tavlo" / "multipledetction.dat"));
    EXPECT_TRUE(stdfs::exists(prefix.DriveC() / "Tavlo" / "ignorelist.db"));
    engine.reset();
}

namespace {

// Counts the writes of each hive file of a prefix: a write renames a new
// file of a name of its own (the hive's name, Tavlo's mark and six letters
// or digits) over the hive. The names it leaves differ, so the kernel never
// folds two such events into one, as it would two arrivals of "system.reg".
class HiveWrites {
public:
    explicit HiveWrites(const stdfs::path& prefix)
        : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          m_watch(::inotify_add_watch(m_fd, prefix.c_str(), IN_MOVED_FROM))
    {
    }
    ~HiveWrites() { ::close(m_fd); }
    bool Watching() const { return m_fd >= 0 && m_watch >= 0; }
    // Writes seen so far, by hive file.
    std::map<std::string, int> Take()
    {
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(m_fd, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                const std::string name = event->len > 0 ? event->name : "";
                if (const std::string hive = platform::hostfile::TemporaryFor(name); !hive.empty())
                    ++m_seen[hive];
                at += sizeof(inotify_event) + event->len;
            }
        return m_seen;
    }

private:
    int m_fd;
    int m_watch;
    std::map<std::string, int> m_seen;
};

} // namespace

// Fix All through the clean manager, as its button starts it: the registry
// results go to the module together and each changed hive is written once
// for all of them; an entry whose backup cannot be written fails alone, and
// each result says what its hive holds.
TEST_F(RegistryRoad, FixAllWritesEachHiveOnceAndReportsEachResultExactly)
{
    using namespace fixtest;
    constexpr int kEntries = 300;
    {
        reg::BatchScope once;
        for (int i = 0; i < kEntries; ++i)
            PutString(reg::HKEY_LOCAL_MACHINE,
                      std::wstring(kAppPaths) + L"\\gone" + std::to_wstring(i) + L".exe", k64, L"",
                      L"C:\\gone\\gone" + std::to_wstring(i) + L".exe");
        for (int i = 0; i < 20; ++i)
            PutString(reg::HKEY_CURRENT_USER, kRun, k64, L"Gone " + std::to_wstring(i), L"C:\\gone\\run.exe");
        // In the middle of the list: an entry holding a link key, which a
        // backup cannot carry, so it is not deleted.
        const std::wstring linked = std::wstring(kAppPaths) + L"\\gone150.exe\\Link";
        reg::Key link;
        ASSERT_EQ(reg::CreateKey(reg::HKEY_LOCAL_MACHINE, linked, KEY_ALL_ACCESS | k64, link.Put(), nullptr,
                                 REG_OPTION_CREATE_LINK),
                  LONG(ERROR_SUCCESS));
        reg::SetValue(link.get(), L"SymbolicLinkValue", REG_LINK,
                      Wide(u"\\Registry\\Machine\\Software\\Classes", 0));
    }
    Start();
    const std::vector<IScanResult*> results = Scan();
    ASSERT_EQ(results.size(), std::size_t(kEntries + 20)) << ::testing::PrintToString(Problems(results));

    HiveWrites writes(prefix.Root());
    ASSERT_TRUE(writes.Watching());
    for (IScanResult* r : results)
        r->SetChecked(1);
    DWORD noRestorePoint = 0;
    engine->GetCleanManager()->Clean(results, &noRestorePoint);
    ASSERT_EQ(recorder.cleanDone.Wait(120000), WAIT_OBJECT_0);
    EXPECT_EQ(recorder.cleanCode.load(), DWORD(kCleanFinishedOk));
    const std::map<std::string, int> seen = writes.Take();
    EXPECT_EQ(seen, (std::map<std::string, int>{{"system.reg", 1}, {"user.reg", 1}}));

    testsupport::ResetRegistry();
    for (IScanResult* r : results) {
        const CRegistryProblem* p = ProblemOf(r);
        const bool gone =
            p->type == REGPROBLEM_STARTUP
                ? !ValueExists(reg::HKEY_CURRENT_USER, kRun, k64, p->valueName())
                : !KeyExists(reg::HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"\\" + p->valueName(), k64);
        EXPECT_EQ(r->GetCleanState(), gone ? DWORD(kCleanStateCleaned) : DWORD(kCleanStateFailed))
            << ToUtf8(p->ProblemText());
        EXPECT_EQ(gone, p->valueName() != L"gone150.exe") << ToUtf8(p->ProblemText());
        if (!gone) {
            EXPECT_NE(r->GetCleanFailure().find(L"a link to another key"), std::wstring::npos)
                << ToUtf8(r->GetCleanFailure());
        }
    }
    engine.reset();
}
