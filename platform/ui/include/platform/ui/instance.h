// instance.h - one running instance per machine, and the hand-over of a
// second start's command to it.
//
// In place of the named mutex, the window search and cross-process window
// messages:
//   - InstanceLock is the mutex: an exclusive lock on a file in the
//     machine's instance folder, held for the life of the process;
//   - HandOverServer is the running instance's main window as other processes
//     see it: a local socket in the same folder, listening once the window
//     exists. Finding the window is connecting to that socket;
//   - HandOverClient sends one command over it.
//
// The instance folder is "<prefix>/.tavlo" (mode 0700), so lock and socket
// are the machine's whatever the environment of a start says (another
// runtime folder, none at all, another spelling of the prefix's path), a
// second start for another prefix runs as an instance of its own, and
// nothing is left elsewhere for a machine that was used once. It is made
// only in a machine (a prefix that is missing or empty is made whole first),
// and used only while it is a real folder of this user that nobody else may
// enter; otherwise no lock is taken and nothing is sent.
//
// Wire form (one command per connection, little-endian):
//   byte 0      version (1)
//   byte 1      kind: 1 send, 2 post, 3 copy-data, 4 restore
//   bytes 2-3   zero
//   bytes 4-7   message number (send, post); dwData (copy-data); zero (restore)
//   bytes 8-11  payload length (copy-data only; zero otherwise)
//   payload     copy-data bytes
// A send, copy-data or restore is answered with the handler's 8-byte result
// once it has run; a post is not answered.
//
// The server takes a connection only from a process of its own user (the
// peer's uid, SO_PEERCRED), and only the forms the program listed with
// Allow*; anything else (another user, another version or kind, a message not
// listed, a payload too long or refused by its check, a frame that does not
// arrive whole in time) is dropped without a word and the connection closed.
// A client sends only to a server of its own user.
#pragma once

#include "platform/wintypes.h"

#include <QObject>
#include <QString>

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace platform::ui {

// The instance folder's name in the prefix.
inline constexpr const char* kInstanceFolderName = ".tavlo";

// The machine's instance folder (platform::prefix::Root(), read on every
// call, + kInstanceFolderName).
std::wstring InstanceFolder();

// File-system form of an instance name: letters, digits, '.', '_' and '-' are
// kept, every other character becomes '_'. The lock is "<name>.lock" and the
// socket "<window class>.sock" in the instance folder.
std::string InstanceFileName(const std::wstring& name);
// The host path of the lock of the instance `name`.
std::wstring InstanceLockFile(const std::wstring& name);

class InstanceLock {
public:
    explicit InstanceLock(std::wstring name);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // ERROR_SUCCESS: this process now holds the lock. ERROR_ALREADY_EXISTS:
    // another process holds it. ERROR_PATH_NOT_FOUND: there is no machine
    // (yet). ERROR_WRITE_PROTECT, ERROR_DISK_FULL, ERROR_ACCESS_DENIED: the
    // lock could not be made (the instance folder is not a private folder of
    // this user, say). ERROR_OPEN_FAILED: something that is not a plain file
    // (a FIFO, a socket, a device, a folder) stands in the lock file's place.
    DWORD Acquire();
    bool Held() const { return fd_ >= 0; }

private:
    std::wstring name_;
    int fd_ = -1;
};

enum class HandOverKind : std::uint8_t { Send = 1, Post = 2, CopyData = 3, Restore = 4 };

constexpr std::uint8_t kHandOverVersion = 1;
constexpr std::size_t kHandOverHeaderSize = 12;
// No listed command carries more than this.
constexpr std::size_t kHandOverMaxPayload = 4096;

struct HandOverFrame {
    HandOverKind kind = HandOverKind::Send;
    DWORD message = 0; // the message number, or dwData for copy-data
    std::vector<std::uint8_t> payload;
};

std::vector<std::uint8_t> EncodeHandOver(const HandOverFrame& frame);

class HandOverServer : public QObject {
    Q_OBJECT
public:
    // Checks a copy-data payload before it reaches the window.
    using PayloadCheck = std::function<bool(const std::vector<std::uint8_t>& payload)>;

    // `target` receives the commands as window messages (platform/ui/messages.h).
    HandOverServer(std::wstring name, QObject* target, QObject* parent = nullptr);
    ~HandOverServer() override;

    // The listed forms.
    void AllowSend(UINT message);
    void AllowPost(UINT message);
    void AllowCopyData(std::uintptr_t dwData, std::size_t maxPayload, PayloadCheck check);
    // Restore: the window is shown, gets WM_SYSCOMMAND SC_RESTORE and is raised.
    void AllowRestore();

    // Starts listening; false (with the reason in the debug output) when the
    // instance folder or the socket cannot be made.
    bool Listen();
    bool IsListening() const;
    std::wstring SocketPath() const;

    // For tests: the uid a peer must have (the process's own by default), and
    // how long a connection may take to deliver its frame.
    void SetExpectedUid(uid_t uid);
    void SetFrameTimeout(std::chrono::milliseconds timeout);

    // Counts, for tests and the debug output.
    int Accepted() const { return accepted_; }
    int Dropped() const { return dropped_; }

signals:
    // A command was dispatched to the target (after the handler ran).
    void CommandHandled();
    // A connection or frame was refused.
    void CommandDropped();

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);
    void Drop(QLocalSocket* socket, const char* why);
    bool Validate(const HandOverFrame& frame) const;
    LRESULT Dispatch(const HandOverFrame& frame);

    std::wstring name_;
    QObject* target_;
    // The instance folder, open while the server listens (its address may
    // lead through it).
    int folderFd_ = -1;
    std::unique_ptr<QLocalServer> server_;
    std::set<UINT> sends_;
    std::set<UINT> posts_;
    struct CopyRule {
        std::size_t maxPayload;
        PayloadCheck check;
    };
    std::map<std::uintptr_t, CopyRule> copies_;
    bool restore_ = false;
    uid_t expectedUid_;
    std::chrono::milliseconds frameTimeout_{2000};
    std::map<QLocalSocket*, std::vector<std::uint8_t>> buffers_;
    int accepted_ = 0;
    int dropped_ = 0;
};

class HandOverClient {
public:
    // Connects to the running instance's window; nullopt when none of this
    // user listens.
    static std::optional<HandOverClient>
    Find(const std::wstring& name, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));
    HandOverClient(HandOverClient&&) noexcept;
    HandOverClient& operator=(HandOverClient&&) noexcept;
    ~HandOverClient();

    // SendMessage: waits for the handler's result. ERROR_SUCCESS with result
    // set, or an error (ERROR_BROKEN_PIPE when the peer dropped the command,
    // ERROR_TIMEOUT).
    DWORD Send(UINT message, LRESULT* result = nullptr);
    // PostMessage: does not wait for the handling.
    DWORD Post(UINT message);
    // WM_COPYDATA with the payload; waits for the handler's result.
    DWORD CopyData(std::uintptr_t dwData, const std::vector<std::uint8_t>& payload,
                   LRESULT* result = nullptr);
    // ShowWindow + SC_RESTORE + SetForegroundWindow.
    DWORD Restore();

    // Sends raw bytes (tests use it to speak malformed frames).
    DWORD SendRaw(const std::vector<std::uint8_t>& bytes, bool waitForReply, LRESULT* result = nullptr);

    void SetReplyTimeout(std::chrono::milliseconds timeout) { replyTimeout_ = timeout; }

private:
    explicit HandOverClient(std::unique_ptr<QLocalSocket> socket);
    DWORD Transact(const HandOverFrame& frame, bool waitForReply, LRESULT* result);

    std::unique_ptr<QLocalSocket> socket_;
    std::chrono::milliseconds replyTimeout_{std::chrono::seconds(30)};
};

} // namespace platform::ui
