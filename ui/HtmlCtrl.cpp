// HtmlCtrl.cpp - the page viewer control.
#include "ui/HtmlCtrl.h"

#include "platform/debug.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "ui/KeyboardFocus.h"

#include <QContextMenuEvent>
#include <QImage>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <utility>
#include <vector>

namespace ui {

using namespace platform::ui;
namespace http = platform::http;

namespace {

bool StartsWithNoCase(const std::wstring& text, std::wstring_view prefix)
{
    return platform::text::ToLower(std::wstring_view(text).substr(0, prefix.size())) == prefix;
}

LONG StatusOf(const http::Response& r)
{
    switch (r.result) {
    case http::Result::HttpStatus:
        return LONG(r.status);
    case http::Result::BadUrl:
    case http::Result::InsecureUrl:
        return kNavInvalidUrl;
    case http::Result::ConnectFailed:
        return kNavNotFound;
    case http::Result::TlsFailed:
        return kNavSecurityProblem;
    case http::Result::TimedOut:
        return kNavTimedOut;
    default:
        return kNavDownloadFailed;
    }
}

QString Escaped(const std::wstring& text)
{
    return QString::fromStdWString(text).toHtmlEscaped();
}

// A style text without the addresses it could load from.
QString CssWithoutAddresses(QString css)
{
    static const QRegularExpression urls(QStringLiteral(R"(url\s*\([^)]*\)?)"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression imports(QStringLiteral(R"(@import[^;]*;?)"),
                                            QRegularExpression::CaseInsensitiveOption);
    css.remove(imports);
    css.replace(urls, QStringLiteral("none"));
    return css;
}

// Runs `change` over every match's group 1 of `pattern`.
QString ReplaceGroup(const QString& text, const QRegularExpression& pattern, QString (*change)(QString))
{
    QString out;
    qsizetype done = 0;
    for (auto it = pattern.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += text.mid(done, m.capturedStart(1) - done);
        out += change(m.captured(1));
        done = m.capturedEnd(1);
    }
    out += text.mid(done);
    return out;
}

// What a fetched page may not make the viewer look for: pictures, linked
// style sheets and the addresses inside style rules. They go before the
// page is parsed; whatever slips through still gets only the viewer's own
// empty answers (loadResource) and its pictures are taken out after parsing.
QString WithoutOutsideReferences(QString html)
{
    static const QRegularExpression tags(QStringLiteral(R"(<\s*(img|image|link|input)\b[^>]*>)"),
                                         QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression backgrounds(
        QStringLiteral(R"(\sbackground\s*=\s*("[^"]*"|'[^']*'|[^\s>]*))"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression styleElements(
        QStringLiteral(R"(<\s*style\b[^>]*>(.*?)(</\s*style\s*>|$))"),
        QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    static const QRegularExpression styleAttributes(QStringLiteral(R"(\sstyle\s*=\s*("[^"]*"|'[^']*'))"),
                                                    QRegularExpression::CaseInsensitiveOption);
    html.remove(tags);
    html.remove(backgrounds);
    html = ReplaceGroup(html, styleElements, &CssWithoutAddresses);
    return ReplaceGroup(html, styleAttributes, &CssWithoutAddresses);
}

// Takes every picture object out of a parsed document.
void DropImages(QTextDocument* document)
{
    std::vector<std::pair<int, int>> images; // position, length
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().isImageFormat())
                images.emplace_back(fragment.position(), fragment.length());
        }
    QTextCursor cursor(document);
    for (auto it = images.rbegin(); it != images.rend(); ++it) {
        cursor.setPosition(it->first);
        cursor.setPosition(it->first + it->second, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
}

} // namespace

CHtmlCtrl::CHtmlCtrl(QWidget* parent) : QTextBrowser(parent)
{
    // Links are the control's to follow: "app:" to the parent, the rest to
    // the user's browser; the viewer itself never opens one.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    connect(this, &QTextBrowser::anchorClicked, this, &CHtmlCtrl::OnLinkClicked);
}

CHtmlCtrl::~CHtmlCtrl()
{
    CancelFetches();
    for (auto& f : fetches_)
        if (f->thread.joinable())
            f->thread.join();
}

void CHtmlCtrl::Create(QWidget* parent, const QRect& rect, UINT id)
{
    setParent(parent);
    setObjectName(QString::number(id));
    setGeometry(rect);
    // A page of text has no row to mark: the frame shows the focus.
    OutlineFocus(this);
    show();
}

void CHtmlCtrl::SetBlockContextMenu(bool block)
{
    blockContextMenu_ = block;
    setContextMenuPolicy(block ? Qt::NoContextMenu : Qt::DefaultContextMenu);
    viewport()->setContextMenuPolicy(block ? Qt::NoContextMenu : Qt::DefaultContextMenu);
}

LONG CHtmlCtrl::WriteHtml(const std::wstring& html)
{
    setHtml(QString::fromStdWString(html));
    location_ = L"about:blank";
    return 0;
}

QVariant CHtmlCtrl::loadResource(int type, const QUrl&)
{
    // Every request gets an answer here: an empty answer would make the
    // document read the name as a local file itself (a FIFO there blocks
    // the window thread for good), and a null picture would make the
    // picture handler load the name on its own. One transparent pixel
    // satisfies both.
    if (type == QTextDocument::ImageResource) {
        static const QImage empty = [] {
            QImage image(1, 1, QImage::Format_ARGB32);
            image.fill(Qt::transparent);
            return image;
        }();
        return empty;
    }
    return QString();
}

void CHtmlCtrl::Navigate(const std::wstring& url)
{
    if (StartsWithNoCase(url, L"app:")) {
        OnAppLink(url.substr(4));
        return;
    }
    CancelFetches();
    ReapFetches();
    const std::uint64_t generation = ++generation_;
    if (url == L"about:blank") {
        busy_ = false;
        WriteHtml(L"");
        const wchar_t* reached = location_.c_str();
        SendMessage(parentWidget(), WM_HTMLCTRL_NAVIGATED, reinterpret_cast<WPARAM>(&reached), 0);
        return;
    }
    if (url.empty()) {
        // No address (an installation without the service): nothing is
        // requested; the parent hears of the failure as of any other.
        busy_ = false;
        ShowError(url, kNavInvalidUrl, "no address to go to");
        return;
    }
    busy_ = true;
    auto fetch = std::make_unique<Fetch>();
    Fetch* f = fetch.get();
    http::Request request;
    request.url = platform::text::ToUtf8(url);
    request.followRedirects = true;
    request.connectTimeout = connectTimeout;
    request.totalTimeout = totalTimeout;
    request.maxReplyBytes = maxDocumentBytes;
    request.cancel = &f->cancel;
    request.headers.push_back({"Accept", "text/html, text/plain;q=0.8"});
    f->thread = std::thread([this, f, generation, url, request] {
        http::Response response = http::Send(request);
        // The control joins this thread before it goes, so it is there
        // while the result is queued; the queued call itself is dropped
        // when the control is deleted first.
        QMetaObject::invokeMethod(
            this,
            [this, generation, url, response = std::move(response)]() mutable {
                OnFetched(generation, url, std::move(response));
            },
            Qt::QueuedConnection);
        f->done = true;
    });
    fetches_.push_back(std::move(fetch));
}

void CHtmlCtrl::OnFetched(std::uint64_t generation, const std::wstring& asked, http::Response response)
{
    ReapFetches();
    if (generation != generation_)
        return; // a later navigation replaced this one
    busy_ = false;
    const std::wstring reached = response.url.empty() ? asked : platform::text::FromUtf8(response.url);
    if (!response.Ok()) {
        platform::debug::OutputF(L"html control: %s: %s", asked.c_str(),
                                 platform::text::FromUtf8(response.error).c_str());
        ShowError(asked, StatusOf(response), response.error);
        return;
    }
    const std::string type = response.Header("Content-Type");
    const QString body = QString::fromUtf8(response.body);
    if (type.empty() || type.find("html") != std::string::npos) {
        setHtml(WithoutOutsideReferences(body));
        DropImages(document());
    } else if (type.rfind("text/", 0) == 0) {
        setPlainText(body);
    } else {
        ShowError(reached, kNavDownloadFailed, "the reply is no page (" + type + ")");
        return;
    }
    location_ = reached;
    const wchar_t* text = location_.c_str();
    SendMessage(parentWidget(), WM_HTMLCTRL_NAVIGATED, reinterpret_cast<WPARAM>(&text), 0);
}

void CHtmlCtrl::ShowError(const std::wstring& url, LONG status, const std::string& reason)
{
    bool cancel = false;
    HtmlNavigateError record{url.c_str(), L"", status, &cancel};
    SendMessage(parentWidget(), WM_HTMLCTRL_NAVIGATE_ERROR, reinterpret_cast<WPARAM>(&record), 0);
    if (cancel)
        return;
    const std::wstring page =
        L"<html><body style=\"font-family: Verdana, Arial, sans-serif\"><h3>This page cannot be "
        L"displayed</h3><p>" +
        Escaped(url).toStdWString() + L"</p><p>" + Escaped(platform::text::FromUtf8(reason)).toStdWString() +
        L"</p></body></html>";
    WriteHtml(page);
}

void CHtmlCtrl::OnAppLink(const std::wstring& name)
{
    if (commands_ == nullptr)
        return;
    for (const HtmlCommand* row = commands_; row->name != nullptr; ++row)
        if (platform::text::ToLower(row->name) == platform::text::ToLower(name))
            PostMessage(parentWidget(), WM_COMMAND, row->command, 0);
}

void CHtmlCtrl::OnLinkClicked(const QUrl& link)
{
    const QUrl base(QString::fromStdWString(location_));
    const QUrl target =
        link.isRelative() && base.scheme().startsWith(QLatin1String("http")) ? base.resolved(link) : link;
    const QString scheme = target.scheme().toLower();
    if (scheme == QLatin1String("app")) {
        Navigate(target.toString().toStdWString());
        return;
    }
    // Only web addresses leave for the browser: a link of a page never
    // opens a local file or starts a program.
    if (scheme == QLatin1String("https") || scheme == QLatin1String("http"))
        ShellOpen(target.toString(QUrl::FullyEncoded).toStdWString());
}

void CHtmlCtrl::CancelFetches()
{
    for (auto& f : fetches_)
        f->cancel = true;
}

void CHtmlCtrl::ReapFetches()
{
    for (auto it = fetches_.begin(); it != fetches_.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = fetches_.erase(it);
        } else
            ++it;
    }
}

bool CHtmlCtrl::event(QEvent* e)
{
    if (auto* m = WindowMessageEvent::From(e)) {
        m->result = 0;
        m->handled = true;
        return true;
    }
    return QTextBrowser::event(e);
}

void CHtmlCtrl::contextMenuEvent(QContextMenuEvent* e)
{
    if (blockContextMenu_) {
        e->accept();
        return;
    }
    QTextBrowser::contextMenuEvent(e);
}

void CHtmlCtrl::mousePressEvent(QMouseEvent* e)
{
    if (blockContextMenu_ && e->button() == Qt::RightButton) {
        e->accept();
        return;
    }
    QTextBrowser::mousePressEvent(e);
}

void CHtmlCtrl::mouseReleaseEvent(QMouseEvent* e)
{
    if (blockContextMenu_ && e->button() == Qt::RightButton) {
        e->accept();
        return;
    }
    QTextBrowser::mouseReleaseEvent(e);
}

void CHtmlCtrl::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (blockContextMenu_ && e->button() == Qt::RightButton) {
        e->accept();
        return;
    }
    QTextBrowser::mouseDoubleClickEvent(e);
}

} // namespace ui
