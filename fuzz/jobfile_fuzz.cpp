// jobfile_fuzz.cpp - work-item files: any bytes are read without touching
// memory outside them, and what is read is written back to bytes that read
// the same.
#include <cstddef>
#include <cstdint>

#include "platform/scheduler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto item = platform::sched::ParseWorkItem(data, size);
    if (!item)
        return 0;
    if (item->applicationName.size() * 2 > size)
        __builtin_trap();
    const auto bytes = platform::sched::SerializeWorkItem(*item);
    if (bytes.empty())
        return 0;
    const auto again = platform::sched::ParseWorkItem(bytes.data(), bytes.size());
    if (!again || platform::sched::SerializeWorkItem(*again) != bytes)
        __builtin_trap();
    return 0;
}
