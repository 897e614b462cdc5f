// mft_fuzz.cpp - the NTFS decoders the defragmenter reads a volume with
// (file records, run lists, index nodes, attribute lists, names, boot
// sectors); the first byte picks the structure.
#include "tests/platform/ntfs_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ntfsfuzz::FuzzNtfsStructures(data, size);
    return 0;
}
