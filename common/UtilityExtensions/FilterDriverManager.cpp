// FilterDriverManager.cpp - the filter-driver client over the driver's port.
//
// Everything the driver sends is checked before use: a short, oversized or
// malformed notification, a name outside the frame or the name buffer, and a
// volume index outside the attached volumes get an error reply (status
// ERROR_INVALID_PARAMETER, verdict 0) when a reply is wanted, and are never
// scanned. Answers of the wrong size fail their request.
#include "FilterDriverManager.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "ISwitchyard.h"
#include "platform/debug.h"
#include "platform/fs.h"
#include "platform/prefix.h"
#include "platform/text.h"

namespace stdfs = std::filesystem;

namespace filterport {

namespace {

// The port is a socket at the prefix root, in the folder named here, under the name below; Present
// checks that folder and that socket before any connection is tried.
constexpr char kPortFolder[] = "filter-port";
constexpr char kPortName[] = "TrelmFltr";

// Opens one sequenced-packet Unix socket to `path` and hands the descriptor out only when the
// process serving it runs as this process's effective user; on every failure the socket is closed
// and `out` is left as it was.
bool ConnectOne(const std::string& path, int* out)
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must hold the path and its closing NUL, so a path as long as the field itself is
    // refused rather than cut short.
    if (path.size() >= sizeof(address.sun_path)) {
        ::close(fd);
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // SO_PEERCRED gives the credentials of the process that created the listening end; a port
    // served by another user is refused even when connect succeeds.
    ucred peer{};
    socklen_t length = sizeof(peer);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    *out = fd;
    return true;
}

} // namespace

std::string PortPath()
{
    return (platform::prefix::Root() / kPortFolder / kPortName).string();
}

std::string Port::PortPath()
{
    return filterport::PortPath();
}

// lstat does not follow links, so a symbolic link standing in for the folder or the socket fails
// the S_ISDIR or S_ISSOCK test below.
bool Port::Present()
{
    const stdfs::path socket = PortPath();
    struct stat folder {
    }, port{};
    if (::lstat(socket.parent_path().c_str(), &folder) != 0 || ::lstat(socket.c_str(), &port) != 0)
        return false;
    // Only this user may enter the folder, and the port is this user's.
    return S_ISDIR(folder.st_mode) && folder.st_uid == ::geteuid() && (folder.st_mode & 077) == 0 &&
           S_ISSOCK(port.st_mode) && port.st_uid == ::geteuid();
}

// Two connections to the same path: m_messages carries the driver's notifications and this side's
// replies, m_requests carries requests and their answers, so an answer is never mistaken for a
// notification. When the second connect fails, ~Port closes the first as the shared_ptr goes.
std::shared_ptr<Port> Port::Connect()
{
    if (!Present())
        return nullptr;
    auto port = std::make_shared<Port>();
    const std::string path = PortPath();
    if (!ConnectOne(path, &port->m_messages) || !ConnectOne(path, &port->m_requests))
        return nullptr;
    return port;
}

Port::~Port()
{
    if (m_messages >= 0)
        ::close(m_messages);
    if (m_requests >= 0)
        ::close(m_requests);
}

// One request and, when answerSize is nonzero, exactly one answer packet, both under m_requestLock
// so concurrent callers cannot take each other's answers. MSG_NOSIGNAL turns a closed peer into a
// failed send instead of a SIGPIPE.
bool Port::Send(const std::vector<std::uint8_t>& request, void* answer, std::size_t answerSize)
{
    if (request.empty())
        return false;
    std::lock_guard lock(m_requestLock);
    if (::send(m_requests, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        return false;
    if (answerSize == 0)
        return true;
    std::vector<std::uint8_t> buffer(answerSize);
    // MSG_TRUNC gives the packet's real size, so a longer answer is seen too.
    const ssize_t n = ::recv(m_requests, buffer.data(), buffer.size(), MSG_TRUNC);
    // With answerSize 4, a 6-byte packet gives n 6 and a 2-byte packet gives n 2; both fail, and
    // `answer` is written only on an exact match.
    if (n != ssize_t(answerSize))
        return false;
    std::memcpy(answer, buffer.data(), answerSize);
    return true;
}

// Replies go back on the channel the notifications came from; true only when the whole packet was
// sent.
bool Port::Reply(const std::vector<std::uint8_t>& reply)
{
    return ::send(m_messages, reply.data(), reply.size(), MSG_NOSIGNAL) == ssize_t(reply.size());
}

} // namespace filterport

namespace {

// The status of every refusal reply; such replies carry verdict 0.
constexpr std::uint32_t kStatusInvalid = ERROR_INVALID_PARAMETER;

void Debug(const std::wstring& line)
{
    platform::debug::Output(line);
}

// The name the verdict cache keys: the path without its drive designator.
std::wstring CacheName(IFileEntry* file)
{
    // A null entry or a null path both give an empty name. "C:\dir\a.exe" gives "\dir\a.exe"; a
    // path shorter than two characters gives an empty name.
    const wchar_t* path = file ? file->GetPath() : nullptr;
    const std::wstring text = path ? path : L"";
    return text.size() >= 2 ? text.substr(2) : std::wstring();
}

} // namespace

// ------------------------------------------------------------- file entry

CFilterDriverFileEntry::CFilterDriverFileEntry(std::wstring path, std::shared_ptr<filterport::Port> port,
                                               const filterport::Notification& record)
    : m_path(platform::text::ToUpper(std::move(path))), m_port(std::move(port)), m_fileIdA(record.fileIdA),
      m_fileIdB(record.fileIdB), m_size(record.fileSize)
{
}

// Bytes come from the driver by the two file ids, not by opening the path. The bound is written as
// count > m_size - offset so offset + count cannot overflow: with m_size 100, offset 100 and count
// 0 pass, offset 90 and count 11 fail. Count is capped to fit the request's 32-bit field, and the
// read fails unless exactly `count` bytes come back.
BOOL CFilterDriverFileEntry::ReadRange(void* destination, ULONGLONG offset, ULONGLONG count)
{
    return NoThrow<BOOL>(FALSE, [&]() -> BOOL {
        // A range that ends exactly at the size is allowed.
        if (!destination || offset > m_size || count > m_size - offset || count > 0xFFFFFFFFull || !m_port)
            return 0;
        const auto request =
            filterport::BuildReadRangeRequest(m_fileIdA, m_fileIdB, offset, std::uint32_t(count));
        return m_port->Send(request, destination, std::size_t(count)) ? 1 : 0;
    });
}

// ---------------------------------------------------------------- manager

CFilterDriverManager::Context::~Context()
{
    // Closes both ends of the stop pipe; negative entries are skipped.
    for (int fd : stopPipe)
        if (fd >= 0)
            ::close(fd);
}

// Order matters: the message thread is stopped and joined, then any attach worker, then the
// threads earlier non-waiting stops left running.
CFilterDriverManager::~CFilterDriverManager()
{
    // Threads are joined before the object goes, whatever its user did.
    if (m_monitoring)
        StopMonitoring(TRUE);
    {
        std::lock_guard lock(m_workerLock);
        if (m_worker.joinable())
            m_worker.join();
    }
    m_retired.JoinAll();
}

void CFilterDriverManager::Initialize(ISwitchyard* host, IFilterScanCallback* callback)
{
    NoThrow([&] {
        m_files = Ref<IFileUtil>::Adopt(GetExtService<IFileUtil>(host, IID_IFileUtil));
        m_callback = callback;
    });
}

// Returns 1 only when a new message thread was started; a call while already monitoring returns 0
// and changes nothing.
LONG CFilterDriverManager::StartMonitoringDriver()
{
    if (m_monitoring)
        return 0;
    Debug(L"CFilterDriverManager : StartMonitoringDriver : Attempting FilterLoad\n");
    if (!filterport::Port::Present()) {
        Debug(L"CFilterDriverManager : StartMonitoringDriver : FilterLoad failed\n");
        return 0;
    }
    auto port = filterport::Port::Connect();
    if (!port) {
        Debug(L"CFilterDriverManager : StartMonitoringDriver : FilterConnectCommunicationPort failed\n");
        return 0;
    }
    // Threads left running by StopMonitoring(FALSE) already have their stop flag set and a wake
    // byte in their pipe, so they end and are joined here before a new context is made.
    m_retired.JoinAll();
    auto context = std::make_shared<Context>();
    // Port and context are published before the thread starts; the thread gets its own shared_ptr
    // to the context, so it keeps context and port alive after m_context is reset.
    if (::pipe2(context->stopPipe, O_CLOEXEC) != 0)
        return 0;
    context->port = port;
    m_port = port;
    m_context = context;
    if (!NoThrow(
            [&] { m_messageThread = std::jthread(&CFilterDriverManager::MessageThread, this, context); })) {
        // When the thread cannot start, the connection closes as the last shared_ptr to the port
        // goes.
        m_context.reset();
        m_port.reset();
        return 0;
    }
    m_monitoring = true;
    return 1;
}

// Waits on the message channel and on the stop pipe together and handles one packet per turn,
// synchronously, so notifications are processed one at a time in arrival order. The loop ends on
// the stop flag, a wake byte, a poll error other than EINTR, a closed or failing channel, or an
// exception out of ProcessRequest.
void CFilterDriverManager::MessageThread(std::shared_ptr<Context> context)
{
    std::vector<std::uint8_t> buffer(filterport::kNotificationBufferSize);
    const int channel = context->port->MessageChannel();
    while (!context->stop) {
        pollfd waits[2] = {{channel, POLLIN, 0}, {context->stopPipe[0], POLLIN, 0}};
        Debug(L"FilterDriverThread : Before wait for multiple objects\n");
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            Debug(L"FilterDriverThread : ERROR!\n");
            break;
        }
        Debug(L"FilterDriverThread : After wait for multiple objects\n");
        if (context->stop || (waits[1].revents & POLLIN))
            break;
        Debug(L"FilterDriverThread : Get Message\n");
        const ssize_t n = ::recv(channel, buffer.data(), buffer.size(), MSG_TRUNC);
        // Zero means the driver closed its end of the connection.
        if (n <= 0) {
            Debug(L"FilterDriverThread : ERROR!\n");
            break;
        }
        if (!NoThrow([&] {
                Debug(L"FilterDriverThread : Before Process Request call\n");
                // A packet longer than the buffer arrives cut short: it is
                // handled as too long.
                ProcessRequest(buffer.data(), std::size_t(n));
                Debug(L"FilterDriverThread : After Process Request call\n");
            })) {
            Debug(L"FilterDriverThread : FilterDriverThread has crashed. Unloading driver\n");
            break;
        }
    }
}

// The context's port is preferred, so replies go over the connection the notification came on.
// Every refusal replies except for a frame too short to parse, and only when the notification asks
// for a reply; the reply keeps the scan flag so its shape matches the command.
void CFilterDriverManager::ProcessRequest(const std::uint8_t* frame, std::size_t size)
{
    Debug(L"CFilterDriverManager : ProcessRequest\n");
    std::shared_ptr<filterport::Port> port = m_context ? m_context->port : m_port;
    filterport::Notification note;
    const filterport::FrameError error = filterport::ParseNotification(frame, size, &note);
    const bool scan = note.command == filterport::kCommandScanFile;
    auto refuse = [&](const wchar_t* why) {
        Debug(std::wstring(L"CFilterDriverManager : bad notification: ") + why + L"\n");
        if (error != filterport::FrameError::TooShort && !note.NoReplyWanted() && port)
            port->Reply(filterport::BuildReply(note.messageId, kStatusInvalid, scan, 0));
    };
    switch (error) {
    case filterport::FrameError::None:
        break;
    case filterport::FrameError::TooShort:
        return refuse(L"too short");
    case filterport::FrameError::TooLong:
        return refuse(L"too long");
    case filterport::FrameError::NoFileRecord:
        return refuse(L"no file record");
    case filterport::FrameError::NameOutside:
        return refuse(L"name outside the frame");
    case filterport::FrameError::OddNameLength:
        return refuse(L"odd name length");
    case filterport::FrameError::NameTooLong:
        return refuse(L"name too long");
    }
    if (!scan) {
        Debug(L"CFilterDriverManager : Default\n");
        if (!note.NoReplyWanted() && port)
            port->Reply(filterport::BuildReply(note.messageId, 0, false, 0));
        return;
    }
    Debug(L"CFilterDriverManager : ScanFile\n");
    std::wstring designator;
    {
        std::lock_guard lock(m_volumeLock);
        // Slot 0 is never used: with m_volumeCount 3 only indexes 1 and 2 are accepted. The
        // designator is copied under the lock because WalkVolumes may rewrite it.
        if (note.volumeIndex >= 1 && note.volumeIndex < std::uint32_t(m_volumeCount))
            designator = m_volumes[note.volumeIndex].designator;
        else
            return refuse(L"volume index outside the attached volumes");
    }
    Debug(L"CFilterDriverManager : Copy the name\n");
    const std::wstring fullPath = designator + note.name;
    Debug(fullPath + L"\n");
    LONG verdict = 0;
    bool infected = false;
    // The same scratch buffer goes to ScanFile and then to CleanFile, so CleanFile sees what
    // ScanFile left in it.
    std::vector<wchar_t> scratch(2050, L'\0');
    if (m_callback) {
        auto entry = Ref<CFilterDriverFileEntry>::Adopt(new CFilterDriverFileEntry(fullPath, port, note));
        infected = m_callback->ScanFile(entry.get(), scratch.data()) != 0;
        // Verdict 0 when there is no callback, 1 clean, 2 infected. The reply is sent before
        // CleanFile runs, so the driver is not held waiting while the file is cleaned.
        verdict = infected ? 2 : 1;
    }
    if (!note.NoReplyWanted()) {
        Debug(L"CFilterDriverManager : Reply message\n");
        if (port)
            port->Reply(filterport::BuildReply(note.messageId, 0, true, std::uint32_t(verdict)));
    } else {
        Debug(L"CFilterDriverManager : Should NOT get here\n");
    }
    if (infected && m_callback) {
        Debug(L"CFilterDriverManager : Clean File\n");
        m_callback->CleanFile(platform::text::ToUpper(fullPath).c_str(), scratch.data());
    }
}

// With attach false this only logs each drive. With attach true, a fixed drive whose device is
// already listed has its designator refreshed; any other gets an attach request at the next index
// and is recorded, raising the count, only when the driver answers zero. The lock is not held
// during Send, so notifications are not blocked on the driver's round trip.
void CFilterDriverManager::WalkVolumes(bool attach)
{
    for (const platform::fs::Drive& drive : platform::fs::Drives()) {
        const std::wstring designator = std::wstring(1, drive.letter) + L":";
        const std::wstring device = L"\\\\.\\" + designator;
        Debug(L"CFilterDriverManager : ProcessVolume\n");
        Debug(device + L"\n");
        const DWORD type = platform::fs::GetDriveType(designator + L"\\");
        Debug(L"CFilterDriverManager : ProcessVolume : GetDriveType == " + std::to_wstring(type) + L"\n");
        if (type != DRIVE_FIXED || !attach)
            continue;
        LONG index = 0;
        {
            std::lock_guard lock(m_volumeLock);
            bool listed = false;
            for (LONG i = 1; i < m_volumeCount; ++i)
                if (m_volumes[std::size_t(i)].device == device) {
                    m_volumes[std::size_t(i)].designator = designator;
                    listed = true;
                }
            if (listed)
                continue;
            index = m_volumeCount;
        }
        if (index > kVolumeSlots) {
            Debug(L"CFilterDriverManager : volume table full, not attached: " + device + L"\n");
            continue;
        }
        Debug(L"CFilterDriverManager : InitializeFilterInterface\n");
        std::uint8_t answer[4] = {};
        if (m_port &&
            m_port->Send(filterport::BuildAttachRequest(std::uint32_t(index), designator), answer, 4) &&
            filterport::ReadU32(answer) == 0) {
            std::lock_guard lock(m_volumeLock);
            m_volumes[std::size_t(index)] = {device, designator};
            m_volumeCount = index + 1;
        }
    }
}

void CFilterDriverManager::AttachVolumes()
{
    NoThrow([&] {
        if (m_monitoring)
            WalkVolumes(true);
    });
}

// The attach worker is joined first, then the stop flag is set and the wake byte written, so the
// message thread wakes even while blocked in poll. m_port is dropped, but a retired thread still
// holds the port through its context.
void CFilterDriverManager::StopMonitoring(BOOL wait)
{
    NoThrow([&] {
        if (!m_monitoring)
            return;
        {
            // An attach worker must not use the port while it goes.
            std::lock_guard lock(m_workerLock);
            if (m_worker.joinable())
                m_worker.join();
        }
        WalkVolumes(false);
        if (m_context) {
            m_context->stop = true;
            const char wake = 1;
            [[maybe_unused]] const ssize_t n = ::write(m_context->stopPipe[1], &wake, 1);
            if (m_messageThread.joinable()) {
                if (wait)
                    m_messageThread.join();
                else
                    // The thread keeps its context (and the port) until it ends;
                    // it is joined at the next start or when the client goes.
                    m_retired.Adopt(std::move(m_messageThread));
            }
            m_context.reset();
        }
        m_port.reset();
        m_monitoring = false;
    });
}

LONG CFilterDriverManager::QueryVerdictCache(IFileEntry* file)
{
    return NoThrow<LONG>(-1, [&]() -> LONG {
        // The local copy holds the port for the whole call.
        auto port = m_port;
        if (!m_monitoring || !port)
            return -1;
        std::uint8_t answer[4] = {};
        if (!port->Send(filterport::BuildLookupRequest(CacheName(file)), answer, 4))
            return -1;
        return LONG(filterport::ReadU32(answer));
    });
}

void CFilterDriverManager::AddToVerdictCache(IFileEntry* file, DWORD value)
{
    NoThrow([&] {
        auto port = m_port;
        // No answer is read: answerSize 0 makes Send return after the request goes out.
        if (m_monitoring && port)
            port->Send(filterport::BuildAddRequest(CacheName(file), value), nullptr, 0);
    });
}

void CFilterDriverManager::FlushVerdictCache()
{
    NoThrow([&] {
        auto port = m_port;
        if (!m_monitoring || !port)
            return;
        // One flush request per attached slot, from 1 up to the count less one.
        for (LONG i = 1; i < VolumeCount(); ++i)
            port->Send(filterport::BuildFlushRequest(std::uint32_t(i)), nullptr, 0);
    });
}

void CFilterDriverManager::StartWorker()
{
    if (!m_monitoring)
        return;
    // Joining the previous worker first keeps to one attach worker at a time.
    std::lock_guard lock(m_workerLock);
    if (m_worker.joinable())
        m_worker.join();
    // No thread: nothing is attached.
    NoThrow([&] { m_worker = std::thread([this] { AttachVolumes(); }); });
}

// Every Suspend that leaves the count positive notifies: going 0 to 1 and 1 to 2 both call
// OnSuspend.
void CFilterDriverManager::Suspend()
{
    NoThrow([&] {
        LONG count = 0;
        {
            std::lock_guard lock(m_suspendLock);
            count = ++m_suspendCount;
        }
        if (count > 0 && m_callback)
            m_callback->OnSuspend();
    });
}

void CFilterDriverManager::Resume()
{
    NoThrow([&] {
        LONG count = 0;
        {
            std::lock_guard lock(m_suspendLock);
            count = --m_suspendCount;
        }
        // From 2 to 1 there is no notice; from 1 to 0 OnResume is called with the count read
        // again, which a Suspend in between may have raised.
        if (count > 0 || !m_callback)
            return;
        {
            // The notice carries the count as it is now, read again.
            std::lock_guard lock(m_suspendLock);
            count = m_suspendCount;
        }
        m_callback->OnResume(count);
    });
}
