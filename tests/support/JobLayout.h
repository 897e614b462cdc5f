// JobLayout.h - reads a job file the way its documented layout describes it,
// field by field at fixed offsets, without the program's own reader: the
// check that what the program writes is the layout others read.
//
// Header-only; include it as "tests/support/JobLayout.h".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace testsupport {

inline std::uint16_t JobU16(const std::string& b, std::size_t pos)
{
    if (pos + 2 > b.size()) {
        ADD_FAILURE() << "read past the end at " << pos;
        return 0;
    }
    return std::uint16_t(std::uint8_t(b[pos]) | (std::uint8_t(b[pos + 1]) << 8));
}

inline std::uint32_t JobU32(const std::string& b, std::size_t pos)
{
    return JobU16(b, pos) | (std::uint32_t(JobU16(b, pos + 2)) << 16);
}

// A counted text at pos (count with terminator, then UTF-16LE); pos moves
// past it.
inline std::wstring JobText(const std::string& b, std::size_t& pos)
{
    const std::size_t n = JobU16(b, pos);
    pos += 2;
    std::wstring s;
    for (std::size_t i = 0; i + 1 < n; ++i)
        s.push_back(wchar_t(JobU16(b, pos + 2 * i)));
    if (n > 0) {
        EXPECT_EQ(JobU16(b, pos + 2 * (n - 1)), 0) << "terminator";
    }
    pos += 2 * n;
    return s;
}

struct JobTriggerView {
    std::uint16_t size, beginYear, beginMonth, beginDay, startHour, startMinute;
    std::uint32_t flags, type;
    std::uint16_t data0, data1, data2;
};

struct JobView {
    std::uint16_t productVersion, fileVersion, nameOffset, triggerOffset;
    std::uint32_t priority, maxRunTime, exitCode, status, flags;
    std::uint16_t lastRunYear, lastRunHour, lastRunMinute;
    std::uint16_t runningInstances;
    std::wstring application, parameters, workingDirectory, author, comment;
    std::uint16_t userDataSize, reservedDataSize;
    std::vector<JobTriggerView> triggers;
    std::size_t end; // where the last trigger ends
};

// The fields of a job file: the 68-byte fixed section, the running-instance
// count, five counted texts, user and reserved data, the trigger count and
// the 48-byte triggers.
inline JobView ReadJobLayout(const std::string& b)
{
    JobView v{};
    v.productVersion = JobU16(b, 0);
    v.fileVersion = JobU16(b, 2);
    v.nameOffset = JobU16(b, 20);
    v.triggerOffset = JobU16(b, 22);
    v.priority = JobU32(b, 32);
    v.maxRunTime = JobU32(b, 36);
    v.exitCode = JobU32(b, 40);
    v.status = JobU32(b, 44);
    v.flags = JobU32(b, 48);
    v.lastRunYear = JobU16(b, 52);
    v.lastRunHour = JobU16(b, 60);
    v.lastRunMinute = JobU16(b, 62);
    v.runningInstances = JobU16(b, 68);
    std::size_t pos = v.nameOffset;
    v.application = JobText(b, pos);
    v.parameters = JobText(b, pos);
    v.workingDirectory = JobText(b, pos);
    v.author = JobText(b, pos);
    v.comment = JobText(b, pos);
    v.userDataSize = JobU16(b, pos);
    pos += 2 + v.userDataSize;
    v.reservedDataSize = JobU16(b, pos);
    pos += 2 + v.reservedDataSize;
    EXPECT_EQ(v.triggerOffset, pos) << "the triggers follow the reserved data";
    const std::size_t count = JobU16(b, v.triggerOffset);
    std::size_t t = v.triggerOffset + 2;
    for (std::size_t i = 0; i < count; ++i, t += 48) {
        JobTriggerView tr{};
        tr.size = JobU16(b, t);
        tr.beginYear = JobU16(b, t + 4);
        tr.beginMonth = JobU16(b, t + 6);
        tr.beginDay = JobU16(b, t + 8);
        tr.startHour = JobU16(b, t + 16);
        tr.startMinute = JobU16(b, t + 18);
        tr.flags = JobU32(b, t + 28);
        tr.type = JobU32(b, t + 32);
        tr.data0 = JobU16(b, t + 36);
        tr.data1 = JobU16(b, t + 38);
        tr.data2 = JobU16(b, t + 40);
        v.triggers.push_back(tr);
    }
    v.end = t;
    return v;
}

} // namespace testsupport
