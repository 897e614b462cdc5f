// SkinGen.cpp - draws every skin image of the program into <folder>/images.
//
// The skin is ours: simple vector glyphs on rounded tiles in one palette,
// frame and tab pieces that let the theme's gradient show through, and the
// few larger panels (start button, health meter, logo). Run at build time:
//     tavlo_skingen <program folder>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <cstdio>
#include <functional>

namespace {

// Output root from the command line; Save writes every image relative to it.
QString g_root;
// Number of images saved, printed by main at the end.
int g_written = 0;

// ---------------------------------------------------------------- palette

const QColor kBlue(0x2470B3), kTeal(0x1E8C9E), kGreen(0x2E7D32), kRed(0xC62828), kOrange(0xE08A1E),
    kPurple(0x6A4FB0), kGrey(0x6B7785), kNavy(0x17497A), kGold(0xE3B23C);

// Joins the root and the relative path with '/', creates every missing parent folder, and ends the
// whole program with exit code 1 at the first image that cannot be written, so a build step
// running it fails.
void Save(const QImage& img, const QString& rel)
{
    const QString path = g_root + QLatin1Char('/') + rel;
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!img.save(path, "PNG")) {
        std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    // Counted only after the PNG has been written.
    ++g_written;
}

// Premultiplied ARGB filled with transparent, so any pixel a piece does not paint stays
// see-through; every image except the page background starts here.
QImage Blank(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

// ----------------------------------------------------------------- glyphs
// Each glyph draws in a 100 x 100 box with the painter's current pen/brush
// colour given as `c`.

using Glyph = std::function<void(QPainter&, QColor)>;

// Round caps and joins give line ends and corners a soft shape at small sizes.
QPen Stroke(QColor c, qreal w)
{
    return QPen(c, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Ring of radius 24 at (42, 42) with an 11-unit pen; the handle starts at (60, 60), just past the
// ring's lower-right edge, and runs to (82, 82).
void Magnifier(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 11));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(42, 42), 24, 24);
    p.drawLine(QPointF(60, 60), QPointF(82, 82));
}
void Gauge(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 10));
    p.setBrush(Qt::NoBrush);
    // Qt arc angles are in sixteenths of a degree, counter-clockwise from three o'clock, so 0 to
    // 180*16 is the upper half of the dial.
    p.drawArc(QRectF(16, 22, 68, 68), 0 * 16, 180 * 16);
    // Needle from the hub at (50, 56) up to the right; the hub disc is filled once the brush is
    // set.
    p.drawLine(QPointF(50, 56), QPointF(70, 36));
    p.setBrush(c);
    p.drawEllipse(QPointF(50, 56), 6, 6);
    p.drawLine(QPointF(18, 72), QPointF(82, 72));
}
void Disk(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 8));
    p.setBrush(Qt::NoBrush);
    // Drive body 68 by 40; the line at y 56 and the dot at (70, 63) sit in its lower part.
    p.drawRoundedRect(QRectF(16, 30, 68, 40), 8, 8);
    p.drawLine(QPointF(22, 56), QPointF(78, 56));
    p.setBrush(c);
    p.drawEllipse(QPointF(70, 63), 3, 3);
}
void Gear(QPainter& p, QColor c)
{
    QPainterPath path;
    // 16 points around the centre, alternating a tooth at radius 38 and a gap at radius 30, one
    // every 22.5 degrees.
    const int teeth = 8;
    for (int i = 0; i < teeth * 2; ++i) {
        const qreal a = M_PI * i / teeth;
        const qreal r = (i % 2 == 0) ? 38 : 30;
        // Each point becomes two vertices 9 degrees either side of its angle (0.8 of half the
        // 22.5-degree step), so teeth and gaps are flat: for i = 0 they are about (87.5, 44.1) and
        // (87.5, 55.9).
        const qreal a0 = a - M_PI / (teeth * 2) * 0.8, a1 = a + M_PI / (teeth * 2) * 0.8;
        const QPointF p0(50 + r * qCos(a0), 50 + r * qSin(a0)), p1(50 + r * qCos(a1), 50 + r * qSin(a1));
        // The first vertex starts the path; every later vertex is joined by a straight line, and
        // these lines form the tooth flanks.
        if (i == 0)
            path.moveTo(p0);
        else
            path.lineTo(p0);
        path.lineTo(p1);
    }
    path.closeSubpath();
    // The hub circle lies wholly inside the outline, so odd-even filling leaves it unfilled as a
    // hole.
    path.addEllipse(QPointF(50, 50), 12, 12);
    path.setFillRule(Qt::OddEvenFill);
    // Filled with no pen, so the shape keeps its exact radii.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(path);
}
void Info(QPainter& p, QColor c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // A dot above a rounded bar, both filled.
    p.drawEllipse(QPointF(50, 24), 8, 8);
    p.drawRoundedRect(QRectF(42, 40, 16, 44), 4, 4);
}
void Question(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 11));
    p.setBrush(Qt::NoBrush);
    QPainterPath q;
    q.moveTo(32, 34);
    // Two cubic curves: the hook over the top, then down to the stem end at (50, 62); the dot
    // below sits at y 80.
    q.cubicTo(32, 12, 70, 12, 68, 34);
    q.cubicTo(66, 48, 50, 48, 50, 62);
    p.drawPath(q);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(50, 80), 7, 7);
}
void Blocks(QPainter& p, QColor c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Cells whose x + y is 1 or 4, namely (1, 0), (0, 1) and (2, 2), are skipped. That leaves six
    // of the nine 18-unit squares on a 22-unit grid.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            if ((x + y) % 3 != 1 || (x == 1 && y == 1))
                p.drawRoundedRect(QRectF(18 + x * 22, 18 + y * 22, 18, 18), 3, 3);
}
void Cubes(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 6));
    p.setBrush(Qt::NoBrush);
    // Two squares side by side, with a third above centred over their joint.
    p.drawRect(QRectF(20, 46, 28, 28));
    p.drawRect(QRectF(52, 46, 28, 28));
    p.drawRect(QRectF(36, 16, 28, 28));
}
void Chip(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 6));
    for (int i = 0; i < 4; ++i) {
        const qreal v = 32 + i * 12;
        p.drawLine(QPointF(v, 14), QPointF(v, 26));
        p.drawLine(QPointF(v, 74), QPointF(v, 86));
        p.drawLine(QPointF(14, v), QPointF(26, v));
        p.drawLine(QPointF(74, v), QPointF(86, v));
    }
    // The body from 28 to 72 sits between the pin rows, which end at 26 and start at 74.
    p.setBrush(c);
    p.drawRoundedRect(QRectF(28, 28, 44, 44), 6, 6);
}
void Eye(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 8));
    p.setBrush(Qt::NoBrush);
    QPainterPath e;
    // Two quadratic curves between (12, 50) and (88, 50), one bending up and one down, make the
    // almond outline; the pupil is a filled disc.
    e.moveTo(12, 50);
    e.quadTo(50, 12, 88, 50);
    e.quadTo(50, 88, 12, 50);
    p.drawPath(e);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(50, 50), 13, 13);
}
void Cogs(QPainter& p, QColor c)
{
    // Transforms compose, so a point maps to translate + scale × point. The first gear's centre
    // (50, 50) lands at (27, 27) with tooth radius 26.6, the second at (69.5, 69.5) with about
    // 20.9; save and restore keep each transform to its own gear.
    p.save();
    p.translate(-8, -8);
    p.scale(0.7, 0.7);
    Gear(p, c);
    p.restore();
    p.save();
    p.translate(42, 42);
    p.scale(0.55, 0.55);
    Gear(p, c);
    p.restore();
}
void Power(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 10));
    p.setBrush(Qt::NoBrush);
    // The arc starts at 120 degrees and runs 300, ending at 60. The 60-degree gap is therefore
    // centred on the top, where the stroke from y 14 to 50 stands.
    p.drawArc(QRectF(20, 22, 60, 60), 120 * 16, 300 * 16);
    p.drawLine(QPointF(50, 14), QPointF(50, 50));
}
void Puzzle(QPainter& p, QColor c)
{
    QPainterPath path;
    // A rounded square with one knob on its top edge and one on its right edge.
    path.addRoundedRect(QRectF(20, 30, 50, 50), 6, 6);
    path.addEllipse(QPointF(45, 28), 10, 10);
    path.addEllipse(QPointF(72, 55), 10, 10);
    path.setFillRule(Qt::WindingFill);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // simplified() merges the overlapping square and circles into one outline, so the fill shows
    // no seams.
    p.drawPath(path.simplified());
}
void Pages(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 6));
    p.setBrush(Qt::NoBrush);
    // The back page is outlined and the front page filled over it, offset 20 units each way.
    p.drawRoundedRect(QRectF(20, 14, 40, 52), 5, 5);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(40, 34, 40, 52), 5, 5);
}
void FileTag(QPainter& p, QColor c)
{
    QPainterPath f;
    // Page outline with the upper-right corner cut from (60, 12) to (76, 28); the filled label
    // sits in the lower half.
    f.moveTo(24, 12);
    f.lineTo(60, 12);
    f.lineTo(76, 28);
    f.lineTo(76, 88);
    f.lineTo(24, 88);
    f.closeSubpath();
    p.setPen(Stroke(c, 7));
    p.setBrush(Qt::NoBrush);
    p.drawPath(f);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(34, 54, 32, 16), 3, 3);
}
void Clock(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 8));
    p.setBrush(Qt::NoBrush);
    // The arc from 100 degrees over 300 leaves a gap between 40 and 100 degrees; the two hands
    // meet at (50, 52).
    p.drawArc(QRectF(18, 18, 64, 64), 100 * 16, 300 * 16);
    p.drawLine(QPointF(50, 32), QPointF(50, 52));
    p.drawLine(QPointF(50, 52), QPointF(64, 60));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // A filled triangle at the upper left serves as the arrowhead.
    QPainterPath head;
    head.moveTo(14, 30);
    head.lineTo(34, 22);
    head.lineTo(30, 42);
    head.closeSubpath();
    p.drawPath(head);
}
void Calendar(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 7));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(16, 22, 68, 62), 6, 6);
    p.drawLine(QPointF(16, 40), QPointF(84, 40));
    p.drawLine(QPointF(34, 12), QPointF(34, 28));
    p.drawLine(QPointF(66, 12), QPointF(66, 28));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Three columns at x 28, 44 and 60 and two rows at y 50 and 64 of 9 by 8 day squares, all
    // below the header line.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            p.drawRect(QRectF(28 + x * 16, 50 + y * 14, 9, 8));
}
void NoEntry(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 9));
    p.setBrush(Qt::NoBrush);
    // A ring of radius 32 crossed by a bar from lower left to upper right.
    p.drawEllipse(QPointF(50, 50), 32, 32);
    p.drawLine(QPointF(28, 72), QPointF(72, 28));
}
void Grid(QPainter& p, QColor c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Four 28-unit squares at 18 and 52, leaving a 6-unit gap between them.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            p.drawRoundedRect(QRectF(18 + x * 34, 18 + y * 34, 28, 28), 5, 5);
}
void Sliders(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 7));
    for (int i = 0; i < 3; ++i)
        p.drawLine(QPointF(18, 26 + i * 24), QPointF(82, 26 + i * 24));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Knob positions along the three tracks at y 26, 50 and 74.
    const qreal knobs[3] = {34, 66, 46};
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QPointF(knobs[i], 26 + i * 24), 9, 9);
}
void Sparkle(QPainter& p, QColor c)
{
    // Eight vertices every 45 degrees, alternating the full radius and 0.3 of it, make a
    // four-pointed star.
    auto star = [&](QPointF o, qreal r) {
        QPainterPath s;
        for (int i = 0; i < 8; ++i) {
            const qreal a = M_PI / 4 * i;
            const qreal rr = (i % 2 == 0) ? r : r * 0.3;
            const QPointF pt(o.x() + rr * qCos(a), o.y() + rr * qSin(a));
            if (i == 0)
                s.moveTo(pt);
            else
                s.lineTo(pt);
        }
        s.closeSubpath();
        p.drawPath(s);
    };
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // A large star at (44, 54) and a small one of radius 14 up to its right.
    star(QPointF(44, 54), 34);
    star(QPointF(76, 24), 14);
}
void Chart(QPainter& p, QColor c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // Three bars on a common base at y 84, of heights 28, 48 and 64.
    p.drawRect(QRectF(18, 56, 14, 28));
    p.drawRect(QRectF(40, 36, 14, 48));
    p.drawRect(QRectF(62, 20, 14, 64));
}
void Shield(QPainter& p, QColor c)
{
    QPainterPath s;
    // From the top point (50, 12) to the right shoulder, then curves down to the tip at (50, 88)
    // and back up to the left shoulder; closeSubpath draws the last edge back to the top.
    s.moveTo(50, 12);
    s.lineTo(82, 24);
    s.cubicTo(82, 58, 68, 78, 50, 88);
    s.cubicTo(32, 78, 18, 58, 18, 24);
    s.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(s);
}
void Check(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 13));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({QPointF(22, 52), QPointF(42, 72), QPointF(78, 30)}));
}
void Cross(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 13));
    p.drawLine(QPointF(28, 28), QPointF(72, 72));
    p.drawLine(QPointF(72, 28), QPointF(28, 72));
}
void Bang(QPainter& p, QColor c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(QRectF(42, 14, 16, 50), 5, 5);
    p.drawEllipse(QPointF(50, 80), 8, 8);
}
void Folder(QPainter& p, QColor c)
{
    QPainterPath f;
    // Folder with its tab: the top edge steps down from (40, 28) to (48, 36).
    f.moveTo(14, 28);
    f.lineTo(40, 28);
    f.lineTo(48, 36);
    f.lineTo(86, 36);
    f.lineTo(86, 80);
    f.lineTo(14, 80);
    f.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(f);
}
void Bin(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 7));
    p.setBrush(Qt::NoBrush);
    p.drawLine(QPointF(20, 26), QPointF(80, 26));
    p.drawLine(QPointF(40, 16), QPointF(60, 16));
    // The body is an open path from the lid down and back up, so nothing strokes across its top
    // except the separate lid line.
    QPainterPath b;
    b.moveTo(28, 26);
    b.lineTo(32, 86);
    b.lineTo(68, 86);
    b.lineTo(72, 26);
    p.drawPath(b);
    p.drawLine(QPointF(44, 40), QPointF(44, 74));
    p.drawLine(QPointF(56, 40), QPointF(56, 74));
}
void Monitor(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 7));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(14, 18, 72, 48), 5, 5);
    p.drawLine(QPointF(50, 66), QPointF(50, 80));
    p.drawLine(QPointF(32, 82), QPointF(68, 82));
}
void CdDisc(QPainter& p, QColor c)
{
    QPainterPath d;
    d.addEllipse(QPointF(50, 50), 36, 36);
    d.addEllipse(QPointF(50, 50), 9, 9);
    // Odd-even filling turns the inner circle into the centre hole.
    d.setFillRule(Qt::OddEvenFill);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(d);
}
void Floppy(QPainter& p, QColor c)
{
    QPainterPath d;
    d.addRoundedRect(QRectF(16, 16, 68, 68), 6, 6);
    d.addRect(QRectF(30, 16, 36, 22));
    d.addRect(QRectF(28, 54, 44, 30));
    // The shutter at the top and the label below are cut out of the square by odd-even filling.
    d.setFillRule(Qt::OddEvenFill);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(d);
}
void Mouse(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 7));
    p.setBrush(Qt::NoBrush);
    // A corner radius of 20 on a 40-wide rectangle rounds both ends fully.
    p.drawRoundedRect(QRectF(30, 14, 40, 72), 20, 20);
    p.drawLine(QPointF(50, 22), QPointF(50, 38));
}
void Bolt(QPainter& p, QColor c)
{
    QPainterPath b;
    // Six vertices zigzag from the top at (58, 10) to the tip at (40, 90) and back.
    b.moveTo(58, 10);
    b.lineTo(26, 56);
    b.lineTo(48, 56);
    b.lineTo(40, 90);
    b.lineTo(74, 42);
    b.lineTo(52, 42);
    b.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(b);
}
void Printer(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 7));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(30, 14, 40, 20));
    p.drawRoundedRect(QRectF(14, 34, 72, 34), 5, 5);
    // The paper below is filled over the outline of the body.
    p.setBrush(c);
    p.drawRect(QRectF(30, 58, 40, 26));
}
void Window(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 7));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(14, 18, 72, 64), 5, 5);
    p.setBrush(c);
    // A filled bar over the top 14 units forms the title strip.
    p.drawRect(QRectF(14, 18, 72, 14));
}
void Plug(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 8));
    // A stem with two branches; a disc, a square and a larger disc at the foot mark its ends.
    p.drawLine(QPointF(50, 14), QPointF(50, 86));
    p.drawLine(QPointF(50, 48), QPointF(28, 32));
    p.drawLine(QPointF(50, 60), QPointF(72, 44));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(28, 30), 7, 7);
    p.drawRect(QRectF(66, 36, 12, 12));
    p.drawEllipse(QPointF(50, 84), 8, 8);
}
void Warning(QPainter& p, QColor c)
{
    QPainterPath t;
    t.moveTo(50, 12);
    t.lineTo(90, 84);
    t.lineTo(10, 84);
    t.closeSubpath();
    p.setPen(Stroke(c, 6));
    p.setBrush(Qt::NoBrush);
    p.drawPath(t);
    p.save();
    // Bang scaled into the triangle: its bar maps to x 46..54 and y about 37.7..65.2, and its dot
    // to y 74, above the base at 84.
    p.translate(25, 30);
    p.scale(0.5, 0.55);
    Bang(p, c);
    p.restore();
}
void Note(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 8));
    // Two stems joined by a slanted beam; the filled 11 by 9 ellipses are the note heads.
    p.drawLine(QPointF(40, 70), QPointF(40, 20));
    p.drawLine(QPointF(40, 20), QPointF(74, 14));
    p.drawLine(QPointF(74, 14), QPointF(74, 62));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(32, 72), 11, 9);
    p.drawEllipse(QPointF(66, 64), 11, 9);
}
void Film(QPainter& p, QColor c)
{
    QPainterPath f;
    f.addRoundedRect(QRectF(14, 22, 72, 56), 5, 5);
    // Four sprocket holes at the top and four at the bottom, at x 20, 37, 54 and 71; odd-even
    // filling cuts them out of the strip.
    for (int i = 0; i < 4; ++i) {
        f.addRect(QRectF(20 + i * 17, 26, 9, 8));
        f.addRect(QRectF(20 + i * 17, 66, 9, 8));
    }
    f.setFillRule(Qt::OddEvenFill);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(f);
}
void Picture(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 7));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(14, 20, 72, 60), 5, 5);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    QPainterPath m;
    // A mountain outline resting on the frame's floor, then a sun disc in the upper right.
    m.moveTo(20, 74);
    m.lineTo(42, 46);
    m.lineTo(56, 62);
    m.lineTo(66, 52);
    m.lineTo(80, 74);
    m.closeSubpath();
    p.drawPath(m);
    p.drawEllipse(QPointF(66, 36), 6, 6);
}
void Document(QPainter& p, QColor c)
{
    // Document reuses the FileTag glyph unchanged.
    FileTag(p, c);
}
void Globe(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 6));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(50, 50), 34, 34);
    // The tall ellipse is one meridian and the line is the equator.
    p.drawEllipse(QRectF(34, 16, 32, 68));
    p.drawLine(QPointF(16, 50), QPointF(84, 50));
}
void Bubble(QPainter& p, QColor c)
{
    QPainterPath b;
    // A rounded body plus a tail from (30, 66) down to (26, 86) and back to (48, 66); simplified()
    // merges them into one filled outline.
    b.addRoundedRect(QRectF(14, 18, 72, 50), 12, 12);
    b.moveTo(30, 66);
    b.lineTo(26, 86);
    b.lineTo(48, 66);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(b.simplified());
}
void Envelope(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 7));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(14, 26, 72, 48));
    // The flap runs from both top corners down to (50, 54).
    p.drawPolyline(QPolygonF({QPointF(14, 26), QPointF(50, 54), QPointF(86, 26)}));
}
void Share(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 7));
    // Two links from the left node to the upper and lower right nodes; the nodes are drawn
    // afterwards, over the link ends.
    p.drawLine(QPointF(30, 50), QPointF(70, 26));
    p.drawLine(QPointF(30, 50), QPointF(70, 74));
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(30, 50), 11, 11);
    p.drawEllipse(QPointF(70, 26), 11, 11);
    p.drawEllipse(QPointF(70, 74), 11, 11);
}
void Arrow(QPainter& p, QColor c, bool left)
{
    p.setPen(Stroke(c, 12));
    p.setBrush(Qt::NoBrush);
    // A chevron pointing left (tip at x 32) or right (tip at x 68), spanning y 22 to 78.
    if (left)
        p.drawPolyline(QPolygonF({QPointF(60, 22), QPointF(32, 50), QPointF(60, 78)}));
    else
        p.drawPolyline(QPolygonF({QPointF(40, 22), QPointF(68, 50), QPointF(40, 78)}));
}
void Plus(QPainter& p, QColor c)
{
    // Plus and Minus share the 14-unit pen and the bar from 22 to 78, so the two marks match.
    p.setPen(Stroke(c, 14));
    p.drawLine(QPointF(50, 22), QPointF(50, 78));
    p.drawLine(QPointF(22, 50), QPointF(78, 50));
}
void Minus(QPainter& p, QColor c)
{
    p.setPen(Stroke(c, 14));
    p.drawLine(QPointF(22, 50), QPointF(78, 50));
}
void Person(QPainter& p, QColor c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QPointF(50, 32), 16, 16);
    // drawChord from 0 over 180 degrees keeps the upper half of an ellipse centred at (50, 82), so
    // the shoulders fill y 54 to 82.
    p.drawChord(QRectF(20, 54, 60, 56), 0, 180 * 16);
}
void Pie(QPainter& p, QColor c)
{
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    // The main pie starts at 90 degrees and runs 260, leaving a 100-degree gap from 350 round to
    // 90. The second slice covers 0 to 80 degrees of that gap and is shifted 6 right and 4 up.
    p.drawPie(QRectF(16, 16, 68, 68), 90 * 16, 260 * 16);
    p.drawPie(QRectF(22, 12, 68, 68), 0, 80 * 16);
}

// ------------------------------------------------------------------ tiles

// A rounded tile with a vertical gradient of the colour, a light sheen and
// the glyph in white.
QImage Tile(int size, QColor colour, const Glyph& glyph, qreal radiusFactor = 0.22)
{
    QImage img = Blank(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the one-pixel border falls on pixel centres and stays sharp.
    const QRectF r(0.5, 0.5, size - 1.0, size - 1.0);
    // Corner radius scales with the size: 0.22 of 48 is about 10.6 pixels.
    const qreal radius = size * radiusFactor;
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, colour.lighter(135));
    g.setColorAt(1, colour.darker(125));
    // The border grows with the tile: one pixel up to 48, and 80 / 48 ≈ 1.67 for the page headers.
    p.setPen(QPen(colour.darker(150), qMax(1.0, size / 48.0)));
    p.setBrush(g);
    p.drawRoundedRect(r, radius, radius);
    // Sheen on the upper half.
    QPainterPath top;
    // Sheen over roughly the upper half: for a 48-pixel tile it is inset about 2.9 at the sides
    // and 2.4 at the top, and ends about 25 pixels above the bottom.
    top.addRoundedRect(r.adjusted(size * 0.06, size * 0.05, -size * 0.06, -size * 0.52), radius * 0.8,
                       radius * 0.8);
    QLinearGradient sheen(r.topLeft(), QPointF(r.left(), r.top() + size * 0.5));
    sheen.setColorAt(0, QColor(255, 255, 255, 110));
    sheen.setColorAt(1, QColor(255, 255, 255, 10));
    p.fillPath(top, sheen);
    // The glyph's 100-unit box is scaled to the tile, moved in 12 units and shrunk to 0.76, so it
    // spans 12 to 88; for 48 pixels that is about 5.8 to 42.2.
    p.scale(size / 100.0, size / 100.0);
    p.translate(12, 12);
    p.scale(0.76, 0.76);
    glyph(p, Qt::white);
    return img;
}

// A small badge: a coloured disc with the glyph in white (lists, 16 to 32 px).
QImage Badge(int size, QColor colour, const Glyph& glyph)
{
    QImage img = Blank(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Highlight centred up and to the left, at 35% and 30% of the size, with a radius of 0.8 of
    // the size.
    QRadialGradient g(QPointF(size * 0.35, size * 0.3), size * 0.8);
    g.setColorAt(0, colour.lighter(140));
    g.setColorAt(1, colour.darker(115));
    // Border width is size / 32, which is one pixel from 16 to 32.
    p.setPen(QPen(colour.darker(150), qMax(1.0, size / 32.0)));
    p.setBrush(g);
    p.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
    // The glyph spans 17 to 83 of the 100-unit box (17 + 0.66 × 100), a wider margin than a tile's
    // 12.
    p.scale(size / 100.0, size / 100.0);
    p.translate(17, 17);
    p.scale(0.66, 0.66);
    glyph(p, Qt::white);
    return img;
}

// A bare glyph in a colour (tiny list marks).
QImage Mark(int size, QColor colour, const Glyph& glyph)
{
    QImage img = Blank(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // No margin: the glyph's 100-unit box fills the whole image, 11 pixels for the expand mark.
    p.scale(size / 100.0, size / 100.0);
    glyph(p, colour);
    return img;
}

// -------------------------------------------------------- frame and panels

void FramePieces()
{
    // The page area: deep blue with a soft light in the upper middle.
    {
        // Not from Blank: the fills below cover every pixel, so the page background is opaque.
        QImage img(256, 256, QImage::Format_ARGB32_Premultiplied);
        QPainter p(&img);
        QLinearGradient g(0, 0, 0, 256);
        g.setColorAt(0, QColor(0x1C, 0x40, 0x63));
        g.setColorAt(1, QColor(0x10, 0x27, 0x3E));
        p.fillRect(img.rect(), g);
        // A radial light centred at (128, 40), alpha 60 fading to 0 at radius 180, laid over the
        // vertical gradient.
        QRadialGradient light(QPointF(128, 40), 180);
        light.setColorAt(0, QColor(120, 190, 240, 60));
        light.setColorAt(1, QColor(120, 190, 240, 0));
        p.fillRect(img.rect(), light);
        Save(img, "images/Main/bg.png");
    }
    // Frame edges: a light rim along the top, a shade along the bottom, thin
    // side lines; transparent elsewhere so the theme's gradient shows.
    const int c = 14;
    // Builds one edge piece of the 14-pixel frame: a gradient from the outer edge inward, white
    // along the top and black along the bottom, fading to transparent.
    auto edge = [&](int w, int h, bool top, bool leftCorner, bool rightCorner) {
        QImage img = Blank(w, h);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // For the top the gradient runs from y 0 downward; for the bottom it runs from y h upward,
        // so it always starts at the outer edge.
        QLinearGradient g(0, top ? 0 : h, 0, top ? h : 0);
        g.setColorAt(0, top ? QColor(255, 255, 255, 90) : QColor(0, 0, 0, 70));
        g.setColorAt(1, QColor(255, 255, 255, 0));
        QPainterPath shape;
        shape.addRect(QRectF(0, 0, w, h));
        if (leftCorner || rightCorner) {
            QPainterPath outside;
            outside.addRect(QRectF(0, 0, w, h));
            QPainterPath round;
            // The rounded box is twice the piece's size and placed so that only one of its corners
            // lies inside: x 0 keeps its left corners, x -w its right; y 0 its top, y -h its
            // bottom. For upper_right the box (-14, 0, 28, 28) has its top-right corner at (14,
            // 0).
            const QRectF box(leftCorner ? 0 : -w, top ? 0 : -h, 2.0 * w, 2.0 * h);
            round.addRoundedRect(box, 8, 8);
            // Intersecting with the piece clips away everything outside that corner's curve.
            shape = outside.intersected(round);
        }
        p.fillPath(shape, g);
        p.setPen(QPen(top ? QColor(255, 255, 255, 120) : QColor(0, 0, 0, 90), 1));
        p.setBrush(Qt::NoBrush);
        if (leftCorner || rightCorner) {
            // The rim follows the same box shifted half a pixel, giving a crisp one-pixel line.
            const QRectF box(leftCorner ? 0.5 : -w + 0.5, top ? 0.5 : -h + 0.5, 2.0 * w, 2.0 * h);
            p.drawRoundedRect(box, 8, 8);
        } else {
            // Straight pieces get one line half a pixel inside the top or bottom edge.
            p.drawLine(QPointF(0, top ? 0.5 : h - 0.5), QPointF(w, top ? 0.5 : h - 0.5));
        }
        return img;
    };
    Save(edge(c, c, true, true, false), "images/Main/upper_left.png");
    Save(edge(c, c, true, false, true), "images/Main/upper_right.png");
    Save(edge(1, c, true, false, false), "images/Main/upper_stretch.png");
    Save(edge(c, c, false, true, false), "images/Main/lower_left.png");
    Save(edge(c, c, false, false, true), "images/Main/lower_right.png");
    Save(edge(1, c, false, false, false), "images/Main/lower_stretch.png");
    for (bool left : {true, false}) {
        // Side pieces are 6 by 1, with the gradient bright at the outer side (x 0 for the left
        // piece, x 6 for the right) and fading inward.
        QImage img = Blank(6, 1);
        QPainter p(&img);
        QLinearGradient g(left ? 0 : 6, 0, left ? 6 : 0, 0);
        g.setColorAt(0, QColor(255, 255, 255, 70));
        g.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(img.rect(), g);
        Save(img, left ? "images/Main/left_stretch.png" : "images/Main/right_stretch.png");
    }
    // Tabs: a rounded top; the active one brighter.
    for (bool active : {false, true}) {
        // Tab pieces are 35 high, and the side pieces are 8 wide.
        const int h = 35, side = 8;
        auto piece = [&](int w, int part) {
            QImage img = Blank(w, h);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            QLinearGradient g(0, 0, 0, h);
            g.setColorAt(0, active ? QColor(255, 255, 255, 150) : QColor(255, 255, 255, 60));
            g.setColorAt(1, active ? QColor(200, 235, 255, 70) : QColor(255, 255, 255, 15));
            // One rounded box, 27 wide (20 + 8 - 1) and 45 high, is shifted so each piece shows
            // its own part. Part 0 at x 0.5 keeps the left corners, part 2 at x -20 ends at 7 and
            // keeps the right corners, and part 1 spans -1 to 2 and shows no corner. At 45 high,
            // the bottom corners fall below the 35-pixel piece.
            QRectF box(part == 0 ? 0.5 : (part == 2 ? -20 : -1), 0.5, part == 1 ? w + 2 : 20 + w - 1, h + 10);
            // The active tab gets a stronger rim and a brighter fill.
            p.setPen(QPen(QColor(255, 255, 255, active ? 190 : 110), 1));
            p.setBrush(g);
            p.drawRoundedRect(box, 7, 7);
            return img;
        };
        const QString prefix = active ? "images/Main/Tabs/active_tab_" : "images/Main/Tabs/tab_";
        Save(piece(side, 0), prefix + "left.png");
        Save(piece(side, 2), prefix + "right.png");
        Save(piece(1, 1), prefix + "stretch.png");
    }
}

void Logo(const QString& rel, int w, int h)
{
    QImage img = Blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // The shield takes 80% of the height with a 10% margin: for 40 pixels it is 32 units square at
    // (4, 4), and the tick is drawn over it in the same transform.
    const qreal s = h * 0.8;
    p.save();
    p.translate(h * 0.1, h * 0.1);
    p.scale(s / 100.0, s / 100.0);
    Shield(p, QColor(255, 255, 255, 220));
    Check(p, kBlue);
    p.restore();
    // Bold text at 55% of the height (22 pixels for 40), placed right of the shield from x = h to
    // the right edge.
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(int(h * 0.55));
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(255, 255, 255, 230));
    p.drawText(QRectF(h * 1.0, 0, w - h, h), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Halvex"));
    Save(img, rel);
}

// The newsletter form's badge: on the form's light grey, so in colour: the
// shield with its tick above the product name.
void EmailLogo(const QString& rel, int size)
{
    QImage img = Blank(size, size);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Shield at 72% of the size, centred horizontally (x 14 for 100 pixels) from the top; the name
    // goes in the bottom 30%, from y 70, at 20 pixels.
    const qreal s = size * 0.72;
    p.save();
    p.translate((size - s) / 2, 0);
    p.scale(s / 100.0, s / 100.0);
    Shield(p, kBlue);
    Check(p, QColor(255, 255, 255));
    p.restore();
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(int(size * 0.2));
    f.setBold(true);
    p.setFont(f);
    p.setPen(kNavy);
    p.drawText(QRectF(0, size * 0.7, size, size * 0.3), Qt::AlignCenter, QStringLiteral("Halvex"));
    Save(img, rel);
}

void NavigationPieces()
{
    {
        // A 66 by 30 pill with radius 14, split into two halves by a divider at x 33.
        QImage img = Blank(66, 30);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 120), 1));
        p.setBrush(QColor(255, 255, 255, 40));
        p.drawRoundedRect(QRectF(0.5, 0.5, 65, 29), 14, 14);
        p.drawLine(QPointF(33, 5), QPointF(33, 25));
        Save(img, "images/Main/nav_bg.png");
    }
    for (bool left : {true, false}) {
        QImage img = Blank(22, 20);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // Scaling by 0.22 and 0.2 fits the 100-unit box into the 22 by 20 image.
        p.scale(0.22, 0.2);
        // Coloured, so the grey of a disabled button tells.
        Arrow(p, QColor(110, 205, 255), left);
        Save(img, left ? "images/Main/nav_back.png" : "images/Main/nav_forward.png");
    }
    // Round top buttons of the frame.
    struct State {
        const char* name;
        // Alpha of the outer colour; the centre uses alpha + 60, which gives 110, 160 and 130.
        int alpha;
        // Factor for QColor::darker: 100 keeps the colour, 120 darkens it, and 80, being below
        // 100, lightens it.
        int shade;
    } states[] = {{"normal", 50, 100}, {"over", 100, 120}, {"down", 70, 80}};
    // Each glyph is drawn in each of the three states, giving six files such as info_normal.png.
    for (const auto& [name, glyph] : {std::pair<const char*, Glyph>{"info", Info}, {"help", Question}}) {
        for (const State& s : states) {
            QImage img = Blank(31, 31);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            QRadialGradient g(QPointF(12, 10), 24);
            g.setColorAt(0, QColor(255, 255, 255, s.alpha + 60).darker(s.shade));
            g.setColorAt(1, QColor(120, 190, 240, s.alpha).darker(s.shade));
            p.setPen(QPen(QColor(255, 255, 255, 150), 1));
            p.setBrush(g);
            // A 26-pixel disc inset 2.5 pixels in the 31-pixel image.
            p.drawEllipse(QRectF(2.5, 2.5, 26, 26));
            p.translate(8, 8);
            // Glyph scaled to 15 pixels and moved to 8..23, around the image's centre at 15.5.
            p.scale(0.15, 0.15);
            glyph(p, Qt::white);
            Save(img, QString("images/top nav icons/%1_%2.png").arg(name, s.name));
        }
    }
}

void GlassPanel(const QString& rel, int w, int h, QColor top, QColor bottom, qreal radius)
{
    QImage img = Blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the 1.2-pixel rim sits on the panel's edge.
    const QRectF r(0.5, 0.5, w - 1.0, h - 1.0);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.setPen(QPen(QColor(255, 255, 255, 140), 1.2));
    p.setBrush(g);
    p.drawRoundedRect(r, radius, radius);
    QPainterPath shine;
    // The shine covers the upper half, inset 3 at the sides and top and ending at half the height;
    // for the 370 by 220 start panel it runs from y 3.5 to about 110.
    shine.addRoundedRect(r.adjusted(3, 3, -3, -h * 0.5), radius * 0.8, radius * 0.8);
    QLinearGradient s(r.topLeft(), QPointF(0, h * 0.5));
    s.setColorAt(0, QColor(255, 255, 255, 90));
    s.setColorAt(1, QColor(255, 255, 255, 8));
    p.fillPath(shine, s);
    Save(img, rel);
}

// The health meter: a caption line over three segments lit in the level's
// colour. The short form heads the home page; the long form sits left of
// the rating's sentence on the results page, which starts 157 pixels in.
void HealthMeter(const QString& rel, int w, int h, int level, bool withWord)
{
    // level: 0 unrated, 1 low, 2 medium, 3 high
    QImage img = Blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // Indexed by level. colours[0] never lights a segment, because level 0 lights none.
    const QColor colours[4] = {kGrey, kRed, kOrange, kGreen};
    const char* words[4] = {"Not rated", "Low", "Medium", "High"};
    QFont f(QStringLiteral("DejaVu Sans"));
    // The font is a quarter of the image height, at least 10 pixels: 14 for 56 and 11 for 44. The
    // caption line is 4 pixels taller than the font.
    f.setPixelSize(qMax(10, h / 4));
    f.setBold(true);
    p.setFont(f);
    const qreal textH = f.pixelSize() + 4;
    p.setPen(QColor(255, 255, 255, 230));
    QString caption = QStringLiteral("PC HEALTH");
    // With withWord the caption gains the level's word, so level 2 reads "PC HEALTH: Medium".
    if (withWord)
        caption += QStringLiteral(": ") + QString::fromLatin1(words[level]);
    p.drawText(QRectF(2, 0, w - 4, textH), Qt::AlignLeft | Qt::AlignVCenter, caption);
    const int segments = 3;
    // Segments start 2 below the caption and end 3 above the bottom; for 150 by 56 that gives
    // textH 18, top 20 and segH 33.
    const qreal gap = 4, top = textH + 2, segH = h - top - 3;
    // Three equal widths between 2-pixel side margins and two 4-pixel gaps: (150 - 4 - 8) / 3 =
    // 46, so the segments start at x 2, 52 and 102.
    const qreal segW = (w - 4 - gap * (segments - 1)) / segments;
    for (int i = 0; i < segments; ++i) {
        const QRectF r(2 + i * (segW + gap), top, segW, segH);
        // Segment i is lit when i < level: level 2 lights the first two in colours[2], and the
        // third stays pale.
        const bool lit = level > 0 && i < level;
        const QColor c = colours[level];
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, lit ? c.lighter(150) : QColor(255, 255, 255, 60));
        g.setColorAt(1, lit ? c.darker(105) : QColor(255, 255, 255, 25));
        p.setPen(QPen(QColor(255, 255, 255, 150), 1));
        p.setBrush(g);
        p.drawRoundedRect(r, segH * 0.35, segH * 0.35);
    }
    Save(img, rel);
}

// A feature button's glass: transparent above `top`, where the feature's
// icon stands out of the button.
void FeatureButtonGlass(const QString& rel, int w, int h, int top, QColor upper, QColor lower)
{
    QImage img = Blank(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The body starts at top + 0.5. For 165 by 80 with top 16 it runs from y 16.5 to 79.5, and the
    // rows above stay transparent.
    const QRectF r(0.5, top + 0.5, w - 1.0, h - top - 1.0);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, upper);
    g.setColorAt(1, lower);
    p.setPen(QPen(QColor(255, 255, 255, 140), 1.2));
    p.setBrush(g);
    p.drawRoundedRect(r, 10, 10);
    QPainterPath shine;
    // Shine over the upper half of the body only.
    shine.addRoundedRect(r.adjusted(3, 3, -3, -r.height() * 0.5), 8, 8);
    QLinearGradient sg(r.topLeft(), QPointF(0, r.top() + r.height() * 0.5));
    sg.setColorAt(0, QColor(255, 255, 255, 80));
    sg.setColorAt(1, QColor(255, 255, 255, 8));
    p.fillPath(shine, sg);
    Save(img, rel);
}

void StartAnimation()
{
    // 25 frames, saved as 1.png to 25.png.
    for (int frame = 1; frame <= 25; ++frame) {
        const int s = 96;
        QImage img = Blank(s, s);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        // A sweeping arc around the magnifier.
        const qreal start = -frame * (360.0 / 25.0);
        // A conical gradient, bright at its start angle and clear after half a turn. Used as the
        // pen's brush, it lights only part of the ring.
        QConicalGradient g(QPointF(s / 2.0, s / 2.0), start);
        g.setColorAt(0, QColor(120, 220, 255, 230));
        g.setColorAt(0.5, QColor(120, 220, 255, 0));
        g.setColorAt(1, QColor(120, 220, 255, 0));
        p.setPen(QPen(QBrush(g), 7));
        p.setBrush(Qt::NoBrush);
        // Ring inset 6 pixels and drawn 7 wide.
        p.drawEllipse(QRectF(6, 6, s - 12, s - 12));
        // The magnifier takes 60% of 96, which is 57.6 pixels, offset 19.2 on both axes so it is
        // centred.
        p.translate(s * 0.2, s * 0.2);
        p.scale(s * 0.6 / 100.0, s * 0.6 / 100.0);
        Magnifier(p, Qt::white);
        Save(img, QString("images/Start Anim/%1.png").arg(frame));
    }
}

void DefragCells()
{
    // Four cell kinds, each a 10-pixel rounded square with a lighter top and a darker border of
    // its colour.
    const std::pair<const char*, QColor> cells[] = {
        {"c_frag", kRed}, {"c_unfrag", kBlue}, {"c_unknown", QColor(0xB0, 0xB8, 0xC2)}, {"c_unmove", kGreen}};
    for (const auto& [name, colour] : cells) {
        QImage img = Blank(10, 10);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient g(0, 0, 0, 10);
        g.setColorAt(0, colour.lighter(135));
        g.setColorAt(1, colour.darker(110));
        p.setPen(QPen(colour.darker(140), 1));
        p.setBrush(g);
        p.drawRoundedRect(QRectF(0.5, 0.5, 9, 9), 2, 2);
        Save(img, QString("images/defrag/%1.png").arg(name));
    }
}

void HomeSettings()
{
    // The place of a slot: a dashed frame under the slot's icon and title,
    // 15 pixels into the 165 x 80 slot and ending at its bottom.
    QImage outline = Blank(150, 64);
    {
        QPainter p(&outline);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor(96, 128, 160, 200), 1.5, Qt::DashLine);
        p.setPen(pen);
        p.setBrush(QColor(255, 255, 255, 200));
        // Nearly opaque white fill inside a dashed 1.5-pixel outline of radius 9, inset by 1
        // pixel.
        p.drawRoundedRect(QRectF(1, 1, 148, 62), 9, 9);
    }
    Save(outline, "images/home settings/button_outline.png");
    // Numbered discs no_1 to no_6, each 24 pixels, with the digit centred in bold white.
    for (int i = 1; i <= 6; ++i) {
        QImage img = Blank(24, 24);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(kNavy.darker(120), 1));
        p.setBrush(kBlue);
        p.drawEllipse(QRectF(0.5, 0.5, 23, 23));
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(14);
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, 24, 24), Qt::AlignCenter, QString::number(i));
        Save(img, QString("images/home settings/no_%1.png").arg(i));
    }
}

void Glow()
{
    QImage img = Blank(60, 20);
    QPainter p(&img);
    QRadialGradient g(QPointF(30, 10), 30);
    g.setColorAt(0, QColor(200, 240, 255, 220));
    g.setColorAt(1, QColor(200, 240, 255, 0));
    // Scaling y by 1/3 squeezes a 60 by 60 logical square into the 60 by 20 image and turns the
    // round glow into an ellipse; the gradient centre at logical (30, 10) lands at a y of about
    // 3.3.
    p.scale(1, 20.0 / 60.0);
    p.fillRect(QRectF(0, 0, 60, 60), g);
    Save(img, "images/general/progress_glow.png");
}

} // namespace

int main(int argc, char** argv)
{
    // A QGuiApplication exists before any painting, since text drawn with QFont needs one.
    QGuiApplication app(argc, argv);
    // Without a folder it prints the usage and exits with 2; write failures in Save exit with 1
    // instead.
    if (argc < 2) {
        std::fprintf(stderr, "usage: tavlo_skingen <program folder>\n");
        return 2;
    }
    g_root = QString::fromLocal8Bit(argv[1]);

    // Each call draws and saves its own files, and none reads what another wrote.
    FramePieces();
    Logo("images/Main/bg_logo.png", 150, 40);
    EmailLogo("images/email_logo.png", 100);
    NavigationPieces();

    // Tabs of the main window.
    Save(Tile(24, kBlue, Magnifier), "images/tab icons/nav-scan.png");
    Save(Tile(24, kTeal, Gauge), "images/tab icons/nav-optimize.png");
    Save(Tile(24, kPurple, Disk), "images/tab icons/nav-disk.png");
    Save(Tile(24, kGrey, Gear), "images/tab icons/nav-settings.png");

    // Page headers (80) and home-screen feature buttons (64).
    struct Feature {
        const char* name;
        QColor colour;
        Glyph glyph;
    };
    // Each Feature holds a file-name part, a colour and a glyph; page headers are 80-pixel tiles.
    const Feature headers[] = {
        {"about", kBlue, Info},
        {"bho", kOrange, Puzzle},
        {"defrag", kPurple, Blocks},
        {"disk", kPurple, Disk},
        {"driver", kTeal, Chip},
        {"duplicate", kOrange, Pages},
        {"extmgr", kNavy, FileTag},
        {"optimize", kTeal, Gauge},
        {"process", kBlue, Cogs},
        {"restore", kGreen, Clock},
        {"settings", kGrey, Gear},
        {"startup", kGreen, Power},
        {"summary", kBlue, Chart},
        {"clean", kTeal, Sparkle},
        // The result pages of a scan.
        {"registry", kNavy, Cubes},
        {"processes", kBlue, Cogs},
        {"privacy", kPurple, Eye},
    };
    for (const Feature& f : headers)
        Save(Tile(80, f.colour, f.glyph), QString("images/buttons and headers/header_%1.png").arg(f.name));
    const Feature buttons[] = {
        {"bho_mgr", kOrange, Puzzle},
        {"defrag", kPurple, Blocks},
        {"defrag_schedule", kPurple, Calendar},
        {"driver", kTeal, Chip},
        {"duplicate", kOrange, Pages},
        {"extmgr", kNavy, FileTag},
        {"generalsettings", kGrey, Sliders},
        {"icons", kBlue, Grid},
        {"ignore", kRed, NoEntry},
        {"optimize", kTeal, Gauge},
        {"privacy", kPurple, Eye},
        {"process_mgr", kBlue, Cogs},
        {"registry", kNavy, Cubes},
        {"restore", kGreen, Clock},
        {"scansettings", kBlue, Magnifier},
        {"schedule", kGreen, Calendar},
        {"startup_mgr", kGreen, Power},
    };
    // 48 pixels: the icon stands over the top of a 165 x 80 feature button
    // and leaves the bottom lines to the caption.
    for (const Feature& f : buttons)
        Save(Tile(48, f.colour, f.glyph), QString("images/buttons and headers/button_%1.png").arg(f.name));
    Save(Tile(64, kPurple, Pie), "images/buttons and headers/vdb.png");
    const Feature settings[] = {
        {"defrag_schedule", kPurple, Calendar},
        {"general", kGrey, Sliders},
        {"icons", kBlue, Grid},
        {"ignore", kRed, NoEntry},
        {"privacy", kPurple, Eye},
        {"registry", kNavy, Cubes},
        {"scan", kBlue, Magnifier},
        {"schedule", kGreen, Calendar},
    };
    // Settings icons are 48-pixel tiles named settings_<name>.png.
    for (const Feature& f : settings)
        Save(Tile(48, f.colour, f.glyph), QString("images/buttons and headers/settings_%1.png").arg(f.name));
    // Normal and hover glass for a 165 by 80 feature button, clear above row 16; the hover glass
    // is tinted and more opaque.
    FeatureButtonGlass("images/buttons and headers/button.png", 165, 80, 16, QColor(255, 255, 255, 55),
                       QColor(255, 255, 255, 14));
    FeatureButtonGlass("images/buttons and headers/button_over.png", 165, 80, 16, QColor(160, 220, 255, 120),
                       QColor(90, 170, 230, 55));
    // The start panel, 370 by 220 with corner radius 22, in normal and hover forms.
    GlassPanel("images/buttons and headers/startbg.png", 370, 220, QColor(70, 150, 220, 150),
               QColor(20, 70, 130, 150), 22);
    GlassPanel("images/buttons and headers/startbg_over.png", 370, 220, QColor(100, 185, 245, 185),
               QColor(30, 95, 165, 175), 22);
    GlassPanel("images/detected_items.png", 200, 64, QColor(255, 255, 255, 50), QColor(255, 255, 255, 15),
               14);
    StartAnimation();

    // General list and page marks.
    Save(Mark(11, kNavy, Plus), "images/general/expand.png");
    // Like expand, an 11-pixel Mark with no disc, the glyph filling the image.
    Save(Mark(11, kNavy, Minus), "images/general/collapse.png");
    Save(Badge(16, kRed, Cross), "images/general/delete.png");
    Save(Mark(16, kGold, Folder), "images/general/open.png");
    Save(Mark(16, kGrey, Bin), "images/general/recycle.png");
    Save(Badge(16, kBlue, Check), "images/general/x.png");
    Glow();

    // Group images of the result and manager lists.
    const Feature groups[] = {
        {"bho", kOrange, Puzzle},           {"startup", kGreen, Power},
        {"dup_audio", kPurple, Note},       {"dup_doc", kBlue, Document},
        {"dup_image", kTeal, Picture},      {"dup_other", kGrey, Question},
        {"dup_video", kRed, Film},          {"ig_drivers", kTeal, Chip},
        {"ig_proc", kBlue, Cogs},           {"ig_reg", kNavy, Cubes},
        {"priv_3rd", kGrey, Window},        {"priv_browser", kBlue, Globe},
        {"priv_email", kOrange, Envelope},  {"priv_fs", kTeal, Share},
        {"priv_im", kGreen, Bubble},        {"priv_multi", kPurple, Note},
        {"priv_office", kNavy, Document},   {"priv_other", kGrey, Question},
        {"priv_windows", kBlue, Window},    {"reg_com", kNavy, Cubes},
        {"reg_uninstall", kRed, Bin},       {"reg_font", kPurple, Document},
        {"reg_dll", kTeal, Chip},           {"reg_apppath", kBlue, Folder},
        {"reg_help", kGreen, Question},     {"reg_startup", kGreen, Power},
        {"reg_filepath", kOrange, FileTag}, {"reg_shortcut", kBlue, Share},
        {"reg_empty", kGrey, Minus},        {"reg_extensions", kNavy, Grid},
        {"ig_privacy", kPurple, Eye},
    };
    // One 24-pixel badge per group name.
    for (const Feature& f : groups)
        Save(Badge(24, f.colour, f.glyph), QString("images/group/%1.png").arg(f.name));

    // Recommendation marks in three sizes.
    const Feature recommendations[] = {
        {"unknown", kGrey, Question}, {"system", kBlue, Gear},  {"userapp", kGreen, Person},
        {"unwanted", kOrange, Bang},  {"malware", kRed, Cross},
    };
    // Each mark comes in 16, 24 and 32 pixels, with the size appended to the name, as in
    // rec_malware16.png.
    for (const Feature& f : recommendations)
        for (int size : {16, 24, 32})
            Save(Badge(size, f.colour, f.glyph),
                 QString("images/list/recommendations/rec_%1%2.png").arg(f.name).arg(size));

    // Driver lists.
    const Feature drivers[] = {
        {"cd", kGrey, CdDisc},
        {"cpu", kTeal, Chip},
        {"disk", kPurple, Disk},
        {"display", kBlue, Monitor},
        {"floppy", kNavy, Floppy},
        {"mouse_key", kGrey, Mouse},
        {"other", kGrey, Question},
        {"power", kGold, Bolt},
        {"printer", kNavy, Printer},
        {"software", kBlue, Window},
        {"system", kGrey, Gear},
        {"usb", kTeal, Plug},
        {"driver_outdated", kOrange, Warning},
        {"driver_uptodate", kGreen, Check},
    };
    // 32-pixel badges for the driver classes and the two driver states.
    for (const Feature& f : drivers)
        Save(Badge(32, f.colour, f.glyph), QString("images/list/drivers/%1.png").arg(f.name));
    Save(Badge(16, kGrey, Question), "images/list/other.png");
    const Feature process[] = {{"startup", kGreen, Power},
                               {"BHO", kOrange, Puzzle},
                               {"Process", kBlue, Cogs},
                               {"other", kGrey, Question}};
    // 24-pixel badges for the process list.
    for (const Feature& f : process)
        Save(Badge(24, f.colour, f.glyph), QString("images/list/process/%1.png").arg(f.name));

    // Scan progress.
    Save(Badge(16, kGreen, Check), "images/progress/add_check.png");
    Save(Badge(16, kRed, Cross), "images/progress/add_error.png");
    Save(Badge(16, kGrey, Question), "images/progress/add_unknown.png");
    Save(Badge(32, kBlue, Magnifier), "images/progress/scan.png");
    Save(Badge(16, kNavy, Cubes), "images/progress/small_registry.png");
    Save(Badge(16, kTeal, Chip), "images/progress/small_driver.png");
    Save(Badge(16, kPurple, Eye), "images/progress/small_privacy.png");
    Save(Badge(16, kRed, Shield), "images/progress/small_md5.png");
    // 32-pixel tiles for the scanning page.
    Save(Tile(32, kNavy, Cubes), "images/scanning/registry.png");
    Save(Tile(32, kTeal, Chip), "images/scanning/driver.png");
    Save(Tile(32, kBlue, Cogs), "images/scanning/process.png");
    Save(Tile(32, kPurple, Eye), "images/scanning/privacy.png");

    // Results summary rows: green when clean, red when something was found.
    const std::pair<const char*, Glyph> rows[] = {{"malware", Shield}, {"privacy", Eye},
                                                  {"processes", Cogs}, {"registry", Cubes},
                                                  {"startup", Power},  {"drivers", Chip}};
    // Each row's glyph on a green and on a red 48-pixel tile.
    for (const auto& [name, glyph] : rows) {
        Save(Tile(48, kGreen, glyph), QString("images/results page/%1_green.png").arg(name));
        Save(Tile(48, kRed, glyph), QString("images/results page/%1_red.png").arg(name));
    }

    // Health rating of the home page.
    const char* levels[] = {"unrated", "low", "medium", "high"};
    // For each level from 0 to 3: a 150 by 56 meter without the word, and a 170 by 44 meter whose
    // name ends in _short and whose caption carries the word.
    for (int i = 0; i < 4; ++i) {
        HealthMeter(QString("images/health rating/halvex_%1.png").arg(levels[i]), 150, 56, i, false);
        HealthMeter(QString("images/health rating/halvex_%1_short.png").arg(levels[i]), 170, 44, i, true);
    }

    DefragCells();
    HomeSettings();

    // The notification-area icons by what the last scan found: none yet,
    // problems, nothing, malware.
    Save(Tile(32, kBlue, Shield), "images/tray/icon128.png");
    Save(Tile(32, kOrange, Bang), "images/tray/icon334.png");
    Save(Tile(32, kGreen, Check), "images/tray/icon335.png");
    Save(Tile(32, kRed, Shield), "images/tray/icon336.png");

    // Reports how many images Save wrote.
    std::printf("skingen: %d images\n", g_written);
    return 0;
}
