// survey_report_test.cpp - the install survey against a loopback HTTPS
// service with a test CA: the exact body for each action and machine
// state, values that would break a form, the page an uninstall reply may
// name, and the cases that send nothing.
#include "maintenance/SurveyReport.h"

#include "platform/registry.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/RegistryReset.h"
#include "tests/support/TempPrefix.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace testsupport;

CSurveyReport::Identity Product()
{
    CSurveyReport::Identity id;
    id.companyName = L"Tavlo";
    id.productName = L"Halvex";
    id.productId = 42;
    id.vendorId = L"7";
    id.channelId = L"3";
    id.languageId = L"1033";
    id.version = L"1.2.3";
    id.installDate = L"2026-12-13 01:02:03";
    return id;
}

// The machine key with the given DWORD values, in the prefix's text form;
// where the program's installer writes it: the 32-bit view.
std::string MachineKey(const std::vector<std::pair<std::string, int>>& values)
{
    // The key path's backslashes are doubled because the prefix's text form escapes each one, and
    // each block starts on a fresh line so it can be appended after other hive text.
    std::string block = "\n[Software\\\\Wow6432Node\\\\Tavlo\\\\Halvex] 1700000000\n";
    for (const auto& [name, value] : values) {
        char line[64];
        // Each value is printed as eight hex digits, so a value of 5 becomes dword:00000005; a
        // name must stay short enough for the whole line to fit the 64-byte buffer.
        std::snprintf(line, sizeof line, "\"%s\"=dword:%08x\n", name.c_str(), value);
        block += line;
    }
    return block;
}

// A loopback HTTPS server with a localhost certificate from the shared test CA answers POST
// /index.php. It uses whatever status_ and reply_ hold when each request arrives, so a test can
// change them between reports.
class SurveyReportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without openssl no CA can be made, so every test of the fixture is skipped instead of
        // failing.
        if (SharedTestCa() == nullptr)
            GTEST_SKIP() << "openssl is not installed";
        server_ = std::make_unique<HttpsTestServer>(SharedLocalhostCert());
        ASSERT_TRUE(server_->Running());
        server_->Handle("POST", "/index.php", [this](const TestRequest&, TestReply& r) {
            r.status = status_;
            r.body = reply_;
        });
    }
    void TearDown() override { testsupport::ResetRegistry(); }

    std::string Url() const { return "https://localhost:" + std::to_string(server_->Port()); }
    // Builds a report that trusts only the shared test CA. An empty url means the fixture's
    // server, and each page the report asks to open is appended to *opened, which must outlive the
    // report.
    CSurveyReport Report(std::vector<std::wstring>* opened, std::string url = {})
    {
        return CSurveyReport(
            Product(), url.empty() ? Url() : url,
            [opened](const std::wstring& page) { opened->push_back(page); },
            SharedTestCa()->CaCert().string());
    }

    std::unique_ptr<HttpsTestServer> server_;
    // The HTTP status the handler answers with; setting it to 500 makes the service refuse a post.
    int status_ = 200;
    // The body the handler answers with; after an uninstall the report may take it as a page to
    // open.
    std::string reply_;
};

TEST_F(SurveyReportTest, EachActionSendsExactlyTheTwelveFields)
{
    const std::string common =
        "&PID=42&CPID=3&VID=7&LID=1033&Version=1.2.3&InstallDate=2026-12-13%2001%3A02%3A03";
    // Silent=1 turns an install into an update (actionid 3) while Silent=2 leaves it an install.
    // Any nonzero Desktop, Login, Quick or Updates reads TRUE, so Updates=5 gives Updates=TRUE. An
    // uninstall stays action=uninstall even with Silent=1.
    struct Case {
        std::vector<std::pair<std::string, int>> machine;
        bool uninstall;
        std::string body;
    } cases[] = {
        {{},
         false,
         "action=install&actionid=1" + common + "&Desktop=FALSE&Login=FALSE&Quick=FALSE&Updates=FALSE"},
        {{{"Silent", 1}, {"Desktop", 1}, {"Updates", 5}},
         false,
         "action=update&actionid=3" + common + "&Desktop=TRUE&Login=FALSE&Quick=FALSE&Updates=TRUE"},
        {{{"Silent", 2}, {"Login", 1}, {"Quick", 1}},
         false,
         "action=install&actionid=1" + common + "&Desktop=FALSE&Login=TRUE&Quick=TRUE&Updates=FALSE"},
        {{{"Silent", 1}},
         true,
         "action=uninstall&actionid=2" + common + "&Desktop=FALSE&Login=FALSE&Quick=FALSE&Updates=FALSE"},
    };
    for (const Case& c : cases) {
        // Each case gets its own prefix whose system hive holds only that case's machine key, and
        // the registry is reset afterwards so the report reads this hive.
        TempPrefix prefix("survey", TempPrefix::Layout{.systemReg = MachineKey(c.machine)});
        testsupport::ResetRegistry();
        // Requests are cleared so that requests[0] is this case's post and no earlier one.
        server_->ClearRequests();
        std::vector<std::wstring> opened;
        // Report returns 1 when the post was made and answered with success, whatever the action.
        EXPECT_EQ(Report(&opened).Report(c.uninstall), 1);
        const auto requests = server_->Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].body, c.body);
        EXPECT_EQ(requests[0].Header("user-agent"), "SurveyRequest");
        EXPECT_EQ(requests[0].Header("content-type"), "application/x-www-form-urlencoded");
        EXPECT_TRUE(opened.empty());
    }
}

// BuildForm is called directly, so nothing is sent; it checks that '&', '=', space and non-ASCII
// characters inside values are percent-encoded.
TEST_F(SurveyReportTest, ValuesThatWouldBreakTheFormAreEncoded)
{
    TempPrefix prefix("survey");
    testsupport::ResetRegistry();
    CSurveyReport::Identity id = Product();
    id.version = L"1&Login=TRUE";
    id.installDate = L"a b=c\u00e9";
    CSurveyReport report(id, Url(), nullptr, SharedTestCa()->CaCert().string());
    const std::string form = report.BuildForm(L"install");
    EXPECT_NE(form.find("&Version=1%26Login%3DTRUE&"), std::string::npos) << form;
    // The space becomes %20, '=' becomes %3D, and é is written as its two UTF-8 bytes, %C3%A9.
    EXPECT_NE(form.find("&InstallDate=a%20b%3Dc%C3%A9&"), std::string::npos) << form;
    // Twelve fields are joined by eleven separators; an unencoded '&' in Version would raise the
    // count to twelve.
    EXPECT_EQ(std::count(form.begin(), form.end(), '&'), 11);
}

// Only a reply to an uninstall is opened, and only when it is an http or https address with a
// host. A capital scheme and a trailing CRLF are still accepted, while an empty host, a space,
// other schemes or an empty body are not.
TEST_F(SurveyReportTest, AnUninstallOpensOnlyAWebAddressTheServiceAnswers)
{
    struct Case {
        std::string reply;
        bool opened;
    } cases[] = {
        {"https://survey.example/bye?x=1", true},
        {"http://survey.example/bye\r\n", true},
        {"HTTPS://survey.example/", true},
        {"httpfoo", false},
        {"https:///etc/passwd", false},
        {"http://a b", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    TempPrefix prefix("survey");
    testsupport::ResetRegistry();
    for (const Case& c : cases) {
        reply_ = c.reply;
        std::vector<std::wstring> opened;
        // The report returns 1 for every reply; only whether a page is opened depends on the reply
        // text.
        EXPECT_EQ(Report(&opened).Report(true), 1) << c.reply;
        EXPECT_EQ(opened.size(), c.opened ? 1u : 0u) << c.reply;
    }
    // An install's reply is never opened.
    reply_ = "https://survey.example/";
    std::vector<std::wstring> opened;
    EXPECT_EQ(Report(&opened).Report(false), 1);
    EXPECT_TRUE(opened.empty());
}

// Each way the report can fail returns 0 and opens nothing, and the server records only the post
// that it answered with 500.
TEST_F(SurveyReportTest, NothingIsSentOrOpenedWithoutAVerifiedService)
{
    TempPrefix prefix("survey");
    testsupport::ResetRegistry();
    reply_ = "https://survey.example/";
    std::vector<std::wstring> opened;
    // No address set.
    CSurveyReport none(Product(), "", [&](const std::wstring& p) { opened.push_back(p); });
    // With an empty address the report has nowhere to post, so it fails before any connection is
    // made.
    EXPECT_EQ(none.Report(true), 0);
    // A server whose certificate leads to a CA other than the one trusted.
    TempDir otherDir("survey-ca");
    // A second CA in its own temporary folder; trusting it instead of the shared one makes the
    // localhost certificate fail verification.
    TestCa other(otherDir.Path(), "Another CA");
    ASSERT_TRUE(other.Valid());
    CSurveyReport untrusted(
        Product(), Url(), [&](const std::wstring& p) { opened.push_back(p); }, other.CaCert().string());
    EXPECT_EQ(untrusted.Report(true), 0);
    // Plain HTTP is refused before anything is sent.
    EXPECT_EQ(Report(&opened, "http://localhost:" + std::to_string(server_->Port())).Report(true), 0);
    // A refusing service.
    status_ = 500;
    EXPECT_EQ(Report(&opened).Report(true), 0);
    EXPECT_TRUE(opened.empty());
    // The other three failures recorded no request: no address, a certificate that fails
    // verification, and a refused scheme.
    EXPECT_EQ(server_->Requests().size(), 1u) << "only the refused post reached the service";
}

} // namespace
