// OpenFinds.cpp - the FindFirstFile and FindClose of OpenFinds.h, each passed
// on to the platform library's and noting the handle. Nothing here allocates,
// so a test's failing allocation (FailingNew.h) never lands in it.
#include "tests/support/OpenFinds.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/fs.h"

namespace {

constexpr int kSlots = 256; // more listings than any test keeps open at once
std::mutex g_mutex;
HANDLE g_open[kSlots];
int g_count = 0;

template <class F> F Next(const char* name)
{
    void* next = ::dlsym(RTLD_NEXT, name);
    if (next == nullptr) {
        std::fprintf(stderr, "OpenFinds: the platform library has no %s\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(next);
}

void NoteOpened(HANDLE handle)
{
    const std::lock_guard lock(g_mutex);
    if (g_count == kSlots) {
        std::fprintf(stderr, "OpenFinds: more than %d listings open\n", kSlots);
        std::abort();
    }
    g_open[g_count++] = handle;
}

void NoteClosed(HANDLE handle)
{
    const std::lock_guard lock(g_mutex);
    for (int i = 0; i < g_count; ++i) {
        if (g_open[i] == handle) {
            g_open[i] = g_open[--g_count];
            return;
        }
    }
}

} // namespace

namespace testsupport {

int OpenFinds()
{
    const std::lock_guard lock(g_mutex);
    return g_count;
}

} // namespace testsupport

namespace platform::fs {

HANDLE FindFirstFile(std::wstring_view pattern, FindData* data)
{
    static const auto next = Next<HANDLE (*)(std::wstring_view, FindData*)>(
        "_ZN8platform2fs13FindFirstFileESt17basic_string_viewIwSt11char_traitsIwEEPNS0_8FindDataE");
    const HANDLE handle = next(pattern, data);
    if (handle != INVALID_HANDLE_VALUE)
        NoteOpened(handle);
    return handle;
}

BOOL FindClose(HANDLE find)
{
    static const auto next = Next<BOOL (*)(HANDLE)>("_ZN8platform2fs9FindCloseEPv");
    NoteClosed(find);
    return next(find);
}

} // namespace platform::fs
