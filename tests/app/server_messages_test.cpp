// server_messages_test.cpp - the product-news window and the e-mail form of
// the main window's start, against a loopback HTTPS server with the test
// authority: the encoded news query, the server date kept from the address
// reached, news shown or not by where the server sends the viewer, one
// outcome per start whatever fails; the form's validity rule and colours,
// paste blocked in the address fields, the exact form posted, the replies
// that count, and the address kept out of the debug output and the profile.
#include "HttpsWindowFixture.h"

#include "app/AppMessages.h"
#include "app/EmailCollectDlg.h"
#include "app/EmailEdit.h"
#include "app/MessagesDlg.h"
#include "platform/debug.h"
#include "platform/http.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "tests/support/HttpsTestServer.h"
#include "ui/LinkField.h"

#include <QClipboard>
#include <QLineEdit>
#include <QMimeData>
#include <QTest>
#include <QThread>

#include <map>

using namespace testing_main;
using namespace app;
using namespace platform::ui;
using testsupport::HttpsTestServer;
using testsupport::TestReply;
using testsupport::TestRequest;

namespace {

// Tests drive the product-news window and the e-mail form through the main window, against the
// fixture's HTTPS test server, whose handlers are registered per method and path and whose
// recorded requests are checked afterwards. Each test first rewrites the settings so the news or
// form address points at that server. It then opens the main window or a dialog, waits on the
// viewer or fires timers by hand, and inspects dialog state, the stored server date, captured
// message boxes and opened links. The fixture class holds the settings rewrite, the profile
// accessors for the date and the blocking wait for a news fetch. A Recorder widget stands in as
// the news window's parent to count the outcomes it reports. W turns UTF-8 test literals into the
// wide strings the dialogs' static helpers take.
std::wstring W(const std::string& s)
{
    return platform::text::FromUtf8(s);
}

// Focus comes first so the key clicks reach the field as typing. keyClicks inserts at the cursor
// and does not replace, so a second call on the same field extends its text, as the ".com" step
// below relies on.
void Type(QWidget* field, const QString& text)
{
    field->setFocus();
    QTest::keyClicks(field, text);
}

// Adds settings rewriting, profile access to the stored server date and a wait for the news fetch
// to the window fixture that owns the test server.
class ServerMessagesTest : public HttpsWindowTest {
protected:
    // The build's settings with these elements' texts replaced.
    void ReadSettingsWith(const std::map<std::string, std::string>& values)
    {
        // The whole shipped file is read in binary, so everything outside the replaced elements is
        // kept byte for byte.
        std::ifstream in(fs::path(TAVLO_PROGRAM_DIR) / "settings.xml", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Only the first occurrence of each element is edited, and the assertion stops the test if
        // it is absent. For name CPID and value "c p", whatever lay between "<CPID>" and "</CPID>"
        // becomes "c p". Values go in raw, so "7&x=1" lands in the file exactly as written.
        for (const auto& [name, value] : values) {
            const std::string open = "<" + name + ">", close = "</" + name + ">";
            const std::size_t from = text.find(open), to = text.find(close);
            ASSERT_NE(from, std::string::npos) << name;
            text.replace(from + open.size(), to - from - open.size(), value);
        }
        // The edited copy lives under the test's temp directory and is read from there, so the
        // build's own file is never changed. BuildLinkUrls runs after the read, so whatever it
        // derives sees the replaced values.
        fs::create_directories(temp / "settings");
        std::ofstream(temp / "settings" / "settings.xml", std::ios::binary) << text;
        ReadSettings(temp / "settings");
        app::BuildLinkUrls();
    }

    // Each helper points one of the two addresses at the test server and leaves the other at the
    // build's value.
    void WithNewsServer() { ReadSettingsWith({{"PRODUCT_NEWS_URL", server->BaseUrl()}}); }
    void WithFormServer() { ReadSettingsWith({{"EMAIL_FORM_URL", server->BaseUrl()}}); }

    // Both date helpers use this one key path, built from the company and application names.
    static std::wstring KeyPath() { return ProfileKeyPath(GetCompanyName(), GetAppName()); }

    static std::wstring LastServerTime()
    {
        platform::reg::Key key;
        std::wstring value;
        if (key.Open(platform::reg::HKEY_CURRENT_USER, KeyPath(), KEY_READ) != ERROR_SUCCESS ||
            platform::reg::QueryString(key.get(), L"LastServerTime", &value) != ERROR_SUCCESS)
            return L"<none>";
        return value;
    }
    static void SetLastServerTime(const std::wstring& value)
    {
        platform::reg::Key key;
        // Create rather than Open, so a date can be seeded before the first start has written the
        // key.
        ASSERT_EQ(key.Create(platform::reg::HKEY_CURRENT_USER, KeyPath(), KEY_ALL_ACCESS), ERROR_SUCCESS);
        platform::reg::SetString(key.get(), L"LastServerTime", value);
    }

    // The main window's news of this start, once its fetch has ended.
    CMessagesDlg& News(CMainFrame& f)
    {
        f.ShowServerMessages();
        CMessagesDlg* dlg = f.MessagesDialog();
        EXPECT_NE(dlg, nullptr);
        // Polls for up to 20 seconds while the viewer reports busy. Events are pumped on this
        // thread so the fetch and its callbacks can run, and the short sleep keeps the loop from
        // spinning. A timeout is recorded by the expectation below, but the dialog is still
        // returned.
        QElapsedTimer t;
        t.start();
        while (dlg->Browser().IsBusy() && t.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        EXPECT_FALSE(dlg->Browser().IsBusy());
        // One more pump lets whatever the end of navigation queued, such as showing or hiding the
        // window, be handled before the caller checks.
        Pump();
        return *dlg;
    }

    // A page of news for the viewer.
    static void NewsPage(const TestRequest&, TestReply& r)
    {
        // HTML with a heading the first test searches for in the viewer's text, and one external
        // link.
        r.contentType = "text/html; charset=utf-8";
        r.body = "<html><body><h2>Halvex 1.1 is out</h2><p>Faster scans and a new defragmenter.</p>"
                 "<p><a href=\"https://example.com/notes\">Release notes</a></p></body></html>";
    }
};

// The parent a news window reports to, counting its outcomes.
class Recorder : public QWidget {
public:
    // The wParam of each WM_MESSAGES_DONE, in arrival order. Tests compare the whole vector, so a
    // second report fails just as a wrong value does.
    std::vector<WPARAM> done;

protected:
    bool event(QEvent* e) override
    {
        // Any event that is not a wrapped window message goes to QWidget, so the widget still
        // works normally. Every window message is marked handled, including those it does not
        // record.
        auto* m = WindowMessageEvent::From(e);
        if (m == nullptr)
            return QWidget::event(e);
        if (m->message == WM_MESSAGES_DONE)
            done.push_back(m->wParam);
        m->handled = true;
        return true;
    }
};

} // namespace

// ------------------------------------------------------------------- news

TEST_F(ServerMessagesTest, TheNewsRequestCarriesTheEncodedQueryAndNewsShow)
{
    HeldTimers held;
    // The vendor and partner ids hold "&", "=" and a space, so the request shows whether each
    // value is percent-encoded.
    ReadSettingsWith({{"PRODUCT_NEWS_URL", server->BaseUrl()}, {"VENDID", "7&x=1"}, {"CPID", "c p"}});
    // A date kept from an earlier server address: its "&" and "=" must not
    // add fields.
    SetLastServerTime(L"2026-12-01 10:00&PID=9");
    server->Handle("GET", "/product_news.aspx", &NewsPage);
    CMainFrame& f = Open();
    CMessagesDlg& dlg = News(f);

    // Exactly one request: the news page is served directly, with no redirect.
    ASSERT_EQ(server->RequestCount(), 1u);
    const TestRequest q = server->Requests()[0];
    // The raw target pins the field order and encoding: "7&x=1" becomes 7%26x%3D1 and "c p"
    // becomes c%20p. The decoded query then proves the six values come back intact, with the
    // seeded date as a single MessagesAfter field.
    EXPECT_EQ(q.target, "/product_news.aspx?PID=1&VID=7%26x%3D1&CPID=c%20p&Version=1.0.0&LID=1033"
                        "&MessagesAfter=2026-12-01%2010%3A00%26PID%3D9");
    EXPECT_EQ(q.query, (std::map<std::string, std::string>{{"PID", "1"},
                                                           {"VID", "7&x=1"},
                                                           {"CPID", "c p"},
                                                           {"Version", "1.0.0"},
                                                           {"LID", "1033"},
                                                           {"MessagesAfter", "2026-12-01 10:00&PID=9"}}));
    // Staying on the news page means news: shown, and no e-mail form in
    // this start.
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_TRUE(dlg.Browser().toPlainText().contains(QStringLiteral("Halvex 1.1 is out")));
    EXPECT_FALSE(f.Timers().IsActive(kTimerEmailForm));
    EXPECT_EQ(LastServerTime(), L"2026-12-01 10:00&PID=9") << "no date came, the old one stays";
    Save(dlg, "news-dialog.png");

    // A link of the news goes to the user's browser; Close hides the window
    // and reports nothing more.
    EXPECT_EQ(dlg.CloseButton()->objectName(), QStringLiteral("2"));
    dlg.CloseButton()->click();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), 2);
    // Closing the news does not start the form timer either.
    EXPECT_FALSE(f.Timers().IsActive(kTimerEmailForm));
}

TEST_F(ServerMessagesTest, TheServerDateOfTheAddressReachedIsKept)
{
    HeldTimers held;
    WithNewsServer();
    // First start: no date sent; the server redirects to the news page with
    // its date and a further pair.
    server->Handle("GET", "/product_news.aspx", [](const TestRequest& q, TestReply& r) {
        // The handler branches on ServerDate. The first request lacks it and gets a 302 whose
        // Location carries a percent-encoded date and a trailing x=7. The redirected request has
        // it and gets the news page.
        if (q.query.count("ServerDate") == 0) {
            r.status = 302;
            r.headers.push_back({"Location", "/product_news.aspx?ServerDate=2026-12-13T05%3A00%3A00&x=7"});
            return;
        }
        NewsPage(q, r);
    });
    CMainFrame& f = Open();
    CMessagesDlg& dlg = News(f);
    // Two requests: the original and the redirected one.
    ASSERT_EQ(server->RequestCount(), 2u);
    // With no stored date, MessagesAfter is still sent, with an empty value.
    EXPECT_EQ(server->Requests()[0].query.at("MessagesAfter"), "") << "first run: nothing after";
    // The date comes from the redirected address, decoded from %3A to ":" and cut before "&x=7".
    EXPECT_EQ(LastServerTime(), L"2026-12-13T05:00:00");
    EXPECT_TRUE(dlg.isVisible());

    // The date sent back next time is the one the server gave.
    server->ClearRequests();
    CMessagesDlg& again = News(f);
    // At least one request rather than exactly one, because this request also lacks ServerDate, so
    // the handler redirects it again.
    ASSERT_GE(server->RequestCount(), 1u);
    EXPECT_EQ(server->Requests()[0].query.at("MessagesAfter"), "2026-12-13T05:00:00");
    // On the way out the stored colons are encoded again as %3A.
    EXPECT_NE(server->Requests()[0].target.find("MessagesAfter=2026-12-13T05%3A00%3A00"), std::string::npos);
    EXPECT_TRUE(again.isVisible());

    // How the date is cut from an address.
    struct Case {
        const wchar_t* address;
        bool found;
        const wchar_t* date;
    } cases[] = {
        {L"https://h/p.aspx?ServerDate=2026-01-02&x=1", true, L"2026-01-02"},
        {L"https://h/p.aspx?a=1&ServerDate=2026-01-02", true, L"2026-01-02"},
        {L"https://h/p.aspx?ServerDate=", true, L""},
        {L"https://h/p.aspx?ServerDate=a%26b&c=d", true, L"a&b"},
        {L"https://h/p.aspx?Date=2026", false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        std::wstring date;
        EXPECT_EQ(CMessagesDlg::ServerDateOf(c.address, date), c.found);
        // The date is compared only when found, so no expectation rests on what is left in it
        // otherwise.
        if (c.found) {
            EXPECT_EQ(date, c.date);
        }
    }
}

TEST_F(ServerMessagesTest, ARedirectAwayFromTheNewsPageMeansNoneAndTheFormFollows)
{
    HeldTimers held;
    // Both servers: the form is offered only with its own.
    ReadSettingsWith({{"PRODUCT_NEWS_URL", server->BaseUrl()}, {"EMAIL_FORM_URL", server->BaseUrl()}});
    // The news request is sent on to another page, and the server date is the last thing in that
    // address.
    server->Handle("GET", "/product_news.aspx", [](const TestRequest&, TestReply& r) {
        r.status = 302;
        r.headers.push_back({"Location", "/nonews.aspx?ServerDate=20261213"});
    });
    server->Handle("GET", "/nonews.aspx", [](const TestRequest&, TestReply& r) {
        r.contentType = "text/html";
        r.body = "<html><body>No news</body></html>";
    });
    // The profile is seeded before Open, so the start sees a repeat run with prompting still on.
    ui::Profile().WriteInt(L"", L"RunCount", 3);
    ui::Profile().WriteInt(L"", L"PromptForEmail", 1);
    CMainFrame& f = Open();
    // The start-notices timer is fired by hand, and the news must be offered exactly once.
    f.Timers().Fire(kTimerStartNotices);
    ASSERT_EQ(f.NewsOffered(), 1);
    CMessagesDlg* dlg = f.MessagesDialog();
    ASSERT_NE(dlg, nullptr);
    QElapsedTimer t;
    t.start();
    // Waits up to 20 seconds for the form timer, which starts only after the redirect has been
    // taken as no news.
    while (!f.Timers().IsActive(kTimerEmailForm) && t.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), 2);
    EXPECT_EQ(LastServerTime(), L"20261213") << "a date at the end of the address";
    ASSERT_TRUE(f.Timers().IsActive(kTimerEmailForm));

    // The e-mail form follows; closed with its box ticked it is not asked
    // for again.
    WhenModalOpens<CEmailCollectDlg>([](CEmailCollectDlg& form) {
        form.DontAskBox()->click();
        form.reject();
    });
    // Firing the form timer runs the modal form, which the handler above ticks and rejects.
    // Afterwards no form is kept on the frame.
    f.Timers().Fire(kTimerEmailForm);
    EXPECT_EQ(f.EmailFormOffered(), 1);
    EXPECT_EQ(f.EmailDialog(), nullptr);
    // The default of 7 makes a missing value fail instead of passing as 0.
    EXPECT_EQ(ui::Profile().GetInt(L"", L"PromptForEmail", 7), 0u);
}

TEST_F(ServerMessagesTest, AnErrorThenACompletionSendsOneOutcome)
{
    Recorder parent;
    // The dialog is built directly, with the recorder as parent, with no main window involved.
    auto* dlg = new CMessagesDlg(&parent);
    dlg->Show(L"", 1, L"2", L"0", L"1.0.0", L"1033", KeyPath());
    // No news server: the error path at once, nothing asked.
    EXPECT_EQ(parent.done, std::vector<WPARAM>{0});
    EXPECT_TRUE(dlg->ErrorFlag());
    EXPECT_FALSE(dlg->isVisible());

    // A completion after the error neither shows the window nor reports
    // again, nor keeps its date.
    const wchar_t* reached = L"https://127.0.0.1/product_news.aspx?ServerDate=1999";
    // The navigation messages carry, as wParam, the address of a pointer to the reached address.
    SendMessage(dlg, ui::WM_HTMLCTRL_NAVIGATED, reinterpret_cast<WPARAM>(&reached));
    EXPECT_EQ(parent.done, std::vector<WPARAM>{0});
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(LastServerTime(), L"<none>");

    // An error reported by the viewer: the page is not suppressed, one
    // outcome.
    Recorder other;
    auto* second = new CMessagesDlg(&other);
    bool cancel = true;
    // The cancel flag starts true, so the check below shows that the dialog wrote false into it.
    ui::HtmlNavigateError record{L"https://127.0.0.1:1/product_news.aspx", L"", ui::kNavNotFound, &cancel};
    SendMessage(second, ui::WM_HTMLCTRL_NAVIGATE_ERROR, reinterpret_cast<WPARAM>(&record));
    EXPECT_FALSE(cancel);
    // A completion after the viewer's error adds no report, and the vector still holds the single
    // 0.
    SendMessage(second, ui::WM_HTMLCTRL_NAVIGATED, reinterpret_cast<WPARAM>(&reached));
    EXPECT_EQ(other.done, std::vector<WPARAM>{0});
}

TEST_F(ServerMessagesTest, AnUntrustedCertificateOrNoServerSendsNothingAndTheStartGoesOn)
{
    HeldTimers held;
    // A handler is registered so any request that did get through would be counted.
    server->Handle("GET", "/product_news.aspx", &NewsPage);
    struct Case {
        const char* what;
        bool configured;
        bool trusted;
    } cases[] = {
        {"a certificate of an authority the program does not trust", true, false},
        {"no news server in the settings", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReadSettingsWith({{"PRODUCT_NEWS_URL", c.configured ? server->BaseUrl() : ""},
                          {"EMAIL_FORM_URL", server->BaseUrl()}});
        // An empty CA file makes the test authority's certificate fail verification. The other
        // case restores the shared test CA, so only the missing address stops the fetch there.
        platform::http::SetDefaultCaFile(c.trusted ? testsupport::SharedTestCa()->CaCert().string() : "");
        // Cleared so that the count belongs to this case alone.
        server->ClearRequests();
        CMainFrame& f = Open();
        CMessagesDlg& dlg = News(f);
        EXPECT_EQ(server->RequestCount(), 0u) << "no request reached the server";
        EXPECT_FALSE(dlg.isVisible());
        EXPECT_TRUE(dlg.ErrorFlag());
        EXPECT_TRUE(f.Timers().IsActive(kTimerEmailForm)) << "the e-mail form may follow";
        // The fixture's main window is destroyed before the next case opens another.
        frame.reset();
    }
}

// ----------------------------------------------------------------- e-mail

TEST_F(ServerMessagesTest, AddressValidityAndTheSubmitButton)
{
    struct Case {
        const char* address;
        bool valid;
    } cases[] = {
        {"", false},
        {"ann@example.com", true},
        {"a@b.c", true},
        {"a@.c", true},              // the rule asks only for a dot after the at sign
        {"annexample.com", false},   // no at sign
        {"@example.com", false},     // starts with it
        {"ann@exa@mple.com", false}, // two at signs
        {"ann@examplecom", false},   // no dot after it
        {"ann.b@example", false},    // the last dot before it
        {"ann@example.", false},     // ends with the last dot
    };
    // Each case is checked through the static rule. As pinned here, an address needs exactly one
    // "@", not first, and its last "." must come after the "@" and must not be the final
    // character.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(CEmailCollectDlg::IsValidEmailAddress(W(c.address)), c.valid);
    }

    // As typed into the form: names, address and an equal confirmation.
    CEmailCollectDlg form;
    form.show();
    QLineEdit* first = form.Field(CEmailCollectDlg::kFirstName);
    QLineEdit* last = form.Field(CEmailCollectDlg::kLastName);
    QLineEdit* email = form.Field(CEmailCollectDlg::kEmail);
    QLineEdit* confirm = form.Field(CEmailCollectDlg::kConfirm);
    // A field's state is read from its palette's Base colour: the pending colour until its value
    // is acceptable, the good colour after that.
    auto colour = [](QLineEdit* f) { return f->palette().color(QPalette::Base); };
    const QColor green = CEmailCollectDlg::kGoodColour, yellow = CEmailCollectDlg::kPendingColour;
    EXPECT_FALSE(form.SubscribeBox()->isChecked()) << "never signed up in advance";
    EXPECT_FALSE(form.DontAskBox()->isChecked());
    EXPECT_FALSE(form.SubmitButton()->isEnabled());
    for (QLineEdit* f : {first, last, email, confirm})
        EXPECT_EQ(colour(f), yellow);

    // No dot follows the at sign, so both fields stay pending even though they are equal.
    Type(email, "ann@example");
    Type(confirm, "ann@example");
    EXPECT_EQ(colour(email), yellow);
    EXPECT_EQ(colour(confirm), yellow) << "an invalid address cannot be confirmed";
    // Appending ".com" makes the address valid, while the confirmation still holds the old,
    // shorter text.
    Type(email, ".com");
    EXPECT_EQ(colour(email), green);
    EXPECT_EQ(colour(confirm), yellow) << "differs from the address";
    // The confirmation now ends in ".COM" against ".com" and stays pending, so the comparison is
    // exact.
    Type(confirm, ".COM");
    EXPECT_EQ(colour(confirm), yellow) << "case counts";
    // Cleared and typed again, because Type appends.
    confirm->clear();
    Type(confirm, "ann@example.com");
    EXPECT_EQ(colour(confirm), green);
    EXPECT_FALSE(form.SubmitButton()->isEnabled()) << "names missing";
    Type(first, "Ann");
    EXPECT_EQ(colour(first), green);
    EXPECT_FALSE(form.SubmitButton()->isEnabled());
    Type(last, "Lee");
    // Submit turns on only once all four fields are good.
    EXPECT_TRUE(form.SubmitButton()->isEnabled());
    Save(form, "email-form.png");
    // The form keeps its size: a window manager offers no maximising.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    // The logo starts at least 8 pixels to the right of the address field's right edge.
    EXPECT_GE(form.LogoRect().left(), form.Field(CEmailCollectDlg::kEmail)->geometry().right() + 8);
    last->clear();
    // Emptying one name turns submit off again and returns that field to pending.
    EXPECT_FALSE(form.SubmitButton()->isEnabled());
    EXPECT_EQ(colour(last), yellow);
}

TEST_F(ServerMessagesTest, NothingCanBePastedIntoTheAddressFields)
{
    CEmailCollectDlg form;
    form.show();
    QApplication::clipboard()->setText(QStringLiteral("pasted@example.com"));
    // The name field pastes, so the clipboard is there to paste from.
    QLineEdit* first = form.Field(CEmailCollectDlg::kFirstName);
    first->setFocus();
    // The name field was empty, so a working paste leaves exactly the clipboard text.
    QTest::keyClick(first, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(first->text(), QStringLiteral("pasted@example.com"));

    for (UINT id : {CEmailCollectDlg::kEmail, CEmailCollectDlg::kConfirm}) {
        SCOPED_TRACE(id);
        QLineEdit* field = form.Field(id);
        Type(field, "ann@x.org");
        // Everything is selected, so any paste would replace the text and any cut would empty it.
        // The text staying the same proves that Ctrl+V and Shift+Insert (paste) and Ctrl+X and
        // Shift+Delete (cut) all did nothing.
        field->selectAll();
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
        QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier); // cut
        QTest::keyClick(field, Qt::Key_Delete, Qt::ShiftModifier);
        EXPECT_EQ(field->text(), QStringLiteral("ann@x.org"));
        // A middle click, which pastes the selection on some platforms, must leave the text as
        // well.
        QTest::mouseClick(field, Qt::MiddleButton);
        EXPECT_EQ(field->text(), QStringLiteral("ann@x.org"));
        // No context menu, and the messages change nothing.
        EXPECT_EQ(field->contextMenuPolicy(), Qt::NoContextMenu);
        // A context-menu event sent directly must open no popup, even apart from the menu policy
        // checked above.
        QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(field, &menu);
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        for (UINT message : {WM_PASTE, WM_CUT, WM_CONTEXTMENU})
            EXPECT_EQ(SendMessage(field, message), 1);
        // A drop is refused.
        EXPECT_FALSE(field->acceptDrops());
        QMimeData mime;
        mime.setText(QStringLiteral("dropped@example.com"));
        // The drop event is delivered directly, bypassing acceptDrops, and must still leave the
        // text.
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(field, &drop);
        EXPECT_EQ(field->text(), QStringLiteral("ann@x.org"));
        // Typing still works.
        field->end(false);
        QTest::keyClick(field, Qt::Key_Backspace);
        EXPECT_EQ(field->text(), QStringLiteral("ann@x.or"));
    }
}

TEST_F(ServerMessagesTest, SubmitPostsTheFieldsInOrderEncodedAndOkCounts)
{
    WithFormServer();
    // The affiliate id holds "&", to check that the uid field is encoded too.
    ui::Profile().WriteString(L"", L"AffiliateID", L"a&b");
    // The reply carries a leading space, upper case and CRLF, and it is still accepted at the end,
    // so the comparison with "ok" tolerates surrounding whitespace and case.
    std::string reply = " OK\r\n";
    int status = 200;
    // Status and reply are captured by reference, so each loop pass below changes what the next
    // post receives.
    server->Handle("POST", "/email/fromapp/", [&reply, &status](const TestRequest&, TestReply& r) {
        r.status = status;
        r.body = reply;
    });
    CEmailCollectDlg form;
    form.show();
    // The names hold "&", "=", an apostrophe, a hyphen and a non-ASCII letter to exercise the form
    // encoding.
    Type(form.Field(CEmailCollectDlg::kFirstName), "Ann & Bo=b");
    Type(form.Field(CEmailCollectDlg::kLastName), QString::fromUtf8("O'Neil-Møller"));
    Type(form.Field(CEmailCollectDlg::kEmail), "ann+news@example.com");
    Type(form.Field(CEmailCollectDlg::kConfirm), "ann+news@example.com");
    ASSERT_TRUE(form.SubmitButton()->isEnabled());

    // Replies that are not "ok", and a server error: string 228, the form
    // stays with what was typed.
    struct Failure {
        const char* what;
        int status;
        const char* reply;
    } failures[] = {
        {"another reply", 200, "error: try later"}, {"a server error", 500, "ok"}, {"a redirect", 302, "ok"}};
    for (const Failure& c : failures) {
        SCOPED_TRACE(c.what);
        status = c.status;
        reply = c.reply;
        // Boxes are counted before each click, so exactly one new box per refused submit is
        // checked.
        const std::size_t asked = boxes.Calls().size();
        form.SubmitButton()->click();
        ASSERT_EQ(boxes.Calls().size(), asked + 1);
        EXPECT_EQ(boxes.Calls().back().text,
                  L" We were unable to submit your request at this time.  Please try again later.");
        EXPECT_EQ(boxes.Calls().back().type & MB_ICONMASK, MB_ICONHAND);
        EXPECT_TRUE(form.isVisible());
        EXPECT_EQ(form.Field(CEmailCollectDlg::kEmail)->text(), QStringLiteral("ann+news@example.com"));
        EXPECT_FALSE(form.Collected());
        EXPECT_EQ(ui::Profile().GetInt(L"", L"EmailCollected", 0), 0u);
    }

    status = 200;
    reply = " OK\r\n";
    server->ClearRequests();
    form.SubmitButton()->click();
    ASSERT_EQ(server->RequestCount(), 1u);
    const TestRequest q = server->Requests()[0];
    // Fields come in the order pid, lid, cpid, uid, vid, fname, lname, email, subscribe. A space
    // becomes %20, not "+". "'" becomes %27, "+" %2B, "@" %40, and the non-ASCII letter its two
    // UTF-8 bytes %C3%B8. subscribe is off because the box was never ticked.
    EXPECT_EQ(q.body, "pid=1&lid=1033&cpid=0&uid=a%26b&vid=2&fname=Ann%20%26%20Bo%3Db"
                      "&lname=O%27Neil-M%C3%B8ller&email=ann%2Bnews%40example.com&subscribe=off");
    EXPECT_EQ(q.Header("content-type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(form.isVisible());
    // Result 1 means accepted. It is recorded in the profile, and GetPromptAgain drops to 0.
    EXPECT_EQ(form.result(), 1);
    EXPECT_TRUE(form.Collected());
    EXPECT_EQ(ui::Profile().GetInt(L"", L"EmailCollected", 0), 1u);
    EXPECT_EQ(form.GetPromptAgain(), 0);
}

TEST_F(ServerMessagesTest, WithoutAFormServerNothingIsSent)
{
    // A handler exists, but the form address was never pointed at the server, so the zero count
    // below shows nothing was posted.
    server->Handle("POST", "/email/fromapp/", [](const TestRequest&, TestReply& r) { r.body = "ok"; });
    CEmailCollectDlg form;
    form.show();
    Type(form.Field(CEmailCollectDlg::kFirstName), "Ann");
    Type(form.Field(CEmailCollectDlg::kLastName), "Lee");
    Type(form.Field(CEmailCollectDlg::kEmail), "ann@example.com");
    Type(form.Field(CEmailCollectDlg::kConfirm), "ann@example.com");
    form.SubmitButton()->click();
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text,
              L" We were unable to submit your request at this time.  Please try again later.");
    EXPECT_EQ(server->RequestCount(), 0u);
    EXPECT_TRUE(form.isVisible());
    // A refused submit leaves GetPromptAgain at 1.
    EXPECT_EQ(form.GetPromptAgain(), 1);
}

TEST_F(ServerMessagesTest, TheAddressNeverReachesTheDebugOutputOrTheProfile)
{
    WithFormServer();
    ::setenv("TAVLO_TRACE", "1", 1);
    std::wstring captured;
    auto old = platform::debug::SetSink([&captured](const std::wstring& line) { captured += line + L"\n"; });
    int calls = 0;
    server->Handle("POST", "/email/fromapp/",
                   [&calls](const TestRequest&, TestReply& r) { r.body = ++calls == 1 ? "busy" : "ok"; });
    ui::Profile().WriteInt(L"", L"RunCount", 1);
    CMainFrame& f = Open();
    WhenModalOpens<CEmailCollectDlg>([](CEmailCollectDlg& form) {
        Type(form.Field(CEmailCollectDlg::kFirstName), "Secretfirst");
        Type(form.Field(CEmailCollectDlg::kLastName), "Secretlast");
        Type(form.Field(CEmailCollectDlg::kEmail), "hidden.person@example.org");
        Type(form.Field(CEmailCollectDlg::kConfirm), "hidden.person@example.org");
        form.SubmitButton()->click(); // refused once
        form.SubmitButton()->click();
    });
    f.PromptForEmail();
    platform::debug::SetSink(old);
    ::unsetenv("TAVLO_TRACE");
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(ui::Profile().GetInt(L"", L"EmailCollected", 0), 1u);
    EXPECT_EQ(ui::Profile().GetInt(L"", L"PromptForEmail", 7), 0u) << "collected: not asked again";
    EXPECT_NE(captured.find(L"e-mail form offered"), std::wstring::npos) << "the capture works";
    // Also searched in encoded form, with "." as %2E, in case a posted body were traced.
    for (const wchar_t* secret : {L"hidden.person", L"hidden%2Eperson", L"Secretfirst", L"Secretlast"})
        EXPECT_EQ(captured.find(secret), std::wstring::npos) << platform::text::ToUtf8(secret);

    // The profile as it is on disk holds only that the address was given.
    platform::reg::Flush();
    std::string hives;
    // The three hive files are joined; a file that cannot be opened adds nothing.
    for (const char* file : {"user.reg", "system.reg", "userdef.reg"}) {
        std::ifstream in(temp / "prefix" / file, std::ios::binary);
        hives.append((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    EXPECT_NE(hives.find("\"EmailCollected\"=dword:00000001"), std::string::npos);
    for (const char* secret : {"hidden", "Secretfirst", "Secretlast"})
        EXPECT_EQ(hives.find(secret), std::string::npos) << secret;
}

TEST_F(ServerMessagesTest, ThePrivacyLinkOpensThePolicyAndAForcedCloseEndsTheForm)
{
    // The redirect host is replaced so that the policy link is built from a known host.
    ReadSettingsWith({{"REDIRECT_HOST", "links.example"}});
    {
        CEmailCollectDlg form;
        form.show();
        Pump();
        // The link field's text and its one link.
        ASSERT_EQ(form.PrivacyLink().Links().count(L"Privacy Policy"), 1u);
        EXPECT_EQ(form.PrivacyLink().Links().at(L"Privacy Policy").id, CEmailCollectDlg::kPrivacyLinkId);
        // An unknown id is still answered with 1 but opens nothing.
        EXPECT_EQ(SendMessage(&form, ui::WM_LINKFIELD_CLICK, 5), 1);
        EXPECT_TRUE(shell.Opened().empty()) << "other ids do nothing";
        EXPECT_EQ(SendMessage(&form, ui::WM_LINKFIELD_CLICK, CEmailCollectDlg::kPrivacyLinkId), 1);
        ASSERT_EQ(shell.Opened().size(), 1u);
        // The opened address is the e-mail form link, and the checks below pin its aid, cpid and
        // pid fields.
        EXPECT_EQ(shell.Opened()[0], GetEmailFormLink());
        EXPECT_NE(shell.Opened()[0].find(L"aid=10"), std::wstring::npos);
        EXPECT_NE(shell.Opened()[0].find(L"&cpid=0&pid=1"), std::wstring::npos);
    }

    // A second start's shutdown ends the open form with 2, then the window.
    CMainFrame& f = Open();
    int result = -1;
    // The force-close message is sent while the form is modal, and the finished signal reports the
    // form's result.
    WhenModalOpens<CEmailCollectDlg>([&f, &result](CEmailCollectDlg& form) {
        QObject::connect(&form, &QDialog::finished, [&result](int r) { result = r; });
        SendMessage(&f, WM_APP_FORCE_CLOSE);
    });
    f.PromptForEmail();
    EXPECT_EQ(result, 2);
    EXPECT_EQ(ui::Profile().GetInt(L"", L"PromptForEmail", 7), 1u) << "neither ticked nor collected";
}

TEST_F(ServerMessagesTest, AFormTheUserClosedDoesNotComeBackAtTheNextStart)
{
    CMainFrame& f = Open();
    // Here the user closes the form without ticking the box, which clears the prompt, unlike the
    // forced close above, which left it at 1.
    WhenModalOpens<CEmailCollectDlg>([](CEmailCollectDlg& form) { form.reject(); });
    f.PromptForEmail();
    EXPECT_EQ(ui::Profile().GetInt(L"", L"PromptForEmail", 7), 0u);
}
