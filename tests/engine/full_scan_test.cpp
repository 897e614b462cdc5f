// full_scan_test.cpp - the malware clean's road through the host with the
// real plug-ins: StartMalwareScan walks the temporary prefix's fixed drive
// and finds the planted harmless file, registry value, hosts line and hook,
// each with its malware data; cleaning all of them fills one quarantine
// entry. Pause, resume and both stops, in the definitions broadcast and in
// the disk walk, release the job and complete it.
#include <dlfcn.h>

#include <set>
#include <tuple>

#include "ILoggingManager.h"
#include "IQuarantineManager.h"
#include "LoggingManager.h"
#include "engine_fixture.h"
#include "tests/support/DeepFolders.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/ReservedNames.h"

namespace {

using namespace enginetest;
using testsupport::ReadBytes;
using testsupport::WriteBytes;
using namespace std::string_literals;

const std::wstring kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kMain = L"Software\\Microsoft\\Internet Explorer\\Main";
const std::wstring kHostsWin = L"C:\\windows\\system32\\drivers\\etc\\hosts";

// A receiver that can hold the job at one finding: when the finding's item
// ends with `trigger`, it waits until the test has the job id, pauses the
// job and tells the test.
class HoldingHandler final : public IScanManagerResultHandler {
public:
    HoldingHandler(IScanManager* manager, std::wstring trigger)
        : m_manager(manager), m_trigger(std::move(trigger))
    {
    }
    LONG AddRef() override { return m_refs.Add(); }
    LONG Release() override { return m_refs.Drop(); } // lives on the test's stack
    LONG AddResult(ITraceResult* finding) override
    {
        const std::wstring item = finding->GetItemPath();
        m_items.push_back(item);
        if (!m_trigger.empty() && item.size() >= m_trigger.size() &&
            item.compare(item.size() - m_trigger.size(), m_trigger.size(), m_trigger) == 0) {
            m_haveId.Wait();
            m_manager->Pause(m_id);
            m_paused.Set();
        }
        return 1;
    }
    void OnScanComplete(LONG value) override
    {
        ++m_completions;
        m_completedWith = value;
        m_done.Set();
    }

    void Started(LONG id)
    {
        m_id = id;
        m_haveId.Set();
    }

    IScanManager* m_manager;
    std::wstring m_trigger;
    LONG m_id = 0;
    platform::Event m_haveId{true, false};
    platform::Event m_paused{true, false};
    platform::Event m_done{true, false};
    std::atomic<int> m_completions{0};
    std::atomic<LONG> m_completedWith{-1};
    std::vector<std::wstring> m_items;
    RefCount m_refs;
};

class FullScan : public EngineFixture {
protected:
    // Plants the machine and names its definitions; the malware is
    // "Trojan.Planted" with threat level 5.
    testsupport::DefinitionsScript Plant()
    {
        evil_ = "MZ\x90\x00 harmless bytes that a definition names by place"s;
        drop_ = "MZ\x90\x00 harmless bytes found anywhere by their digest, no place"s;
        // The prefix is the program's: what an earlier test left goes first.
        stdfs::remove_all(drive_ / "walk");
        WriteBytes(drive_ / "scan" / "evil.exe", evil_);
        WriteBytes(drive_ / "walk" / "deep" / "drop.exe", drop_);
        // The same bytes outside the machine, reachable only through links:
        // never walked.
        const stdfs::path outside =
            spinetest::TempPrefix::Base() / ("host-side-" + std::to_string(::getpid()));
        WriteBytes(outside / "dir" / "drop.exe", drop_);
        WriteBytes(outside / "file.exe", drop_);
        stdfs::create_directory_symlink(outside / "dir", drive_ / "walk" / "linked-dir");
        stdfs::create_symlink(outside / "file.exe", drive_ / "walk" / "linked.exe");

        WriteBytes(drive_ / "windows" / "system32" / "drivers" / "etc" / "hosts",
                   "127.0.0.1 localhost\r\n0.0.0.0 evil.example\r\n");
        PlantValue(reg::HKEY_LOCAL_MACHINE, kMain, KEY_WOW64_64KEY, L"Start Page", REG_SZ,
                   L"http://bad.example/");
        // Starts the planted file: the hook specialist reports it.
        PlantValue(reg::HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_64KEY, L"EvilStart", REG_SZ,
                   L"C:\\scan\\evil.exe");

        testsupport::DefinitionsScript defs;
        const int trojan = defs.Malware("Trojan.Planted", 5);
        const int fileJoin = defs.Join(trojan, kFileGuid);
        FileDefinition(defs, fileJoin, "C:\\scan", "evil.exe", drive_ / "scan" / "evil.exe");
        FileDefinition(defs, fileJoin, "C:\\nowhere", "[random name]", drive_ / "walk" / "deep" / "drop.exe");
        defs.HostsLine(defs.Join(trojan, kHostsGuid), "0.0.0.0", "evil.example");
        const int valueJoin = defs.Join(trojan, kValueGuid);
        const int mainKey = defs.Key(0, "Software\\Microsoft\\Internet Explorer\\Main", 3);
        defs.Value(valueJoin, mainKey, "Start Page", "http://good.example/", "");
        defs.Join(trojan, "50D011F9-ED9C-406C-B831-B0D84DA3014A"); // the hook specialist
        return defs;
    }

    std::string evil_, drop_;
};

TEST_F(FullScan, FindsThePlantedItemsAndCleanQuarantinesThemInOneEntry)
{
    ASSERT_NO_FATAL_FAILURE(Start(Plant()));
    auto* handler = new CResultsHandler;
    const LONG id = StartMalwareScan(host_->GetScanManager(), handler);
    ASSERT_GT(id, 0);
    EXPECT_EQ(handler->ScanJobId(), id);
    ASSERT_EQ(handler->DoneEvent().Wait(INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(handler->State(), RESULTS_SCAN_FOUND);

    std::multiset<std::tuple<std::wstring, LONG>> found;
    CTraceResultList& findings = handler->Findings();
    for (LONG i = 0; i < findings.GetCount(); ++i) {
        ITraceResult* f = findings.GetAt(i);
        found.insert({f->GetCategory() == 3 ? L"hook" : f->GetItemPath(), f->GetCategory()});
        EXPECT_EQ(f->GetMalwareName(), L"Trojan.Planted");
        EXPECT_EQ(f->GetMalwareId(), 1);
        EXPECT_EQ(f->GetThreatLevel(), 5);
        f->SetSelected(1);
    }
    const std::multiset<std::tuple<std::wstring, LONG>> expected = {
        {L"c:\\scan\\evil.exe", 0},
        {L"c:\\walk\\deep\\drop.exe", 0},
        {kHostsWin, 2},
        {L"software\\microsoft\\internet explorer\\main\\start page", 1},
        {L"hook", 3},
    };
    EXPECT_EQ(found, expected);
    // The job tells its end before it leaves the table; once no job runs,
    // nothing holds the definitions.
    host_->GetScanManager()->StopAllScans();
    EXPECT_EQ(LockCount(), 0);
    EXPECT_EQ(CScanManagerSingleton::Instance().JobCount(), 0u);

    handler->DoneEvent().Reset();
    host_->GetCleanManager()->Clean(handler->ScanJobId(), &handler->Findings(), handler->CleanHandler());
    ASSERT_EQ(handler->DoneEvent().Wait(INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(handler->State(), RESULTS_CLEANED);
    EXPECT_EQ(handler->CleanResult(), 1);
    EXPECT_EQ(handler->Cleaned().GetCount(), LONG(expected.size()));

    testsupport::ResetRegistry();
    EXPECT_FALSE(stdfs::exists(drive_ / "scan" / "evil.exe"));
    EXPECT_FALSE(stdfs::exists(drive_ / "walk" / "deep" / "drop.exe"));
    // What lies behind the links was never touched.
    EXPECT_EQ(
        ReadBytes(spinetest::TempPrefix::Base() / ("host-side-" + std::to_string(::getpid())) / "file.exe"),
        drop_);
    EXPECT_EQ(ValueOf(reg::HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_64KEY, L"EvilStart").first, 0u);
    EXPECT_EQ(ReadBytes(drive_ / "windows" / "system32" / "drivers" / "etc" / "hosts"),
              "127.0.0.1 localhost\r\n");

    QuarantineEntryList* entries = host_->GetQuarantineManager()->LoadAllEntries();
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries->size(), 1u);
    host_->GetQuarantineManager()->FreeEntries(entries);

    Finish();
    EXPECT_EQ(CCleanManagerSingleton::Peek(), nullptr);
    delete handler;
}

// A chain of folders as deep as host paths reach, walked by the scan's own
// thread on a small stack (far less than its frames per folder would need):
// the walk keeps its way down on a list of its own and finds the file at the
// bottom by its digest.
TEST_F(FullScan, ADeepChainIsWalkedOffTheStack)
{
    ASSERT_NO_FATAL_FAILURE(Start(Plant()));
    const stdfs::path chain = drive_ / "chain";
    const int levels = testsupport::LevelsWithinPathLimit(chain);
    ASSERT_TRUE(testsupport::MakeFolderChain(chain, levels, "d", "bottom.exe", drop_));
    HoldingHandler handler(host_->GetScanManager(), L"");
    {
        const testsupport::SmallThreadStacks stacks(256 << 10);
        ASSERT_TRUE(stacks.Active());
        auto options = Ref<IScanOptions>::Adopt(host_->GetScanManager()->CreateScanOptions());
        options->SetOption4(1);
        options->SetOption11(1);
        options->AddPath(L"C:\\chain");
        handler.Started(host_->GetScanManager()->Scan(&handler, options.get()));
        ASSERT_GT(handler.m_id, 0);
        ASSERT_EQ(handler.m_done.Wait(INFINITE), WAIT_OBJECT_0);
    }
    EXPECT_EQ(handler.m_items,
              std::vector<std::wstring>{testsupport::ChainPath(L"c:\\chain", levels) + L"\\bottom.exe"});
    host_->GetScanManager()->StopAllScans();
    stdfs::remove_all(chain);
    Finish();
}

TEST_F(FullScan, PauseResumeAndStopsReleaseTheJob)
{
    ASSERT_NO_FATAL_FAILURE(Start(Plant()));
    IScanManager* scans = host_->GetScanManager();
    // A job tells its end before it lets go of its handler: the handlers
    // live until no job runs.
    std::vector<std::unique_ptr<HoldingHandler>> handlers;
    auto start = [&](HoldingHandler& handler) {
        auto options = Ref<IScanOptions>::Adopt(scans->CreateScanOptions());
        options->SetOption4(1);
        options->SetOption11(1);
        options->AddPath(L"C:\\");
        handler.Started(scans->Scan(&handler, options.get()));
        EXPECT_GT(handler.m_id, 0);
    };

    {
        SCOPED_TRACE("paused in the walk, then resumed: the walk goes on to its end");
        HoldingHandler& handler =
            *handlers.emplace_back(std::make_unique<HoldingHandler>(scans, L"drop.exe"));
        start(handler);
        ASSERT_EQ(handler.m_paused.Wait(INFINITE), WAIT_OBJECT_0);
        LONG kind = -1, count = -1;
        std::wstring text;
        scans->GetScanStatus(handler.m_id, &kind, &text, &count);
        EXPECT_GT(count, 0);
        scans->Resume(handler.m_id);
        ASSERT_EQ(handler.m_done.Wait(INFINITE), WAIT_OBJECT_0);
        EXPECT_GE(handler.m_completedWith.load(), count);
        EXPECT_EQ(handler.m_items.size(), 2u); // evil.exe by place, drop.exe in the walk
    }
    {
        SCOPED_TRACE("paused in the walk, then StopScaning");
        HoldingHandler& handler =
            *handlers.emplace_back(std::make_unique<HoldingHandler>(scans, L"drop.exe"));
        start(handler);
        ASSERT_EQ(handler.m_paused.Wait(INFINITE), WAIT_OBJECT_0);
        scans->StopScaning(handler.m_id);
        ASSERT_EQ(handler.m_done.Wait(INFINITE), WAIT_OBJECT_0);
        EXPECT_GT(handler.m_completedWith.load(), 0);
        scans->StopScaning(handler.m_id); // stopped already: nothing more
        scans->StopScaning(999);          // no such job
    }
    {
        SCOPED_TRACE("paused in the definitions broadcast, then StopAllScans");
        HoldingHandler& handler =
            *handlers.emplace_back(std::make_unique<HoldingHandler>(scans, L"evil.exe"));
        start(handler);
        ASSERT_EQ(handler.m_paused.Wait(INFINITE), WAIT_OBJECT_0);
        scans->StopAllScans();
        EXPECT_TRUE(handler.m_done.IsSet());
        // Stopped before the walk: nothing of the walk was reported.
        EXPECT_EQ(handler.m_items, std::vector<std::wstring>{L"c:\\scan\\evil.exe"});
    }
    scans->StopAllScans();
    EXPECT_EQ(CScanManagerSingleton::Instance().JobCount(), 0u);
    EXPECT_EQ(LockCount(), 0);
    Finish();
}

TEST_F(FullScan, SingleFileScansReportTheFileWithItsMalware)
{
    ASSERT_NO_FATAL_FAILURE(Start(Plant()));
    IScanManager* scans = host_->GetScanManager();
    std::vector<std::unique_ptr<HoldingHandler>> handlers;

    // A file job on its own thread.
    HoldingHandler& byPath = *handlers.emplace_back(std::make_unique<HoldingHandler>(scans, L""));
    ASSERT_GT(scans->StartFileScanByPath(L"C:\\walk\\deep\\drop.exe", &byPath), 0);
    ASSERT_EQ(byPath.m_done.Wait(INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(byPath.m_items, std::vector<std::wstring>{L"c:\\walk\\deep\\drop.exe"});
    EXPECT_EQ(byPath.m_completedWith.load(), 1);

    // The filter driver's one-file scan runs on the caller's thread: it has
    // ended when the call returns.
    std::wstring path = L"C:\\walk\\deep\\drop.exe";
    CExtUnknown* object = nullptr;
    host_->GetInterface(IID_IFileUtil, &object);
    auto files = Ref<IFileUtil>::Adopt(static_cast<IFileUtil*>(object));
    auto entry = Ref<IFileEntry>::Adopt(files->NewFileEntry(path, FALSE));
    entry->SetSize(DWORD(drop_.size()), 0);
    HoldingHandler& forFilter = *handlers.emplace_back(std::make_unique<HoldingHandler>(scans, L""));
    EXPECT_GT(scans->ScanFileForFilter(entry.get(), &forFilter), 0);
    EXPECT_TRUE(forFilter.m_done.IsSet());
    EXPECT_EQ(forFilter.m_items.size(), 1u);

    scans->StopAllScans();
    EXPECT_EQ(CScanManagerSingleton::Instance().JobCount(), 0u);
    EXPECT_EQ(LockCount(), 0);
    Finish();
}

// A file whose name holds a character Windows reserves cannot hide from the
// walk: each is found under the name Wine shows the machine's programs, read
// by its host name. The clean works by Windows paths, which cannot reach such
// a file or lead to another one: it leaves every one of them, and the file
// that the path of "back\slash.txt" names, alone. A malware goes whole or not
// at all, so the one file the clean could reach is given back too.
TEST_F(FullScan, NamesWindowsReservesAreFoundAsWineShowsThemAndNoOtherFileIsCleaned)
{
    TAVLO_REQUIRE_WINE();
    const stdfs::path folder = drive_ / "reserved";
    stdfs::remove_all(folder);
    ASSERT_TRUE(testsupport::ReservedNames::PlantInto(folder));
    WriteBytes(folder / "back" / "slash.txt", "another file, which no definition names");
    testsupport::DefinitionsScript defs;
    FileDefinition(defs, defs.Join(defs.Malware("Trojan.Reserved", 5), kFileGuid), "C:\\nowhere",
                   "[random name]", folder / "plain.txt");
    ASSERT_NO_FATAL_FAILURE(Start(defs));

    auto* handler = new CResultsHandler;
    ASSERT_GT(StartMalwareScan(host_->GetScanManager(), handler), 0);
    ASSERT_EQ(handler->DoneEvent().Wait(INFINITE), WAIT_OBJECT_0);
    std::vector<std::wstring> found;
    CTraceResultList& findings = handler->Findings();
    for (LONG i = 0; i < findings.GetCount(); ++i) {
        found.push_back(findings.GetAt(i)->GetItemPath());
        findings.GetAt(i)->SetSelected(1);
    }
    EXPECT_EQ(testsupport::ReservedNames::Below(found, L"C:\\reserved"), testsupport::ReservedNames::Shown());
    host_->GetScanManager()->StopAllScans();

    handler->DoneEvent().Reset();
    host_->GetCleanManager()->Clean(handler->ScanJobId(), &handler->Findings(), handler->CleanHandler());
    ASSERT_EQ(handler->DoneEvent().Wait(INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(ReadBytes(folder / "plain.txt"), testsupport::ReservedNames::Bytes())
        << "the file its path names is taken back with the rest of its malware";
    for (const auto& entry : stdfs::directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        EXPECT_EQ(ReadBytes(entry.path()), testsupport::ReservedNames::Bytes()) << entry.path();
    }
    EXPECT_EQ(ReadBytes(folder / "back" / "slash.txt"), "another file, which no definition names");
    EXPECT_EQ(std::distance(stdfs::directory_iterator(folder), stdfs::directory_iterator()),
              std::ptrdiff_t(testsupport::ReservedNames::Shown().size() + 1))
        << "every file, and the folder \"back\"";
    Finish();
    delete handler;
}

// One engine runs scan after scan: once each scan's results are released,
// no finding stays alive, and the event queue stops at its cap.
TEST_F(FullScan, ScanAfterScanInOneEngineKeepsNoFindings)
{
    ASSERT_NO_FATAL_FAILURE(Start(Plant()));
    void* module = ::dlopen((program_ / "Sentinel.zxm").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(module, nullptr) << "the engine has the file specialist's module loaded";
    auto liveFindings = reinterpret_cast<long (*)()>(::dlsym(module, "SentinelLiveFindings"));
    ASSERT_NE(liveFindings, nullptr);
    IScanManager* scans = host_->GetScanManager();
    auto* logging = static_cast<CLoggingManager*>(host_->GetLoggingManager());
    ASSERT_NE(logging, nullptr);
    for (int i = 0; i < 20; ++i) {
        HoldingHandler handler(scans, L"");
        const LONG id = scans->StartFileScanByPath(L"C:\\walk\\deep\\drop.exe", &handler);
        ASSERT_GT(id, 0);
        ASSERT_EQ(handler.m_done.Wait(INFINITE), WAIT_OBJECT_0);
        ASSERT_EQ(handler.m_items.size(), 1u);
        scans->StopAllScans(); // the job has let go of the handler
        EXPECT_GE(liveFindings(), 1) << "kept for a clean of the scan";
        scans->ReleaseResults(id);
        EXPECT_EQ(liveFindings(), 0) << "scan " << i;
        // Another engine's events fill the queue meanwhile.
        for (int e = 0; e < 200; ++e)
            logging->LogEvent(L"FILE_FOUND", L"C:\\elsewhere.exe", 0, L"", L"");
    }
    EXPECT_EQ(logging->State().messages.size(), CLoggingManager::kMaxQueuedMessages);
    ::dlclose(module);
    Finish();
}

} // namespace
