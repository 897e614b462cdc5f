// Interlocked.h - a critical section with its scoped guard, and the counters
// built on it: a scalar whose changes run a hook under the lock, and a counter
// that keeps two events mirroring whether it is zero. The scanning-engine host
// counts its running jobs with CWhenZero<int> and waits on the zero event to
// know that none is left; the job controllers of the extension framework use
// the same classes.
#pragma once

#include <cstdint>

#include "platform/sync.h"

// A re-entrant critical section that also counts how often it is entered.
// The count moves only while the section is held: +1 after each enter,
// -1 before each leave.
class CCritSection {
public:
    CCritSection() = default;
    ~CCritSection() = default;
    CCritSection(const CCritSection&) = delete;
    CCritSection& operator=(const CCritSection&) = delete;

    void Enter()
    {
        m_cs.Enter();
        ++m_nEntryCount;
    }
    void Leave()
    {
        --m_nEntryCount;
        m_cs.Leave();
    }

private:
    platform::CriticalSection m_cs;
    std::int32_t m_nEntryCount = 0;
};

// Holds a CCritSection for the life of a block; the section is left on every
// way out, exceptions included. The section must outlive the guard.
class CCritSectionGuard {
public:
    explicit CCritSectionGuard(CCritSection* pCritSection) : m_pCritSection(pCritSection)
    {
        m_pCritSection->Enter();
    }
    ~CCritSectionGuard() { m_pCritSection->Leave(); }
    CCritSectionGuard(const CCritSectionGuard&) = delete;
    CCritSectionGuard& operator=(const CCritSectionGuard&) = delete;

private:
    CCritSection* m_pCritSection;
};

// A value guarded by its own critical section. OnChange is the hook that
// derived classes use to react to a change; it runs with the lock held, so
// reactions to two updates never interleave.
template <typename T> class CInterlockedType {
public:
    explicit CInterlockedType(T initialValue) : m_value(initialValue) {}
    virtual ~CInterlockedType() = default;
    CInterlockedType(const CInterlockedType&) = delete;
    CInterlockedType& operator=(const CInterlockedType&) = delete;

protected:
    virtual void OnChange(const T& newValue, const T& oldValue)
    {
        (void)newValue;
        (void)oldValue;
    }

    CCritSection m_critSection;
    T m_value;
};

template <typename T> class CInterlockedScalar : public CInterlockedType<T> {
public:
    explicit CInterlockedScalar(T initialValue) : CInterlockedType<T>(initialValue) {}

    // Stores newValue when it differs from the stored one and then runs
    // OnChange(new, old) before the lock is released. Returns the value now
    // stored.
    T Set(T newValue)
    {
        CCritSectionGuard guard(&this->m_critSection);
        if (newValue != this->m_value) {
            T oldValue = this->m_value;
            this->m_value = newValue;
            this->OnChange(this->m_value, oldValue);
        }
        return this->m_value;
    }

    // Both return the value as it was before the change.
    T Increment()
    {
        CCritSectionGuard guard(&this->m_critSection);
        T oldValue = this->m_value;
        Set(oldValue + 1);
        return oldValue;
    }
    T Decrement()
    {
        CCritSectionGuard guard(&this->m_critSection);
        T oldValue = this->m_value;
        Set(oldValue - 1);
        return oldValue;
    }
};

// A counter with two events: the zero event is signalled while the value is
// 0, the non-zero event while it is not. Waiters wait on the zero event and
// never take the counter's lock.
template <typename T> class CWhenZero : public CInterlockedScalar<T> {
public:
    CWhenZero(T initialValue, bool bManualReset)
        : CInterlockedScalar<T>(initialValue), m_hZeroEvent(bManualReset, initialValue == 0),
          m_hNonZeroEvent(bManualReset, initialValue != 0)
    {
    }
    // The events go with the object; copies handed out by GetZeroEvent stay
    // valid as duplicated handles do.
    ~CWhenZero() override = default;

    platform::Event GetZeroEvent() const { return m_hZeroEvent; }

protected:
    void OnChange(const T& newValue, const T& oldValue) override
    {
        if (newValue == 0 && oldValue != 0) {
            m_hZeroEvent.Set();
            m_hNonZeroEvent.Reset();
        } else if (newValue != 0 && oldValue == 0) {
            m_hZeroEvent.Reset();
            m_hNonZeroEvent.Set();
        }
    }

    platform::Event m_hZeroEvent;
    platform::Event m_hNonZeroEvent;
};
