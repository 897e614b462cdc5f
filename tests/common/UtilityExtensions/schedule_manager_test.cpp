// schedule_manager_test.cpp - the engine's scheduled scans: created through
// the service (owner-only job file, registered with threat suppression,
// listed), read, changed and deleted by index; items of another account or
// name are not listed; every call fails before Load and outside the list.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "IScheduleManager.h"
#include "IThreatSuppressionManager.h"
#include "platform/debug.h"
#include "platform/env.h"
#include "platform/scheduler.h"
#include "utility_test_support.h"

namespace {

namespace sched = platform::sched;

// SetUp and TearDown delete every scheduled item, so counts and listings see only what a test
// makes. The fixture also gets the current user and domain and both services, and collects log
// lines.
class ScheduleManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const std::wstring& name : sched::Enumerate())
            sched::Delete(name);
        ASSERT_TRUE(sched::GetCurrentUserAndDomain(user_, domain_));
        manager_ = host_.Get<IScheduleManager>(IID_IScheduleManager);
        suppression_ = host_.Get<IThreatSuppressionManager>(IID_IThreatSuppressionManager);
        ASSERT_NE(manager_, nullptr);
        ASSERT_NE(suppression_, nullptr);
        oldSink_ = platform::debug::SetSink([this](const std::wstring& line) { log_ += line; });
    }
    void TearDown() override
    {
        platform::debug::SetSink(oldSink_);
        if (manager_)
            manager_->Release();
        if (suppression_)
            suppression_->Release();
        for (const std::wstring& name : sched::Enumerate())
            sched::Delete(name);
    }

    // Builds a schedule for the engine's scan command with the given days, hour and minute. In the
    // trigger text, a days value of 0x02 reads "every Mon".
    static sched::Schedule Record(int days, int hour, int minute)
    {
        sched::Schedule r;
        r.days = days, r.hour = hour, r.minute = minute;
        r.application = L"C:\\Engine\\engine.exe";
        r.workingDirectory = L"C:\\Engine\\";
        r.parameters = L"/scan";
        return r;
    }

    utiltest::TestHost host_;
    IScheduleManager* manager_ = nullptr;
    IThreatSuppressionManager* suppression_ = nullptr;
    std::wstring user_, domain_, log_;
    platform::debug::Sink oldSink_;
};

TEST_F(ScheduleManagerTest, CreateReadChangeAndDelete)
{
    // Before Load every call fails.
    sched::Schedule r;
    std::wstring text = L"kept";
    // Before Load, every call returns -1 and no scheduled item is created.
    EXPECT_EQ(manager_->CreateTask(Record(1, 1, 1)), -1);
    EXPECT_EQ(manager_->GetTaskInfo(0, &r), -1);
    EXPECT_EQ(manager_->GetTriggerText(0, &text), -1);
    EXPECT_TRUE(sched::Enumerate().empty());

    // Not listed: another account, a name that only begins with the base.
    sched::WorkItem other;
    other.account = domain_ + L"\\someone";
    other.triggers.push_back(sched::WeeklyTrigger(1, 0, 1, 0));
    // One item is under another account. The other uses the current account but is named "Engine
    // Startup", without the "Engine_sch_" prefix the manager's own items carry, so neither may be
    // listed.
    ASSERT_EQ(sched::Save(L"Engine_sch_other", other, sched::SaveMode::CreateNew), S_OK);
    other.account = domain_ + L"\\" + user_;
    ASSERT_EQ(sched::Save(L"Engine Startup", other, sched::SaveMode::CreateNew), S_OK);

    // Load takes the host, the account and the base name for matching items.
    manager_->Load(&host_, user_, domain_, L"Engine");
    EXPECT_EQ(manager_->GetTaskCount(), 0);
    ASSERT_EQ(manager_->CreateTask(Record(0x41, 4, 30)), 0);
    ASSERT_EQ(manager_->CreateTask(Record(0x02, 5, 0)), 0);
    ASSERT_EQ(manager_->GetTaskCount(), 2);
    EXPECT_NE(log_.find(L"AddAccessRights() succeeded.\n"), std::wstring::npos);

    // Each job file is the owner's only and the engine's scans leave it alone.
    int suppressed = 0;
    // Enumerate returns file names with ".job". The filter skips the foreign items, so only the
    // two new jobs are checked for owner-only mode 0600 and for suppression under the Windows
    // Tasks folder.
    for (const std::wstring& name : sched::Enumerate()) {
        if (name.rfind(L"Engine_sch_", 0) != 0 || name == L"Engine_sch_other.job")
            continue;
        struct stat st {};
        ASSERT_EQ(::stat((sched::TasksFolder() / platform::text::ToUtf8(name)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        suppressed += suppression_->IsTextSuppressed(platform::env::WindowsDirectory() + L"\\Tasks\\" + name);
    }
    EXPECT_EQ(suppressed, 2);

    // Tasks are listed in the order they were created, so index 0 is the 0x41 task.
    ASSERT_EQ(manager_->GetTaskInfo(0, &r), 0);
    EXPECT_EQ(r.days, 0x41);
    EXPECT_EQ(r.hour, 4);
    EXPECT_EQ(r.minute, 30);
    EXPECT_EQ(r.parameters, L"/scan");
    ASSERT_EQ(manager_->GetTriggerText(1, &text), 0);
    EXPECT_EQ(text.rfind(L"At 5:00 AM every Mon, starting ", 0), 0u);

    ASSERT_EQ(manager_->SetTaskSchedule(1, Record(0x7F, 22, 15)), 0);
    ASSERT_EQ(manager_->GetTaskInfo(1, &r), 0);
    EXPECT_EQ(r.days, 0x7F);
    EXPECT_EQ(r.hour, 22);

    // Both -1 and the current count (2) lie outside the list and give -1.
    for (LONG bad : {-1, 2}) {
        EXPECT_EQ(manager_->GetTaskInfo(bad, &r), -1);
        EXPECT_EQ(manager_->SetTaskSchedule(bad, Record(1, 1, 1)), -1);
        EXPECT_EQ(manager_->DeleteTask(bad), -1);
    }
    EXPECT_EQ(manager_->GetTaskInfo(0, nullptr), -1);

    // Deleting shifts the list; a reload finds what is left.
    ASSERT_EQ(manager_->DeleteTask(0), 0);
    ASSERT_EQ(manager_->GetTaskCount(), 1);
    ASSERT_EQ(manager_->GetTaskInfo(0, &r), 0);
    EXPECT_EQ(r.hour, 22);
    // An upper-case user name and base still find the task, so matching ignores letter case. The
    // count of 1 also shows that Load replaces the list.
    manager_->Load(&host_, platform::text::ToUpper(user_), domain_, L"ENGINE");
    EXPECT_EQ(manager_->GetTaskCount(), 1);
    // After Unload the list is empty, and index-based calls fail again.
    manager_->Unload();
    EXPECT_EQ(manager_->GetTaskCount(), 0);
    EXPECT_EQ(manager_->DeleteTask(0), -1);
}

} // namespace
