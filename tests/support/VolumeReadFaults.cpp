// VolumeReadFaults.cpp - platform::fs::ReadFile for the program's own code:
// the rule of VolumeReadFaults.h, then the platform library's ReadFile. Its
// visibility is hidden, so the platform library's own calls keep its own.
#include "tests/support/VolumeReadFaults.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

#include "platform/fs.h"
#include "platform/lasterror.h"

namespace {

std::mutex g_mutex;
testsupport::VolumeReadFault g_rule;

using ReadFileFn = BOOL (*)(HANDLE, void*, DWORD, DWORD*);

ReadFileFn LibraryReadFile()
{
    // The platform library's definition, the next one after this program's.
    static const auto next =
        reinterpret_cast<ReadFileFn>(::dlsym(RTLD_NEXT, "_ZN8platform2fs8ReadFileEPvS1_jPj"));
    if (!next)
        std::abort();
    return next;
}

} // namespace

namespace testsupport {

void FailVolumeReads(VolumeReadFault rule)
{
    std::lock_guard lock(g_mutex);
    g_rule = std::move(rule);
}

} // namespace testsupport

namespace platform::fs {

BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead)
{
    DWORD fault = 0;
    {
        std::lock_guard lock(g_mutex);
        std::int64_t position = 0;
        if (g_rule && SetFilePointerEx(file, 0, &position, FILE_CURRENT))
            fault = g_rule(std::uint64_t(position), bytesToRead);
    }
    if (fault != 0 && fault != ERROR_CRC) {
        if (bytesRead)
            *bytesRead = 0;
        SetLastError(fault);
        return FALSE;
    }
    const BOOL read = LibraryReadFile()(file, buffer, bytesToRead, bytesRead);
    if (read && fault == ERROR_CRC) {
        SetLastError(ERROR_CRC);
        return FALSE;
    }
    return read;
}

} // namespace platform::fs
