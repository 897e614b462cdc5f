// framework_test.cpp - reference counting of services and factories, and the
// job controller's pause, resume and stop.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "CorvathManager.h"
#include "ExtUnknownImpl.h"
#include "ExtensionFactory.h"
#include "platform/sync.h"
#include "tests/support/TestDeadline.h"

namespace {

inline constexpr GUID IID_Counted{
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
inline constexpr GUID IID_Other{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56}};

class CCounted : public CExtUnknownImpl<CExtUnknown, IID_Counted> {
public:
    explicit CCounted(bool* destroyed) : m_destroyed(destroyed) {}
    ~CCounted() override { *m_destroyed = true; }

private:
    bool* m_destroyed;
};

TEST(ExtUnknownImpl, NewObjectHasOneReferenceAndGoesAtZero)
{
    bool destroyed = false;
    auto* object = new CCounted(&destroyed);
    EXPECT_EQ(object->RefCount(), 1);
    object->AddRef();
    EXPECT_EQ(object->RefCount(), 2);
    object->Release();
    EXPECT_FALSE(destroyed);
    object->Release();
    EXPECT_TRUE(destroyed);
}

TEST(ExtUnknownImpl, QueryInterfaceAnswersItsOwnIdOnly)
{
    bool destroyed = false;
    auto* object = new CCounted(&destroyed);
    EXPECT_EQ(*object->GetId(), IID_Counted);

    CExtUnknown* out = nullptr;
    object->QueryInterface(IID_Counted, &out);
    EXPECT_EQ(out, object);
    EXPECT_EQ(object->RefCount(), 2);
    out->Release();

    auto* const marker = reinterpret_cast<CExtUnknown*>(0x1);
    out = marker;
    object->QueryInterface(IID_Other, &out);
    EXPECT_EQ(out, marker) << "a foreign id leaves the out pointer as the caller set it";
    EXPECT_EQ(object->RefCount(), 1);
    object->Release();
    EXPECT_TRUE(destroyed);
}

TEST(ExtUnknownImpl, CountsStayExactUnderConcurrentUse)
{
    bool destroyed = false;
    auto* object = new CCounted(&destroyed);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([object] {
            for (int i = 0; i < 20000; ++i) {
                object->AddRef();
                object->Release();
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(object->RefCount(), 1);
    EXPECT_FALSE(destroyed);
    object->Release();
    EXPECT_TRUE(destroyed);
}

class CTestFactory : public CExtensionFactory {
public:
    explicit CTestFactory(bool* destroyed) : m_destroyed(destroyed) {}
    void GetInterfaceIds(ExtensionIdList** out) override { *out = new ExtensionIdList{IID_Counted}; }
    void FreeInterfaceIds(ExtensionIdList* list) override { delete list; }
    CExtUnknown* CreateInstance(const GUID&) override { return nullptr; }

private:
    ~CTestFactory() override { *m_destroyed = true; }
    bool* m_destroyed;
};

TEST(ExtensionFactory, StartsWithOneReferenceThatOneReleaseEnds)
{
    bool destroyed = false;
    auto* factory = new CTestFactory(&destroyed);
    EXPECT_EQ(factory->RefCount(), 1);
    factory->AddRef();
    factory->Release();
    EXPECT_FALSE(destroyed);
    factory->Release();
    EXPECT_TRUE(destroyed);
}

using Controller = CCorvathManager::CCorvathController;

// A fresh controller has status 0 and no stop request. Stop answers 1 only for the call that first
// sets the request and 0 for every later call, while the request stays set.
TEST(CorvathController, NewJobIsNotPausedAndStopsOnce)
{
    // The id passed to the constructor comes back unchanged from GetId.
    Controller controller(7);
    EXPECT_EQ(controller.GetId(), 7);
    EXPECT_EQ(controller.GetStatus(), 0);
    controller.WaitWhilePaused(); // returns at once
    EXPECT_EQ(controller.IsStopRequested(), 0);
    EXPECT_EQ(controller.Stop(), 1);
    EXPECT_EQ(controller.IsStopRequested(), 1);
    EXPECT_EQ(controller.Stop(), 0);
    EXPECT_EQ(controller.IsStopRequested(), 1);
    controller.SetStatus(3);
    EXPECT_EQ(controller.GetStatus(), 3);
}

// The base controller's GetCurrentStatus must leave all three outputs alone, and Notify must have
// no visible effect. The odd starting values (-5, -6, "unchanged") would show any write.
TEST(CorvathController, BaseStatusAndNotifyTouchNothing)
{
    Controller controller(1);
    LONG kind = -5, count = -6;
    std::wstring text = L"unchanged";
    controller.GetCurrentStatus(&kind, &text, &count);
    controller.Notify(42);
    EXPECT_EQ(kind, -5);
    EXPECT_EQ(count, -6);
    EXPECT_EQ(text, L"unchanged");
}

// A paused worker blocks in WaitWhilePaused until Resume, and Stop wakes it
// too (through the virtual Resume, so a derived controller sees the call).
TEST(CorvathController, PauseBlocksUntilResumeOrStop)
{
    // Counts Resume calls, so the test can see that Stop reaches the override and not only the
    // base class.
    struct CountingController : Controller {
        using Controller::Controller;
        void Resume() override
        {
            ++resumes;
            Controller::Resume();
        }
        std::atomic<int> resumes{0};
    };

    // Runs the same scenario twice: once woken by Resume, once woken by Stop.
    for (bool useStop : {false, true}) {
        CountingController controller(1);
        controller.Pause();
        platform::Event passed(true, false);
        std::thread worker([&] {
            controller.WaitWhilePaused();
            passed.Set();
        });
        // A 50 ms timeout is the evidence that the worker is blocked. It cannot prove the worker
        // would wait forever, only that it did not pass within that time.
        EXPECT_EQ(passed.Wait(50), WAIT_TIMEOUT) << "the worker must wait while paused";
        if (useStop)
            EXPECT_EQ(controller.Stop(), 1);
        else
            controller.Resume();
        // Waits for whatever time the test has left, not a fixed interval, so a slow machine does
        // not fail the test.
        EXPECT_EQ(passed.Wait(testsupport::MillisecondsLeftInTest()), WAIT_OBJECT_0);
        worker.join();
        // In both branches Resume runs exactly once. Stop wakes the worker through a single Resume
        // call, and never as well as the explicit call.
        EXPECT_EQ(controller.resumes.load(), 1);
        EXPECT_EQ(controller.IsStopRequested(), useStop ? 1 : 0);
    }
}

// RemoveController must delete a controller only when its id is in m_controllers. It then erases
// that entry.
TEST(ThreadSafetyAdvisor, RemoveControllerDeletesOnlyListedJobs)
{
    struct Tracked : Controller {
        Tracked(LONG id, int* deletions) : Controller(id), m_deletions(deletions) {}
        ~Tracked() override { ++*m_deletions; }
        int* m_deletions;
    };

    int deletions = 0;
    CCorvathManager::CThreadSafetyAdvisor advisor;
    EXPECT_EQ(advisor.m_lastJobId, 0);
    // Takes the next id the same way an issued id would follow m_lastJobId: starting from 0, the
    // first job gets id 1.
    LONG id = ++advisor.m_lastJobId;
    auto* listed = new Tracked(id, &deletions);
    advisor.m_controllers[id] = listed;

    // This controller lives on the stack, so deleting it would be a double destruction. The shared
    // deletions counter also detects that deletion.
    Tracked unlisted(99, &deletions);
    advisor.RemoveController(&unlisted);
    EXPECT_EQ(deletions, 0) << "a controller whose id is not listed stays alive";
    EXPECT_EQ(advisor.m_controllers.size(), 1u);

    advisor.RemoveController(listed);
    EXPECT_EQ(deletions, 1);
    EXPECT_TRUE(advisor.m_controllers.empty());
}

} // namespace
