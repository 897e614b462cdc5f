// ntfs_fuzzer.cpp - libFuzzer target over the NTFS decoders (file records,
// run lists, index nodes, attribute lists, file names, boot sectors). Built
// with clang by scripts/build-ntfs-fuzzer.sh, outside the normal build.
#include "tests/platform/ntfs_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ntfsfuzz::FuzzNtfsStructures(data, size);
    return 0;
}
