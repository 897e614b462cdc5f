// FileExtensionPage.cpp - the File Extension Manager page.
#include "app/pages/FileExtensionPage.h"

#include "MaintEngine/IMaintEngine.h"
#include "app/AppSettings.h"
#include "app/pages/PageHost.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"

#include <QResizeEvent>
#include <QShowEvent>

namespace app {

using namespace platform::ui;

namespace {

// Returned by GetImage, and through it also by GetHoverImage, so the home-screen button uses the
// same image in both states.
const wchar_t kButtonImage[] = L"images/buttons and headers/button_extmgr.png";
constexpr int kButtonWidth = 110;
constexpr int kButtonHeight = 30;
constexpr int kBoxWidth = 160;
// The y of the row that holds the label, the box and the button; Layout centres the label and the
// box against the button's height on this row.
constexpr int kTopRow = 100;

// Only these four characters count as blanks when ExtensionOfInput trims the typed text.
bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

} // namespace

CFileExtensionPage::CFileExtensionPage()
    : ui::CBaseDlg(IDD, nullptr, L""), find_(this, kFindSoftware), label_(this, kLabel, L"File Extension:"),
      box_(this)
{
    // A missing header image ends the program with the installation error, so header_ is non-null
    // from here on.
    header_ = ui::LoadSkinImage(L"images/buttons and headers/header_extmgr.png");
    if (!header_)
        ui::ExitWithInstallationError();
    SetHeader(header_.get(), LoadAppString(441), LoadAppString(442));
    ShowNavButtons(true);
    EnableNavButtons(true, false);
    description_ = LoadAppString(468);
    find_.SetCaption(L"Find Software");
    // The box carries its control id as its object name.
    box_.setObjectName(QString::number(kExtensionBox));
    // Enter in the box is the dialog's default button.
    connect(&box_, &QLineEdit::returnPressed, this, [this] { OnFindSoftware(); });
}

CFileExtensionPage::~CFileExtensionPage() = default;

std::wstring CFileExtensionPage::GetImage()
{
    return kButtonImage;
}

void CFileExtensionPage::Open()
{
    // Without a host nothing opens; the empty text asks for the page with no extension filled in.
    if (IPageHost* host = host_)
        host->OpenFileExtensionPage(L"");
}

void CFileExtensionPage::OnNavBack()
{
    if (IPageHost* host = host_)
        host->ShowHub(kTabOptimize);
}

bool CFileExtensionPage::OnInitDialog()
{
    // A first geometry inside the page; Layout replaces it with the panel rectangle inset by 10
    // px.
    html_.Create(this, QRect(QPoint(10, 50), QPoint(width() - 10 - 1, height() - 120 - 1)), kHtml);
    // The viewer is a plain control of the page: no browser menu.
    html_.SetBlockContextMenu(true);
    // The placeholder is written into a blank document loaded first.
    html_.Navigate(L"about:blank");
    html_.WriteHtml(PlaceholderHtml());
    // Without a host engine_ stays null, and LookUp then navigates to an empty address.
    if (IPageHost* host = host_)
        engine_ = host->Engine();
    const ui::CThemeColors& theme = ui::Theme();
    find_.SetGradient(theme.button.start, theme.button.end);
    find_.SetHoverGradient(theme.button.overstart, theme.button.overend);
    // The page's own font is bold; the box and the viewer read in the
    // regular text font.
    html_.setFont(theme.TextFont);
    box_.setFont(theme.TextFont);
    label_.SetFont(9, false);
    label_.SetTextColour(theme.body_text);
    label_.resize(label_.MeasureText().size());
    box_.resize(kBoxWidth, box_.sizeHint().height());
    find_.resize(kButtonWidth, kButtonHeight);
    Layout();
    // The one-shot focus timer: 200 ms later WindowProc kills it and puts the focus in the box.
    timers_.SetTimer(kFocusTimer, 200);
    return true;
}

std::wstring CFileExtensionPage::PlaceholderHtml()
{
    return L"<html><head><style>"
           L"body { padding: 0; margin: 0; border: 0; overflow: hidden; background-color: #F5F5F5; "
           L"font-family: Verdana, Arial, sans-serif; font-size: 10px; } "
           L"table { font-family: Verdana, Arial, sans-serif; font-size: 12px; }"
           L"</style></head><body bgcolor=\"#F5F5F5\"><br><br><br>"
           L"<table width=\"100%\" align=\"center\"><tr><td align=\"center\">"
           L"Please enter a file extension above and click 'Find Software'."
           L"</td></tr></table></body></html>";
}

std::wstring CFileExtensionPage::ExtensionOfInput(const std::wstring& text)
{
    // Trims blanks at both ends: "  report.txt \n" leaves "report.txt"; all-blank text meets first
    // == last and gives empty.
    std::size_t first = 0, last = text.size();
    while (first < last && IsBlank(text[first]))
        ++first;
    while (last > first && IsBlank(text[last - 1]))
        --last;
    if (first == last)
        return {};
    // The added dot makes a bare "txt" into ".txt", while ".txt" becomes "..txt", whose last dot
    // still gives ".txt".
    const std::wstring name = L"." + text.substr(first, last - first);
    // As the shell finds an extension: the last dot after the last
    // backslash or blank.
    std::size_t dot = std::wstring::npos;
    // A backslash or blank after a dot discards it: "C:\a.b\file" gives ".C:\a.b\file", where the
    // last separator follows every dot, so the result is empty.
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == L'\\' || name[i] == L' ')
            dot = std::wstring::npos;
        else if (name[i] == L'.')
            dot = i;
    }
    return dot == std::wstring::npos ? std::wstring() : name.substr(dot);
}

void CFileExtensionPage::SetExtension(const std::wstring& text)
{
    box_.setText(QString::fromStdWString(text));
}

std::wstring CFileExtensionPage::Extension() const
{
    return box_.text().toStdWString();
}

void CFileExtensionPage::LookUp(const std::wstring& text)
{
    const std::wstring url = engine_ != nullptr
                                 ? engine_->BuildFileExtensionUrl(text, GetPidNumber(), GetVendorId())
                                 : std::wstring();
    html_.Navigate(url);
}

void CFileExtensionPage::OnFindSoftware()
{
    // Blank input, or input whose last dot is followed by a backslash or blank, puts the
    // placeholder back instead of navigating.
    const std::wstring extension = ExtensionOfInput(Extension());
    if (extension.empty())
        html_.WriteHtml(PlaceholderHtml());
    else
        LookUp(extension);
    // Re-arms the focus timer so that the focus returns to the box after a click on the button.
    timers_.SetTimer(kFocusTimer, 200);
}

BOOL CFileExtensionPage::OnCommand(UINT id, UINT)
{
    // Any other id returns FALSE and is left to the rest of the dialog.
    if (id != kFindSoftware)
        return FALSE;
    OnFindSoftware();
    return TRUE;
}

LRESULT CFileExtensionPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_TIMER && wParam == kFocusTimer) {
        // Killed on its first tick, so each SetTimer gives one focus change.
        timers_.KillTimer(kFocusTimer);
        box_.setFocus();
        return 0;
    }
    return ui::CBaseDlg::WindowProc(message, wParam, lParam);
}

void CFileExtensionPage::showEvent(QShowEvent* e)
{
    ui::CBaseDlg::showEvent(e);
    // Each showing of the page puts the focus back in the box.
    timers_.SetTimer(kFocusTimer, 200);
}

QRect CFileExtensionPage::PanelRect() const
{
    // The panel starts 110 px below the button's height: with the 30 px button its top is at 140,
    // under the row spanning 100 to 130.
    return QRect(QPoint(1, find_.height() + 110), QPoint(width() - 1 - 1, height() - 1));
}

void CFileExtensionPage::Layout()
{
    const int labelWidth = label_.width();
    const int buttonHeight = find_.height();
    // With the 30 px button and, say, a 14 px label, the label goes to y = 100 + 8 = 108.
    label_.move(10, kTopRow + (buttonHeight - label_.height()) / 2);
    // The label sits at x = 10, so the box begins 10 px after the label's right edge, and the
    // button begins 10 px after the box's.
    box_.move(labelWidth + 20, kTopRow + (buttonHeight - box_.height()) / 2);
    find_.move(labelWidth + 20 + box_.width() + 10, kTopRow);
    html_.setGeometry(PanelRect().adjusted(10, 10, -10, -10));
}

void CFileExtensionPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    // Resizes that arrive before the dialog is created skip Layout; OnInitDialog does the first
    // layout.
    if (IsCreated())
        Layout();
}

void CFileExtensionPage::DrawPageContent(ui::CMemDCPerm& dc)
{
    const QRect panel = PanelRect();
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    // QRect's right() and bottom() are the last pixels inside, so one is added to each to give the
    // edges past them.
    ui::DrawGlassPanel(dc, panel.left(), panel.top(), panel.right() + 1, panel.bottom() + 1, true, false);
    // While the viewer is hidden, a string is drawn in its place, centred in the panel.
    if (!html_.isVisible()) {
        const ui::RECT r = ui::RECT::FromQRect(panel);
        const QBrush brush = ui::Theme().bodyTextBrush;
        ui::DrawThemeStringRect(&dc, &r, LoadAppString(147), &ui::Theme().TextFont, &brush,
                                ui::kStringAlignCenter, ui::kStringAlignCenter);
    }
    dc.restore();
}

} // namespace app
