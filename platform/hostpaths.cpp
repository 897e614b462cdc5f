// hostpaths.cpp - the host places in use.
#include "platform/hostpaths.h"

#include <mutex>

namespace platform::hostpaths {

namespace {

std::mutex g_mutex;

HostPaths& Paths()
{
    static HostPaths paths;
    return paths;
}

} // namespace

HostPaths Current()
{
    std::lock_guard lock(g_mutex);
    return Paths();
}

void Use(const HostPaths& paths)
{
    std::lock_guard lock(g_mutex);
    Paths() = paths;
}

} // namespace platform::hostpaths
