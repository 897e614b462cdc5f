// ntfs_format.cpp - decoding of NTFS on-disk structures from byte buffers.
// Every function checks each offset and length it finds against the buffer
// it was given before using it.
#include "platform/ntfs.h"

#include <cstring>

namespace platform::ntfs {

namespace {

// ApplyFixups requires record sizes to be whole multiples of this, and the last two bytes of each
// stride hold the check value.
constexpr std::size_t kStride = 512; // the update sequence protects 512-byte strides

// True when [offset, offset + size) lies inside a buffer of `total` bytes.
bool Fits(std::size_t total, std::size_t offset, std::size_t size)
{
    // Written as a subtraction so that a huge offset plus size cannot wrap around; the first test
    // keeps total - offset from going below zero. An empty range at offset == total fits.
    return offset <= total && size <= total - offset;
}

// Builds the name two bytes per character from p; the caller must already have checked that 2 *
// chars bytes are readable there.
std::u16string ReadName(const std::uint8_t* p, std::size_t chars)
{
    std::u16string s(chars, u'\0');
    for (std::size_t i = 0; i < chars; ++i)
        s[i] = char16_t(Le16(p + 2 * i));
    return s;
}

bool IsPowerOfTwo(std::uint64_t v)
{
    // v & (v - 1) clears the lowest set bit, so it is zero only when exactly one bit is set; the v
    // != 0 test stops 0 from passing.
    return v != 0 && (v & (v - 1)) == 0;
}

} // namespace

std::uint64_t RecordSizeFromBootByte(std::uint8_t value, std::uint32_t bytesPerCluster)
{
    // Values up to 0x80 count clusters: 2 with 4096-byte clusters gives 8192 bytes.
    if (value <= 0x80)
        return std::uint64_t(value) * bytesPerCluster;
    // Larger values are an exponent byte: 0xF6 gives shift 10, so 1024 bytes. Shifts over 31
    // return 0, which every caller's size check then rejects.
    const unsigned shift = 256u - value;
    return shift > 31 ? 0 : (std::uint64_t(1) << shift);
}

bool ParseBootSector(std::span<const std::uint8_t> s, BootSector& out)
{
    // The identifier at offset 3 must match exactly, and anything shorter than 512 bytes is
    // refused before any field is read.
    if (s.size() < 512 || std::memcmp(s.data() + 3, "NTFS    ", 8) != 0)
        return false;
    BootSector b;
    b.bytesPerSector = Le16(s.data() + 0x0B);
    std::uint32_t spc = s[0x0D];
    if (spc > 0x80) { // large clusters: 2^(256 - v) sectors
        const unsigned shift = 256u - spc;
        // A shift above 12 would mean more than 4096 sectors per cluster; it is refused before 1u
        // << shift is taken.
        if (shift > 12)
            return false;
        spc = 1u << shift;
    }
    b.sectorsPerCluster = spc;
    // Sectors must be a power of two from 256 to 4096 bytes; with a power-of-two sector count the
    // cluster size is then a power of two too.
    if (!IsPowerOfTwo(b.bytesPerSector) || b.bytesPerSector < 256 || b.bytesPerSector > 4096 ||
        !IsPowerOfTwo(spc))
        return false;
    b.bytesPerCluster = b.bytesPerSector * spc;
    // 2u << 20 is 2 MiB. With both factors capped the product cannot overflow 32 bits: at most
    // 4096 * 4096.
    if (b.bytesPerCluster > (2u << 20))
        return false;
    b.totalSectors = Le64(s.data() + 0x28);
    // Sectors that do not fill a last whole cluster are dropped by the division.
    b.totalClusters = b.totalSectors / spc;
    b.mftLcn = std::int64_t(Le64(s.data() + 0x30));
    b.mftMirrorLcn = std::int64_t(Le64(s.data() + 0x38));
    const std::uint64_t rec = RecordSizeFromBootByte(s[0x40], b.bytesPerCluster);
    const std::uint64_t idx = RecordSizeFromBootByte(s[0x44], b.bytesPerCluster);
    // A file record given as a count of clusters need not be a power of two
    // (three 1 KB clusters make a 3 KB record); it is still a whole number
    // of update sequence strides.
    auto goodRecord = [](std::uint64_t v) { return v % 512 == 0 && v >= 512 && v <= 65536; };
    auto goodIndex = [](std::uint64_t v) { return IsPowerOfTwo(v) && v >= 512 && v <= 65536; };
    // Both sizes must lie in 512..65536; index records must also be a power of two, file records
    // only a multiple of 512.
    if (!goodRecord(rec) || !goodIndex(idx))
        return false;
    b.bytesPerRecord = std::uint32_t(rec);
    b.bytesPerIndexRecord = std::uint32_t(idx);
    // The MFT may not start at cluster 0, but its mirror may; both must lie inside the volume, and
    // the first test rejects a volume with no whole cluster.
    if (b.totalClusters == 0 || b.mftLcn <= 0 || std::uint64_t(b.mftLcn) >= b.totalClusters ||
        b.mftMirrorLcn < 0 || std::uint64_t(b.mftMirrorLcn) >= b.totalClusters)
        return false;
    b.serialNumber = Le64(s.data() + 0x48);
    // out is written only on success, so a failed parse leaves the caller's struct untouched.
    out = b;
    return true;
}

// Checks and removes the update sequence in place: every stride's last two bytes must equal array
// element 0, and only when all match are they replaced, so a failure leaves the record unchanged.
bool ApplyFixups(std::span<std::uint8_t> record)
{
    const std::size_t size = record.size();
    if (size < kStride || size % kStride != 0)
        return false;
    const std::size_t strides = size / kStride;
    const std::size_t usaOffset = Le16(record.data() + 4);
    // Example: a 1024-byte record has 2 strides, so usaCount must be 3 and the array's 6 bytes
    // must end by offset 510, clear of the first stride's protected bytes.
    const std::size_t usaCount = Le16(record.data() + 6);
    // The array lies in the first stride, before that stride's protected end.
    if (usaCount != strides + 1 || usaOffset % 2 != 0 || usaOffset < 8 ||
        usaOffset + 2 * usaCount > kStride - 2)
        return false;
    std::uint8_t* usa = record.data() + usaOffset;
    // Every stride is checked before any is patched; patching as it went would leave a
    // half-restored record when a later stride fails.
    for (std::size_t i = 1; i <= strides; ++i) {
        std::uint8_t* end = record.data() + i * kStride - 2;
        if (end[0] != usa[0] || end[1] != usa[1])
            return false; // torn: this stride was not written with the others
    }
    for (std::size_t i = 1; i <= strides; ++i) {
        std::uint8_t* end = record.data() + i * kStride - 2;
        // Array element i restores stride i's last two bytes; element 0 is the check value itself.
        end[0] = usa[2 * i];
        end[1] = usa[2 * i + 1];
    }
    return true;
}

// Appends runs decoded from mapping pairs to out, starting at startVcn; each LCN is relative to
// the previous run that has one. A maxClusters of 0 turns off the volume bound. On failure out may
// already hold some runs.
bool DecodeRuns(std::span<const std::uint8_t> pairs, std::int64_t startVcn, std::uint64_t maxClusters,
                std::vector<Run>& out)
{
    constexpr std::int64_t kLimit = std::int64_t(1) << 56; // far beyond any volume
    if (startVcn < 0 || startVcn > kLimit)
        return false;
    std::int64_t vcn = startVcn;
    std::int64_t lcn = 0;
    std::size_t pos = 0;
    while (pos < pairs.size()) {
        const std::uint8_t header = pairs[pos];
        if (header == 0)
            return true;
        // Low nibble: bytes of the cluster count; high nibble: bytes of the signed LCN delta,
        // where 0 means a sparse run.
        const unsigned lenSize = header & 0x0F;
        const unsigned offSize = header >> 4;
        if (lenSize == 0 || lenSize > 8 || offSize > 8 || !Fits(pairs.size(), pos + 1, lenSize + offSize))
            return false;
        const std::uint8_t* p = pairs.data() + pos + 1;
        std::uint64_t count = 0;
        for (unsigned i = 0; i < lenSize; ++i)
            count |= std::uint64_t(p[i]) << (8 * i);
        // Keeping every count and running VCN within 2^56 rules out signed overflow when vcn and
        // count are added below.
        if (count == 0 || count > std::uint64_t(kLimit) || vcn + std::int64_t(count) > kLimit)
            return false;
        Run run;
        run.vcn = vcn;
        run.count = count;
        if (offSize == 0) {
            run.lcn = -1; // sparse
        } else {
            std::uint64_t raw = 0;
            for (unsigned i = 0; i < offSize; ++i)
                raw |= std::uint64_t(p[lenSize + i]) << (8 * i);
            // Sign extension: delta bytes 0x18 0xFC give raw 0xFC18 with bit 7 set in its top
            // byte, so the six bytes above become 0xFF and the delta is -1000.
            if (offSize < 8 && (p[lenSize + offSize - 1] & 0x80))
                raw |= ~std::uint64_t(0) << (8 * offSize);
            const std::int64_t delta = std::int64_t(raw);
            // Checked before adding, so lcn stays within plus or minus 2^56 and the addition
            // cannot overflow.
            if ((delta > 0 && lcn > kLimit - delta) || (delta < 0 && lcn < -kLimit - delta))
                return false;
            lcn += delta;
            // The run's end, lcn + count, must not pass maxClusters; the test is written as a
            // subtraction so it cannot wrap.
            if (lcn < 0 || (maxClusters != 0 &&
                            (std::uint64_t(lcn) >= maxClusters || count > maxClusters - std::uint64_t(lcn))))
                return false;
            run.lcn = lcn;
        }
        out.push_back(run);
        // A sparse run advances the VCN but leaves lcn as it was, so the next delta is still
        // measured from the last real run.
        vcn += std::int64_t(count);
        pos += 1 + lenSize + offSize;
    }
    return false; // no terminating zero inside the attribute
}

// 0x42 bytes of fixed fields precede the name; the length byte at 0x40 counts UTF-16 units, so the
// name takes 2 * chars bytes.
bool ParseFileName(std::span<const std::uint8_t> v, FileName& out)
{
    if (v.size() < 0x42)
        return false;
    const std::size_t chars = v[0x40];
    if (!Fits(v.size(), 0x42, 2 * chars))
        return false;
    out.parentRef = Le64(v.data());
    out.creation = Le64(v.data() + 0x08);
    out.modification = Le64(v.data() + 0x10);
    out.access = Le64(v.data() + 0x20);
    out.allocatedSize = Le64(v.data() + 0x28);
    out.dataSize = Le64(v.data() + 0x30);
    out.attributes = Le32(v.data() + 0x38);
    out.nameSpace = v[0x41];
    out.name = ReadName(v.data() + 0x42, chars);
    return true;
}

// Checks a record's header and calls visit for each attribute in order, with a view whose name and
// value point into r and so last only while r does. runs is cleared and refilled per attribute.
// Attributes before a bad one have already been visited when false is returned.
bool WalkFileRecord(std::span<const std::uint8_t> r, std::uint64_t number, std::uint64_t maxClusters,
                    std::vector<Run>& runs, const std::function<void(const AttributeView&)>& visit)
{
    const std::size_t size = r.size();
    if (size < 0x30 || std::memcmp(r.data(), "FILE", 4) != 0)
        return false;
    const std::size_t firstAttr = Le16(r.data() + 0x14);
    const std::size_t inUse = Le32(r.data() + 0x18);
    // Attributes must start after the fixed header and leave room within the bytes in use for at
    // least the end marker's type field.
    if (inUse > size || firstAttr < 0x30 || firstAttr + 4 > inUse)
        return false;
    // Records written since NTFS 3.1 carry their own number; a copy in the
    // wrong place is damage.
    const std::size_t usaOffset = Le16(r.data() + 4);
    // Only the low 32 bits of number are compared, as the stored field is 32 bits; a record whose
    // array starts below 0x30 has no such field and skips the test.
    if (usaOffset >= 0x30 && (Le32(r.data() + 0x2C) != std::uint32_t(number)))
        return false;
    std::size_t off = firstAttr;
    while (true) {
        // Every read below is bounded by inUse, not size, so bytes past the used part are never
        // taken for attributes.
        if (!Fits(inUse, off, 4))
            return false;
        const std::uint32_t type = Le32(r.data() + off);
        if (type == kAttrEnd)
            break;
        if (!Fits(inUse, off, 0x18))
            return false;
        const std::size_t length = Le32(r.data() + off + 4);
        // length must cover the common 0x18-byte header; a length of 0 would otherwise revisit the
        // same attribute forever.
        if (length < 0x18 || !Fits(inUse, off, length))
            return false;
        const std::uint8_t* a = r.data() + off;
        AttributeView view;
        view.type = type;
        view.nonResident = a[8] != 0;
        view.nameChars = a[9];
        const std::size_t nameOffset = Le16(a + 0x0A);
        if (view.nameChars != 0) {
            // Offsets inside an attribute are checked against its own length, so a name or value
            // cannot reach into the next attribute.
            if (!Fits(length, nameOffset, 2 * view.nameChars))
                return false;
            view.name = a + nameOffset;
        }
        view.flags = Le16(a + 0x0C);
        view.id = Le16(a + 0x0E);
        runs.clear();
        if (!view.nonResident) {
            const std::size_t valueLength = Le32(a + 0x10);
            const std::size_t valueOffset = Le16(a + 0x14);
            if (!Fits(length, valueOffset, valueLength))
                return false;
            view.value = {a + valueOffset, valueLength};
            view.dataSize = view.initializedSize = view.allocatedSize = valueLength;
        } else {
            // A non-resident header runs to 0x40 bytes, through the initialized size field.
            if (length < 0x40)
                return false;
            view.startVcn = std::int64_t(Le64(a + 0x10));
            view.lastVcn = std::int64_t(Le64(a + 0x18));
            const std::size_t runsOffset = Le16(a + 0x20);
            view.allocatedSize = Le64(a + 0x28);
            view.dataSize = Le64(a + 0x30);
            view.initializedSize = Le64(a + 0x38);
            // lastVcn == startVcn - 1 is allowed for an attribute with no clusters; the run list
            // must start after the header.
            if (view.startVcn < 0 || view.lastVcn < view.startVcn - 1 || runsOffset < 0x40 ||
                runsOffset > length)
                return false;
            // DecodeRuns gets everything from runsOffset to the attribute's end, so the
            // terminating zero must lie inside this attribute.
            if (!DecodeRuns({a + runsOffset, length - runsOffset}, view.startVcn, maxClusters, runs))
                return false;
            const std::uint64_t span = std::uint64_t(view.lastVcn - view.startVcn + 1);
            std::uint64_t clusters = 0;
            for (const Run& run : runs)
                clusters += run.count;
            // The runs may cover fewer clusters than startVcn..lastVcn but not more: VCNs 0..9
            // allow at most 10 clusters.
            if (clusters > span)
                return false;
            view.runs = runs;
        }
        visit(view);
        off += length;
    }
    return true;
}

// Compares the stored name with wanted unit by unit; no case folding is done.
bool AttributeView::NameIs(std::u16string_view wanted) const
{
    if (wanted.size() != nameChars)
        return false;
    for (std::size_t i = 0; i < nameChars; ++i)
        if (char16_t(Le16(name + 2 * i)) != wanted[i])
            return false;
    return true;
}

// Copies every visited attribute into owned strings and vectors, so the result outlives r. Header
// fields are read only after the walk has checked the size and signature.
bool ParseFileRecord(std::span<const std::uint8_t> r, std::uint64_t number, std::uint64_t maxClusters,
                     FileRecord& out)
{
    FileRecord rec;
    std::vector<Run> runs;
    const bool good = WalkFileRecord(r, number, maxClusters, runs, [&](const AttributeView& v) {
        Attribute& attr = rec.attributes.emplace_back();
        attr.type = v.type;
        attr.nonResident = v.nonResident;
        if (v.nameChars != 0)
            attr.name = ReadName(v.name, v.nameChars);
        attr.flags = v.flags;
        attr.id = v.id;
        attr.value.assign(v.value.begin(), v.value.end());
        attr.startVcn = v.startVcn;
        attr.lastVcn = v.lastVcn;
        attr.allocatedSize = v.allocatedSize;
        attr.dataSize = v.dataSize;
        attr.initializedSize = v.initializedSize;
        attr.runs.assign(v.runs.begin(), v.runs.end());
    });
    if (!good)
        return false;
    rec.number = number;
    rec.sequence = Le16(r.data() + 0x10);
    rec.flags = Le16(r.data() + 0x16);
    rec.baseRef = Le64(r.data() + 0x20);
    // out is replaced only when the whole record parsed.
    out = std::move(rec);
    return true;
}

// Entries lie back to back, each giving its length at offset 4, which must cover the fixed 0x1A
// bytes; entries parsed before a bad one stay in out.
bool ParseAttributeList(std::span<const std::uint8_t> v, std::vector<AttributeListEntry>& out)
{
    std::size_t off = 0;
    while (off < v.size()) {
        if (!Fits(v.size(), off, 0x1A))
            return false;
        const std::uint8_t* e = v.data() + off;
        const std::size_t length = Le16(e + 4);
        if (length < 0x1A || !Fits(v.size(), off, length))
            return false;
        AttributeListEntry entry;
        entry.type = Le32(e);
        const std::size_t nameChars = e[6];
        // Here the name offset is a single byte, unlike the two-byte offset in an attribute
        // header.
        const std::size_t nameOffset = e[7];
        if (nameChars != 0) {
            if (!Fits(length, nameOffset, 2 * nameChars))
                return false;
            entry.name = ReadName(e + nameOffset, nameChars);
        }
        entry.startVcn = std::int64_t(Le64(e + 8));
        entry.ref = Le64(e + 0x10);
        entry.id = Le16(e + 0x18);
        out.push_back(std::move(entry));
        off += length;
    }
    return true;
}

// Reads entries until one is flagged last; running off the buffer before that fails. Flag bit 1
// marks a child node whose number sits in the entry's last 8 bytes; bit 2 marks the end entry,
// which has no key.
bool ParseIndexNode(std::span<const std::uint8_t> entries, std::vector<IndexEntry>& out)
{
    std::size_t off = 0;
    while (true) {
        if (!Fits(entries.size(), off, 0x10))
            return false;
        const std::uint8_t* e = entries.data() + off;
        const std::size_t length = Le16(e + 8);
        const std::size_t keyLength = Le16(e + 0x0A);
        const std::uint16_t flags = Le16(e + 0x0C);
        const bool hasSubnode = (flags & 1) != 0;
        const bool last = (flags & 2) != 0;
        // Example: a 0x60-byte entry with a child allows a key of at most 0x60 - 0x10 - 8 = 0x48
        // bytes, so the key cannot overlap the child number. The length test runs first, so the
        // subtraction cannot wrap.
        if (length < (hasSubnode ? 0x18u : 0x10u) || !Fits(entries.size(), off, length) ||
            keyLength > length - 0x10 - (hasSubnode ? 8 : 0))
            return false;
        IndexEntry entry;
        if (hasSubnode) {
            entry.child = std::int64_t(Le64(e + length - 8));
            if (entry.child < 0)
                return false;
        }
        entry.end = last;
        if (!last) {
            entry.ref = Le64(e);
            // Keys are parsed as file name values; a key too short for one fails the whole node.
            if (!ParseFileName({e + 0x10, keyLength}, entry.name))
                return false;
        }
        out.push_back(std::move(entry));
        if (last)
            return true;
        off += length;
    }
}

} // namespace platform::ntfs
