// ScanOutput.cpp - the scan page's output list.
#include "ui/ScanOutput.h"

#include "platform/text.h"
#include "ui/MemDC.h"
#include "ui/RLIBase.h"
#include "ui/ThemeColors.h"

#include <QApplication>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>

#include <algorithm>

namespace ui {

CScanOutput::CScanOutput(QWidget* parent) : QFrame(parent)
{
    setObjectName(QString::number(kScanOutputControlId));
    setWindowTitle(QStringLiteral("OutputList"));
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    setAttribute(Qt::WA_OpaquePaintEvent);
    font_ = CreateThemeFont(-1, false, false, false);
    font_.setWeight(QFont::Normal);
    setFont(font_);
    // The bar starts hidden with an empty range and moves one line pitch per step. Any change of
    // its value schedules a repaint.
    bar_ = new QScrollBar(Qt::Vertical, this);
    bar_->setRange(0, 0);
    bar_->setSingleStep(kLinePitch);
    bar_->hide();
    connect(bar_, &QScrollBar::valueChanged, this, [this] { update(); });
}

CScanOutput::~CScanOutput() = default;

// Always returns TRUE. The 100x100 geometry holds only until the parent places the list.
BOOL CScanOutput::Create(QWidget* parent)
{
    if (parent != nullptr && parentWidget() != parent)
        setParent(parent);
    setGeometry(0, 0, 100, 100);
    show();
    return TRUE;
}

void CScanOutput::AddLine(const std::wstring& text, const QImage* image)
{
    // Only the last line is compared, so a repeat with other lines in between is kept.
    if (!lines_.empty() && platform::text::CompareNoCase(lines_.back().text, text) == 0)
        return;
    lines_.push_back(Line{text, image});
    // Inside a batch, the bar update and repaint wait for the outermost EndBatch.
    if (batchDepth_ > 0) {
        batchDirty_ = true;
        return;
    }
    UpdateBar();
    // Queued, not painted here: many lines a moment make one paint.
    update();
}

void CScanOutput::BeginBatch()
{
    // Begin and end calls nest; only the outermost EndBatch does the work, and only if lines came
    // in.
    ++batchDepth_;
}

void CScanOutput::EndBatch()
{
    // An EndBatch with no open batch is ignored.
    if (batchDepth_ == 0 || --batchDepth_ > 0 || !batchDirty_)
        return;
    batchDirty_ = false;
    UpdateBar();
    update();
}

void CScanOutput::Clear()
{
    lines_.clear();
    UpdateBar();
    update();
}

int CScanOutput::ScrollPosition() const
{
    // A hidden bar means every line fits, so the position is 0.
    return bar_->isHidden() ? 0 : bar_->value();
}

int CScanOutput::FirstShownLine() const
{
    return ScrollPosition() / kLinePitch;
}

void CScanOutput::UpdateBar()
{
    const QRect client = ClientRect();
    const int most = std::max(0, LinesHeight() - client.height());
    // Read before setRange, which can clamp the value. A bar that sat at its bottom stays pinned
    // to the new bottom so new lines remain visible, while a list scrolled up stays where it is.
    const bool follow = bar_->value() >= bar_->maximum();
    bar_->setRange(0, most);
    bar_->setPageStep(std::max(client.height(), 1));
    if (follow)
        bar_->setValue(most);
    const int w = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar_);
    bar_->setGeometry(client.right() + 1 - w, client.top(), w, client.height());
    // The bar hides when the lines fit the client height.
    bar_->setHidden(most == 0);
}

void CScanOutput::resizeEvent(QResizeEvent* e)
{
    QFrame::resizeEvent(e);
    UpdateBar();
}

void CScanOutput::wheelEvent(QWheelEvent* e)
{
    if (bar_->isHidden()) {
        QFrame::wheelEvent(e);
        return;
    }
    // With the bar showing, the wheel event goes to the bar so the list scrolls.
    QApplication::sendEvent(bar_, e);
}

void CScanOutput::paintEvent(QPaintEvent*)
{
    QPainter screen(this);
    // The rows are drawn in client coordinates, and the transform is reset so the frame is drawn
    // in widget coordinates.
    screen.translate(ClientRect().topLeft());
    Draw(screen);
    screen.resetTransform();
    drawFrame(&screen);
}

void CScanOutput::Draw(QPainter& g)
{
    const CThemeColors& theme = Theme();
    // The rows stop at the scroll bar when it shows.
    const int barWidth = bar_->isHidden() ? 0 : bar_->width();
    const QRect client(0, 0, ClientRect().width() - barWidth, ClientRect().height());
    CMemDC2 buffer(&g, ArgbToGdi(theme.list.bg), &client);
    QPainter& dc = buffer.Dc();
    dc.setFont(font_);
    const int position = ScrollPosition();
    for (int i = FirstShownLine(); i < static_cast<int>(lines_.size()); ++i) {
        // For example, i = 3 at position 70 gives y = 23.
        const int y = kLinePitch * i - position;
        if (y >= client.height())
            break;
        const Line& line = lines_[i];
        // A 30-pixel band at the left, a 1-pixel gap, then the row background.
        dc.fillRect(QRect(0, y, 30, kLineHeight), ArgbColor(theme.list.item_first_col));
        dc.fillRect(QRect(31, y, client.width() - 31, kLineHeight), ArgbColor(theme.list.item_bg));
        // Long paths lose their middle, so the file name stays readable.
        DrawRowText(dc, QRect(36, y, client.width() - 36, kLineHeight), line.text, theme.list.item_text,
                    Qt::ElideMiddle);
        if (line.image != nullptr && !line.image->isNull()) {
            dc.save();
            dc.setRenderHint(QPainter::Antialiasing);
            dc.setRenderHint(QPainter::SmoothPixmapTransform);
            dc.drawImage(QPoint(3, y + 3), *line.image);
            dc.restore();
        }
    }
}

} // namespace ui
