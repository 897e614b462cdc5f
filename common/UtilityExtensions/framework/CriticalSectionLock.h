// CriticalSectionLock.h - the scoped lock every service uses: enters the
// critical section on construction and leaves it on destruction, so no path
// out of a locked block (early return, caught exception) leaves it held.
#pragma once

#include "platform/sync.h"

class CriticalSectionLock {
public:
    explicit CriticalSectionLock(platform::CriticalSection& section) : m_section(section)
    {
        m_section.Enter();
    }
    ~CriticalSectionLock() { m_section.Leave(); }
    CriticalSectionLock(const CriticalSectionLock&) = delete;
    CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

private:
    platform::CriticalSection& m_section;
};
