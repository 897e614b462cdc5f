// ntfs_fuzz_test.cpp - seeded fuzzing of the NTFS reader: random bytes into
// each decoder, and an mkntfs image whose file records, run lists and
// indexes are damaged at random (with their update sequences made to match
// again, so the damage reaches the decoders) and then read whole through the
// volume and the MFT reader. Nothing may crash or hang; every loop in the
// data must end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

#include "maintenance/MftParser.h"
#include "platform/ntfs.h"
#include "tests/platform/ntfs_fuzz_body.h"
#include "tests/support/NtfsImage.h"

namespace {

using namespace platform::ntfs;

TEST(NtfsFuzzTest, RandomBytesIntoEveryDecoder)
{
    std::mt19937 rng(20261212);
    std::vector<std::uint8_t> buffer;
    for (int i = 0; i < 200000; ++i) {
        buffer.resize(1 + rng() % 1100);
        for (auto& b : buffer)
            b = std::uint8_t(rng());
        ntfsfuzz::FuzzNtfsStructures(buffer.data(), buffer.size());
    }
}

// Reads everything a damaged volume offers: every folder from the root (a
// folder met twice is a loop and is not entered again), every file's first
// 64 KB.
std::size_t ReadEverything(Volume& v)
{
    std::size_t seen = 0;
    std::set<std::uint64_t> visited;
    std::vector<std::uint64_t> pending{kRootRecord};
    std::vector<std::uint8_t> data(65536);
    while (!pending.empty() && visited.size() < 20000) {
        const std::uint64_t number = pending.back();
        pending.pop_back();
        if (!visited.insert(number).second)
            continue;
        File folder;
        DWORD error = 0;
        std::vector<DirEntry> entries;
        if (!v.LoadFile(number, folder, error) || !v.ListFolder(folder, entries, error))
            continue;
        for (const DirEntry& e : entries) {
            File file;
            if (RefRecord(e.ref) < kFirstUserRecord || !v.LoadFile(RefRecord(e.ref), file, error))
                continue;
            ++seen;
            if (file.directory) {
                pending.push_back(file.number);
            } else if (const Attribute* a = file.Find(kAttrData)) {
                std::size_t done = 0;
                v.ReadStream(*a, 0, data.data(), data.size(), done, error);
            }
        }
    }
    return seen;
}

TEST(NtfsFuzzTest, DamagedImageRecordsRunListsAndIndexes)
{
    if (!testsupport::HaveNtfsTools())
        GTEST_SKIP() << "xz is not installed";
    const std::vector<std::uint8_t> pristine = testsupport::NtfsImageBytes("s512-c512");
    ASSERT_FALSE(pristine.empty());
    BootSector boot;
    ASSERT_TRUE(ParseBootSector(pristine, boot));
    const std::size_t mft = std::size_t(boot.mftLcn) * boot.bytesPerCluster;
    const std::size_t records = 1600; // the fixture's table holds about this many
    ASSERT_LT(mft + records * boot.bytesPerRecord, pristine.size());

    std::mt19937 rng(35);
    for (int round = 0; round < 120; ++round) {
        std::vector<std::uint8_t> bytes = pristine;
        // Damage inside records (then the strides are made to agree again,
        // so the decoders see it), and anywhere on the volume (index blocks,
        // data).
        for (int i = 0; i < 40; ++i) {
            const std::size_t record = rng() % records;
            std::uint8_t* r = bytes.data() + mft + record * boot.bytesPerRecord;
            const std::size_t at = 0x30 + rng() % (boot.bytesPerRecord - 0x30);
            r[at] = rng() % 4 == 0 ? 0xFF : std::uint8_t(rng());
            const std::size_t usa = Le16(r + 4);
            if (usa + 2 <= boot.bytesPerRecord)
                for (std::size_t s = 1; s * 512 <= boot.bytesPerRecord; ++s)
                    std::memcpy(r + s * 512 - 2, r + usa, 2);
        }
        for (int i = 0; i < 200; ++i)
            bytes[rng() % bytes.size()] = std::uint8_t(rng());

        DWORD error = 0;
        std::vector<std::uint8_t> table(bytes.begin() + std::ptrdiff_t(mft),
                                        bytes.begin() + std::ptrdiff_t(mft + records * boot.bytesPerRecord));
        if (auto volume = Volume::Open(MemoryDevice(std::move(bytes)), error))
            ReadEverything(*volume);

        CMFTParser parser(L"C:");
        parser.SetGeometry(boot.bytesPerRecord, boot.bytesPerSector, boot.bytesPerCluster);
        parser.DecodePiece(table.data(), table.size(), 0);
        for (std::size_t i = 0; i < parser.GetRecordCount(); ++i)
            parser.GetRecordEntry(i);
    }
}

} // namespace
