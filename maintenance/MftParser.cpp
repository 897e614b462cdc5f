// MftParser.cpp - reading the master file table of an NTFS volume.
#include "maintenance/MftParser.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/ntfs.h"
#include "platform/text.h"
#include "platform/threadgroup.h"

namespace {

using platform::ntfs::Le16;
using platform::ntfs::Le32;
using platform::ntfs::Le64;

constexpr std::size_t kPieceSize = 0x8000;
constexpr std::size_t kMaxReadSize = 0x40000;
// Copying a large table from the page cache is what its reading costs
// most; beyond four threads sharing it the memory is the limit.
constexpr std::uint64_t kMaxReaders = 4;
// The most a thread reads and decodes at a time: some hundred records,
// whose entries then come while the next stretches are read.
constexpr std::uint64_t kStretchSize = 0x80000;
constexpr std::uint64_t kRootRecord = 5;
constexpr std::size_t kMaxDepth = 4096;
// Room for the names' text of a record: a long name and its DOS name of
// some 20 characters each, one byte a character, are cleared ahead
// (kCharsAhead); room for names as long as a used machine's is mapped
// (kCharsRoom), and the rest grows as the table shows it needs it.
constexpr std::size_t kCharsAhead = 32;
constexpr std::size_t kCharsRoom = 80;

// A buffer the table is read into. Mapped as the large arrays are (see
// big_alloc.h): the first read into a fresh heap block of 256 KB would take
// a page fault every 4 KB, which on a virtual machine costs more than the
// read. Every byte is read into it before it is decoded: it is not cleared.
class ReadBuffer {
public:
    explicit ReadBuffer(std::size_t size)
        : size_(size), bytes_(platform::BigArrayAllocator<std::uint8_t>().allocate(size))
    {
    }
    ~ReadBuffer() { platform::BigArrayAllocator<std::uint8_t>().deallocate(bytes_, size_); }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;
    std::uint8_t* get() const { return bytes_; }

private:
    std::size_t size_;
    std::uint8_t* bytes_;
};

// Room for what the rest of the table will bring, at the rate the records
// decoded so far brought it, taken as soon as a sixteenth of them show that
// the room there is will not do (or `more` does not fit). Left to the
// vector, an array of text doubles as it fills, copying what it holds and
// clearing fresh memory of twice its size each time, which for a table of
// long names cost more than reading the table; room mapped and never
// filled costs nothing.
template <class T>
void RoomFor(platform::BigVector<T>& v, std::size_t more, std::uint64_t decoded, std::uint64_t expected)
{
    const bool fits = v.size() + more <= v.capacity();
    if (decoded >= expected || decoded == 0) {
        if (!fits)
            v.reserve(std::max(v.size() + more, 2 * v.capacity()));
        return;
    }
    const double projected = double(v.size()) * double(expected) / double(decoded);
    if (fits && (decoded < expected / 16 || projected <= double(v.capacity())))
        return;
    const double room = std::max(projected * 1.125, double(v.capacity())) + double(more);
    v.reserve(std::size_t(std::min(room, double(0xFFFFFFFFu))));
}

} // namespace

CMFTParser::CMFTParser(const std::wstring& drive) : volumePath_(L"\\\\.\\" + drive), drive_(drive) {}

CMFTParser::~CMFTParser()
{
    CloseVolume();
}

bool CMFTParser::OpenVolume()
{
    if (volume_ != nullptr && volume_ != INVALID_HANDLE_VALUE)
        return true;
    // Read access only: the parser never writes to the volume.
    volume_ = platform::fs::CreateFile(volumePath_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       OPEN_EXISTING, 0);
    return volume_ != INVALID_HANDLE_VALUE;
}

void CMFTParser::CloseVolume()
{
    if (volume_ != nullptr && volume_ != INVALID_HANDLE_VALUE)
        platform::fs::CloseHandle(volume_);
    volume_ = nullptr;
}

void CMFTParser::SetGeometry(std::uint32_t bytesPerRecord, std::uint32_t bytesPerSector,
                             std::uint32_t bytesPerCluster)
{
    bytesPerRecord_ = bytesPerRecord;
    bytesPerSector_ = bytesPerSector;
    bytesPerCluster_ = bytesPerCluster;
}

std::int64_t CMFTParser::ReadTable(HANDLE volume, std::uint64_t offset, std::uint8_t* buffer,
                                   std::size_t size, std::vector<std::uint8_t>& sectors, bool& trouble) const
{
    std::size_t done = 0;
    std::uint64_t runStart = 0;
    for (const MftRun& run : runs_) {
        if (done == size)
            break;
        const std::uint64_t runEnd = runStart + run.bytes;
        const std::uint64_t at = offset + done;
        if (at >= runEnd) { // a whole run before the piece
            runStart = runEnd;
            continue;
        }
        const std::uint64_t inner = at - runStart;
        const std::size_t n = std::size_t(std::min<std::uint64_t>(size - done, run.bytes - inner));
        if (run.cluster < 0) {
            std::memset(buffer + done, 0, n);
        } else {
            // Whole sectors around the wanted bytes.
            const std::uint64_t from = std::uint64_t(run.cluster) * bytesPerCluster_ + inner;
            const std::uint64_t first = from / bytesPerSector_ * bytesPerSector_;
            const std::uint64_t last = (from + n + bytesPerSector_ - 1) / bytesPerSector_ * bytesPerSector_;
            // Whole sectors straight into the buffer; others through a
            // buffer of whole sectors.
            const bool direct = first == from && last == from + n;
            if (!direct)
                sectors.resize(std::size_t(last - first));
            std::uint8_t* into = direct ? buffer + done : sectors.data();
            DWORD got = 0;
            platform::SetLastError(0);
            if (!platform::fs::SetFilePointerEx(volume, std::int64_t(first), nullptr, FILE_BEGIN))
                return -1;
            if (!platform::fs::ReadFile(volume, into, DWORD(last - first), &got)) {
                if (platform::GetLastError() != ERROR_CRC)
                    return -1; // a sector whose check failed is taken as read; anything else ends the reading
                trouble = true;
            }
            const std::size_t skip = std::size_t(from - first);
            const std::size_t usable = got > skip ? std::min<std::size_t>(n, got - skip) : 0;
            if (!direct)
                std::memcpy(buffer + done, sectors.data() + skip, usable);
            done += usable;
            if (usable < n)
                return std::int64_t(done);
            runStart = runEnd;
            continue;
        }
        done += n;
        runStart = runEnd;
    }
    return std::int64_t(done);
}

bool CMFTParser::OpenMft()
{
    if (!OpenVolume())
        return false;
    runs_.clear();
    std::vector<std::uint8_t> head(4096);
    DWORD got = 0;
    platform::ntfs::BootSector boot;
    if (!platform::fs::SetFilePointerEx(volume_, 0, nullptr, FILE_BEGIN) ||
        !platform::fs::ReadFile(volume_, head.data(), DWORD(head.size()), &got) || got != head.size() ||
        !platform::ntfs::ParseBootSector(head, boot)) {
        CloseVolume();
        return false;
    }
    std::memcpy(bootSector_, head.data(), sizeof bootSector_);
    SetGeometry(boot.bytesPerRecord, boot.bytesPerSector, boot.bytesPerCluster);
    totalClusters_ = std::uint64_t(boot.totalClusters);
    mftOffset_ = std::uint64_t(boot.mftLcn) * bytesPerCluster_;

    // Record 0 is where the boot sector says; its data attribute maps the rest.
    runs_.push_back({boot.mftLcn, std::uint64_t(bytesPerRecord_)});
    std::vector<std::uint8_t> record(bytesPerRecord_);
    platform::ntfs::FileRecord mft;
    bool trouble = false; // a sector that failed its check: its record does not decode
    if (ReadTable(volume_, 0, record.data(), record.size(), sectorBuffer_, trouble) !=
            std::int64_t(record.size()) ||
        !platform::ntfs::ApplyFixups(record) ||
        !platform::ntfs::ParseFileRecord(record, 0, boot.totalClusters, mft)) {
        runs_.clear();
        CloseVolume();
        return false;
    }
    std::vector<platform::ntfs::Run> pieces;
    std::uint64_t dataSize = 0;
    bool hasData = false;
    for (const auto& a : mft.attributes) {
        if (a.type != platform::ntfs::kAttrData || !a.name.empty())
            continue;
        hasData = true;
        if (!a.nonResident)
            break;
        if (a.startVcn == 0)
            dataSize = a.dataSize;
        pieces.insert(pieces.end(), a.runs.begin(), a.runs.end());
    }
    auto setRuns = [&] {
        std::stable_sort(pieces.begin(), pieces.end(),
                         [](const auto& x, const auto& y) { return x.vcn < y.vcn; });
        runs_.clear();
        std::uint64_t total = 0;
        for (const auto& p : pieces) {
            const std::uint64_t bytes =
                std::min<std::uint64_t>(p.count * bytesPerCluster_, dataSize - std::min(dataSize, total));
            if (bytes == 0)
                break;
            runs_.push_back({p.lcn, bytes});
            total += bytes;
        }
    };
    setRuns();
    const std::vector<std::uint8_t> record0 = record;
    // A large table keeps the rest of its run list in extension records,
    // named by its attribute list.
    if (auto list = std::find_if(mft.attributes.begin(), mft.attributes.end(),
                                 [](const auto& a) { return a.type == platform::ntfs::kAttrAttributeList; });
        list != mft.attributes.end() && !list->nonResident) {
        std::vector<platform::ntfs::AttributeListEntry> entries;
        platform::ntfs::ParseAttributeList(list->value, entries);
        for (const auto& e : entries) {
            const std::uint64_t number = platform::ntfs::RefRecord(e.ref);
            platform::ntfs::FileRecord ext;
            if (e.type != platform::ntfs::kAttrData || number == 0 ||
                ReadTable(volume_, number * bytesPerRecord_, record.data(), record.size(), sectorBuffer_,
                          trouble) != std::int64_t(record.size()) ||
                !platform::ntfs::ApplyFixups(record) ||
                !platform::ntfs::ParseFileRecord(record, number, boot.totalClusters, ext))
                continue;
            for (const auto& a : ext.attributes)
                if (a.type == platform::ntfs::kAttrData && a.name.empty() && a.nonResident &&
                    a.startVcn == e.startVcn)
                    pieces.insert(pieces.end(), a.runs.begin(), a.runs.end());
        }
        setRuns();
    }
    if (hasData && !runs_.empty())
        ReadRecordBitmap(record0, boot.totalClusters);
    CloseVolume();
    if (!hasData || runs_.empty()) {
        runs_.clear();
        return false;
    }
    return true;
}

void CMFTParser::ReadRecordBitmap(const std::vector<std::uint8_t>& record0, std::uint64_t totalClusters)
{
    recordBitmap_.clear();
    std::vector<std::uint8_t> record = record0;
    platform::ntfs::FileRecord mft;
    if (!platform::ntfs::ParseFileRecord(record, 0, totalClusters, mft))
        return;
    auto a = std::find_if(mft.attributes.begin(), mft.attributes.end(), [](const auto& x) {
        return x.type == platform::ntfs::kAttrBitmap && x.name.empty();
    });
    if (a == mft.attributes.end())
        return;
    if (!a->nonResident) {
        recordBitmap_ = a->value;
        return;
    }
    // One bit a record: a table of 2^32 records would need 512 MB; a bitmap
    // claiming more than the table holds is damage, and reading goes on
    // without it.
    std::uint64_t tableBytes = 0;
    for (const MftRun& run : runs_)
        tableBytes += run.bytes;
    const std::uint64_t records = bytesPerRecord_ ? tableBytes / bytesPerRecord_ : 0;
    if (a->startVcn != 0 || a->dataSize == 0 || a->dataSize > records / 8 + bytesPerCluster_)
        return;
    std::vector<std::uint8_t> bits(std::size_t(a->dataSize), 0);
    std::size_t done = 0;
    for (const platform::ntfs::Run& run : a->runs) {
        if (done >= bits.size())
            break;
        const std::size_t n =
            std::size_t(std::min<std::uint64_t>(run.count * bytesPerCluster_, bits.size() - done));
        if (run.lcn >= 0) {
            // The volume is read in whole sectors.
            sectorBuffer_.resize((n + bytesPerSector_ - 1) / bytesPerSector_ * bytesPerSector_);
            DWORD got = 0;
            if (!platform::fs::SetFilePointerEx(volume_, run.lcn * std::int64_t(bytesPerCluster_), nullptr,
                                                FILE_BEGIN) ||
                !platform::fs::ReadFile(volume_, sectorBuffer_.data(), DWORD(sectorBuffer_.size()), &got) ||
                got < n)
                return; // unread: every record is read, as without a bitmap
            std::memcpy(bits.data() + done, sectorBuffer_.data(), n);
        }
        done += n;
    }
    if (done < bits.size())
        return;
    recordBitmap_ = std::move(bits);
}

bool CMFTParser::AnyInUse(std::uint64_t first, std::uint64_t count) const
{
    if (recordBitmap_.empty())
        return true;
    for (std::uint64_t i = first; i < first + count; ++i) {
        // Past the bitmap's end the record is read: the bitmap may lag
        // behind a table that grew.
        if (i / 8 >= recordBitmap_.size())
            return true;
        if (i % 8 == 0 && i + 8 <= first + count && recordBitmap_[i / 8] == 0) {
            i += 7;
            continue;
        }
        if (recordBitmap_[i / 8] & (1u << (i % 8)))
            return true;
    }
    return false;
}

bool CMFTParser::DecodeRecord(std::uint8_t* r, std::uint64_t index, int fixups, Entry& e, std::uint64_t& base,
                              WORD& baseSequence, Sink out) const
{
    const std::size_t size = bytesPerRecord_;
    if (size < 0x30 || Le32(r) != 0x454C4946u) // "FILE"
        return false;
    if (fixups < 0 ? !platform::ntfs::ApplyFixups({r, size}) : fixups == 0)
        return false; // torn
    const std::uint16_t flags = Le16(r + 0x16);
    if (!(flags & 1))
        return false; // free
    if (Le16(r + 4) >= 0x30 && Le32(r + 0x2C) != std::uint32_t(index))
        return false; // a copy in the wrong place
    const std::uint64_t baseRef = Le64(r + 0x20);
    base = platform::ntfs::RefRecord(baseRef);
    baseSequence = platform::ntfs::RefSequence(baseRef);
    e.folder = (flags & 2) != 0;
    e.recordNumber = index;
    e.sequence = Le16(r + 0x10);
    std::uint32_t last = kNone; // the record's last name so far
    const std::size_t limit = std::min<std::size_t>(Le32(r + 0x18), size);
    std::size_t off = Le16(r + 0x14);
    while (off + 0x18 <= limit) {
        const std::uint8_t* a = r + off;
        const std::uint32_t type = Le32(a);
        if (type == 0xFFFFFFFFu)
            break;
        const std::size_t length = Le32(a + 4);
        if (length < 0x18 || length > limit - off)
            break;
        const bool nonResident = a[8] != 0;
        if (type == platform::ntfs::kAttrFileName && !nonResident) {
            const std::size_t valueLength = Le32(a + 0x10);
            const std::size_t valueOffset = Le16(a + 0x14);
            if (valueOffset > length || valueLength > length - valueOffset || valueLength < 0x42)
                break; // a name that does not fit stops the record
            const std::uint8_t* v = a + valueOffset;
            const std::size_t chars = v[0x40];
            if (0x42 + 2 * chars > valueLength)
                break;
            const std::uint64_t parent = Le64(v);
            if (!e.haveDataSizes) {
                e.allocatedSize = Le64(v + 0x28);
                e.realSize = Le64(v + 0x30);
            }
            e.attributes = Le32(v + 0x38);
            if (platform::ntfs::RefRecord(parent) != 0 && out.names.size() < kNone &&
                out.chars.size() < kNone - 512) {
                Name name;
                name.parentRecord = platform::ntfs::RefRecord(parent);
                name.parentSequence = platform::ntfs::RefSequence(parent);
                name.nameSpace = v[0x41];
                name.length = BYTE(chars);
                name.text = std::uint32_t(out.chars.size());
                const std::uint8_t* from = v + 0x42;
                for (std::size_t i = 0; i < chars && !name.wide; ++i)
                    name.wide = from[2 * i + 1] != 0;
                if (name.wide) {
                    out.chars.insert(out.chars.end(), from, from + 2 * chars);
                } else {
                    out.chars.resize(out.chars.size() + chars);
                    std::uint8_t* text = out.chars.data() + name.text;
                    for (std::size_t i = 0; i < chars; ++i)
                        text[i] = from[2 * i];
                }
                const auto at = std::uint32_t(out.names.size());
                out.names.push_back(name);
                if (last == kNone)
                    e.firstName = at;
                else
                    out.names[last].next = at;
                last = at;
            }
        } else if (type == platform::ntfs::kAttrData && a[9] == 0) {
            if (!nonResident) {
                e.haveDataSizes = true;
                e.realSize = Le32(a + 0x10);
                e.allocatedSize = (e.realSize + 7) & ~std::uint64_t(7);
            } else if (length >= 0x40 && Le64(a + 0x10) == 0) {
                e.haveDataSizes = true;
                e.allocatedSize = Le64(a + 0x28);
                e.realSize = Le64(a + 0x30);
            }
        }
        off += length;
    }
    return true;
}

std::uint32_t CMFTParser::KeepStream(const std::uint8_t* record, std::uint64_t index, bool folder,
                                     Sink out) const
{
    // Walked with the checks the volume makes of a file it opens, so that
    // the runs are the very ones a handle to the file would give; only the
    // wanted stream's runs are kept.
    if (out.streams.size() >= kNone - 1)
        return kNone;
    const std::uint32_t type = folder ? platform::ntfs::kAttrIndexAllocation : platform::ntfs::kAttrData;
    const std::u16string_view name = folder ? u"$I30" : u"";
    const std::size_t runsMark = out.runs.size();
    Stream stream;
    int found = 0;
    bool elsewhere = false;
    const bool parsed = platform::ntfs::WalkFileRecord(
        {record, bytesPerRecord_}, index, totalClusters_, out.scratch,
        [&](const platform::ntfs::AttributeView& a) {
            // Pieces elsewhere (an attribute list) or more than one piece
            // here: the file is opened instead.
            if (a.type == platform::ntfs::kAttrAttributeList)
                elsewhere = true;
            if (a.type != type || !a.NameIs(name) || ++found > 1 || !a.nonResident)
                return;
            if (a.startVcn != 0) {
                elsewhere = true;
                return;
            }
            stream.nonResident = true;
            stream.dataSize = a.dataSize;
            stream.firstRun = std::uint32_t(runsMark);
            stream.runCount = std::uint32_t(a.runs.size());
            out.runs.insert(out.runs.end(), a.runs.begin(), a.runs.end());
        });
    if (!parsed || elsewhere || found > 1) {
        out.runs.resize(runsMark);
        return kNone;
    }
    out.streams.push_back(stream);
    return std::uint32_t(out.streams.size() - 1);
}

// The name the entry is known by: a Win32 one, else POSIX, else DOS; the
// first of its kind.
void CMFTParser::ChoosePrimary(Entry& e) const
{
    auto rank = [](BYTE space) { return space == 1 || space == 3 ? 0 : space == 0 ? 1 : 2; };
    e.primary = kNone;
    for (std::uint32_t i = e.firstName; i != kNone; i = names_[i].next)
        if (e.primary == kNone || rank(names_[i].nameSpace) < rank(names_[e.primary].nameSpace))
            e.primary = i;
}

// With a long name, the DOS name in the same folder (looked up when wanted:
// an entry has a name or two, and a field for it in each of a million
// entries costs more).
std::uint32_t CMFTParser::DosName(const Entry& e) const
{
    if (e.primary == kNone || names_[e.primary].nameSpace == 2)
        return kNone;
    for (std::uint32_t i = e.firstName; i != kNone; i = names_[i].next)
        if (names_[i].nameSpace == 2 && names_[i].parentRecord == names_[e.primary].parentRecord)
            return i;
    return kNone;
}

void CMFTParser::Merge(Entry& into, const Entry& extension)
{
    // The extension's names are the last ones made; they join the end of the
    // base's list, which does not reach them yet.
    if (extension.firstName != kNone) {
        if (into.firstName == kNone) {
            into.firstName = extension.firstName;
        } else {
            std::uint32_t last = into.firstName;
            while (names_[last].next != kNone)
                last = names_[last].next;
            names_[last].next = extension.firstName;
        }
    }
    into.stream = kNone; // the extension may hold pieces of it
    if (extension.haveDataSizes && !into.haveDataSizes) {
        into.haveDataSizes = true;
        into.allocatedSize = extension.allocatedSize;
        into.realSize = extension.realSize;
    }
    if (into.attributes == 0)
        into.attributes = extension.attributes;
}

std::uint32_t& CMFTParser::Slot(std::uint64_t record)
{
    // Record numbers come from the place in the table, so the dense array
    // grows only as far as the table reaches.
    constexpr std::uint64_t kDense = std::uint64_t(1) << 28;
    if (record < kDense) {
        if (record >= byRecord_.size())
            byRecord_.resize(std::max<std::size_t>(std::size_t(record) + 1, byRecord_.size() * 2), 0);
        return byRecord_[std::size_t(record)];
    }
    return sparse_[record];
}

const CMFTParser::Entry* CMFTParser::Find(std::uint64_t record) const
{
    std::uint32_t slot = 0;
    if (record < byRecord_.size()) {
        slot = byRecord_[std::size_t(record)];
    } else if (auto it = sparse_.find(record); it != sparse_.end()) {
        slot = it->second;
    }
    return slot == 0 ? nullptr : &entries_[slot - 1];
}

void CMFTParser::AddEntry(const Entry& given)
{
    Entry entry = given;
    ChoosePrimary(entry);
    if (entry.primary == kNone) {
        nameless_.emplace(entry.recordNumber, entry);
        return;
    }
    std::uint32_t& slot = Slot(entry.recordNumber);
    if (slot != 0 || entries_.size() >= kNone - 1)
        return;
    entries_.push_back(entry);
    slot = std::uint32_t(entries_.size());
}

bool CMFTParser::DecodeOne(std::uint8_t* record, std::uint64_t index, int fixups, Decoded& d, Sink sink) const
{
    if (index < 16)
        return false; // the volume's own files
    if (!DecodeRecord(record, index, fixups, d.entry, d.base, d.baseSequence, sink))
        return false;
    if (d.base != 0 && (d.base < 16 || d.base == index))
        return false; // the volume's own files, or damage
    if (d.base == 0 && keepStreams_)
        d.entry.stream = KeepStream(record, index, d.entry.folder, sink);
    return true;
}

bool CMFTParser::Place(Decoded& d)
{
    Entry& entry = d.entry;
    const std::uint64_t index = entry.recordNumber;
    if (d.base == 0) {
        if (Find(index) != nullptr || nameless_.count(index))
            return false;
        // Extension records read before this one.
        if (auto ext = extensions_.find(index); ext != extensions_.end()) {
            for (const auto& [sequence, part] : ext->second)
                if (sequence == 0 || sequence == entry.sequence)
                    Merge(entry, part);
            extensions_.erase(ext);
        }
        AddEntry(entry);
        return true;
    }
    // An extension record: its names and sizes belong to its base.
    const std::uint64_t base = d.base;
    auto check = [&](const Entry& owner) { return d.baseSequence == 0 || owner.sequence == d.baseSequence; };
    if (const Entry* found = Find(base)) {
        Entry& owner = entries_[std::size_t(found - entries_.data())];
        if (!check(owner))
            return false;
        Merge(owner, entry);
        ChoosePrimary(owner);
    } else if (auto n = nameless_.find(base); n != nameless_.end()) {
        if (!check(n->second))
            return false;
        Entry owner = n->second;
        nameless_.erase(n);
        Merge(owner, entry);
        AddEntry(owner);
    } else {
        extensions_[base].emplace_back(d.baseSequence, entry);
    }
    return true;
}

void CMFTParser::DecodePiece(std::uint8_t* piece, std::size_t size, std::uint64_t firstIndex)
{
    DecodePiece(piece, size, firstIndex, nullptr);
}

void CMFTParser::DecodePiece(std::uint8_t* piece, std::size_t size, std::uint64_t firstIndex,
                             const std::int8_t* fixups)
{
    cache_.valid = false; // new entries may change any path
    if (bytesPerRecord_ == 0)
        return;
    const std::size_t count = size / bytesPerRecord_;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t namesMark = names_.size(), charsMark = chars_.size();
        const std::size_t streamsMark = streams_.size(), runsMark = streamRuns_.size();
        Decoded d;
        if (!DecodeOne(piece + i * bytesPerRecord_, firstIndex + i, fixups ? fixups[i] : -1, d, Own()) ||
            !Place(d)) {
            // The record's names and stream go unused.
            names_.resize(namesMark);
            chars_.resize(charsMark);
            streams_.resize(streamsMark);
            streamRuns_.resize(runsMark);
        }
    }
}

void CMFTParser::ReserveRecords(std::uint64_t inUse, std::uint64_t tableRecords)
{
    // Growing vectors of a million entries step by step moves each several
    // times and touches fresh memory each time; room for them all at once
    // costs one pass. Room mapped is not memory touched: what the table
    // does not fill costs nothing.
    inUse = std::min<std::uint64_t>(inUse, kNone / 32);
    expected_ = inUse;
    entries_.reserve(std::size_t(inUse));
    names_.reserve(std::size_t(inUse + inUse / 8));
    chars_.reserve(std::size_t(inUse * kCharsRoom));
    if (keepStreams_) {
        streams_.reserve(std::size_t(inUse));
        streamRuns_.reserve(std::size_t(inUse + inUse / 8));
    }
    byRecord_.resize(std::size_t(std::min<std::uint64_t>(
                         std::max<std::uint64_t>(byRecord_.size(), tableRecords), std::uint64_t(1) << 28)),
                     0);
}

void CMFTParser::ShareRecords(platform::ntfs::RecordCheck* check, std::vector<platform::ntfs::Run> tableRuns)
{
    check_ = check;
    checkTable_ = std::move(tableRuns);
}

bool CMFTParser::SameTable(const std::vector<platform::ntfs::Run>& tableRuns, std::uint64_t bytes) const
{
    // Both as (first byte on the volume or -1, length), pieces that follow
    // on joined, up to `bytes`.
    using Layout = std::vector<std::pair<std::int64_t, std::uint64_t>>;
    auto add = [bytes](Layout& out, std::uint64_t& total, std::int64_t at, std::uint64_t length) {
        length = std::min(length, bytes - total);
        if (length == 0)
            return;
        if (!out.empty() && ((at < 0 && out.back().first < 0) ||
                             (at >= 0 && out.back().first >= 0 &&
                              std::uint64_t(out.back().first) + out.back().second == std::uint64_t(at))))
            out.back().second += length;
        else
            out.emplace_back(at, length);
        total += length;
    };
    Layout mine, theirs;
    std::uint64_t mineTotal = 0, theirTotal = 0;
    for (const MftRun& r : runs_)
        add(mine, mineTotal, r.cluster < 0 ? -1 : r.cluster * std::int64_t(bytesPerCluster_), r.bytes);
    std::int64_t vcn = 0;
    for (const platform::ntfs::Run& r : tableRuns) {
        if (r.vcn != vcn || r.count > (std::uint64_t(1) << 48))
            return false; // a gap or an overlap: not a table to share
        add(theirs, theirTotal, r.lcn < 0 ? -1 : r.lcn * std::int64_t(bytesPerCluster_),
            r.count * bytesPerCluster_);
        vcn += std::int64_t(r.count);
    }
    return mineTotal == bytes && theirTotal == bytes && mine == theirs;
}

// A stretch of the table as a thread read and decoded it: the records to
// list in order, with the names, text and streams they point to (their
// indices the stretch's own). The arrays are used again for a later
// stretch, so that they stay in the cache rather than touching fresh
// memory, which on a virtual machine costs more than the decoding.
struct CMFTParser::Stretch {
    std::uint64_t from = 0, to = 0; // bytes of the table
    platform::BigVector<Decoded> records;
    platform::BigVector<Name> names;
    platform::BigVector<std::uint8_t> chars;
    platform::BigVector<Stream> streams;
    platform::BigVector<platform::ntfs::Run> runs;
    std::vector<platform::ntfs::Run> scratch;
    Sink sink{names, chars, streams, runs, scratch};
    bool failed = false;    // a read failed: what came before it stays
    bool shortRead = false; // the table ended early
    std::exception_ptr error;
    // The stretch it holds, once decoded.
    std::atomic<std::uint64_t> ready{~std::uint64_t(0)};
};

// What a thread reads a stretch with.
struct CMFTParser::Reader {
    HANDLE volume = nullptr;
    std::uint8_t* buffer = nullptr; // a read's worth
    std::vector<std::uint8_t> sectors;
};

void CMFTParser::ReadStretch(Stretch& st, Reader& reader, std::size_t pieceSize, std::size_t maxRead,
                             std::uint64_t tableBytes, const std::atomic<bool>& stop) const
{
    st.records.clear();
    st.names.clear();
    st.chars.clear();
    st.streams.clear();
    st.runs.clear();
    st.failed = st.shortRead = false;
    st.error = nullptr;
    auto pieceAt = [&](std::uint64_t at) {
        return std::size_t(std::min<std::uint64_t>(pieceSize, tableBytes - at));
    };
    auto inUse = [&](std::uint64_t at, std::size_t size) {
        return AnyInUse(at / bytesPerRecord_, size / bytesPerRecord_);
    };
    std::uint8_t* const buffer = reader.buffer;
    std::uint64_t offset = st.from;
    while (offset < st.to && !stop.load(std::memory_order_relaxed)) {
        std::size_t wanted = pieceAt(offset);
        if (!inUse(offset, wanted)) {
            offset += pieceSize; // a stretch of free records is not read
            continue;
        }
        // The pieces in use that follow join the read.
        while (wanted % pieceSize == 0 && wanted + pieceSize <= maxRead && offset + wanted < st.to) {
            const std::size_t next = pieceAt(offset + wanted);
            if (!inUse(offset + wanted, next))
                break;
            wanted += next;
        }
        bool trouble = false; // a sector that failed its check is taken as read
        const std::int64_t got = ReadTable(reader.volume, offset, buffer, wanted, reader.sectors, trouble);
        if (got < 0) {
            st.failed = true;
            return;
        }
        const std::size_t records = std::size_t(got) / bytesPerRecord_;
        const std::uint64_t first = offset / bytesPerRecord_;
        bool inUsePiece = true;
        for (std::size_t i = 0; i < records; ++i) {
            if ((i * bytesPerRecord_) % pieceSize == 0)
                inUsePiece = inUse(offset + i * bytesPerRecord_, pieceAt(offset + i * bytesPerRecord_));
            if (!inUsePiece)
                continue;
            const std::size_t namesMark = st.names.size(), charsMark = st.chars.size();
            const std::size_t streamsMark = st.streams.size(), runsMark = st.runs.size();
            Decoded d;
            if (DecodeOne(buffer + i * bytesPerRecord_, first + i, -1, d, st.sink)) {
                st.records.push_back(d);
                continue;
            }
            st.names.resize(namesMark);
            st.chars.resize(charsMark);
            st.streams.resize(streamsMark);
            st.runs.resize(runsMark);
        }
        if (std::size_t(got) < wanted) {
            st.shortRead = true;
            return;
        }
        offset += wanted;
    }
}

void CMFTParser::Adopt(Stretch& st)
{
    // Past what 32-bit indices reach the names are left out, as decoding
    // leaves them out; the entries go on without them.
    const bool fits = names_.size() + st.names.size() < kNone &&
                      chars_.size() + st.chars.size() < kNone - 512 &&
                      streams_.size() + st.streams.size() < kNone - 1;
    const auto namesBase = std::uint32_t(names_.size());
    const auto charsBase = std::uint32_t(chars_.size());
    const auto streamsBase = std::uint32_t(streams_.size());
    const auto runsBase = std::uint32_t(streamRuns_.size());
    if (fits) {
        const std::uint64_t decoded = entries_.size() + st.records.size();
        RoomFor(chars_, st.chars.size(), decoded, expected_);
        RoomFor(names_, st.names.size(), decoded, expected_);
        chars_.insert(chars_.end(), st.chars.begin(), st.chars.end());
        streamRuns_.insert(streamRuns_.end(), st.runs.begin(), st.runs.end());
        for (Name n : st.names) {
            n.text += charsBase;
            if (n.next != kNone)
                n.next += namesBase;
            names_.push_back(n);
        }
        for (Stream x : st.streams) {
            x.firstRun += runsBase;
            streams_.push_back(x);
        }
    }
    for (Decoded& d : st.records) {
        Entry& e = d.entry;
        e.firstName = !fits || e.firstName == kNone ? kNone : e.firstName + namesBase;
        e.stream = !fits || e.stream == kNone ? kNone : e.stream + streamsBase;
    }
}

// The entries' arrays, as far as the table is expected to fill them, cleared
// by the kernel ahead of their use on threads of their own while the table
// is read (see AddPrefaultSteps); joined when the reading ends. An array
// moved meanwhile only makes a step's work go to waste: the kernel maps,
// it does not write.
class CMFTParser::Prefaulting {
public:
    explicit Prefaulting(const CMFTParser& p)
    {
        platform::AddPrefaultSteps(p.entries_, p.entries_.size() * sizeof(Entry),
                                   std::size_t(p.expected_) * sizeof(Entry), steps_);
        platform::AddPrefaultSteps(p.names_, p.names_.size() * sizeof(Name),
                                   p.names_.capacity() * sizeof(Name), steps_);
        platform::AddPrefaultSteps(p.chars_, p.chars_.size(), std::size_t(p.expected_) * kCharsAhead, steps_);
        if (p.keepStreams_) {
            platform::AddPrefaultSteps(p.streams_, p.streams_.size() * sizeof(Stream),
                                       std::size_t(p.expected_) * sizeof(Stream), steps_);
            platform::AddPrefaultSteps(p.streamRuns_, p.streamRuns_.size() * sizeof(platform::ntfs::Run),
                                       p.streamRuns_.capacity() * sizeof(platform::ntfs::Run), steps_);
        }
        // One processor: the first touches do it, as well as any thread could.
        const unsigned processors = platform::UsableProcessors();
        const std::size_t threads = std::min<std::size_t>({steps_.size(), kMaxReaders, processors - 1});
        try {
            for (std::size_t i = 0; i < threads; ++i)
                threads_.emplace_back([this] {
                    for (std::size_t n = next_.fetch_add(1); n < steps_.size(); n = next_.fetch_add(1))
                        platform::Prefault(steps_[n]);
                });
        } catch (const std::system_error&) {
            // Fewer threads, or none: the first touches do the rest.
        }
    }
    ~Prefaulting()
    {
        next_.store(steps_.size()); // what is not begun is left to the first touches
        for (std::thread& t : threads_)
            t.join();
    }
    Prefaulting(const Prefaulting&) = delete;
    Prefaulting& operator=(const Prefaulting&) = delete;

private:
    std::vector<std::pair<std::uint8_t*, std::size_t>> steps_;
    std::atomic<std::size_t> next_{0};
    std::vector<std::thread> threads_;
};

bool CMFTParser::ReadAllRecords(IDefragParent* parent)
{
    if (runs_.empty() && !OpenMft())
        return false;
    if (!OpenVolume())
        return false;
    // A piece holds whole records: a record size that does not divide 32 KB
    // (three 1 KB clusters) would otherwise leave each piece's last record
    // split across two reads, and every record after it read out of step.
    const std::size_t pieceSize = std::max<std::size_t>(kPieceSize / bytesPerRecord_, 1) * bytesPerRecord_;
    // Reads grow to several pieces in use at once: a large table then costs
    // few calls, and what a read brings is still in the cache when it is
    // decoded.
    const std::size_t maxRead = std::max<std::size_t>(kMaxReadSize / pieceSize, 1) * pieceSize;
    std::uint64_t tableBytes = 0;
    for (const MftRun& run : runs_)
        tableBytes += run.bytes;
    std::uint64_t inUse = tableBytes / bytesPerRecord_;
    if (!recordBitmap_.empty()) {
        std::uint64_t bits = 0;
        for (std::uint8_t b : recordBitmap_)
            bits += std::uint64_t(std::popcount(b));
        inUse = std::min(inUse, bits);
    }
    ReserveRecords(inUse, tableBytes / bytesPerRecord_);
    const Prefaulting prefaulting(*this);
    // Records the check is handed; those past them are read only when in use.
    const std::uint64_t checked = check_ != nullptr && check_->Records() <= tableBytes / bytesPerRecord_ &&
                                          SameTable(checkTable_, check_->Records() * bytesPerRecord_)
                                      ? check_->Records()
                                      : 0;
    // Reading a table is mostly the copying of its bytes, which threads
    // share. A check takes the records one by one in order as they are
    // read, so a table read for one is read here alone.
    const std::uint64_t pieces = (tableBytes + pieceSize - 1) / pieceSize;
    const unsigned helpers =
        checked > 0 || pieces < 2
            ? 0
            : unsigned(std::min<std::uint64_t>(kMaxReaders, std::uint64_t(platform::UsableProcessors()) - 1));
    const bool ok = helpers > 0 ? ReadInStretches(parent, pieceSize, maxRead, tableBytes, helpers)
                                : ReadInOrder(parent, pieceSize, maxRead, tableBytes, checked);
    CloseVolume();
    return ok;
}

bool CMFTParser::ReadInStretches(IDefragParent* parent, std::size_t pieceSize, std::size_t maxRead,
                                 std::uint64_t tableBytes, unsigned helpers)
{
    // The table in stretches of whole pieces, a few for each thread so that
    // one held up by the rest of the machine holds up no more than its own.
    // Threads take the next stretch as they are free, into a ring of
    // stretches that this thread empties in the table's order, making the
    // entries; while the next one is not ready it reads one itself.
    const std::uint64_t pieces = (tableBytes + pieceSize - 1) / pieceSize;
    const std::uint64_t perStretch =
        std::clamp<std::uint64_t>(pieces / (4 * (helpers + 1)), 1, kStretchSize / pieceSize);
    const std::uint64_t stretchBytes = perStretch * pieceSize;
    const std::uint64_t count = (tableBytes + stretchBytes - 1) / stretchBytes;
    const std::size_t ringSize = 2 * (std::size_t(helpers) + 1) + 2;
    std::vector<std::unique_ptr<Stretch>> ring;
    for (std::size_t i = 0; i < ringSize; ++i)
        ring.push_back(std::make_unique<Stretch>());

    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> next{0};     // the first stretch nobody has taken
    std::atomic<std::uint64_t> consumed{0}; // the stretches made into entries
    // Waking a thread costs more than decoding a stretch: each side is
    // woken only when it waits.
    std::mutex lock;
    std::condition_variable readyChanged, roomChanged;
    bool decoderWaits = false;
    unsigned readersWait = 0;
    // Takes the next stretch when there is room for it in the ring.
    auto claim = [&](std::uint64_t& n) {
        n = next.load();
        while (n < count && n < consumed.load() + ringSize)
            if (next.compare_exchange_weak(n, n + 1))
                return true;
        return false;
    };
    auto readOne = [&](std::uint64_t n, Reader& reader) {
        Stretch& st = *ring[n % ringSize];
        st.from = n * stretchBytes;
        st.to = std::min(tableBytes, st.from + stretchBytes);
        try {
            ReadStretch(st, reader, pieceSize, maxRead, tableBytes, stop);
        } catch (...) {
            st.error = std::current_exception();
        }
        st.ready.store(n);
        std::lock_guard hold(lock);
        if (decoderWaits)
            readyChanged.notify_one();
    };
    // The threads' buffers in one block: a large page each would be
    // cleared for a read's worth of it.
    const ReadBuffer buffers((std::size_t(helpers) + 1) * maxRead);
    auto newReader = [&](HANDLE volume, unsigned index) {
        Reader reader;
        reader.volume = volume;
        reader.buffer = buffers.get() + std::size_t(index) * maxRead;
        return reader;
    };

    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) {
        const HANDLE h = platform::fs::CreateFile(volumePath_, GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
        if (h == INVALID_HANDLE_VALUE)
            break; // fewer threads read
        try {
            threads.emplace_back([&, h, i] {
                try {
                    Reader reader = newReader(h, i + 1);
                    std::uint64_t n = 0;
                    while (!stop.load()) {
                        if (claim(n)) {
                            readOne(n, reader);
                            continue;
                        }
                        std::unique_lock hold(lock);
                        if (next.load() >= count)
                            break;
                        ++readersWait;
                        roomChanged.wait(
                            hold, [&] { return stop.load() || next.load() < consumed.load() + ringSize; });
                        --readersWait;
                    }
                } catch (...) {
                    // This thread reads no more: the others take its share.
                }
                platform::fs::CloseHandle(h);
            });
        } catch (const std::system_error&) {
            platform::fs::CloseHandle(h);
            break; // no thread to be had: fewer threads read
        }
    }
    auto finish = [&] {
        {
            std::lock_guard hold(lock);
            stop = true;
        }
        roomChanged.notify_all();
        for (std::thread& t : threads)
            if (t.joinable())
                t.join();
    };
    // However this thread leaves (an exception from making the entries
    // included), no reader thread outlives the reading.
    struct Joined {
        decltype(finish)& join;
        ~Joined() { join(); }
    } joined{finish};

    Reader own = newReader(volume_, 0);
    bool ok = true;
    for (std::uint64_t n = 0; n < count; ++n) {
        Stretch& st = *ring[n % ringSize];
        while (st.ready.load() != n) {
            std::uint64_t mine = 0;
            if (claim(mine)) {
                readOne(mine, own);
                continue;
            }
            // Asked now and then while the threads read, and between
            // records below.
            std::unique_lock hold(lock);
            decoderWaits = true;
            const bool ready = readyChanged.wait_for(hold, std::chrono::milliseconds(50),
                                                     [&] { return st.ready.load() == n; });
            decoderWaits = false;
            hold.unlock();
            if (!ready && parent != nullptr && parent->IsCancelled()) {
                finish();
                return true;
            }
        }
        if (st.error) {
            finish();
            std::rethrow_exception(st.error);
        }
        Adopt(st);
        cache_.valid = false; // new entries may change any path
        for (Decoded& d : st.records) {
            if (parent != nullptr && parent->IsCancelled()) {
                finish();
                return true;
            }
            Place(d);
        }
        if (st.failed) {
            ok = false;
            break;
        }
        if (st.shortRead)
            break;
        consumed.store(n + 1);
        std::lock_guard hold(lock);
        if (readersWait > 0)
            roomChanged.notify_all();
    }
    finish();
    return ok;
}

bool CMFTParser::ReadInOrder(IDefragParent* parent, std::size_t pieceSize, std::size_t maxRead,
                             std::uint64_t tableBytes, std::uint64_t checked)
{
    const ReadBuffer buffer(maxRead);
    bool sharing = checked > 0;
    auto wantedAt = [&](std::uint64_t at, std::size_t size) {
        return at / bytesPerRecord_ < checked || AnyInUse(at / bytesPerRecord_, size / bytesPerRecord_);
    };
    std::vector<std::int8_t> fixed(maxRead / bytesPerRecord_ + 1);
    bool ok = true;
    std::uint64_t offset = 0;
    std::size_t readSize = pieceSize;
    bool cancelled = false;
    bool trouble = false;
    auto pieceAt = [&](std::uint64_t at) {
        return std::size_t(std::min<std::uint64_t>(pieceSize, tableBytes - at));
    };
    while (!cancelled && offset < tableBytes) {
        const std::uint64_t first = offset / bytesPerRecord_;
        std::size_t wanted = pieceAt(offset);
        if (!wantedAt(offset, wanted)) {
            offset += pieceSize; // a stretch of free records is not read
            continue;
        }
        // The pieces in use that follow join the read.
        while (wanted % pieceSize == 0 && wanted + pieceSize <= readSize && offset + wanted < tableBytes) {
            const std::size_t next = pieceAt(offset + wanted);
            if (!wantedAt(offset + wanted, next))
                break;
            wanted += next;
        }
        const std::int64_t got = ReadTable(volume_, offset, buffer.get(), wanted, sectorBuffer_, trouble);
        if (got < 0) {
            ok = false;
            break;
        }
        // A check fed a sector that failed its own check, or short of the
        // records it covers, is made on its own instead.
        sharing = sharing && !trouble && std::size_t(got) == wanted;
        const std::size_t records = std::size_t(got) / bytesPerRecord_;
        for (std::size_t i = 0; i < records; ++i) {
            const std::uint64_t n = first + i;
            fixed[i] = -1;
            if (sharing && n < checked)
                fixed[i] = check_->Add(n, {buffer.get() + i * bytesPerRecord_, bytesPerRecord_}) ? 1 : 0;
        }
        // A record's names take at most a record's bytes of text.
        RoomFor(chars_, records * bytesPerRecord_, entries_.size() + 1, expected_);
        RoomFor(names_, records * 2, entries_.size() + 1, expected_);
        // A piece read only for the check (the bitmap calls all its records
        // free) is not listed, as when it is not read at all.
        bool inUsePiece = true;
        for (std::size_t i = 0; i < records; ++i) {
            if (parent != nullptr && parent->IsCancelled()) {
                cancelled = true;
                break;
            }
            if ((i * bytesPerRecord_) % pieceSize == 0)
                inUsePiece = AnyInUse(first + i, pieceAt(offset + i * bytesPerRecord_) / bytesPerRecord_);
            if (!inUsePiece)
                continue;
            DecodePiece(buffer.get() + i * bytesPerRecord_, bytesPerRecord_, first + i, &fixed[i]);
        }
        if (std::size_t(got) < wanted)
            break;
        offset += wanted;
        readSize = std::min(readSize * 2, maxRead);
    }
    return ok;
}

const CMFTParser::Name* CMFTParser::Shown(const Entry& e) const
{
    if (e.primary == kNone)
        return nullptr;
    const Name& p = names_[e.primary];
    // A long name of no characters gives way to the DOS name.
    if (p.nameSpace != 2 && p.length == 0) {
        const std::uint32_t dos = DosName(e);
        return dos == kNone ? nullptr : &names_[dos];
    }
    return &p;
}

void CMFTParser::AppendName(std::wstring& out, const Name& n) const
{
    const std::uint8_t* p = chars_.data() + n.text;
    const std::size_t at = out.size();
    out.resize(at + n.length);
    wchar_t* w = out.data() + at;
    if (!n.wide) {
        for (std::size_t i = 0; i < n.length; ++i)
            w[i] = wchar_t(p[i]);
        return;
    }
    for (std::size_t i = 0; i < n.length; ++i) {
        const char16_t c = Le16(p + 2 * i);
        const char16_t d = i + 1 < n.length ? Le16(p + 2 * i + 2) : 0;
        if (c >= 0xD800 && c < 0xDC00 && d >= 0xDC00 && d < 0xE000) {
            *w++ = wchar_t(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
            ++i;
            continue;
        }
        *w++ = wchar_t(c);
    }
    out.resize(std::size_t(w - out.data()));
}

void CMFTParser::AppendFolderPath(std::wstring& out, std::size_t extra, std::uint64_t parent,
                                  WORD parentSequence, std::uint64_t self) const
{
    // Entries come folder by folder, so the last folder's path is most often
    // the next one's; it holds unless this entry is itself in that chain.
    // The room for the rest is made at once: a path grown step by step
    // costs an allocation a step, for every entry of the table.
    if (cache_.valid && cache_.parent == parent && cache_.parentSequence == parentSequence &&
        std::find(cache_.chain.begin(), cache_.chain.end(), self) == cache_.chain.end()) {
        out.reserve(out.size() + cache_.path.size() + extra);
        out.append(cache_.path);
        return;
    }
    const std::wstring walked = WalkFolderPath(parent, parentSequence, self);
    out.reserve(out.size() + walked.size() + extra);
    out.append(walked);
}

std::wstring CMFTParser::WalkFolderPath(std::uint64_t parent, WORD parentSequence, std::uint64_t self) const
{
    const std::uint64_t firstParent = parent;
    const WORD firstSequence = parentSequence;
    // The folders from the innermost out; a short walk checks for a loop by
    // looking back, a long one through a set.
    std::vector<const Entry*> chain;
    std::unordered_set<std::uint64_t> seen;
    bool visitedSelf = false;
    auto visited = [&](std::uint64_t record) {
        if (record == self) {
            visitedSelf = true;
            return true;
        }
        if (chain.size() < 64)
            return std::any_of(chain.begin(), chain.end(),
                               [&](const Entry* f) { return f->recordNumber == record; });
        if (seen.empty())
            for (const Entry* f : chain)
                seen.insert(f->recordNumber);
        return seen.count(record) != 0;
    };
    while (parent != kRootRecord && chain.size() + 1 < kMaxDepth) {
        const Entry* folder = Find(parent);
        // A reused record is not the parent this entry names; a loop is damage.
        if (folder == nullptr || (parentSequence != 0 && folder->sequence != parentSequence) ||
            visited(folder->recordNumber))
            break;
        chain.push_back(folder);
        if (!seen.empty())
            seen.insert(folder->recordNumber);
        const Name& named = names_[folder->primary];
        parent = named.parentRecord;
        parentSequence = named.parentSequence;
    }
    std::wstring path = drive_;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        path.push_back(L'\\');
        if (const Name* n = Shown(**it))
            AppendName(path, *n);
    }
    // The walk stopped at `self` only when it is in the chain's way; such a
    // path is not kept for others.
    if (!visitedSelf) {
        cache_.valid = true;
        cache_.parent = firstParent;
        cache_.parentSequence = firstSequence;
        cache_.path = path;
        cache_.chain.clear();
        for (const Entry* f : chain)
            cache_.chain.push_back(f->recordNumber);
        cache_.chain.push_back(parent); // where the walk stopped
    }
    return path;
}

MftFileEntry CMFTParser::MakeFileEntry(const Entry& e) const
{
    MftFileEntry out;
    out.fileFlag = e.folder ? 0 : 1;
    out.attributes = e.attributes;
    out.recordNumber = e.recordNumber;
    out.allocatedSize = e.allocatedSize;
    out.realSize = e.realSize;
    out.sequence = e.sequence;
    out.haveDataSizes = e.haveDataSizes;
    std::size_t count = 0;
    for (std::uint32_t i = e.firstName; i != kNone; i = names_[i].next)
        ++count;
    out.names.reserve(count);
    for (std::uint32_t i = e.firstName; i != kNone; i = names_[i].next) {
        const Name& n = names_[i];
        MftName name;
        name.parentRecord = n.parentRecord;
        name.parentSequence = n.parentSequence;
        name.nameSpace = n.nameSpace;
        AppendName(name.name, n);
        out.names.push_back(std::move(name));
    }
    if (e.primary != kNone) {
        const Name& p = names_[e.primary];
        out.parentRecord = p.parentRecord;
        out.parentSequence = p.parentSequence;
        AppendName(p.nameSpace == 2 ? out.shortName : out.longName, p);
        if (const std::uint32_t dos = DosName(e); dos != kNone)
            AppendName(out.shortName, names_[dos]);
    }
    return out;
}

MftRecordEntry CMFTParser::GetRecordEntry(std::size_t index) const
{
    MftRecordEntry result;
    if (index >= entries_.size())
        return result;
    const Entry& e = entries_[index];
    result.entry = MakeFileEntry(e);
    FillPathAndStream(e, result.path, result.stream);
    return result;
}

bool CMFTParser::GetRecordBrief(std::size_t index, MftRecordBrief& out) const
{
    if (index >= entries_.size())
        return false;
    const Entry& e = entries_[index];
    out.fileFlag = e.folder ? 0 : 1;
    out.parentRecord = e.primary != kNone ? names_[e.primary].parentRecord : 0;
    FillPathAndStream(e, out.path, out.stream);
    return true;
}

void CMFTParser::FillPathAndStream(const Entry& e, std::wstring& path, MftStream& stream) const
{
    path.clear();
    stream.known = stream.nonResident = false;
    stream.dataSize = 0;
    stream.runs.clear();
    if (e.stream != kNone) {
        const Stream& st = streams_[e.stream];
        stream.known = true;
        stream.nonResident = st.nonResident;
        stream.dataSize = st.dataSize;
        stream.runs.assign(streamRuns_.begin() + st.firstRun,
                           streamRuns_.begin() + st.firstRun + st.runCount);
    }
    if (const Name* n = Shown(e); n != nullptr && n->length != 0) {
        AppendFolderPath(path, 1 + n->length, names_[e.primary].parentRecord,
                         names_[e.primary].parentSequence, e.recordNumber);
        path.push_back(L'\\');
        AppendName(path, *n);
    }
}

std::vector<std::wstring> CMFTParser::GetRecordPaths(std::size_t index) const
{
    std::vector<std::wstring> paths;
    if (index >= entries_.size())
        return paths;
    const Entry& e = entries_[index];
    bool dosOnly = true;
    for (std::uint32_t i = e.firstName; i != kNone; i = names_[i].next)
        dosOnly = dosOnly && names_[i].nameSpace == 2;
    for (std::uint32_t i = e.firstName; i != kNone; i = names_[i].next) {
        const Name& n = names_[i];
        if (dosOnly || n.nameSpace != 2) {
            std::wstring path;
            AppendFolderPath(path, 1 + n.length, n.parentRecord, n.parentSequence, e.recordNumber);
            path.push_back(L'\\');
            AppendName(path, n);
            paths.push_back(std::move(path));
        }
    }
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}
