// instance.cpp - the single-instance lock and the command hand-over.
#include "platform/ui/instance.h"

#include "platform/debug.h"
#include "platform/lasterror.h"
#include "platform/prefix.h"
#include "platform/text.h"
#include "platform/ui/messages.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::ui {

namespace {

// A folder is private when it is a real folder (not a link), owned by us, and
// closed to group and others.
bool IsPrivateFolder(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string RuntimeFolderNarrow()
{
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg != nullptr && xdg[0] == '/') {
        if (IsPrivateFolder(xdg))
            return xdg;
        debug::Output(L"hand-over: XDG_RUNTIME_DIR is not a private folder of this user; using /tmp");
    }
    const std::string fallback = "/tmp/tavlo-" + std::to_string(::geteuid());
    if (::mkdir(fallback.c_str(), 0700) != 0 && errno != EEXIST) {
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    if (!IsPrivateFolder(fallback)) {
        // Somebody else made it, or it is a link: never put our socket there.
        debug::Output(L"hand-over: /tmp/tavlo-<uid> is not a private folder of this user");
        SetLastError(ERROR_ACCESS_DENIED);
        return {};
    }
    return fallback;
}

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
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
    const auto v = static_cast<std::uint64_t>(r);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return out;
}

} // namespace

std::wstring RuntimeFolder()
{
    return text::FromUtf8(RuntimeFolderNarrow());
}

std::string MachineKey()
{
    std::error_code ec;
    std::filesystem::path root = prefix::Root();
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(root, ec);
    if (!ec)
        root = canonical;
    root = root.lexically_normal();
    if (root.has_relative_path() && root.filename().empty())
        root = root.parent_path(); // "one/" is "one"
    // FNV-1a over the folder's path: short, stable, and the same for every
    // spelling of the same folder.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : root.string()) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    return hex;
}

std::string InstanceFileStem(const std::wstring& name)
{
    return "tavlo-" + InstanceFileName(name) + "-" + MachineKey();
}

std::string InstanceFileName(const std::wstring& name)
{
    std::string out;
    for (wchar_t c : name) {
        const bool keep = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                          c == L'.' || c == L'_' || c == L'-';
        out.push_back(keep ? static_cast<char>(c) : '_');
    }
    if (out.empty() || out[0] == '.')
        out.insert(out.begin(), '_');
    return out;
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
    if (fd_ >= 0)
        return ERROR_SUCCESS;
    const std::string folder = RuntimeFolderNarrow();
    if (folder.empty())
        return ERROR_ACCESS_DENIED;
    const std::string path = folder + "/" + InstanceFileStem(name_) + ".lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return ERROR_ACCESS_DENIED;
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

HandOverServer::~HandOverServer() = default;

void HandOverServer::AllowSend(UINT message)
{
    sends_.insert(message);
}
void HandOverServer::AllowPost(UINT message)
{
    posts_.insert(message);
}
void HandOverServer::AllowCopyData(std::uintptr_t dwData, std::size_t maxPayload, PayloadCheck check)
{
    copies_[dwData] = CopyRule{std::min(maxPayload, kHandOverMaxPayload), std::move(check)};
}
void HandOverServer::AllowRestore()
{
    restore_ = true;
}
void HandOverServer::SetExpectedUid(uid_t uid)
{
    expectedUid_ = uid;
}
void HandOverServer::SetFrameTimeout(std::chrono::milliseconds timeout)
{
    frameTimeout_ = timeout;
}

std::wstring HandOverServer::SocketPath() const
{
    const std::string folder = RuntimeFolderNarrow();
    if (folder.empty())
        return {};
    return text::FromUtf8(folder + "/" + InstanceFileStem(name_) + ".sock");
}

bool HandOverServer::Listen()
{
    const std::wstring path = SocketPath();
    if (path.empty())
        return false;
    const QString qpath = QString::fromStdWString(path);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(qpath)) {
        // Only the holder of the instance lock listens, so a socket file left
        // there belongs to an instance that is gone.
        QLocalServer::removeServer(qpath);
        if (!server_->listen(qpath)) {
            debug::Output(L"hand-over: cannot listen on " + path + L": " +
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
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        struct ucred cred {};
        socklen_t len = sizeof cred;
        const int fd = static_cast<int>(socket->socketDescriptor());
        if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred ||
            cred.uid != expectedUid_) {
            Drop(socket, "peer is not this user");
            continue;
        }
        buffers_[socket] = {};
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
            buffers_.erase(socket);
            socket->deleteLater();
        });
        // A peer that does not finish its frame in time is cut off.
        QPointer<QLocalSocket> guard(socket);
        QTimer::singleShot(frameTimeout_, this, [this, guard] {
            if (guard && buffers_.count(guard.data()) != 0)
                Drop(guard.data(), "frame not complete in time");
        });
        if (socket->bytesAvailable() > 0)
            OnReadyRead(socket);
    }
}

void HandOverServer::Drop(QLocalSocket* socket, const char* why)
{
    ++dropped_;
    debug::Output(L"hand-over: command dropped: " + text::FromUtf8(why));
    buffers_.erase(socket);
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
    if (buf.size() > kHandOverHeaderSize + kHandOverMaxPayload)
        return Drop(socket, "frame too long");
    if (buf.size() < kHandOverHeaderSize)
        return;
    if (buf[0] != kHandOverVersion || buf[2] != 0 || buf[3] != 0)
        return Drop(socket, "unknown frame version");
    const std::uint32_t length = GetU32(&buf[8]);
    if (length > kHandOverMaxPayload)
        return Drop(socket, "payload too long");
    if (buf.size() < kHandOverHeaderSize + length)
        return;
    if (buf.size() > kHandOverHeaderSize + length)
        return Drop(socket, "bytes after the frame");

    HandOverFrame frame;
    frame.kind = static_cast<HandOverKind>(buf[1]);
    frame.message = GetU32(&buf[4]);
    frame.payload.assign(buf.begin() + kHandOverHeaderSize, buf.end());
    if (!Validate(frame))
        return Drop(socket, "command not among the listed forms");

    buffers_.erase(socket);
    ++accepted_;
    QPointer<QLocalSocket> guard(socket);
    const LRESULT result = Dispatch(frame);
    if (guard) {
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
        return frame.payload.empty() && frame.message == 0 && restore_;
    case HandOverKind::CopyData: {
        auto it = copies_.find(frame.message);
        if (it == copies_.end() || frame.payload.size() > it->second.maxPayload)
            return false;
        return !it->second.check || it->second.check(frame.payload);
    }
    }
    return false;
}

LRESULT HandOverServer::Dispatch(const HandOverFrame& frame)
{
    switch (frame.kind) {
    case HandOverKind::Send:
        return SendMessage(target_, frame.message, 0, 0);
    case HandOverKind::Post:
        PostMessage(target_, frame.message, 0, 0);
        return 0;
    case HandOverKind::CopyData: {
        COPYDATASTRUCT cds;
        cds.dwData = frame.message;
        cds.cbData = static_cast<DWORD>(frame.payload.size());
        cds.lpData = frame.payload.empty() ? nullptr : frame.payload.data();
        return SendMessage(target_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds));
    }
    case HandOverKind::Restore: {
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
    if (socket_)
        socket_->abort();
}

std::optional<HandOverClient> HandOverClient::Find(const std::wstring& name,
                                                   std::chrono::milliseconds timeout)
{
    const std::string folder = RuntimeFolderNarrow();
    if (folder.empty())
        return std::nullopt;
    const std::string path = folder + "/" + InstanceFileStem(name) + ".sock";
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(QString::fromStdString(path));
    if (!socket->waitForConnected(static_cast<int>(timeout.count())))
        return std::nullopt;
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
    if (!socket_->waitForBytesWritten(static_cast<int>(replyTimeout_.count())) && socket_->bytesToWrite() > 0)
        return ERROR_BROKEN_PIPE;
    if (!waitForReply) {
        socket_->flush();
        socket_->disconnectFromServer();
        if (socket_->state() != QLocalSocket::UnconnectedState)
            socket_->waitForDisconnected(200);
        return ERROR_SUCCESS;
    }
    QByteArray reply;
    const auto deadline = std::chrono::steady_clock::now() + replyTimeout_;
    while (reply.size() < 8) {
        if (socket_->bytesAvailable() == 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return ERROR_TIMEOUT;
            if (!socket_->waitForReadyRead(static_cast<int>(left.count()))) {
                if (socket_->state() != QLocalSocket::ConnectedState && socket_->bytesAvailable() == 0)
                    return ERROR_BROKEN_PIPE;
                continue;
            }
        }
        reply += socket_->read(8 - reply.size());
    }
    if (result != nullptr) {
        std::uint64_t v = 0;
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
    if (dwData > 0xFFFFFFFFu || payload.size() > kHandOverMaxPayload)
        return ERROR_INVALID_PARAMETER;
    return Transact(HandOverFrame{HandOverKind::CopyData, static_cast<DWORD>(dwData), payload}, true, result);
}

DWORD HandOverClient::Restore()
{
    return Transact(HandOverFrame{HandOverKind::Restore, 0, {}}, true, nullptr);
}

} // namespace platform::ui
