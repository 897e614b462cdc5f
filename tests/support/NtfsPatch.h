// NtfsPatch.h - damage made to an NTFS image's bytes on purpose: a file
// record rewritten (with its update sequence put back, or torn), a run list
// that also names another file's cluster, the dirty flag, bits of $Bitmap
// cleared. Records are found by path with our own reader.
//
// Header-only; include it as "tests/support/NtfsPatch.h".
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/ntfs.h"

namespace testsupport {

namespace ntfs_patch_detail {
namespace ntfs = platform::ntfs;

inline std::shared_ptr<ntfs::Volume> Open(const std::filesystem::path& image)
{
    DWORD error = 0;
    auto device = ntfs::OpenDevice(image.string(), error);
    return device ? ntfs::Volume::Open(std::move(device), error) : nullptr;
}

// The byte offset of record `n` in the image.
inline std::uint64_t RecordOffset(ntfs::Volume& v, std::uint64_t n)
{
    const std::uint64_t at = n * v.Boot().bytesPerRecord;
    const std::uint64_t bpc = v.Boot().bytesPerCluster;
    for (const ntfs::Run& r : v.MftRuns()) {
        const std::uint64_t start = std::uint64_t(r.vcn) * bpc, end = start + r.count * bpc;
        if (at >= start && at < end)
            return std::uint64_t(r.lcn) * bpc + (at - start);
    }
    return 0;
}

inline void PutLe(std::uint8_t* p, std::uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = std::uint8_t(v >> (8 * i));
}

} // namespace ntfs_patch_detail

// The record number of a path ("/Pads/pad 2"); 0 when it is not found.
inline std::uint64_t NtfsRecordOf(const std::filesystem::path& image, const std::u16string& path)
{
    namespace ntfs = platform::ntfs;
    auto v = ntfs_patch_detail::Open(image);
    DWORD error = 0;
    ntfs::File folder;
    if (!v || !v->LoadFile(ntfs::kRootRecord, folder, error))
        return 0;
    std::uint64_t number = ntfs::kRootRecord;
    std::size_t from = 1;
    while (from <= path.size()) {
        const std::size_t slash = path.find(u'/', from);
        const std::u16string part =
            path.substr(from, slash == std::u16string::npos ? std::u16string::npos : slash - from);
        ntfs::DirEntry entry;
        if (!v->FindInFolder(folder, part, entry, error))
            return 0;
        number = ntfs::RefRecord(entry.ref);
        if (slash == std::u16string::npos)
            break;
        if (!v->LoadFile(number, folder, error))
            return 0;
        from = slash + 1;
    }
    return number;
}

// Rewrites record `n`: `edit` gets it with its fix-ups applied; the update
// sequence is put back afterwards unless `tear` (then the last stride's
// check bytes no longer match, as after a torn write).
inline bool EditNtfsRecord(const std::filesystem::path& image, std::uint64_t n,
                           const std::function<void(std::vector<std::uint8_t>&)>& edit, bool tear = false)
{
    namespace ntfs = platform::ntfs;
    std::uint64_t offset = 0;
    std::size_t size = 0;
    {
        auto v = ntfs_patch_detail::Open(image);
        if (!v)
            return false;
        offset = ntfs_patch_detail::RecordOffset(*v, n);
        size = v->Boot().bytesPerRecord;
    }
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<std::uint8_t> rec(size);
    f.seekg(std::streamoff(offset));
    f.read(reinterpret_cast<char*>(rec.data()), std::streamsize(size));
    if (!f || !ntfs::ApplyFixups(rec))
        return false;
    edit(rec);
    std::uint8_t* usa = rec.data() + ntfs::Le16(rec.data() + 4);
    for (std::size_t i = 1; i <= size / 512; ++i) {
        std::uint8_t* end = rec.data() + i * 512 - 2;
        usa[2 * i] = end[0];
        usa[2 * i + 1] = end[1];
        end[0] = usa[0];
        end[1] = usa[1];
    }
    if (tear)
        rec[size - 2] ^= 0x5A;
    f.seekp(std::streamoff(offset));
    f.write(reinterpret_cast<const char*>(rec.data()), std::streamsize(size));
    return bool(f);
}

// The offset of the first attribute of `type` in a record (0: none).
inline std::size_t NtfsAttributeAt(const std::vector<std::uint8_t>& rec, std::uint32_t type)
{
    namespace ntfs = platform::ntfs;
    std::size_t off = ntfs::Le16(rec.data() + 0x14);
    while (off + 8 <= rec.size()) {
        const std::uint32_t t = ntfs::Le32(rec.data() + off);
        if (t == ntfs::kAttrEnd)
            return 0;
        if (t == type)
            return off;
        const std::uint32_t length = ntfs::Le32(rec.data() + off + 4);
        if (length == 0)
            return 0;
        off += length;
    }
    return 0;
}

// Gives the unnamed data stream of record `damaged` one more cluster: the
// first cluster of record `intact`'s data, which then belongs to both.
inline bool CrossLinkNtfsFiles(const std::filesystem::path& image, std::uint64_t damaged,
                               std::uint64_t intact)
{
    namespace ntfs = platform::ntfs;
    std::int64_t shared = -1;
    std::uint32_t bpc = 0;
    {
        auto v = ntfs_patch_detail::Open(image);
        ntfs::File file;
        DWORD error = 0;
        if (!v || !v->LoadFile(intact, file, error) || !file.Find(ntfs::kAttrData) ||
            file.Find(ntfs::kAttrData)->runs.empty())
            return false;
        shared = file.Find(ntfs::kAttrData)->runs.front().lcn;
        bpc = v->Boot().bytesPerCluster;
    }
    bool ok = false;
    EditNtfsRecord(image, damaged, [&](std::vector<std::uint8_t>& rec) {
        const std::size_t a = NtfsAttributeAt(rec, ntfs::kAttrData);
        if (a == 0 || rec[a + 8] == 0)
            return;
        const std::size_t length = ntfs::Le32(rec.data() + a + 4);
        const std::size_t pairsAt = ntfs::Le16(rec.data() + a + 0x20);
        std::vector<ntfs::Run> runs;
        if (!ntfs::DecodeRuns({rec.data() + a + pairsAt, length - pairsAt}, 0, 0, runs) || runs.empty())
            return;
        const std::int64_t next = runs.back().vcn + std::int64_t(runs.back().count);
        runs.push_back({next, shared, 1});
        const std::vector<std::uint8_t> pairs = ntfs::EncodeRuns(runs);
        const std::size_t newLength = (pairsAt + pairs.size() + 7) & ~std::size_t(7);
        const std::size_t inUse = ntfs::Le32(rec.data() + 0x18);
        std::vector<std::uint8_t> out(rec.begin(), rec.begin() + std::ptrdiff_t(a + pairsAt));
        out.insert(out.end(), pairs.begin(), pairs.end());
        out.resize(a + newLength, 0);
        out.insert(out.end(), rec.begin() + std::ptrdiff_t(a + length), rec.begin() + std::ptrdiff_t(inUse));
        if (out.size() > ntfs::Le32(rec.data() + 0x1C))
            return;
        ntfs_patch_detail::PutLe(out.data() + a + 4, newLength, 4);
        ntfs_patch_detail::PutLe(out.data() + a + 0x18, std::uint64_t(next), 8);           // last VCN
        ntfs_patch_detail::PutLe(out.data() + a + 0x28, std::uint64_t(next + 1) * bpc, 8); // allocated
        ntfs_patch_detail::PutLe(out.data() + 0x18, out.size(), 4);
        out.resize(rec.size(), 0);
        // The update sequence array lies in the header, which is kept as it was.
        rec = std::move(out);
        ok = true;
    });
    return ok;
}

// Sets (or clears) $Volume's dirty flag.
inline bool SetNtfsDirty(const std::filesystem::path& image, bool dirty)
{
    namespace ntfs = platform::ntfs;
    bool ok = false;
    EditNtfsRecord(image, ntfs::kVolumeRecord, [&](std::vector<std::uint8_t>& rec) {
        const std::size_t a = NtfsAttributeAt(rec, ntfs::kAttrVolumeInformation);
        if (a == 0)
            return;
        std::uint8_t* flags = rec.data() + a + ntfs::Le16(rec.data() + a + 0x14) + 0x0A;
        flags[0] = std::uint8_t(dirty ? (flags[0] | 1) : (flags[0] & ~1));
        ok = true;
    });
    return ok;
}

// Marks the clusters of record `n`'s unnamed data free in $Bitmap.
inline bool FreeNtfsClustersOf(const std::filesystem::path& image, std::uint64_t n)
{
    namespace ntfs = platform::ntfs;
    auto v = ntfs_patch_detail::Open(image);
    ntfs::File file, bitmap;
    DWORD error = 0;
    if (!v || !v->LoadFile(n, file, error) || !file.Find(ntfs::kAttrData) ||
        !v->LoadFile(ntfs::kBitmapRecord, bitmap, error) || !bitmap.Find(ntfs::kAttrData))
        return false;
    const ntfs::Attribute& bits = *bitmap.Find(ntfs::kAttrData);
    const std::uint32_t bpc = v->Boot().bytesPerCluster;
    std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
    for (const ntfs::Run& r : file.Find(ntfs::kAttrData)->runs) {
        for (std::uint64_t c = std::uint64_t(r.lcn); c < std::uint64_t(r.lcn) + r.count; ++c) {
            // The bitmap byte of cluster c, through $Bitmap's own run list.
            const std::uint64_t byte = c / 8;
            for (const ntfs::Run& b : bits.runs) {
                const std::uint64_t start = std::uint64_t(b.vcn) * bpc, end = start + b.count * bpc;
                if (byte < start || byte >= end)
                    continue;
                const std::uint64_t at = std::uint64_t(b.lcn) * bpc + (byte - start);
                char value = 0;
                f.seekg(std::streamoff(at));
                f.read(&value, 1);
                value = char(std::uint8_t(value) & ~(1u << (c % 8)));
                f.seekp(std::streamoff(at));
                f.write(&value, 1);
            }
        }
    }
    return bool(f);
}

} // namespace testsupport
