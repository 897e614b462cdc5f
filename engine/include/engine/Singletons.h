// Singletons.h - the process-wide holders of the engine's managers. The
// first Instance makes the object under the holder's lock; Destroy deletes
// it (the host does that at its end, in its own order), and a later Instance
// makes a fresh one. Destroy is also registered to run at process exit.
#pragma once

#include <cstdlib>
#include <mutex>

template <class T> class CSingletonHolder {
public:
    static T& Instance()
    {
        std::lock_guard guard(Lock());
        if (!Slot()) {
            Slot() = new T;
            static const bool registered = (std::atexit(&CSingletonHolder::Destroy), true);
            (void)registered;
        }
        return *Slot();
    }

    static void Destroy()
    {
        T* object = nullptr;
        {
            std::lock_guard guard(Lock());
            object = Slot();
            Slot() = nullptr;
        }
        delete object;
    }

    // The object when one exists, without making it.
    static T* Peek()
    {
        std::lock_guard guard(Lock());
        return Slot();
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex lock;
        return lock;
    }
    static T*& Slot()
    {
        static T* object = nullptr;
        return object;
    }
};
