// BytesRead.h - what a benchmark program reads: the bytes this process has
// read so far (/proc/self/io "rchar", every read call counted, cached or
// not). Header-only; include it as "bench/common/BytesRead.h".
#pragma once

#include <cstdio>
#include <string_view>

namespace bench {

inline unsigned long long BytesRead()
{
    // Plain stdio: a stream here would set up the C++ locales, whose pages
    // would count in the peak memory of every program measured with it.
    std::FILE* io = std::fopen("/proc/self/io", "r");
    if (io == nullptr)
        return 0;
    char key[32];
    unsigned long long value = 0;
    unsigned long long rchar = 0;
    while (std::fscanf(io, "%31s %llu", key, &value) == 2) {
        if (std::string_view(key) == "rchar:") {
            rchar = value;
            break;
        }
    }
    std::fclose(io);
    return rchar;
}

} // namespace bench
