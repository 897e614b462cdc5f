// Defrag.cpp - the defragmenter's analysis, defragmentation and compaction
// passes over the volume control codes.
#include "maintenance/Defrag.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "MaintEngine/Services.h"
#include "common/FolderStack.h"
#include "maintenance/MftParser.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/lasterror.h"
#include "platform/ntfs.h"
#include "platform/threadgroup.h"

namespace fs = platform::fs;
namespace vol = platform::volume;
using platform::GetLastError;
using platform::SetLastError;

namespace {

// ------------------------------------------------------------ pass threads

// Every pass thread is owned here and joined: by WaitForDefragPasses for
// its page, by the next start once it has ended, or at exit.
class PassList {
public:
    void Launch(IDefragParent* parent, std::function<void()> body)
    {
        threads_.ReapEnded();
        threads_.Start(std::move(body), parent);
    }
    void Wait(IDefragParent* parent) { threads_.JoinOwnedBy(parent); }

private:
    platform::ThreadGroup threads_;
};

PassList& Passes()
{
    static PassList list;
    return list;
}

bool Cancelled(IDefragParent* parent)
{
    return parent && parent->IsCancelled();
}

std::uint64_t CountSetBits(const platform::BigVector<std::uint8_t>& bitmap, std::int64_t clusters)
{
    std::uint64_t n = 0;
    const std::size_t whole = std::size_t(clusters / 8);
    const std::size_t counted = std::min(whole, bitmap.size());
    std::size_t i = 0;
    for (; i + 8 <= counted; i += 8) { // eight bytes a count
        std::uint64_t word = 0;
        std::memcpy(&word, bitmap.data() + i, 8);
        n += std::uint64_t(std::popcount(word));
    }
    for (; i < counted; ++i)
        n += std::uint64_t(std::popcount(bitmap[i]));
    for (std::int64_t c = std::int64_t(whole) * 8; c < clusters && std::size_t(c / 8) < bitmap.size(); ++c)
        n += (bitmap[std::size_t(c / 8)] >> (c % 8)) & 1;
    return n;
}

int Percent(std::uint64_t part, std::uint64_t whole)
{
    if (whole == 0)
        return 100;
    return int(std::min<std::uint64_t>(100, part * 100 / whole));
}

std::int64_t FirstRealCluster(const ExtentList& extents)
{
    for (const ExtentList::Extent& e : extents.extents)
        if (e.lcn != -1)
            return e.lcn;
    return -1;
}

// The drive text with a closing backslash, for the folder walk.
std::wstring DriveRoot(const std::wstring& drive)
{
    return !drive.empty() && drive.back() == L'\\' ? drive : drive + L"\\";
}

// Walks a folder (ending with a backslash) depth first: a folder's contents
// before the folder itself; links out (reparse points) are not followed. The
// folders on the way down are kept on a list of the walk's own, not on the
// stack: a volume's folders may nest deeper than any stack reaches.
void WalkFolder(const std::wstring& top, IDefragParent* parent,
                const std::function<void(const std::wstring&, DWORD, const fs::FindData&)>& visit)
{
    FolderStack walk(top, L"*");
    while (!walk.Empty()) {
        const fs::FindData* d = Cancelled(parent) ? nullptr : walk.Next();
        if (!d) {
            // The folder's contents are done (or the walk is cancelled): the
            // folder itself comes next, after them.
            const std::wstring path = walk.Folder().substr(0, walk.Folder().size() - 1);
            if (const fs::FindData* entered = walk.Leave())
                visit(path, 0, *entered);
            continue;
        }
        if (d->cFileName == L"." || d->cFileName == L".." ||
            (d->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        const std::wstring path = walk.Folder() + d->cFileName;
        if (!(d->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            visit(path, 1, *d);
        else if (!walk.Enter(d->cFileName))
            visit(path, 0, *d); // a folder that does not list: nothing comes before it
    }
}

// Lists the files of a drive from its master file table, else by walking
// its folders.
// `stream` is the file's stream as the table holds it, when `withStreams`
// asked for it and the record holds the whole of it; null otherwise. The
// visitor may keep the path (move it away).
// `check` (may be null) is handed every record of the table as it is read
// (see CMFTParser::ShareRecords).
void ForEachFile(const std::wstring& drive, IDefragParent* parent,
                 const std::function<void(std::wstring&, DWORD, const MftStream*)>& visit,
                 bool withStreams = false, platform::ntfs::RecordCheck* check = nullptr,
                 const platform::ntfs::Volume* checkVolume = nullptr)
{
    CMFTParser parser(drive);
    parser.KeepStreams(withStreams);
    if (check != nullptr && checkVolume != nullptr)
        parser.ShareRecords(check, checkVolume->MftRuns());
    if (parser.OpenMft() && parser.ReadAllRecords(parent)) {
        MftRecordBrief e;
        for (std::size_t i = 0; i < parser.GetRecordCount() && !Cancelled(parent); ++i) {
            parser.GetRecordBrief(i, e);
            // Files kept in the volume's own folders ($Extend) are the
            // volume's, not the user's: they are neither listed nor moved.
            const bool volumeFile = e.parentRecord < 16 && e.parentRecord != 5;
            if (!e.path.empty() && !volumeFile)
                visit(e.path, e.fileFlag, e.stream.known ? &e.stream : nullptr);
        }
        return;
    }
    WalkFolder(DriveRoot(drive), parent, [&](const std::wstring& path, DWORD isFile, const fs::FindData&) {
        std::wstring kept = path;
        visit(kept, isFile, nullptr);
    });
}

// The extents a handle's retrieval pointers would give for a stream from
// the table: the runs from the one holding cluster 0 on; false when there
// are none (the handle's answer: end of file).
bool ExtentsOf(const MftStream& stream, ExtentList& out)
{
    if (!stream.nonResident || stream.runs.empty() || stream.runs.front().vcn > 0 ||
        stream.runs.front().vcn + std::int64_t(stream.runs.front().count) <= 0)
        return false;
    auto it = std::upper_bound(stream.runs.begin(), stream.runs.end(), std::int64_t(0),
                               [](std::int64_t v, const platform::ntfs::Run& r) { return v < r.vcn; });
    --it;
    out = ExtentList{};
    out.startingVcn = it->vcn;
    out.extents.reserve(std::size_t(stream.runs.end() - it)); // kept with the record: no room to spare
    for (; it != stream.runs.end(); ++it)
        out.extents.push_back({it->vcn + std::int64_t(it->count), it->lcn});
    return true;
}

// Brings the pass's bitmap, the analysis and its record up to date with a
// file's extents after a move: its old clusters free, its new ones in use.
void FollowMove(DefragVolume& volume, DefragAnalysis* analysis, DefragFileRecord* record,
                const ExtentList& before, const ExtentList& after)
{
    auto apply = [&](const ExtentList& list, bool used) {
        std::int64_t vcn = list.startingVcn;
        for (const ExtentList::Extent& e : list.extents) {
            if (e.lcn != -1) {
                CDefrag::MarkBitmapRange(volume.bitmap, volume.bitmapStart, e.lcn,
                                         std::uint64_t(e.nextVcn - vcn), used);
                if (analysis)
                    CDefrag::MarkBitmapRange(analysis->bitmap, analysis->bitmapStart, e.lcn,
                                             std::uint64_t(e.nextVcn - vcn), used);
            }
            vcn = e.nextVcn;
        }
    };
    apply(before, false);
    apply(after, true);
    if (!record)
        return;
    bool fragmented = false;
    const std::uint64_t clusters = CDefrag::CountFileClusters(after, fragmented);
    if (analysis) {
        if (record->fragmented)
            analysis->fragmentedClusters -= std::min(analysis->fragmentedClusters, record->clusters);
        if (fragmented)
            analysis->fragmentedClusters += clusters;
        analysis->totalClusters =
            analysis->totalClusters - std::min(analysis->totalClusters, record->clusters) + clusters;
    }
    record->extents = after;
    record->clusters = clusters;
    record->bytes = clusters * (analysis ? analysis->bytesPerCluster : volume.data.BytesPerCluster);
    record->fragmented = fragmented;
    record->firstCluster = FirstRealCluster(after);
}

// Why a move was refused, as the page says it.
std::wstring MoveErrorText(DWORD error)
{
    switch (error) {
    case ERROR_SHARING_VIOLATION:
        return L"the volume is in use by another program";
    case ERROR_ACCESS_DENIED:
        return L"their new place was taken meanwhile";
    case ERROR_NOT_SUPPORTED:
        return L"they are compressed or encrypted, or their run list spans several records";
    case ERROR_INSUFFICIENT_BUFFER:
        return L"their run list would not fit their record";
    case ERROR_DISK_CORRUPT:
        return L"the volume needs a check";
    default: {
        wchar_t text[64];
        std::swprintf(text, 64, L"moving them failed (error %lu)", static_cast<unsigned long>(error));
        return text;
    }
    }
}

// "<what> (error N)".
std::wstring ErrorReason(const wchar_t* what, DWORD error)
{
    wchar_t text[128];
    std::swprintf(text, 128, L"%ls (error %lu)", what, static_cast<unsigned long>(error));
    return text;
}

// "reason (count), reason (count)", the most common first.
std::wstring JoinReasons(const std::map<std::wstring, std::uint64_t>& reasons, std::uint64_t& files)
{
    std::vector<std::pair<std::uint64_t, std::wstring>> order;
    files = 0;
    for (const auto& [why, count] : reasons) {
        order.emplace_back(count, why);
        files += count;
    }
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::wstring text;
    for (const auto& [count, why] : order)
        text += (text.empty() ? L"" : L", ") + why + L" (" + std::to_wstring(count) + L")";
    return text;
}

// What a moving pass hands its closing analysis.
struct PassOutcome {
    std::wstring refusal;
    std::map<std::wstring, std::uint64_t> notMoved;
};

DefragAnalysis* Analyse(const std::wstring& drive, IDefragParent* parent, bool reportStart,
                        const PassOutcome* outcome);

} // namespace

// ------------------------------------------------------------ the volume

DefragVolume::~DefragVolume()
{
    if (handle && handle != INVALID_HANDLE_VALUE)
        fs::CloseHandle(handle);
}

bool DefragVolume::InUse(std::int64_t lcn) const
{
    const std::int64_t i = lcn - bitmapStart;
    if (i < 0 || i >= bitmapSize)
        return true;
    return (bitmap[std::size_t(i / 8)] >> (i % 8)) & 1;
}

std::int64_t DefragVolume::MftEnd() const
{
    return data.MftStartLcn + (data.BytesPerCluster ? data.MftValidDataLength / data.BytesPerCluster : 0);
}

std::int64_t DefragVolume::MirrorEnd() const
{
    return data.Mft2StartLcn + (data.BytesPerCluster ? data.MftValidDataLength / data.BytesPerCluster : 0);
}

std::unique_ptr<DefragVolume> CDefrag::OpenDefragVolume(const std::wstring& drive)
{
    auto v = std::make_unique<DefragVolume>();
    v->handle = fs::CreateFile(L"\\\\.\\" + drive, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               OPEN_EXISTING, 0);
    if (v->handle == INVALID_HANDLE_VALUE) {
        v->handle = nullptr;
        return nullptr;
    }
    // The volume data first: its cluster count sizes the bitmap's buffer,
    // so the bitmap (which every call reads whole from the volume) is asked
    // for once; a volume that grew meanwhile asks again with the room it
    // names.
    DWORD got = 0;
    if (!vol::DeviceIoControl(v->handle, vol::FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &v->data,
                              sizeof v->data, &got))
        return nullptr;
    vol::STARTING_LCN_INPUT_BUFFER in{0};
    // One call's buffer is at most 4 GB: eight bits a byte of it.
    constexpr std::int64_t kMostClusters = (std::int64_t(0xFFFFFFFFu) - vol::kVolumeBitmapHeader) / 8 * 8;
    const std::int64_t expected = std::clamp<std::int64_t>(v->data.TotalClusters, 0, kMostClusters);
    // In large pages: a large volume's map in 4 KB pages was a fault for
    // each, which on a virtual machine costs more than reading it.
    platform::BigVector<std::uint8_t> out(vol::kVolumeBitmapHeader + std::size_t((expected + 7) / 8));
    if (!vol::DeviceIoControl(v->handle, vol::FSCTL_GET_VOLUME_BITMAP, &in, sizeof in, out.data(),
                              DWORD(out.size()), &got)) {
        if (GetLastError() != ERROR_MORE_DATA || got < vol::kVolumeBitmapHeader)
            return nullptr;
        std::int64_t size = 0;
        std::memcpy(&size, out.data() + 8, 8);
        if (size < 0 || size > kMostClusters) {
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        out.assign(vol::kVolumeBitmapHeader + std::size_t((size + 7) / 8), 0);
        if (!vol::DeviceIoControl(v->handle, vol::FSCTL_GET_VOLUME_BITMAP, &in, sizeof in, out.data(),
                                  DWORD(out.size()), &got))
            return nullptr;
    }
    std::memcpy(&v->bitmapStart, out.data(), 8);
    std::memcpy(&v->bitmapSize, out.data() + 8, 8);
    if (v->bitmapSize < 0 || got < vol::kVolumeBitmapHeader + std::uint64_t((v->bitmapSize + 7) / 8)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // The bits move down over the header in the buffer they came in: a
    // second buffer of a large volume's map is memory touched for nothing.
    out.erase(out.begin(), out.begin() + vol::kVolumeBitmapHeader);
    out.resize(std::size_t((v->bitmapSize + 7) / 8));
    v->bitmap = std::move(out);
    return v;
}

HANDLE CDefrag::OpenFileForDefrag(const std::wstring& path, DWORD isFile)
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    if (isFile)
        return fs::CreateFile(L"\\\\?\\" + path, FILE_READ_ATTRIBUTES, share, OPEN_EXISTING,
                              FILE_FLAG_NO_BUFFERING);
    return fs::CreateFile(L"\\\\?\\" + path, GENERIC_READ, share, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
}

bool CDefrag::GetRetrievalPointers(HANDLE file, ExtentList& out)
{
    vol::STARTING_VCN_INPUT_BUFFER in{0};
    std::size_t n = 50;
    std::vector<std::uint8_t> buffer(32 * n + 32);
    DWORD got = 0;
    while (!vol::DeviceIoControl(file, vol::FSCTL_GET_RETRIEVAL_POINTERS, &in, sizeof in, buffer.data(),
                                 DWORD(buffer.size()), &got)) {
        if (GetLastError() != ERROR_MORE_DATA)
            return false;
        n *= 2;
        buffer.assign(32 * n + 32, 0);
    }
    DWORD count = 0;
    std::memcpy(&count, buffer.data(), 4);
    if (count == 0 || got < vol::kRetrievalPointersHeader + 16 * std::uint64_t(count)) {
        SetLastError(ERROR_HANDLE_EOF);
        return false;
    }
    out = ExtentList{};
    std::memcpy(&out.startingVcn, buffer.data() + 8, 8);
    out.extents.resize(count);
    for (DWORD i = 0; i < count; ++i) {
        std::memcpy(&out.extents[i].nextVcn, buffer.data() + 16 + 16 * i, 8);
        std::memcpy(&out.extents[i].lcn, buffer.data() + 24 + 16 * i, 8);
    }
    return true;
}

std::uint64_t CDefrag::CountFileClusters(const ExtentList& extents, bool& fragmented)
{
    // Only extents on disk count; a virtual one moves the position on but
    // neither adds clusters nor breaks the file into fragments.
    std::uint64_t clusters = 0;
    fragmented = false;
    std::int64_t vcn = extents.startingVcn;
    std::int64_t expected = -1;
    for (const ExtentList::Extent& e : extents.extents) {
        const std::int64_t length = e.nextVcn - vcn;
        if (e.lcn != -1 && length > 0) {
            if (expected != -1 && e.lcn != expected)
                fragmented = true;
            clusters += std::uint64_t(length);
            expected = e.lcn + length;
        }
        vcn = e.nextVcn;
    }
    return clusters;
}

void CDefrag::ReportDefragMessage(IDefragParent* parent, const wchar_t* format, ...)
{
    wchar_t text[4096];
    va_list args;
    va_start(args, format);
    std::vswprintf(text, 4096, format, args);
    va_end(args);
    platform::debug::Output(text);
    if (parent)
        parent->OnDefragProgress(text, -1, 4, nullptr);
}

void CDefrag::MarkBitmapRange(platform::BigVector<std::uint8_t>& bitmap, std::int64_t bitmapStart,
                              std::int64_t lcn, std::uint64_t count, bool used)
{
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::int64_t i = lcn + std::int64_t(k) - bitmapStart;
        if (i < 0 || std::size_t(i / 8) >= bitmap.size())
            continue;
        const std::uint8_t bit = std::uint8_t(1u << (i % 8));
        std::uint8_t& b = bitmap[std::size_t(i / 8)];
        b = used ? std::uint8_t(b | bit) : std::uint8_t(b & ~bit);
    }
}

std::int64_t CDefrag::FindFreeRun(std::uint64_t clusters, const DefragVolume& volume)
{
    if (clusters == 0)
        return -1;
    const std::int64_t zoneStart = volume.data.MftZoneStart, zoneEnd = volume.data.MftZoneEnd;
    std::int64_t start = volume.bitmapStart;
    std::uint64_t length = 0;
    const std::int64_t end = volume.bitmapStart + volume.bitmapSize;
    for (std::int64_t lcn = volume.bitmapStart; lcn < end; ++lcn) {
        const std::int64_t i = lcn - volume.bitmapStart;
        if (i % 8 == 0 && volume.bitmap[std::size_t(i / 8)] == 0xFF && lcn + 8 <= end) {
            lcn += 7; // a whole byte in use
            start = lcn + 1;
            length = 0;
            continue;
        }
        if (volume.InUse(lcn) || (lcn >= zoneStart && lcn < zoneEnd)) {
            start = lcn + 1;
            length = 0;
            continue;
        }
        if (++length == clusters)
            return start;
    }
    return -1;
}

void CDefrag::FindFreeGap(const DefragVolume& volume, std::int64_t from, std::int64_t& start,
                          std::int64_t& length)
{
    const std::int64_t end = volume.bitmapStart + volume.bitmapSize;
    auto blocked = [&](std::int64_t lcn) {
        return volume.InUse(lcn) || (lcn >= volume.data.MftZoneStart && lcn < volume.data.MftZoneEnd) ||
               (lcn >= volume.data.MftStartLcn && lcn < volume.MftEnd()) ||
               (lcn >= volume.data.Mft2StartLcn && lcn < volume.MirrorEnd());
    };
    start = std::max(from, volume.bitmapStart);
    length = 0;
    while (start < end && blocked(start))
        ++start;
    while (start + length < end && !blocked(start + length))
        ++length;
}

DWORD CDefrag::MoveFileExtents(HANDLE file, const DefragVolume& volume, const ExtentList& extents,
                               std::int64_t target, IDefragParent* parent)
{
    std::int64_t vcn = extents.startingVcn;
    for (const ExtentList::Extent& e : extents.extents) {
        if (Cancelled(parent))
            break;
        if (e.lcn != -1) {
            // One control call moves at most 2^32 - 1 clusters.
            for (std::int64_t at = vcn; at < e.nextVcn;) {
                const DWORD count = DWORD(std::min<std::int64_t>(e.nextVcn - at, 0xFFFFFFFFll));
                vol::MOVE_FILE_DATA m{file, at, target, count};
                if (!vol::DeviceIoControl(volume.handle, vol::FSCTL_MOVE_FILE, &m, sizeof m, nullptr, 0,
                                          nullptr))
                    return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
                target += count;
                at += count;
            }
        }
        vcn = e.nextVcn;
    }
    return 0;
}

bool CDefrag::AnalyzeFile(std::wstring path, DefragAnalysis& analysis, IDefragParent* parent,
                          DefragFileRecord record, std::uint64_t& analysed, std::uint64_t inUse)
{
    if (Cancelled(parent))
        return false;
    HANDLE h = OpenFileForDefrag(path, record.fileFlag);
    if (h == INVALID_HANDLE_VALUE) {
        ReportDefragMessage(parent, L"CDefrag::AnalyzeFile failed to open file handle for %ls, error code %d",
                            path.c_str(), int(GetLastError()));
        return false;
    }
    ExtentList extents;
    bool added = false;
    if (GetRetrievalPointers(h, extents)) {
        std::int64_t size = 0;
        fs::GetFileSizeEx(h, &size);
        AddAnalysed(std::move(path), analysis, parent, std::move(record), std::move(extents), size, analysed,
                    inUse);
        added = true;
    } else {
        const DWORD error = GetLastError();
        if (error != ERROR_HANDLE_EOF && error != 0)
            ReportDefragMessage(parent,
                                L"CDefrag::AnalyzeFile failed to open file pointers for %ls, error code %d",
                                path.c_str(), int(error));
    }
    fs::CloseHandle(h);
    return added;
}

void CDefrag::AddAnalysed(std::wstring path, DefragAnalysis& analysis, IDefragParent* parent,
                          DefragFileRecord record, ExtentList extents, std::int64_t fileSize,
                          std::uint64_t& analysed, std::uint64_t inUse)
{
    record.fileSize = fileSize;
    record.clusters = CountFileClusters(extents, record.fragmented);
    record.bytes = record.clusters * analysis.bytesPerCluster;
    record.firstCluster = FirstRealCluster(extents);
    // Kept in the analysis's arena: a small heap block a file was a fresh
    // page every few dozen files, and the caller's block is free again for
    // the next file's.
    record.extents.startingVcn = extents.startingVcn;
    record.extents.extents =
        decltype(record.extents.extents)(extents.extents.begin(), extents.extents.end(),
                                         platform::ArenaAllocator<ExtentList::Extent>(analysis.paths.get()));
    analysis.totalClusters += record.clusters;
    if (record.fragmented)
        analysis.fragmentedClusters += record.clusters;
    analysed += record.clusters;
    // The path is kept once, as the key, in the analysis's arena: the
    // heap chunk of `path` is free again for the next file's.
    auto it = analysis.records.lower_bound(path);
    if (it != analysis.records.end() && std::wstring_view(it->first) == path)
        it->second = std::move(record);
    else
        it = analysis.records.emplace_hint(
            it, DefragPath(path, platform::ArenaAllocator<wchar_t>(analysis.paths.get())), std::move(record));
    if (parent)
        parent->OnDefragProgress(path, Percent(analysed, inUse), 0, &it->second);
}

bool CDefrag::DefragFile(const std::wstring& path, DWORD isFile, DefragVolume& volume, IDefragParent* parent,
                         std::uint64_t& processed, std::uint64_t total, DefragAnalysis* analysis,
                         DefragFileRecord* record, std::map<std::wstring, std::uint64_t>* notMoved)
{
    // Every file this pass leaves where it was is counted with why, so the
    // pass's end can give the account of what it did not do.
    auto leftInPieces = [&](const std::wstring& why) {
        if (notMoved)
            ++(*notMoved)[why];
    };
    HANDLE h = OpenFileForDefrag(path, isFile);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        ReportDefragMessage(parent, L"CDefrag::DefragFile failed to open file handle for %ls, error code %d",
                            path.c_str(), int(error));
        leftInPieces(ErrorReason(L"they could not be opened", error));
        return false;
    }
    ExtentList before;
    if (!GetRetrievalPointers(h, before)) {
        const DWORD error = GetLastError();
        fs::CloseHandle(h);
        // A resident or empty file has nothing on disk to move.
        if (error == ERROR_HANDLE_EOF || error == 0)
            return true;
        ReportDefragMessage(parent,
                            L"CDefrag::DefragFile failed to get first file pointer for %ls, error code %d",
                            path.c_str(), int(error));
        leftInPieces(ErrorReason(L"where they lie could not be read", error));
        return false;
    }
    bool fragmented = false;
    const std::uint64_t clusters = CountFileClusters(before, fragmented);
    processed += clusters;
    bool good = true;
    if (clusters > 0 && fragmented) {
        const std::int64_t target = FindFreeRun(clusters, volume);
        if (target < 0)
            leftInPieces(L"no free space long enough for them");
        if (target >= 0) {
            const DWORD moveError = MoveFileExtents(h, volume, before, target, parent);
            if (moveError != 0) {
                ReportDefragMessage(parent, L"CDefrag::DefragFile failed to move %ls, error code %d",
                                    path.c_str(), int(moveError));
                leftInPieces(MoveErrorText(moveError));
                good = false;
            }
            // Whatever moved, the extents as they now are go to the page. A
            // file whose new place cannot be read back has still moved: the
            // closing analysis shows where it lies.
            ExtentList after;
            if (!GetRetrievalPointers(h, after)) {
                const DWORD error = GetLastError();
                if (error != ERROR_HANDLE_EOF && error != 0)
                    ReportDefragMessage(
                        parent,
                        L"CDefrag::DefragFile failed to get second file pointer for %ls, error code %d",
                        path.c_str(), int(error));
                fs::CloseHandle(h);
                return good;
            }
            FollowMove(volume, analysis, record, before, after);
            if (parent)
                parent->OnDefragProgress(path, Percent(processed, total), 2,
                                         new ExtentPair{std::move(before), std::move(after)});
        }
    }
    fs::CloseHandle(h);
    return good;
}

// ------------------------------------------------------------ the passes

namespace {

std::wstring UnreadRefusal(DWORD error)
{
    wchar_t text[128];
    std::swprintf(text, 128, L"its file records could not be read (error %lu)",
                  static_cast<unsigned long>(error));
    return text;
}

std::wstring RefusalText(const platform::ntfs::VolumeCheck& check)
{
    std::vector<std::wstring> parts;
    wchar_t text[512];
    if (check.dirty)
        parts.push_back(L"its dirty flag is set (it was not shut down cleanly, or a check of it is due)");
    if (check.damagedRecords) {
        std::swprintf(text, 512, L"%llu file records are damaged (record %llu: its %s)",
                      static_cast<unsigned long long>(check.damagedRecords),
                      static_cast<unsigned long long>(check.firstDamaged), check.damage.c_str());
        parts.push_back(text);
    }
    if (check.sharedClusters) {
        std::swprintf(
            text, 512,
            L"%llu clusters are claimed by more than one file (cluster %lld by records %llu and %llu)",
            static_cast<unsigned long long>(check.sharedClusters), static_cast<long long>(check.firstShared),
            static_cast<unsigned long long>(check.sharedBy[0]),
            static_cast<unsigned long long>(check.sharedBy[1]));
        parts.push_back(text);
    }
    if (check.freeButNamed) {
        std::swprintf(
            text, 512,
            L"%llu clusters in use by files are marked free in $Bitmap (cluster %lld of record %llu)",
            static_cast<unsigned long long>(check.freeButNamed), static_cast<long long>(check.firstFree),
            static_cast<unsigned long long>(check.freeNamedBy));
        parts.push_back(text);
    }
    std::wstring joined;
    for (const std::wstring& p : parts)
        joined += (joined.empty() ? L"" : L"; ") + p;
    return joined;
}

} // namespace

std::wstring CDefrag::WriteRefusal(const std::wstring& drive)
{
    DWORD error = 0;
    const auto ntfsVolume = drive.empty() ? nullptr : vol::NtfsVolume(drive[0], error);
    platform::ntfs::VolumeCheck check;
    if (!ntfsVolume || !platform::ntfs::CheckVolume(*ntfsVolume, check, error))
        return UnreadRefusal(error);
    return RefusalText(check);
}

DefragAnalysis* CDefrag::RunAnalysis(const std::wstring& drive, IDefragParent* parent, bool reportStart)
{
    return Analyse(drive, parent, reportStart, nullptr);
}

namespace {

DefragAnalysis* Analyse(const std::wstring& drive, IDefragParent* parent, bool reportStart,
                        const PassOutcome* outcome)
{
    if (reportStart && parent)
        parent->OnDefragStarted(0);
    std::unique_ptr<DefragVolume> volume = CDefrag::OpenDefragVolume(drive);
    if (!volume) {
        if (reportStart && parent)
            parent->OnDefragFinished(1);
        return nullptr;
    }
    auto* analysis = new DefragAnalysis;
    analysis->bitmapStart = volume->bitmapStart;
    analysis->bitmapSize = volume->bitmapSize;
    // Counted before the bitmap moves to the analysis: the pass's copy is
    // not needed again, and a second copy of a large volume's map is
    // memory touched for nothing.
    const std::uint64_t inUse = CountSetBits(volume->bitmap, volume->bitmapSize);
    analysis->bitmap = std::move(volume->bitmap);
    analysis->mftZoneStart = volume->data.MftZoneStart;
    analysis->mftZoneEnd = volume->data.MftZoneEnd;
    analysis->mftStart = volume->data.MftStartLcn;
    analysis->mftEnd = volume->MftEnd();
    analysis->mirrorStart = volume->data.Mft2StartLcn;
    analysis->mirrorEnd = volume->MirrorEnd();
    analysis->bytesPerCluster = volume->data.BytesPerCluster;
    // The check of the volume reads every record of its table, as the
    // listing below does: the listing hands it each record as it passes,
    // and the refusal is known once the listing is done. A check the
    // listing could not finish is made on its own.
    platform::ntfs::RecordCheck check;
    std::shared_ptr<platform::ntfs::Volume> checkVolume;
    bool checking = false;
    if (outcome) {
        analysis->afterMoves = true;
        analysis->refusal = outcome->refusal;
        analysis->notMovedReasons = JoinReasons(outcome->notMoved, analysis->filesNotMoved);
    } else {
        DWORD error = 0;
        checkVolume = drive.empty() ? nullptr : vol::NtfsVolume(drive[0], error);
        // The check takes the bitmap the analysis holds (the page only
        // reads it) rather than reading it again.
        const bool fromZero = analysis->bitmapStart == 0 && analysis->bitmapSize >= 0 &&
                              analysis->bitmap.size() * 8 >= std::uint64_t(analysis->bitmapSize);
        checking = checkVolume && check.Begin(*checkVolume, error,
                                              fromZero ? std::span<const std::uint8_t>(analysis->bitmap)
                                                       : std::span<const std::uint8_t>());
        if (!checking)
            analysis->refusal = UnreadRefusal(error);
    }
    // From here on the analysis is the page's.
    if (parent)
        parent->OnDefragProgress(std::wstring(), 0, 1, analysis);
    std::uint64_t analysed = 0;
    ForEachFile(
        drive, parent,
        [&](std::wstring& path, DWORD isFile, const MftStream* stream) {
            DefragFileRecord record;
            record.fileFlag = isFile;
            if (stream == nullptr) {
                CDefrag::AnalyzeFile(std::move(path), *analysis, parent, std::move(record), analysed, inUse);
                return;
            }
            // What opening the file would tell, read from its record with the
            // rest of the table: a folder's handle gives no size.
            ExtentList extents;
            if (!Cancelled(parent) && ExtentsOf(*stream, extents))
                CDefrag::AddAnalysed(std::move(path), *analysis, parent, std::move(record),
                                     std::move(extents), isFile ? std::int64_t(stream->dataSize) : 0,
                                     analysed, inUse);
        },
        true, checking ? &check : nullptr, checkVolume.get());
    if (checking) {
        platform::ntfs::VolumeCheck result;
        DWORD error = 0;
        analysis->refusal = check.Finish(result, error) ? RefusalText(result) : CDefrag::WriteRefusal(drive);
    }
    volume.reset();
    if (reportStart && parent)
        parent->OnDefragFinished(0);
    return analysis;
}

} // namespace

void CDefrag::RunDefrag(const std::wstring& drive, IDefragParent* parent, DefragAnalysis* analysis)
{
    if (parent)
        parent->OnDefragStarted(0);
    std::unique_ptr<DefragVolume> volume = OpenDefragVolume(drive);
    if (!volume) {
        if (parent)
            parent->OnDefragFinished(1);
        return;
    }
    PassOutcome outcome;
    outcome.refusal = WriteRefusal(drive);
    std::uint64_t total = CountSetBits(volume->bitmap, volume->bitmapSize);
    std::uint64_t processed = 0;
    bool good = true;
    if (!outcome.refusal.empty()) {
        ReportDefragMessage(parent, L"CDefrag::RunDefrag left %ls as it was: %ls", drive.c_str(),
                            outcome.refusal.c_str());
    } else if (analysis) {
        total = analysis->fragmentedClusters;
        for (auto& [path, record] : analysis->records) {
            if (Cancelled(parent))
                break;
            if (record.fragmented)
                good &= DefragFile(std::wstring(path), record.fileFlag, *volume, parent, processed, total,
                                   analysis, &record, &outcome.notMoved);
        }
    } else {
        ForEachFile(drive, parent, [&](const std::wstring& path, DWORD isFile, const MftStream*) {
            good &= DefragFile(path, isFile, *volume, parent, processed, total, nullptr, nullptr,
                               &outcome.notMoved);
        });
    }
    volume.reset();
    // What the page shows next is the volume as it now is, not the sum of
    // the moves.
    if (!Cancelled(parent))
        Analyse(drive, parent, false, &outcome);
    if (parent)
        parent->OnDefragFinished(!outcome.refusal.empty() ? 3 : good ? 0 : 2);
}

void CDefrag::RunCompaction(const std::wstring& drive, IDefragParent* parent, DefragAnalysis* analysis)
{
    if (parent)
        parent->OnDefragStarted(0);
    // An analysis made here goes to the page with its type-1 report, like any
    // other, and is the page's to free.
    if (!analysis)
        analysis = RunAnalysis(drive, parent, false);
    std::unique_ptr<DefragVolume> volume = analysis ? OpenDefragVolume(drive) : nullptr;
    if (!volume) {
        if (parent)
            parent->OnDefragFinished(1);
        return;
    }
    PassOutcome outcome;
    outcome.refusal = WriteRefusal(drive);
    if (!outcome.refusal.empty()) {
        ReportDefragMessage(parent, L"CDefrag::RunCompaction left %ls as it was: %ls", drive.c_str(),
                            outcome.refusal.c_str());
        volume.reset();
        if (!Cancelled(parent))
            Analyse(drive, parent, false, &outcome);
        if (parent)
            parent->OnDefragFinished(3);
        return;
    }
    // A record with its path (the analysis's key).
    using Named = std::pair<const DefragPath, DefragFileRecord>;
    std::vector<Named*> order;
    for (Named& named : analysis->records)
        order.push_back(&named);
    std::stable_sort(order.begin(), order.end(), [](const Named* a, const Named* b) {
        return a->second.firstCluster < b->second.firstCluster;
    });
    // Which records this pass is done with stays the pass's own: the page's
    // analysis keeps describing the volume.
    std::set<const DefragFileRecord*> done;
    bool good = true;
    std::int64_t position = 0;
    while (!Cancelled(parent)) {
        std::int64_t gapStart = 0, gapLength = 0;
        FindFreeGap(*volume, position, gapStart, gapLength);
        if (gapLength == 0 || gapStart + gapLength >= volume->bitmapStart + volume->bitmapSize)
            break;
        Named* chosen = nullptr;
        Named* candidate = nullptr;
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            const DefragFileRecord* r = &(*it)->second;
            if (done.count(r))
                continue;
            if (r->firstCluster < gapStart) {
                done.insert(r);
                break;
            }
            if (std::int64_t(r->clusters) == gapLength) {
                chosen = *it;
                break;
            }
            if (!candidate && std::int64_t(r->clusters) < gapLength && r->clusters > 0)
                candidate = *it;
        }
        Named* picked = chosen ? chosen : candidate;
        position = gapStart + gapLength;
        if (!picked)
            continue;
        const std::wstring pickedPath(picked->first);
        DefragFileRecord* pick = &picked->second;
        HANDLE h = OpenFileForDefrag(pickedPath, pick->fileFlag);
        if (h == INVALID_HANDLE_VALUE) {
            ++outcome.notMoved[ErrorReason(L"they could not be opened", GetLastError())];
            good = false;
            done.insert(pick);
            continue;
        }
        ExtentList before;
        if (GetRetrievalPointers(h, before)) {
            bool fragmented = false;
            const std::uint64_t clusters = CountFileClusters(before, fragmented);
            const DWORD moveError = MoveFileExtents(h, *volume, before, gapStart, parent);
            if (moveError != 0) {
                ReportDefragMessage(parent, L"CDefrag::CompactFile failed to move %ls, error code %d",
                                    pickedPath.c_str(), int(moveError));
                ++outcome.notMoved[MoveErrorText(moveError)];
                good = false;
            }
            ExtentList after;
            if (GetRetrievalPointers(h, after)) {
                FollowMove(*volume, analysis, pick, before, after);
                if (parent)
                    parent->OnDefragProgress(
                        pickedPath,
                        Percent(std::uint64_t(gapStart) + clusters, std::uint64_t(volume->bitmapSize)), 3,
                        new ExtentPair{std::move(before), std::move(after)});
            }
            position = gapStart + std::int64_t(clusters);
        }
        done.insert(pick);
        fs::CloseHandle(h);
    }
    volume.reset();
    if (!Cancelled(parent))
        Analyse(drive, parent, false, &outcome);
    if (parent)
        parent->OnDefragFinished(good ? 0 : 2);
}

// ------------------------------------------------------------ public face

void StartAnalysis(const std::wstring& drive, IDefragParent* parent)
{
    Passes().Launch(parent, [drive, parent] { CDefrag::RunAnalysis(drive, parent, true); });
}

void StartDefrag(const std::wstring& drive, IDefragParent* parent, DefragAnalysis* analysis)
{
    Passes().Launch(parent, [drive, parent, analysis] { CDefrag::RunDefrag(drive, parent, analysis); });
}

void StartCompaction(const std::wstring& drive, IDefragParent* parent, DefragAnalysis* analysis)
{
    Passes().Launch(parent, [drive, parent, analysis] { CDefrag::RunCompaction(drive, parent, analysis); });
}

void WaitForDefragPasses(IDefragParent* parent)
{
    Passes().Wait(parent);
}

void FreeAnalysis(DefragAnalysis* analysis)
{
    delete analysis;
}

void FreeMoveRecord(ExtentPair* record)
{
    delete record;
}
