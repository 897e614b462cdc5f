// news_screen_test.cpp - the product news and the e-mail form of a start as a
// user sees them: the real program on a real X display (Xvfb :85) with a
// window manager, a loopback HTTPS news and form server with the test
// authority. A third start whose server stays on the news page shows the
// news window (pictures at its size and maximised); a start whose server
// sends the viewer elsewhere shows the e-mail form instead (its picture),
// which Escape closes. Skips where Xvfb, openbox or xdotool is missing.
#include "tests/e2e/ScreenFixture.h"
#include "tests/support/HttpsTestServer.h"

namespace e2e {
namespace {

using testsupport::TestReply;
using testsupport::TestRequest;

class NewsScreenTest : public ScreenFixture {
protected:
    NewsScreenTest() : ScreenFixture(85) {}
    bool SampleThroughWine() const override { return false; }

    // Points the program's news and form settings at `base`.
    void PointAt(const std::string& base)
    {
        std::string text = ReadText(program_ / "settings.xml");
        for (const char* name : {"PRODUCT_NEWS_URL", "EMAIL_FORM_URL"}) {
            const std::string open = std::string("<") + name + ">", close = std::string("</") + name + ">";
            const std::size_t a = text.find(open), b = text.find(close);
            ASSERT_TRUE(a != std::string::npos && b != std::string::npos) << name;
            text.replace(a + open.size(), b - a - open.size(), base);
        }
        std::ofstream(program_ / "settings.xml", std::ios::binary | std::ios::trunc) << text;
    }
};

TEST_F(NewsScreenTest, NewsShowOnAThirdStartAndTheFormWhenThereAreNone)
{
    testsupport::HttpsTestServer server(testsupport::SharedLocalhostCert());
    ASSERT_TRUE(server.Running());
    bool news = true;
    server.Handle("GET", "/product_news.aspx", [&news](const TestRequest&, TestReply& r) {
        if (!news) {
            r.status = 302;
            r.headers.push_back({"Location", "/none.aspx?ServerDate=2026-12-13"});
            return;
        }
        r.contentType = "text/html; charset=utf-8";
        r.body = "<html><body><h2>Halvex 1.1 is out</h2>"
                 "<p>Scans are faster, and the defragmenter now shows its map while it works.</p>"
                 "<p><a href=\"https://example.com/notes\">Read the release notes</a></p></body></html>";
    });
    server.Handle("GET", "/none.aspx", [](const TestRequest&, TestReply& r) {
        r.contentType = "text/html";
        r.body = "<html><body></body></html>";
    });
    PointAt(server.BaseUrl());
    SetProfileDword(L"RunCount", 2);
    SetProfileDword(L"PromptForEmail", 1);

    // "2" is the news window's Close button.
    const std::vector<std::string> withNews = {
        "wait dlg371", Shot("news-01-dialog"), "maximize dlg371", Shot("news-02-dialog-max"),
        "xclick 2",    "gone dlg371",          "exit 0",
    };
    ASSERT_EQ(RunOnDisplay("news", withNews), 0);

    news = false;
    const std::vector<std::string> withoutNews = {
        "wait dlg413", Shot("news-03-email-form"), "xkey Escape", "gone dlg413", "exit 0",
    };
    ASSERT_EQ(RunOnDisplay("email-form", withoutNews), 0);
    ExpectEveryShotSaved();
    // The news server was asked twice, once a start; no form was sent.
    std::size_t asked = 0;
    for (const TestRequest& q : server.Requests())
        asked += q.path == "/product_news.aspx" ? 1 : 0;
    EXPECT_EQ(asked, 2u);
}

} // namespace
} // namespace e2e
