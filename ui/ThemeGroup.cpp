// ThemeGroup.cpp - the themed group heading.
#include "ui/ThemeGroup.h"

#include "ui/DrawUtils.h"
#include "ui/MemDC.h"
#include "ui/ThemeColors.h"
#include "ui/TransparentParent.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace ui {

CThemeGroup::CThemeGroup(QWidget* parent) : QWidget(parent)
{
    // Colours and font are read from the theme once, here, so a group that already exists keeps
    // them even if the theme changes later.
    const CThemeColors& theme = Theme();
    textColour_ = theme.group.txt;
    lineEndColour_ = theme.group.border_end;
    lineStartColour_ = theme.group.border_start;
    font_ = CreateThemeFont(10, false, false, false);
}

CThemeGroup::~CThemeGroup() = default;

bool CThemeGroup::Create(const std::wstring& caption, const QRect& rect, QWidget* parent, UINT id)
{
    caption_ = caption;
    if (parent != nullptr && parentWidget() != parent)
        setParent(parent);
    setObjectName(QString::number(id));
    // Opaque painting is claimed only under a transparent parent, where PaintOverParent starts the
    // drawing from the parent's kept image; under any other parent the widget leaves its
    // background to Qt.
    setAttribute(Qt::WA_OpaquePaintEvent, TransparentParentOf(this) != nullptr);
    setGeometry(rect);
    show();
    return true;
}

void CThemeGroup::SetImage(const std::wstring& path)
{
    // An empty path is ignored, and the current image and path stay as they were.
    if (path.empty())
        return;
    path_ = path;
    // The old image is dropped before the read, so it does not outlive the change of path.
    image_.reset();
    image_ = ReadImageFile(QString::fromStdWString(path_.Text()));
    update();
}

int CThemeGroup::BandHeight()
{
    // The band is three quarters of the image height, at least 20, and raised to the caption's
    // height. For example, a 32-pixel image gives 32 - 8 = 24, and a 16-pixel caption leaves the
    // band at 24.
    int band = 0;
    int iw = 0;
    if (image_) {
        iw = image_->width();
        band = image_->height() - image_->height() / 4;
    }
    // Any band under 21, including the 0 left when there is no image, becomes 20.
    if (band < 21)
        band = 20;
    const QFontMetricsF fm(font_);
    // The caption is measured from the image's right edge inside an effectively unbounded box, so
    // only its own line breaks add height.
    const QRectF measured = fm.boundingRect(QRectF(iw, 0, 1e6, 1e6), Qt::AlignLeft | Qt::AlignTop,
                                            QString::fromStdWString(caption_));
    const int textHeight = int(measured.height());
    if (textHeight >= band)
        band = textHeight;
    return band;
}

void CThemeGroup::paintEvent(QPaintEvent*)
{
    PaintOverParent(this, [this](QPainter& g) { Draw(g); });
}

void CThemeGroup::Draw(QPainter& g)
{
    g.save();
    g.setRenderHint(QPainter::Antialiasing);
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    const int w = width();
    const int iw = image_ ? image_->width() : 0;
    const int band = BandHeight();

    // The dividing line runs from the image's right edge to the last column, two pixels above the
    // band's bottom, and shades from the start colour to the end colour.
    QLinearGradient line(QPointF(iw, 0), QPointF(w - 1, 0));
    line.setColorAt(0, ArgbColor(lineStartColour_));
    line.setColorAt(1, ArgbColor(lineEndColour_));
    g.fillRect(QRectF(iw, band - 2, (w - 1) - iw, 1), line);

    if (image_)
        g.drawImage(QPoint(0, 0), *image_);

    // Only 0x300 and 0x200 choose centred or far placement; any other value draws the caption
    // near. Vertically the caption is always centred in the band.
    const int align = alignment_ == 0x300   ? kStringAlignCenter
                      : alignment_ == 0x200 ? kStringAlignFar
                                            : kStringAlignNear;
    const QBrush brush(ArgbColor(textColour_));
    DrawThemeString(&g, iw, 0, (w - 1) - iw, band, caption_, &font_, &brush, align, kStringAlignCenter);
    g.restore();
}

} // namespace ui
