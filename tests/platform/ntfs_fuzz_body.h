// ntfs_fuzz_body.h - one fuzzing step over the NTFS decoders: the first byte
// picks the structure, the rest is its bytes. Shared by the seeded fuzz test
// (ntfs_fuzz_test.cpp) and the libFuzzer target (tests/fuzz/ntfs_fuzzer.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/ntfs.h"

namespace ntfsfuzz {

inline void FuzzNtfsStructures(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return;
    const std::uint8_t pick = data[0];
    std::vector<std::uint8_t> bytes(data + 1, data + size);
    using namespace platform::ntfs;
    switch (pick % 6) {
    case 0: { // a file record, update sequence and all
        bytes.resize((bytes.size() + 511) / 512 * 512);
        FileRecord record;
        if (ApplyFixups(bytes))
            ParseFileRecord(bytes, 0, pick & 0x80 ? 0 : 1u << 20, record);
        ParseFileRecord(bytes, 0, 1u << 20, record);
        break;
    }
    case 1: {
        std::vector<Run> runs;
        DecodeRuns(bytes, pick >> 4, pick & 0x80 ? 0 : 4096, runs);
        break;
    }
    case 2: {
        std::vector<IndexEntry> entries;
        ParseIndexNode(bytes, entries);
        break;
    }
    case 3: {
        std::vector<AttributeListEntry> entries;
        ParseAttributeList(bytes, entries);
        break;
    }
    case 4: {
        FileName name;
        ParseFileName(bytes, name);
        break;
    }
    default: {
        BootSector boot;
        ParseBootSector(bytes, boot);
        break;
    }
    }
}

} // namespace ntfsfuzz
