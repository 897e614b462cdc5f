// jobfile_fuzz.cpp - work-item files: any bytes are read without touching
// memory outside them.
#include <cstddef>
#include <cstdint>

#include "platform/jobfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (auto item = platform::job::ParseWorkItem(data, size))
        if (item->applicationName.size() * 2 > size)
            __builtin_trap();
    return 0;
}
