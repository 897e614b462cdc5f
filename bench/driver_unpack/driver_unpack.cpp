// driver_unpack_bench <package> <extract folder>: unpacks a driver package as
// the driver updater does before it looks for a setup. Exit code 0 when it
// was unpacked.
#include <atomic>
#include <cstdio>

#include "drivers/PackageSetup.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: driver_unpack_bench <package> <extract folder>\n");
        return 2;
    }
    std::atomic<bool> cancel{false};
    const int result = drivers::UnpackPackage(
        argv[1], argv[2], &cancel, [](const std::string& line) { std::fputs(line.c_str(), stderr); });
    if (result != 1) {
        std::fprintf(stderr, "\nunpack result %d\n", result);
        return 1;
    }
    return 0;
}
