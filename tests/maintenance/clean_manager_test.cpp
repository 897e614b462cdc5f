// The clean manager: which results are cleaned and in what order, on which
// thread, the result code, cancels, the restore point before the clean, the
// reboot flag and the references the clean job holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "MaintTestSupport.h"
#include "maintenance/MaintCleanManager.h"
#include "platform/debug.h"

using namespace mainttest;

namespace {

// What happened, in order, across all threads.
class Journal {
public:
    // The entry and the calling thread's id are taken under one lock. So Entries keeps the order
    // in which calls from all threads happened, and Threads holds each distinct thread that added
    // an entry.
    void Add(std::string entry)
    {
        std::lock_guard lock(m_lock);
        m_entries.push_back(std::move(entry));
        m_threads.insert(std::this_thread::get_id());
    }
    // Entries and Threads return copies, so a test can read them while the clean thread is still
    // adding.
    std::vector<std::string> Entries()
    {
        std::lock_guard lock(m_lock);
        return m_entries;
    }
    std::set<std::thread::id> Threads()
    {
        std::lock_guard lock(m_lock);
        return m_threads;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_entries;
    std::set<std::thread::id> m_threads;
};

// Clean records itself in the journal, sends one progress with the name and asks for a reboot if
// asksRestart is set. It then runs the during hook on the clean thread, sets the clean state to 1
// and returns the code given at construction. The checked value is set up front, since the manager
// chooses results by it.
class TestCleanResult : public CScanResult {
public:
    TestCleanResult(std::string name, DWORD checked, DWORD code, Journal* journal)
        : m_name(std::move(name)), m_code(code), m_journal(journal)
    {
        SetChecked(checked);
    }
    DWORD GetType() override { return 1; }
    DWORD Clean(ICleanProgressReciever* receiver) override
    {
        m_journal->Add("clean:" + m_name);
        receiver->SetProgress(
            new CountedProgress<CCleanProgress>(2, std::wstring(m_name.begin(), m_name.end())));
        if (asksRestart)
            receiver->SetRebootRequired(1);
        if (during)
            during(receiver);
        SetCleanState(1);
        return m_code;
    }

    bool asksRestart = false;
    std::function<void(ICleanProgressReciever*)> during;

private:
    std::string m_name;
    DWORD m_code;
    Journal* m_journal;
};

class CleanEvents final : public ICleanEventReciever {
public:
    CleanEvents(Journal* journal, CMaintCleanManager* manager) : m_journal(journal), m_manager(manager) {}
    void OnCleanStarted() override { Record("started"); }
    void OnCleanFinished(DWORD result) override
    {
        Record("finished:" + std::to_string(result));
        ended.Set();
    }
    void OnCleanCancelled() override
    {
        Record("cancelled");
        ended.Set();
    }
    // True only when finished or cancelled arrives within 20 seconds. A test that runs several
    // cleans resets ended before each one, or the previous clean's signal would end the wait at
    // once.
    bool WaitEnd() { return ended.Wait(20000) == WAIT_OBJECT_0; }

    platform::Event ended{true, false};
    std::atomic<bool> locksFree{true};

private:
    // Before each event is journalled, the manager's accessors are called from another thread. If
    // RunsElsewhereSoon returns false, locksFree stays false for the rest of the test, showing
    // that an event arrived while those calls did not come back soon.
    void Record(std::string what)
    {
        CMaintCleanManager* manager = m_manager;
        bool free = RunsElsewhereSoon([manager] {
            // GetProgress hands out a reference, so a non-null one is released here.
            if (ICleanProgress* p = manager->GetProgress())
                p->Release();
            manager->IsRunning();
            manager->IsRebootRequired();
        });
        if (!free)
            locksFree = false;
        m_journal->Add(std::move(what));
    }

    Journal* m_journal;
    CMaintCleanManager* m_manager;
};

class CleanManagerTest : public ::testing::Test {
protected:
    // The live counters start at zero so that TearDown counts only this test's objects.
    void SetUp() override
    {
        g_liveResults = 0;
        g_liveProgress = 0;
        config.appName = L"Halvex";
    }
    // The test's own references are released first, then the manager, while events is still alive.
    // Any result or progress still live after that was kept by the manager or its job.
    void TearDown() override
    {
        for (IScanResult* r : results)
            if (r)
                r->Release();
        results.clear();
        manager.reset();
        EXPECT_EQ(g_liveResults.load(), 0);
        EXPECT_EQ(g_liveProgress.load(), 0);
    }

    // The receiver takes the manager pointer, so it is made after the manager and registered on
    // it. TearDown resets the manager before events is destroyed.
    void Make(RestorePointMaker maker = {})
    {
        manager = std::make_unique<CMaintCleanManager>(&config, std::move(maker));
        events = std::make_unique<CleanEvents>(&journal, manager.get());
        manager->AddCleanEventReciever(events.get());
    }
    // The list holds the test's one reference. The returned pointer lets a test set asksRestart or
    // during.
    TestCleanResult* Add(const std::string& name, DWORD checked, DWORD code)
    {
        auto* r = new CountedResult<TestCleanResult>(name, checked, code, &journal);
        results.push_back(r);
        return r;
    }

    EngineConfig config;
    Journal journal;
    std::unique_ptr<CMaintCleanManager> manager;
    std::unique_ptr<CleanEvents> events;
    std::vector<IScanResult*> results;
};

// The unchecked result, the null entry and the one checked 2 are all passed over. The rest run in
// list order, and the code reported is the last nonzero one: a gives 3, b gives 0 and leaves it,
// and c gives 5, so the clean ends with finished:5.
TEST_F(CleanManagerTest, CleansTheCheckedResultsInOrderOnItsThread)
{
    Make();
    Add("a", 1, 3);
    Add("unchecked", 0, 7);
    results.push_back(nullptr);
    Add("checked-two", 2, 9); // only exactly 1 counts
    Add("b", 1, 0);
    Add("c", 1, 5);
    DWORD restorePoint = 0;
    manager->Clean(results, &restorePoint);
    ASSERT_TRUE(events->WaitEnd());

    EXPECT_EQ(journal.Entries(),
              (std::vector<std::string>{"started", "clean:a", "clean:b", "clean:c", "finished:5"}));
    // Every journal entry, the events included, came from one thread, and that thread is not the
    // test's.
    std::set<std::thread::id> threads = journal.Threads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_TRUE(events->locksFree);
    // results[1] is the unchecked result and results[3] the one checked 2; neither was cleaned.
    EXPECT_EQ(results[1]->GetCleanState(), 0u);
    EXPECT_EQ(results[3]->GetCleanState(), 0u);

    // The progress left over is the last one sent, which came from c.
    ICleanProgress* progress = manager->GetProgress();
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->GetText(), L"c");
    EXPECT_EQ(progress->GetPercent(), -1.0);
    progress->Release();
}

TEST_F(CleanManagerTest, ReportsTheLastNonZeroCode)
{
    struct Case {
        std::vector<DWORD> codes;
        DWORD expected;
    };
    // Traced: {3,0,5} ends at 5, and {5,0} stays at 5 because a zero code does not replace it. An
    // empty list and a list of zeros both give 0.
    const Case cases[] = {{{3, 0, 5}, 5}, {{5, 0}, 5}, {{}, 0}, {{0, 0}, 0}, {{4}, 4}};
    Make();
    for (const Case& c : cases) {
        for (IScanResult* r : results)
            r->Release();
        results.clear();
        for (DWORD code : c.codes)
            Add("r", 1, code);
        events->ended.Reset();
        manager->Clean(results, nullptr);
        ASSERT_TRUE(events->WaitEnd());
        EXPECT_EQ(journal.Entries().back(), "finished:" + std::to_string(c.expected));
    }
}

// The second result's own clean runs to its end even though the stop came during it, and it is
// journalled. The third is never started, and the clean ends with cancelled rather than finished.
TEST_F(CleanManagerTest, StopWhileTheSecondOfThreeIsCleaned)
{
    Make();
    Add("first", 1, 0);
    TestCleanResult* second = Add("second", 1, 0);
    Add("third", 1, 0);
    platform::Event inside(true, false), release(true, false);
    second->during = [&](ICleanProgressReciever* receiver) {
        inside.Set();
        release.Wait(20000);
        // A module may look whether it should end its own work early.
        EXPECT_EQ(receiver->IsCleaning(), 0u);
    };
    manager->Clean(results, nullptr);
    ASSERT_EQ(inside.Wait(20000), WAIT_OBJECT_0);
    // The stop is sent while the second result is blocked in its hook, so it reaches the manager
    // in the middle of an item.
    manager->StopClean();
    release.Set();
    ASSERT_TRUE(events->WaitEnd());
    EXPECT_FALSE(manager->IsRunning());
    // Deleting the manager waits for the clean thread to end, so a second
    // cancel event would be in the journal by then.
    manager.reset();
    EXPECT_EQ(journal.Entries(),
              (std::vector<std::string>{"started", "clean:first", "clean:second", "cancelled"}));
    // results[2] is the third result, which was never cleaned.
    EXPECT_EQ(results[2]->GetCleanState(), 0u);
}

TEST_F(CleanManagerTest, StopRightAfterCleanIsNotLost)
{
    Make();
    // The clean cannot end before the test lets it, however late the test
    // thread runs.
    platform::Event release(true, false);
    Add("a", 1, 0)->during = [&](ICleanProgressReciever*) { release.Wait(20000); };
    Add("b", 1, 0);
    manager->Clean(results, nullptr);
    // Running from the moment Clean returns, not from whenever the new
    // thread gets going.
    EXPECT_TRUE(manager->IsRunning());
    manager->StopClean();
    release.Set();
    ASSERT_TRUE(events->WaitEnd());
    // Once the manager is gone its clean thread has ended: nothing more comes.
    manager.reset();
    std::vector<std::string> entries = journal.Entries();
    EXPECT_EQ(entries.front(), "started");
    EXPECT_EQ(entries.back(), "cancelled");
    // There is exactly one cancelled event and b is never cleaned, so the stop reached the job
    // before it moved past a.
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "cancelled"), 1);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), "clean:b"), 0);
}

// The reboot flag set by the first clean's result is gone after a clean whose result asks for
// nothing.
TEST_F(CleanManagerTest, RebootFlagAnswersForTheLastClean)
{
    Make();
    Add("needs-restart", 1, 0)->asksRestart = true;
    manager->Clean(results, nullptr);
    ASSERT_TRUE(events->WaitEnd());
    EXPECT_TRUE(manager->IsRebootRequired());

    for (IScanResult* r : results)
        r->Release();
    results.clear();
    Add("plain", 1, 0);
    events->ended.Reset();
    manager->Clean(results, nullptr);
    ASSERT_TRUE(events->WaitEnd());
    EXPECT_FALSE(manager->IsRebootRequired());
}

TEST_F(CleanManagerTest, RestorePointComesFirstWhenAsked)
{
    struct Case {
        const char* name;
        bool withFlag;
        DWORD flag;
        int results;
        bool expectMade;
    };
    // Only a flag that points at 1 makes a restore point, even with nothing to clean. A flag of 0,
    // or no flag pointer at all, makes none.
    const Case cases[] = {
        {"flag set", true, 1, 2, true},
        {"flag set, empty list", true, 1, 0, true},
        {"flag clear", true, 0, 1, false},
        {"no flag", false, 0, 1, false},
    };
    std::vector<std::wstring> descriptions;
    Make([&](const std::wstring& description) {
        journal.Add("restore point");
        descriptions.push_back(description);
        return true;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        descriptions.clear();
        for (IScanResult* r : results)
            r->Release();
        results.clear();
        for (int i = 0; i < c.results; ++i)
            Add("r", 1, 0);
        // The journal keeps the entries of every case, so the ones from earlier cleans are cut off
        // by count.
        size_t before = journal.Entries().size();
        events->ended.Reset();
        DWORD flag = c.flag;
        manager->Clean(results, c.withFlag ? &flag : nullptr);
        ASSERT_TRUE(events->WaitEnd());
        std::vector<std::string> entries = journal.Entries();
        entries.erase(entries.begin(), entries.begin() + long(before));
        ASSERT_GE(entries.size(), 2u);
        EXPECT_EQ(entries[0], "started");
        if (c.expectMade) {
            // The point is made right after started and before any result is cleaned. Its
            // description is config.appName followed by " Backup".
            EXPECT_EQ(entries[1], "restore point");
            EXPECT_EQ(descriptions, std::vector<std::wstring>{L"Halvex Backup"});
        } else {
            EXPECT_TRUE(descriptions.empty());
        }
        EXPECT_EQ(entries.back(), "finished:0");
    }
}

TEST_F(CleanManagerTest, RestorePointDescriptionFitsItsField)
{
    std::wstring longName(300, L'x');
    // The description is the name plus " Backup", cut to 255 characters. A 248-character name
    // gives exactly 255 and fits; 249 gives 256 and loses the final p; a 300-character name is cut
    // to its first 255 characters with no suffix left.
    EXPECT_EQ(CMaintCleanManager::RestorePointDescription(longName), longName.substr(0, 255));
    EXPECT_EQ(CMaintCleanManager::RestorePointDescription(std::wstring(248, L'y')),
              std::wstring(248, L'y') + L" Backup");
    EXPECT_EQ(CMaintCleanManager::RestorePointDescription(std::wstring(249, L'y')),
              std::wstring(249, L'y') + L" Backu");
}

TEST_F(CleanManagerTest, WithoutARestorePointTheCleanSaysSoAndGoesOn)
{
    std::vector<std::wstring> lines;
    std::mutex linesLock;
    // The debug sink is swapped so the lines written during the clean can be searched. The old
    // sink is put back once the clean ends.
    platform::debug::Sink old = platform::debug::SetSink([&](const std::wstring& line) {
        std::lock_guard lock(linesLock);
        lines.push_back(line);
    });
    Make(); // no way to make one
    Add("a", 1, 0);
    DWORD flag = 1;
    // The flag asks for a point that cannot be made. The clean still runs a and finishes with 0.
    manager->Clean(results, &flag);
    ASSERT_TRUE(events->WaitEnd());
    platform::debug::SetSink(old);

    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"started", "clean:a", "finished:0"}));
    bool told = false;
    for (const std::wstring& line : lines)
        told = told || line.find(L"no restore point was made") != std::wstring::npos;
    EXPECT_TRUE(told);
    // The reason is kept for the clean's account, and answers for that clean
    // alone: the next one, asked for no point, has none.
    const std::wstring why = manager->RestorePointFailure();
    EXPECT_FALSE(why.empty());
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::wstring& line) { return line.find(why) != std::wstring::npos; }),
              lines.end());
    DWORD none = 0;
    events->ended.Reset();
    manager->Clean(results, &none);
    ASSERT_TRUE(events->WaitEnd());
    EXPECT_TRUE(manager->RestorePointFailure().empty());
}

TEST_F(CleanManagerTest, TheJobHoldsItsOwnReferences)
{
    Make();
    Add("a", 1, 0);
    Add("b", 1, 0);
    platform::Event inside(true, false), release(true, false);
    static_cast<TestCleanResult*>(results[0])->during = [&](ICleanProgressReciever*) {
        inside.Set();
        release.Wait(20000);
    };
    manager->Clean(results, nullptr);
    ASSERT_EQ(inside.Wait(20000), WAIT_OBJECT_0);
    // The caller may drop its list while the clean runs.
    for (IScanResult* r : results)
        r->Release();
    results.clear();
    // Both results stay alive after the caller's release, b included, though it has not been
    // cleaned yet. So the job holds its own reference to each result it will clean.
    EXPECT_EQ(g_liveResults.load(), 2);
    release.Set();
    ASSERT_TRUE(events->WaitEnd());
    // The job lets its references go before its thread ends, and deleting
    // the manager waits for that thread.
    manager.reset();
    EXPECT_EQ(g_liveResults.load(), 0);
}

} // namespace
