// CleanPage.cpp - the cleaning page.
#include "app/pages/CleanPage.h"

#include "app/AppSettings.h"
#include "ui/ThemeColors.h"

#include <QResizeEvent>

#include <cmath>

namespace app {

namespace {

std::wstring TextOr(UINT id, const wchar_t* fallback)
{
    std::wstring text = LoadAppString(id);
    return text.empty() ? std::wstring(fallback) : text;
}

} // namespace

CCleanPage::CCleanPage()
    : ui::CBaseDlg(IDD, nullptr, L"Cleaning"), caption_(this, kCaptionLabel, L"Cleaning:"),
      object_(this, kObjectLabel, L"No Object"),
      elapsedCaption_(this, kElapsedCaptionLabel, L"Elapsed Time:"), elapsed_(this, kElapsedLabel, L"0:00"),
      progress_(this)
{
    header_ = ui::LoadSkinImage(L"images/buttons and headers/header_clean.png");
    if (!header_)
        ui::ExitWithInstallationError();
    SetHeader(header_.get(), TextOr(451, L"Cleaning Your Computer"),
              TextOr(210, L"Please wait while the program cleans your items."));
    ShowNavButtons(false);
    progress_.setObjectName(QString::number(kProgressBar));
    progress_.setTextVisible(false);
}

CCleanPage::~CCleanPage() = default;

std::time_t CCleanPage::Now() const
{
    return clock_ ? clock_() : std::time(nullptr);
}

bool CCleanPage::OnInitDialog()
{
    for (ui::CThemeLabel* label : {&caption_, &object_, &elapsedCaption_, &elapsed_})
        label->SetFont(9, false);
    // The places of the dialog's controls; the object label and the bar
    // follow the page's width (resizeEvent).
    caption_.setGeometry(40, 120, 110, 20);
    object_.setGeometry(150, 120, 400, 20);
    elapsedCaption_.setGeometry(40, 150, 110, 20);
    elapsed_.setGeometry(150, 150, 100, 20);
    progress_.setGeometry(40, 190, 400, 22);
    progress_.setRange(0, 100);
    progress_.setValue(0);
    return true;
}

void CCleanPage::Start()
{
    progress_.setValue(0);
    start_ = Now();
    elapsed_.SetText(L"");
    object_.SetText(L"");
}

std::wstring CCleanPage::FormatElapsed(long long seconds)
{
    if (seconds < 0)
        seconds = 0;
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
    double fraction = progress->GetPercent();
    if (fraction < 0 && doneFraction >= 0)
        fraction = doneFraction;
    // Truncated toward zero; the bar keeps its range's nearest end.
    const double scaled = std::trunc(fraction * 100.0);
    const int position = scaled < 0 ? 0 : scaled > 100 ? 100 : static_cast<int>(scaled);
    progress_.setValue(position);
    object_.SetText(progress->GetText());
    elapsed_.SetText(FormatElapsed(static_cast<long long>(Now() - start_)));
}

void CCleanPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    const int w = e->size().width();
    QRect r = object_.geometry();
    r.setRight(w - 10 - 1);
    object_.setGeometry(r);
    QRect b = progress_.geometry();
    b.setRight(w - b.left() - 1);
    progress_.setGeometry(b);
}

} // namespace app
