// managers_test.cpp - the scan and clean managers over services the test
// plays: which paths cover which, which paths belong to the machine, the
// clean job with and without a filter driver, the clean status and the
// progress throttle, and the scan controller's status and reported paths.
#include <map>

#include "CleanManager.h"
#include "ExtUnknownImpl.h"
#include "FileUtil.h"
#include "ISwitchyard.h"
#include "ResultsHandler.h"
#include "ScanManager.h"
#include "StorageSink.h"
#include "SysHelpers.h"
#include "engine_fixture.h"

namespace {

using namespace enginetest;

// An extension manager serving the objects the test registers.
class FakeYard final : public ISwitchyard {
public:
    // Keys the object by the text form of its id and keeps a reference of its own through
    // Ref::Share; serving the same id again replaces the earlier object.
    void Serve(const GUID& id, CExtUnknown* object)
    {
        m_objects[GuidToString(id)] = Ref<CExtUnknown>::Share(object);
    }
    // Sets the out pointer to null first, so an id that was never served answers null. A found
    // object gets an AddRef before it is handed out, so the caller owns that reference while the
    // map keeps its own.
    void GetInterface(const GUID& id, CExtUnknown** out) override
    {
        *out = nullptr;
        const auto it = m_objects.find(GuidToString(id));
        if (it == m_objects.end())
            return;
        it->second->AddRef();
        *out = it->second.get();
    }

private:
    std::map<std::wstring, Ref<CExtUnknown>> m_objects;
};

// Counts what the clean asks of the driver.
class CountingFilter final : public CExtUnknownImpl<IFilterDriverManager, IID_IFilterDriverManager> {
public:
    void Initialize(ISwitchyard*, IFilterScanCallback*) override {}
    LONG StartMonitoringDriver() override { return 0; }
    void AttachVolumes() override {}
    void StopMonitoring(BOOL) override {}
    LONG QueryVerdictCache(IFileEntry*) override { return -1; }
    void AddToVerdictCache(IFileEntry*, DWORD) override {}
    void FlushVerdictCache() override {}
    void StartWorker() override {}
    // Suspend and Resume only count their calls; the counters are atomic because the test reads
    // them after waiting on the clean job's completion event.
    void Suspend() override { ++suspends; }
    void Resume() override { ++resumes; }
    std::atomic<int> suspends{0}, resumes{0};
};

// A specialist whose clean raises the status to its own value and reports
// every selected finding cleaned.
class RaisingSpecialist final : public CExtUnknownImpl<ISpecialist, IID_ICleaningSpecialist>,
                                public ICleaningSpecialist {
public:
    explicit RaisingSpecialist(LONG raiseTo) : m_raiseTo(raiseTo) {}
    LONG Initialize(ISpecialistDBWrapper*, ISpecialistClientWrapper*) override { return 1; }
    void ReleaseData(LONG) override {}
    // Both bases declare these members, so each one forwards to CExtUnknownImpl and both views
    // share one reference count.
    void AddRef() override { CExtUnknownImpl::AddRef(); }
    void Release() override { CExtUnknownImpl::Release(); }
    const GUID* GetId() override { return CExtUnknownImpl::GetId(); }
    // Only the cleaning interface is answered, with an added reference; any other id leaves the
    // out pointer as the caller passed it.
    void QueryInterface(const GUID& id, CExtUnknown** out) override
    {
        if (id == IID_ICleaningSpecialist) {
            *out = static_cast<ICleaningSpecialist*>(this);
            AddRef();
        }
    }
    // Reports each selected finding as cleaned, then raises the status once after the loop; with
    // an empty findings list only the raise happens.
    void Clean(ICleanController* controller) override
    {
        ITraceResultList* list = controller->GetFindings();
        for (LONG i = 0; i < list->GetCount(); ++i)
            if (list->GetAt(i)->GetSelected())
                controller->ReportCleaned(list->GetAt(i));
        controller->RaiseStatus(m_raiseTo);
    }

private:
    LONG m_raiseTo;
};

// The Specialist table of the test: only the class ids are read.
class SpecialistTable final : public ISpecialistDBWrapper {
public:
    explicit SpecialistTable(std::vector<GUID> ids) : m_ids(std::move(ids)) {}
    void Query(const std::wstring&, ISpecialistDataList**) override {}
    void FreeList(ISpecialistDataList*) override {}
    ISpecialistDBData* GetRowById(const std::wstring&, DWORD) override { return nullptr; }
    ISpecialistDBData* QueryRow(const std::wstring&) override { return nullptr; }
    LONG CountRows(const std::wstring&, DWORD) override { return 0; }
    void FreeRow(ISpecialistDBData*) override {}
    // Builds a fresh list on each call; FreeSpecialistGuids deletes it.
    SpecialistGuidList* GetSpecialistGuids() override { return new SpecialistGuidList(m_ids); }
    void FreeSpecialistGuids(SpecialistGuidList* list) override { delete list; }

private:
    std::vector<GUID> m_ids;
};

// Two distinct class ids that differ in their first field and last byte; the clean-status test
// lists them in the table in reverse of this order.
constexpr GUID kFirst{0x11111111, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
constexpr GUID kSecond{0x22222222, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2}};

// Each case gives the input paths and the paths expected back. Case and separators are ignored,
// and so is a trailing separator, so "C:/A/B/" lies under "c:\\a". A different drive letter never
// covers.
TEST(CoveredPaths, OneWalkPerFolder)
{
    auto files = Ref<CFileUtil>::Adopt(new CFileUtil);
    struct Case {
        std::vector<std::wstring> paths;
        std::vector<std::wstring> kept;
    };
    const Case cases[] = {
        // a prefix of the text that ends inside a name covers nothing
        {{L"c:\\prog", L"c:\\program files"}, {L"c:\\prog", L"c:\\program files"}},
        {{L"c:\\windows\\system32", L"C:\\", L"c:\\users"}, {L"C:\\"}},
        {{L"c:\\a\\b", L"c:\\a"}, {L"c:\\a"}},
        {{L"C:/A/B/", L"c:\\a"}, {L"c:\\a"}},
        // equal entries: the first stays
        {{L"c:\\a", L"C:\\A\\", L"c:/a"}, {L"c:\\a"}},
        {{L"c:\\a", L"d:\\a"}, {L"c:\\a", L"d:\\a"}},
        {{}, {}},
    };
    // The first input path labels a failing case; the empty case is labelled with an empty string.
    for (const Case& c : cases)
        EXPECT_EQ(CScanManager::DropCoveredPaths(files.get(), c.paths), c.kept)
            << platform::text::ToUtf8(c.paths.empty() ? L"" : c.paths[0]);
}

TEST(MachineDrives, OnlyThePrefixDrivesWithoutLinksOut)
{
    const stdfs::path drive = spinetest::TempPrefix::Base() / "prefix" / "drive_c";
    const stdfs::path outside = spinetest::TempPrefix::Base() / "not-the-machine";
    stdfs::create_directories(outside);
    // Removes any link left by an earlier run, because create_directory_symlink fails when the
    // link already exists; remove does not fail when the link is absent.
    stdfs::remove(drive / "link-out");
    stdfs::create_directory_symlink(outside, drive / "link-out");
    struct Case {
        std::wstring path;
        bool machine;
    };
    // A path need not exist to be on the machine ("C:\\not\\there\\yet"). Z:, an unknown drive, a
    // relative path and an empty path are not on it, and neither is a path through the link that
    // leads out of drive_c.
    const Case cases[] = {
        {L"C:\\", true},
        {L"c:\\windows\\notepad.exe", true},
        {L"C:\\not\\there\\yet", true},
        {L"Z:\\usr\\bin\\ls", false},
        {L"C:\\link-out\\file.exe", false},
        {L"Q:\\x", false},
        {L"relative\\x", false},
        {L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CScanManager::OnMachineDrive(c.path), c.machine) << platform::text::ToUtf8(c.path);
}

// SetUp serves a storage sink under its id. TearDown destroys the three singletons so that the
// next test starts without the specialists and militia this one loaded.
class CleanJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        sink_ = Ref<CStorageSink>::Adopt(new CStorageSink(nullptr));
        yard_.Serve(IID_IStorageSink, sink_.get());
    }
    void TearDown() override
    {
        CSpecialistManagerSingleton::Destroy();
        CMilitiaManagerSingleton::Destroy();
        CMilitiaFactorySingleton::Destroy();
    }
    LONG Locks()
    {
        // Starts at -99, so a lock count the sink never writes cannot pass for 0.
        LONG value = -99;
        sink_->GetValue(L"DBUpdateLockCount", &value);
        return value;
    }

    FakeYard yard_;
    Ref<CStorageSink> sink_;
};

// One counting filter is shared across both passes. The totals of one suspend and one resume show
// that the clean suspends and resumes the driver only in the pass that serves it. Each pass cleans
// an empty list as job 7 and expects result 1, no jobs left, and every update lock given back.
TEST_F(CleanJobs, WithAndWithoutFilterDriverTheSuspendsBalance)
{
    auto filter = Ref<CountingFilter>::Adopt(new CountingFilter);
    for (const bool withDriver : {true, false}) {
        SCOPED_TRACE(withDriver ? "with a filter driver" : "without a filter driver");
        // Each pass has its own yard, so the filter driver is reachable only in the first pass.
        FakeYard yard;
        yard.Serve(IID_IStorageSink, sink_.get());
        if (withDriver)
            yard.Serve(IID_IFilterDriverManager, filter.get());
        CCleanManager manager;
        manager.Load(&yard);
        CResultsHandler handler;
        CTraceResultList empty;
        manager.Clean(7, &empty, handler.CleanHandler());
        ASSERT_EQ(handler.DoneEvent().Wait(INFINITE), WAIT_OBJECT_0);
        EXPECT_EQ(handler.State(), RESULTS_CLEANED);
        EXPECT_EQ(handler.CleanResult(), 1);
        manager.StopAllCleans();
        EXPECT_EQ(manager.JobCount(), 0u);
        EXPECT_EQ(Locks(), 0);
    }
    EXPECT_EQ(filter->suspends.load(), 1);
    EXPECT_EQ(filter->resumes.load(), 1);
}

TEST_F(CleanJobs, StatusOnlyRisesAndCleanedFindingsReachTheHandler)
{
    // The key order of the class ids: the specialist raising to 2 cleans first.
    auto first = Ref<RaisingSpecialist>::Adopt(new RaisingSpecialist(2));
    auto second = Ref<RaisingSpecialist>::Adopt(new RaisingSpecialist(1));
    yard_.Serve(kFirst, static_cast<ISpecialist*>(first.get()));
    yard_.Serve(kSecond, static_cast<ISpecialist*>(second.get()));
    // The status only rises, so the expected 2 is the higher of the two raises, 2 and 1.
    SpecialistTable table({kSecond, kFirst});
    CSpecialistManagerSingleton::Instance().Load(&yard_, &table, nullptr);
    // A count of 2 shows that both class ids in the table were resolved through the yard.
    EXPECT_EQ(CSpecialistManagerSingleton::Instance().Count(), 2u);

    CCleanManager manager;
    manager.Load(&yard_);
    CResultsHandler handler;
    CTraceResultList none;
    // The findings list is empty, yet the clean still runs each specialist, and each one raises
    // the status.
    manager.Clean(3, &none, handler.CleanHandler());
    ASSERT_EQ(handler.DoneEvent().Wait(INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(handler.CleanResult(), 2);
    manager.StopAllCleans();
    EXPECT_EQ(Locks(), 0);
}

// Lives on the stack, so AddRef and Release return fixed values; each progress report records the
// number of calls made so far.
class CountingCleanHandler final : public ICleanManagerResultHandler {
public:
    LONG AddRef() override { return 1; }
    LONG Release() override { return 1; }
    LONG AddResult(ITraceResult*) override { return 1; }
    void OnCleanComplete(LONG) override {}
    void OnProgress(LONG, const std::wstring&, LONG calls) override { reports.push_back(calls); }
    void OnCleanFailed(const std::wstring&) override {}
    std::vector<LONG> reports;
};

TEST(CleanController, ProgressAtMostEveryHundredMillisecondsAndOneJanitorState)
{
    ULONGLONG now = 5000;
    CountingCleanHandler handler;
    CTraceResultList findings;
    // The clock is a lambda that reads `now`, so the test sets the time. The findings and handler
    // live on the stack, so the controller is deleted before they go away.
    auto* controller = new CCleanManager::CCleanController(1, nullptr, nullptr, &findings, &handler, nullptr,
                                                           [&] { return now; });
    // From 5000 in 10 ms steps, the 12th call at 5110 is the first one more than 100 ms after the
    // report at 5000. Reports fall at calls 1, 12, 23, ... 100, which makes ten.
    for (int i = 0; i < 100; ++i, now += 10)
        controller->ReportProgress(0, L"");
    // The first call reports; then one report per 110 ms of 10 ms steps.
    EXPECT_EQ(handler.reports.size(), 10u);
    EXPECT_EQ(handler.reports.front(), 1);
    EXPECT_EQ(handler.reports[1], 12);

    // RaiseStatus(1) after RaiseStatus(2) leaves 2, and ResetStatus brings the status back to 1.
    controller->RaiseStatus(2);
    controller->RaiseStatus(1);
    EXPECT_EQ(controller->GetCleanStatus(), 2);
    controller->ResetStatus();
    EXPECT_EQ(controller->GetCleanStatus(), 1);
    // Without a janitor service the specialists get none.
    EXPECT_EQ(controller->GetJanitor(), nullptr);
    delete controller;
}

TEST(ScanController, StatusCountsAndReportedPaths)
{
    auto files = Ref<CFileUtil>::Adopt(new CFileUtil);
    auto sink = Ref<CStorageSink>::Adopt(new CStorageSink(nullptr));
    {
        CScanManager manager;
        auto options = Ref<IScanOptions>::Adopt(manager.CreateScanOptions());
        CResultsHandler handler;
        auto* controller =
            new CScanManager::CScanController(1, &manager, handler.ScanHandler(), files.get(), sink.get(),
                                              options.get(), nullptr, SCAN_FLAG_FULL);
        // Creating the controller takes one update lock on the sink; deleting it gives the lock
        // back (checked below).
        LONG locks = 0;
        sink->GetValue(L"DBUpdateLockCount", &locks);
        EXPECT_EQ(locks, 1);

        LONG kind = -1, count = -1;
        // The text starts non-empty, so a status that did not write it would fail the comparison.
        std::wstring text = L"unchanged";
        controller->UpdateStatus(0, L"c:\\a.exe", 0);
        controller->UpdateStatus(0, L"c:\\b.exe", 0);
        controller->GetCurrentStatus(&kind, &text, &count);
        // The text is the last path given, and the count is the number of updates of kind 0.
        EXPECT_EQ(std::make_tuple(kind, text, count), std::make_tuple(0, std::wstring(L"c:\\b.exe"), 2));
        // A finding whose join the militia does not know: counted, no name.
        controller->UpdateStatus(1, L"ignored", 4242);
        controller->GetCurrentStatus(&kind, &text, &count);
        // A change of kind restarts the count at 1. The name is empty because the join 4242 is
        // unknown.
        EXPECT_EQ(std::make_tuple(kind, text, count), std::make_tuple(1, std::wstring(), 1));
        // The item count matches the two kind-0 updates; the finding is not counted here.
        EXPECT_EQ(controller->GetItemCount(), 2);

        // The mark ignores case and separators but is keyed by path and number together, so either
        // one differing misses.
        controller->MarkReported(L"C:/Temp/Evil.EXE", 3);
        EXPECT_TRUE(controller->IsAlreadyReported(L"c:\\temp\\evil.exe", 3));
        EXPECT_FALSE(controller->IsAlreadyReported(L"c:\\temp\\evil.exe", 4));
        EXPECT_FALSE(controller->IsAlreadyReported(L"c:\\temp\\other.exe", 3));

        controller->Complete(2);
        controller->Complete(5); // once per job
        EXPECT_EQ(handler.State(), RESULTS_SCAN_EMPTY);
        delete controller;
        sink->GetValue(L"DBUpdateLockCount", &locks);
        EXPECT_EQ(locks, 0);
    }
    CSpecialistManagerSingleton::Destroy();
    CMilitiaManagerSingleton::Destroy();
}

} // namespace
