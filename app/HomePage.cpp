// HomePage.cpp - the Home tab and the health rating.
#include "app/HomePage.h"

#include "app/AfterRollBack.h"
#include "app/AppSettings.h"
#include "app/HealthRating.h"
#include "app/HiveReadNotes.h"
#include "app/HomePageManager.h"
#include "app/ProfileDefaults.h"
#include "app/pages/PageHost.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"
#include "ui/UiContext.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <ctime>

namespace app {

namespace {

const wchar_t* const kRatingImages[8] = {
    L"images/health rating/halvex_high_short.png",    L"images/health rating/halvex_high.png",
    L"images/health rating/halvex_medium_short.png",  L"images/health rating/halvex_medium.png",
    L"images/health rating/halvex_low_short.png",     L"images/health rating/halvex_low.png",
    L"images/health rating/halvex_unrated_short.png", L"images/health rating/halvex_unrated.png",
};

// Whole days since the last scan, rounded towards zero; false without one.
bool DaysSinceLastScan(long long& days)
{
    long long stored = 0;
    if (!ReadLastScanTime(stored))
        return false;
    const long long now = static_cast<long long>(std::time(nullptr));
    days = (now - stored) / 86400;
    return true;
}

} // namespace

CHomePage::CHomePage()
    : ui::CBaseDlg(IDD, nullptr, LoadAppString(128)), start_(this, kStartButton),
      rolledBackLine_(this, kRolledBackLine, kRolledBackScanAgainText)
{
    start_.SetCaption(L"Click to Start Scan");
    rolledBackLine_.SetFont(10, true);
    rolledBackLine_.SetTextColour(0xFFFFFFFF);
    rolledBackLine_.hide();
    for (int i = 0; i < 6; ++i) {
        features_[i].setParent(this);
        features_[i].SetControlId(kFirstFeatureButton + i);
    }
}

CHomePage::~CHomePage() = default;

CHomePageManager* CHomePage::Manager() const
{
    // Read through the host each time: the main window deletes the layout when
    // the session ends.
    return host_ != nullptr ? host_->HomePageManager() : nullptr;
}

bool CHomePage::OnInitDialog()
{
    const ui::CThemeColors& theme = ui::Theme();
    start_.setToolTip(QStringLiteral("Start a scan to optimize your system"));
    start_.SetUnderline(true);
    start_.SetTextColour(theme.button.starttext);
    start_.SetIcon(L"images/Start Anim/1.png");
    start_.SetAnimationFrames(L"images/Start Anim/", L"png", 1, 25);
    start_.SetImages(L"images/buttons and headers/startbg.png",
                     L"images/buttons and headers/startbg_over.png");
    start_.StartAnimation();
    LayoutButtons();
    return true;
}

void CHomePage::LayoutButtons()
{
    CHomePageManager* manager = Manager();
    if (manager == nullptr)
        return;
    // The start button and the feature grid are laid out for the default
    // page; a taller page moves them together into its middle rather than
    // opening a gap between them.
    const int W = width();
    const int top = ui::GainedRoomOffset(height(), ui::kDefaultPageHeight);
    const int H = std::min(height(), ui::kDefaultPageHeight) + top;
    start_.setGeometry(W / 2 - 185, top + 10, 370, 220);
    for (int i = 0; i < 6; ++i) {
        IHomePageButton* feature = manager->Slot(i);
        ui::CGlassButton& button = features_[i];
        // The icon is loaded again only when the slot shows another feature.
        if (feature != shown_[i]) {
            shown_[i] = feature;
            if (feature != nullptr) {
                button.SetIcon(feature->GetImage());
                button.SetImages(L"images/buttons and headers/button.png",
                                 L"images/buttons and headers/button_over.png");
                button.setToolTip(QString::fromStdWString(feature->GetDescription()));
                button.SetCaption(feature->GetTitle());
            }
        }
        const int x = W / 2 + (i % 3 == 0 ? -267 : i % 3 == 1 ? -82 : 103);
        const int y = i < 3 ? H - 240 : H - 140;
        button.setGeometry(x, y, 165, 80);
        button.setVisible(feature != nullptr);
    }
    // After a roll back the rating says "not rated"; the line between the
    // start button and the features says why, until a scan ends.
    const bool rolledBack = ScanOutdatedByRollBack();
    if (rolledBack) {
        const QRect text = rolledBackLine_.MeasureText();
        const QRect below = start_.geometry();
        rolledBackLine_.setGeometry(std::max(0, (W - text.width()) / 2), below.bottom() + 10,
                                    std::min(W, text.width()), text.height());
    }
    rolledBackLine_.setVisible(rolledBack);
    update();
}

void CHomePage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    LayoutButtons();
}

void CHomePage::showEvent(QShowEvent* e)
{
    // A layout changed in the home screen settings shows when the page does.
    LayoutButtons();
    ui::CBaseDlg::showEvent(e);
}

BOOL CHomePage::OnCommand(UINT id, UINT)
{
    IPageHost* host = host_;
    if (id == kStartButton) {
        if (host != nullptr)
            host->StartScan();
        return TRUE;
    }
    if (id >= kFirstFeatureButton && id < kFirstFeatureButton + 6) {
        if (CHomePageManager* manager = Manager())
            if (IHomePageButton* feature = manager->Slot(static_cast<int>(id - kFirstFeatureButton)))
                feature->Open();
        return TRUE;
    }
    return FALSE;
}

void CHomePage::DrawPageContent(ui::CMemDCPerm& dc)
{
    IPageHost* host = host_;
    if (host == nullptr)
        return;
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    dc.setRenderHint(QPainter::SmoothPixmapTransform);
    // Flag 1 is no flag of the drawing: the short image, no sentence.
    DrawHealthRating(host->HealthRating(), dc, 1, 0, 0, 0);
    dc.restore();
}

// ------------------------------------------------------------ health rating

void CHomePage::LoadHealthRating(CHealthRating& record)
{
    record.rating = kRatingScanRequired;
    record.registryProblems = record.privacyItems = record.malware = 0;
    record.startupItems = record.processes = record.outdatedDrivers = 0;
    long long days = 0;
    if (DaysSinceLastScan(days)) {
        record.days = days;
        // The stored rating is of the machine before its roll back.
        if (days <= 30 && !ScanOutdatedByRollBack()) {
            const int stored =
                static_cast<int>(ui::Profile().GetInt(L"", L"HealthRating", kHealthRatingDefault));
            record.rating = (days > 7 && stored == kRatingHealthy) ? kRatingCanBeOptimized : stored;
        }
    }
    for (int i = 0; i < 8; ++i)
        record.images[i] = ui::LoadSkinImage(kRatingImages[i]);
}

void CHomePage::ComputeHealthRating(CHealthRating& record)
{
    long long days = 0;
    if (DaysSinceLastScan(days))
        record.days = days;
    const DWORD r = record.registryProblems, p = record.privacyItems, m = record.malware;
    const DWORD s = record.startupItems, c = record.processes, d = record.outdatedDrivers;
    int rating;
    if (record.days >= 31)
        rating = kRatingScanRequired;
    else if (m > 0 || s > 2 || c > 2 || r > 150 || p > 150 || d >= 7)
        rating = kRatingRequiresOptimization;
    else if (r == 0 && p == 0 && s == 0 && c == 0 && d == 0 && record.days < 8 && RegistryReadWhole())
        // "Healthy" only when the scan left nothing behind: a page that
        // counts six registry problems under "Your PC is healthy!" tells
        // the user two things at once, and one of them is false. Nor when
        // part of the registry could not be read, and so was not scanned.
        rating = kRatingHealthy;
    else
        rating = kRatingCanBeOptimized;
    record.rating = rating;
    ui::Profile().WriteInt(L"", L"HealthRating", rating);
}

std::wstring CHomePage::RatingSentence(int rating)
{
    switch (rating) {
    case kRatingHealthy:
        return L"Your PC is healthy!";
    case kRatingCanBeOptimized:
        return L"Your PC can be optimized.";
    case kRatingRequiresOptimization:
        return L"Your PC requires optimization!";
    case kRatingScanRequired:
        return L"Scan Required.";
    default:
        return {};
    }
}

void CHomePage::DrawHealthRating(const CHealthRating& record, QPainter& g, int flags, int left, int top,
                                 int right)
{
    const bool withSentence = (flags & kRatingLongWithSentence) != 0;
    const QImage* image = withSentence ? record.LongImage(record.rating) : record.ShortImage(record.rating);
    if (image == nullptr || image->isNull())
        return;
    const int x = (flags & kRatingCentred) ? left + (right - left - image->width()) / 2 : left;
    g.drawImage(QPoint(x, top), *image);
    if (!withSentence)
        return;
    const ui::CThemeColors& theme = ui::Theme();
    const std::wstring sentence = RatingSentence(record.rating);
    const QFontMetricsF fm(theme.BoldTextFont);
    const QString text = QString::fromStdWString(sentence);
    const qreal textH = fm.height();
    const qreal textW = fm.horizontalAdvance(text) + 2;
    const QBrush brush(ui::ArgbColor(theme.results_health_text));
    ui::DrawThemeString(&g, x + 157, top + (image->height() - textH) / 2, textW, textH + 1, sentence,
                        &theme.BoldTextFont, &brush, ui::kStringAlignNear, ui::kStringAlignNear);
}

} // namespace app
