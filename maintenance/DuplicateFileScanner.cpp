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
#include <deque>
#include <memory>
#include <new>
#include <optional>

#include "common/Adler32.h"
#include "common/Md5Context.h"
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
constexpr std::size_t kDigestPiece = 64u << 10;
constexpr unsigned kMaxDigestThreads = 8;
// Bytes of read buffers one set compared side by side may hold at once: with
// a worker per core the scan's buffers stay near half a megabyte (a larger
// budget bought no speed, only resident memory; a smaller one cost reads).
// A set of many files reads pieces down to a page each, rather than holding
// a multiple of the budget.
constexpr std::size_t kSetBufferBudget = 64u << 10;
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
    groups->insert(groups->end(), m_results.begin(), m_results.end());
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
    std::lock_guard lock(m_lock);
    m_results.push_back(std::move(group));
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
bool Redirected(std::wstring_view name)
{
    return platform::text::EqualsNoCase(name, L"system32") ||
           platform::text::EqualsNoCase(name, L"sysnative");
}

// Whether a walk from `folder` (with its final backslash) can go down by host
// names: a drive of host folders, and nothing redirected on the way.
bool ByHostNames(const std::wstring& folder)
{
    if (folder.size() < 3 || folder[1] != L':' || folder[2] != L'\\' ||
        platform::volume::IsNtfsDrive(folder[0]))
        return false;
    std::size_t start = 3;
    for (std::size_t end; (end = folder.find(L'\\', start)) != std::wstring::npos; start = end + 1)
        if (Redirected(std::wstring_view(folder).substr(start, end - start)))
            return false;
    return true;
}

} // namespace

// Every file of the walk is kept in a few bytes: its folder and where its
// names lie in two pools of text; every folder by its own name below its
// parent. Full paths are put together only for the files being looked at,
// compared or reported, so a walk of many thousands of files holds little
// more than their names, in two blocks of the scan's own thread (not in
// pieces spread over the heaps of the threads that listed them).
struct CDuplicateFileScanner::Found {
    struct Folder {
        std::uint32_t parent = 0;               // in `folders`; the top folder is its own
        std::uint32_t name = 0, nameLength = 0; // in `names`, with its final backslash; the
                                                // top folder's whole path
        std::uint32_t host = 0, hostLength = 0; // in `hostNames`: its host path, for a folder with files
    };
    struct File {
        ULONGLONG size = 0;
        std::uint32_t folder = 0;
        std::uint32_t name = 0, nameLength = 0;         // in `names`
        std::uint32_t hostName = 0, hostNameLength = 0; // in `hostNames`
    };
    std::vector<Folder> folders;
    std::vector<File> files; // the walk's order, then stably by size
    std::wstring names;      // folders' and files' names, one after another
    std::string hostNames;   // folders' host paths and files' host names, likewise

    std::wstring Path(const File& f) const
    {
        std::size_t length = f.nameLength;
        for (std::uint32_t i = f.folder;; i = folders[i].parent) {
            length += folders[i].nameLength;
            if (folders[i].parent == i)
                break;
        }
        std::wstring path(length, L'\0');
        length -= f.nameLength;
        path.replace(length, f.nameLength, names, f.name, f.nameLength);
        for (std::uint32_t i = f.folder;; i = folders[i].parent) {
            length -= folders[i].nameLength;
            path.replace(length, folders[i].nameLength, names, folders[i].name, folders[i].nameLength);
            if (folders[i].parent == i)
                break;
        }
        return path;
    }
    std::string Host(const File& f) const
    {
        const Folder& folder = folders[f.folder];
        std::string host;
        host.reserve(folder.hostLength + 1 + f.hostNameLength);
        host.append(hostNames, folder.host, folder.hostLength);
        host += '/';
        host.append(hostNames, f.hostName, f.hostNameLength);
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
    struct Item {
        ULONGLONG size = 0;
        std::size_t child = 0;                          // the subfolder's index in `folders`; 0 for a file
        std::uint32_t name = 0, nameLength = 0;         // in the folder's `names`
        std::uint32_t hostName = 0, hostNameLength = 0; // in its `hostNames`
    };
    struct Folder {
        std::size_t parent = 0; // in `folders`; the top folder is its own
        std::wstring name;      // with its final backslash; the top folder's whole path
        std::string host;       // its host path when known
        bool byHost = false;
        bool listed = false;
        std::vector<Item> items;
        std::wstring names;
        std::string hostNames;
        std::uint32_t namesAt = 0, hostNamesAt = 0; // where those went in the found pools
    };
    std::deque<Folder> folders;
    std::vector<std::size_t> queue;
    std::size_t busy = 0;
    std::mutex lock;
    std::condition_variable ready;
    {
        Folder top{0, WithBackslash(folder), {}, ByHostNames(WithBackslash(folder)), false, {}, {}, {}, 0, 0};
        if (top.byHost) {
            const auto host = platform::fs::HostPath(top.name.substr(0, top.name.size() - 1));
            if (host)
                top.host = host->native();
            else
                top.byHost = false;
        }
        folders.push_back(std::move(top));
    }
    queue.push_back(0);

    // A folder's whole path, from its parents' names; under `lock`.
    auto baseOf = [&](std::size_t index) {
        std::wstring base;
        for (std::size_t i = index;; i = folders[i].parent) {
            base.insert(0, folders[i].name);
            if (folders[i].parent == i)
                return base;
        }
    };
    auto list = [&](std::size_t index) {
        std::wstring base;
        std::string host;
        bool byHost;
        {
            std::lock_guard guard(lock);
            base = baseOf(index);
            host = folders[index].host;
            byHost = folders[index].byHost;
        }
        std::vector<platform::fs::HostFolderEntry> entries;
        bool hostKnown = byHost;
        if (byHost) {
            platform::fs::ListHostFolder(host, entries);
        } else {
            if (auto hostBase = platform::fs::HostPath(base.substr(0, base.size() - 1))) {
                host = hostBase->native();
                hostKnown = true;
            }
            platform::fs::FindData data;
            const platform::fs::ScopedFind find(platform::fs::FindFirstFile(base + L"*", &data));
            if (find.IsValid()) {
                do {
                    if (IsScanCancelled())
                        break;
                    if (data.cFileName == L"." || data.cFileName == L"..")
                        continue;
                    std::string hostName = platform::text::ToUtf8(data.cFileName);
                    entries.push_back({std::move(data), std::move(hostName)});
                } while (platform::fs::FindNextFile(find.Get(), &data));
            }
        }
        std::vector<Item> items;
        std::wstring names;
        std::string hostNames;
        std::vector<Folder> subfolders;
        for (platform::fs::HostFolderEntry& entry : entries) {
            if (IsScanCancelled())
                break;
            const platform::fs::FindData& data = entry.data;
            if (data.dwFileAttributes & kSkippedAttributes)
                continue;
            // The name as found: a lower-cased path may resolve to another
            // file whose name differs only in case, and that file would be
            // recycled.
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                // Tested with its final backslash, so an excluded folder
                // itself is never entered, not only what lies below it.
                if (includeSubfolders && !IsExcluded(base + data.cFileName + L"\\")) {
                    const bool subByHost = byHost && !Redirected(data.cFileName);
                    subfolders.push_back({index,
                                          data.cFileName + L"\\",
                                          subByHost ? host + '/' + entry.hostName : std::string(),
                                          subByHost,
                                          false,
                                          {},
                                          {},
                                          {},
                                          0,
                                          0});
                    items.push_back({0, 1, 0, 0, 0, 0});
                }
                continue;
            }
            if (!(categories & kDupOther) && !(CategoryOf(data.cFileName) & categories))
                continue;
            SetScanProgress(kDupStageCollecting, base + data.cFileName, -1.0, 1);
            const ULONGLONG size = (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            // Empty files are never compared.
            if (size == 0)
                continue;
            items.push_back({size, 0, std::uint32_t(names.size()), std::uint32_t(data.cFileName.size()),
                             std::uint32_t(hostNames.size()), std::uint32_t(entry.hostName.size())});
            names += data.cFileName;
            hostNames += entry.hostName;
        }
        std::lock_guard guard(lock);
        std::size_t sub = 0;
        for (Item& item : items) {
            if (item.child) {
                item.child = folders.size();
                folders.push_back(std::move(subfolders[sub++]));
                queue.push_back(item.child);
            }
        }
        Folder& self = folders[index];
        self.host = std::move(host);
        self.listed = hostKnown;
        items.shrink_to_fit();
        names.shrink_to_fit();
        hostNames.shrink_to_fit();
        self.items = std::move(items);
        self.names = std::move(names);
        self.hostNames = std::move(hostNames);
    };
    auto lister = [&] {
        std::unique_lock guard(lock);
        for (;;) {
            ready.wait(guard, [&] { return !queue.empty() || busy == 0; });
            if (queue.empty())
                return;
            const std::size_t index = queue.back();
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
    if (IsScanCancelled())
        return;

    // The names go into the found pools, sized once (growing by doubling
    // held up to three times the text at its last step), folder by folder;
    // each folder's own copies are freed as they are taken.
    std::size_t fileCount = 0, nameCount = 0, hostCount = 0;
    for (const Folder& f : folders) {
        nameCount += f.name.size();
        if (f.listed && !f.names.empty()) {
            nameCount += f.names.size();
            hostCount += f.host.size() + f.hostNames.size();
            for (const Item& item : f.items)
                fileCount += item.child == 0;
        }
    }
    if (nameCount > UINT32_MAX || hostCount > UINT32_MAX)
        return; // past what the found offsets can hold; nothing is compared
    found.folders.resize(folders.size());
    found.files.reserve(fileCount);
    found.names.reserve(nameCount);
    found.hostNames.reserve(hostCount);
    for (std::size_t i = 0; i < folders.size(); ++i) {
        Folder& f = folders[i];
        Found::Folder& kept = found.folders[i];
        kept.parent = std::uint32_t(f.parent);
        kept.name = std::uint32_t(found.names.size());
        kept.nameLength = std::uint32_t(f.name.size());
        found.names += f.name;
        std::wstring().swap(f.name);
        f.namesAt = std::uint32_t(found.names.size());
        f.hostNamesAt = std::uint32_t(found.hostNames.size());
        if (f.listed && !f.names.empty()) {
            kept.host = std::uint32_t(found.hostNames.size());
            kept.hostLength = std::uint32_t(f.host.size());
            found.hostNames += f.host;
            f.namesAt = std::uint32_t(found.names.size());
            f.hostNamesAt = std::uint32_t(found.hostNames.size());
            found.names += f.names;
            found.hostNames += f.hostNames;
        }
        std::string().swap(f.host);
        std::wstring().swap(f.names);
        std::string().swap(f.hostNames);
    }

    struct Place {
        std::size_t folder;
        std::size_t item;
    };
    std::vector<Place> stack{{0, 0}};
    while (!stack.empty()) {
        Place& place = stack.back();
        Folder& current = folders[place.folder];
        if (place.item == current.items.size()) {
            // Its entries are taken: free them as the walk goes.
            std::vector<Item>().swap(current.items);
            stack.pop_back();
            continue;
        }
        const Item& item = current.items[place.item++];
        if (item.child)
            stack.push_back({item.child, 0});
        else if (current.listed)
            found.files.push_back({item.size, std::uint32_t(place.folder), current.namesAt + item.name,
                                   item.nameLength, current.hostNamesAt + item.hostName,
                                   item.hostNameLength});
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

void CDuplicateFileScanner::EmitSet(const Found& found, const std::vector<std::uint32_t>& files,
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
        for (std::size_t index : same.indexes)
            group.paths.push_back(found.Path(found.files[files[index]]));
        const std::wstring& first = group.paths.front();
        group.category = CategoryOf(first.substr(first.rfind(L'\\') + 1));
        group.made = 1;
        group.md5 = same.md5;
        group.size = found.files[files.front()].size;
        AddDuplicateGroup(std::move(group));
    }
}

void CDuplicateFileScanner::Run(std::wstring folder, bool includeSubfolders, DWORD categories)
{
    if (categories != 0) {
        Found found;
        Walk(folder, includeSubfolders, categories, found);
        // The listing threads' entries are freed by now, but in pieces
        // spread over their heaps, which keep those pages until told.
        ::malloc_trim(0);
        if (!IsScanCancelled())
            Compare(found);
    }
    Finish();
}

void CDuplicateFileScanner::Compare(Found& found)
{
    // Files of one size side by side, each size's in the walk's order.
    std::vector<Found::File>& all = found.files;
    std::stable_sort(all.begin(), all.end(),
                     [](const Found::File& a, const Found::File& b) { return a.size < b.size; });
    // Runs of equal size: [first, end).
    auto runEnd = [&](std::size_t first) {
        std::size_t end = first + 1;
        while (end < all.size() && all[end].size == all[first].size)
            ++end;
        return end;
    };
    const double total = double(all.size());
    double done = 0;
    const unsigned threads = WorkerCount();

    // The quick looks of every file that shares its size with another, on
    // all the workers at once: each is an open and a small read, mostly
    // waiting on the kernel.
    std::vector<std::uint32_t> toLook;
    for (std::size_t first = 0, end; first < all.size(); first = end) {
        end = runEnd(first);
        if (end - first > 1)
            for (std::size_t i = first; i < end; ++i)
                toLook.push_back(std::uint32_t(i));
    }
    std::vector<QuickLook> looks(toLook.size());
    ForEachIndex(toLook.size(), threads, [&](std::size_t i) {
        if (IsScanCancelled())
            return;
        const Found::File& file = all[toLook[i]];
        looks[i] = Look(found.Host(file), file.size);
        SetScanProgress(kDupStageQuickKeys, found.Path(file), 0.0, 0);
    });
    std::vector<std::uint32_t>().swap(toLook);
    std::size_t looked = 0;

    // The sets to compare, in the walk's order, and between them the files
    // that need no comparing, so the progress counts every file in order.
    struct Set {
        std::vector<std::uint32_t> files; // in `all`
        std::size_t skippedBefore = 0;
        std::vector<SameFiles> classes;
        bool compared = false; // under `doneLock`
    };
    std::vector<Set> sets;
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
        // (files that could not be read) first.
        std::set<std::pair<dev_t, ino_t>> seen;
        std::map<std::wstring, std::vector<std::uint32_t>> byQuickKey;
        for (std::size_t i = first; i < end; ++i) {
            const QuickLook& look = looks[looked++];
            if (look.identity.links > 1 && !seen.insert({look.identity.device, look.identity.inode}).second) {
                ++skipped;
                continue;
            }
            wchar_t text[16] = L"";
            if (look.keyed)
                std::swprintf(text, 16, L"%u", static_cast<unsigned>(look.key));
            byQuickKey[text].push_back(std::uint32_t(i));
        }
        SetScanProgress(kDupStageQuickKeys, found.Path(all[end - 1]), (done + double(skipped)) / total, 0);
        for (auto& [key, set] : byQuickKey) {
            if (set.size() == 1) {
                ++skipped;
                continue;
            }
            Set& added = sets.emplace_back();
            added.files = std::move(set);
            added.skippedBefore = skipped;
            skipped = 0;
        }
    }
    std::vector<QuickLook>().swap(looks);

    // Sets are compared on a few worker threads, the most bytes first, so a
    // few large files do not keep one thread busy after the others are done;
    // they are reported strictly in the walk's order, so the groups and
    // their order do not depend on the threads.
    std::vector<std::size_t> order(sets.size());
    for (std::size_t i = 0; i < sets.size(); ++i)
        order[i] = i;
    auto bytes = [&](std::size_t i) { return all[sets[i].files.front()].size * sets[i].files.size(); };
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return bytes(a) > bytes(b); });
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
                for (std::uint32_t file : set.files)
                    hosts.push_back(found.Host(all[file]));
                classes = CompareSet(hosts, all[set.files.front()].size, m_cancel);
            }
            std::lock_guard guard(doneLock);
            set.classes = std::move(classes);
            set.compared = true;
            compared.notify_all();
        }
    };
    std::vector<std::jthread> workers;
    for (unsigned t = 0; t < threads && t < sets.size(); ++t)
        workers.emplace_back(worker);
    for (Set& set : sets) {
        std::vector<SameFiles> classes;
        {
            std::unique_lock guard(doneLock);
            compared.wait(guard, [&] { return set.compared; });
            classes = std::move(set.classes);
        }
        done += double(set.skippedBefore);
        if (!IsScanCancelled())
            EmitSet(found, set.files, classes, done, total);
        std::vector<std::uint32_t>().swap(set.files);
    }
    // The workers' heaps hold only freed pieces once they are done.
    workers.clear();
    ::malloc_trim(0);
}
