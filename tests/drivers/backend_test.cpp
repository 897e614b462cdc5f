// The driver back end: a whole scan against a fixture machine and a loopback
// driver service, the cached second scan, cancel in each stage and
// destruction in the middle of a scan.
#include <sys/stat.h>

#include <future>

#include "driver_fixture.h"
#include "drivers/DrvBackend.h"
#include "drivers/ServerExchange.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "tests/support/HostPaths.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestDeadline.h"
#include "tests/support/Unprivileged.h"

using namespace drvtest;
using namespace drivers;
using testsupport::HttpsTestServer;
using testsupport::TestCa;
using testsupport::TestReply;
using testsupport::TestRequest;
using namespace std::chrono_literals;

namespace {

// Sleeps cost nothing; a hook runs at each one.
class FakeClock : public IEngineClock {
public:
    DWORD GetTickCount() override { return m_now; }
    void Sleep(DWORD ms) override
    {
        m_now += ms;
        if (onSleep)
            onSleep();
    }
    DWORD Wait(const platform::Event&, DWORD ms) override
    {
        m_now += ms;
        return WAIT_TIMEOUT;
    }
    std::function<void()> onSleep;

private:
    std::atomic<DWORD> m_now{0};
};

class Callback : public IDrvCallback {
public:
    void OnScanComplete(int result, ItemArray* items, CGeneralInfo* info) override
    {
        std::vector<int> statuses;
        if (items)
            for (auto& i : *items)
                statuses.push_back(i->status);
        done.set_value({result, items != nullptr && info != nullptr, statuses});
    }
    struct Outcome {
        int result;
        bool gotItems;
        std::vector<int> statuses;
    };
    Outcome Wait()
    {
        auto f = done.get_future();
        EXPECT_EQ(f.wait_for(testsupport::TimeLeftInTest()), std::future_status::ready);
        Outcome o = f.get();
        done = {};
        return o;
    }
    std::promise<Outcome> done;
};

class BackendTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        if (!TestCa::Available())
            GTEST_SKIP() << "openssl is not installed";
        MakeDriveC();
        const stdfs::path sys = base_ / "sys";
        testsupport::UseHostPath(&platform::hostpaths::HostPaths::sysfsRoot, sys.string());
        testsupport::UseHostPath(&platform::hostpaths::HostPaths::pciIds, (base_ / "none.ids").string());
        for (const char* dev : {"0000:01:00.0", "0000:02:00.0"}) {
            WriteFile(sys / "bus/pci/devices" / dev / "vendor", "0x10de\n");
            WriteFile(sys / "bus/pci/devices" / dev / "device", dev[6] == '1' ? "0x0641\n" : "0x0642\n");
            WriteFile(sys / "bus/pci/devices" / dev / "class", "0x030000\n");
        }
        ca_ = std::make_unique<TestCa>(base_ / "ca");
        ASSERT_TRUE(ca_->Valid());
        server_ = std::make_unique<HttpsTestServer>(ca_->IssueServer("localhost", {"IP:127.0.0.1"}));
        ASSERT_TRUE(server_->Running());
        config_.allUsersFolder = L"C:\\ProgramData\\Tavlo\\";
        config_.userFolder = (base_ / "user").string();
        config_.caFile = ca_->CaCert().string();
        config_.clock = &clock_;
    }

    void ServeOutdatedFirst()
    {
        const std::wstring reply =
            L"<ServerUpdate><Drivers><Driver><Driver_Id>1</Driver_Id><Updated_Version_Status>"
            L"OUTOFDATE</Updated_Version_Status></Driver></Drivers></ServerUpdate>";
        std::vector<std::uint8_t> b = platform::text::ToUtf16LE(reply);
        WriteFile(base_ / "r.bin", std::string(b.begin(), b.end()));
        payload_ = Shell("xz --format=lzma -c '" + (base_ / "r.bin").string() + "' | base64");
        server_->Handle("POST", kClientUpdatesPath, [this](const TestRequest&, TestReply& r) {
            if (onRequest)
                onRequest();
            r.contentType = "text/xml";
            r.body = "<Envelope><Body><GetClientUpdatesResponse><GetClientUpdatesResult>" + payload_ +
                     "</GetClientUpdatesResult></GetClientUpdatesResponse></Body></Envelope>";
        });
    }

    std::unique_ptr<CDrvBackend> Make()
    {
        auto b = std::make_unique<CDrvBackend>(config_);
        b->Initialize(&callback_);
        b->SetClientUpdateUrl(platform::text::FromUtf8(server_->BaseUrl()));
        return b;
    }

    // Declared before the server, so the server's threads have left every
    // handler before the handler's state goes.
    std::function<void()> onRequest;
    std::string payload_;
    std::unique_ptr<TestCa> ca_;
    std::unique_ptr<HttpsTestServer> server_;
    SDrvBackendConfig config_;
    FakeClock clock_;
    Callback callback_;
};

TEST_F(BackendTest, ScanStoresHistoryAndACachedSecondScanSendsNothing)
{
    ServeOutdatedFirst();
    auto backend = Make();
    ASSERT_EQ(backend->StartScan(true), 1);
    Callback::Outcome o = callback_.Wait();
    EXPECT_EQ(o.result, 1) << backend->LogText();
    EXPECT_TRUE(o.gotItems);
    EXPECT_EQ(o.statuses, (std::vector<int>{kStatusDriverOutdated, kStatusDriverUnchecked}));
    EXPECT_EQ(backend->GetState(), kStateIdle);
    EXPECT_EQ(server_->RequestCount(), 1u);
    std::vector<std::unique_ptr<CHistoryScan>> history;
    ASSERT_EQ(backend->GetScanHistory(history), 1);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]->items.size(), 1u);

    ASSERT_EQ(backend->StartScan(true), 1);
    o = callback_.Wait();
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(server_->RequestCount(), 1u); // answered from Server.txt
    const std::string md5 = backend->CachedMd5();
    EXPECT_EQ(md5.size(), 32u);

    // A new back end given the stored checksum uses the cache as well.
    backend.reset();
    config_.cachedMd5 = md5;
    // The log names the machine: for this account only, also when the last
    // one was readable by all.
    ::chmod((base_ / "user/LogFile.txt").c_str(), 0644);
    backend = Make();
    ASSERT_EQ(backend->StartScan(true), 1);
    EXPECT_EQ(callback_.Wait().result, 1);
    EXPECT_EQ(server_->RequestCount(), 1u);
    EXPECT_NE(ReadFile(base_ / "user/LogFile.txt").find("Hardware Scan completed."), std::string::npos);
    EXPECT_NE(ReadFile(base_ / "user/LogFile.txt").find("Machine ID"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat((base_ / "user/LogFile.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(BackendTest, CancelEndsEachStageWithTwoAndNoItems)
{
    ServeOutdatedFirst();
    auto backend = Make();
    // During the inventory: at the pause after the first device.
    clock_.onSleep = [&] { backend->CancelScan(); };
    ASSERT_EQ(backend->StartScan(false), 1);
    Callback::Outcome o = callback_.Wait();
    EXPECT_EQ(o.result, 2);
    EXPECT_FALSE(o.gotItems);
    EXPECT_EQ(server_->RequestCount(), 0u);
    clock_.onSleep = nullptr;

    // During the service call: the server stalls until the scan has ended,
    // so only an aborted transfer can end it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    onRequest = [&, released] {
        backend->CancelScan();
        released.wait_for(testsupport::TimeLeftInTest());
    };
    ASSERT_EQ(backend->StartScan(false), 1);
    o = callback_.Wait();
    release.set_value();
    EXPECT_EQ(o.result, 2);
    EXPECT_EQ(backend->GetState(), kStateIdle);
    std::vector<std::unique_ptr<CHistoryScan>> history;
    backend->GetScanHistory(history);
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(backend->CancelScan(), 3); // nothing running
}

TEST_F(BackendTest, DestructionMidScanCancelsAndJoins)
{
    ServeOutdatedFirst();
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    onRequest = [&, released] {
        entered.set_value();
        released.wait_for(testsupport::TimeLeftInTest());
    };
    auto backend = Make();
    ASSERT_EQ(backend->StartScan(false), 1);
    ASSERT_EQ(backend->StartScan(false), 3); // one job at a time
    ASSERT_EQ(entered.get_future().wait_for(testsupport::TimeLeftInTest()), std::future_status::ready);
    backend.reset(); // returns once the aborted transfer ended the scan
    release.set_value();
    auto f = callback_.done.get_future();
    ASSERT_EQ(f.wait_for(0s), std::future_status::ready);
    EXPECT_EQ(f.get().result, 2);
}

TEST_F(BackendTest, WithoutAServiceAddressTheScanFailsWithoutSending)
{
    auto backend = std::make_unique<CDrvBackend>(config_);
    backend->Initialize(&callback_);
    ASSERT_EQ(backend->StartScan(false), 1);
    Callback::Outcome o = callback_.Wait();
    EXPECT_EQ(o.result, 3);
    EXPECT_FALSE(o.gotItems);
    EXPECT_EQ(server_->RequestCount(), 0u);
}

} // namespace

namespace {

// As a user without privileges (CI runs as root, who may delete anything):
// a folder whose removal fails is kept, and the back end's next clear step
// removes it once it can be.
TEST_F(DriverTest, AFolderThatCouldNotBeRemovedGoesAtTheNextClear)
{
    MakeDriveC();
    const stdfs::path package = base_ / "downloads" / "Card 1234";
    const bool removedLater = testsupport::RunUnprivileged(base_, [&package] {
        std::error_code ec;
        stdfs::create_directories(package / "Extract", ec);
        std::ofstream(package / "Extract" / "setup.exe") << "MZ";
        // Its entries cannot go while the folder is read-only.
        stdfs::permissions(package, stdfs::perms::owner_read | stdfs::perms::owner_exec, ec);
        if (RemovePath(package) || PendingRemovals() != std::vector<stdfs::path>{package})
            return false;
        stdfs::permissions(package, stdfs::perms::owner_all, ec);
        SDrvBackendConfig config;
        config.allUsersFolder = L"C:\\ProgramData\\Tavlo\\";
        CDrvBackend backend(config);
        return backend.GetLastScanItems() != nullptr && !stdfs::exists(package) && PendingRemovals().empty();
    });
    EXPECT_TRUE(removedLater);
}

} // namespace
