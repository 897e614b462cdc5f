// filter_driver_test.cpp - the filter-driver client against a driver the test
// plays on the port socket: notifications and replies byte for byte, the
// verdict-cache requests, ranges read through the driver, volume attach,
// a table of bad frames and a peer of another user.
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "FilterDriverManager.h"
#include "FilterDriverProtocol.h"
#include "platform/prefix.h"
#include "utility_test_support.h"

namespace {

namespace stdfs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void PutU32(Bytes& b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(std::uint8_t(v >> (8 * i)));
}
void PutU64(Bytes& b, std::uint64_t v)
{
    PutU32(b, std::uint32_t(v));
    PutU32(b, std::uint32_t(v >> 32));
}
void PutName(Bytes& b, const std::wstring& name)
{
    for (wchar_t c : name) {
        b.push_back(std::uint8_t(c));
        b.push_back(std::uint8_t(c >> 8));
    }
}

// A notification as the driver sends it.
Bytes Notification(std::uint64_t id, std::uint32_t command, std::uint32_t flags, std::uint32_t volume,
                   const std::wstring& name, std::uint64_t size = 100)
{
    Bytes b;
    PutU32(b, 20);
    PutU32(b, 0);
    PutU64(b, id);
    PutU32(b, command);
    PutU32(b, flags);
    PutU32(b, 0);
    PutU32(b, 16);                             // name offset: after the file record
    PutU32(b, std::uint32_t(name.size() * 2)); // name bytes
    PutU32(b, volume);
    PutU32(b, 0xA1); // file id A
    PutU32(b, 0xB2); // file id B
    PutU64(b, size);
    PutName(b, name);
    return b;
}

Bytes Reply(std::uint64_t id, std::uint32_t status, int verdict /* -1: none */)
{
    Bytes b;
    PutU32(b, status);
    PutU32(b, 0);
    PutU64(b, id);
    if (verdict >= 0)
        PutU32(b, std::uint32_t(verdict));
    return b;
}

// The driver: a listening packet socket at the port; the first connection is
// the message channel, the second the request channel, which a thread of
// the driver serves (answers: look-ups `lookupAnswer`, ranges their bytes
// unless `shortRange`, attaches 0).
class PlayedDriver {
public:
    explicit PlayedDriver(bool otherUser = false)
    {
        const std::string path = filterport::Port::PortPath();
        folder_ = stdfs::path(path).parent_path();
        stdfs::remove_all(folder_);
        stdfs::create_directories(folder_);
        ::chmod(folder_.c_str(), 0700);
        listener_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        if (otherUser) {
            // The peer's credentials are those of whoever listens: a child
            // that gave up root listens, and waits until it is ended.
            child_ = ::fork();
            if (child_ == 0) {
                if (::setresuid(65534, 65534, 65534) != 0 || ::listen(listener_, 4) != 0)
                    ::_exit(1);
                ::pause();
                ::_exit(0);
            }
            // The listen is done once the port accepts a probe connection.
            for (int i = 0; i < 5000; ++i) {
                const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
                const bool ok = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
                ::close(probe);
                if (ok)
                    break;
                ::usleep(1000);
            }
        } else {
            EXPECT_EQ(::listen(listener_, 4), 0);
        }
    }
    ~PlayedDriver()
    {
        if (requests_ >= 0)
            ::shutdown(requests_, SHUT_RDWR);
        if (server_.joinable())
            server_.join();
        for (int fd : {messages_, requests_, listener_})
            if (fd >= 0)
                ::close(fd);
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
        std::error_code ec;
        stdfs::remove_all(folder_, ec);
    }

    // After the client connected: take both channels and serve requests.
    void Accept()
    {
        messages_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        requests_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(messages_, 0);
        ASSERT_GE(requests_, 0);
        server_ = std::thread([this] { Serve(); });
    }

    void Send(const Bytes& frame)
    {
        ASSERT_EQ(::send(messages_, frame.data(), frame.size(), 0), ssize_t(frame.size()));
    }
    Bytes NextReply()
    {
        Bytes b(64);
        const ssize_t n = ::recv(messages_, b.data(), b.size(), 0);
        b.resize(n > 0 ? std::size_t(n) : 0);
        return b;
    }
    // Every request received so far, in order.
    std::vector<Bytes> Requests()
    {
        std::lock_guard lock(lock_);
        return requests_seen_;
    }

    std::uint32_t lookupAnswer = 1;
    bool shortRange = false;

private:
    void Serve()
    {
        Bytes b(8192);
        for (;;) {
            const ssize_t n = ::recv(requests_, b.data(), b.size(), 0);
            if (n <= 0)
                return;
            Bytes request(b.begin(), b.begin() + n);
            {
                std::lock_guard lock(lock_);
                requests_seen_.push_back(request);
            }
            const std::uint32_t command = filterport::ReadU32(request.data());
            Bytes answer;
            if (command == filterport::REQUEST_LOOKUP)
                PutU32(answer, lookupAnswer);
            else if (command == filterport::REQUEST_ATTACH)
                PutU32(answer, 0);
            else if (command == filterport::REQUEST_READ_RANGE)
                answer.assign(filterport::ReadU32(request.data() + 28) - (shortRange ? 1 : 0), 0x5A);
            else
                continue;
            ::send(requests_, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    }

    stdfs::path folder_;
    int listener_ = -1;
    int messages_ = -1;
    int requests_ = -1;
    pid_t child_ = 0;
    std::thread server_;
    std::mutex lock_;
    std::vector<Bytes> requests_seen_;
};

// The scanner callback: infected when the name holds "EVIL"; reads ranges
// of the file as told.
class Callback final : public IFilterScanCallback {
public:
    LONG ScanFile(IFileEntry* file, wchar_t*) override
    {
        scanned.push_back(file->GetPath());
        for (const auto& [offset, count] : ranges) {
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(count));
            rangeResults.push_back(file->ReadRange(buffer.data(), offset, count));
        }
        return scanned.back().find(L"EVIL") != std::wstring::npos ? 1 : 0;
    }
    void CleanFile(const wchar_t* path, wchar_t*) override { cleaned.push_back(path); }
    void OnSuspend() override { notices.push_back(-100); }
    void OnResume(LONG count) override { notices.push_back(count); }

    std::vector<std::wstring> scanned;
    std::vector<std::wstring> cleaned;
    std::vector<std::pair<ULONGLONG, ULONGLONG>> ranges;
    std::vector<BOOL> rangeResults;
    std::vector<LONG> notices;
};

class FilterDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        client_ = Ref<IFilterDriverManager>::Adopt(host_.Get<IFilterDriverManager>(IID_IFilterDriverManager));
        ASSERT_TRUE(client_);
        client_->Initialize(&host_, &callback_);
    }
    CFilterDriverManager* Impl() { return static_cast<CFilterDriverManager*>(client_.get()); }

    utiltest::TestHost host_;
    Callback callback_;
    Ref<IFilterDriverManager> client_;
};

TEST_F(FilterDriverTest, StoppedClientAnswersAtOnce)
{
    EXPECT_EQ(client_->StartMonitoringDriver(), 0); // no port
    EXPECT_EQ(client_->QueryVerdictCache(nullptr), -1);
    client_->AddToVerdictCache(nullptr, 1);
    client_->FlushVerdictCache();
    // Suspend, Suspend, Resume: two notices, no resume; then resume with 0.
    client_->Suspend();
    client_->Suspend();
    client_->Resume();
    EXPECT_EQ(callback_.notices, (std::vector<LONG>{-100, -100}));
    client_->Resume();
    EXPECT_EQ(callback_.notices, (std::vector<LONG>{-100, -100, 0}));
}

TEST_F(FilterDriverTest, PlaysTheProtocolByteForByte)
{
    PlayedDriver driver;
    ASSERT_EQ(client_->StartMonitoringDriver(), 1);
    EXPECT_EQ(client_->StartMonitoringDriver(), 0);
    driver.Accept();

    // Attach: one request per fixed drive of the prefix (C: here).
    client_->AttachVolumes();
    ASSERT_EQ(Impl()->VolumeCount(), 2);
    client_->AttachVolumes(); // already listed: nothing sent
    auto requests = driver.Requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].size(), 12u + 4096u);
    EXPECT_EQ(filterport::ReadU32(requests[0].data()), filterport::REQUEST_ATTACH);
    EXPECT_EQ(filterport::ReadU32(requests[0].data() + 12), 1u);
    EXPECT_EQ(filterport::ReadU32(requests[0].data() + 16), 1u);

    // A scan notification gets the 20-byte reply; the infected file is
    // cleaned after it. Ranges: 90+10 of 100 bytes is asked for, 91+10 is
    // refused without a request.
    callback_.ranges = {{90, 10}, {91, 10}};
    driver.Send(Notification(0x1122334455667788ull, 1, 0, 1, L"\\dir\\evil.exe"));
    EXPECT_EQ(driver.NextReply(), Reply(0x1122334455667788ull, 0, 2));
    EXPECT_EQ(callback_.scanned, std::vector<std::wstring>{L"C:\\DIR\\EVIL.EXE"});
    EXPECT_EQ(callback_.rangeResults, (std::vector<BOOL>{1, 0}));
    requests = driver.Requests();
    ASSERT_EQ(requests.size(), 2u);
    Bytes range;
    PutU32(range, 3);
    PutU32(range, 0);
    PutU32(range, 24);
    PutU32(range, 0xB2);
    PutU32(range, 0xA1);
    PutU64(range, 90);
    PutU32(range, 10);
    PutU32(range, 0);
    EXPECT_EQ(requests[1], range);

    // Bit 0 set: scanned, no reply; command 2: a reply head, no scan.
    driver.Send(Notification(7, 1, 1, 1, L"\\quiet.exe"));
    driver.Send(Notification(8, 2, 0, 1, L"\\x"));
    EXPECT_EQ(driver.NextReply(), Reply(8, 0, -1));
    EXPECT_EQ(callback_.scanned.size(), 2u);
    EXPECT_EQ(callback_.cleaned, std::vector<std::wstring>{L"C:\\DIR\\EVIL.EXE"});

    // The look-up of C:\DIR\A.EXE: \DIR\A.EXE, 20 name bytes, payload 28,
    // 40 bytes in all; the driver's answer comes back.
    auto files = Ref<IFileUtil>::Adopt(host_.Get<IFileUtil>(IID_IFileUtil));
    std::wstring path = L"C:\\DIR\\A.EXE";
    auto entry =
        Ref<IFileEntry>::Adopt(new CFilterDriverFileEntry(path, nullptr, filterport::Notification{}));
    driver.lookupAnswer = 7;
    EXPECT_EQ(client_->QueryVerdictCache(entry.get()), 7);
    Bytes lookup;
    PutU32(lookup, 2);
    PutU32(lookup, 0);
    PutU32(lookup, 28);
    PutU32(lookup, 1);
    lookup.push_back(20);
    lookup.push_back(0);
    PutName(lookup, L"\\DIR\\A.EXE");
    lookup.push_back(0);
    lookup.push_back(0);
    ASSERT_EQ(lookup.size(), 40u);
    EXPECT_EQ(driver.Requests().back(), lookup);

    client_->AddToVerdictCache(entry.get(), 1);
    client_->FlushVerdictCache();
    EXPECT_EQ(client_->QueryVerdictCache(entry.get()), 7); // in order after the two above
    requests = driver.Requests();
    ASSERT_GE(requests.size(), 3u);
    const Bytes& add = requests[requests.size() - 3];
    ASSERT_EQ(add.size(), 20u + 24u);
    EXPECT_EQ(filterport::ReadU32(add.data() + 8), 32u);
    EXPECT_EQ(filterport::ReadU32(add.data() + 16), 1u);
    const Bytes& flush = requests[requests.size() - 2];
    Bytes expectedFlush;
    PutU32(expectedFlush, 4);
    PutU32(expectedFlush, 0);
    PutU32(expectedFlush, 4);
    PutU32(expectedFlush, 1);
    EXPECT_EQ(flush, expectedFlush);

    // A short answer fails the request.
    driver.shortRange = true;
    callback_.ranges = {{0, 10}};
    driver.Send(Notification(9, 1, 0, 1, L"\\b.exe"));
    EXPECT_EQ(driver.NextReply(), Reply(9, 0, 1));
    EXPECT_EQ(callback_.rangeResults.back(), 0);

    client_->StopMonitoring(TRUE);
    EXPECT_EQ(client_->QueryVerdictCache(entry.get()), -1);
}

TEST_F(FilterDriverTest, BadFramesGetAnErrorReplyAndAreNeverScanned)
{
    PlayedDriver driver;
    ASSERT_EQ(client_->StartMonitoringDriver(), 1);
    driver.Accept();
    client_->AttachVolumes();
    ASSERT_EQ(Impl()->VolumeCount(), 2);

    auto withName = [](std::uint32_t offset, std::uint32_t bytes, std::size_t tail) {
        Bytes b = Notification(0, 1, 0, 1, L"");
        std::memcpy(b.data() + 28, &offset, 4);
        std::memcpy(b.data() + 32, &bytes, 4);
        b.resize(b.size() + tail, 'a');
        return b;
    };
    struct Case {
        const char* what;
        Bytes frame;
    };
    Bytes headOnly = Notification(0, 1, 0, 1, L"");
    headOnly.resize(40);
    std::vector<Case> cases = {
        {"no file record", headOnly},
        {"name past the frame", withName(16, 8, 6)},
        {"offset past the frame", withName(0xFFFFFFF0u, 4, 4)},
        {"odd name length", withName(16, 3, 4)},
        {"name beyond the buffer", withName(0, 4096, 4080)},
        {"oversized frame", withName(16, 2, 4144)},
        {"volume 0", Notification(0, 1, 0, 0, L"\\a")},
        {"volume not attached", Notification(0, 1, 0, 2, L"\\a")},
        {"volume past the table", Notification(0, 1, 0, 0xFFFFFFFFu, L"\\a")},
    };
    std::uint64_t id = 100;
    for (Case& c : cases) {
        std::memcpy(c.frame.data() + 8, &id, 8);
        driver.Send(c.frame);
        EXPECT_EQ(driver.NextReply(), Reply(id, ERROR_INVALID_PARAMETER, 0)) << c.what;
        ++id;
    }
    // Too short to hold a command: dropped; the thread goes on.
    driver.Send(Bytes(10, 0));
    driver.Send(Notification(500, 1, 0, 1, L"\\ok"));
    EXPECT_EQ(driver.NextReply(), Reply(500, 0, 1));
    EXPECT_EQ(callback_.scanned, std::vector<std::wstring>{L"C:\\OK"});

    // A stop without waiting keeps the thread's state until it ends.
    client_->StopMonitoring(FALSE);
    EXPECT_EQ(client_->StartMonitoringDriver(), 1);
    client_->StopMonitoring(TRUE);
}

TEST_F(FilterDriverTest, ATwentyFirstVolumeIsRefused)
{
    // Fixed drives C: to W: (21), each a folder inside the prefix.
    const stdfs::path root = platform::prefix::Root();
    std::vector<stdfs::path> links;
    for (char letter = 'd'; letter <= 'w'; ++letter) {
        const std::string name(1, letter);
        stdfs::create_directories(root / ("drive_" + name));
        links.push_back(root / "dosdevices" / (name + ":"));
        stdfs::create_directory_symlink("../drive_" + name, links.back());
    }
    PlayedDriver driver;
    ASSERT_EQ(client_->StartMonitoringDriver(), 1);
    driver.Accept();
    client_->StartWorker();
    client_->StartWorker(); // waits for the first worker; nothing is listed twice
    client_->StopMonitoring(TRUE);
    for (const auto& link : links)
        stdfs::remove(link);
    EXPECT_EQ(Impl()->VolumeCount(), 21);
    EXPECT_EQ(driver.Requests().size(), 20u);
}

TEST_F(FilterDriverTest, APeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "playing another user needs root";
    PlayedDriver driver(/*otherUser=*/true);
    EXPECT_EQ(client_->StartMonitoringDriver(), 0);
}

TEST(FilterDriverProtocol, NamesLongerThanTheirLengthFieldAreNotSent)
{
    EXPECT_EQ(filterport::BuildLookupRequest(std::wstring(32767, L'a')).size(), 32767u * 2 + 20);
    EXPECT_TRUE(filterport::BuildLookupRequest(std::wstring(32768, L'a')).empty());
    EXPECT_TRUE(filterport::BuildAddRequest(std::wstring(32768, L'a'), 1).empty());
}

} // namespace
