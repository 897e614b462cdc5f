// instance_test.cpp - the single-instance lock and the command hand-over:
// listed forms reach the window; everything else is dropped.
#include "platform/ui/instance.h"
#include "platform/ui/messages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace platform::ui;
using namespace std::string_literals;

namespace {

constexpr UINT kScan = 1679, kDefrag = 1680, kClose = 1724;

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
                const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(m->lParam);
                g.dwData = cds->dwData;
                g.data.assign(static_cast<const char16_t*>(cds->lpData), cds->cbData / 2);
            }
            got.push_back(g);
            m->result = 1;
            return true;
        }
        return QWidget::event(e);
    }
};

std::wstring UniqueName(const char* what)
{
    static int n = 0;
    return L"test-" + std::wstring(what, what + strlen(what)) + L"-" + std::to_wstring(::getpid()) + L"-" +
           std::to_wstring(++n);
}

// Runs `client` on its own thread while this thread serves the window.
template <class F> auto WithClient(F client) -> decltype(client())
{
    auto future = std::async(std::launch::async, client);
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Let posted messages arrive too.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    return future.get();
}

std::vector<std::uint8_t> Utf16(const std::u16string& s)
{
    std::vector<std::uint8_t> out;
    for (char16_t c : s) {
        out.push_back(std::uint8_t(c & 0xFF));
        out.push_back(std::uint8_t(c >> 8));
    }
    return out;
}

struct Served {
    Target target;
    HandOverServer server;
    explicit Served(const std::wstring& name) : server(name, &target)
    {
        server.AllowSend(kScan);
        server.AllowSend(kDefrag);
        server.AllowPost(kClose);
        server.AllowCopyData(0, 64, [](const std::vector<std::uint8_t>& p) {
            return p.size() >= 2 && p[p.size() - 1] == 0 && p[p.size() - 2] == 0;
        });
        server.AllowRestore();
        server.SetFrameTimeout(std::chrono::milliseconds(200));
    }
};

} // namespace

TEST(InstanceLock, SecondHolderGetsAlreadyExists)
{
    const std::wstring name = UniqueName("lock");
    InstanceLock first(name), second(name);
    EXPECT_EQ(first.Acquire(), ERROR_SUCCESS);
    EXPECT_EQ(second.Acquire(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(second.Held());
}

TEST(InstanceLock, ReleasedWithItsHolder)
{
    const std::wstring name = UniqueName("lock");
    {
        InstanceLock first(name);
        ASSERT_EQ(first.Acquire(), ERROR_SUCCESS);
    }
    InstanceLock again(name);
    EXPECT_EQ(again.Acquire(), ERROR_SUCCESS);
}

TEST(InstanceLock, OneInstancePerMachine)
{
    const std::string base = "/tmp/tavlo-instance-" + std::to_string(::getpid());
    const std::string old = std::getenv("WINEPREFIX") ? std::getenv("WINEPREFIX") : "";
    const std::wstring name = UniqueName("machine");
    ::setenv("WINEPREFIX", (base + "/one").c_str(), 1);
    InstanceLock one(name);
    ASSERT_EQ(one.Acquire(), ERROR_SUCCESS);
    Served served(name);
    ASSERT_TRUE(served.server.Listen());
    // The same machine, spelt another way: taken.
    ::setenv("WINEPREFIX", (base + "/./one/").c_str(), 1);
    InstanceLock sameMachine(name);
    EXPECT_EQ(sameMachine.Acquire(), ERROR_ALREADY_EXISTS);
    // Another machine: an instance of its own, and no window to hand to.
    ::setenv("WINEPREFIX", (base + "/two").c_str(), 1);
    InstanceLock other(name);
    EXPECT_EQ(other.Acquire(), ERROR_SUCCESS);
    EXPECT_FALSE(HandOverClient::Find(name, std::chrono::milliseconds(200)).has_value());
    if (old.empty())
        ::unsetenv("WINEPREFIX");
    else
        ::setenv("WINEPREFIX", old.c_str(), 1);
}

TEST(InstanceFile, NamesAreMadeSafeForTheFileSystem)
{
    EXPECT_EQ(InstanceFileName(L"HalvexMainFrame"), "HalvexMainFrame");
    EXPECT_EQ(InstanceFileName(L"../x y"), "_.._x_y");
    EXPECT_EQ(InstanceFileName(L""), "_");
}

TEST(RuntimeFolder, AFolderOthersMayEnterIsNotUsed)
{
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::string keep = saved ? saved : "";
    char open[] = "/tmp/tavlo-open-XXXXXX";
    ASSERT_NE(::mkdtemp(open), nullptr);
    ::chmod(open, 0755);
    ::setenv("XDG_RUNTIME_DIR", open, 1);
    const std::wstring folder = RuntimeFolder();
    EXPECT_NE(folder, std::wstring(open, open + strlen(open)));
    EXPECT_EQ(folder, L"/tmp/tavlo-" + std::to_wstring(::geteuid()));
    ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    ::rmdir(open);
}

TEST(HandOver, NoWindowNoClient)
{
    EXPECT_FALSE(HandOverClient::Find(UniqueName("nobody"), std::chrono::milliseconds(200)).has_value());
}

TEST(HandOver, ListedFormsReachTheWindow)
{
    const std::wstring name = UniqueName("forms");
    Served s(name);
    ASSERT_TRUE(s.server.Listen());
    struct stat st {};
    ASSERT_EQ(::stat(QString::fromStdWString(s.server.SocketPath()).toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "only this user may connect";

    LRESULT result = 0;
    EXPECT_EQ(WithClient([&] { return HandOverClient::Find(name)->Send(kScan, &result); }), ERROR_SUCCESS);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(WithClient([&] { return HandOverClient::Find(name)->Send(kDefrag); }), ERROR_SUCCESS);
    EXPECT_EQ(WithClient([&] { return HandOverClient::Find(name)->Post(kClose); }), ERROR_SUCCESS);
    EXPECT_EQ(WithClient([&] { return HandOverClient::Find(name)->CopyData(0, Utf16(u".pdf\0"s)); }),
              ERROR_SUCCESS);
    EXPECT_EQ(WithClient([&] { return HandOverClient::Find(name)->Restore(); }), ERROR_SUCCESS);

    ASSERT_EQ(s.target.got.size(), 5u);
    EXPECT_EQ(s.target.got[0].message, kScan);
    EXPECT_EQ(s.target.got[1].message, kDefrag);
    EXPECT_EQ(s.target.got[2].message, kClose);
    EXPECT_EQ(s.target.got[3].message, WM_COPYDATA);
    EXPECT_EQ(s.target.got[3].dwData, 0u);
    EXPECT_EQ(s.target.got[3].data, std::u16string(u".pdf\0", 5));
    EXPECT_EQ(s.target.got[4].message, WM_SYSCOMMAND);
    EXPECT_EQ(s.target.got[4].w, SC_RESTORE);
    EXPECT_TRUE(s.target.isVisible());
    EXPECT_EQ(s.server.Accepted(), 5);
    EXPECT_EQ(s.server.Dropped(), 0);
}

TEST(HandOver, EverythingElseIsDropped)
{
    const std::wstring name = UniqueName("drops");
    Served s(name);
    ASSERT_TRUE(s.server.Listen());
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
    for (const Row& r : rows) {
        const int before = s.server.Dropped();
        const DWORD rc = WithClient([&] {
            auto client = HandOverClient::Find(name);
            client->SetReplyTimeout(std::chrono::milliseconds(2000));
            return client->SendRaw(r.bytes, true);
        });
        EXPECT_NE(rc, ERROR_SUCCESS) << r.what;
        EXPECT_EQ(s.server.Dropped(), before + 1) << r.what;
    }
    EXPECT_TRUE(s.target.got.empty());
    EXPECT_EQ(s.server.Accepted(), 0);
}

TEST(HandOver, APeerOfAnotherUidIsDropped)
{
    const std::wstring name = UniqueName("uid");
    Served s(name);
    s.server.SetExpectedUid(::geteuid() + 1);
    ASSERT_TRUE(s.server.Listen());
    const DWORD rc = WithClient([&] { return HandOverClient::Find(name)->Send(kScan); });
    EXPECT_NE(rc, ERROR_SUCCESS);
    EXPECT_TRUE(s.target.got.empty());
    EXPECT_EQ(s.server.Dropped(), 1);
}

TEST(HandOver, AnotherUserCannotReachTheSocket)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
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
    WithClient([&] {
        ::waitpid(pid, &status, 0);
        return 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "another user's command got an answer";
    EXPECT_TRUE(s.target.got.empty());
}
