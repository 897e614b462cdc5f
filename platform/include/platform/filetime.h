// filetime.h - FILETIME (100 ns ticks since 1601-01-01 UTC) to and from the
// host's clocks, one set of conversions for every module.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

#include "platform/wintypes.h"

namespace platform::filetime {

inline constexpr std::uint64_t kTicksPerSecond = 10000000ull;
// The FILETIME of 1970-01-01 00:00 UTC.
inline constexpr std::uint64_t kUnixEpoch = kFileTimeUnixEpochSeconds * kTicksPerSecond;

// The time now, by the system clock.
inline std::uint64_t Now()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return std::uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100) +
           kUnixEpoch;
}

// Whole seconds since 1970 (negative before it).
constexpr std::int64_t ToUnixSeconds(std::uint64_t ft)
{
    return std::int64_t(ft / kTicksPerSecond) - std::int64_t(kFileTimeUnixEpochSeconds);
}

// A time at or after 1601; earlier times give 0.
constexpr std::uint64_t FromUnixSeconds(std::int64_t seconds)
{
    const std::int64_t since1601 = seconds + std::int64_t(kFileTimeUnixEpochSeconds);
    return since1601 < 0 ? 0 : std::uint64_t(since1601) * kTicksPerSecond;
}

// Milliseconds since 1970 (as Qt and JavaScript count them).
constexpr std::uint64_t FromUnixMilliseconds(std::int64_t ms)
{
    return ms < -std::int64_t(kFileTimeUnixEpochSeconds) * 1000
               ? 0
               : std::uint64_t(std::int64_t(kUnixEpoch) + ms * 10000);
}

// A host file time; times before 1601 give 0.
inline FILETIME FromTimespec(const struct timespec& ts)
{
    const std::int64_t secs = std::int64_t(ts.tv_sec) + std::int64_t(kFileTimeUnixEpochSeconds);
    if (secs < 0)
        return FILETIME{0, 0};
    return U64ToFileTime(std::uint64_t(secs) * kTicksPerSecond + std::uint64_t(ts.tv_nsec) / 100);
}

inline struct timespec ToTimespec(const FILETIME& ft)
{
    const std::uint64_t v = FileTimeToU64(ft);
    struct timespec ts {};
    ts.tv_sec = time_t(ToUnixSeconds(v));
    ts.tv_nsec = long((v % kTicksPerSecond) * 100);
    return ts;
}

// The fields of a broken-down time (milliseconds 0).
inline SYSTEMTIME SystemTimeFromTm(const std::tm& tm)
{
    SYSTEMTIME st{};
    st.wYear = WORD(tm.tm_year + 1900);
    st.wMonth = WORD(tm.tm_mon + 1);
    st.wDayOfWeek = WORD(tm.tm_wday);
    st.wDay = WORD(tm.tm_mday);
    st.wHour = WORD(tm.tm_hour);
    st.wMinute = WORD(tm.tm_min);
    st.wSecond = WORD(tm.tm_sec);
    return st;
}

// Unix seconds as local wall-clock time, by the time zone the machine runs
// in (milliseconds 0); false when the time cannot be shown.
inline bool ToLocalSystemTime(std::int64_t unixSeconds, SYSTEMTIME& st)
{
    const std::time_t t = std::time_t(unixSeconds);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return false;
    st = SystemTimeFromTm(local);
    return true;
}

} // namespace platform::filetime
