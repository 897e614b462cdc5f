// ntfs_check.cpp - whether a volume's own bookkeeping can be trusted before
// anything is written to it: the dirty flag, every record in use, and which
// clusters the run lists name against what $Bitmap marks in use.
#include <algorithm>
#include <span>

#include "platform/ntfs.h"

namespace platform::ntfs {

namespace {

constexpr std::size_t kBatchBytes = 256 * 1024;

bool BitSet(const std::vector<std::uint8_t>& bits, std::uint64_t n)
{
    return n / 8 < bits.size() && ((bits[std::size_t(n / 8)] >> (n % 8)) & 1);
}

void NoteDamage(VolumeCheck& out, std::uint64_t record, const char* what)
{
    if (out.damagedRecords++ == 0) {
        out.firstDamaged = record;
        out.damage = what;
    }
}

} // namespace

bool CheckVolume(Volume& volume, VolumeCheck& out, DWORD& error)
{
    out = VolumeCheck{};
    const BootSector& boot = volume.Boot();

    File vol;
    if (!volume.LoadFile(kVolumeRecord, vol, error))
        return false;
    if (const Attribute* info = vol.Find(kAttrVolumeInformation);
        info && !info->nonResident && info->value.size() >= 0x0C)
        out.dirty = (Le16(info->value.data() + 0x0A) & 0x0001) != 0;

    File mft;
    std::vector<std::uint8_t> inUse;
    if (!volume.LoadFile(kMftRecord, mft, error))
        return false;
    if (const Attribute* bitmap = mft.Find(kAttrBitmap);
        !bitmap || !volume.ReadWholeStream(*bitmap, inUse, error)) {
        error = ERROR_DISK_CORRUPT;
        return false;
    }
    std::vector<std::uint8_t> clusterBits;
    if (!volume.ReadBitmap(clusterBits, error))
        return false;

    const std::uint64_t records =
        std::min<std::uint64_t>(volume.RecordCount(), volume.MftValidDataLength() / boot.bytesPerRecord);
    // Records are read many at a time (one read of each 1 KB record made
    // the check cost more than the whole listing); a batch whose read
    // fails is read again record by record, so the error is the same one
    // at the same record.
    const std::uint64_t batch = std::max<std::uint64_t>(1, kBatchBytes / boot.bytesPerRecord);
    std::vector<std::uint8_t> batchBytes, single;
    std::uint64_t batchFirst = 0, batchCount = 0;
    bool batchRead = false;
    for (std::uint64_t n = 0; n < records; ++n) {
        if (n >= batchFirst + batchCount) {
            batchFirst = n;
            batchCount = std::min(batch, records - n);
            DWORD batchError = 0;
            batchRead = volume.ReadRawRecords(batchFirst, batchCount, batchBytes, batchError);
        }
        const bool marked = BitSet(inUse, n);
        DWORD readError = 0;
        std::span<std::uint8_t> buffer;
        bool read = true;
        if (batchRead) {
            buffer = {batchBytes.data() + std::size_t(n - batchFirst) * boot.bytesPerRecord,
                      boot.bytesPerRecord};
            if (!ApplyFixups(buffer)) {
                read = false;
                readError = ERROR_FILE_CORRUPT;
            }
        } else {
            read = volume.ReadRecord(n, single, readError);
            buffer = single;
        }
        if (!read) {
            if (readError != ERROR_FILE_CORRUPT) {
                error = readError;
                return false;
            }
            if (marked)
                NoteDamage(out, n, "update sequence");
            continue;
        }
        const bool flagged = buffer.size() >= 0x18 &&
                             std::equal(buffer.begin(), buffer.begin() + 4, "FILE") &&
                             (Le16(buffer.data() + 0x16) & 1);
        if (!marked && !flagged)
            continue;
        FileRecord rec;
        if (!ParseFileRecord(buffer, n, boot.totalClusters, rec)) {
            FileRecord unbounded;
            NoteDamage(out, n, ParseFileRecord(buffer, n, 0, unbounded) ? "run list" : "attributes");
            continue;
        }
        if (!rec.InUse())
            continue; // marked in the table's bitmap only: no file names anything through it
        const std::uint64_t owner = rec.baseRef != 0 ? RefRecord(rec.baseRef) : n;
        for (const Attribute& a : rec.attributes) {
            if (!a.nonResident)
                continue;
            for (const Run& r : a.runs)
                if (r.lcn >= 0)
                    out.claims.push_back({r.lcn, r.count, owner});
        }
        if (rec.baseRef == 0 &&
            std::any_of(rec.attributes.begin(), rec.attributes.end(),
                        [](const Attribute& a) { return a.type == kAttrAttributeList; })) {
            File whole;
            DWORD loadError = 0;
            if (!volume.LoadFile(n, whole, loadError))
                NoteDamage(out, n, "attribute list");
        }
    }

    std::sort(out.claims.begin(), out.claims.end(),
              [](const ClusterClaim& a, const ClusterClaim& b) { return a.lcn < b.lcn; });
    std::int64_t reach = 0; // the end of the claims so far
    std::uint64_t reachOwner = 0;
    for (const ClusterClaim& c : out.claims) {
        const std::int64_t end = c.lcn + std::int64_t(c.count);
        if (c.lcn < reach) {
            if (out.sharedClusters == 0) {
                out.firstShared = c.lcn;
                out.sharedBy[0] = reachOwner;
                out.sharedBy[1] = c.record;
            }
            out.sharedClusters += std::uint64_t(std::min(end, reach) - c.lcn);
        }
        if (end > reach) {
            reach = end;
            reachOwner = c.record;
        }
        for (std::int64_t lcn = c.lcn; lcn < end; ++lcn) {
            // Whole bytes in use go at once.
            if (lcn % 8 == 0 && end - lcn >= 8 && std::size_t(lcn / 8) < clusterBits.size() &&
                clusterBits[std::size_t(lcn / 8)] == 0xFF) {
                lcn += 7;
                continue;
            }
            if (!BitSet(clusterBits, std::uint64_t(lcn))) {
                if (out.freeButNamed++ == 0) {
                    out.firstFree = lcn;
                    out.freeNamedBy = c.record;
                }
            }
        }
    }
    error = ERROR_SUCCESS;
    return true;
}

} // namespace platform::ntfs
