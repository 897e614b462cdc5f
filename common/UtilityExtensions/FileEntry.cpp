// FileEntry.cpp - file entries and their read-only mappings.
//
// A range is copied out of the mapping under a guard: when the file shrinks
// behind the mapping or the medium fails, touching the lost pages raises
// SIGBUS, which the guard turns into a failed read instead of a crash. Any
// other SIGBUS goes on to the handler that was there before.
#include "FileEntry.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/hostfile.h"

namespace fs = platform::fs;

namespace {

// A file of any size is read through a view of at most this many bytes that
// moves with the reads, so address space stays bounded.
std::atomic<std::size_t> g_windowBytes{std::size_t(64) << 20};

thread_local sigjmp_buf* t_copyGuard = nullptr;
struct sigaction g_previousBusAction;
std::once_flag g_guardInstalled;

void OnBusError(int sig, siginfo_t* info, void* context)
{
    if (sigjmp_buf* guard = t_copyGuard) {
        t_copyGuard = nullptr;
        siglongjmp(*guard, 1);
    }
    const struct sigaction& prev = g_previousBusAction;
    if (prev.sa_flags & SA_SIGINFO) {
        if (prev.sa_sigaction) {
            prev.sa_sigaction(sig, info, context);
            return;
        }
    } else if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
        return;
    }
    // Nobody else handles it: the fault repeats on return and ends the
    // process the default way.
    ::signal(sig, SIG_DFL);
}

void InstallGuard()
{
    struct sigaction action {};
    action.sa_sigaction = &OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previousBusAction);
}

// memcpy that reports a fault on the source pages as false.
bool GuardedCopy(void* destination, const void* source, std::size_t count)
{
    std::call_once(g_guardInstalled, InstallGuard);
    sigjmp_buf guard;
    if (sigsetjmp(guard, 1) != 0)
        return false;
    t_copyGuard = &guard;
    std::memcpy(destination, source, count);
    t_copyGuard = nullptr;
    return true;
}

void LowerAscii(std::wstring& text)
{
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c - L'A' + L'a');
    }
}

} // namespace

CFileEntry::CFileEntry(const std::wstring& path, BOOL isDirectory) : m_path(path), m_isDirectory(isDirectory)
{
    LowerAscii(m_path);
}

CFileEntry::~CFileEntry()
{
    // Callers unmap what they map; one that forgot must not leave the file
    // open (and its sharing held) for the rest of the process.
    Unmap();
}

void CFileEntry::SetPath(const std::wstring& path)
{
    if (!NoThrow([&] {
            std::wstring copy = path;
            LowerAscii(copy);
            m_path = std::move(copy);
        })) {
        // Keeping the old path would have the caller act on the wrong file;
        // an empty one names none, and every use of it fails.
        m_path.clear();
        platform::debug::OutputF(L"CFileEntry::SetPath: out of memory, the entry names no file\n");
    }
}

void CFileEntry::SetSize(DWORD low, DWORD high)
{
    m_sizeLow = low;
    m_sizeHigh = high;
}

LONGLONG CFileEntry::GetSize()
{
    return LONGLONG((ULONGLONG(m_sizeHigh) << 32) | m_sizeLow);
}

void CFileEntry::SetHostPath(const std::string& host)
{
    if (!NoThrow([&] { m_host = host; })) {
        // As SetPath: an entry that lost its name names no file.
        m_path.clear();
        m_host.clear();
    }
}

BOOL CFileEntry::Map()
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (m_mapped)
            return TRUE;
        std::filesystem::path host;
        if (!m_host.empty())
            host = m_host;
        else if (!fs::ToHostPath(m_path, host))
            return FALSE;
        // The layer's opening holds the read sharing that other openings in
        // this process are checked against. A walked file whose Windows path
        // cannot name it (or names another file) has no such opening: no
        // other opening by a Windows path can reach it either.
        const auto named = m_host.empty() ? std::optional<std::filesystem::path>(host) : fs::HostPath(m_path);
        const bool byWindowsPath = named && *named == host;
        fs::ScopedFile file(byWindowsPath ? fs::CreateFile(m_path, GENERIC_READ, FILE_SHARE_READ,
                                                           OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN)
                                          : INVALID_HANDLE_VALUE);
        if (byWindowsPath ? !file.IsValid() : m_host.empty())
            return FALSE;
        struct stat st {};
        // A FIFO, a device or a file of the kernel's views named by the
        // machine must not hold the scan: only a plain file is opened, and
        // the open never waits. A walked file is never reached through a link.
        const int fd = platform::hostfile::OpenRegularForReading(host, m_host.empty() ? 0 : O_NOFOLLOW, &st);
        if (fd < 0)
            return FALSE;
        // The known size, or with the size unknown (or 0, which asks for
        // everything) the whole file. An empty file has nothing to map, and more
        // than the file holds cannot be read.
        const ULONGLONG fileBytes = ULONGLONG(st.st_size);
        const ULONGLONG readable = (GetSize() <= 0) ? fileBytes : ULONGLONG(GetSize());
        m_fd = fd;
        m_readable = readable;
        if (fileBytes == 0 || readable > fileBytes || !MoveWindow(0)) {
            ::close(fd);
            m_fd = -1;
            m_readable = 0;
            return FALSE;
        }
        m_file = file.Release();
        m_mapped = TRUE;
        return TRUE;
    });
}

void CFileEntry::SetWindowBytes(std::size_t bytes)
{
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    g_windowBytes = bytes < page ? page : bytes / page * page;
}

bool CFileEntry::MoveWindow(ULONGLONG offset)
{
    const ULONGLONG window = g_windowBytes.load();
    const ULONGLONG start = offset / window * window;
    if (m_view && start == m_viewOffset)
        return true;
    if (m_view) {
        ::munmap(const_cast<BYTE*>(m_view), m_viewBytes);
        m_view = nullptr;
        m_viewBytes = 0;
    }
    if (start >= m_readable)
        return false;
    const std::size_t bytes = std::size_t(std::min<ULONGLONG>(window, m_readable - start));
    void* view = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, m_fd, off_t(start));
    if (view == MAP_FAILED)
        return false;
    ::madvise(view, bytes, MADV_SEQUENTIAL);
    m_view = static_cast<const BYTE*>(view);
    m_viewOffset = start;
    m_viewBytes = bytes;
    return true;
}

BOOL CFileEntry::Unmap()
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!m_mapped)
            return FALSE;
        if (m_view)
            ::munmap(const_cast<BYTE*>(m_view), m_viewBytes);
        ::close(m_fd);
        if (m_file != INVALID_HANDLE_VALUE && m_file != nullptr)
            fs::CloseHandle(m_file);
        m_view = nullptr;
        m_viewBytes = 0;
        m_viewOffset = 0;
        m_readable = 0;
        m_fd = -1;
        m_file = nullptr;
        m_mapped = FALSE;
        return TRUE;
    });
}

BOOL CFileEntry::ReadRange(void* destination, ULONGLONG offset, ULONGLONG count)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        if (!m_mapped)
            return FALSE;
        const LONGLONG size = GetSize();
        if (size < 0 || count > ULONGLONG(size) || offset > ULONGLONG(size) - count)
            return FALSE;
        if (count > m_readable || offset > m_readable - count)
            return FALSE;
        if (count == 0)
            return TRUE;
        if (!destination)
            return FALSE;
        // Bytes past the file's present end read as zeros within its last page
        // and fault beyond it: a file that shrank fails the read either way.
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || offset + count > ULONGLONG(st.st_size))
            return FALSE;
        auto* out = static_cast<BYTE*>(destination);
        while (count > 0) {
            if (!MoveWindow(offset))
                return FALSE;
            const ULONGLONG inView = offset - m_viewOffset;
            const ULONGLONG piece = std::min<ULONGLONG>(count, m_viewBytes - inView);
            if (!GuardedCopy(out, m_view + inView, std::size_t(piece)))
                return FALSE;
            out += piece;
            offset += piece;
            count -= piece;
        }
        return TRUE;
    });
}
