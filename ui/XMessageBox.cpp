// XMessageBox.cpp - the program's message box.
#include "ui/XMessageBox.h"

#include "platform/env.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/regkey.h"
#include "platform/text.h"
#include "platform/ui/messages.h"
#include "ui/ThemeColors.h"
#include "ui/UiContext.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace ui {

namespace reg = platform::reg;
using namespace platform::ui;

namespace {

// The caption table: string id and built-in text of each entry.
enum CaptionIndex {
    // The order of these entries must match kCaptions, because each index selects its row there.
    kAbort,
    kCancel,
    kContinue,
    kDontAskAgain,
    kDontTellAgain,
    kDontShowAgain,
    kHelp,
    kIgnore,
    kIgnoreAll,
    kNo,
    kNoToAll,
    kOk,
    kReport,
    kRetry,
    kSkip,
    kSkipAll,
    kTryAgain,
    kYes,
    kYesToAll,
    kCaptionCount
};

struct CaptionEntry {
    UINT id;
    const wchar_t* text;
};
// Each row holds a string id, which is looked up first, and the built-in text used when the lookup
// is empty. An & marks the next letter as the mnemonic.
constexpr CaptionEntry kCaptions[kCaptionCount] = {
    {9005, L"&Abort"},
    {9002, L"Cancel"},
    {9009, L"&Continue"},
    {9010, L"Don't ask me again"},
    {9011, L"Don't tell me again"},
    {9012, L"Don't show again"},
    {302, L"&Help"},
    {9003, L"&Ignore"},
    {9017, L"I&gnore All"},
    {9008, L"&No"},
    {9014, L"N&o to All"},
    {9001, L"OK"},
    {9016, L"Re&port"},
    {9004, L"&Retry"},
    {9018, L"&Skip"},
    {9019, L"S&kip All"},
    {9015, L"&Try Again"},
    {9007, L"&Yes"},
    {9013, L"Y&es to All"},
};

// These are timer ids: one counts down to the automatic answer, and one holds the buttons
// disabled.
constexpr UINT_PTR kTimeoutTimer = 1;
constexpr UINT_PTR kDisabledTimer = 2;
constexpr const char* kObjectName = "XMessageBox";

std::wstring WithoutAmpersands(const std::wstring& s)
{
    std::wstring out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A single & is dropped, while && keeps one &. "Y&es to All" becomes "Yes to All", "A&&B"
        // becomes "A&B", and a trailing & vanishes.
        if (s[i] == L'&') {
            if (i + 1 < s.size() && s[i + 1] == L'&')
                out += L'&', ++i;
            continue;
        }
        out += s[i];
    }
    return out;
}

std::wstring ProgramFileName()
{
    std::wstring path = platform::lib::ModuleFileName();
    const std::size_t slash = path.find_last_of(L"\\/");
    // The name is what follows the last slash or backslash, or the whole path when there is none.
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

int Clamp999(int seconds)
{
    // Values over 999 become 10, and negatives become 0. For example, 1000 gives 10 and -5 gives
    // 0.
    return seconds > 999 ? 10 : std::max(0, seconds);
}

bool PlatformIsVistaOrLater()
{
    platform::env::OsVersion version;
    if (!platform::env::GetVersionEx(&version))
        return true; // no version key: a present-day system
    return version.dwMajorVersion > 5;
}

// A remembered answer with a check-box flag, else 0.
DWORD ReadRememberedAnswer(const std::wstring& registryPath, const std::wstring& valueName)
{
    reg::Key key;
    // A missing key, a missing value, or a value without a check-box flag all read as 0, which
    // means no answer is remembered.
    if (key.Open(reg::HKEY_CURRENT_USER, XMessageBoxKeyPath(registryPath), KEY_READ) != ERROR_SUCCESS)
        return 0;
    DWORD value = 0;
    const bool found = reg::QueryDword(key.get(), valueName, &value) == ERROR_SUCCESS;
    return found && (value & MB_CHECKBOXFLAGS) != 0 ? value : 0;
}

void WriteRememberedAnswer(const std::wstring& registryPath, const std::wstring& valueName, DWORD value)
{
    reg::Key key;
    // If the key cannot be created, the answer is simply not remembered.
    if (key.Create(reg::HKEY_CURRENT_USER, XMessageBoxKeyPath(registryPath), KEY_WRITE) != ERROR_SUCCESS)
        return;
    reg::SetDword(key.get(), valueName, value);
}

QColor GdiColour(DWORD colorref)
{
    return ArgbColor(GdiToArgb(colorref));
}

} // namespace

std::wstring XMessageBoxCaption(int index)
{
    // An index out of range gives an empty caption; XMessageBoxCaptionId gives 0 for the same
    // case.
    return index >= 0 && index < kCaptionCount ? kCaptions[index].text : L"";
}

UINT XMessageBoxCaptionId(int index)
{
    return index >= 0 && index < kCaptionCount ? kCaptions[index].id : 0;
}

std::wstring XMessageBoxKeyPath(const std::wstring& registryPath)
{
    // For example, "Vendor\\App" with program "app.exe" gives
    // "Software\\Vendor\\App\\app.exe\\XMessageBox"; an empty path gives
    // "Software\\app.exe\\XMessageBox".
    std::wstring path = L"Software\\";
    if (!registryPath.empty())
        path += registryPath + L"\\";
    return path + ProgramFileName() + L"\\XMessageBox";
}

std::wstring XMessageBoxValueName(const std::wstring& answerText, int answerNumber)
{
    static const char16_t kAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefghijklmnopqrstuvwxyz98";
    // The name is formed from the text's UTF-16 units, as the registry keeps them.
    std::u16string units = platform::text::ToUtf16(answerText);
    // At most 490 units are used, so long answer texts map to names of bounded length.
    if (units.size() > 490)
        units.resize(490);
    std::wstring name;
    // Each unit picks one of 64 letters from its value and position. For example, "Hi" has units
    // 72 and 105: (0 + 72) % 64 = 8 gives 'I', and (5 + 105) % 64 = 46 gives 'k', so answer 3
    // names "Ik3".
    for (std::size_t i = 0; i < units.size(); ++i)
        name += wchar_t(kAlphabet[(i * 5 + units[i]) % 64]);
    return name + std::to_wstring(answerNumber);
}

// -------------------------------------------------------------- the dialog

CXDialogTemplate::CXDialogTemplate(QWidget* owner, const std::wstring& text, const std::wstring& caption,
                                   UINT style, const XMSGBOXPARAMS& params)
    : QDialog(owner != nullptr && !owner->isMinimized() ? owner : nullptr), text_(text.substr(0, 65535)),
      caption_(caption), style_(style), params_(params), timers_(this)
{
    setObjectName(QString::fromLatin1(kObjectName));
    params_.timeoutSeconds = Clamp999(params_.timeoutSeconds);
    params_.disabledSeconds = Clamp999(params_.disabledSeconds);
    // On a platform of version 6 or later the Vista style is forced on, whatever the caller asked
    // for.
    if (PlatformIsVistaOrLater())
        params_.options |= XMSGBOX_OPTIONS_VISTA_STYLE;
    vista_ = (params_.options & XMSGBOX_OPTIONS_VISTA_STYLE) != 0;
    // A background colour of DWORD(-1) means unset. In the Vista style an unset background takes
    // the palette's Base colour.
    if (vista_ && params_.backgroundColour == DWORD(-1)) {
        const QColor window = QApplication::palette().color(QPalette::Base);
        params_.backgroundColour = RGB(BYTE(window.red()), BYTE(window.green()), BYTE(window.blue()));
    }

    // Buttons: the custom captions replace the set entirely.
    std::wstring custom;
    if (params_.customButtonsId != 0)
        custom = LookUp(params_.customButtonsId, L"");
    if (custom.empty())
        custom = params_.customButtons;
    std::vector<ButtonSpec> buttons;
    const UINT set = style & MB_TYPEMASK;
    // Custom captions are separated by newlines. They get ids counting up from IDCUSTOM1, and text
    // beyond IDCUSTOM4 is dropped; "Save\nDiscard" gives two buttons.
    if (!custom.empty()) {
        std::size_t start = 0;
        int id = IDCUSTOM1;
        while (id <= IDCUSTOM4) {
            const std::size_t end = custom.find(L'\n', start);
            buttons.push_back({id++, custom.substr(start, end == std::wstring::npos ? end : end - start)});
            if (end == std::wstring::npos)
                break;
            start = end + 1;
        }
        // A custom box has no cancel answer, so Escape and the Close command do nothing and a
        // button must be pressed.
        cancelId_ = 0;
    } else {
        auto add = [&](int id, int captionIndex) { buttons.push_back({id, Caption(captionIndex)}); };
        auto yes = [&] {
            add(IDYES, kYes);
            if (style & MB_YESTOALL)
                add(IDYESTOALL, kYesToAll);
        };
        auto no = [&] {
            add(IDNO, kNo);
            if (style & MB_NOTOALL)
                add(IDNOTOALL, kNoToAll);
        };
        switch (set) {
        case MB_OKCANCEL:
            add(IDOK, kOk), add(IDCANCEL, kCancel);
            break;
        case MB_ABORTRETRYIGNORE:
            add(IDABORT, kAbort), add(IDRETRY, kRetry), add(IDIGNORE, kIgnore);
            break;
        case MB_YESNOCANCEL:
            yes(), no(), add(IDCANCEL, kCancel);
            break;
        case MB_YESNO:
            yes(), no();
            break;
        case MB_RETRYCANCEL:
            add(IDRETRY, kRetry), add(IDCANCEL, kCancel);
            break;
        case MB_CANCELTRYCONTINUE:
            add(IDCANCEL, kCancel), add(IDTRYAGAIN, kTryAgain), add(IDCONTINUE, kContinue);
            break;
        case MB_CONTINUEABORT:
            add(IDCONTINUE, kContinue), add(IDABORT, kAbort);
            break;
        case MB_SKIPSKIPALLCANCEL:
            add(IDSKIP, kSkip), add(IDSKIPALL, kSkipAll), add(IDCANCEL, kCancel);
            break;
        case MB_IGNOREIGNOREALLCANCEL:
            add(IDIGNORE, kIgnore), add(IDIGNOREALL, kIgnoreAll), add(IDCANCEL, kCancel);
            break;
        default:
            add(IDOK, kOk);
            break;
        }
        // The numbered sets listed here get Cancel as the answer for Escape and Close, set 0 gets
        // OK, and every other set gets none.
        switch (set) {
        case 1:
        case 3:
        case 5:
        case 6:
        case 8:
        case 9:
            cancelId_ = IDCANCEL;
            break;
        case 0:
            cancelId_ = IDOK;
            break;
        default:
            cancelId_ = 0;
            break;
        }
    }
    // Help and Report always come after the set's own buttons.
    if (style & MB_HELP)
        buttons.push_back({IDHELPBUTTON, Caption(kHelp)});
    if (params_.reportCallback) {
        std::wstring report;
        // The report caption comes from its string id first, then from its text, and then from the
        // caption table.
        if (params_.reportCaptionId != 0)
            report = LookUp(params_.reportCaptionId, L"");
        if (report.empty())
            report = params_.reportCaption;
        if (report.empty())
            report = Caption(kReport);
        buttons.push_back({IDREPORT, report});
    }
    // The default-button bits count from the first button. For example, 0x100 within MB_DEFMASK
    // gives index 1, the second button. An index past the end falls back to the first. The list is
    // never empty, because every branch above adds at least one button.
    const std::size_t defIndex = (style & MB_DEFMASK) >> 8;
    defaultId_ = buttons[defIndex < buttons.size() ? defIndex : 0].id;

    std::wstring checkCaption;
    // Only one check-box caption is used: "ask" wins over "tell", and "tell" wins over "show".
    if (style & MB_DONOTASKAGAIN)
        checkCaption = Caption(kDontAskAgain);
    else if (style & MB_DONOTTELLAGAIN)
        checkCaption = Caption(kDontTellAgain);
    else if (style & MB_DONOTSHOWAGAIN)
        checkCaption = Caption(kDontShowAgain);

    buttons_ = buttons;
    // Layout fills items_, boxSize_ and textRect_; Materialise then builds widgets from them, so
    // the two calls must run in this order.
    Layout(buttons, checkCaption);
    Materialise();
}

CXDialogTemplate::~CXDialogTemplate() = default;

std::wstring CXDialogTemplate::LookUp(UINT id, const std::wstring& fallback) const
{
    // A strings callback in the parameters replaces the toolkit table. An empty result falls back
    // to the given text.
    std::wstring s = params_.strings ? params_.strings(id) : LoadToolkitString(id);
    return s.empty() ? fallback : s;
}

std::wstring CXDialogTemplate::Caption(int index) const
{
    std::wstring caption = kCaptions[index].text;
    // The index is not range-checked here, so callers pass only CaptionIndex values. MB_NORESOURCE
    // keeps the built-in text.
    if (!(style_ & MB_NORESOURCE))
        caption = LookUp(kCaptions[index].id, caption);
    if (params_.overrideCaptions && !params_.captions[index].empty()) {
        // Override captions do not replace Report when a report caption is given by id or text, so
        // that caption wins.
        const bool reportGivenOtherwise =
            index == kReport && (params_.reportCaptionId != 0 || !params_.reportCaption.empty());
        if (!reportGivenOtherwise)
            caption = params_.captions[index];
    }
    return caption;
}

void CXDialogTemplate::Layout(const std::vector<ButtonSpec>& buttons, const std::wstring& checkCaption)
{
    const QFont font = QApplication::font();
    const QFontMetrics fm(font);
    // Dialog base units of the message font.
    const int baseX = std::max(
        1,
        (fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) + 26) /
            52);
    const int baseY = std::max(1, fm.height());
    // hu and vu turn dialog units into pixels: quarters of the average width and eighths of the
    // line height. With a base width of 6, hu(38) = 57.
    auto hu = [&](int n) { return n * baseX / 4; };
    auto vu = [&](int n) { return n * baseY / 8; };

    int widest = 0;
    for (const ButtonSpec& b : buttons)
        widest =
            std::max(widest, fm.horizontalAdvance(QString::fromStdWString(WithoutAmpersands(b.caption))));
    int buttonW = std::max(hu(38), widest + 20);
    if (params_.timeoutSeconds > 0)
        buttonW += hu(13); // room for " = 10"
    int buttonH = vu(12);
    if (vista_) {
        buttonW += hu(6);
        buttonH += vu(1);
    }
    const int checkH = vu(10);

    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenW = screen != nullptr ? screen->availableGeometry().width() : 1024;
    // A narrow box may be a third of the screen width, a Vista box half the width less 10, and any
    // other box half the width plus 80. For example, a 1920-pixel screen gives 950 in the Vista
    // style, or 902 after the icon's 48.
    int limit = (params_.options & XMSGBOX_OPTIONS_NARROW) ? screenW / 3
                : vista_                                   ? screenW / 2 - 10
                                                           : screenW / 2 + 80;

    const bool hasIcon = (style_ & MB_ICONMASK) != 0 || !params_.iconName.empty();
    const int iconSize = 32;
    if (hasIcon)
        limit -= iconSize + 16;
    // The wrapping width never drops below 100, even on a tiny screen.
    limit = std::max(limit, 100);

    // The text is measured wrapped at the limit with tabs expanded; its height is unbounded in
    // practice.
    const QRect measured = fm.boundingRect(QRect(0, 0, limit, 65535), Qt::TextWordWrap | Qt::TextExpandTabs,
                                           QString::fromStdWString(text_));
    QRect textRect(16, vista_ ? 32 : 16, measured.width() + 28, measured.height() + (vista_ ? 61 : 29));
    QRect iconRect;
    if (hasIcon) {
        iconRect = vista_ ? QRect(24, 24, iconSize, iconSize) : QRect(8, 8, iconSize, iconSize);
        textRect.translate(iconSize + 8 + (vista_ ? 24 : 0), 0);
        // A text of several lines starts level with the icon's top.
        if (vista_ && measured.height() > fm.boundingRect(QStringLiteral("My")).height())
            textRect.moveTop(iconRect.top());
    }
    textRect_ = textRect;

    const bool hasBackground = params_.backgroundColour != DWORD(-1);
    const int contentBottom = std::max(textRect.bottom() + 1, hasIcon ? iconRect.bottom() + 1 : 0);
    // The button row sits 14 pixels below the content when an icon or a background band is
    // present, and 5 otherwise.
    const int rowY = contentBottom + ((hasIcon || hasBackground) ? 14 : 5);
    const int count = static_cast<int>(buttons.size());
    // Buttons are 6 pixels apart. For example, three buttons of 75 give 225 + 12 = 237.
    const int rowW = count * buttonW + (count - 1) * 6;
    const int checkW =
        checkCaption.empty()
            ? 0
            : fm.horizontalAdvance(QString::fromStdWString(WithoutAmpersands(checkCaption))) + 24;
    const bool rightAligned = vista_ || (params_.options & XMSGBOX_OPTIONS_RIGHT_JUSTIFY_BUTTONS);

    int boxW = std::max({textRect.right() + 1, rowW + 32, checkW + 16});
    // The check box starts at x 17, so the box widens until the check box and the button row fit
    // side by side with 16 pixels around them.
    if (checkW > 0) // the check box and the buttons share the row without meeting
        boxW = std::max(boxW, 17 + checkW + 16 + rowW + 16);
    // A right-aligned row ends 16 pixels from the right edge; otherwise the row is centred.
    int x = rightAligned ? boxW - 16 - rowW : (boxW - rowW) / 2;

    items_.clear();
    if (hasIcon)
        items_.push_back({CXDialogItem::Icon, IDC_XMB_ICON, iconRect, {}});
    items_.push_back({CXDialogItem::Text, IDC_XMB_TEXT, textRect, text_});
    for (const ButtonSpec& b : buttons) {
        items_.push_back({CXDialogItem::Button, b.id, QRect(x, rowY, buttonW, buttonH), b.caption});
        x += buttonW + 6;
    }
    int boxH = rowY + buttonH + 12;
    if (checkW > 0) {
        const QRect checkRect(17, rowY + (buttonH - checkH) / 2, checkW, checkH);
        items_.push_back({CXDialogItem::CheckBox, IDC_XMB_CHECKBOX, checkRect, checkCaption});
        // The box height also leaves 14 pixels below the check box.
        boxH = std::max(boxH, checkRect.bottom() + 1 + 14);
    }
    boxSize_ = QSize(boxW, boxH);
}

void CXDialogTemplate::Materialise()
{
    setWindowTitle(QString::fromStdWString(caption_));
    setFixedSize(boxSize_);
    setModal(true);
    Qt::WindowFlags flags =
        Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
    // The Close button appears only when Escape has an answer and no disabled countdown runs;
    // SetButtonsEnabled adds it later when the countdown ends.
    if (cancelId_ != 0 && params_.disabledSeconds == 0)
        flags |= Qt::WindowCloseButtonHint;
    if (style_ & (MB_TOPMOST | MB_SYSTEMMODAL))
        flags |= Qt::WindowStaysOnTopHint;
    setWindowFlags(flags);
    // System-modal is approximated by application modality together with staying on top.
    if (style_ & MB_SYSTEMMODAL)
        setWindowModality(Qt::ApplicationModal);

    QPalette textPalette = palette();
    if (params_.textColour != DWORD(-1))
        textPalette.setColor(QPalette::WindowText, GdiColour(params_.textColour));

    for (const CXDialogItem& item : items_) {
        switch (item.kind) {
        case CXDialogItem::Icon: {
            auto* icon = new QLabel(this);
            icon->setObjectName(QString::number(item.id));
            QPixmap pixmap;
            if (!params_.iconName.empty()) {
                // The icon name is tried first as a skin image and then as a file path. If both
                // fail, the pixmap stays empty.
                if (auto image = LoadSkinImage(params_.iconName))
                    pixmap = QPixmap::fromImage(*image);
                else if (auto file = ReadImageFile(QString::fromStdWString(params_.iconName)))
                    pixmap = QPixmap::fromImage(*file);
            } else {
                QStyle::StandardPixmap which = QStyle::SP_MessageBoxInformation;
                // Hand, question and exclamation have their own standard icons; every other icon
                // bit shows the information icon.
                switch (style_ & MB_ICONMASK) {
                case MB_ICONHAND:
                    which = QStyle::SP_MessageBoxCritical;
                    break;
                case MB_ICONQUESTION:
                    which = QStyle::SP_MessageBoxQuestion;
                    break;
                case MB_ICONEXCLAMATION:
                    which = QStyle::SP_MessageBoxWarning;
                    break;
                default:
                    break;
                }
                pixmap = style()->standardIcon(which).pixmap(item.rect.size());
            }
            icon->setPixmap(pixmap.scaled(item.rect.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
            icon->setGeometry(item.rect);
            // Each child gets this dialog as event filter, so a click on any of them stops the
            // timeout countdown.
            icon->installEventFilter(this);
            break;
        }
        case CXDialogItem::Text: {
            textLabel_ = new QLabel(QString::fromStdWString(item.caption), this);
            textLabel_->setObjectName(QString::number(item.id));
            textLabel_->setTextFormat(Qt::PlainText);
            textLabel_->setWordWrap(true);
            textLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            textLabel_->setPalette(textPalette);
            textLabel_->setGeometry(item.rect);
            textLabel_->installEventFilter(this);
            break;
        }
        case CXDialogItem::Button: {
            auto* button = new QPushButton(QString::fromStdWString(item.caption), this);
            button->setObjectName(QString::number(item.id));
            button->setGeometry(item.rect);
            // With auto-default off, only the button chosen as default reacts to Enter, and it
            // also takes the initial focus.
            button->setAutoDefault(false);
            const int id = item.id;
            connect(button, &QPushButton::clicked, this, [this, id] { Press(id); });
            button->installEventFilter(this);
            buttonWidgets_.push_back(button);
            if (id == defaultId_) {
                button->setDefault(true);
                button->setFocus();
            }
            break;
        }
        case CXDialogItem::CheckBox: {
            checkBox_ = new QCheckBox(QString::fromStdWString(item.caption), this);
            checkBox_->setObjectName(QString::number(item.id));
            checkBox_->setGeometry(item.rect.adjusted(0, -2, 0, 2));
            checkBox_->setChecked(false);
            checkBox_->installEventFilter(this);
            break;
        }
        }
    }

    if (params_.timeoutSeconds > 0) {
        timeoutLeft_ = params_.timeoutSeconds;
        if (QPushButton* def = Button(defaultId_)) {
            // The plain caption is kept so it can be restored when the countdown stops; meanwhile
            // the button reads "caption = seconds".
            defaultCaption_ = def->text().toStdWString();
            def->setText(QString::fromStdWString(
                platform::text::Format(L"%s = %d", defaultCaption_.c_str(), timeoutLeft_)));
        }
        timers_.SetTimer(kTimeoutTimer, 1000);
    }
    if (params_.disabledSeconds > 0) {
        disabledLeft_ = params_.disabledSeconds;
        // While held disabled, the buttons cannot be pressed and the title shows the seconds left.
        SetButtonsEnabled(false);
        setWindowTitle(QString::fromStdWString(caption_ + L" " + std::to_wstring(disabledLeft_)));
        timers_.SetTimer(kDisabledTimer, 1000);
    }

    // A non-zero position is used as given. Otherwise the box is centred on the owner's window
    // frame, or on the primary screen when there is no owner; showEvent refines this once the
    // frame size is known.
    if (params_.x != 0 || params_.y != 0) {
        move(params_.x, params_.y);
    } else {
        QRect around;
        if (parentWidget() != nullptr)
            around = parentWidget()->window()->frameGeometry();
        else if (const QScreen* screen = QGuiApplication::primaryScreen())
            around = screen->availableGeometry();
        if (around.isValid())
            move(around.center() - QPoint(boxSize_.width() / 2, boxSize_.height() / 2));
    }
}

std::vector<int> CXDialogTemplate::ButtonIds() const
{
    std::vector<int> ids;
    for (const ButtonSpec& b : buttons_)
        ids.push_back(b.id);
    return ids;
}

QPushButton* CXDialogTemplate::Button(int id) const
{
    // Each button's object name holds its id as text, which is how the button is found.
    for (QPushButton* b : buttonWidgets_)
        if (b->objectName() == QString::number(id))
            return b;
    return nullptr;
}

void CXDialogTemplate::SetButtonsEnabled(bool enabled)
{
    for (QPushButton* b : buttonWidgets_)
        b->setEnabled(enabled);
    Qt::WindowFlags flags = windowFlags();
    const bool closable = enabled && cancelId_ != 0;
    // Changing window flags hides a visible top-level widget in Qt, so the dialog is shown again,
    // and this happens only when the Close button's state really changes.
    if (bool(flags & Qt::WindowCloseButtonHint) != closable) {
        const bool visible = isVisible();
        setWindowFlag(Qt::WindowCloseButtonHint, closable);
        if (visible)
            show();
    }
}

void CXDialogTemplate::StopCountDown()
{
    // This does nothing unless the countdown is running, so repeated clicks are harmless.
    if (!timers_.IsActive(kTimeoutTimer))
        return;
    timers_.KillTimer(kTimeoutTimer);
    if (QPushButton* def = Button(defaultId_))
        def->setText(QString::fromStdWString(defaultCaption_));
}

void CXDialogTemplate::OnTimer(UINT_PTR id)
{
    if (id == kTimeoutTimer) {
        --timeoutLeft_;
        if (timeoutLeft_ <= 0) {
            timers_.KillTimer(kTimeoutTimer);
            // On reaching zero, the default caption is restored, and the default button's id is
            // returned with MB_TIMEOUT.
            if (QPushButton* def = Button(defaultId_))
                def->setText(QString::fromStdWString(defaultCaption_));
            Finish(defaultId_, true);
            return;
        }
        if (QPushButton* def = Button(defaultId_))
            def->setText(QString::fromStdWString(
                platform::text::Format(L"%s = %d", defaultCaption_.c_str(), timeoutLeft_)));
    } else if (id == kDisabledTimer) {
        --disabledLeft_;
        // When the hold ends, the buttons come back, Close returns if the box has a cancel answer,
        // and the title loses its count.
        if (disabledLeft_ <= 0) {
            timers_.KillTimer(kDisabledTimer);
            SetButtonsEnabled(true);
            setWindowTitle(QString::fromStdWString(caption_));
            return;
        }
        setWindowTitle(QString::fromStdWString(caption_ + L" " + std::to_wstring(disabledLeft_)));
    }
}

void CXDialogTemplate::Press(int id)
{
    // Clicks are still refused while the disabled countdown runs, even if a button receives one.
    if (disabledLeft_ > 0)
        return; // buttons are held disabled
    StopCountDown();
    if (id == IDHELPBUTTON) {
        // The help file is named like the program, with ".hlp".
        std::wstring help = platform::lib::ModuleFileName();
        const std::size_t dot = help.find_last_of(L'.');
        const std::size_t slash = help.find_last_of(L"\\/");
        // Only a dot after the last slash counts, so a dotted folder name is not cut. For example,
        // "C:\\Apps\\tool.exe" opens "C:\\Apps\\tool.hlp".
        if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash))
            help.resize(dot);
        ShellOpen(help + L".hlp");
        return;
    }
    if (id == IDREPORT) {
        // Report runs the callback with the message text and leaves the box open.
        if (params_.reportCallback)
            params_.reportCallback(text_, params_.reportUserData);
        return;
    }
    Finish(id, false);
}

void CXDialogTemplate::Finish(int id, bool timedOut)
{
    DWORD result = DWORD(id);
    const bool ticked = checkBox_ != nullptr && checkBox_->isChecked();
    // A ticked box adds the flag of the caption that was shown. If answerText is set, the result
    // is stored, so the next XMessageBox call with the same answer returns it without showing the
    // box.
    if (ticked) {
        if (style_ & MB_DONOTASKAGAIN)
            result |= MB_DONOTASKAGAIN;
        else if (style_ & MB_DONOTTELLAGAIN)
            result |= MB_DONOTTELLAGAIN;
        else
            result |= MB_DONOTSHOWAGAIN;
        if (!params_.answerText.empty())
            WriteRememberedAnswer(params_.registryPath,
                                  XMessageBoxValueName(params_.answerText, params_.answerNumber), result);
    }
    // MB_TIMEOUT is added after the answer is stored, so a remembered answer never carries it.
    if (timedOut)
        result |= MB_TIMEOUT;
    timers_.KillTimer(kTimeoutTimer);
    timers_.KillTimer(kDisabledTimer);
    // The return value of exec and Run is the button id with any flags ORed in.
    done(static_cast<int>(result));
}

void CXDialogTemplate::reject()
{
    // Escape and the Close command answer only where the box has Cancel
    // (or is a lone OK); otherwise the question must be answered.
    if (cancelId_ == 0 || disabledLeft_ > 0)
        return;
    StopCountDown();
    Finish(cancelId_, false);
}

void CXDialogTemplate::showEvent(QShowEvent* e)
{
    QDialog::showEvent(e);
    // Centring on the owner is skipped when an explicit position or no owner was given.
    if (params_.x != 0 || params_.y != 0 || parentWidget() == nullptr)
        return;
    // Centred again with the size the box really has now, frame included, so
    // the question lies on the window it is about.
    const QRect around = parentWidget()->window()->frameGeometry();
    const QRect frame = frameGeometry();
    QPoint at = around.center() - QPoint(frame.width() / 2, frame.height() / 2);
    // The box is kept inside the owner's frame only along an axis where it fits; otherwise the
    // centred position stands.
    if (frame.width() <= around.width())
        at.setX(std::clamp(at.x(), around.left(), around.right() + 1 - frame.width()));
    if (frame.height() <= around.height())
        at.setY(std::clamp(at.y(), around.top(), around.bottom() + 1 - frame.height()));
    move(at);
}

void CXDialogTemplate::closeEvent(QCloseEvent* e)
{
    // Closing is always refused here and handled by reject, so the Close button follows the same
    // rule as Escape.
    e->ignore();
    reject();
}

std::wstring CXDialogTemplate::ClipboardText() const
{
    const std::wstring dashes(27, L'-');
    const std::wstring nl = L"\r\n";
    std::wstring s = dashes + nl + caption_ + nl + dashes + nl + text_ + nl + dashes + nl;
    for (const QPushButton* b : buttonWidgets_) {
        std::wstring caption = b->text().toStdWString();
        // While the countdown runs, the plain default caption is copied instead of the "= seconds"
        // text.
        if (b->objectName() == QString::number(defaultId_) && timers_.IsActive(kTimeoutTimer))
            caption = defaultCaption_;
        // Button captions are copied without mnemonics, separated by three spaces.
        s += WithoutAmpersands(caption) + L"   ";
    }
    return s + nl + dashes + nl;
}

void CXDialogTemplate::keyPressEvent(QKeyEvent* e)
{
    // The copy shortcut puts the caption, text and buttons on the clipboard between dashed lines,
    // instead of passing the key on.
    if (e->matches(QKeySequence::Copy)) {
        if (QClipboard* clipboard = QGuiApplication::clipboard())
            clipboard->setText(QString::fromStdWString(ClipboardText()));
        e->accept();
        return;
    }
    QDialog::keyPressEvent(e);
}

bool CXDialogTemplate::eventFilter(QObject* watched, QEvent* e)
{
    // Any mouse press on a child, as on the dialog in event, stops the countdown to the automatic
    // answer.
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::NonClientAreaMouseButtonPress)
        StopCountDown();
    return QDialog::eventFilter(watched, e);
}

bool CXDialogTemplate::event(QEvent* e)
{
    if (auto* m = WindowMessageEvent::From(e)) {
        // Window messages are consumed here; only WM_TIMER acts, with wParam as the timer id.
        if (m->message == WM_TIMER)
            OnTimer(m->wParam);
        m->handled = true;
        return true;
    }
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::NonClientAreaMouseButtonPress)
        StopCountDown();
    return QDialog::event(e);
}

void CXDialogTemplate::paintEvent(QPaintEvent* e)
{
    if (params_.backgroundColour == DWORD(-1)) {
        QDialog::paintEvent(e);
        return;
    }
    QPainter p(this);
    // With a background colour set, the whole box takes the Button colour, and the band down to
    // the text's bottom takes the background colour, which sets the text area apart from the
    // button row.
    p.fillRect(rect(), QApplication::palette().color(QPalette::Button));
    p.fillRect(QRect(0, 0, width(), textRect_.bottom() + 1), GdiColour(params_.backgroundColour));
}

int CXDialogTemplate::Run()
{
    // MB_SETFOREGROUND raises and activates the box before its modal loop starts.
    if (style_ & MB_SETFOREGROUND) {
        raise();
        activateWindow();
    }
    return exec();
}

// ------------------------------------------------------------------- entry

namespace {

// The answer of a box nobody sees: the one that acts least. Custom buttons
// get Cancel, none of their own: their callers act only on the button they
// named.
int UnseenAnswer(UINT style, bool customButtons)
{
    if (customButtons)
        return IDCANCEL;
    // The last three sets are settled here; all others go to the platform's least-acting answer.
    switch (style & MB_TYPEMASK) {
    case MB_CONTINUEABORT:
        return IDABORT;
    case MB_CANCELTRYCONTINUE:
    case MB_SKIPSKIPALLCANCEL:
    case MB_IGNOREIGNOREALLCANCEL:
        return IDCANCEL;
    default:
        return platform::ui::LeastActingAnswer(style);
    }
}

} // namespace

int XMessageBox(QWidget* owner, const XMsgText& text, const XMsgText& caption, UINT style,
                XMSGBOXPARAMS* params)
{
    XMSGBOXPARAMS defaults;
    // A null params pointer uses default parameters.
    const XMSGBOXPARAMS& p = params != nullptr ? *params : defaults;
    auto resolve = [&](const XMsgText& t, const std::wstring& ifNull) {
        if (t.IsNull())
            return ifNull;
        // A string id is looked up through the parameters' strings, or else the toolkit table, and
        // may resolve to empty.
        if (t.IsId()) {
            std::wstring s = p.strings ? p.strings(t.IdValue()) : LoadToolkitString(t.IdValue());
            return s;
        }
        return t.Text();
    };
    const std::wstring messageText = resolve(text, L"");
    // A null caption reads "Error", while a null text is empty.
    const std::wstring captionText = resolve(caption, L"Error");
    // With no owner, the active window becomes the owner, so the box centres on it.
    if (owner == nullptr)
        owner = QApplication::activeWindow();

    // A system-modal box with a hand or exclamation icon is the platform's own.
    if ((style & MB_SYSTEMMODAL) && (style & MB_ICONHAND))
        return platform::ui::MessageBox(owner, messageText, captionText, style);

    // A remembered answer is returned as stored, check-box flag included, and no box is shown.
    if ((style & MB_CHECKBOXFLAGS) && !p.answerText.empty()) {
        const DWORD remembered =
            ReadRememberedAnswer(p.registryPath, XMessageBoxValueName(p.answerText, p.answerNumber));
        if (remembered != 0)
            return static_cast<int>(remembered);
    }

    if (platform::ui::NobodySees()) {
        platform::ui::SayUnseen(messageText);
        // This repeats the constructor's rule: a custom id counts only when its string is
        // non-empty; otherwise the custom text counts.
        const bool custom =
            (p.customButtonsId != 0 && !resolve(XMsgText::Id(p.customButtonsId), L"").empty()) ||
            !p.customButtons.empty();
        return UnseenAnswer(style, custom);
    }

    if (!(style & MB_NOSOUND))
        QApplication::beep();

    // The box lives on the stack for the length of its modal loop.
    CXDialogTemplate box(owner, messageText, captionText, style, p);
    return box.Run();
}

} // namespace ui
