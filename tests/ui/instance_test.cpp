// instance_test.cpp - the single-instance lock and the command hand-over in
// the machine's instance folder: one instance per machine whatever the
// environment says; listed forms reach the window; everything else is
// dropped.
#include "platform/ui/instance.h"
#include "platform/ui/messages.h"
#include "tests/support/TestDeadline.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform::ui;
using namespace std::string_literals;

namespace {

// Message numbers the Served server lists: kScan and kDefrag for send, kClose for post only.
constexpr UINT kScan = 1679, kDefrag = 1680, kClose = 1724;

// A window that records each window message it gets and answers every one with 1.
class Target : public QWidget {
public:
    struct Got {
        UINT message;
        WPARAM w;
        std::u16string data;
        std::uintptr_t dwData = 0;
    };
    std::vector<Got> got;

    bool event(QEvent* e) override
    {
        if (auto* m = WindowMessageEvent::From(e)) {
            Got g{m->message, m->wParam, {}, 0};
            if (m->message == WM_COPYDATA) {
                // For WM_COPYDATA, lParam points at the COPYDATASTRUCT; cbData / 2 UTF-16 units
                // are kept, so 10 bytes give 5 units and an odd last byte would be lost.
                const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(m->lParam);
                g.dwData = cds->dwData;
                g.data.assign(static_cast<const char16_t*>(cds->lpData), cds->cbData / 2);
            }
            got.push_back(g);
            // This result is what the sender reads back; ListedFormsReachTheWindow expects 1.
            m->result = 1;
            return true;
        }
        return QWidget::event(e);
    }
};

// The process id keeps names apart between test processes running at once, and the counter keeps
// them apart within one, e.g. "test-lock-4242-1" then "test-lock-4242-2".
std::wstring UniqueName(const char* what)
{
    static int n = 0;
    return L"test-" + std::wstring(what, what + strlen(what)) + L"-" + std::to_wstring(::getpid()) + L"-" +
           std::to_wstring(++n);
}

// Runs `client` on its own thread while this thread serves the window.
template <class F> auto WithClient(F client) -> decltype(client())
{
    // The client runs on another thread because this one must keep processing events; blocking on
    // the future instead would leave the window unserved, and a client waiting for its reply would
    // never get one.
    auto future = std::async(std::launch::async, client);
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Let posted messages arrive too.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    return future.get();
}

// Little-endian UTF-16, two bytes per unit, e.g. u".p" gives 2E 00 70 00.
std::vector<std::uint8_t> Utf16(const std::u16string& s)
{
    std::vector<std::uint8_t> out;
    for (char16_t c : s) {
        out.push_back(std::uint8_t(c & 0xFF));
        out.push_back(std::uint8_t(c >> 8));
    }
    return out;
}

// A server for a fresh Target with every form the tests treat as listed; any frame outside these
// is dropped.
struct Served {
    Target target;
    HandOverServer server;
    explicit Served(const std::wstring& name) : server(name, &target)
    {
        server.AllowSend(kScan);
        server.AllowSend(kDefrag);
        server.AllowPost(kClose);
        // Copy-data is accepted only with dwData 0, at most 64 bytes, and ending in a zero UTF-16
        // unit: ".pdf\0" (10 bytes) passes, ".pdf" (8 bytes) fails.
        server.AllowCopyData(0, 64, [](const std::vector<std::uint8_t>& p) {
            return p.size() >= 2 && p[p.size() - 1] == 0 && p[p.size() - 2] == 0;
        });
        server.AllowRestore();
        // Bounds how long a peer may leave a frame unfinished; the row "a frame that never ends"
        // relies on it.
        server.SetFrameTimeout(std::chrono::milliseconds(200));
    }
};

namespace fs = std::filesystem;

// A machine of the test's own (a prefix holding a registry file) as
// WINEPREFIX; the one before comes back afterwards.
class MachineTest : public ::testing::Test {
protected:
    // temp holds everything a test makes; machine is its "machine" folder, used as WINEPREFIX.
    fs::path temp;
    fs::path machine;

    // WINEPREFIX is saved before it is replaced, so TearDown can give back exactly what was there.
    void SetUp() override
    {
        char tmpl[] = "/tmp/tavlo-instance-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        temp = tmpl;
        machine = MakeMachine(temp / "machine");
        // An empty optional means WINEPREFIX was unset, so TearDown unsets it rather than setting
        // an empty value.
        if (const char* old = std::getenv("WINEPREFIX"))
            saved_ = old;
        ::setenv("WINEPREFIX", machine.c_str(), 1);
    }
    void TearDown() override
    {
        if (saved_)
            ::setenv("WINEPREFIX", saved_->c_str(), 1);
        else
            ::unsetenv("WINEPREFIX");
        std::error_code ec;
        // The owner is given full rights on temp first, so remove_all is not stopped by rights a
        // test changed; errors are ignored through ec.
        fs::permissions(temp, fs::perms::owner_all, ec);
        fs::remove_all(temp, ec);
    }
    static fs::path MakeMachine(const fs::path& where)
    {
        fs::create_directories(where);
        // A folder counts as a machine here only once it holds system.reg;
        // NoMachineNoLockAndNothingMadeInIt shows that an empty folder does not.
        std::ofstream(where / "system.reg") << "WINE REGISTRY Version 2\n";
        return where;
    }

private:
    std::optional<std::string> saved_;
};

class SingleInstance : public MachineTest {};
class HandOver : public MachineTest {};

} // namespace

TEST_F(SingleInstance, SecondHolderGetsAlreadyExists)
{
    const std::wstring name = UniqueName("lock");
    // Two locks of one name in one process: the second must fail while the first is held.
    InstanceLock first(name), second(name);
    EXPECT_EQ(first.Acquire(), ERROR_SUCCESS);
    EXPECT_EQ(second.Acquire(), ERROR_ALREADY_EXISTS);
    // A failed Acquire leaves the lock not held.
    EXPECT_FALSE(second.Held());
}

TEST_F(SingleInstance, ReleasedWithItsHolder)
{
    const std::wstring name = UniqueName("lock");
    {
        // The lock is released when its holder is destroyed at the end of this block.
        InstanceLock first(name);
        ASSERT_EQ(first.Acquire(), ERROR_SUCCESS);
    }
    InstanceLock again(name);
    EXPECT_EQ(again.Acquire(), ERROR_SUCCESS);
}

TEST_F(SingleInstance, OneInstancePerMachineWhateverTheEnvironmentSays)
{
    const std::wstring name = UniqueName("machine");
    InstanceLock one(name);
    ASSERT_EQ(one.Acquire(), ERROR_SUCCESS);
    Served served(name);
    ASSERT_TRUE(served.server.Listen());
    struct stat st {};
    // lstat rather than stat, so a link standing at .tavlo would not pass as a folder.
    ASSERT_EQ(::lstat((machine / ".tavlo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "only this user may enter the instance folder";

    // Another spelling of the machine's folder, another runtime folder, or
    // none (a crontab line): the same machine, taken, and its window found.
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    fs::create_directories(temp / "other-run");
    fs::permissions(temp / "other-run", fs::perms::owner_all, fs::perm_options::replace);
    // link points at machine, giving a second path to the same folder.
    fs::create_directory_symlink(machine, temp / "link");
    struct Start {
        const char* what;
        std::string prefix;
        const char* runtime; // nullptr: unset
    };
    const std::string other = (temp / "other-run").string();
    // Four starts that name the same machine differently; each must find the lock taken and reach
    // the same window.
    const Start starts[] = {
        {"the same folder spelt otherwise", (temp / "." / "machine").string() + "/", runtime.c_str()},
        {"through a link", (temp / "link").string(), runtime.c_str()},
        {"another runtime folder", machine.string(), other.c_str()},
        {"no runtime folder", machine.string(), nullptr},
    };
    for (const Start& start : starts) {
        ::setenv("WINEPREFIX", start.prefix.c_str(), 1);
        if (start.runtime != nullptr)
            ::setenv("XDG_RUNTIME_DIR", start.runtime, 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        // Destroyed at the end of each pass; since its Acquire fails it holds nothing.
        InstanceLock second(name);
        EXPECT_EQ(second.Acquire(), ERROR_ALREADY_EXISTS) << start.what;
        EXPECT_EQ(WithClient([&] { return HandOverClient::Find(name)->Send(kScan); }), ERROR_SUCCESS)
            << start.what;
    }
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // One kScan arrived for each start.
    EXPECT_EQ(served.target.got.size(), std::size(starts));
    // other-run stays empty, so neither the lock nor the socket lives in the runtime folder.
    EXPECT_TRUE(fs::is_empty(other)) << "nothing is left in a runtime folder";

    // Another machine: an instance of its own, and no window to hand to.
    ::setenv("WINEPREFIX", MakeMachine(temp / "two").c_str(), 1);
    InstanceLock another(name);
    EXPECT_EQ(another.Acquire(), ERROR_SUCCESS);
    // With a 200 ms bound, Find gives an empty optional instead of waiting.
    EXPECT_FALSE(HandOverClient::Find(name, std::chrono::milliseconds(200)).has_value());
}

TEST_F(SingleInstance, NoMachineNoLockAndNothingMadeInIt)
{
    // A prefix not made yet stays empty, so the first start still makes it.
    for (const fs::path& prefix : {temp / "missing", temp / "empty"}) {
        if (prefix.filename() == "empty")
            fs::create_directories(prefix);
        ::setenv("WINEPREFIX", prefix.c_str(), 1);
        InstanceLock lock(UniqueName("none"));
        EXPECT_EQ(lock.Acquire(), ERROR_PATH_NOT_FOUND) << prefix;
        EXPECT_FALSE(fs::exists(prefix / ".tavlo")) << prefix;
    }
}

TEST_F(SingleInstance, AnInstanceFolderOthersMayEnterOrALinkIsNotUsed)
{
    const std::wstring name = UniqueName("open");
    fs::create_directories(temp / "elsewhere");
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    // An instance folder with mode 0755, or a .tavlo that is a link to another folder: each must
    // be refused by lock, server and client alike.
    const Case cases[] = {
        {"open to others",
         [&] {
             fs::create_directory(machine / ".tavlo");
             fs::permissions(machine / ".tavlo", fs::perms(0755), fs::perm_options::replace);
         }},
        {"a link", [&] { fs::create_directory_symlink(temp / "elsewhere", machine / ".tavlo"); }},
    };
    for (const Case& c : cases) {
        // remove_all on the link removes the link itself, not the folder it points at.
        fs::remove_all(machine / ".tavlo");
        c.make();
        InstanceLock lock(name);
        EXPECT_EQ(lock.Acquire(), ERROR_ACCESS_DENIED) << c.what;
        Served served(name);
        EXPECT_FALSE(served.server.Listen()) << c.what;
        EXPECT_FALSE(HandOverClient::Find(name, std::chrono::milliseconds(200)).has_value()) << c.what;
        // Nothing was created through the link in the folder it points at.
        EXPECT_TRUE(fs::is_empty(temp / "elsewhere")) << c.what;
    }
}

TEST_F(SingleInstance, AMachineDeepInTheTreeIsReachedToo)
{
    // Deeper than a socket address holds.
    fs::path deep = temp;
    // Six components of 30 characters add 186 bytes to temp, past what sockaddr_un::sun_path
    // holds.
    for (int i = 0; i < 6; ++i)
        deep /= std::string(30, char('a' + i));
    ::setenv("WINEPREFIX", MakeMachine(deep).c_str(), 1);
    ASSERT_GT((deep / ".tavlo" / "x.sock").string().size(), sizeof(sockaddr_un::sun_path));
    const std::wstring name = UniqueName("deep");
    InstanceLock lock(name);
    ASSERT_EQ(lock.Acquire(), ERROR_SUCCESS);
    {
        Served served(name);
        ASSERT_TRUE(served.server.Listen());
        // The socket exists on disk at the long path the server reports.
        EXPECT_TRUE(fs::exists(QString::fromStdWString(served.server.SocketPath()).toStdString()));
        EXPECT_EQ(WithClient([&] { return HandOverClient::Find(name)->Send(kScan); }), ERROR_SUCCESS);
        EXPECT_EQ(served.target.got.size(), 1u);
    }
    // The socket file is removed when the Served that listened on it is destroyed.
    EXPECT_FALSE(fs::exists(deep / ".tavlo" / (InstanceFileName(name) + ".sock")))
        << "its socket goes with it";
}

TEST(InstanceFile, NamesAreMadeSafeForTheFileSystem)
{
    // The second expectation shows slash and space becoming underscores and a leading underscore
    // before a name that would start with a dot; the third shows an empty name becoming a single
    // underscore.
    EXPECT_EQ(InstanceFileName(L"HalvexMainFrame"), "HalvexMainFrame");
    EXPECT_EQ(InstanceFileName(L"../x y"), "_.._x_y");
    EXPECT_EQ(InstanceFileName(L""), "_");
}

TEST_F(HandOver, NoWindowNoClient)
{
    EXPECT_FALSE(HandOverClient::Find(UniqueName("nobody"), std::chrono::milliseconds(200)).has_value());
}

TEST_F(HandOver, ListedFormsReachTheWindow)
{
    const std::wstring name = UniqueName("forms");
    Served s(name);
    ASSERT_TRUE(s.server.Listen());
    struct stat st {};
    // st is reused: the socket only has to exist, and the mode checked is the instance folder's.
    ASSERT_EQ(::stat(QString::fromStdWString(s.server.SocketPath()).toLocal8Bit().constData(), &st), 0);
    ASSERT_EQ(::stat((machine / ".tavlo").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "only this user may connect";

    LRESULT result = 0;
    // result receives the answer Target set, 1.
    EXPECT_EQ(WithClient([&] { return HandOverClient::Find(name)->Send(kScan, &result); }), ERROR_SUCCESS);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(WithClient([&] { return HandOverClient::Find(name)->Send(kDefrag); }), ERROR_SUCCESS);
    EXPECT_EQ(WithClient([&] { return HandOverClient::Find(name)->Post(kClose); }), ERROR_SUCCESS);
    // The s suffix keeps the embedded terminator, so 10 bytes are sent and the check in Served
    // passes.
    EXPECT_EQ(WithClient([&] { return HandOverClient::Find(name)->CopyData(0, Utf16(u".pdf\0"s)); }),
              ERROR_SUCCESS);
    EXPECT_EQ(WithClient([&] { return HandOverClient::Find(name)->Restore(); }), ERROR_SUCCESS);

    ASSERT_EQ(s.target.got.size(), 5u);
    EXPECT_EQ(s.target.got[0].message, kScan);
    EXPECT_EQ(s.target.got[1].message, kDefrag);
    EXPECT_EQ(s.target.got[2].message, kClose);
    EXPECT_EQ(s.target.got[3].message, WM_COPYDATA);
    EXPECT_EQ(s.target.got[3].dwData, 0u);
    // All five units arrived, the terminator included.
    EXPECT_EQ(s.target.got[3].data, std::u16string(u".pdf\0", 5));
    EXPECT_EQ(s.target.got[4].message, WM_SYSCOMMAND);
    // Restore arrives as WM_SYSCOMMAND with SC_RESTORE and also leaves the target visible.
    EXPECT_EQ(s.target.got[4].w, SC_RESTORE);
    EXPECT_TRUE(s.target.isVisible());
    // Each of the five hand-overs was counted as accepted and none as dropped.
    EXPECT_EQ(s.server.Accepted(), 5);
    EXPECT_EQ(s.server.Dropped(), 0);
}

TEST_F(HandOver, EverythingElseIsDropped)
{
    const std::wstring name = UniqueName("drops");
    Served s(name);
    ASSERT_TRUE(s.server.Listen());
    // Builds a frame: version, kind, two reserved zero bytes, the message as 4 little-endian
    // bytes, the declared payload length as 4 little-endian bytes, then the payload; with no
    // payload that is 12 bytes.
    auto frame = [](std::uint8_t version, std::uint8_t kind, std::uint32_t msg,
                    std::vector<std::uint8_t> payload, std::uint32_t declared) {
        std::vector<std::uint8_t> f{version, kind, 0, 0};
        for (int i = 0; i < 4; ++i)
            f.push_back(std::uint8_t(msg >> (8 * i)));
        for (int i = 0; i < 4; ++i)
            f.push_back(std::uint8_t(declared >> (8 * i)));
        f.insert(f.end(), payload.begin(), payload.end());
        return f;
    };
    const std::vector<std::uint8_t> ext = Utf16(u".pdf\0"s);
    struct Row {
        const char* what;
        std::vector<std::uint8_t> bytes;
    };
    // Each row breaks exactly one rule; kind 1 is send and kind 3 is copy-data, as the listed
    // forms above use them.
    const Row rows[] = {
        {"another version", frame(2, 1, kScan, {}, 0)},
        {"unknown kind", frame(1, 9, kScan, {}, 0)},
        {"message not listed for send", frame(1, 1, WM_CLOSE, {}, 0)},
        {"close may only be posted", frame(1, 1, kClose, {}, 0)},
        {"send with a payload", frame(1, 1, kScan, {1, 2}, 2)},
        {"copy-data with another dwData", frame(1, 3, 5, ext, std::uint32_t(ext.size()))},
        {"copy-data longer than its limit", frame(1, 3, 0, std::vector<std::uint8_t>(66, 0), 66)},
        {"copy-data refused by its check", frame(1, 3, 0, Utf16(u".pdf"), 8)},
        {"declared length beyond the maximum", frame(1, 3, 0, {}, 1u << 30)},
        {"bytes after the frame",
         [&] {
             auto f = frame(1, 1, kScan, {}, 0);
             f.push_back(0);
             return f;
         }()},
        {"reserved bytes set",
         [&] {
             auto f = frame(1, 1, kScan, {}, 0);
             f[2] = 1;
             return f;
         }()},
        {"a frame that never ends", frame(1, 3, 0, {0x2e}, 8)},
    };
    // For each row the client must fail and the server's drop count must rise by exactly one.
    for (const Row& r : rows) {
        const int before = s.server.Dropped();
        const DWORD rc = WithClient([&] {
            // The reply timeout is the test's remaining time, so the client waits out the server's
            // 200 ms frame timeout rather than giving up first.
            auto client = HandOverClient::Find(name);
            // The server drops the peer (a frame timeout of 200 ms at most):
            // the client hears it then, after the drop was counted.
            client->SetReplyTimeout(testsupport::TimeLeftInTest());
            return client->SendRaw(r.bytes, true);
        });
        EXPECT_NE(rc, ERROR_SUCCESS) << r.what;
        EXPECT_EQ(s.server.Dropped(), before + 1) << r.what;
    }
    // No dropped frame reached the window and none was counted as accepted.
    EXPECT_TRUE(s.target.got.empty());
    EXPECT_EQ(s.server.Accepted(), 0);
}

TEST_F(HandOver, APeerOfAnotherUidIsDropped)
{
    const std::wstring name = UniqueName("uid");
    Served s(name);
    // An expected uid other than the test's own, so even this process's connection must be
    // dropped.
    s.server.SetExpectedUid(::geteuid() + 1);
    ASSERT_TRUE(s.server.Listen());
    const DWORD rc = WithClient([&] { return HandOverClient::Find(name)->Send(kScan); });
    EXPECT_NE(rc, ERROR_SUCCESS);
    EXPECT_TRUE(s.target.got.empty());
    EXPECT_EQ(s.server.Dropped(), 1);
}

TEST_F(HandOver, AnotherUserCannotReachTheSocket)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    // Only the instance folder keeps the other user out.
    fs::permissions(temp, fs::perms(0755), fs::perm_options::replace);
    // machine is opened to others too, leaving the instance folder as the only barrier.
    fs::permissions(machine, fs::perms(0755), fs::perm_options::replace);
    const std::wstring name = UniqueName("otheruser");
    Served s(name);
    ASSERT_TRUE(s.server.Listen());
    const std::string path = QString::fromStdWString(s.server.SocketPath()).toStdString();
    // The child becomes "nobody" and speaks raw sockets, so it needs no Qt.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // addr is zeroed and at most sun_path size minus one is copied, so the path stays
        // terminated.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(0); // refused by the folder's rights: as it should be
        const std::uint8_t f[12] = {1, 1, 0, 0, 0x8f, 0x06, 0, 0, 0, 0, 0, 0};
        if (::write(fd, f, sizeof f) != sizeof f)
            ::_exit(0);
        std::uint8_t reply[8];
        ::_exit(::read(fd, reply, sizeof reply) == 8 ? 1 : 0);
    }
    int status = 0;
    // waitpid runs through WithClient so this thread keeps serving the window while the child
    // tries to connect.
    WithClient([&] {
        ::waitpid(pid, &status, 0);
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    // Exit 0 covers a refused connect, a failed write and a missing reply.
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user's command got an answer";
    EXPECT_TRUE(s.target.got.empty());
}
