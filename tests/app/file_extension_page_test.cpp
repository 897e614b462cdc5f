// file_extension_page_test.cpp - the File Extension Manager page in the main
// window, with the engine's own look-up address pointed at a loopback
// HTTPS server: what a typed text looks up, the one request it makes, the
// placeholder for blank input, an installation without the service, the
// page opened for a file handed to the program, and its picture.
#include "HttpsWindowFixture.h"

#include "platform/http.h"
#include "platform/text.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/UiDoubles.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>

using namespace testing_main;
using namespace app;
using namespace platform::ui;
using testsupport::HttpsTestServer;
using testsupport::TestReply;
using testsupport::TestRequest;

namespace {

class FileExtensionPageTest : public HttpsWindowTest {
protected:
    void SetUp() override
    {
        HttpsWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        server->Handle("GET", "/lookup", [](const TestRequest& q, TestReply& r) {
            r.contentType = "text/html";
            auto ext = q.query.find("ext");
            r.body = "<html><body><h2>Programs that open ." + (ext == q.query.end() ? "" : ext->second) +
                     " files</h2><img src=\"https://127.0.0.1:1/remote.png\"></body></html>";
        });
    }

    CFileExtensionPage& OpenPage(const std::string& lookupUrl)
    {
        CMainFrame& f = Open();
        engine->lookupUrl = platform::text::FromUtf8(lookupUrl);
        f.resize(900, 660);
        f.OpenFileExtensionPage(L"");
        Pump();
        return f.FileExtensionPage();
    }

    void Finish(CFileExtensionPage& page)
    {
        QElapsedTimer t;
        t.start();
        while (page.Html().IsBusy() && t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        ASSERT_FALSE(page.Html().IsBusy());
        Pump();
    }

    static std::wstring Shown(CFileExtensionPage& page) { return page.Html().toPlainText().toStdWString(); }
};

} // namespace

TEST(FileExtensionInputTest, TheExtensionOfWhatWasTyped)
{
    const std::pair<const wchar_t*, const wchar_t*> cases[] = {
        {L"txt", L".txt"},    {L".txt", L".txt"},          {L"report.txt", L".txt"},
        {L"  mp3 ", L".mp3"}, {L"archive.tar.gz", L".gz"}, {L"", L""},
        {L"   ", L""},        {L"C:\\dir.x\\file", L""},   {L"my file.doc", L".doc"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(CFileExtensionPage::ExtensionOfInput(input), expected) << platform::text::ToUtf8(input);
}

TEST_F(FileExtensionPageTest, FindSoftwareSendsOneEncodedRequestAndShowsThePage)
{
    CFileExtensionPage& page = OpenPage(server->BaseUrl() + "/lookup");
    EXPECT_NE(Shown(page).find(L"Please enter a file extension above and click 'Find Software'."),
              std::wstring::npos);

    page.ExtensionBox().setText(QStringLiteral(" report.txt "));
    // The focus timer below must still be there when the look-up has taken
    // longer than its 200 ms on a busy machine.
    platform::ui::TimersHeldForTests held;
    QTest::mouseClick(&page.FindButton(), Qt::LeftButton);
    Finish(page);
    const auto requests = server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].query.at("ext"), "txt");
    EXPECT_EQ(requests[0].query.at("key").size(), 32u);
    EXPECT_EQ(requests[0].query.at("pid"), std::to_string(GetPidNumber()));
    EXPECT_NE(Shown(page).find(L"Programs that open .txt files"), std::wstring::npos);
    // The focus goes back to the box 200 ms later.
    EXPECT_EQ(page.Timers().Interval(CFileExtensionPage::kFocusTimer), 200u);
    Save(*frame, "fileext-page.png");

    // Text that could change the address is sent encoded, as one value.
    server->ClearRequests();
    page.ExtensionBox().setText(QStringLiteral("x.a&pid=0#b"));
    page.OnFindSoftware();
    Finish(page);
    ASSERT_EQ(server->RequestCount(), 1u);
    EXPECT_EQ(server->Requests()[0].query.at("ext"), "a&pid=0#b");
    EXPECT_EQ(server->Requests()[0].query.at("pid"), std::to_string(GetPidNumber()));

    // Blank input shows the placeholder and asks nothing.
    server->ClearRequests();
    page.ExtensionBox().setText(QStringLiteral("   "));
    page.OnFindSoftware();
    Pump();
    EXPECT_EQ(server->RequestCount(), 0u);
    EXPECT_NE(Shown(page).find(L"Please enter a file extension"), std::wstring::npos);
}

TEST_F(FileExtensionPageTest, WithoutALookUpAddressNothingIsRequested)
{
    CFileExtensionPage& page = OpenPage("");
    page.ExtensionBox().setText(QStringLiteral("doc"));
    page.OnFindSoftware();
    Finish(page);
    EXPECT_EQ(server->RequestCount(), 0u);
    EXPECT_NE(Shown(page).find(L"This page cannot be displayed"), std::wstring::npos);
}

TEST_F(FileExtensionPageTest, AFileHandedToTheProgramOpensThePageOnItsExtension)
{
    CMainFrame& f = Open();
    engine->lookupUrl = platform::text::FromUtf8(server->BaseUrl() + "/lookup");
    const std::u16string ext = u".doc";
    EXPECT_EQ(SendMessage(&f, WM_APP_OPEN_FILE, reinterpret_cast<WPARAM>(ext.c_str()), 0), 1);
    CFileExtensionPage& page = f.FileExtensionPage();
    EXPECT_EQ(f.SelectedTab(), kTabOptimize);
    EXPECT_EQ(f.TabPage(kTabOptimize), &page);
    EXPECT_EQ(page.Extension(), L".doc");
    Finish(page);
    ASSERT_EQ(server->RequestCount(), 1u);
    EXPECT_EQ(server->Requests()[0].query.at("ext"), "doc");
    EXPECT_NE(Shown(page).find(L"Programs that open .doc files"), std::wstring::npos);

    // Back returns to the tools hub; Open shows the page as it was left.
    page.OnNavBack();
    EXPECT_EQ(f.TabPage(kTabOptimize), &f.ManagePage());
    page.Open();
    EXPECT_EQ(f.TabPage(kTabOptimize), &page);
    EXPECT_NE(Shown(page).find(L"Programs that open .doc files"), std::wstring::npos);
    EXPECT_EQ(server->RequestCount(), 1u);
}
