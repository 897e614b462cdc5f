#include "maintenance/DuplicateFileScanner.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "common/Adler32.h"
#include "common/Md5Context.h"
#include "maintenance/MappedVector.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/hostfile.h"
#include "platform/text.h"
#include "platform/threadgroup.h"
#include "platform/volume.h"

namespace {

constexpr ULONGLONG kQuickKeySpan = 1024;
// Whole-file digests read in pieces of this size; the digest does not depend
// on it, and larger pieces bought no speed, only resident memory per worker.
constexpr std::size_t kDigestPiece = 32u << 10;
constexpr unsigned kMaxDigestThreads = 8;
// Bytes of read buffers one set compared side by side may hold at once: with
// a worker per core the scan's buffers stay near a quarter megabyte (twice
// the budget saved 7% of the processor time for a quarter megabyte more
// resident; half of it cost as much again in system calls).
// A set of many files reads pieces down to a page each, rather than holding
// a multiple of the budget.
constexpr std::size_t kSetBufferBudget = 32u << 10;
constexpr std::size_t kSmallestPiece = 4u << 10;

// Read buffers kept by each worker thread for all the sets it compares: a
// fresh block per file would be cleared and faulted in each time, though its
// bytes are always overwritten by the read before they are looked at. Mapped
// apart from the heap, so a worker's buffer goes when the worker ends rather
// than staying in that thread's heap for the rest of the process.
class ReadRoom {
public:
    ReadRoom() = default;
    ReadRoom(const ReadRoom&) = delete;
    ReadRoom& operator=(const ReadRoom&) = delete;
    ~ReadRoom() { Release(); }

    BYTE* Get(std::size_t bytes)
    {
        if (bytes > size_) {
            // Grown to the need in whole pieces: doubling would hold up to
            // twice the budget on every worker.
            const std::size_t grown = (bytes + kSmallestPiece - 1) / kSmallestPiece * kSmallestPiece;
            Release();
            void* room = ::mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (room == MAP_FAILED)
                throw std::bad_alloc();
            room_ = static_cast<BYTE*>(room);
            size_ = grown;
        }
        return room_;
    }

private:
    void Release()
    {
        if (room_ != nullptr)
            ::munmap(room_, size_);
        room_ = nullptr;
        size_ = 0;
    }

    BYTE* room_ = nullptr;
    std::size_t size_ = 0;
};

ReadRoom& ThreadRoom()
{
    thread_local ReadRoom room;
    return room;
}

// Names and paths are kept packed: a character below 0x80 in one byte, any
// other in seven bits a byte, low bits first, the high bit set on all bytes
// but its last. Every wide character comes back as it was, whatever a name
// holds, and a name of plain letters packs to the same bytes as its host
// name, which is then kept once.
void PackText(std::wstring_view text, std::string& out)
{
    for (const wchar_t c : text) {
        std::uint32_t v = std::uint32_t(c);
        while (v >= 0x80) {
            out += char(0x80 | (v & 0x7F));
            v >>= 7;
        }
        out += char(v);
    }
}

// The characters a packed text holds.
std::size_t PackedLength(std::string_view packed)
{
    return std::size_t(std::count_if(packed.begin(), packed.end(), [](char c) { return !(c & 0x80); }));
}

void UnpackText(std::string_view packed, std::wstring& out)
{
    std::uint32_t v = 0;
    unsigned shift = 0;
    for (const char ch : packed) {
        const auto b = static_cast<unsigned char>(ch);
        if (shift < 32)
            v |= std::uint32_t(b & 0x7F) << shift;
        if (b & 0x80) {
            shift += 7;
            continue;
        }
        out += wchar_t(v);
        v = 0;
        shift = 0;
    }
}

// The walk's records and names live in blocks mapped apart from the heaps:
// the listing threads add to them, and what each thread allocated would
// stay in that thread's heap, in pieces, after the scan. A block's pages
// are taken as they are written, and all of them go back with the scan.
class MappedBlocks {
public:
    static constexpr std::size_t kBlockBytes = 256u << 10;

    MappedBlocks() = default;
    MappedBlocks(const MappedBlocks&) = delete;
    MappedBlocks& operator=(const MappedBlocks&) = delete;
    ~MappedBlocks()
    {
        for (char* block : blocks_)
            ::munmap(block, kBlockBytes);
    }

    std::size_t Count() const { return blocks_.size(); }
    char* Block(std::size_t i) const { return blocks_[i]; }
    void Add()
    {
        void* block =
            ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (block == MAP_FAILED)
            throw std::bad_alloc();
        try {
            blocks_.push_back(static_cast<char*>(block));
        } catch (...) {
            ::munmap(block, kBlockBytes);
            throw;
        }
    }

private:
    std::vector<char*> blocks_;
};

// Records of a plain type, by 32-bit index.
template <typename T> class MappedArray {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    static constexpr std::uint32_t kPerBlock = MappedBlocks::kBlockBytes / sizeof(T);

    std::uint32_t Size() const { return size_; }
    T& operator[](std::uint32_t i)
    {
        return reinterpret_cast<T*>(blocks_.Block(i / kPerBlock))[i % kPerBlock];
    }
    const T& operator[](std::uint32_t i) const
    {
        return reinterpret_cast<const T*>(blocks_.Block(i / kPerBlock))[i % kPerBlock];
    }
    // The new record's index; none when 32 bits no longer number them.
    std::optional<std::uint32_t> Add(const T& value)
    {
        if (size_ == UINT32_MAX)
            return std::nullopt;
        if (size_ / kPerBlock == blocks_.Count())
            blocks_.Add();
        std::memcpy(&(*this)[size_], &value, sizeof(T));
        return size_++;
    }

private:
    MappedBlocks blocks_;
    std::uint32_t size_ = 0;
};

// Pieces of text, each whole in one block, by a 32-bit offset.
class MappedText {
public:
    // The piece's offset; none when it is longer than a block or 32 bits no
    // longer reach the end of the text.
    std::optional<std::uint32_t> Add(std::string_view piece)
    {
        if (piece.size() > MappedBlocks::kBlockBytes)
            return std::nullopt;
        if (blocks_.Count() == 0 || used_ + piece.size() > MappedBlocks::kBlockBytes) {
            if ((blocks_.Count() + 1) * MappedBlocks::kBlockBytes > (std::size_t(1) << 32))
                return std::nullopt;
            blocks_.Add();
            used_ = 0;
        }
        const std::size_t block = blocks_.Count() - 1;
        std::memcpy(blocks_.Block(block) + used_, piece.data(), piece.size());
        const std::size_t at = block * MappedBlocks::kBlockBytes + used_;
        used_ += piece.size();
        return std::uint32_t(at);
    }
    std::string_view At(std::uint32_t at, std::uint32_t length) const
    {
        return {blocks_.Block(at / MappedBlocks::kBlockBytes) + at % MappedBlocks::kBlockBytes, length};
    }

private:
    MappedBlocks blocks_;
    std::size_t used_ = 0;
};

// Skipped by the walk: read-only, hidden, system, temporary and links.
constexpr DWORD kSkippedAttributes = 0x7 | 0x500;

// A regular file opened for reading without following a link; -1 otherwise.
int OpenRegular(const std::string& host, struct stat* status = nullptr)
{
    return platform::hostfile::OpenRegularForReading(host, O_NOFOLLOW, status);
}

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::wstring WithBackslash(std::wstring path)
{
    if (path.empty() || path.back() != L'\\')
        path.push_back(L'\\');
    return path;
}

} // namespace

CDuplicateFileScanner::CDuplicateFileScanner(IDuplicateFileScanResultsReceiver* receiver,
                                             std::map<std::wstring, DWORD> categories)
    : m_receiver(receiver), m_categories(std::move(categories))
{
    AddExcludedFolder(L"%WINDIR%");
    AddExcludedFolder(L"%SYSTEMROOT%");
    AddExcludedFolder(L"%PROGRAMFILES%");
}

CDuplicateFileScanner::~CDuplicateFileScanner()
{
    m_cancel.store(true);
    if (m_thread.joinable())
        m_thread.join();
}

void CDuplicateFileScanner::AddExcludedFolder(const std::wstring& folder)
{
    std::wstring expanded = platform::env::Expand(folder);
    // A variable the machine does not define would exclude a folder named
    // like it; leave it out instead.
    if (expanded.empty() || expanded.find(L'%') != std::wstring::npos)
        return;
    std::lock_guard lock(m_lock);
    m_excluded.insert(WithBackslash(platform::text::ToLower(expanded)));
}

DWORD CDuplicateFileScanner::CategoryOf(const std::wstring& name) const
{
    const std::size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos)
        return kDupOther;
    const auto it = m_categories.find(platform::text::ToLower(std::wstring_view(name).substr(dot)));
    return it == m_categories.end() ? kDupOther : it->second;
}

void CDuplicateFileScanner::AddFolder(const std::wstring& folder, DWORD includeSubfolders, DWORD categories)
{
    {
        std::lock_guard lock(m_lock);
        // One scan per scanner: a second thread would share the counters and
        // the results of the first.
        if (m_started)
            return;
        m_started = true;
    }
    m_cancel.store(false);
    m_thread = std::thread(&CDuplicateFileScanner::Run, this, folder, includeSubfolders != 0, categories);
}

void CDuplicateFileScanner::CancelScan()
{
    m_cancel.store(true);
}

void CDuplicateFileScanner::GetScanProgress(DWORD* stage, DWORD* filesCounted, DWORD* duplicatesFound,
                                            double* fraction, std::wstring* path)
{
    std::lock_guard lock(m_lock);
    if (stage)
        *stage = m_stage;
    if (filesCounted)
        *filesCounted = m_filesCounted;
    if (duplicatesFound)
        *duplicatesFound = m_duplicatesFound;
    if (fraction)
        *fraction = m_fraction;
    if (path)
        *path = m_path;
}

void CDuplicateFileScanner::GetResults(std::vector<CDuplicateFileList>* groups)
{
    if (!groups)
        return;
    std::lock_guard lock(m_lock);
    groups->reserve(groups->size() + m_results.size());
    for (const StoredGroup& stored : m_results) {
        CDuplicateFileList& group = groups->emplace_back();
        group.category = stored.category;
        group.made = stored.made;
        group.size = stored.size;
        std::string_view text(m_resultText.begin() + stored.text, m_resultText.size() - stored.text);
        auto next = [&](std::wstring& out) {
            std::uint32_t length;
            std::memcpy(&length, text.data(), sizeof length);
            const std::string_view packed = text.substr(sizeof length, length);
            out.reserve(PackedLength(packed));
            UnpackText(packed, out);
            text.remove_prefix(sizeof length + length);
        };
        next(group.md5);
        group.paths.resize(stored.paths);
        for (std::wstring& path : group.paths)
            next(path);
        group.hosts.resize(stored.paths);
        for (std::string& host : group.hosts) {
            std::uint32_t length;
            std::memcpy(&length, text.data(), sizeof length);
            host.assign(text.substr(sizeof length, length));
            text.remove_prefix(sizeof length + length);
        }
    }
}

void CDuplicateFileScanner::SetScanProgress(DWORD stage, const std::wstring& path, double fraction,
                                            DWORD countFile)
{
    std::lock_guard lock(m_lock);
    m_stage = stage;
    m_path = path;
    m_fraction = fraction;
    if (countFile)
        ++m_filesCounted;
}

void CDuplicateFileScanner::AddDuplicates(DWORD count)
{
    std::lock_guard lock(m_lock);
    m_duplicatesFound += count;
}

void CDuplicateFileScanner::AddDuplicateGroup(CDuplicateFileList group)
{
    std::string packed;
    auto add = [&](std::wstring_view text) {
        const std::size_t at = packed.size();
        packed.resize(at + sizeof(std::uint32_t));
        PackText(text, packed);
        const auto length = std::uint32_t(packed.size() - at - sizeof(std::uint32_t));
        std::memcpy(packed.data() + at, &length, sizeof length);
    };
    add(group.md5);
    for (const std::wstring& path : group.paths)
        add(path);
    // The host paths as they are, each after its length; a group without
    // them keeps empty ones.
    for (std::size_t i = 0; i < group.paths.size(); ++i) {
        const std::string_view host = i < group.hosts.size() ? std::string_view(group.hosts[i]) : "";
        const auto length = std::uint32_t(host.size());
        packed.append(reinterpret_cast<const char*>(&length), sizeof length);
        packed.append(host);
    }
    std::lock_guard lock(m_lock);
    const std::size_t at = m_resultText.size();
    m_resultText.append(packed.data(), packed.size());
    m_results.push_back({group.category, group.made, group.size, at, std::uint32_t(group.paths.size())});
}

bool CDuplicateFileScanner::IsScanCancelled()
{
    return m_cancel.load();
}

void CDuplicateFileScanner::Finish()
{
    SetScanProgress(kDupStageFinished, L"", 100.0, 0);
    // The receiver only posts to its window, so calling it here is safe.
    if (m_receiver)
        m_receiver->OnDuplicateScanFinished();
}

bool CDuplicateFileScanner::IsExcluded(const std::wstring& path)
{
    const std::wstring lower = platform::text::ToLower(path);
    std::lock_guard lock(m_lock);
    for (const std::wstring& excluded : m_excluded) {
        if (lower.compare(0, excluded.size(), excluded) == 0)
            return true;
    }
    return false;
}

CDuplicateFileScanner::QuickLook CDuplicateFileScanner::Look(const std::string& host, ULONGLONG size)
{
    QuickLook look;
    struct stat st;
    const int fd = OpenRegular(host, &st);
    if (fd < 0) {
        // Not readable: no key, but a second name of it is still told apart.
        if (::lstat(host.c_str(), &st) == 0)
            look.identity = {st.st_dev, st.st_ino, st.st_nlink};
        return look;
    }
    FdCloser closer{fd};
    look.identity = {st.st_dev, st.st_ino, st.st_nlink};
    BYTE head[kQuickKeySpan];
    const std::size_t want = std::size_t(std::min(size, kQuickKeySpan));
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, head + got, want - got, off_t(got));
        if (n <= 0)
            return look;
        got += std::size_t(n);
    }
    look.key = Adler32(1, head, got);
    look.keyed = true;
    return look;
}

std::wstring CDuplicateFileScanner::DigestText(const std::string& host, const std::atomic<bool>* cancel)
{
    const int fd = OpenRegular(host);
    if (fd < 0)
        return {};
    FdCloser closer{fd};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    CMd5Context md5;
    if (!md5.Ok())
        return {};
    struct stat st {};
    const std::size_t piece =
        ::fstat(fd, &st) == 0 && st.st_size >= 0 && std::size_t(st.st_size) < kDigestPiece
            ? std::max<std::size_t>(std::size_t(st.st_size), 1)
            : kDigestPiece;
    BYTE* const buffer = ThreadRoom().Get(piece);
    for (;;) {
        if (cancel && cancel->load())
            return {};
        const ssize_t n = ::read(fd, buffer, piece);
        if (n < 0)
            return {};
        if (n == 0)
            break;
        md5.Update(buffer, std::size_t(n));
    }
    std::uint8_t digest[16];
    if (!md5.Final(digest))
        return {};
    return CMd5Context::ToText(digest);
}

namespace {

// Runs `work(i)` for every i below `count` on up to `threads` threads; each
// thread takes a run of indexes at a time. Returns when all are done.
template <typename Work> void ForEachIndex(std::size_t count, unsigned threads, Work work)
{
    constexpr std::size_t kRun = 16;
    std::atomic<std::size_t> next{0};
    auto loop = [&] {
        for (;;) {
            const std::size_t first = next.fetch_add(kRun);
            if (first >= count)
                return;
            for (std::size_t i = first; i < std::min(count, first + kRun); ++i)
                work(i);
        }
    };
    std::vector<std::jthread> helpers;
    for (unsigned t = 1; t < threads && t * kRun < count; ++t)
        helpers.emplace_back(loop);
    loop();
}

unsigned WorkerCount()
{
    return std::clamp(platform::UsableProcessors(), 1u, kMaxDigestThreads);
}

} // namespace

namespace {

// This process's file-system redirection maps some folders below a
// "system32" (or "sysnative") folder elsewhere, so those are listed by their
// Windows paths, as is every folder of a drive served from an NTFS volume.
// Whether a walk from `folder` (with its final backslash) can go down by host
// names: a drive of host folders, and nothing redirected on the way.
bool ByHostNames(const std::wstring& folder)
{
    if (folder.size() < 3 || folder[1] != L':' || folder[2] != L'\\' ||
        platform::volume::IsNtfsDrive(folder[0]))
        return false;
    std::size_t start = 3;
    for (std::size_t end; (end = folder.find(L'\\', start)) != std::wstring::npos; start = end + 1)
        if (platform::fs::IsRedirectedFolderName(std::wstring_view(folder).substr(start, end - start)))
            return false;
    return true;
}

} // namespace

// Every entry of the walk is kept in a few bytes: its folder and where its
// packed names lie in one pool of text; every folder by its own name below
// its parent. Full paths are put together only for the files being looked
// at, compared or reported, so a walk of many thousands of files holds
// little more than their names once.
struct CDuplicateFileScanner::Found {
    // A folder's entry as listed: a file, or a subfolder (size 0: empty
    // files are never kept).
    struct Entry {
        ULONGLONG size = 0;
        std::uint32_t folder = 0; // a file's folder; a subfolder's own index
        std::uint32_t name = 0;   // in `text`, packed
        std::uint32_t host = 0;   // in `text`: its host name
        std::uint16_t nameLength = 0, hostLength = 0;
    };
    struct Folder {
        std::uint32_t parent = 0;           // the top folder is its own
        std::uint32_t name = 0;             // in `text`: packed, with its final backslash;
        std::uint32_t nameLength = 0;       // the top folder's whole path
        std::uint32_t host = 0;             // in `text`: its host name below its parent,
        std::uint32_t hostLength = 0;       // or its whole host path (`hostWhole`)
        std::uint32_t first = 0, count = 0; // its entries, in listing order
        bool byHost = false;                // listed by its host path, got from its parent's
        bool hostWhole = false;
        bool hostKnown = false; // its files are kept only then
    };
    MappedArray<Folder> folders;
    MappedArray<Entry> entries;
    MappedText text;
    // The entries that are files: the walk's order, then stably by size.
    MappedVector<std::uint32_t> files;

    // From the top folder down to `folder`.
    std::vector<std::uint32_t> Chain(std::uint32_t folder) const
    {
        std::vector<std::uint32_t> chain;
        for (std::uint32_t i = folder;; i = folders[i].parent) {
            chain.push_back(i);
            if (folders[i].parent == i)
                break;
        }
        std::reverse(chain.begin(), chain.end());
        return chain;
    }
    std::wstring FolderPath(std::uint32_t folder) const
    {
        std::wstring path;
        for (std::uint32_t i : Chain(folder))
            UnpackText(text.At(folders[i].name, folders[i].nameLength), path);
        return path;
    }
    // Empty when not known.
    std::string FolderHost(std::uint32_t folder) const
    {
        std::uint32_t from = folder;
        while (!folders[from].hostWhole && folders[from].parent != from)
            from = folders[from].parent;
        if (!folders[from].hostWhole)
            return {};
        std::string host;
        bool below = false;
        for (std::uint32_t i : Chain(folder)) {
            if (i == from) {
                host.assign(text.At(folders[i].host, folders[i].hostLength));
                below = true;
            } else if (below) {
                host.append(1, '/').append(text.At(folders[i].host, folders[i].hostLength));
            }
        }
        return host;
    }
    ULONGLONG Size(std::uint32_t file) const { return entries[file].size; }
    std::wstring Path(std::uint32_t file) const
    {
        const Entry& e = entries[file];
        std::wstring path = FolderPath(e.folder);
        UnpackText(text.At(e.name, e.nameLength), path);
        return path;
    }
    std::string Host(std::uint32_t file) const
    {
        const Entry& e = entries[file];
        std::string host = FolderHost(e.folder);
        host += '/';
        host.append(text.At(e.host, e.hostLength));
        return host;
    }
};

void CDuplicateFileScanner::Walk(const std::wstring& folder, bool includeSubfolders, DWORD categories,
                                 Found& found)
{
    // Folders are listed on several threads (a listing waits mostly on the
    // kernel's look-ups of each name), then their files are taken in the
    // order a walk of one thread finds them: each folder's entries in
    // listing order, a subfolder's files where the subfolder is listed.
    // The top folder's Windows path is mapped once; below it folders are
    // listed by their host paths, which saves mapping each one again.
    std::vector<std::uint32_t> queue;
    std::size_t busy = 0;
    bool full = false; // past what 32-bit offsets hold: nothing is compared
    std::mutex lock;
    std::condition_variable ready;
    {
        const std::wstring top = WithBackslash(folder);
        Found::Folder kept;
        kept.byHost = ByHostNames(top);
        std::string host;
        if (kept.byHost) {
            if (const auto mapped = platform::fs::HostPath(top.substr(0, top.size() - 1)))
                host = mapped->native();
            else
                kept.byHost = false;
        }
        std::string packed;
        PackText(top, packed);
        const auto name = found.text.Add(packed);
        const auto hostAt = found.text.Add(host);
        if (!name || !hostAt)
            return;
        kept.name = *name;
        kept.nameLength = std::uint32_t(packed.size());
        kept.host = *hostAt;
        kept.hostLength = std::uint32_t(host.size());
        kept.hostWhole = kept.byHost;
        found.folders.Add(kept);
    }
    queue.push_back(0);

    auto list = [&](std::uint32_t index) {
        std::wstring base;
        std::string host;
        bool byHost;
        {
            std::lock_guard guard(lock);
            base = found.FolderPath(index);
            byHost = found.folders[index].byHost;
            if (byHost)
                host = found.FolderHost(index);
        }
        // Below a redirected folder the walk maps each folder again, as this
        // thread's view has it, and lists it by host names like the rest.
        std::vector<platform::fs::HostFolderEntry> entries;
        platform::fs::ListWalkedFolder(base, host, entries);
        const bool hostKnown = !host.empty();
        // Which entries are kept: files by their size, subfolders with
        // kSubfolder, the rest dropped.
        constexpr ULONGLONG kDropped = 0, kSubfolder = ~ULONGLONG(0);
        std::vector<ULONGLONG> kept(entries.size(), kDropped);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (IsScanCancelled())
                break;
            const platform::fs::FindData& data = entries[i].data;
            if (data.dwFileAttributes & kSkippedAttributes)
                continue;
            // The name as found: a lower-cased path may resolve to another
            // file whose name differs only in case, and that file would be
            // recycled.
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // Tested with its final backslash, so an excluded folder
                // itself is never entered, not only what lies below it.
                if (includeSubfolders && !IsExcluded(base + data.cFileName + L"\\"))
                    kept[i] = kSubfolder;
                continue;
            }
            if (!(categories & kDupOther) && !(CategoryOf(data.cFileName) & categories))
                continue;
            SetScanProgress(kDupStageCollecting, base + data.cFileName, -1.0, 1);
            // Empty files are never compared.
            kept[i] = (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        }
        std::string packed;
        std::lock_guard guard(lock);
        // Records never move: `self` stays put while folders are added.
        Found::Folder& self = found.folders[index];
        self.first = found.entries.Size();
        self.hostKnown = hostKnown;
        if (!byHost && hostKnown) {
            const auto hostAt = found.text.Add(host);
            if (!hostAt) {
                full = true;
            } else {
                self.host = *hostAt;
                self.hostLength = std::uint32_t(host.size());
                self.hostWhole = true;
            }
        }
        std::uint32_t count = 0;
        for (std::size_t i = 0; i < entries.size() && !full; ++i) {
            if (kept[i] == kDropped)
                continue;
            const platform::fs::FindData& data = entries[i].data;
            const std::string& hostName = entries[i].hostName;
            packed.clear();
            PackText(data.cFileName, packed);
            Found::Entry entry;
            std::optional<std::uint32_t> added;
            if (kept[i] == kSubfolder) {
                Found::Folder sub;
                sub.parent = index;
                sub.byHost = hostKnown && !platform::fs::IsRedirectedFolderName(data.cFileName);
                packed += '\\';
                const auto name = found.text.Add(packed);
                const auto hostAt = sub.byHost ? found.text.Add(hostName) : std::optional<std::uint32_t>(0);
                if (name && hostAt) {
                    sub.name = *name;
                    sub.nameLength = std::uint32_t(packed.size());
                    sub.host = *hostAt;
                    sub.hostLength = sub.byHost ? std::uint32_t(hostName.size()) : 0;
                    if (const auto subIndex = found.folders.Add(sub)) {
                        entry.folder = *subIndex;
                        added = found.entries.Add(entry);
                        if (added)
                            queue.push_back(*subIndex);
                    }
                }
            } else if (hostKnown && packed.size() <= UINT16_MAX && hostName.size() <= UINT16_MAX) {
                // A name of plain letters packs to its host name's bytes.
                const auto name = found.text.Add(packed);
                const auto hostAt = packed == hostName ? name : found.text.Add(hostName);
                if (name && hostAt) {
                    entry.size = kept[i];
                    entry.folder = index;
                    entry.name = *name;
                    entry.nameLength = std::uint16_t(packed.size());
                    entry.host = *hostAt;
                    entry.hostLength = std::uint16_t(hostName.size());
                    added = found.entries.Add(entry);
                }
            } else {
                continue;
            }
            if (!added)
                full = true;
            else
                ++count;
        }
        self.count = count;
    };
    auto lister = [&] {
        std::unique_lock guard(lock);
        for (;;) {
            ready.wait(guard, [&] { return !queue.empty() || busy == 0; });
            if (queue.empty())
                return;
            const std::uint32_t index = queue.back();
            queue.pop_back();
            ++busy;
            guard.unlock();
            list(index);
            guard.lock();
            --busy;
            ready.notify_all();
        }
    };
    {
        std::vector<std::jthread> listers;
        for (unsigned t = 0; t < WorkerCount(); ++t)
            listers.emplace_back(lister);
    }
    if (IsScanCancelled() || full)
        return;

    // The files in the order of a walk on one thread.
    struct Place {
        std::uint32_t folder;
        std::uint32_t entry; // the next one, counted from the folder's first
    };
    std::vector<Place> stack{{0, 0}};
    while (!stack.empty()) {
        Place& place = stack.back();
        const Found::Folder& current = found.folders[place.folder];
        if (place.entry == current.count) {
            stack.pop_back();
            continue;
        }
        const std::uint32_t index = current.first + place.entry++;
        const Found::Entry& entry = found.entries[index];
        if (entry.size == 0)
            stack.push_back({entry.folder, 0});
        else
            found.files.push_back(index);
    }
}

namespace {

// Sets up to this many files are compared side by side in one pass; larger
// ones are digested file by file (so the open files stay few).
constexpr std::size_t kLockstepMost = 64;

struct OpenFile {
    std::size_t index; // in the set
    int fd;
};

// One class of files whose bytes so far are equal; its digest is fed with
// the bytes of its first member only.
struct SameBytes {
    std::vector<OpenFile> members;
    std::unique_ptr<CMd5Context> md5;
};

void CloseAll(std::vector<OpenFile>& files)
{
    for (OpenFile& f : files)
        ::close(f.fd);
    files.clear();
}

bool ReadFull(int fd, BYTE* buffer, std::size_t want)
{
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::read(fd, buffer + got, want - got);
        if (n <= 0)
            return false;
        got += std::size_t(n);
    }
    return true;
}

// Bytes at the end of files compared before the files are read through.
constexpr std::size_t kTailSpan = 4096;

// Splits the files of one class (nothing read yet) by their last bytes:
// files that differ only near their end (a trailing tag or index) part
// before any of their bytes go into a digest. Each slot of `room` holds at
// least `slot` >= kTailSpan bytes. Classes of one file are closed.
std::vector<SameBytes> SplitByTail(std::vector<SameBytes> classes, ULONGLONG size, BYTE* room,
                                   std::size_t slot)
{
    const std::size_t want = std::size_t(std::min<ULONGLONG>(size, kTailSpan));
    std::vector<SameBytes> parts;
    for (SameBytes& cls : classes) {
        std::vector<SameBytes> own;
        std::vector<BYTE*> tails;
        for (std::size_t m = 0; m < cls.members.size(); ++m) {
            BYTE* const tail = room + m * slot;
            std::size_t got = 0;
            while (got < want) {
                const ssize_t n =
                    ::pread(cls.members[m].fd, tail + got, want - got, off_t(size - want + got));
                if (n <= 0)
                    break;
                got += std::size_t(n);
            }
            if (got < want) {
                ::close(cls.members[m].fd); // changed or vanished: leaves the set
                continue;
            }
            std::size_t p = 0;
            while (p < own.size() && std::memcmp(tails[p], tail, want) != 0)
                ++p;
            if (p == own.size()) {
                own.emplace_back();
                own.back().md5 = std::make_unique<CMd5Context>();
                tails.push_back(tail);
            }
            own[p].members.push_back(cls.members[m]);
        }
        for (SameBytes& part : own) {
            if (part.members.size() < 2)
                CloseAll(part.members);
            else
                parts.push_back(std::move(part));
        }
    }
    return parts;
}

} // namespace

std::vector<CDuplicateFileScanner::SameFiles>
CDuplicateFileScanner::CompareSet(const std::vector<std::string>& files, ULONGLONG size,
                                  const std::atomic<bool>& cancel)
{
    std::vector<SameFiles> out;
    if (files.size() > kLockstepMost) {
        std::map<std::wstring, std::vector<std::size_t>> byDigest;
        for (std::size_t i = 0; i < files.size() && !cancel.load(); ++i) {
            std::wstring digest = DigestText(files[i], &cancel);
            if (!digest.empty())
                byDigest[std::move(digest)].push_back(i);
        }
        for (auto& [digest, members] : byDigest)
            out.push_back({digest, std::move(members)});
        return out;
    }

    // Every file is read once, all of them side by side: a class splits where
    // its members' bytes part, and each class's digest covers its first
    // member's bytes, which all its members share.
    // No buffer is larger than the files it holds.
    const std::size_t chunk = std::size_t(std::min<ULONGLONG>(
        size, std::clamp<std::size_t>(kSetBufferBudget / files.size(), kSmallestPiece, 1u << 20)));
    std::vector<SameFiles> finished;
    std::vector<SameBytes> active(1);
    active[0].md5 = std::make_unique<CMd5Context>();
    for (std::size_t i = 0; i < files.size(); ++i) {
        const int fd = OpenRegular(files[i]);
        if (fd >= 0) {
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
            active[0].members.push_back({i, fd});
        }
    }
    BYTE* const room = ThreadRoom().Get(chunk * files.size());
    if (size > chunk)
        active = SplitByTail(std::move(active), size, room, chunk);
    ULONGLONG offset = 0;
    while (!active.empty()) {
        if (cancel.load()) {
            for (SameBytes& c : active)
                CloseAll(c.members);
            return {};
        }
        const std::size_t want = std::size_t(std::min<ULONGLONG>(chunk, size - offset));
        std::vector<SameBytes> next;
        for (SameBytes& cls : active) {
            if (want == 0 || cls.members.size() < 2) {
                // The end of the files, or a class of one whose bytes need no
                // more reading: its digest is not needed.
                if (want == 0 && cls.members.size() >= 2) {
                    std::uint8_t digest[16];
                    if (cls.md5->Final(digest)) {
                        SameFiles same{CMd5Context::ToText(digest), {}};
                        for (const OpenFile& f : cls.members)
                            same.indexes.push_back(f.index);
                        finished.push_back(std::move(same));
                    }
                }
                CloseAll(cls.members);
                continue;
            }
            // Members whose read fails (changed or vanished) leave the set.
            std::vector<std::pair<OpenFile, BYTE*>> read;
            for (std::size_t m = 0; m < cls.members.size(); ++m) {
                BYTE* const buffer = room + m * chunk;
                if (ReadFull(cls.members[m].fd, buffer, want))
                    read.push_back({cls.members[m], buffer});
                else
                    ::close(cls.members[m].fd);
            }
            std::vector<SameBytes> parts;
            std::vector<BYTE*> heads;
            for (auto& [file, bytes] : read) {
                std::size_t p = 0;
                while (p < parts.size() && std::memcmp(heads[p], bytes, want) != 0)
                    ++p;
                if (p == parts.size()) {
                    SameBytes part;
                    if (parts.empty()) {
                        part.md5 = std::move(cls.md5);
                    } else {
                        part.md5 = std::make_unique<CMd5Context>();
                        part.md5->CopyFrom(*parts.front().md5);
                    }
                    parts.push_back(std::move(part));
                    heads.push_back(bytes);
                }
                parts[p].members.push_back(file);
            }
            // The first part's context was the class's own and has not seen
            // this chunk yet; the copies were taken before it did.
            // A part of one file is dropped on the next round without its
            // digest, so its bytes are not hashed.
            for (std::size_t p = 0; p < parts.size(); ++p) {
                if (parts[p].members.size() >= 2)
                    parts[p].md5->Update(heads[p], want);
                // Buffers are reused for the next class: the parts keep no
                // pointer into them past this point.
                next.push_back(std::move(parts[p]));
            }
        }
        active = std::move(next);
        offset += want;
    }
    std::sort(finished.begin(), finished.end(),
              [](const SameFiles& a, const SameFiles& b) { return a.md5 < b.md5; });
    return finished;
}

void CDuplicateFileScanner::EmitSet(const Found& found, std::span<const std::uint32_t> files,
                                    const std::vector<SameFiles>& classes, double& done, double total)
{
    // Every file of the set counts as digested, in the walk's order.
    for (std::uint32_t file : files) {
        done += 1;
        SetScanProgress(kDupStageDigests, found.Path(found.files[file]), done / total, 0);
    }
    for (const SameFiles& same : classes) {
        if (same.indexes.size() < 2)
            continue;
        AddDuplicates(DWORD(same.indexes.size()));
        CDuplicateFileList group;
        for (std::size_t index : same.indexes) {
            group.paths.push_back(found.Path(found.files[files[index]]));
            group.hosts.push_back(found.Host(found.files[files[index]]));
        }
        const std::wstring& first = group.paths.front();
        group.category = CategoryOf(first.substr(first.rfind(L'\\') + 1));
        group.made = 1;
        group.md5 = same.md5;
        group.size = found.Size(found.files[files.front()]);
        AddDuplicateGroup(std::move(group));
    }
}

void CDuplicateFileScanner::Run(std::wstring folder, bool includeSubfolders, DWORD categories)
{
    if (categories != 0) {
        {
            Found found;
            Walk(folder, includeSubfolders, categories, found);
            // The listing threads' entries are freed by now, but in pieces
            // spread over their heaps, which keep those pages until told.
            ::malloc_trim(0);
            if (!IsScanCancelled())
                Compare(found);
        }
        // Likewise the comparing's lists and the workers' pieces: only the
        // groups found are left.
        ::malloc_trim(0);
    }
    Finish();
}

void CDuplicateFileScanner::Compare(Found& found)
{
    // Files of one size side by side, each size's in the walk's order.
    MappedVector<std::uint32_t>& all = found.files;
    std::stable_sort(all.begin(), all.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return found.Size(a) < found.Size(b); });
    // Runs of equal size: [first, end).
    auto runEnd = [&](std::size_t first) {
        std::size_t end = first + 1;
        while (end < all.size() && found.Size(all[end]) == found.Size(all[first]))
            ++end;
        return end;
    };
    const double total = double(all.size());
    double done = 0;
    const unsigned threads = WorkerCount();

    // The quick looks of every file that shares its size with another, on
    // all the workers at once: each is an open and a small read, mostly
    // waiting on the kernel. The lists of this stage and the next are
    // mapped apart from the heap: they are large for a moment only.
    MappedVector<std::uint32_t> toLook;
    for (std::size_t first = 0, end; first < all.size(); first = end) {
        end = runEnd(first);
        if (end - first > 1)
            for (std::size_t i = first; i < end; ++i)
                toLook.push_back(std::uint32_t(i));
    }
    MappedVector<QuickLook> looks;
    looks.resize(toLook.size());
    ForEachIndex(toLook.size(), threads, [&](std::size_t i) {
        if (IsScanCancelled())
            return;
        const std::uint32_t file = all[toLook[i]];
        looks[i] = Look(found.Host(file), found.Size(file));
        SetScanProgress(kDupStageQuickKeys, found.Path(file), 0.0, 0);
    });
    toLook.Clear();
    std::size_t looked = 0;

    // The sets to compare, in the walk's order, and between them the files
    // that need no comparing, so the progress counts every file in order.
    struct Set {
        std::uint32_t first = 0, count = 0; // in `members`
        std::size_t skippedBefore = 0;
        bool compared = false; // under `doneLock`
    };
    MappedVector<Set> sets;
    MappedVector<std::uint32_t> members; // in `all`
    struct Keyed {
        char text[12];    // the quick key as text; empty when the file could not be read
        std::uint32_t at; // in `all`
    };
    MappedVector<Keyed> keyed;
    std::size_t skipped = 0;
    for (std::size_t first = 0, end; first < all.size() && !IsScanCancelled(); first = end) {
        end = runEnd(first);
        if (end - first == 1) {
            ++skipped;
            continue;
        }
        // Names of one file (hard links) are one file: removing one frees
        // nothing, so only the first name the walk found takes part. Sets
        // of one size come in the text order of their keys, the empty key
        // (files that could not be read) first, each in the walk's order.
        std::set<std::pair<dev_t, ino_t>> seen;
        keyed.resize(0);
        for (std::size_t i = first; i < end; ++i) {
            const QuickLook& look = looks[looked++];
            if (look.identity.links > 1 && !seen.insert({look.identity.device, look.identity.inode}).second) {
                ++skipped;
                continue;
            }
            Keyed k{};
            if (look.keyed)
                std::snprintf(k.text, sizeof k.text, "%u", static_cast<unsigned>(look.key));
            k.at = std::uint32_t(i);
            keyed.push_back(k);
        }
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const Keyed& a, const Keyed& b) { return std::strcmp(a.text, b.text) < 0; });
        SetScanProgress(kDupStageQuickKeys, found.Path(all[end - 1]), (done + double(skipped)) / total, 0);
        for (std::size_t k = 0, kEnd; k < keyed.size(); k = kEnd) {
            kEnd = k + 1;
            while (kEnd < keyed.size() && std::strcmp(keyed[kEnd].text, keyed[k].text) == 0)
                ++kEnd;
            if (kEnd - k == 1) {
                ++skipped;
                continue;
            }
            sets.push_back({std::uint32_t(members.size()), std::uint32_t(kEnd - k), skipped, false});
            for (std::size_t m = k; m < kEnd; ++m)
                members.push_back(keyed[m].at);
            skipped = 0;
        }
    }
    keyed.Clear();
    looks.Clear();
    auto filesOf = [&](const Set& set) {
        return std::span<const std::uint32_t>(members.begin() + set.first, set.count);
    };

    // Sets are compared on a few worker threads, the most bytes first, so a
    // few large files do not keep one thread busy after the others are done;
    // they are reported strictly in the walk's order, so the groups and
    // their order do not depend on the threads. A set's classes wait for
    // their turn in `classes`.
    MappedVector<std::uint32_t> order;
    for (std::size_t i = 0; i < sets.size(); ++i)
        order.push_back(std::uint32_t(i));
    auto bytes = [&](std::uint32_t i) { return found.Size(all[members[sets[i].first]]) * sets[i].count; };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return bytes(a) > bytes(b); });
    std::vector<std::vector<SameFiles>> classesOf(sets.size());
    std::mutex doneLock;
    std::condition_variable compared;
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        std::vector<std::string> hosts;
        for (;;) {
            const std::size_t at = next.fetch_add(1);
            if (at >= order.size())
                return;
            // Cancelled: the set is still marked compared (with no classes),
            // so the reporting loop never waits on it.
            Set& set = sets[order[at]];
            std::vector<SameFiles> classes;
            if (!m_cancel.load()) {
                hosts.clear();
                for (std::uint32_t file : filesOf(set))
                    hosts.push_back(found.Host(all[file]));
                classes = CompareSet(hosts, found.Size(all[members[set.first]]), m_cancel);
            }
            std::lock_guard guard(doneLock);
            classesOf[order[at]] = std::move(classes);
            set.compared = true;
            compared.notify_all();
        }
    };
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads && t < sets.size(); ++t)
        workers.emplace_back(worker);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        std::vector<SameFiles> classes;
        {
            std::unique_lock guard(doneLock);
            compared.wait(guard, [&] { return sets[s].compared; });
            classes = std::move(classesOf[s]);
        }
        done += double(sets[s].skippedBefore);
        if (!IsScanCancelled())
            EmitSet(found, filesOf(sets[s]), classes, done, total);
    }
    workers.clear();
}
