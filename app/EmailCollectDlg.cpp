// EmailCollectDlg.cpp - the newsletter subscription form.
#include "app/EmailCollectDlg.h"

#include "app/AppSettings.h"
#include "app/EmailEdit.h"
#include "platform/http.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "ui/KeyboardFocus.h"
#include "ui/LinkField.h"
#include "ui/ThemeColors.h"
#include "ui/ThemeLabel.h"
#include "ui/UiContext.h"

#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

namespace app {

using namespace platform::ui;
namespace http = platform::http;
namespace text = platform::text;

const QColor CEmailCollectDlg::kMenuColour(240, 240, 240);
const QColor CEmailCollectDlg::kGoodColour(205, 255, 205);
const QColor CEmailCollectDlg::kPendingColour(255, 255, 165);

namespace {

// The form text the old sender's buffer could hold (with its terminator);
// a longer one is not sent.
constexpr std::size_t kMaxFormBytes = 2047;

DWORD Argb(const QColor& c)
{
    // Fully opaque ARGB for the link fields. The menu colour (240, 240, 240) gives 0xFFF0F0F0.
    return 0xFF000000u | (DWORD(c.red()) << 16) | (DWORD(c.green()) << 8) | DWORD(c.blue());
}

std::wstring Text(const QLineEdit* field)
{
    return field->text().toStdWString();
}

} // namespace

CEmailCollectDlg::CEmailCollectDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlg%1").arg(IDD));
    setWindowTitle(QString::fromStdWString(GetAppName() + L" Newsletter"));
    setModal(true);
    // A form of fixed size, as its template: nothing in it grows.
    setFixedSize(500, 340);
    QPalette menu = palette();
    menu.setColor(QPalette::Window, kMenuColour);
    menu.setColor(QPalette::Button, kMenuColour);
    setPalette(menu);

    subscribe_ = new QCheckBox(this);
    subscribe_->setObjectName(QString::number(kSubscribe));
    // The form starts with both boxes clear and Submit disabled. OnFieldChanged at the end of the
    // constructor then paints all four fields yellow.
    subscribe_->setChecked(false); // a sign-up is the user's own tick
    invite_ = std::make_unique<ui::CLinkField>();
    invite_->Create(this);
    invite_->SetFontSize(10, false);
    invite_->backgroundColour = Argb(kMenuColour);
    invite_->linkColour = ui::Theme().link_text;
    // String 226 fills the invite field beside the opt-in box.
    invite_->SetText(LoadAppString(226));

    const wchar_t* captions[4] = {L"First Name:", L"Last Name:", L"Email Address:", L"Confirm Email:"};
    for (int i = 0; i < 4; ++i) {
        // Label ids run on from kFirstNameLabel in caption order: first name, last name, address,
        // confirmation.
        labels_[i] = new ui::CThemeLabel(this, kFirstNameLabel + UINT(i), captions[i]);
        labels_[i]->SetTextColour(0xFF000000);
        labels_[i]->SetFont(10, false);
    }
    firstName_ = new QLineEdit(this);
    firstName_->setObjectName(QString::number(kFirstName));
    lastName_ = new QLineEdit(this);
    lastName_->setObjectName(QString::number(kLastName));
    email_ = new CEmailEdit(this);
    email_->setObjectName(QString::number(kEmail));
    confirm_ = new CEmailEdit(this);
    confirm_->setObjectName(QString::number(kConfirm));
    // Every edit in any of the four fields re-runs the validation. Submit therefore follows the
    // text as it is typed.
    for (QLineEdit* field :
         {firstName_, lastName_, static_cast<QLineEdit*>(email_), static_cast<QLineEdit*>(confirm_)})
        connect(field, &QLineEdit::textChanged, this, [this] { OnFieldChanged(); });

    privacy_ = std::make_unique<ui::CLinkField>();
    privacy_->Create(this);
    privacy_->SetFontSize(10, false);
    privacy_->backgroundColour = Argb(kMenuColour);
    privacy_->linkColour = ui::Theme().link_text;
    // String 227 is formatted with kPrivacyLinkId. That id is what event() later matches in a
    // link-field click.
    privacy_->SetText(text::Format(LoadAppString(227).c_str(), kPrivacyLinkId));

    dontAsk_ = new QCheckBox(this);
    dontAsk_->setObjectName(QString::number(kDontAsk));
    dontAsk_->setChecked(false);
    dontAskLabel_ = new ui::CThemeLabel(this, kDontAskLabel, LoadAppString(223));
    dontAskLabel_->SetTextColour(0xFF000000);
    dontAskLabel_->SetFont(7, false);

    submit_ = new QPushButton(QStringLiteral("Submit"), this);
    submit_->setObjectName(QString::number(kSubmit));
    submit_->setEnabled(false);
    submit_->setDefault(true);
    ui::DotFocus(submit_);
    connect(submit_, &QPushButton::clicked, this, [this] { SubmitEmailForm(); });

    // The logo may be missing or fail to load. Layout and paintEvent then leave its area empty,
    // and the fields reach the right margin.
    logo_ = ui::LoadSkinImage(L"Images/email_logo.png");
    setTabOrder(subscribe_, firstName_);
    setTabOrder(firstName_, lastName_);
    setTabOrder(lastName_, email_);
    setTabOrder(email_, confirm_);
    setTabOrder(confirm_, dontAsk_);
    setTabOrder(dontAsk_, submit_);
    OnFieldChanged();
    Layout();
    firstName_->setFocus();
}

CEmailCollectDlg::~CEmailCollectDlg() = default;

bool CEmailCollectDlg::IsValidEmailAddress(const std::wstring& address)
{
    const std::size_t n = address.size();
    const std::size_t at = address.find(L'@');
    if (at == std::wstring::npos || at == 0)
        return false;
    if (address.find(L'@', at + 1) != std::wstring::npos)
        return false;
    const std::size_t dot = address.rfind(L'.');
    return dot != std::wstring::npos && at < dot && dot + 2 <= n;
}

QLineEdit* CEmailCollectDlg::Field(UINT id) const
{
    switch (id) {
    case kFirstName:
        return firstName_;
    case kLastName:
        return lastName_;
    case kEmail:
        return email_;
    case kConfirm:
        return confirm_;
    default:
        return nullptr;
    }
}

BOOL CEmailCollectDlg::GetPromptAgain()
{
    // Reads the tick again here, since the form may be asked without done() having run. A form
    // closed by Cancel, Escape or the close box sets dismissed_ and is not offered again.
    dontShowAgain_ = dontAsk_->isChecked();
    // Closed by the user: answered for good. Only a form the program's own
    // shutdown took away comes back at the next start.
    return (dontShowAgain_ || collected_ || dismissed_) ? 0 : 1;
}

void CEmailCollectDlg::done(int result)
{
    dontShowAgain_ = dontAsk_->isChecked();
    // Only QDialog::Rejected, which is 0, counts as dismissal. SubmitEmailForm ends with 1, which
    // leaves dismissed_ false and relies on collected_ instead.
    dismissed_ = result == QDialog::Rejected;
    QDialog::done(result);
}

void CEmailCollectDlg::Colour(QLineEdit* field, bool good)
{
    QPalette p = field->palette();
    p.setColor(QPalette::Base, good ? kGoodColour : kPendingColour);
    field->setPalette(p);
}

void CEmailCollectDlg::OnFieldChanged()
{
    const std::wstring address = Text(email_);
    const bool valid = IsValidEmailAddress(address);
    // The confirmation is good only when the address is valid too. Two equal but invalid texts
    // both stay yellow.
    const bool confirmed = valid && Text(confirm_) == address;
    Colour(firstName_, !firstName_->text().isEmpty());
    Colour(lastName_, !lastName_->text().isEmpty());
    Colour(email_, valid);
    Colour(confirm_, confirmed);
    submit_->setEnabled(!firstName_->text().isEmpty() && !lastName_->text().isEmpty() && confirmed);
}

std::string CEmailCollectDlg::FormText() const
{
    const std::wstring uid = [] {
        // A missing or empty "AffiliateID" is sent as "0".
        std::wstring id = ui::Profile().GetString(L"", L"AffiliateID", L"0");
        return id.empty() ? std::wstring(L"0") : id;
    }();
    const std::pair<const char*, std::wstring> fields[] = {
        {"lid", GetLanguageId()},
        {"cpid", GetCpid()},
        {"uid", uid},
        {"vid", GetVendorId()},
        {"fname", Text(firstName_)},
        {"lname", Text(lastName_)},
        {"email", Text(email_)},
        {"subscribe", subscribe_->isChecked() ? L"on" : L"off"},
    };
    // Example: "pid=7&lid=...&subscribe=off". The pid number goes first, unencoded, and every
    // other value is percent-encoded in the array's order.
    std::string form = "pid=" + std::to_string(GetPidNumber());
    for (const auto& [name, value] : fields)
        form += std::string("&") + name + "=" + text::PercentEncode(value);
    return form;
}

int CEmailCollectDlg::PostForm(const std::string& body, std::wstring& reply) const
{
    const std::string base = http::HttpsBase(text::ToUtf8(GetEmailFormUrl()));
    // An empty base or a body over 2047 bytes is refused before any connection, and the caller
    // gets the same -1 as for a failed post.
    if (base.empty() || body.size() > kMaxFormBytes)
        return -1;
    http::Request request;
    request.method = "POST";
    request.url = base + "/email/fromapp/";
    request.userAgent = "EMAIL";
    request.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
    request.body = body;
    request.totalTimeout = std::chrono::milliseconds(60000);
    request.maxReplyBytes = 64 * 1024;
    const http::Response response = http::Send(request);
    // Any transport failure or any status other than 200 gives -1, and `reply` is left as it was.
    // The body is decoded as ANSI text.
    if (!response.Ok() || response.status != 200)
        return -1;
    reply = text::FromAnsi(response.body);
    return 0;
}

bool CEmailCollectDlg::SubmitEmailForm()
{
    std::wstring reply;
    const bool posted = PostForm(FormText(), reply) == 0;
    // The reply is trimmed and compared without regard to case. "OK\r\n" therefore counts as
    // acceptance.
    const std::wstring answer = text::Trim(reply);
    if (posted && text::EqualsNoCase(answer, L"ok")) {
        collected_ = true;
        ui::Profile().WriteInt(L"", L"EmailCollected", 1);
        done(1);
        return true;
    }
    // Every failure ends up here, whether refused, unreachable or answered with something else.
    // The typed fields stay, so the user can try again.
    MessageBox(this, LoadAppString(228), GetAppName(), MB_OK | MB_ICONHAND);
    return false;
}

bool CEmailCollectDlg::event(QEvent* e)
{
    // Every window message sent to the form is marked handled and goes no further than here. Only
    // link-field clicks answer 1.
    if (auto* m = WindowMessageEvent::From(e)) {
        m->handled = true;
        m->result = 0;
        if (m->message == ui::WM_LINKFIELD_CLICK) {
            // A click on any other link id is still answered 1 but opens nothing.
            if (m->wParam == WPARAM(kPrivacyLinkId)) {
                // Without a redirect host the installation has no policy
                // page to open.
                const std::wstring link = GetEmailFormLink();
                if (!link.empty())
                    ShellOpen(link);
            }
            m->result = 1;
        }
        return true;
    }
    return QDialog::event(e);
}

void CEmailCollectDlg::Layout()
{
    const int left = 0, top = 0, right = width(), bottom = height();
    const int h = firstName_->sizeHint().height();

    subscribe_->adjustSize();
    subscribe_->move(left + 8, top + 11);
    const int inviteLeft = subscribe_->geometry().right() + 1 + 8;
    // The invite field first gets a height of 1 at its final width. It is then resized to the
    // height Relayout returns for that width, and the privacy field below is sized the same way.
    invite_->setGeometry(inviteLeft, top + 8, std::max(1, right - 8 - inviteLeft), 1);
    invite_->resize(invite_->width(), invite_->Relayout());

    const QSize submitSize(std::max(submit_->sizeHint().width(), 75), 25);
    // On the fixed 500 by 340 form, Submit is centred and runs from y 307 to 332, at least 75
    // wide.
    submit_->setGeometry((right - left - submitSize.width()) / 2, bottom - 33, submitSize.width(), 25);

    dontAsk_->adjustSize();
    // The "do not ask" row ends at bottom - 49. That leaves room above the separator drawn at
    // bottom - 41.
    dontAsk_->move(left + 8, bottom - 49 - dontAsk_->height());
    const QRect need = dontAskLabel_->MeasureText();
    dontAskLabel_->setGeometry(dontAsk_->geometry().right() + 1 + 8, bottom - 49 - need.height(),
                               need.width(), need.height());

    privacy_->setGeometry(left + 8, 0, std::max(1, right - 8 - (left + 8)), 1);
    const int privacyHeight = privacy_->Relayout();
    privacy_->setGeometry(left + 8, dontAsk_->y() - 8 - privacyHeight, privacy_->width(), privacyHeight);

    int widest = 0;
    for (ui::CThemeLabel* label : labels_)
        widest = std::max(widest, label->MeasureText().width());
    const int m = left + widest + 8;
    // Four rows of height h with three gaps of 8 between them. `origin` centres this block
    // vertically between the invite text and the privacy text.
    const int block = 4 * h + 24;
    const int linkBottom = invite_->geometry().bottom() + 1;
    const int origin = linkBottom + (privacy_->y() - linkBottom - block) / 2;

    logoRect_ = QRect();
    if (logo_ && !logo_->isNull()) {
        // Each side of the logo is clamped to the block's height, without keeping its aspect
        // ratio. paintEvent scales the image into this rectangle.
        const int w = std::min(logo_->width(), block), lh = std::min(logo_->height(), block);
        logoRect_ = QRect(right - w - 8, origin, w, lh);
    }
    const int fieldsRight = logoRect_.isNull() ? right - 8 : logoRect_.left() - 8;
    QLineEdit* fields[4] = {firstName_, lastName_, email_, confirm_};
    for (int row = 0; row < 4; ++row) {
        const int rowTop = origin + row * (h + 8);
        // Labels sit 3 pixels lower than their fields. Every label gets the widest caption's
        // width, so all fields start at the same x.
        labels_[row]->setGeometry(left + 8, rowTop + 3, m, h);
        fields[row]->setGeometry(m + 8, rowTop, std::max(1, fieldsRight - (m + 8)), h);
    }
}

void CEmailCollectDlg::resizeEvent(QResizeEvent* e)
{
    QDialog::resizeEvent(e);
    // Layout depends on the current width and height, so each resize places everything again.
    Layout();
}

void CEmailCollectDlg::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    g.fillRect(rect(), kMenuColour);
    if (logo_ && !logoRect_.isNull()) {
        g.setRenderHint(QPainter::SmoothPixmapTransform);
        g.drawImage(logoRect_, *logo_);
    }
    g.setPen(QPen(Qt::black, 1));
    // This line separates Submit, which starts at height - 33, from the controls above it.
    g.drawLine(8, height() - 41, width() - 8, height() - 41);
}

} // namespace app
