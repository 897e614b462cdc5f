// scheduler_trigger.cpp - what a trigger says in words, and when it fires
// next (local time).
#include "platform/scheduler.h"

#include "platform/civil_date.h"
#include "platform/filetime.h"
#include "platform/text.h"

#include <ctime>

namespace platform::sched {

namespace {

// Indexed by weekday with Sunday as 0, the same numbering WeekdayOfDays returns and that bit i of
// a weekly day mask uses.
const wchar_t* const kDays[7] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
const wchar_t* const kMonths[12] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                    L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
// Names for MONTHLYDOW's data[0] values 1 to 5, where 5 means the last such weekday of the month.
const wchar_t* const kWeeks[5] = {L"first", L"second", L"third", L"fourth", L"last"};

std::wstring TimeText(WORD hour, WORD minute)
{
    // Turns the 24-hour clock into a 12-hour one: hour 0 gives 12 AM, 12 gives 12 PM, and 13 gives
    // 1 PM.
    const int h12 = hour % 12 == 0 ? 12 : hour % 12;
    return text::Format(L"%d:%02d %ls", h12, int(minute), hour < 12 ? L"AM" : L"PM");
}

std::wstring DateText(WORD year, WORD month, WORD day)
{
    return text::Format(L"%d/%d/%d", int(month), int(day), int(year));
}

// Names each set bit among the low `count` bits, in bit order and separated by commas. For
// example, bits 0b101 with the day names give "Sun, Tue". The result is empty when no bit is set.
std::wstring Join(DWORD bits, int count, const std::function<std::wstring(int)>& name)
{
    std::wstring out;
    for (int i = 0; i < count; ++i)
        if (bits & (1u << i))
            out += (out.empty() ? L"" : L", ") + name(i);
    return out;
}

std::wstring MonthsText(WORD months)
{
    // When all twelve month bits are set, the text reads "every month" instead of listing every
    // month.
    if ((months & 0xFFF) == 0xFFF)
        return L"every month";
    return Join(months, 12, [](int i) { return std::wstring(kMonths[i]); });
}

std::int64_t DaysFromCivil(int y, int m, int d)
{
    return civil::DaysFromCivil(y, m, d);
}

struct Civil {
    int year, month, day;
};

Civil CivilFromDays(std::int64_t z)
{
    const civil::Date date = civil::CivilFromDays(z);
    return {int(date.year), int(date.month), int(date.day)};
}

// Counts days from day zero. The +11 keeps the sum non-negative when % returns a negative
// remainder: day 0 gives 4, the Thu slot of kDays, and day -1 gives 3.
int WeekdayOfDays(std::int64_t days)
{
    // 1970-01-01 was a Thursday.
    return int(((days % 7) + 11) % 7);
}

// A month's length is the gap between the first of the next month and the first of this one, with
// December rolling to January of the next year. For example, February of a leap year gives 29.
int DaysInMonth(int y, int m)
{
    return int(DaysFromCivil(m == 12 ? y + 1 : y, m == 12 ? 1 : m + 1, 1) - DaysFromCivil(y, m, 1));
}

// Tells whether trigger t fires on day number `day`, where `begin` is the trigger's first day.
// NextRun calls it only for days at or after begin.
bool FiresOn(const Trigger& t, std::int64_t day, std::int64_t begin)
{
    const Civil c = CivilFromDays(day);
    const int weekday = WeekdayOfDays(day);
    switch (t.type) {
    case TASK_TIME_TRIGGER_ONCE:
        return day == begin;
    case TASK_TIME_TRIGGER_DAILY: {
        // An interval of 0 counts as 1. With every 3 and begin 100, the trigger fires on days 100,
        // 103, 106 and so on.
        const int every = t.data[0] == 0 ? 1 : t.data[0];
        return (day - begin) % every == 0;
    }
    case TASK_TIME_TRIGGER_WEEKLY: {
        const int every = t.data[0] == 0 ? 1 : t.data[0];
        // Weeks are counted from the Sunday on or before begin, so the interval skips whole
        // Sunday-started weeks. data[1] is the mask of weekdays within each week that fires.
        const std::int64_t firstWeek = begin - WeekdayOfDays(begin);
        return ((day - firstWeek) / 7) % every == 0 && (t.data[1] & (1u << weekday));
    }
    case TASK_TIME_TRIGGER_MONTHLYDATE: {
        // The 31-bit day-of-month mask is split across two 16-bit words: data[0] holds days 1 to
        // 16 and data[1] the rest. data[2] is the month mask, with bit 0 for January.
        const DWORD days = DWORD(t.data[0]) | (DWORD(t.data[1]) << 16);
        return (t.data[2] & (1u << (c.month - 1))) && (days & (1u << (c.day - 1)));
    }
    case TASK_TIME_TRIGGER_MONTHLYDOW: {
        if (!(t.data[2] & (1u << (c.month - 1))) || !(t.data[1] & (1u << weekday)))
            return false;
        // Days 1 to 7 are week 1, days 8 to 14 week 2, and so on. A day is "last" when another
        // week would not fit: in a 31-day month, day 25 is week 4 and also last, because 32 > 31.
        const int week = (c.day - 1) / 7 + 1;
        const bool last = c.day + 7 > DaysInMonth(c.year, c.month);
        return t.data[0] == week || (t.data[0] == 5 && last);
    }
    default:
        return false;
    }
}

} // namespace

std::wstring TriggerText(const Trigger& t)
{
    // Builds English text such as "At 2:05 PM every day, starting" followed by the begin date as
    // month/day/year without zero padding.
    const std::wstring at = L"At " + TimeText(t.startHour, t.startMinute);
    const std::wstring starting = L", starting " + DateText(t.beginYear, t.beginMonth, t.beginDay);
    switch (t.type) {
    case TASK_TIME_TRIGGER_ONCE:
        return at + L" on " + DateText(t.beginYear, t.beginMonth, t.beginDay);
    case TASK_TIME_TRIGGER_DAILY:
        // A data[0] of 0 or 1 both read as every day, matching FiresOn's treatment of 0 as 1.
        if (t.data[0] <= 1)
            return at + L" every day" + starting;
        return at + text::Format(L" every %d days", int(t.data[0])) + starting;
    case TASK_TIME_TRIGGER_WEEKLY: {
        const std::wstring days = Join(t.data[1], 7, [](int i) { return std::wstring(kDays[i]); });
        if (t.data[0] <= 1)
            return at + L" every " + days + starting;
        return at + text::Format(L" every %d weeks on ", int(t.data[0])) + days + starting;
    }
    case TASK_TIME_TRIGGER_MONTHLYDATE: {
        const DWORD bits = DWORD(t.data[0]) | (DWORD(t.data[1]) << 16);
        const std::wstring days = Join(bits, 31, [](int i) { return std::to_wstring(i + 1); });
        return at + L" on day " + days + L" of " + MonthsText(t.data[2]) + starting;
    }
    case TASK_TIME_TRIGGER_MONTHLYDOW: {
        // A week number outside 1 to 5 leaves the week word empty.
        const std::wstring week = t.data[0] >= 1 && t.data[0] <= 5 ? kWeeks[t.data[0] - 1] : L"";
        const std::wstring days = Join(t.data[1], 7, [](int i) { return std::wstring(kDays[i]); });
        return at + L" on the " + week + L" " + days + L" of " + MonthsText(t.data[2]) + starting;
    }
    case TASK_EVENT_TRIGGER_ON_IDLE:
        return L"Run when idle";
    case TASK_EVENT_TRIGGER_AT_SYSTEMSTART:
        return L"Run at system startup";
    case TASK_EVENT_TRIGGER_AT_LOGON:
        return L"Run at user logon";
    default:
        return L"";
    }
}

// Returns the first start time, in Unix seconds, strictly after `after`. It returns nothing for a
// disabled or malformed trigger, for a type past MONTHLYDOW, when the end date passes first, or
// when nothing fires within about 400 days of after's local date.
std::optional<std::int64_t> NextRun(const Trigger& t, std::int64_t after)
{
    if (t.flags & TASK_TRIGGER_FLAG_DISABLED)
        return std::nullopt;
    if (t.type > TASK_TIME_TRIGGER_MONTHLYDOW || t.startHour > 23 || t.startMinute > 59)
        return std::nullopt;
    if (t.beginMonth < 1 || t.beginMonth > 12 || t.beginDay < 1 || t.beginDay > 31)
        return std::nullopt;
    const std::int64_t begin = DaysFromCivil(t.beginYear, t.beginMonth, t.beginDay);
    const bool hasEnd = (t.flags & TASK_TRIGGER_FLAG_HAS_END_DATE) != 0;
    const std::int64_t end = hasEnd ? DaysFromCivil(t.endYear, t.endMonth, t.endDay) : 0;

    const std::time_t from = std::time_t(after);
    std::tm local{};
    localtime_r(&from, &local);
    const std::int64_t first = DaysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    // The search starts on after's own local day, because that day's start time may still lie
    // ahead; it never starts before begin. Each firing day's wall-clock time goes through mktime
    // with tm_isdst -1, so the library decides daylight saving. A start at or before `after` on
    // the first day is passed over and the search continues.
    for (std::int64_t day = std::max(first, begin); day <= first + 400; ++day) {
        // The end date is inclusive: the trigger can still fire on that day itself.
        if (hasEnd && day > end)
            return std::nullopt;
        if (!FiresOn(t, day, begin))
            continue;
        const Civil c = CivilFromDays(day);
        std::tm start{};
        start.tm_year = c.year - 1900;
        start.tm_mon = c.month - 1;
        start.tm_mday = c.day;
        start.tm_hour = t.startHour;
        start.tm_min = t.startMinute;
        start.tm_isdst = -1;
        const std::int64_t when = std::int64_t(std::mktime(&start));
        if (when > after)
            return when;
    }
    return std::nullopt;
}

// Converts Unix seconds to a local SYSTEMTIME; the scheduler uses it to stamp a job's lastRun.
SYSTEMTIME LocalSystemTime(std::int64_t unixSeconds)
{
    SYSTEMTIME st{};
    filetime::ToLocalSystemTime(unixSeconds, st);
    return st;
}

} // namespace platform::sched
