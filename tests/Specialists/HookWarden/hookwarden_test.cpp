// hookwarden_test.cpp - the registry-hook specialist in this process over
// the Utility services: which findings lead to a search, the per-job
// findings cache, and cleans that touch only what the user selected.
#include "HookWarden.h"
#include "inprocess_support.h"
#include "platform/regkey.h"

namespace {

using namespace sentineltest;

const std::wstring kRun = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class HookWardenInProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(world_.Load(testsupport::DefinitionsScript()));
        file_ = folder_.Win(L"evil.dll");
        testsupport::WriteBytes(platform::fs::HostPath(file_).value(), "MZ harmless");
        PlantValue(reg::HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_64KEY, L"Hook", REG_SZ, file_);
        hooks_ = world_.Make<CHookWarden>();
        options_ = Ref<ScanOptions>::Adopt(new ScanOptions);
        options_->SetOption1(1);
    }
    void TearDown() override { reg::DeleteTree(reg::HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_64KEY); }

    // A scan job whose host passes every reported finding to the specialist.
    std::unique_ptr<ScanJob> Scan(LONG id, IScanOptions* options)
    {
        auto job = std::make_unique<ScanJob>(id, options, std::map<LONG, MalwareData>{});
        job->AddReceiver(hooks_.get());
        return job;
    }
    void ReportFile(ScanJob& job)
    {
        auto file = Ref<ITraceResult>::Adopt(new CFileTraceResult(-1, file_, 0));
        job.ReportResult(file.get(), -1);
    }
    static LONG Hooks(ScanJob& job)
    {
        LONG n = 0;
        for (LONG i = 0; i < job.Results()->GetCount(); ++i)
            n += job.Results()->GetAt(i)->GetCategory() == CATEGORY_REGISTRY_HOOK ? 1 : 0;
        return n;
    }

    World world_;
    utiltest::DriveCFolder folder_{"hooks"};
    std::wstring file_;
    Ref<CHookWarden> hooks_;
    Ref<ScanOptions> options_;
};

TEST_F(HookWardenInProcess, FileFindingsOfRegistryScansAreSearchedOncePerFileAndJob)
{
    // The hook finding comes back through the host's broadcast and stops
    // there; the same file reported again is not searched again.
    auto first = Scan(1, options_.get());
    ReportFile(*first);
    ReportFile(*first);
    EXPECT_EQ(Hooks(*first), 1);
    EXPECT_EQ(first->Results()->GetCount(), 3);
    ITraceResult* hook = first->Results()->GetAt(1);
    EXPECT_EQ(hook->GetItemPath(), file_);
    EXPECT_EQ(hook->GetTraceNumber(), 0);

    // Without registry scanning nothing is searched.
    auto quiet = Ref<ScanOptions>::Adopt(new ScanOptions);
    auto off = Scan(2, quiet.get());
    ReportFile(*off);
    EXPECT_EQ(Hooks(*off), 0);

    // Each job keeps its own findings: letting job 1's go leaves job 3's,
    // and a clean of job 1 then does nothing.
    auto third = Scan(3, options_.get());
    ReportFile(*third);
    hooks_->ReleaseData(1);
    first->Results()->GetAt(1)->SetSelected(1);
    CleanJob cleanFirst(1, first->Results(), world_.Janitors().get());
    hooks_->Clean(&cleanFirst);
    EXPECT_TRUE(cleanFirst.Cleaned().empty());
    EXPECT_EQ(ValueOf(reg::HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_64KEY, L"Hook").second, file_);

    third->Results()->GetAt(1)->SetSelected(1);
    CleanJob cleanThird(3, third->Results(), world_.Janitors().get());
    hooks_->Clean(&cleanThird);
    ASSERT_EQ(cleanThird.Cleaned().size(), 1u);
    EXPECT_EQ(cleanThird.Cleaned()[0]->GetCleanState(), 1);
    EXPECT_EQ(ValueOf(reg::HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_64KEY, L"Hook").first, 0u);
}

TEST_F(HookWardenInProcess, CleanTouchesOnlySelectedHooksAndLogsEachOutcome)
{
    auto job = Scan(5, options_.get());
    ReportFile(*job);
    ASSERT_EQ(Hooks(*job), 1);
    ITraceResult* hook = job->Results()->GetAt(1);

    CleanJob unselected(5, job->Results(), world_.Janitors().get());
    hooks_->Clean(&unselected);
    EXPECT_TRUE(unselected.Cleaned().empty());
    EXPECT_EQ(hook->GetCleanState(), 0);
    EXPECT_TRUE(world_.Events().empty());

    // The value goes before the clean: the janitor cannot record it, the
    // hook counts as not cleaned.
    hook->SetSelected(1);
    PlantValue(reg::HKEY_LOCAL_MACHINE, kRun, KEY_WOW64_64KEY, L"Other", REG_SZ, L"x");
    reg::Key key;
    ASSERT_EQ(key.Open(reg::HKEY_LOCAL_MACHINE, kRun, KEY_ALL_ACCESS | KEY_WOW64_64KEY), 0);
    reg::DeleteValue(key.get(), L"Hook");
    key.Close();
    CleanJob gone(5, job->Results(), world_.Janitors().get());
    hooks_->Clean(&gone);
    ASSERT_EQ(gone.Cleaned().size(), 1u);
    EXPECT_EQ(hook->GetCleanState(), 2);
    // The janitor logs its own event; the specialist adds the outcome.
    std::vector<std::tuple<std::wstring, std::wstring, std::wstring>> outcomes;
    for (const auto& event : world_.Events())
        if (std::get<0>(event).starts_with(L"REG_HOOK_"))
            outcomes.push_back(event);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(std::get<0>(outcomes[0]), L"REG_HOOK_DELETE_FAILED");
    EXPECT_TRUE(platform::text::EqualsNoCase(std::get<1>(outcomes[0]), L"HKEY_LOCAL_MACHINE\\" + kRun));
}

} // namespace
