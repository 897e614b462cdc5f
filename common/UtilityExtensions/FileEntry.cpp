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

#include <cstring>
#include <mutex>
#include <new>

#include "platform/fs.h"
#include "platform/hostfile.h"

namespace fs = platform::fs;

namespace {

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
    try {
        std::wstring copy = path;
        LowerAscii(copy);
        m_path = std::move(copy);
    } catch (const std::bad_alloc&) {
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

BOOL CFileEntry::Map()
{
    if (m_mapped)
        return TRUE;
    HANDLE file =
        fs::CreateFile(m_path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN);
    if (file == INVALID_HANDLE_VALUE)
        return FALSE;
    std::filesystem::path host;
    int fd = -1;
    struct stat st {};
    // A FIFO or device named by the machine must not hold the scan: only a
    // regular file is opened, and the open never waits.
    if (fs::ToHostPath(m_path, host))
        fd = platform::hostfile::OpenRegularForReading(host);
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        fs::CloseHandle(file);
        return FALSE;
    }
    // The known size's low half, as a view of that many bytes; with the size
    // unknown (or a low half of 0, which asks for everything) the whole file.
    // An empty file has nothing to map, and a view longer than the file
    // cannot be made.
    const std::size_t fileBytes = std::size_t(st.st_size);
    std::size_t viewBytes = (GetSize() < 0 || m_sizeLow == 0) ? fileBytes : std::size_t(m_sizeLow);
    void* view = MAP_FAILED;
    if (fileBytes > 0 && viewBytes <= fileBytes)
        view = ::mmap(nullptr, viewBytes, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        ::close(fd);
        fs::CloseHandle(file);
        return FALSE;
    }
    ::madvise(view, viewBytes, MADV_SEQUENTIAL);
    m_file = file;
    m_fd = fd;
    m_view = static_cast<const BYTE*>(view);
    m_viewBytes = viewBytes;
    m_mapped = TRUE;
    return TRUE;
}

BOOL CFileEntry::Unmap()
{
    if (!m_mapped)
        return FALSE;
    ::munmap(const_cast<BYTE*>(m_view), m_viewBytes);
    ::close(m_fd);
    fs::CloseHandle(m_file);
    m_view = nullptr;
    m_viewBytes = 0;
    m_fd = -1;
    m_file = nullptr;
    m_mapped = FALSE;
    return TRUE;
}

BOOL CFileEntry::ReadRange(void* destination, ULONGLONG offset, ULONGLONG count)
{
    if (!m_mapped)
        return FALSE;
    const LONGLONG size = GetSize();
    if (size < 0 || count > ULONGLONG(size) || offset > ULONGLONG(size) - count)
        return FALSE;
    if (count > m_viewBytes || offset > m_viewBytes - count)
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
    return GuardedCopy(destination, m_view + offset, std::size_t(count)) ? TRUE : FALSE;
}
