// ntfs_check.cpp - whether a volume's own bookkeeping can be trusted before
// anything is written to it: the dirty flag, every record in use, and which
// clusters the run lists name against what $Bitmap marks in use.
#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

#include "platform/ntfs.h"

namespace platform::ntfs {

namespace {

constexpr std::size_t kBatchBytes = 256 * 1024;

bool BitSet(std::span<const std::uint8_t> bits, std::uint64_t n)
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

bool RecordCheck::Begin(Volume& volume, DWORD& error, std::span<const std::uint8_t> clusterBits)
{
    volume_ = &volume;
    out_ = VolumeCheck{};
    next_ = 0;
    records_ = 0;
    begun_ = false;
    File vol;
    if (!volume.LoadFile(kVolumeRecord, vol, error))
        return false;
    if (const Attribute* info = vol.Find(kAttrVolumeInformation);
        info && !info->nonResident && info->value.size() >= 0x0C)
        out_.dirty = (Le16(info->value.data() + 0x0A) & 0x0001) != 0;

    File mft;
    inUse_.clear();
    if (!volume.LoadFile(kMftRecord, mft, error))
        return false;
    if (const Attribute* bitmap = mft.Find(kAttrBitmap);
        !bitmap || !volume.ReadWholeStream(*bitmap, inUse_, error)) {
        error = ERROR_DISK_CORRUPT;
        return false;
    }
    // Bits past the volume's end are never asked: every run list counted
    // ends inside it.
    readBits_.clear();
    if (clusterBits.size() * 8 >= volume.Boot().totalClusters) {
        clusterBits_ = clusterBits;
    } else {
        if (!volume.ReadBitmap(readBits_, error))
            return false;
        clusterBits_ = readBits_;
    }
    records_ = std::min<std::uint64_t>(volume.RecordCount(),
                                       volume.MftValidDataLength() / volume.Boot().bytesPerRecord);
    // About a claim a record in use, more for files in pieces: room for
    // them at once rather than a vector grown (and its fresh memory
    // touched) step by step.
    std::uint64_t marked = 0;
    for (const std::uint8_t b : inUse_)
        marked += std::uint64_t(std::popcount(b));
    marked = std::min(marked, records_);
    out_.claims.reserve(std::size_t(marked + marked / 4 + 16));
    begun_ = true;
    return true;
}

bool RecordCheck::Add(std::uint64_t n, std::span<std::uint8_t> record)
{
    const bool whole = ApplyFixups(record);
    if (whole)
        AddFixed(n, record);
    else
        AddTorn(n);
    return whole;
}

void RecordCheck::AddTorn(std::uint64_t n)
{
    if (!Expect(n))
        return;
    if (BitSet(inUse_, n))
        NoteDamage(out_, n, "update sequence");
}

bool RecordCheck::Expect(std::uint64_t n)
{
    // Records come once each, in order; anything else leaves the check
    // unfinished rather than wrong.
    if (!begun_ || n != next_ || n >= records_) {
        begun_ = false;
        return false;
    }
    ++next_;
    return true;
}

void RecordCheck::AddFixed(std::uint64_t n, std::span<const std::uint8_t> buffer)
{
    if (!Expect(n))
        return;
    const std::uint64_t totalClusters = volume_->Boot().totalClusters;
    const bool marked = BitSet(inUse_, n);
    const bool flagged = buffer.size() >= 0x18 && std::equal(buffer.begin(), buffer.begin() + 4, "FILE") &&
                         (Le16(buffer.data() + 0x16) & 1);
    if (!marked && !flagged)
        return;
    // Only the run lists are kept: a record's attributes are walked where
    // they lie rather than copied out.
    const std::size_t claimsMark = out_.claims.size();
    const bool base = buffer.size() >= 0x28 && Le64(buffer.data() + 0x20) == 0;
    const std::uint64_t owner = base ? n : RefRecord(Le64(buffer.data() + 0x20));
    const bool inUse = buffer.size() >= 0x18 && (Le16(buffer.data() + 0x16) & 1);
    bool hasList = false;
    if (!WalkFileRecord(buffer, n, totalClusters, runs_, [&](const AttributeView& a) {
            hasList = hasList || a.type == kAttrAttributeList;
            if (!inUse || !a.nonResident)
                return;
            for (const Run& r : a.runs)
                if (r.lcn >= 0)
                    out_.claims.push_back({r.lcn, r.count, owner});
        })) {
        out_.claims.resize(claimsMark);
        const bool unbounded = WalkFileRecord(buffer, n, 0, runs_, [](const AttributeView&) {});
        NoteDamage(out_, n, unbounded ? "run list" : "attributes");
        return;
    }
    if (!inUse)
        return; // marked in the table's bitmap only: no file names anything through it
    if (base && hasList) {
        File whole;
        DWORD loadError = 0;
        if (!volume_->LoadFile(n, whole, loadError))
            NoteDamage(out_, n, "attribute list");
    }
}

bool RecordCheck::Finish(VolumeCheck& out, DWORD& error)
{
    if (!Complete()) {
        error = ERROR_INVALID_FUNCTION;
        return false;
    }
    begun_ = false;
    out = std::move(out_);
    Conclude(out, clusterBits_);
    error = ERROR_SUCCESS;
    return true;
}

bool CheckVolume(Volume& volume, VolumeCheck& out, DWORD& error)
{
    out = VolumeCheck{};
    RecordCheck check;
    if (!check.Begin(volume, error))
        return false;
    const BootSector& boot = volume.Boot();
    const std::uint64_t records = check.Records();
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
        if (batchRead) {
            check.Add(n, {batchBytes.data() + std::size_t(n - batchFirst) * boot.bytesPerRecord,
                          boot.bytesPerRecord});
            continue;
        }
        DWORD readError = 0;
        if (volume.ReadRecord(n, single, readError)) {
            check.AddFixed(n, single);
        } else if (readError == ERROR_FILE_CORRUPT) {
            check.AddTorn(n);
        } else {
            error = readError;
            return false;
        }
    }
    return check.Finish(out, error);
}

void RecordCheck::Conclude(VolumeCheck& out, std::span<const std::uint8_t> clusterBits)
{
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
}

} // namespace platform::ntfs
