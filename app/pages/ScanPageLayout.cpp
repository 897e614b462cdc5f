// ScanPageLayout.cpp - the scan page's layout and drawing: where the
// buttons, the child pages, the step strip, the status lines, the bars and
// the detected-items box go, and how the page paints them.
#include "app/pages/ScanPage.h"

#include "app/AppSettings.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"

#include <QResizeEvent>

#include <initializer_list>
#include <tuple>

namespace app {

// The base class handles the resize first; Layout then fits every child to the new width and
// height.
void CScanPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    Layout();
}

void CScanPage::Layout()
{
    // Layout can run from a resize before the page's children exist, so it does nothing until the
    // page reports it is created.
    if (!IsCreated())
        return;
    const int W = width(), H = height();
    // This is read before the next line sets the button's height to 70, so the pages below use the
    // height the button had when Layout started.
    const int fixHeight = fixAll_.height();
    fixAll_.setGeometry(W - 11 - fixAll_.width(), H - 70, fixAll_.width(), 70);
    for (QWidget* page : std::initializer_list<QWidget*>{&registryPage_, &driverPage_, &processPage_,
                                                         &privacyPage_, &summaryPage_, &cleanPage_})
        page->setGeometry(0, 0, W, H - fixHeight - 3);
    steps_.setGeometry(0, 0, W, 150);
    // The two status lines stack from y 155 to 200, where the progress bar and its glow start;
    // with W = 800 both are 775 px wide.
    statusRect1_ = QRect(5, 155, (W - 20) - 5, 20);
    statusRect2_ = QRect(5, 175, (W - 20) - 5, 25);
    progress_.setGeometry(3, 200, W - 4, 20);
    glow_.setGeometry(3, 200, W - 4, 20);
    const int iw = detectedImage_->width(), ih = detectedImage_->height();
    // Centres the image across the page and within the bottom 70 px: H = 600 and ih = 50 give top
    // = 600 - 10 - 50 = 540, so there is 10 px above and below it.
    detectedRect_ = QRect((W - iw) / 2, H - (70 - ih) / 2 - ih, iw, ih);
    // The output panel runs from y 230 to 80 px above the bottom (H = 600 gives 290 px), and
    // output_ sits 10 px inside it.
    panelRect_ = QRect(0, 230, W, (H - 70 - 10) - 230);
    output_.setGeometry(panelRect_.adjusted(10, 10, -10, -10));
    cancel_.move(11, H - cancel_.height());
    overall_.move(11, H - overall_.height());
}

void CScanPage::DrawPageContent(ui::CMemDCPerm& dc)
{
    const ui::CThemeColors& theme = ui::Theme();
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    dc.setRenderHint(QPainter::SmoothPixmapTransform);
    // save() and restore() keep these hints and the half-pixel shift out of later drawing; the
    // shift puts 1 px antialiased edges on pixel centres.
    dc.translate(0.5, 0.5);
    // The glass panel and status lines are drawn only while the output box shows.
    if (output_.isVisible()) {
        ui::DrawGlassPanel(dc, panelRect_, true, true);
        const int flags = ui::kStringFormatNoWrap | ui::kStringFormatNoClip;
        ui::DrawThemeString(&dc, statusRect1_.x(), statusRect1_.y(), statusRect1_.width(),
                            statusRect1_.height(), status1_, &theme.BoldTextFont, &theme.bodyTextBrush,
                            ui::kStringAlignNear, ui::kStringAlignNear, false, false, flags);
        ui::DrawThemeString(&dc, statusRect2_.x(), statusRect2_.y(), statusRect2_.width(),
                            statusRect2_.height(), status2_, &theme.TextFont, &theme.bodyTextBrush,
                            ui::kStringAlignNear, ui::kStringAlignNear, false, false, flags);
    }
    // The detected-items image and its text also show on the summary page.
    if (output_.isVisible() || summaryPage_.isVisible()) {
        dc.drawImage(detectedRect_.topLeft(), *detectedImage_);
        const std::wstring caption = TextOr(1126, L"Detected Items");
        const QBrush shadow(ui::ArgbColor(0x7D000000));
        const QBrush text(ui::ArgbColor(theme.progress_text_detected_lower));
        const QRect r = detectedRect_;
        // The text is drawn twice: first with the shadow brush in a box 1 px lower (8/7), then
        // with the text brush (7/6), so the shadow peeks out under it.
        for (const auto& [brush, top, bottom] : {std::tuple<const QBrush*, int, int>{&shadow, 8, 7},
                                                 std::tuple<const QBrush*, int, int>{&text, 7, 6}}) {
            const qreal y = r.top() + top;
            // Each pass keeps the image's height plus a small offset: with top 540 and height 50,
            // the text pass gets y = 547 and h = 590 + 6 - 547 = 49, the caption at its top and
            // detected_ at its bottom.
            const qreal h = (r.top() + r.height() + bottom) - y;
            ui::DrawThemeString(&dc, r.left(), y, r.width(), h, caption, &theme.MediumBoldFont, brush,
                                ui::kStringAlignCenter, ui::kStringAlignNear);
            ui::DrawThemeString(&dc, r.left(), y, r.width(), h, detected_, &theme.TitleFont, brush,
                                ui::kStringAlignCenter, ui::kStringAlignFar);
        }
    }
    dc.restore();
}

} // namespace app
