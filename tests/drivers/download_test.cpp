// Driver package downloads against loopback servers: the MD5 rule (checked
// by `md5sum` as well), the alternative source, a shared package, the stop
// codes in the middle of a transfer, reuse of an earlier package, a reply
// without length, and the back end's checks of the folder and the disk
// space with the history row the `sqlite3` shell reads back.
#include <future>

#include "driver_fixture.h"
#include "driver_service.h"
#include "drivers/DBManager.h"
#include "drivers/DownloadHelper.h"
#include "drivers/DrvBackend.h"
#include "platform/hostfile.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestDeadline.h"

using namespace drvtest;
using namespace drivers;
using testsupport::HttpsTestServer;
using testsupport::TestReply;
using testsupport::TestRequest;
using namespace std::chrono_literals;

namespace {

std::string Md5Of(const std::string& data, const stdfs::path& scratch)
{
    WriteFile(scratch, data);
    return Shell("md5sum '" + scratch.string() + "'").substr(0, 32);
}

class DownloadTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        if (!testsupport::TestCa::Available())
            GTEST_SKIP() << "openssl is not installed";
        https = std::make_unique<HttpsTestServer>(testsupport::SharedLocalhostCert());
        http = std::make_unique<HttpsTestServer>();
        ASSERT_TRUE(https->Running() && http->Running());
        helper.caFile = testsupport::SharedTestCa()->CaCert().string();
        folder = base_ / "downloads";
        stdfs::create_directories(folder);
    }

    // Serves `body` at `path` of the HTTPS server; its MD5 text.
    std::wstring Serve(const std::string& path, const std::string& body, std::size_t chunk = 0)
    {
        https->Handle("GET", path, [body, chunk](const TestRequest&, TestReply& r) {
            r.body = body;
            r.chunkSize = chunk;
        });
        return platform::text::FromUtf8(Md5Of(body, base_ / "md5.tmp"));
    }

    std::wstring Url(const std::string& path) const
    {
        return platform::text::FromUtf8(https->BaseUrl() + path);
    }

    static std::unique_ptr<CDrvDriver> Item(const std::wstring& name, const std::wstring& md5,
                                            const std::wstring& url, const std::wstring& alternative = {})
    {
        auto item = std::make_unique<CDrvDriver>();
        item->name = name;
        item->packageMd5 = md5;
        item->downloadUrl = url;
        item->packagePath = alternative;
        item->packageSize = L"0.20 MB";
        item->status = kStatusDriverOutdated;
        return item;
    }

    std::size_t Count(const std::string& path) const
    {
        std::size_t n = 0;
        for (const TestRequest& r : https->Requests())
            n += r.path == path;
        return n;
    }

    std::unique_ptr<HttpsTestServer> https, http;
    CDownloadHelper helper;
    stdfs::path folder;
};

TEST_F(DownloadTest, PackagesAreVerifiedSharedAndNamedByTheirDigest)
{
    const std::string body(300000, 'p');
    const std::wstring md5 = Serve("/pkg.zip", body);
    const std::wstring md5b = Serve("/stream.cab", std::string(200000, 's'), 16384);
    auto a = Item(L"Video: Card?", md5, Url("/pkg.zip"));
    auto b = Item(L"Same package", md5, Url("/pkg.zip"));
    auto c = Item(L"No length", md5b, Url("/stream.cab"));
    std::vector<CDrvItem*> items{a.get(), nullptr, b.get(), c.get()};
    std::vector<std::pair<CDrvItem*, int>> finished;
    DownloadEvents events;
    events.finished = [&](CDrvItem* item, int r) { finished.emplace_back(item, r); };

    ASSERT_EQ(helper.DownloadItems(items, folder, events, nullptr), 1);
    EXPECT_EQ(a->state, kStateDownloaded);
    EXPECT_EQ(b->state, kStateDownloaded);
    EXPECT_EQ(c->state, kStateDownloaded);
    EXPECT_EQ(Count("/pkg.zip"), 1u); // the second item shares the first one's package
    EXPECT_EQ(b->localPackagePath, a->localPackagePath);
    const stdfs::path file = folder / (L"Video Card " + md5) / (L"Video Card " + md5 + L".zip");
    ASSERT_TRUE(stdfs::is_regular_file(file));
    EXPECT_EQ(Shell("md5sum '" + file.string() + "'").substr(0, 32), platform::text::ToUtf8(md5));
    EXPECT_EQ(finished.size(), 3u);
    // Nothing of the transfer is left under a temporary name.
    for (const auto& e : stdfs::recursive_directory_iterator(folder))
        EXPECT_TRUE(platform::hostfile::TemporaryFor(e.path().filename().string()).empty()) << e.path();

    // The status keeps the last item: a reply without length shows its
    // size but no percentage.
    CDLStatus status;
    ASSERT_EQ(helper.GetStatus(&status), 1);
    EXPECT_EQ(status.item, c.get());
    EXPECT_EQ(status.percent, 0);
    EXPECT_EQ(status.downloadedSize, L"0.19 MB");
    EXPECT_EQ(status.kind, 2);
}

TEST_F(DownloadTest, AMismatchTriesTheAlternativeSourceAndAFailedItemLeavesNoFolder)
{
    const std::string good(4096, 'g');
    const std::wstring md5 = Serve("/bad.zip", "not the package");
    https->Handle("GET", "/gone.zip", [](const TestRequest&, TestReply& r) { r.status = 404; });
    http->Handle("GET", "/good.zip", [good](const TestRequest&, TestReply& r) { r.body = good; });
    const std::wstring rightMd5 = platform::text::FromUtf8(Md5Of(good, base_ / "md5.tmp"));
    const std::wstring plain = platform::text::FromUtf8(http->BaseUrl() + "/good.zip");

    https->Handle("GET", "/withdrawn.zip", [](const TestRequest&, TestReply& r) { r.status = 410; });
    https->Handle("GET", "/broken.zip", [](const TestRequest&, TestReply& r) { r.status = 500; });

    struct Case {
        std::wstring md5, url, alternative;
        int32_t state;
        bool kept;
        int result; // what the item's end reports
    };
    const Case cases[] = {
        // The verified reply's digest lets a plain-HTTP source through.
        {rightMd5, Url("/bad.zip"), plain, kStateDownloaded, true, 1},
        {rightMd5, Url("/bad.zip"), Url("/gone.zip"), kStateDownloadFailed, false, 3},
        {rightMd5, L"https://nodot/x", L"", kStateDownloadFailed, false, 3},          // no extension to take
        {L"", Url("/bad.zip"), L"", kStateDownloadFailed, false, 3},                  // nothing to verify by
        {rightMd5, L"ftp://127.0.0.1/good.zip", L"", kStateDownloadFailed, false, 3}, // no such transfer
        // The service has nothing for the item: an answer, not a failure.
        {rightMd5, L"", L"", kStateDownloadFailed, false, kNoPackage},
        {rightMd5, Url("/gone.zip"), Url("/withdrawn.zip"), kStateDownloadFailed, false, kNoPackage},
        {rightMd5, L"", Url("/gone.zip"), kStateDownloadFailed, false, kNoPackage},
        // A server that fails is still a failure, whatever the other source said.
        {rightMd5, Url("/gone.zip"), Url("/broken.zip"), kStateDownloadFailed, false, 3},
    };
    for (const Case& c : cases) {
        stdfs::remove_all(folder);
        stdfs::create_directories(folder);
        auto item = Item(L"Item", c.md5, c.url, c.alternative);
        const std::size_t before = https->RequestCount();
        int ended = -1;
        DownloadEvents events;
        events.finished = [&ended](CDrvItem*, int r) { ended = r; };
        EXPECT_EQ(helper.DownloadItems({item.get()}, folder, events, nullptr), 1);
        EXPECT_EQ(ended, c.result) << platform::text::ToUtf8(c.url + L" " + c.alternative);
        EXPECT_EQ(item->state, c.state) << platform::text::ToUtf8(c.url);
        EXPECT_EQ(!item->localPackagePath.empty(), c.kept);
        EXPECT_EQ(stdfs::exists(folder / (L"Item " + c.md5)), c.kept);
        if (c.md5.empty() || c.url.find(L"nodot") != std::wstring::npos) {
            EXPECT_EQ(https->RequestCount(), before);
        }
    }
}

TEST_F(DownloadTest, StopCodesDuringATransfer)
{
    const std::string body(8192, 'b');
    const std::wstring md5 = Serve("/alt.zip", body);
    const std::wstring nextMd5 = Serve("/next.zip", std::string(8192, 'n'));
    struct Case {
        int32_t code;
        int run;
        int32_t stalledState, nextState;
    };
    const Case cases[] = {
        {kStopRun, 2, kStateDownloadCancelled, 0},                 // the run ends; the next item untouched
        {kStopItem, 1, kStateDownloadCancelled, kStateDownloaded}, // the item is given up, the run goes on
        {kStopSource, 1, kStateDownloaded, kStateDownloaded},      // the alternative source is taken
    };
    // The first source stalls once it has set the stop code: only the
    // transfer's progress tick can end it.
    std::atomic<int32_t> code{0};
    auto released = std::make_shared<std::promise<void>>();
    std::shared_future<void> release = released->get_future().share();
    https->Handle("GET", "/stall.zip", [&code, release, this](const TestRequest&, TestReply& r) {
        helper.cancelCode = code.load();
        release.wait_for(testsupport::TimeLeftInTest());
        r.body = "late";
    });
    for (const Case& c : cases) {
        code = c.code;
        helper.cancelCode = kDownloadRunning;
        auto stalled = Item(L"Stalled", md5, Url("/stall.zip"), Url("/alt.zip"));
        auto next = Item(L"Next", nextMd5, Url("/next.zip"));
        const int run = helper.DownloadItems({stalled.get(), next.get()}, folder, {}, nullptr);
        EXPECT_EQ(run, c.run) << c.code;
        EXPECT_EQ(stalled->state, c.stalledState) << c.code;
        EXPECT_EQ(next->state, c.nextState) << c.code;
        EXPECT_EQ(stdfs::exists(folder / (L"Stalled " + md5)), c.stalledState == kStateDownloaded) << c.code;
        stdfs::remove_all(folder);
        stdfs::create_directories(folder);
    }
    released->set_value();
}

TEST_F(DownloadTest, AnEarlierPackageIsReusedOnlyWhenItsContentMatches)
{
    const std::string body(5000, 'r');
    const std::wstring md5 = Serve("/pkg.zip", body);
    const stdfs::path earlier = folder / (L"Old " + md5) / (L"Old " + md5 + L".zip");
    WriteFile(earlier, body);
    auto item = Item(L"Item", md5, Url("/pkg.zip"));
    ASSERT_EQ(helper.DownloadItems({item.get()}, folder, {}, nullptr), 1);
    EXPECT_EQ(item->state, kStateDownloaded);
    EXPECT_EQ(https->RequestCount(), 0u);
    EXPECT_NE(item->localPackagePath.find(L"Old "), std::wstring::npos);

    // Right name, other content: fetched afresh.
    WriteFile(earlier, "tampered");
    auto again = Item(L"Item", md5, Url("/pkg.zip"));
    ASSERT_EQ(helper.DownloadItems({again.get()}, folder, {}, nullptr), 1);
    EXPECT_EQ(again->state, kStateDownloaded);
    EXPECT_EQ(https->RequestCount(), 1u);
    EXPECT_EQ(again->localPackagePath.find(L"Old "), std::wstring::npos);

    // The whole package in the file of a download killed before its rename
    // is no package: its name may go at any time.
    stdfs::remove_all(folder / (L"Item " + md5));
    WriteFile(earlier.string() + std::string(platform::hostfile::kTemporaryMark) + "Ab12Cd", body);
    auto third = Item(L"Item", md5, Url("/pkg.zip"));
    ASSERT_EQ(helper.DownloadItems({third.get()}, folder, {}, nullptr), 1);
    EXPECT_EQ(third->state, kStateDownloaded);
    EXPECT_EQ(https->RequestCount(), 2u);
    EXPECT_EQ(third->localPackagePath.find(L"Old "), std::wstring::npos);
}

class BackendDownloadTest : public DownloadTest {
protected:
    class Callback : public IDrvCallback {
    public:
        void OnScanComplete(int, ItemArray*, CGeneralInfo*) override {}
        void OnDownloadComplete(int result) override { done.set_value(result); }
        std::promise<int> done;
    };
};

TEST_F(BackendDownloadTest, FolderAndDiskSpaceAreCheckedFirstAndTheHistoryRowFollows)
{
    MakeDriveC();
    const std::wstring md5 = Serve("/pkg.zip", std::string(1000, 'h'));
    SDrvBackendConfig config;
    config.allUsersFolder = L"C:\\ProgramData\\Tavlo\\";
    config.caFile = helper.caFile;
    std::uint64_t space = 13631488; // exactly what 12.50 MB and 0.99 MB need
    config.freeSpace = [&space](const stdfs::path&, std::uint64_t& available) {
        available = space;
        return true;
    };
    // A stored scan gives the item its history row.
    ItemArray stored;
    stored.push_back(Item(L"Row", md5, Url("/pkg.zip")));
    stored[0]->packageSize = L"12.50 MB";
    {
        CDBManager db(config.allUsersFolder);
        ASSERT_EQ(db.Open(), 1);
        ASSERT_GE(db.StoreScan(stored), 0);
    }
    auto small = Item(L"Small", L"", Url("/x.zip"));
    small->packageSize = L"0.99 MB";
    std::vector<CDrvItem*> items{stored[0].get(), small.get()};

    Callback callback;
    CDrvBackend backend(config);
    backend.Initialize(&callback);
    EXPECT_EQ(backend.StartDownload(items), 5); // no folder set
    backend.SetDownloadFolder(L"C:\\Downloads");
    EXPECT_EQ(backend.StartDownload(items), 4);
    EXPECT_EQ(backend.GetState(), kStateIdle);
    EXPECT_TRUE(stdfs::is_empty(base_ / "prefix/drive_c/Downloads"));
    space += 1;
    ASSERT_EQ(backend.StartDownload(items), 1);
    auto done = callback.done.get_future();
    ASSERT_EQ(done.wait_for(testsupport::TimeLeftInTest()), std::future_status::ready);
    EXPECT_EQ(done.get(), 1);
    EXPECT_EQ(stored[0]->state, kStateDownloaded);
    EXPECT_EQ(small->state, kStateDownloadFailed);
    EXPECT_EQ(stored[0]->localPackagePath, L"C:\\Downloads\\Row " + md5 + L"\\Row " + md5 + L".zip");
    EXPECT_EQ(backend.IsDownloaded(L"C:\\Downloads", stored[0].get()), 1);
    EXPECT_EQ(backend.IsDownloaded(L"C:\\Downloads", small.get()), 0);

    // Left to install: none now that the row says downloaded; one once the
    // row says so again.
    std::unique_ptr<ItemArray> left = backend.GetLastScanItems();
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(left->empty());
    const std::string db = (base_ / "prefix/drive_c/ProgramData/Tavlo/drv_db.db").string();
    EXPECT_EQ(Shell("sqlite3 '" + db + "' \"select state || '|' || filepath from history_items\""),
              "5|" + platform::text::ToUtf8(stored[0]->localPackagePath) + "\n");
    Shell("sqlite3 '" + db + "' \"update history_items set state=6\"");
    left = backend.GetLastScanItems();
    ASSERT_NE(left, nullptr);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ((*left)[0]->name, L"Row");
}

} // namespace
