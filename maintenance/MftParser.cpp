// MftParser.cpp - reading the master file table of an NTFS volume.
#include "maintenance/MftParser.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/ntfs.h"
#include "platform/text.h"

namespace {

using platform::ntfs::Le16;
using platform::ntfs::Le32;
using platform::ntfs::Le64;

constexpr std::size_t kPieceSize = 0x8000;
constexpr std::uint64_t kRootRecord = 5;
constexpr std::size_t kMaxDepth = 4096;

// A UTF-16LE name as a wide string (surrogate pairs joined).
void AssignName(std::wstring& out, const std::uint8_t* p, std::size_t chars)
{
    out.resize(chars);
    std::size_t n = 0;
    for (std::size_t i = 0; i < chars; ++i) {
        const char16_t c = char16_t(Le16(p + 2 * i));
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < chars) {
            const char16_t d = char16_t(Le16(p + 2 * i + 2));
            if (d >= 0xDC00 && d < 0xE000) {
                out[n++] = wchar_t(0x10000 + ((c - 0xD800) << 10) + (d - 0xDC00));
                ++i;
                continue;
            }
        }
        out[n++] = wchar_t(c);
    }
    out.resize(n);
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

std::int64_t CMFTParser::ReadTable(std::uint64_t offset, std::uint8_t* buffer, std::size_t size)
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
            sectorBuffer_.resize(std::size_t(last - first));
            DWORD got = 0;
            platform::SetLastError(0);
            if (!platform::fs::SetFilePointerEx(volume_, std::int64_t(first), nullptr, FILE_BEGIN))
                return -1;
            if (!platform::fs::ReadFile(volume_, sectorBuffer_.data(), DWORD(sectorBuffer_.size()), &got) &&
                platform::GetLastError() != ERROR_CRC)
                return -1; // a sector whose check failed is taken as read; anything else ends the reading
            const std::size_t skip = std::size_t(from - first);
            const std::size_t usable = got > skip ? std::min<std::size_t>(n, got - skip) : 0;
            std::memcpy(buffer + done, sectorBuffer_.data() + skip, usable);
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
    mftOffset_ = std::uint64_t(boot.mftLcn) * bytesPerCluster_;

    // Record 0 is where the boot sector says; its data attribute maps the rest.
    runs_.push_back({boot.mftLcn, std::uint64_t(bytesPerRecord_)});
    std::vector<std::uint8_t> record(bytesPerRecord_);
    platform::ntfs::FileRecord mft;
    if (ReadTable(0, record.data(), record.size()) != std::int64_t(record.size()) ||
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
                ReadTable(number * bytesPerRecord_, record.data(), record.size()) !=
                    std::int64_t(record.size()) ||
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
    CloseVolume();
    if (!hasData || runs_.empty()) {
        runs_.clear();
        return false;
    }
    return true;
}

bool CMFTParser::DecodeRecord(std::uint8_t* r, std::uint64_t index, MftFileEntry& e, std::uint64_t& base,
                              WORD& baseSequence) const
{
    const std::size_t size = bytesPerRecord_;
    if (size < 0x30 || Le32(r) != 0x454C4946u) // "FILE"
        return false;
    if (!platform::ntfs::ApplyFixups({r, size}))
        return false; // torn
    const std::uint16_t flags = Le16(r + 0x16);
    if (!(flags & 1))
        return false; // free
    if (Le16(r + 4) >= 0x30 && Le32(r + 0x2C) != std::uint32_t(index))
        return false; // a copy in the wrong place
    const std::uint64_t baseRef = Le64(r + 0x20);
    base = platform::ntfs::RefRecord(baseRef);
    baseSequence = platform::ntfs::RefSequence(baseRef);
    e.fileFlag = (flags & 2) ? 0 : 1;
    e.recordNumber = index;
    e.sequence = Le16(r + 0x10);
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
            MftName name;
            const std::uint64_t parent = Le64(v);
            name.parentRecord = platform::ntfs::RefRecord(parent);
            name.parentSequence = platform::ntfs::RefSequence(parent);
            name.nameSpace = v[0x41];
            AssignName(name.name, v + 0x42, chars);
            if (!e.haveDataSizes) {
                e.allocatedSize = Le64(v + 0x28);
                e.realSize = Le64(v + 0x30);
            }
            e.attributes = Le32(v + 0x38);
            if (name.parentRecord != 0)
                e.names.push_back(std::move(name));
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

namespace {

// The name the entry is known by: a Win32 one, else POSIX, else DOS; the
// first of its kind.
void ChoosePrimary(MftFileEntry& e)
{
    auto rank = [](BYTE space) { return space == 1 || space == 3 ? 0 : space == 0 ? 1 : 2; };
    const MftName* best = nullptr;
    for (const MftName& n : e.names)
        if (!best || rank(n.nameSpace) < rank(best->nameSpace))
            best = &n;
    e.longName.clear();
    e.shortName.clear();
    if (!best)
        return;
    e.parentRecord = best->parentRecord;
    e.parentSequence = best->parentSequence;
    (best->nameSpace == 2 ? e.shortName : e.longName) = best->name;
    if (best->nameSpace != 2)
        for (const MftName& n : e.names)
            if (n.nameSpace == 2 && n.parentRecord == best->parentRecord) {
                e.shortName = n.name;
                break;
            }
}

} // namespace

void CMFTParser::Merge(MftFileEntry& into, const MftFileEntry& extension)
{
    into.names.insert(into.names.end(), extension.names.begin(), extension.names.end());
    if (extension.haveDataSizes && !into.haveDataSizes) {
        into.haveDataSizes = true;
        into.allocatedSize = extension.allocatedSize;
        into.realSize = extension.realSize;
    }
    if (into.attributes == 0)
        into.attributes = extension.attributes;
}

void CMFTParser::AddEntry(MftFileEntry entry)
{
    ChoosePrimary(entry);
    if (entry.names.empty()) {
        nameless_.emplace(entry.recordNumber, std::move(entry));
        return;
    }
    auto [it, added] = byRecord_.emplace(entry.recordNumber, entries_.size());
    if (added)
        entries_.push_back(std::move(entry));
}

void CMFTParser::DecodePiece(std::uint8_t* piece, std::size_t size, std::uint64_t firstIndex)
{
    if (bytesPerRecord_ == 0)
        return;
    const std::size_t count = size / bytesPerRecord_;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t index = firstIndex + i;
        if (index < 16)
            continue; // the volume's own files
        MftFileEntry entry;
        std::uint64_t base = 0;
        WORD baseSequence = 0;
        if (!DecodeRecord(piece + i * bytesPerRecord_, index, entry, base, baseSequence))
            continue;
        if (base == 0) {
            if (byRecord_.count(index) || nameless_.count(index))
                continue;
            // Extension records read before this one.
            if (auto ext = extensions_.find(index); ext != extensions_.end()) {
                for (const auto& [sequence, part] : ext->second)
                    if (sequence == 0 || sequence == entry.sequence)
                        Merge(entry, part);
                extensions_.erase(ext);
            }
            AddEntry(std::move(entry));
            continue;
        }
        if (base < 16 || base == index)
            continue; // the volume's own files, or damage
        // An extension record: its names and sizes belong to its base.
        auto check = [&](const MftFileEntry& owner) {
            return baseSequence == 0 || owner.sequence == baseSequence;
        };
        if (auto it = byRecord_.find(base); it != byRecord_.end()) {
            MftFileEntry& owner = entries_[it->second];
            if (check(owner)) {
                Merge(owner, entry);
                ChoosePrimary(owner);
            }
        } else if (auto n = nameless_.find(base); n != nameless_.end()) {
            if (check(n->second)) {
                MftFileEntry owner = std::move(n->second);
                nameless_.erase(n);
                Merge(owner, entry);
                AddEntry(std::move(owner));
            }
        } else {
            extensions_[base].emplace_back(baseSequence, std::move(entry));
        }
    }
}

bool CMFTParser::ReadAllRecords(IDefragParent* parent)
{
    if (runs_.empty() && !OpenMft())
        return false;
    if (!OpenVolume())
        return false;
    const std::size_t pieceSize = std::max<std::size_t>(kPieceSize, bytesPerRecord_);
    std::vector<std::uint8_t> piece(pieceSize);
    bool ok = true;
    std::uint64_t offset = 0;
    bool cancelled = false;
    while (!cancelled) {
        const std::int64_t got = ReadTable(offset, piece.data(), pieceSize);
        if (got < 0) {
            ok = false;
            break;
        }
        const std::size_t records = std::size_t(got) / bytesPerRecord_;
        const std::uint64_t first = offset / bytesPerRecord_;
        for (std::size_t i = 0; i < records; ++i) {
            if (parent != nullptr && parent->IsCancelled()) {
                cancelled = true;
                break;
            }
            DecodePiece(piece.data() + i * bytesPerRecord_, bytesPerRecord_, first + i);
        }
        if (std::size_t(got) < pieceSize)
            break;
        offset += pieceSize;
    }
    CloseVolume();
    return ok;
}

std::wstring CMFTParser::FolderPath(std::uint64_t parent, WORD parentSequence, std::uint64_t self) const
{
    std::wstring path;
    std::unordered_set<std::uint64_t> seen{self};
    while (parent != kRootRecord && seen.size() < kMaxDepth) {
        auto it = byRecord_.find(parent);
        if (it == byRecord_.end())
            break;
        const MftFileEntry& folder = entries_[it->second];
        // A reused record is not the parent this entry names; a loop is damage.
        if ((parentSequence != 0 && folder.sequence != parentSequence) || !seen.insert(folder.recordNumber).second)
            break;
        path = L"\\" + (folder.longName.empty() ? folder.shortName : folder.longName) + path;
        parent = folder.parentRecord;
        parentSequence = folder.parentSequence;
    }
    return drive_ + path;
}

MftRecordEntry CMFTParser::GetRecordEntry(std::size_t index) const
{
    MftRecordEntry result;
    if (index >= entries_.size())
        return result;
    const MftFileEntry& entry = entries_[index];
    result.entry = entry;
    const std::wstring& name = entry.longName.empty() ? entry.shortName : entry.longName;
    if (!name.empty())
        result.path = FolderPath(entry.parentRecord, entry.parentSequence, entry.recordNumber) + L"\\" + name;
    return result;
}

std::vector<std::wstring> CMFTParser::GetRecordPaths(std::size_t index) const
{
    std::vector<std::wstring> paths;
    if (index >= entries_.size())
        return paths;
    const MftFileEntry& entry = entries_[index];
    const bool dosOnly = std::all_of(entry.names.begin(), entry.names.end(),
                                     [](const MftName& n) { return n.nameSpace == 2; });
    for (const MftName& n : entry.names)
        if (dosOnly || n.nameSpace != 2)
            paths.push_back(FolderPath(n.parentRecord, n.parentSequence, entry.recordNumber) + L"\\" + n.name);
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    return paths;
}
