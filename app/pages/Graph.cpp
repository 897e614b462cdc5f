// Graph.cpp - the scrolling line graph.
#include "app/pages/Graph.h"

#include "ui/ThemeColors.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QTransform>

#include <algorithm>

namespace app {

namespace {

QColor WithAlpha(DWORD argb, int alpha)
{
    // Takes the colour from the low 24 bits of argb, drops its alpha byte and uses the given alpha
    // instead.
    return QColor(int(argb >> 16 & 0xFF), int(argb >> 8 & 0xFF), int(argb & 0xFF), alpha);
}

} // namespace

CGraph::CGraph(QWidget* parent, UINT id) : QWidget(parent)
{
    if (id != 0)
        setObjectName(QString::number(id));
    // Draw fills the whole widget white on every paint, so Qt does not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Mouse tracking delivers moves without a button held, which turns the legend on.
    setMouseTracking(true);
}

CGraph::~CGraph() = default;

void CGraph::AddValue(int value)
{
    // New values go only to the first series, which is created when it is missing or null.
    if (series.empty())
        series.push_back(std::make_shared<GraphPoints>());
    if (!series[0])
        series[0] = std::make_shared<GraphPoints>();
    GraphPoints& points = *series[0];
    // Each new point's x is one past the previous point's, starting at 0: values 5 and 7 give
    // (0,5) and (1,7).
    points.push_back(QPoint(points.empty() ? 0 : points.back().x() + 1, value));
    Trim();
    repaint();
}

void CGraph::Trim()
{
    for (const std::shared_ptr<GraphPoints>& s : series)
        if (s && s->size() > std::size_t(kMaxPoints))
            s->erase(s->begin(), s->end() - kMaxPoints);
}

void CGraph::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    Draw(g);
}

void CGraph::Draw(QPainter& g)
{
    // The drawing is laid out with pixel centres on whole numbers: a line at
    // x = 5 covers pixel column 5.
    const int R = width();
    const int H = height();
    g.save();
    g.fillRect(QRect(0, 0, R, H), Qt::white);
    g.setRenderHint(QPainter::Antialiasing);
    Trim();
    for (std::size_t i = 0; i < series.size(); ++i) {
        if (!series[i] || series[i]->empty())
            continue;
        const GraphPoints& points = *series[i];
        QPolygonF curve;
        for (const QPoint& p : points)
            curve << QPointF(p);
        // y becomes 100 - y, then two pixels a sample and the height for 100;
        // then the newest point moves onto the right edge.
        const QTransform scaled = QTransform(1, 0, 0, -1, 0, 100) * QTransform::fromScale(2, H / 100.0);
        const QRectF bounds = scaled.map(curve).boundingRect();
        const qreal bx = bounds.x(), bw = bounds.width();
        // Moves the bounding box's right edge onto R - 1: with R = 300 and samples 0 to 9 (mapped
        // to 0 to 18), the shift is 281, so the newest sample sits at 299, then at 299.5 after the
        // half-pixel step.
        const QTransform toPixels =
            scaled * QTransform::fromTranslate(R - bw - bx - 1, -1) * QTransform::fromTranslate(0.5, 0.5);

        QPolygonF area = curve;
        // The fill closes the curve down to y = 0, which the flip puts at the bottom.
        area << QPointF(points.back().x(), 0) << QPointF(points.front().x(), 0);

        if (i == 0) {
            // The grid, in samples: `a` is one past the newest sample, `left`
            // two samples beyond the left edge (the width holds width / 2
            // samples).
            const int a = int((bx + bw) * 0.5 + 1);
            // With samples 0 to 9 and R = 300, a = 10 and left = 10 - 150 - 2 = -142.
            const int left = a - R / 2 - 2;
            QPainterPath grid;
            for (int y : {25, 50, 75}) {
                grid.moveTo(left, y);
                grid.lineTo(a, y);
            }
            bool down = true;
            // Vertical lines every 30 samples, starting from a rounded down to a multiple of 30
            // and going left until they pass left.
            for (int x = (a / 30) * 30; x > left; x -= 30, down = !down) {
                // Alternately down and up, so the joins fall outside the
                // visible range.
                grid.moveTo(x, down ? 101 : -1);
                grid.lineTo(x, down ? -1 : 101);
            }
            g.setPen(QPen(ui::ArgbColor(0x11000000), 1));
            g.setBrush(Qt::NoBrush);
            g.drawPath(toPixels.map(grid));
            const QFont& font = ui::Theme().TextFont;
            g.setFont(font);
            g.setPen(ui::ArgbColor(0x99000000));
            const int q = H / 4;
            const int textHeight = QFontMetrics(font).height();
            const char* labels[] = {"25%", "50%", "75%"};
            for (int k = 0; k < 3; ++k) {
                // The labels go at 3H/4, H/2 and H/4 from the top, the heights the flip gives to
                // 25, 50 and 75.
                const int y = (3 - k) * q;
                g.drawText(QRectF(0, y - textHeight / 2.0, R, textHeight), Qt::AlignLeft | Qt::AlignVCenter,
                           QString::fromLatin1(labels[k]));
            }
        }

        const DWORD colour = i < colours.size() ? colours[i] : 0x0000FFu;
        g.setPen(QPen(WithAlpha(colour, 0x33), 1));
        g.setBrush(WithAlpha(colour, 0x33));
        g.drawPolygon(toPixels.map(area));
        g.setPen(QPen(WithAlpha(colour, 0xAA), 1));
        g.setBrush(Qt::NoBrush);
        g.drawPolyline(toPixels.map(curve));
    }
    if (hover_)
        DrawLegend(g);
    g.restore();
}

void CGraph::DrawLegend(QPainter& g)
{
    const int R = width();
    const QFont& font = ui::Theme().TextFont;
    const QFontMetrics metrics(font);
    // L ends up at the leftmost text start: each text needs R - 7 - its width, and the widest text
    // decides.
    int boxHeight = 0, L = R, h = 0;
    for (const std::wstring& text : legend) {
        const QSize size = metrics.size(Qt::TextSingleLine, QString::fromStdWString(text));
        // Each legend line takes its text's height plus 2 px.
        boxHeight += size.height() + 2;
        L = std::min(L, R - 6 - size.width() - 1);
        h = size.height();
    }
    // Without texts the box has no height and nothing shows.
    if (boxHeight == 0)
        return;
    const int boxWidth = R - L - 3;
    // Antialiasing is turned off while the legend box is drawn.
    g.setRenderHint(QPainter::Antialiasing, false);
    g.setPen(QPen(ui::ArgbColor(0x99000000), 1));
    g.setBrush(ui::ArgbColor(0x11000000));
    g.drawRect(L, 2, boxWidth, boxHeight);
    g.setFont(font);
    for (std::size_t j = 0; j < legend.size(); ++j) {
        const DWORD colour = j < colours.size() ? colours[j] : 0xFF0000FFu;
        g.setPen(WithAlpha(colour, 0xFF));
        // Row j starts at y = 4 + j * (h + 2), h being the last text's height, and is
        // right-aligned 5 px from the right edge.
        g.drawText(QRect(L, 4 + int(j) * (h + 2), R - 5 - L, h), Qt::AlignRight | Qt::AlignTop,
                   QString::fromStdWString(legend[j]));
    }
}

void CGraph::enterEvent(QEnterEvent* e)
{
    QWidget::enterEvent(e);
    // Repaints only when the hover state changes; leaveEvent always clears it and repaints.
    if (!hover_) {
        hover_ = true;
        repaint();
    }
}

void CGraph::mouseMoveEvent(QMouseEvent* e)
{
    QWidget::mouseMoveEvent(e);
    if (!hover_) {
        hover_ = true;
        repaint();
    }
}

void CGraph::leaveEvent(QEvent* e)
{
    QWidget::leaveEvent(e);
    hover_ = false;
    repaint();
}

} // namespace app
