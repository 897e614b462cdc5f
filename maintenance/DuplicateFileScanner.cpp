#include "maintenance/DuplicateFileScanner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/Adler32.h"
#include "common/Md5Context.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace {

constexpr ULONGLONG kQuickKeySpan = 1024;
// Whole-file digests read in large pieces; the digest does not depend on it.
constexpr std::size_t kDigestPiece = 1u << 20;
// Below this many bytes in a set a second digest thread costs more than it
// saves.
constexpr ULONGLONG kParallelDigestBytes = 8ull << 20;
constexpr unsigned kMaxDigestThreads = 4;

// Skipped by the walk: read-only, hidden, system, temporary and links.
constexpr DWORD kSkippedAttributes = 0x7 | 0x500;

// Opens a regular file for reading without following a link; -1 otherwise.
int OpenRegular(const std::filesystem::path& host)
{
    const int fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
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

void CDuplicateFileScanner::AddDuplicateGroup(const CDuplicateFileList& group)
{
    std::lock_guard lock(m_lock);
    m_results.push_back(group);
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

std::wstring CDuplicateFileScanner::QuickKey(const std::filesystem::path& host, ULONGLONG size)
{
    const int fd = OpenRegular(host);
    if (fd < 0)
        return {};
    FdCloser closer{fd};
    BYTE head[kQuickKeySpan];
    const std::size_t want = std::size_t(std::min(size, kQuickKeySpan));
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, head + got, want - got, off_t(got));
        if (n <= 0)
            return {};
        got += std::size_t(n);
    }
    wchar_t text[16];
    std::swprintf(text, 16, L"%u", static_cast<unsigned>(Adler32(1, head, got)));
    return text;
}

std::wstring CDuplicateFileScanner::DigestText(const std::filesystem::path& host,
                                               const std::atomic<bool>* cancel)
{
    const int fd = OpenRegular(host);
    if (fd < 0)
        return {};
    FdCloser closer{fd};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    CMd5Context md5;
    if (!md5.Ok())
        return {};
    auto buffer = std::make_unique<BYTE[]>(kDigestPiece);
    for (;;) {
        if (cancel && cancel->load())
            return {};
        const ssize_t n = ::read(fd, buffer.get(), kDigestPiece);
        if (n < 0)
            return {};
        if (n == 0)
            break;
        md5.Update(buffer.get(), std::size_t(n));
    }
    std::uint8_t digest[16];
    if (!md5.Final(digest))
        return {};
    return CMd5Context::ToText(digest);
}

void CDuplicateFileScanner::Walk(const std::wstring& folder, bool includeSubfolders, DWORD categories,
                                 std::map<ULONGLONG, std::vector<Entry>>& bySize)
{
    const std::wstring base = WithBackslash(folder);
    const auto hostBase = platform::fs::HostPath(base.substr(0, base.size() - 1));
    platform::fs::FindData data;
    HANDLE find = platform::fs::FindFirstFile(base + L"*", &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (IsScanCancelled())
            break;
        const std::wstring& name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (data.dwFileAttributes & kSkippedAttributes)
            continue;
        const std::wstring path = platform::text::ToLower(base + name);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            // Tested with its final backslash, so an excluded folder itself is
            // never entered, not only what lies below it.
            if (includeSubfolders && !IsExcluded(path + L"\\"))
                Walk(base + name, includeSubfolders, categories, bySize);
            continue;
        }
        if (!(categories & kDupOther) && !(CategoryOf(name) & categories))
            continue;
        SetScanProgress(kDupStageCollecting, path, -1.0, 1);
        const ULONGLONG size = (ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        if (size > 0 && hostBase)
            bySize[size].push_back(Entry{path, *hostBase / platform::text::ToUtf8(name), size});
    } while (platform::fs::FindNextFile(find, &data));
    platform::fs::FindClose(find);
}

void CDuplicateFileScanner::CompareSize(std::vector<Entry>& files, double& done, double total)
{
    const double sizeFraction = done / total;
    std::map<std::wstring, std::vector<Entry*>> byQuickKey;
    for (Entry& file : files) {
        if (IsScanCancelled())
            return;
        std::wstring key = QuickKey(file.host, file.size);
        SetScanProgress(kDupStageQuickKeys, file.path, sizeFraction, 0);
        byQuickKey[std::move(key)].push_back(&file);
    }
    for (auto& [key, candidates] : byQuickKey) {
        if (IsScanCancelled())
            return;
        if (candidates.size() == 1) {
            done += 1;
            continue;
        }
        // Digests of one set may be taken side by side; they are reported and
        // grouped in the walk's order afterwards, so the result is the same.
        std::vector<std::wstring> digests(candidates.size());
        const ULONGLONG setBytes = candidates.front()->size * candidates.size();
        const unsigned threads =
            setBytes < kParallelDigestBytes
                ? 1u
                : std::min<unsigned>({unsigned(candidates.size()), kMaxDigestThreads,
                                      std::max(1u, std::thread::hardware_concurrency())});
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (std::size_t i; (i = next.fetch_add(1)) < candidates.size();)
                digests[i] = DigestText(candidates[i]->host, &m_cancel);
        };
        if (threads > 1) {
            std::vector<std::jthread> pool;
            for (unsigned t = 1; t < threads; ++t)
                pool.emplace_back(work);
            work();
        } else {
            work();
        }
        std::map<std::wstring, std::vector<Entry*>> byDigest;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (IsScanCancelled())
                return;
            done += 1;
            SetScanProgress(kDupStageDigests, candidates[i]->path, done / total, 0);
            // Files that could not be read are not known to be equal.
            if (!digests[i].empty())
                byDigest[digests[i]].push_back(candidates[i]);
        }
        for (auto& [digest, same] : byDigest) {
            if (IsScanCancelled())
                return;
            if (same.size() < 2)
                continue;
            AddDuplicates(DWORD(same.size()));
            CDuplicateFileList group;
            const std::wstring& first = same.front()->path;
            group.category = CategoryOf(first.substr(first.rfind(L'\\') + 1));
            group.made = 1;
            for (const Entry* entry : same)
                group.paths.push_back(entry->path);
            group.md5 = digest;
            group.size = same.front()->size;
            AddDuplicateGroup(group);
        }
    }
}

void CDuplicateFileScanner::Run(std::wstring folder, bool includeSubfolders, DWORD categories)
{
    if (categories != 0) {
        std::map<ULONGLONG, std::vector<Entry>> bySize;
        Walk(folder, includeSubfolders, categories, bySize);
        if (!IsScanCancelled()) {
            double total = 0;
            for (const auto& [size, files] : bySize)
                total += double(files.size());
            double done = 0;
            for (auto& [size, files] : bySize) {
                if (IsScanCancelled())
                    break;
                if (files.size() == 1) {
                    done += 1;
                    continue;
                }
                CompareSize(files, done, total);
            }
        }
    }
    Finish();
}
