// cacheindex_fuzz.cpp - browser-cache index files: any bytes are read
// without touching memory outside them.
#include <cstddef>
#include <cstdint>

#include "platform/cacheindex.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    for (const auto& record : platform::urlcache::UrlRecords(data, size))
        if (record.offset + platform::urlcache::kBlockSize > size)
            __builtin_trap();
    return 0;
}
