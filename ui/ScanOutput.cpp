// ScanOutput.cpp - the scan page's output list.
#include "ui/ScanOutput.h"

#include "platform/text.h"
#include "ui/MemDC.h"
#include "ui/RLIBase.h"
#include "ui/ThemeColors.h"

#include <QPainter>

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
}

CScanOutput::~CScanOutput() = default;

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
    if (!lines_.empty() && platform::text::CompareNoCase(lines_.back().text, text) == 0)
        return;
    lines_.push_back(Line{text, image});
    repaint();
}

void CScanOutput::Clear()
{
    lines_.clear();
    update();
}

int CScanOutput::FirstShownLine() const
{
    const int shown = ClientRect().height() / kLinePitch;
    const int count = static_cast<int>(lines_.size());
    return count > shown ? count - shown : 0;
}

void CScanOutput::paintEvent(QPaintEvent*)
{
    QPainter screen(this);
    screen.translate(ClientRect().topLeft());
    Draw(screen);
    screen.resetTransform();
    drawFrame(&screen);
}

void CScanOutput::Draw(QPainter& g)
{
    const CThemeColors& theme = Theme();
    const QRect client(0, 0, ClientRect().width(), ClientRect().height());
    CMemDC2 buffer(&g, ArgbToGdi(theme.list.bg), &client);
    QPainter& dc = buffer.Dc();
    dc.setFont(font_);
    const int first = FirstShownLine();
    for (int i = first, row = 0; i < static_cast<int>(lines_.size()); ++i, ++row) {
        const int y = kLinePitch * row;
        if (y >= client.height())
            break;
        const Line& line = lines_[i];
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
