// PTimer.h - a scoped timing trace for start-up and job steps. A CPTimer
// notes when its block starts and, when it goes out of scope, how long the
// block took. The trace is switched off at build time: with the switch off
// the object only keeps its level and nesting flag, reads no clock, copies
// no name and writes nothing.
#pragma once

#include <string>

#include "platform/debug.h"
#include "platform/sync.h"
#include "platform/wintypes.h"

class CPTimer {
public:
    // The build-time trace switch. It stays off in this system.
    static constexpr bool kTraceEnabled = false;

    // name: the step being timed; level: the trace level of the step;
    // bNesting: indent the lines of timers that run inside this one.
    CPTimer(const wchar_t* name, DWORD level, bool bNesting) : m_dwLevel(level), m_bNesting(bNesting)
    {
        if constexpr (kTraceEnabled) {
            m_strName = name ? name : L"";
            m_nDepth = s_nDepth;
            if (m_bNesting)
                ++s_nDepth;
            m_dwStart = platform::GetTickCount();
            platform::debug::OutputF(L"CPTimer -- %s Start %s\n", Indent().c_str(), m_strName.c_str());
        } else {
            (void)name;
        }
    }

    ~CPTimer()
    {
        if constexpr (kTraceEnabled) {
            DWORD elapsed = platform::GetTickCount() - m_dwStart;
            if (m_bNesting)
                --s_nDepth;
            platform::debug::OutputF(L"CPTimer -- %s End %s - Time Ellapsed %d ms\n", Indent().c_str(),
                                     m_strName.c_str(), int(elapsed));
        }
    }

    CPTimer(const CPTimer&) = delete;
    CPTimer& operator=(const CPTimer&) = delete;

private:
    std::wstring Indent() const { return std::wstring(std::size_t(m_nDepth) * 2, L' '); }

    // How many nesting timers are open on this thread.
    static inline thread_local int s_nDepth = 0;

    DWORD m_dwStart = 0;
    [[maybe_unused]] DWORD m_dwLevel;
    std::wstring m_strName;
    int m_nDepth = 0;
    bool m_bNesting;
};
