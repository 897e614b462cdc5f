// CleanPage.cpp - the cleaning page.
#include "app/pages/CleanPage.h"

#include "app/AppSettings.h"
#include "platform/counttext.h"
#include "platform/text.h"
#include "ui/ThemeColors.h"

#include <QResizeEvent>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace app {

CCleanPage::CCleanPage()
    : ui::CBaseDlg(IDD, nullptr, L"Cleaning"), caption_(this, kCaptionLabel, L"Cleaning:"),
      object_(this, kObjectLabel, L"No Object"),
      elapsedCaption_(this, kElapsedCaptionLabel, L"Elapsed Time:"), elapsed_(this, kElapsedLabel, L"0:00"),
      progress_(this), outcome_(this), continue_(this, kContinueButton)
{
    // The header image is required; without it the program stops with the installation error.
    header_ = ui::LoadSkinImage(L"images/buttons and headers/header_clean.png");
    if (!header_)
        ui::ExitWithInstallationError();
    SetHeader(header_.get(), TextOr(451, L"Cleaning Your Computer"),
              TextOr(210, L"Please wait while the program cleans your items."));
    ShowNavButtons(false);
    progress_.setObjectName(QString::number(kProgressBar));
    progress_.setTextVisible(false);
    outcome_.setObjectName(QString::number(kOutcomeText));
    outcome_.setReadOnly(true);
    outcome_.setLineWrapMode(QPlainTextEdit::WidgetWidth);
    outcome_.hide();
    continue_.SetCaption(L"Continue");
    continue_.resize(130, 40);
    continue_.hide();
}

CCleanPage::~CCleanPage() = default;

std::time_t CCleanPage::Now() const
{
    // A clock set on the page replaces the system time.
    return clock_ ? clock_() : std::time(nullptr);
}

bool CCleanPage::OnInitDialog()
{
    for (ui::CThemeLabel* label : {&caption_, &object_, &elapsedCaption_, &elapsed_})
        label->SetFont(9, false);
    // The places of the dialog's controls; the object label and the bar
    // follow the page's width (resizeEvent).
    caption_.setGeometry(40, 120, 110, 20);
    // These are only starting rectangles; Layout later stretches the object label and the progress
    // bar to the page's width.
    object_.setGeometry(150, 120, 400, 20);
    elapsedCaption_.setGeometry(40, 150, 110, 20);
    elapsed_.setGeometry(150, 150, 100, 20);
    progress_.setGeometry(40, 190, 400, 22);
    progress_.setRange(0, 100);
    progress_.setValue(0);
    // The account reads like the result lists.
    const ui::CThemeColors& theme = ui::Theme();
    QPalette palette = outcome_.palette();
    palette.setColor(QPalette::Base, ui::ArgbColor(theme.list.bg));
    palette.setColor(QPalette::Text, ui::ArgbColor(theme.list.item_text));
    outcome_.setPalette(palette);
    return true;
}

void CCleanPage::Start()
{
    showingOutcome_ = false;
    // A callback left over from an earlier outcome is dropped, so it cannot run during this clean.
    onContinue_ = nullptr;
    outcome_.hide();
    continue_.hide();
    ShowProgressControls(true);
    SetHeader(header_.get(), TextOr(451, L"Cleaning Your Computer"),
              TextOr(210, L"Please wait while the program cleans your items."));
    progress_.setValue(0);
    // The start time that UpdateProgress measures the elapsed time from.
    start_ = Now();
    elapsed_.SetText(L"");
    object_.SetText(L"");
}

std::wstring CCleanPage::FormatElapsed(long long seconds)
{
    if (seconds < 0)
        seconds = 0;
    // The hours are dropped: 3725 seconds gives 62 minutes, so the text is "02:05".
    const long long minutes = (seconds / 60) % 60;
    const long long secs = seconds % 60;
    wchar_t text[16];
    std::swprintf(text, 16, L"%02lld:%02lld", minutes, secs);
    return text;
}

void CCleanPage::UpdateProgress(ICleanProgress* progress, double doneFraction)
{
    if (progress == nullptr)
        return;
    // GetPercent is a fraction of 1. A negative value means it is not known, and then the caller's
    // doneFraction is used if that is not negative.
    double fraction = progress->GetPercent();
    if (fraction < 0 && doneFraction >= 0)
        fraction = doneFraction;
    // Truncated toward zero; the bar keeps its range's nearest end.
    const double scaled = std::trunc(fraction * 100.0);
    // For example, 0.427 gives 42.7 and then 42; -0.5 gives 0; 1.3 gives 100.
    const int position = scaled < 0 ? 0 : scaled > 100 ? 100 : static_cast<int>(scaled);
    progress_.setValue(position);
    object_.SetText(progress->GetText());
    elapsed_.SetText(FormatElapsed(static_cast<long long>(Now() - start_)));
}

std::wstring CCleanPage::OutcomeTitle(const CleanOutcome& outcome)
{
    // Nothing fixed wins over failures: fixed 0 with failures still gives "Nothing Was Cleaned".
    if (outcome.fixed == 0)
        return L"Nothing Was Cleaned";
    if (!outcome.failed.empty() || outcome.notDone > 0)
        return L"Cleaning Partly Done";
    return L"Cleaning Complete";
}

std::wstring CCleanPage::OutcomeText(const CleanOutcome& outcome)
{
    using platform::text::Format;
    std::wstring text = outcome.note.empty() ? std::wstring() : outcome.note + L"\n\n";
    if (!outcome.noRestorePoint.empty()) {
        // A final period is added unless the reason already ends in '.' or ')', so "disabled"
        // becomes "disabled." and "(denied)" stays as it is.
        const wchar_t last = outcome.noRestorePoint.back();
        text += L"No restore point was made before the clean, and the clean went ahead without one. The "
                L"reason: " +
                outcome.noRestorePoint + (last == L'.' || last == L')' ? L"" : L".") + L"\n\n";
    }
    using platform::text::CountText;
    // CountText is given the singular and the plural word for the count.
    text +=
        L"Fixed: " + CountText(static_cast<unsigned long long>(outcome.fixed), L"item", L"items") + L".\n";
    if (!outcome.failed.empty()) {
        text += L"Failed: " + CountText(outcome.failed.size(), L"item", L"items") + L":\n";
        for (const std::wstring& line : outcome.failed)
            text += L"  " + line + L"\n";
    }
    if (outcome.notDone > 0)
        text += (outcome.cancelled ? L"Not cleaned, the clean was cancelled first: " : L"Not cleaned: ") +
                CountText(static_cast<unsigned long long>(outcome.notDone), L"item", L"items") + L".\n";
    // The folder is named only when something was backed up and the folder is known.
    if (outcome.backedUp > 0 && !outcome.backupFolder.empty())
        text += L"\nBackups of the registry changes are kept in:\n  " + outcome.backupFolder + L"\n";
    if (outcome.quarantined > 0)
        text += L"\nThe malware files taken away are kept in quarantine.\n";
    if (outcome.fixed == 0)
        text += L"\nYour computer was not changed.\n";
    if (!outcome.stillToFix.empty())
        text += L"\n" + outcome.stillToFix + L"\n";
    return text;
}

void CCleanPage::ShowOutcome(const CleanOutcome& outcome, std::function<void()> onContinue)
{
    showingOutcome_ = true;
    onContinue_ = std::move(onContinue);
    ShowProgressControls(false);
    // "good" needs something fixed, no failures and nothing left undone; any other case gets the
    // partial description.
    const bool good = outcome.fixed > 0 && outcome.failed.empty() && outcome.notDone == 0;
    SetHeader(header_.get(), OutcomeTitle(outcome),
              good ? L"Your items were cleaned." : L"Some of your items could not be cleaned.");
    outcome_.setPlainText(QString::fromStdWString(OutcomeText(outcome)));
    outcome_.show();
    continue_.show();
    // Layout runs after the controls are shown so the account and Continue are placed for the
    // current size.
    Layout();
    continue_.setFocus();
    update();
}

void CCleanPage::Continue()
{
    // Only one Continue counts per outcome; a second press, or a press during a clean, does
    // nothing.
    if (!showingOutcome_)
        return;
    showingOutcome_ = false;
    // Runs once; the callback may start a new road that reuses the page.
    std::function<void()> next = std::move(onContinue_);
    // A moved-from std::function is valid but not necessarily empty, so it is cleared explicitly.
    onContinue_ = nullptr;
    if (next)
        next();
}

BOOL CCleanPage::OnCommand(UINT id, UINT)
{
    if (id != kContinueButton)
        return FALSE;
    Continue();
    return TRUE;
}

void CCleanPage::ShowProgressControls(bool show)
{
    for (QWidget* w :
         std::initializer_list<QWidget*>{&caption_, &object_, &elapsedCaption_, &elapsed_, &progress_})
        w->setVisible(show);
}

void CCleanPage::Layout()
{
    const int w = width(), h = height();
    QRect r = object_.geometry();
    r.setRight(w - 10 - 1);
    object_.setGeometry(r);
    QRect b = progress_.geometry();
    // The bar's right margin matches its left one: with left 40 on a 600-wide page, the right edge
    // is 559.
    b.setRight(w - b.left() - 1);
    progress_.setGeometry(b);
    // The account fills the page below the header, Continue under it on
    // the left: the page's logo keeps the bottom right corner.
    const int top = 120, margin = 40;
    continue_.move(margin, h - continue_.height() - 10);
    // For a 600 by 500 page, Continue sits at y 450 and the account is 520 by 320. The max calls
    // keep the sizes at zero or more on a small page.
    outcome_.setGeometry(margin, top, std::max(0, w - 2 * margin), std::max(0, continue_.y() - 10 - top));
}

void CCleanPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    Layout();
}

} // namespace app
