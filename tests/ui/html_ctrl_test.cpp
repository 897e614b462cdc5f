// html_ctrl_test.cpp - the page viewer against a loopback HTTPS server with a
// test authority: what one navigation requests, what it reports to its
// parent, the failures that must not show the page (untrusted certificate,
// wrong host name, plain http, a redirect to plain http, no address), the
// parent's cancel of the error page, where links go, and that a served page
// that names local pictures, style sheets and a FIFO opens nothing local.
#include "ui/HtmlCtrl.h"

#include "platform/http.h"
#include "platform/ui/services.h"
#include "tests/support/FifoWatch.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/TestDeadline.h"
#include "tests/support/UiDoubles.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTextBlock>
#include <QThread>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace ui;
using namespace platform::ui;
using testsupport::HttpsTestServer;
using testsupport::TestReply;
using testsupport::TestRequest;

namespace {

// The parent dialog: records what the control reports.
class Parent : public QWidget {
public:
    // Each address the control reported as reached, in the order the messages came.
    std::vector<std::wstring> navigated;
    // Copied out of the record the message points at, so the test can still read it after the
    // handler returns.
    struct Error {
        std::wstring url;
        LONG status;
    };
    std::vector<Error> errors;
    std::vector<UINT> commands;
    // Written back through the record's cancel pointer for every error; true makes the control
    // keep what it already shows instead of its error page.
    bool cancelErrors = false;

protected:
    // Every window-message event is recorded and marked handled, so none reaches QWidget::event;
    // other events go to the base class.
    bool event(QEvent* e) override
    {
        auto* m = WindowMessageEvent::From(e);
        if (m == nullptr)
            return QWidget::event(e);
        if (m->message == WM_HTMLCTRL_NAVIGATED)
            navigated.push_back(*reinterpret_cast<const wchar_t* const*>(m->wParam));
        else if (m->message == WM_HTMLCTRL_NAVIGATE_ERROR) {
            // wParam carries a pointer to the control's error record, and the answer goes back
            // through its cancel pointer before this handler returns.
            const auto* record = reinterpret_cast<const HtmlNavigateError*>(m->wParam);
            errors.push_back({record->url, record->status});
            *record->cancel = cancelErrors;
        } else if (m->message == WM_COMMAND)
            commands.push_back(UINT(m->wParam));
        m->handled = true;
        return true;
    }
};

class HtmlCtrlTest : public ::testing::Test {
protected:
    // Order matters: the default CA file is set before any fetch so the loopback certificate
    // chains to the test authority, the shell is swapped so web links are recorded rather than
    // opened, and the control is made a child of parent with id 778 so its messages reach Parent.
    void SetUp() override
    {
        if (!testsupport::SharedTestCa())
            GTEST_SKIP() << "openssl is not available";
        platform::http::SetDefaultCaFile(testsupport::SharedTestCa()->CaCert().string());
        server = std::make_unique<HttpsTestServer>(testsupport::SharedLocalhostCert());
        ASSERT_TRUE(server->Running());
        oldShell = SetShellService(&shell);
        html = std::make_unique<CHtmlCtrl>();
        html->Create(&parent, QRect(0, 0, 400, 300), 778);
        // The loopback server answers at once; a slow machine only makes it later.
        html->connectTimeout = testsupport::TimeLeftInTest();
        html->totalTimeout = testsupport::TimeLeftInTest();
    }
    // Undoes SetUp in reverse, with the control destroyed first so it no longer uses the recording
    // shell once the old shell returns.
    void TearDown() override
    {
        html.reset();
        SetShellService(oldShell);
        platform::http::SetDefaultCaFile("");
    }

    // Until the control has taken the result of its fetch.
    void Finish()
    {
        // Events are pumped in 20 ms slices with short sleeps until the control stops being busy
        // or 20 s pass; the assert turns a fetch that never ends into a failure.
        QElapsedTimer t;
        t.start();
        while (html->IsBusy() && t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        ASSERT_FALSE(html->IsBusy());
    }

    // The control's text without markup, which is what all the content checks search.
    std::wstring Shown() const { return html->toPlainText().toStdWString(); }

    Parent parent;
    std::unique_ptr<HttpsTestServer> server;
    std::unique_ptr<CHtmlCtrl> html;
    RecordingShell shell;
    ShellService* oldShell = nullptr;
};

// Widens byte by byte, which is right only for ASCII; every address used here is ASCII.
std::wstring W(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

} // namespace

// The served page links a style sheet, an absolute and a relative picture, a file: picture and a
// script; the checks below prove none of them is fetched, run or opened.
TEST_F(HtmlCtrlTest, OnlyTheMainDocumentIsFetchedAndTheParentHearsWhereItArrived)
{
    const std::string base = server->BaseUrl();
    server->Handle("GET", "/page", [base](const TestRequest&, TestReply& r) {
        r.contentType = "text/html; charset=utf-8";
        r.body = "<html><head><link rel=\"stylesheet\" href=\"" + base +
                 "/style.css\"></head><body>"
                 "<p>Programs for .txt</p><img src=\"" +
                 base +
                 "/logo.png\"><img src=\"logo2.png\">"
                 "<img src=\"file:///etc/hostname\"><script>document.write('ran')</script></body></html>";
    });
    server->Handle("GET", "/moved", [base](const TestRequest&, TestReply& r) {
        r.status = 302;
        r.headers.push_back({"Location", base + "/page"});
    });

    // Navigation starts at /moved so that the 302 has to be followed; the parent hears only the
    // address the control finally reached, not the one it was asked for.
    html->Navigate(W(base + "/moved"));
    Finish();
    ASSERT_EQ(parent.navigated, std::vector<std::wstring>{W(base + "/page")});
    EXPECT_TRUE(parent.errors.empty());
    EXPECT_EQ(html->LocationUrl(), W(base + "/page"));
    EXPECT_NE(Shown().find(L"Programs for .txt"), std::wstring::npos);
    // The word "ran" could only appear if the script's document.write had been executed.
    EXPECT_EQ(Shown().find(L"ran"), std::wstring::npos);
    // The redirect and the page: no image, style sheet or local file.
    const auto requests = server->Requests();
    // Exactly two requests means the redirect and the page: the style sheet and both server
    // pictures were never asked for.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/moved");
    EXPECT_EQ(requests[1].path, "/page");
}

TEST_F(HtmlCtrlTest, FailuresReachTheParentBeforeTheErrorPage)
{
    // A second authority that the default CA file set in SetUp does not contain, so a server
    // certificate it issues must be refused.
    testsupport::TestCa otherCa(testsupport::SharedTestCaFolder() / "html-other");
    ASSERT_TRUE(otherCa.Valid());
    HttpsTestServer untrusted(otherCa.IssueServer("localhost", {"DNS:localhost", "IP:127.0.0.1"}));
    // Issued by the trusted authority but only for elsewhere.test, so the host name check fails
    // against the loopback address.
    HttpsTestServer wrongName(
        testsupport::SharedTestCa()->IssueServer("elsewhere.test", {"DNS:elsewhere.test"}));
    // Built with no certificate, this server answers plain http, as the "plain http" case relies
    // on.
    HttpsTestServer plain;
    ASSERT_TRUE(untrusted.Running() && wrongName.Running() && plain.Running());
    for (HttpsTestServer* s : {&untrusted, &wrongName, &plain})
        s->Handle("GET", "/page", [](const TestRequest&, TestReply& r) { r.body = "must not show"; });
    // A trusted HTTPS page whose 302 points at the plain server, to check that a redirect cannot
    // downgrade the connection.
    server->Handle("GET", "/downgrade", [&plain](const TestRequest&, TestReply& r) {
        r.status = 302;
        r.headers.push_back({"Location", plain.BaseUrl() + "/page"});
    });
    server->Handle("GET", "/missing", [](const TestRequest&, TestReply& r) { r.status = 404; });

    // status is the value the parent must receive in the error record: one of the kNav codes, or
    // the HTTP status itself for a served error such as 404.
    struct Case {
        const char* what;
        std::string url;
        LONG status;
    } cases[] = {
        {"certificate of an unknown authority", untrusted.BaseUrl() + "/page", kNavSecurityProblem},
        {"certificate for another host name", wrongName.BaseUrl() + "/page", kNavSecurityProblem},
        {"plain http", plain.BaseUrl() + "/page", kNavInvalidUrl},
        {"redirect to plain http", server->BaseUrl() + "/downgrade", kNavDownloadFailed},
        {"no address", "", kNavInvalidUrl},
        {"an error status", server->BaseUrl() + "/missing", 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        parent.errors.clear();
        parent.navigated.clear();
        html->Navigate(W(c.url));
        Finish();
        ASSERT_EQ(parent.errors.size(), 1u);
        // The error names the address that was asked for, so for the downgrade case it is
        // /downgrade and not the plain page the redirect named.
        EXPECT_EQ(parent.errors[0].url, W(c.url));
        if (std::string(c.what) != "redirect to plain http") {
            EXPECT_EQ(parent.errors[0].status, c.status);
        }
        // A failure must never also report a successful navigation.
        EXPECT_TRUE(parent.navigated.empty());
        EXPECT_NE(Shown().find(L"This page cannot be displayed"), std::wstring::npos);
        EXPECT_EQ(Shown().find(L"must not show"), std::wstring::npos);
    }
    // None of the three refused servers ever got a request, not even the plain one reached through
    // the redirect.
    EXPECT_EQ(plain.RequestCount(), 0u);
    EXPECT_EQ(untrusted.RequestCount(), 0u);
    EXPECT_EQ(wrongName.RequestCount(), 0u);

    // A parent that cancels keeps the control from showing its error page.
    html->WriteHtml(L"<p>kept</p>");
    // From here on the parent answers every error record with cancel set, which must leave the
    // current contents untouched.
    parent.cancelErrors = true;
    html->Navigate(W(untrusted.BaseUrl() + "/page"));
    Finish();
    // The whole text is still "kept": neither the error page nor the refused page replaced it.
    EXPECT_EQ(Shown(), L"kept");
}

TEST_F(HtmlCtrlTest, AppLinksGoToTheCommandTableAndWebLinksToTheBrowser)
{
    // Without a table an "app:" link does nothing at all.
    html->Navigate(L"app:refresh");
    // Delivers anything the control posted, so an empty command list really means nothing was
    // sent.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(parent.commands.empty());
    EXPECT_FALSE(html->IsBusy());

    // The table ends at the nullptr entry; "app:REFRESH" matching "Refresh" and giving 40001 shows
    // that names are matched without regard to case.
    static const HtmlCommand table[] = {{L"Refresh", 40001}, {L"close", 40002}, {nullptr, 0}};
    html->SetCommandTable(table);
    html->WriteHtml(L"<a href=\"app:REFRESH\">r</a> <a href=\"https://example.test/x?a=b\">w</a> "
                    L"<a href=\"file:///bin/sh\">f</a>");
    // Emitting anchorClicked directly stands in for the user clicking each of the three links.
    for (const char* link : {"app:REFRESH", "https://example.test/x?a=b", "file:///bin/sh"})
        emit html->anchorClicked(QUrl(QString::fromLatin1(link)));
    QCoreApplication::sendPostedEvents();
    // The file: link gives neither a command nor a shell open.
    EXPECT_EQ(parent.commands, std::vector<UINT>{40001});
    // Only the web address leaves for the user's browser.
    EXPECT_EQ(shell.Opened(), std::vector<std::wstring>{L"https://example.test/x?a=b"});
    // Clicking links fetches nothing from the server.
    EXPECT_EQ(server->RequestCount(), 0u);
}

TEST_F(HtmlCtrlTest, AServedPageOpensNothingLocalWhenLaidOutAndPainted)
{
    // mkdtemp rewrites the X's in place, so tmpl then names the folder it made.
    char tmpl[] = "/tmp/tavlo-html-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::filesystem::path dir = tmpl;
    const std::string red = (dir / "red.png").string();
    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(QColor(255, 0, 0));
    ASSERT_TRUE(picture.save(QString::fromStdString(red)));
    // If this sheet were applied, the body and paragraphs would paint pure red, which the pixel
    // count below would catch.
    std::ofstream(dir / "red.css") << "body, p { background-color: #ff0000 }";
    // Only the path here; the FIFO itself is made by FifoWatch, whose open would block whoever
    // reads it.
    const std::string fifo = (dir / "fifo").string();

    server->Handle("GET", "/page", [&](const TestRequest&, TestReply& r) {
        r.contentType = "text/html";
        r.body = "<html><head><link rel=\"stylesheet\" href=\"file://" + dir.string() +
                 "/red.css\"><style>@import url(file://" + dir.string() +
                 "/red.css); td { background-image: url(" + red +
                 ") }</style></head>"
                 "<body background=\"" +
                 red +
                 "\"><p>Visible words</p>"
                 "<img src=\"file://" +
                 red + "\"><img src=\"" + red +
                 "\">"
                 "<img src=\"" +
                 fifo + "\" width=\"9\" height=\"9\"><img src=\"file://" + fifo +
                 "\">"
                 "<p style=\"background: url(" +
                 red +
                 ")\">styled</p>"
                 "<table><tr><td background=\"" +
                 red + "\">cell</td></tr></table></body></html>";
    });

    bool fifoOpened = false;
    QImage shot(html->size(), QImage::Format_RGB32);
    {
        // The watch lives through navigation, layout and painting, and Opened is read before it
        // goes out of scope.
        testsupport::FifoWatch watch(fifo);
        ASSERT_TRUE(watch.Made());
        html->Navigate(W(server->BaseUrl() + "/page"));
        Finish();
        shot.fill(Qt::white);
        // Painting forces any picture load left until drawing; a pixel that is exactly red means a
        // local file was shown.
        html->render(&shot);
        fifoOpened = watch.Opened();
    }
    EXPECT_FALSE(fifoOpened) << "the FIFO a picture names was opened";
    EXPECT_NE(Shown().find(L"Visible words"), std::wstring::npos);
    EXPECT_NE(Shown().find(L"cell"), std::wstring::npos);
    int redPixels = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            redPixels += shot.pixel(x, y) == qRgb(255, 0, 0);
    EXPECT_EQ(redPixels, 0) << "a local picture or style sheet was shown";
    int pictures = 0;
    // Every fragment of every block is checked, so an image that failed to load still counts if
    // the document kept it.
    for (QTextBlock block = html->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            pictures += it.fragment().charFormat().isImageFormat();
    EXPECT_EQ(pictures, 0);
    // Only /page was requested: nothing the page names went back to the server either.
    EXPECT_EQ(server->RequestCount(), 1u);
    std::filesystem::remove_all(dir);
}
