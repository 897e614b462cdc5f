// velmoth_stub.cpp - stands in for the outside sandbox helper library in
// tests: its one export writes the path it was given to the file named by
// TAVLO_TEST_SANDBOX_OUT.
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int SandBox(const char* libraryPath)
{
    const char* out = std::getenv("TAVLO_TEST_SANDBOX_OUT");
    if (!out || !libraryPath)
        return 0;
    if (std::FILE* f = std::fopen(out, "wb")) {
        std::fputs(libraryPath, f);
        std::fclose(f);
    }
    return 1;
}
