// WorkerCount.h - counts the worker threads that still use an object, so
// its destructor can wait until the last of them has let go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class CWorkerCount {
public:
    void Enter()
    {
        std::lock_guard lock(m_lock);
        ++m_count;
    }
    // The worker's last touch of its owner.
    void Leave()
    {
        std::lock_guard lock(m_lock);
        if (--m_count == 0)
            m_zero.notify_all();
    }
    // Returns once no worker is left; the owner may then be destroyed.
    void WaitForNone()
    {
        std::unique_lock lock(m_lock);
        m_zero.wait(lock, [this] { return m_count == 0; });
    }
    // The same, for at most `timeout`: true when no worker is left.
    bool WaitForNone(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_lock);
        return m_zero.wait_for(lock, timeout, [this] { return m_count == 0; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_zero;
    int m_count = 0;
};
