// The driver module through the engine facade: a fixture /sys, a loopback
// driver service with a test CA, the scan's driver kind, the count of scans
// answered from the cached reply, the ignore list's driver entries and a
// scan that meets a running download.
#include <future>

#include "MaintEngine/Services.h"
#include "MaintTestSupport.h"
#include "drivers/DrvItem.h"
#include "maintenance/MaintEngine.h"
#include "maintenance/MaintIgnoreManager.h"
#include "platform/http.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "tests/drivers/driver_service.h"
#include "tests/support/HostPaths.h"
#include "tests/support/HttpsTestServer.h"

using namespace std::chrono_literals;
using testsupport::HttpsTestServer;
using testsupport::TestReply;
using testsupport::TestRequest;
namespace reg = platform::reg;
namespace stdfs = std::filesystem;

namespace {

// Passed as the kind list of every scan in this file, so each scan runs the driver stage alone.
const DWORD kDriversOnly[] = {3, 0};
// Registry path under HKEY_CURRENT_USER that SetProfile and Profile use; the engine's user and
// machine key paths are this path plus a trailing backslash, so both sides see the same values.
const wchar_t kUserKey[] = L"Software\\Tavlo\\Halvex";

// Keeps the last code given to OnScanFinished and still forwards to the base, so the base's own
// handling keeps working.
class Recorder : public mainttest::RoadRecorder {
public:
    void OnScanFinished(DWORD code) override
    {
        finishCode = code;
        RoadRecorder::OnScanFinished(code);
    }
    // Starts at ~0u so a scan that never finished differs from one that finished with 0. It is
    // never reset, so after several scans it holds the latest one's code.
    std::atomic<DWORD> finishCode{~0u};
};

// Counts download starts and keeps the last status result. OnDownloadFinished fulfils a promise
// that can be set only once, so a second finish call would throw std::future_error.
class Listener : public IDriverDownloader {
public:
    void OnDownloadStarted(CDrvItem*) override { ++started; }
    void OnDownloadStatus(CDrvItem*, int r) override { statusResult = r; }
    void OnDownloadFinished(int r) override { finished.set_value(r); }
    std::atomic<int> started{0}, statusResult{0};
    std::promise<int> finished;
};

class DriverModuleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The skip happens before the server or fixture tree exists; TearDown then meets a null
        // engine, which reset handles.
        if (!testsupport::TestCa::Available())
            GTEST_SKIP() << "openssl is not installed";
        server = std::make_unique<HttpsTestServer>(testsupport::SharedLocalhostCert());
        ASSERT_TRUE(server->Running());
        const stdfs::path sys = prefix.Root() / "sys";
        // Four PCI devices go under the fixture sys tree. sysRoot points the host sysfs root
        // there, and noIds points the PCI id file at a path that is never written; both last for
        // the fixture's lifetime.
        drvtest::WritePciDevices(sys, 4);
        using platform::hostpaths::HostPaths;
        sysRoot = std::make_unique<testsupport::ScopedHostPaths>(&HostPaths::sysfsRoot, sys.string());
        noIds = std::make_unique<testsupport::ScopedHostPaths>(&HostPaths::pciIds,
                                                               (prefix.Root() / "none.ids").string());
        // Device 1 out of date, 2 up to date, 3 unknown to the service, 4 not
        // answered (stays unchecked).
        const std::wstring update = L"<ServerUpdate><Drivers>" +
                                    drvtest::DriverElement(1, L"OUTOFDATE",
                                                           L"<FileSize>1048576</FileSize><MD5>0123</MD5>"
                                                           L"<Driver_Download_URL>" +
                                                               platform::text::FromUtf8(server->BaseUrl()) +
                                                               L"/pkg.zip</Driver_Download_URL>") +
                                    drvtest::DriverElement(2, L"UPTODATE") +
                                    drvtest::DriverElement(3, L"NOTATSERVER") + L"</Drivers></ServerUpdate>";
        // Built once and served unchanged for every POST, so each fresh exchange returns the same
        // three drivers.
        reply = drvtest::SoapReply(update, prefix.Root() / "reply.bin");
        server->Handle("POST", "/ClientService2/ClientUpdateService.asmx",
                       [this](const TestRequest&, TestReply& r) {
                           r.contentType = "text/xml";
                           r.body = reply;
                       });
        // The settings name this server as the driver service and the shared test CA as the TLS CA
        // file. Tests may rewrite them before Start to aim at another address.
        WriteSettings(server->BaseUrl());
        config.appName = L"Halvex";
        config.companyName = L"Tavlo";
        config.programFolder = L"C:\\Tavlo\\";
        config.commonDataFolder = L"C:\\ProgramData\\Tavlo\\Halvex\\";
        config.userDataFolder = L"C:\\users\\me\\AppData\\Roaming\\Tavlo\\Halvex\\";
        config.userKeyPath = std::wstring(kUserKey) + L"\\";
        // Both key paths are the same, so counters set or read through SetProfile and Profile are
        // the engine's whichever scope it uses.
        config.machineKeyPath = config.userKeyPath;
    }

    void TearDown() override
    {
        // The engine goes before the process-wide default CA file is cleared. Clearing it keeps
        // the next test from starting with this one's CA.
        engine.reset();
        platform::http::SetDefaultCaFile({});
    }

    void WriteSettings(const std::string& serviceUrl)
    {
        testsupport::WriteBytes(
            prefix.DriveC() / "Tavlo/settings.xml",
            "<settings><DRIVER_SERVICE_URL>" + serviceUrl + "</DRIVER_SERVICE_URL><TLS_CA_FILE>" +
                testsupport::SharedTestCa()->CaCert().string() + "</TLS_CA_FILE></settings>");
    }

    // Builds a new engine on the same config and fake clock and attaches the recorder for events
    // and results. The tests reset any previous engine before calling this.
    void Start()
    {
        MaintEngineOptions options;
        options.clock = &clock;
        engine = std::make_unique<CMaintEngine>(config, options);
        engine->GetScanManager()->AddEventReciever(&recorder);
        engine->GetScanManager()->AddResultReciever(&recorder);
    }

    // The statuses of the driver results of one scan, in order.
    std::vector<DWORD> Scan()
    {
        std::vector<DWORD> statuses;
        // Keeps only driver results, in the order the scan returned them, and drops any other
        // result kind.
        for (IScanResult* r : mainttest::ScanAndWait(*engine, recorder, kDriversOnly, 60000))
            if (auto* d = dynamic_cast<IScanResultDriver*>(r))
                statuses.push_back(d->GetStatus());
        return statuses;
    }

    // Null when the recorder holds no result; tests assert non-null before dereferencing.
    IScanResult* FirstResult() { return recorder.results.empty() ? nullptr : recorder.results.front(); }

    // Creates the key if it is missing. A nullopt value deletes the entry, which the case table
    // uses for "no value". The ASSERT only returns from this helper.
    static void SetProfile(const wchar_t* name, std::optional<DWORD> value)
    {
        reg::Key key;
        ASSERT_EQ(key.Create(reg::HKEY_CURRENT_USER, kUserKey, KEY_ALL_ACCESS), ERROR_SUCCESS);
        if (value)
            reg::SetDword(key.get(), name, *value);
        else
            reg::DeleteValue(key.get(), name);
    }
    // Nullopt both when the key cannot be opened and when the value is absent.
    static std::optional<DWORD> Profile(const wchar_t* name)
    {
        reg::Key key;
        DWORD v = 0;
        if (key.Open(reg::HKEY_CURRENT_USER, kUserKey, KEY_READ) != ERROR_SUCCESS)
            return std::nullopt;
        const bool found = reg::QueryDword(key.get(), name, &v) == ERROR_SUCCESS;
        return found ? std::optional<DWORD>(v) : std::nullopt;
    }

    mainttest::TempPrefix prefix;
    std::unique_ptr<testsupport::ScopedHostPaths> sysRoot, noIds;
    std::unique_ptr<HttpsTestServer> server;
    std::string reply;
    EngineConfig config;
    mainttest::FakeClock clock;
    Recorder recorder;
    std::unique_ptr<CMaintEngine> engine;
};

TEST_F(DriverModuleTest, ScanReportsUpToDateUnknownAndOutdatedDriversOnly)
{
    Start();
    // Devices 1 to 3 give three results, while device 4, left unanswered, gives none.
    EXPECT_EQ(Scan(), (std::vector<DWORD>{8, 4, 6}));
    EXPECT_EQ(recorder.finishCode.load(), 0u);
    ASSERT_NE(FirstResult(), nullptr);
    auto* driver = dynamic_cast<IScanResultDriver*>(FirstResult());
    EXPECT_EQ(driver->GetItem()->packageMd5, L"0123");
    EXPECT_EQ(FirstResult()->Clean(nullptr), 0u);

    // The page's view of the stored scan: the outdated driver only.
    IDriverManager* manager = engine->GetDriverManager();
    // The caller owns both the vector and each result in it, hence the unique_ptr and the Release
    // loop below.
    std::unique_ptr<std::vector<IScanResult*>> last(manager->GetLastScanResults());
    ASSERT_NE(last, nullptr);
    ASSERT_EQ(last->size(), 1u);
    EXPECT_EQ(dynamic_cast<IScanResultDriver*>(last->front())->GetStatus(), 8u);
    for (IScanResult* r : *last)
        r->Release();
}

TEST_F(DriverModuleTest, AServiceThatDoesNotAnswerFinishesTheScanWithOne)
{
    // Port 1 on loopback is not expected to answer, so the exchange fails, giving finish code 1
    // and no results.
    WriteSettings("https://127.0.0.1:1");
    Start();
    EXPECT_TRUE(Scan().empty());
    EXPECT_EQ(recorder.finishCode.load(), 1u);

    // No address at all is no failure: nothing was asked, and nothing was
    // sent anywhere.
    engine.reset();
    WriteSettings("");
    Start();
    EXPECT_TRUE(Scan().empty());
    EXPECT_EQ(recorder.finishCode.load(), 0u);
    // The count is 0 because the earlier engine aimed at port 1, so this server never saw a
    // request in this test.
    EXPECT_EQ(server->RequestCount(), 0u);
}

TEST_F(DriverModuleTest, CachedScansBetweenFreshExchangesFollowTheServerCounter)
{
    Start();
    // A fresh prefix holds no counter, so the first scan asks the server and stores
    // CACHEDSCANCOUNT as 0.
    Scan(); // first scan ever: a fresh exchange
    EXPECT_EQ(Profile(L"CACHEDSCANCOUNT"), 0u);
    ASSERT_EQ(server->RequestCount(), 1u);
    // Five scans from the cache (1 to 5), then a fresh one (0).
    for (DWORD n = 1; n <= 5; ++n) {
        EXPECT_EQ(Scan().size(), 3u);
        EXPECT_EQ(Profile(L"CACHEDSCANCOUNT"), n);
    }
    EXPECT_EQ(server->RequestCount(), 1u);
    // The sixth scan after the fresh one reaches the limit: it asks the server again (count 2) and
    // sets the counter back to 0.
    Scan();
    EXPECT_EQ(Profile(L"CACHEDSCANCOUNT"), 0u);
    EXPECT_EQ(server->RequestCount(), 2u);

    struct Case {
        std::optional<DWORD> cached, scanCount;
        bool cache;
        DWORD after;
    };
    // Each case sets both values, scans once, then checks whether a request went out and the new
    // counter. Traces: cached 4 with no SCANCOUNT is under five, so it is cached and becomes 5.
    // Cached 7 with SCANCOUNT 10 goes fresh. With SCANCOUNT 30 the run is ten, so 9 becomes 10 and
    // 10 goes fresh. 0xFFFFFFFF takes the large-count rule, so 3 becomes 4.
    const Case cases[] = {
        {4, std::nullopt, true, 5},                             // below the first limit
        {7, 10, false, 0},                                      // past it
        {9, 30, true, 10},                                      // 30 scans and more: ten in a row
        {10, 30, false, 0},          {3, 0xFFFFFFFFu, true, 4}, // a negative count counts as large
        {std::nullopt, 0, false, 0},                            // no value: a fresh exchange
    };
    for (const Case& c : cases) {
        SetProfile(L"CACHEDSCANCOUNT", c.cached);
        SetProfile(L"SCANCOUNT", c.scanCount);
        const std::size_t before = server->RequestCount();
        EXPECT_EQ(Scan().size(), 3u);
        // The streamed c.after labels which case failed.
        EXPECT_EQ(server->RequestCount() - before, c.cache ? 0u : 1u) << c.after;
        EXPECT_EQ(Profile(L"CACHEDSCANCOUNT"), c.after);
    }
}

TEST_F(DriverModuleTest, AnIgnoredDriverIsNotReportedAgainUntilItsEntryIsRemoved)
{
    Start();
    ASSERT_EQ(Scan().size(), 3u);
    IMaintIgnoreManager* ignore = engine->GetScanManager()->GetIgnoreManager();
    // The first result is the outdated driver, and AddResult answers 1 for the entry it added.
    ASSERT_EQ(ignore->AddResult(FirstResult()), 1u);

    std::vector<IIgnoreEntry*> entries;
    ignore->GetEntries(entries);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]->GetType(), kIgnoreDriver);
    auto* driver = dynamic_cast<IIgnoreDriverEntry*>(entries[0]);
    ASSERT_NE(driver, nullptr);
    // rfind from position 0 is a prefix test: it matches only if the hardware id starts with this
    // text.
    EXPECT_EQ(driver->GetHardwareId().rfind(L"PCI\\VEN_10DE&DEV_0641", 0), 0u);

    // The ignored outdated driver is gone while the other two remain.
    EXPECT_EQ(Scan(), (std::vector<DWORD>{4, 6}));

    // The entry survives a restart of the engine, then goes with its removal.
    engine.reset();
    Start();
    // These entries came from the engine that was reset; they are released only now, after the new
    // engine has started.
    for (IIgnoreEntry* e : entries)
        e->Release();
    entries.clear();
    ignore = engine->GetScanManager()->GetIgnoreManager();
    ignore->GetEntries(entries);
    ASSERT_EQ(entries.size(), 1u);
    // RemoveEntry answers 1, and the test still drops its own reference to the entry afterwards.
    EXPECT_EQ(ignore->RemoveEntry(entries[0]), 1u);
    entries[0]->Release();
    EXPECT_EQ(Scan(), (std::vector<DWORD>{8, 4, 6}));
}

TEST_F(DriverModuleTest, AScanDuringADownloadEndsItsStageAtOnce)
{
    // arrived tells the test the package GET reached the server. release holds the handler back so
    // the download stays running.
    std::promise<void> arrived, release;
    std::shared_future<void> released = release.get_future().share();
    // released is captured by value, so the handler's copy of the shared state outlives this
    // scope's handle. The 30s cap keeps a failing test from blocking the server forever.
    server->Handle("GET", "/pkg.zip", [&, released](const TestRequest&, TestReply& r) {
        arrived.set_value();
        released.wait_for(30s);
        r.body = "late";
    });
    Start();
    ASSERT_EQ(Scan().size(), 3u);
    IDriverManager* manager = engine->GetDriverManager();
    manager->SetDownloadFolder(L"C:\\Downloads");
    Listener listener;
    // Only a driver result can be downloaded.
    EXPECT_EQ(manager->StartDownload(nullptr, &listener), 3u);
    ASSERT_EQ(manager->StartDownload(FirstResult(), &listener), 1u);
    ASSERT_EQ(arrived.get_future().wait_for(30s), std::future_status::ready);
    CDLStatus status;
    EXPECT_EQ(manager->GetDownloadStatus(&status), 1u);
    EXPECT_EQ(status.item, dynamic_cast<IScanResultDriver*>(FirstResult())->GetItem());

    const std::size_t requests = server->RequestCount();
    // With a download running, the driver stage ends at once with code 1 and no results, and sends
    // no request.
    EXPECT_TRUE(Scan().empty());
    EXPECT_EQ(recorder.finishCode.load(), 1u);
    EXPECT_EQ(server->RequestCount(), requests); // the scan sent nothing

    // The cancel comes while the handler is still blocked. Finish code 2 arrives before release is
    // set, so cancelling does not wait for the server's reply.
    EXPECT_EQ(manager->CancelDownload(), 1u);
    auto finished = listener.finished.get_future();
    ASSERT_EQ(finished.wait_for(30s), std::future_status::ready);
    release.set_value();
    EXPECT_EQ(finished.get(), 2);
    EXPECT_EQ(listener.started.load(), 1);
    EXPECT_EQ(listener.statusResult.load(), 2);
    EXPECT_EQ(manager->GetDownloadStatus(&status), 3u); // nothing runs
}

} // namespace
