// The failed-installation report: the document it builds, and its trip to
// a loopback installation-data service that decodes it with `base64 -di`
// and `xz --format=lzma -d`, answers "Data saved" or an error, or sees a
// cancel arrive while it answers.
#include <mutex>

#include "driver_fixture.h"
#include "drivers/DrvBackend.h"
#include "drivers/ServerExchange.h"
#include "platform/text.h"
#include "tests/support/HttpsTestServer.h"

using namespace drvtest;
using namespace drivers;
using testsupport::HttpsTestServer;
using testsupport::TestReply;
using testsupport::TestRequest;

namespace {

// Each test gets a loopback HTTPS server trusted through the shared test CA, a report context
// aimed at it with a cancel flag and a mutex-guarded log, and one driver item whose fields feed
// the report.
class InstallReportTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // The skip comes after the base SetUp, so the base fixture is still set up and torn down
        // for a skipped test.
        if (!testsupport::TestCa::Available())
            GTEST_SKIP() << "openssl is not installed";
        server = std::make_unique<HttpsTestServer>(testsupport::SharedLocalhostCert());
        ASSERT_TRUE(server->Running());
        context.serviceUrl = server->BaseUrl();
        context.caFile = testsupport::SharedTestCa()->CaCert().string();
        context.cancel = &cancel;
        // Log lines are appended under the mutex; the tests read the log after the call has
        // returned.
        context.log = [this](const std::string& line) {
            std::lock_guard g(lock);
            log += line;
        };
        info.osName = L"Windows 7 Ultimate 32bit";
        // The comma-separated list is split: the first id goes to First_Hardware_ID and the
        // remainder to Hardware_IDs, as the first test expects.
        item.hardwareIdsText = L"PCI\\VEN_10DE&DEV_0641,PCI\\VEN_10DE";
        item.deviceType = L"Display";
        item.serverDriverId = L"77";
        item.compatibleIdsText = L"PCI\\CC_0300";
        // The quote, angle brackets and ampersand check the escaping, which must come out as
        // &lt;&quot;A&amp;B&quot;&gt;.
        item.deviceDescription = L"Card <\"A&B\">";
        item.setupNote = L"setup.exe";
    }

    // Serves `result` and `error`; remembers the decoded report.
    void Answer(const std::string& result, const std::string& error)
    {
        // result and error are captured by value, so the handler still has them after Answer
        // returns.
        server->Handle(
            "POST", kInstallationDataPath, [this, result, error](const TestRequest& q, TestReply& r) {
                soapAction = q.Header("soapaction");
                const std::size_t a = q.body.find("<installationData>"),
                                  b = q.body.find("</installationData>");
                namespaceOk = q.body.find("<SendInstallationData xmlns=\"InstallationDataService\">") !=
                              std::string::npos;
                if (a != std::string::npos && b != std::string::npos) {
                    // 18 is the length of "<installationData>", so the substring runs from just
                    // after the opening tag to just before the closing one.
                    WriteFile(base_ / "report.b64", q.body.substr(a + 18, b - a - 18));
                    // The body is base64 over an LZMA-alone stream of UTF-16LE text, so it is
                    // decoded back into the wide string the report was built as.
                    const std::string utf16 =
                        Shell("base64 -di '" + (base_ / "report.b64").string() + "' | xz --format=lzma -dc");
                    decoded = platform::text::FromUtf16LE(utf16.data(), utf16.size());
                }
                // onCall runs before the reply is filled in, so anything it does, such as setting
                // cancel, happens while the client is still waiting for the answer.
                if (onCall)
                    onCall();
                r.contentType = "text/xml";
                r.body = "<Envelope><Body><SendInstallationDataResponse><objError>" + error +
                         "</objError><SendInstallationDataResult>" + result +
                         "</SendInstallationDataResult></SendInstallationDataResponse></Body></Envelope>";
            });
    }

    std::unique_ptr<HttpsTestServer> server;
    std::atomic<bool> cancel{false};
    SInstallReportContext context;
    std::mutex lock;
    std::string log, soapAction;
    bool namespaceOk = false;
    std::wstring decoded;
    std::function<void()> onCall;
    CGeneralInfo info;
    CDrvDriver item;
};

TEST_F(InstallReportTest, TheReportReachesTheServiceAsBuilt)
{
    std::wstring xml;
    ASSERT_EQ(BuildFailedInstallXml(&info, &item, context, xml), 1);
    EXPECT_EQ(xml, L"<ROOT><Client><First_Hardware_ID>PCI\\VEN_10DE&amp;DEV_0641</First_Hardware_ID>"
                   L"<OS_Name>Windows 7 Ultimate 32bit</OS_Name><Device_Type>Display</Device_Type>"
                   L"<server_driver_id>77</server_driver_id><Hardware_IDs>PCI\\VEN_10DE</Hardware_IDs>"
                   L"<Compatible_IDs>PCI\\CC_0300</Compatible_IDs>"
                   L"<Device_Description>Card &lt;&quot;A&amp;B&quot;&gt;</Device_Description>"
                   L"<Exe_Name>setup.exe</Exe_Name></Client></ROOT>");
    // The answer is mixed case, yet the send below is expected to return 1.
    Answer("data SAVED", "");
    // As the back end sends it: its address setting, its trust, its log.
    SDrvBackendConfig config;
    config.caFile = context.caFile;
    CDrvBackend backend(config);
    backend.SetInstallationDataUrl(platform::text::FromUtf8(server->BaseUrl()));
    // The back end's own context carries the address set just above, the CA file from its config
    // and the cancel flag.
    EXPECT_EQ(SendInstallationData(xml, backend.InstallReportContext(&cancel)), 1);
    EXPECT_EQ(soapAction, "\"InstallationDataService/SendInstallationData\"");
    EXPECT_TRUE(namespaceOk);
    EXPECT_EQ(decoded, xml);
    EXPECT_NE(backend.LogText().find("Server Communication For Failed Install completed."),
              std::string::npos);

    // One id only: the rest is empty. A list that starts with a comma is
    // refused.
    item.hardwareIdsText = L"USB\\VID_046D";
    ASSERT_EQ(BuildFailedInstallXml(&info, &item, context, xml), 1);
    EXPECT_NE(xml.find(L"<First_Hardware_ID>USB\\VID_046D</First_Hardware_ID>"), std::wstring::npos);
    EXPECT_NE(xml.find(L"<Hardware_IDs></Hardware_IDs>"), std::wstring::npos);
    item.hardwareIdsText = L",USB\\VID_046D";
    // A list starting with a comma yields 3, as does a null general info.
    EXPECT_EQ(BuildFailedInstallXml(&info, &item, context, xml), 3);
    EXPECT_EQ(BuildFailedInstallXml(nullptr, &item, context, xml), 3);
}

TEST_F(InstallReportTest, AnyOtherAnswerFailsAndACancelIsSeenAfterTheCall)
{
    std::wstring xml;
    ASSERT_EQ(BuildFailedInstallXml(&info, &item, context, xml), 1);
    Answer("", "Device not known");
    // An empty result with an error text yields 3, and the error text reaches the log.
    EXPECT_EQ(SendInstallationData(xml, context), 3);
    EXPECT_NE(log.find("Device not known"), std::string::npos);
    EXPECT_NE(log.find("returning error after communicating to the server."), std::string::npos);

    log.clear();
    Answer("Data saved", "");
    onCall = [this] { cancel = true; };
    // The request is still sent and answered (hence two requests), but a cancel seen after the
    // call yields 2 and the completion line is never logged.
    EXPECT_EQ(SendInstallationData(xml, context), 2);
    EXPECT_EQ(log.find("completed."), std::string::npos);
    EXPECT_EQ(server->RequestCount(), 2u);

    // Nothing is sent without an address.
    cancel = false;
    // With no address the send fails with 3 before any request, so the count stays at 2.
    context.serviceUrl.clear();
    EXPECT_EQ(SendInstallationData(xml, context), 3);
    EXPECT_EQ(server->RequestCount(), 2u);
}

} // namespace
