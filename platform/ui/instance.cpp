// instance.cpp - the single-instance lock and the command hand-over.
#include "platform/ui/instance.h"

#include "platform/debug.h"
#include "platform/hostfile.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "platform/ui/messages.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::ui {

namespace {

namespace stdfs = std::filesystem;

// Keeps one running instance per name in a machine prefix and lets a later start hand its command
// to that instance. InstanceLock::Acquire holds an exclusive flock on a lock file in a private
// instance folder of this user. The lock holder serves a local socket in the same folder through
// HandOverServer::Listen. A later start connects with HandOverClient::Find, which checks that the
// peer is this user, and sends one frame: version, kind, two zero bytes, message and payload
// length (little-endian), then the payload. The server checks the frame against the forms allowed
// through AllowSend, AllowPost, AllowCopyData and AllowRestore, delivers it to its target as a
// window message, and answers every kind but Post with the handler's 8-byte result; each
// connection carries one frame only.
DWORD FromErrno(int e)
{
    // Maps a POSIX error to the nearest Windows code; any errno not listed, such as EACCES or
    // ELOOP, becomes ERROR_ACCESS_DENIED.
    switch (e) {
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EROFS:
        return ERROR_WRITE_PROTECT;
    case ENOSPC:
    case EDQUOT:
        return ERROR_DISK_FULL;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

// The machine's instance folder, opened (O_PATH) once it is known to be a
// real folder of this user that nobody else may enter; -1 with `error` set
// otherwise. `create` makes it (mode 0700) in a machine that has none yet;
// a prefix that is not a machine yet (missing or empty) gets none, so it is
// still made whole by the first start.
int OpenInstanceFolder(bool create, DWORD& error, std::string* path = nullptr)
{
    const stdfs::path root = prefix::Root();
    if (prefix::NeedsCreating(root)) {
        error = ERROR_PATH_NOT_FOUND;
        return -1;
    }
    const std::string folder = (root / kInstanceFolderName).string();
    // EEXIST is not an error here, because the open and fstat below decide whether what already
    // exists may be used.
    if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = FromErrno(errno);
        return -1;
    }
    // O_NOFOLLOW makes a symlink in the folder's place fail the open, so it is never followed;
    // O_PATH gives a handle good only as a directory descriptor and for fstat.
    const int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
        return -1;
    }
    struct stat st {};
    // Any group or other permission bit rejects the folder: mode 0750 fails, 0700 passes.
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        // Somebody else's, or open to others: never take a lock or a command
        // through it.
        debug::Output(L"instance: " + text::FromUtf8(folder) + L" is not a private folder of this user");
        ::close(fd);
        error = ERROR_ACCESS_DENIED;
        return -1;
    }
    // The path is written only on success, so callers leave it untouched on failure.
    if (path != nullptr)
        *path = folder;
    return fd;
}

// The socket address of `file` in the folder open as `dirfd`: its path when
// that fits an address, else the same file reached through this process's
// open folder, which stays short however deep the machine lies (the folder
// must stay open while the address is used).
std::string SocketAddress(const std::string& folder, int dirfd, const std::string& file)
{
    std::string direct = folder + "/" + file;
    // The strict comparison keeps a byte for the terminating NUL: with Linux's 108-byte sun_path,
    // a 107-character path is used as it stands and a 108-character one goes through /proc.
    if (direct.size() < sizeof(sockaddr_un::sun_path))
        return direct;
    // /proc/self/fd/N resolves to the folder through this process's descriptor, so the address
    // stays short however long the folder's path is.
    return "/proc/self/fd/" + std::to_string(dirfd) + "/" + file;
}

std::string SocketFile(const std::wstring& name)
{
    return InstanceFileName(name) + ".sock";
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    // Little-endian: 0x01020304 is written as 04 03 02 01, and GetU32 reads it back in the same
    // order.
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

std::uint32_t GetU32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::vector<std::uint8_t> EncodeResult(LRESULT r)
{
    std::vector<std::uint8_t> out;
    // Going through an unsigned 64-bit value keeps every bit of a negative result: -1 becomes
    // eight 0xFF bytes, and SendRaw rebuilds it the same way.
    const auto v = static_cast<std::uint64_t>(r);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

} // namespace

std::wstring InstanceFolder()
{
    return (prefix::Root() / kInstanceFolderName).wstring();
}

std::string InstanceFileName(const std::wstring& name)
{
    std::string out;
    for (wchar_t c : name) {
        // Each character outside A-Z, a-z, 0-9, '.', '_' and '-' becomes one '_', including any
        // non-ASCII character: L"my app" gives "my_app".
        const bool keep = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                          c == L'.' || c == L'_' || c == L'-';
        out.push_back(keep ? static_cast<char>(c) : '_');
    }
    // An empty name gives "_" and ".x" gives "_.x", so the file name is never empty, hidden, "."
    // or "..".
    if (out.empty() || out[0] == '.')
        out.insert(out.begin(), '_');
    return out;
}

std::wstring InstanceLockFile(const std::wstring& name)
{
    // Builds the path only and creates nothing; Acquire uses it just for its message.
    return (stdfs::path(InstanceFolder()) / (InstanceFileName(name) + ".lock")).wstring();
}

// ---------------------------------------------------------------- the lock

InstanceLock::InstanceLock(std::wstring name) : name_(std::move(name)) {}

InstanceLock::~InstanceLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

DWORD InstanceLock::Acquire()
{
    // A second call made while the lock is held succeeds without taking it again.
    if (fd_ >= 0)
        return ERROR_SUCCESS;
    DWORD error = ERROR_SUCCESS;
    // The folder descriptor is needed only to open the lock relative to it and is closed right
    // after.
    const int folder = OpenInstanceFolder(true, error);
    if (folder < 0)
        return error;
    // Read-only is enough for the lock, and a machine on a read-only disk
    // is then still told apart from one another start holds.
    // Through the host-file gate: a FIFO or a device planted in the lock's
    // place must not hold the start at its open.
    const std::string file = InstanceFileName(name_) + ".lock";
    const int fd = hostfile::OpenRegularFileAt(folder, file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW, 0600);
    // errno is saved before close(), which may change it.
    const int openError = errno;
    ::close(folder);
    // EINVAL from the gate is treated as a lock that is not a plain file; every other failure is
    // mapped by FromErrno.
    if (fd < 0 && openError == EINVAL)
        debug::Output(L"instance: the lock " + InstanceLockFile(name_) + L" is not a plain file");
    if (fd < 0)
        return openError == EINVAL ? ERROR_OPEN_FAILED : FromErrno(openError);
    // LOCK_NB never waits: EWOULDBLOCK means another open of the lock holds it, reported as
    // ERROR_ALREADY_EXISTS; the lock lasts until the destructor closes fd_.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? ERROR_ALREADY_EXISTS : ERROR_ACCESS_DENIED;
    }
    fd_ = fd;
    return ERROR_SUCCESS;
}

// ------------------------------------------------------------------ frames

std::vector<std::uint8_t> EncodeHandOver(const HandOverFrame& frame)
{
    std::vector<std::uint8_t> out;
    out.push_back(kHandOverVersion);
    out.push_back(static_cast<std::uint8_t>(frame.kind));
    out.push_back(0);
    out.push_back(0);
    PutU32(out, frame.message);
    PutU32(out, static_cast<std::uint32_t>(frame.payload.size()));
    out.insert(out.end(), frame.payload.begin(), frame.payload.end());
    return out;
}

// ------------------------------------------------------------------ server

HandOverServer::HandOverServer(std::wstring name, QObject* target, QObject* parent)
    : QObject(parent), name_(std::move(name)), target_(target), expectedUid_(::geteuid())
{
}

HandOverServer::~HandOverServer()
{
    // The socket file goes by its address, which may lead through the folder
    // still open here.
    server_.reset();
    if (folderFd_ >= 0)
        ::close(folderFd_);
}

void HandOverServer::AllowSend(UINT message)
{
    // Validate accepts a Send frame only for a message listed here, so with nothing listed every
    // Send is dropped; AllowPost does the same for posts.
    sends_.insert(message);
}
void HandOverServer::AllowPost(UINT message)
{
    posts_.insert(message);
}
void HandOverServer::AllowCopyData(std::uintptr_t dwData, std::size_t maxPayload, PayloadCheck check)
{
    // The size limit is clamped to kHandOverMaxPayload, and a second call for the same dwData
    // replaces the earlier rule.
    copies_[dwData] = CopyRule{std::min(maxPayload, kHandOverMaxPayload), std::move(check)};
}
void HandOverServer::AllowRestore()
{
    restore_ = true;
}
void HandOverServer::SetExpectedUid(uid_t uid)
{
    // Peers are checked against this uid through SO_PEERCRED; it defaults to the server's own
    // effective uid.
    expectedUid_ = uid;
}
void HandOverServer::SetFrameTimeout(std::chrono::milliseconds timeout)
{
    frameTimeout_ = timeout;
}

std::wstring HandOverServer::SocketPath() const
{
    // The path is used for messages; the address actually listened on may lead through
    // /proc/self/fd instead.
    return (stdfs::path(InstanceFolder()) / SocketFile(name_)).wstring();
}

bool HandOverServer::Listen()
{
    // A second call returns the current listening state and opens nothing new.
    if (server_)
        return server_->isListening();
    DWORD error = ERROR_SUCCESS;
    std::string folder;
    // folderFd_ stays open for the server's lifetime because the address may lead through this
    // descriptor.
    folderFd_ = OpenInstanceFolder(true, error, &folder);
    if (folderFd_ < 0) {
        debug::OutputF(L"hand-over: no instance folder in the machine (%u)", error);
        return false;
    }
    const QString address = QString::fromStdString(SocketAddress(folder, folderFd_, SocketFile(name_)));
    // The folder admits this user alone, so the socket needs no rights of
    // its own.
    server_ = std::make_unique<QLocalServer>();
    if (!server_->listen(address)) {
        // Only the holder of the instance lock listens, so a socket file left
        // there belongs to an instance that is gone.
        QLocalServer::removeServer(address);
        if (!server_->listen(address)) {
            debug::Output(L"hand-over: cannot listen on " + SocketPath() + L": " +
                          server_->errorString().toStdWString());
            server_.reset();
            return false;
        }
    }
    connect(server_.get(), &QLocalServer::newConnection, this, &HandOverServer::OnNewConnection);
    return true;
}

bool HandOverServer::IsListening() const
{
    return server_ && server_->isListening();
}

void HandOverServer::OnNewConnection()
{
    // Drains every pending connection, since one signal may stand for several.
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Parented to the server, so a socket still open when the server goes is deleted with it.
        socket->setParent(this);
        struct ucred cred {};
        socklen_t len = sizeof cred;
        const int fd = static_cast<int>(socket->socketDescriptor());
        if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred ||
            cred.uid != expectedUid_) {
            Drop(socket, "peer is not this user");
            continue;
        }
        // An entry in buffers_ marks a connection still waiting for its frame; the timeout and
        // OnReadyRead act only on sockets that have one.
        buffers_[socket] = {};
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            buffers_.erase(socket);
            socket->deleteLater();
        });
        // A peer that does not finish its frame in time is cut off.
        QPointer<QLocalSocket> guard(socket);
        // The guard covers a socket already deleted when the timer fires; a socket whose frame was
        // handled or dropped no longer has an entry, so the timer does nothing.
        QTimer::singleShot(frameTimeout_, this, [this, guard] {
            if (guard && buffers_.count(guard.data()) != 0)
                Drop(guard.data(), "frame not complete in time");
        });
        // Bytes may have arrived before readyRead was connected, and no signal would announce
        // them.
        if (socket->bytesAvailable() > 0)
            OnReadyRead(socket);
    }
}

void HandOverServer::Drop(QLocalSocket* socket, const char* why)
{
    ++dropped_;
    debug::Output(L"hand-over: command dropped: " + text::FromUtf8(why));
    buffers_.erase(socket);
    // Disconnecting this object's slots first keeps abort() from running the disconnected handler
    // as well, so the socket is not erased and deleted a second time.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    emit CommandDropped();
}

void HandOverServer::OnReadyRead(QLocalSocket* socket)
{
    auto it = buffers_.find(socket);
    if (it == buffers_.end())
        return;
    std::vector<std::uint8_t>& buf = it->second;
    const QByteArray bytes = socket->readAll();
    buf.insert(buf.end(), bytes.begin(), bytes.end());
    // The total size is bounded before any parsing, so a peer cannot grow the buffer without
    // limit.
    if (buf.size() > kHandOverHeaderSize + kHandOverMaxPayload)
        return Drop(socket, "frame too long");
    if (buf.size() < kHandOverHeaderSize)
        return;
    // Bytes 2 and 3 are reserved and must be zero, as EncodeHandOver writes them.
    if (buf[0] != kHandOverVersion || buf[2] != 0 || buf[3] != 0)
        return Drop(socket, "unknown frame version");
    const std::uint32_t length = GetU32(&buf[8]);
    // Checked as soon as the header is in, because a header may announce more than allowed before
    // that much has arrived.
    if (length > kHandOverMaxPayload)
        return Drop(socket, "payload too long");
    if (buf.size() < kHandOverHeaderSize + length)
        return;
    // One frame per connection: with a 12-byte header and length 5, 17 bytes complete the frame,
    // and an 18th byte drops it.
    if (buf.size() > kHandOverHeaderSize + length)
        return Drop(socket, "bytes after the frame");

    HandOverFrame frame;
    // An unknown kind byte is cast as it is; Validate's switch matches no case and rejects it.
    frame.kind = static_cast<HandOverKind>(buf[1]);
    frame.message = GetU32(&buf[4]);
    frame.payload.assign(buf.begin() + kHandOverHeaderSize, buf.end());
    if (!Validate(frame))
        return Drop(socket, "command not among the listed forms");

    // The entry goes before dispatch so that the timeout cannot drop the socket while the handler
    // runs.
    buffers_.erase(socket);
    ++accepted_;
    // Dispatch runs the window's handler, which may run an event loop in which the socket is
    // deleted; the guard catches that.
    QPointer<QLocalSocket> guard(socket);
    const LRESULT result = Dispatch(frame);
    if (guard) {
        // A post gets no reply; its client sends without waiting for one.
        if (frame.kind != HandOverKind::Post) {
            const auto reply = EncodeResult(result);
            guard->write(reinterpret_cast<const char*>(reply.data()), static_cast<qint64>(reply.size()));
            guard->flush();
        }
        guard->disconnectFromServer();
    }
    emit CommandHandled();
}

bool HandOverServer::Validate(const HandOverFrame& frame) const
{
    switch (frame.kind) {
    case HandOverKind::Send:
        return frame.payload.empty() && sends_.count(frame.message) != 0;
    case HandOverKind::Post:
        return frame.payload.empty() && posts_.count(frame.message) != 0;
    case HandOverKind::Restore:
        // Restore carries neither a payload nor a message number, and needs AllowRestore to have
        // been called.
        return frame.payload.empty() && frame.message == 0 && restore_;
    case HandOverKind::CopyData: {
        auto it = copies_.find(frame.message);
        if (it == copies_.end() || frame.payload.size() > it->second.maxPayload)
            return false;
        // A rule without a check accepts any payload within its size limit.
        return !it->second.check || it->second.check(frame.payload);
    }
    }
    return false;
}

LRESULT HandOverServer::Dispatch(const HandOverFrame& frame)
{
    switch (frame.kind) {
    case HandOverKind::Send:
        // Only the message number crosses; wParam and lParam are always 0.
        return SendMessage(target_, frame.message, 0, 0);
    case HandOverKind::Post:
        PostMessage(target_, frame.message, 0, 0);
        return 0;
    case HandOverKind::CopyData: {
        COPYDATASTRUCT cds;
        // dwData carries the frame's 32-bit message field. The payload pointer is valid because
        // SendMessage runs the handler before it returns.
        cds.dwData = frame.message;
        cds.cbData = static_cast<DWORD>(frame.payload.size());
        // An empty payload gives a null lpData and cbData 0.
        cds.lpData = frame.payload.empty() ? nullptr : frame.payload.data();
        return SendMessage(target_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    }
    case HandOverKind::Restore: {
        // A hidden window is shown before the restore command, then raised and activated after the
        // handler has run.
        auto* window = qobject_cast<QWidget*>(target_);
        if (window != nullptr)
            window->show();
        const LRESULT r = SendMessage(target_, WM_SYSCOMMAND, SC_RESTORE, 0);
        if (window != nullptr) {
            window->raise();
            window->activateWindow();
        }
        return r;
    }
    }
    return 0;
}

// ------------------------------------------------------------------ client

HandOverClient::HandOverClient(std::unique_ptr<QLocalSocket> socket) : socket_(std::move(socket)) {}
HandOverClient::HandOverClient(HandOverClient&&) noexcept = default;
HandOverClient& HandOverClient::operator=(HandOverClient&&) noexcept = default;
HandOverClient::~HandOverClient()
{
    // Aborting discards anything unsent rather than waiting for it.
    if (socket_)
        socket_->abort();
}

std::optional<HandOverClient> HandOverClient::Find(const std::wstring& name,
                                                   std::chrono::milliseconds timeout)
{
    DWORD error = ERROR_SUCCESS;
    std::string folder;
    // A client never creates the folder: a prefix without one has no running instance to find.
    const int folderFd = OpenInstanceFolder(false, error, &folder);
    if (folderFd < 0)
        return std::nullopt;
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(QString::fromStdString(SocketAddress(folder, folderFd, SocketFile(name))));
    // The folder descriptor must stay open only while connecting, since the address may lead
    // through it.
    const bool connected = socket->waitForConnected(static_cast<int>(timeout.count()));
    ::close(folderFd);
    if (!connected)
        return std::nullopt;
    // The command goes only to a window of this user.
    struct ucred cred {};
    socklen_t len = sizeof cred;
    const int fd = static_cast<int>(socket->socketDescriptor());
    // The same peer check the server makes, taken the other way, so a command is never written to
    // a socket that another user serves.
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred ||
        cred.uid != ::geteuid()) {
        debug::Output(L"hand-over: the listening instance is not this user's; nothing is sent");
        socket->abort();
        return std::nullopt;
    }
    return HandOverClient(std::move(socket));
}

DWORD HandOverClient::Transact(const HandOverFrame& frame, bool waitForReply, LRESULT* result)
{
    return SendRaw(EncodeHandOver(frame), waitForReply, result);
}

DWORD HandOverClient::SendRaw(const std::vector<std::uint8_t>& bytes, bool waitForReply, LRESULT* result)
{
    if (!socket_ || socket_->state() != QLocalSocket::ConnectedState)
        return ERROR_BROKEN_PIPE;
    socket_->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    // The write counts as failed only when the wait timed out and bytes are still queued.
    if (!socket_->waitForBytesWritten(static_cast<int>(replyTimeout_.count())) && socket_->bytesToWrite() > 0)
        return ERROR_BROKEN_PIPE;
    if (!waitForReply) {
        // A post waits for no answer, only up to 200 ms for the disconnect, so the bytes are
        // flushed before the socket goes.
        socket_->flush();
        socket_->disconnectFromServer();
        if (socket_->state() != QLocalSocket::UnconnectedState)
            socket_->waitForDisconnected(200);
        return ERROR_SUCCESS;
    }
    QByteArray reply;
    const auto deadline = std::chrono::steady_clock::now() + replyTimeout_;
    // Reads exactly 8 bytes, over as many reads as needed, within one deadline of replyTimeout_
    // for the whole reply.
    while (reply.size() < 8) {
        if (socket_->bytesAvailable() == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return ERROR_TIMEOUT;
            if (!socket_->waitForReadyRead(static_cast<int>(left.count()))) {
                // A failed wait on a closed peer with nothing buffered ends the call; otherwise
                // the loop tries again until the deadline.
                if (socket_->state() != QLocalSocket::ConnectedState && socket_->bytesAvailable() == 0)
                    return ERROR_BROKEN_PIPE;
                continue;
            }
        }
        // Reads no more than the missing bytes, so nothing beyond the reply is consumed.
        reply += socket_->read(8 - reply.size());
    }
    if (result != nullptr) {
        std::uint64_t v = 0;
        // Rebuilds the little-endian value that EncodeResult wrote.
        for (int i = 0; i < 8; ++i)
            v |= std::uint64_t(static_cast<std::uint8_t>(reply[i])) << (8 * i);
        *result = static_cast<LRESULT>(v);
    }
    socket_->disconnectFromServer();
    return ERROR_SUCCESS;
}

DWORD HandOverClient::Send(UINT message, LRESULT* result)
{
    return Transact(HandOverFrame{HandOverKind::Send, message, {}}, true, result);
}

DWORD HandOverClient::Post(UINT message)
{
    return Transact(HandOverFrame{HandOverKind::Post, message, {}}, false, nullptr);
}

DWORD HandOverClient::CopyData(std::uintptr_t dwData, const std::vector<std::uint8_t>& payload,
                               LRESULT* result)
{
    // dwData must fit the frame's 32-bit message field; the server checks the payload limit again.
    if (dwData > 0xFFFFFFFFu || payload.size() > kHandOverMaxPayload)
        return ERROR_INVALID_PARAMETER;
    return Transact(HandOverFrame{HandOverKind::CopyData, static_cast<DWORD>(dwData), payload}, true, result);
}

DWORD HandOverClient::Restore()
{
    // The result is discarded, but the call waits for the reply, so the window has been restored
    // when it returns.
    return Transact(HandOverFrame{HandOverKind::Restore, 0, {}}, true, nullptr);
}

} // namespace platform::ui
