// MftRecords.h - NTFS file records made in memory, for the MFT reader's
// tests, its benchmark and its fuzzing: a record in use with the given
// names, a resident data stream for a file, and its update sequence applied
// over 512-byte strides as a volume writes it.
//
// Header-only; include it as "tests/support/MftRecords.h".
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace testsupport {

struct MftName {
    std::uint64_t parentRef;
    std::uint8_t nameSpace; // 0 POSIX, 1 Win32, 2 DOS, 3 both
    std::u16string text;
};

inline std::uint64_t MftRef(std::uint64_t record, std::uint16_t sequence = 1)
{
    return record | (std::uint64_t(sequence) << 48);
}

// Writes the record into `r` (recordSize bytes, a multiple of 512).
inline void WriteMftRecord(std::uint8_t* r, std::size_t recordSize, std::uint32_t number,
                           const std::vector<MftName>& names, bool folder = false, std::uint16_t sequence = 1,
                           std::size_t dataSize = 3)
{
    std::memset(r, 0, recordSize);
    auto put16 = [&](std::size_t at, std::uint16_t v) { std::memcpy(r + at, &v, 2); };
    auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(r + at, &v, 4); };
    auto put64 = [&](std::size_t at, std::uint64_t v) { std::memcpy(r + at, &v, 8); };
    const std::size_t strides = recordSize / 512;
    std::memcpy(r, "FILE", 4);
    put16(4, 0x30);
    put16(6, std::uint16_t(strides + 1));
    put16(0x10, sequence);
    const std::size_t first = (0x30 + 2 * (strides + 1) + 7) & ~std::size_t(7);
    put16(0x14, std::uint16_t(first));
    put16(0x16, folder ? 3 : 1);
    put32(0x1C, std::uint32_t(recordSize));
    put32(0x2C, number);
    std::size_t off = first;
    for (const MftName& n : names) {
        const std::size_t value = 0x42 + 2 * n.text.size();
        const std::size_t length = (0x18 + value + 7) & ~std::size_t(7);
        put32(off, 0x30);
        put32(off + 4, std::uint32_t(length));
        put32(off + 0x10, std::uint32_t(value));
        put16(off + 0x14, 0x18);
        put64(off + 0x18, n.parentRef);
        r[off + 0x18 + 0x40] = std::uint8_t(n.text.size());
        r[off + 0x18 + 0x41] = n.nameSpace;
        for (std::size_t i = 0; i < n.text.size(); ++i)
            put16(off + 0x18 + 0x42 + 2 * i, std::uint16_t(n.text[i]));
        off += length;
    }
    if (!folder) {
        put32(off, 0x80);
        put32(off + 4, 0x18 + 8);
        put32(off + 0x10, std::uint32_t(dataSize));
        put16(off + 0x14, 0x18);
        off += 0x20;
    }
    put32(off, 0xFFFFFFFFu);
    put32(0x18, std::uint32_t(off + 8));
    // Each stride's last two bytes move into the array; the sequence number
    // takes their place.
    put16(0x30, 0x0007);
    for (std::size_t i = 1; i <= strides; ++i) {
        std::memcpy(r + 0x30 + 2 * i, r + i * 512 - 2, 2);
        put16(i * 512 - 2, 0x0007);
    }
}

inline std::vector<std::uint8_t> MftRecord(std::uint32_t number, const std::vector<MftName>& names,
                                           bool folder = false, std::uint16_t sequence = 1,
                                           std::size_t dataSize = 3, std::size_t recordSize = 1024)
{
    std::vector<std::uint8_t> r(recordSize);
    WriteMftRecord(r.data(), recordSize, number, names, folder, sequence, dataSize);
    return r;
}

} // namespace testsupport
