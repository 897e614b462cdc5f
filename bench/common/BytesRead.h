// BytesRead.h - what a benchmark program reads: the bytes this process has
// read so far (/proc/self/io "rchar", every read call counted, cached or
// not). Header-only; include it as "bench/common/BytesRead.h".
#pragma once

#include <fstream>
#include <string>

namespace bench {

inline unsigned long long BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    unsigned long long value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return 0;
}

} // namespace bench
