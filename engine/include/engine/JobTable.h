// JobTable.h - what the scan and clean managers share about their jobs: the
// job table (the framework's advisor with stop, find and the stopped-job
// hand-over), the worker thread a controller keeps, and the list of ended
// workers that are joined later.
//
// Exactly one party finishes a job: whoever's Stop set the flag. The job's
// own thread does so when nobody stopped it; otherwise the stopper (a stop
// thread, StopClean, StopAll...) waits for the job's thread, completes the
// job and removes it. Threads are never detached: a job thread that removed
// its own controller parks its thread in the manager's group of ended
// threads, which the manager joins at its next start, stop or end.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "CorvathManager.h"
#include "CriticalSectionLock.h"
#include "platform/sync.h"
#include "platform/threadgroup.h"

// The thread part of a job controller.
class CJobThread {
public:
    // Called before the controller becomes visible to others: a stop that
    // finds the job before its thread is stored waits for the thread
    // instead of taking nothing and freeing the controller under it.
    void Reserve()
    {
        std::lock_guard guard(m_lock);
        m_reserved = true;
    }
    // Starts `body` held: it runs once the thread is stored here, so the
    // job always finds its own thread at its end.
    void Start(std::function<void()> body)
    {
        platform::Event go(true, false);
        std::jthread thread;
        try {
            thread = std::jthread([go, body = std::move(body)] {
                go.Wait();
                body();
            });
        } catch (...) {
            Settle(std::jthread());
            throw;
        }
        Settle(std::move(thread));
        go.Set();
    }
    // A reserved job that will never start.
    void Abandon() { Settle(std::jthread()); }
    // Hands the thread to whoever joins it; empty once taken.
    std::jthread Take()
    {
        std::unique_lock guard(m_lock);
        m_settled.wait(guard, [this] { return !m_reserved; });
        return std::move(m_thread);
    }

private:
    void Settle(std::jthread thread)
    {
        {
            std::lock_guard guard(m_lock);
            m_thread = std::move(thread);
            m_reserved = false;
        }
        m_settled.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_settled;
    bool m_reserved = false;
    std::jthread m_thread;
};

// The job table of a manager. Controller is the manager's controller class.
template <class Controller> class CJobTable : public CCorvathManager::CThreadSafetyAdvisor {
public:
    // Enters the controller under the next id (ids start at 1); `make`
    // receives the id.
    template <class Make> Controller* CreateController(Make&& make)
    {
        CriticalSectionLock lock(m_lock);
        const LONG id = ++m_lastJobId;
        Controller* controller = make(id);
        if (controller)
            m_controllers[id] = controller;
        return controller;
    }
    // Enters a controller under an id the caller chose; a job already under
    // that id keeps its entry and the new one is refused (null).
    Controller* Enter(LONG id, Controller* controller)
    {
        CriticalSectionLock lock(m_lock);
        if (!controller || m_controllers.count(id))
            return nullptr;
        m_controllers[id] = controller;
        return controller;
    }
    // Stops every job; the controllers whose Stop this call set are handed
    // back, for the caller to finish.
    std::vector<Controller*> StopAll()
    {
        std::vector<Controller*> stopped;
        CriticalSectionLock lock(m_lock);
        for (auto& [id, controller] : m_controllers)
            if (controller->Stop())
                stopped.push_back(dynamic_cast<Controller*>(controller));
        return stopped;
    }
    // The controller when it exists and this call stopped it, else null.
    Controller* StopById(LONG id)
    {
        CriticalSectionLock lock(m_lock);
        const auto it = m_controllers.find(id);
        if (it == m_controllers.end() || !it->second->Stop())
            return nullptr;
        return dynamic_cast<Controller*>(it->second);
    }
    Controller* FindById(LONG id)
    {
        CriticalSectionLock lock(m_lock);
        const auto it = m_controllers.find(id);
        return it == m_controllers.end() ? nullptr : dynamic_cast<Controller*>(it->second);
    }
    // Runs `visit` on the job's controller under the table's lock, so the
    // job cannot leave the table meanwhile; false for an id not listed.
    template <class Fn> bool Visit(LONG id, Fn&& visit)
    {
        CriticalSectionLock lock(m_lock);
        const auto it = m_controllers.find(id);
        if (it == m_controllers.end())
            return false;
        visit(dynamic_cast<Controller*>(it->second));
        return true;
    }
    std::size_t Size()
    {
        CriticalSectionLock lock(m_lock);
        return m_controllers.size();
    }
};
