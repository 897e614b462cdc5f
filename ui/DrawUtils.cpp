// DrawUtils.cpp - rounded paths, glass, marks, images and themed text.
#include "ui/DrawUtils.h"

#include "ui/ThemeColors.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// Strokes are centred on pixel centres: a line at x = 5 covers column 5.
constexpr qreal kStrokeOffset = 0.5;

// Converts a GDI colour value to a QColor through its ARGB form. Every parameter named with Gdi
// below goes through this conversion, while the Argb parameters go straight to ArgbColor.
QColor Gdi(DWORD colorref)
{
    return ArgbColor(GdiToArgb(colorref));
}

// Shifts the painter by half a pixel for its lifetime and shifts it back on destruction, so a
// one-pixel stroke on integer coordinates fills whole pixels. It holds a reference, so the painter
// must outlive it, and it must be destroyed before any restore that the caller expects to see the
// unshifted transform.
struct StrokeScope {
    explicit StrokeScope(QPainter& g) : g_(g) { g_.translate(kStrokeOffset, kStrokeOffset); }
    ~StrokeScope() { g_.translate(-kStrokeOffset, -kStrokeOffset); }
    QPainter& g_;
};

// Interpolates straight (not premultiplied) ARGB components.
QRgb Lerp(DWORD a, DWORD b, qreal t)
{
    // Takes the byte at the given shift from each colour and moves from a towards b by t,
    // rounding. For example 0x40 to 0xC0 at t = 0.25 gives 64 + 32 = 96. The final mask keeps the
    // result within one byte.
    auto ch = [&](int shift) {
        const qreal x = qreal((a >> shift) & 0xFF), y = qreal((b >> shift) & 0xFF);
        return int(std::lround(x + (y - x) * t)) & 0xFF;
    };
    // Red, green and blue come from bits 16, 8 and 0, and alpha from bit 24, matching the ARGB
    // layout of the DWORD colours.
    return qRgba(ch(16), ch(8), ch(0), ch(24));
}

// Maps position through the piecewise-linear curve given by matching (positions, factors) pairs,
// with positions expected in ascending order. With positions {0, 0.2, 1} and factors {0, 0.9, 1},
// position 0.1 gives 0.45, and 0.6 gives 0.9 + 0.1 × 0.5 = 0.95.
qreal BlendFactor(qreal position, const std::vector<qreal>& positions, const std::vector<qreal>& factors)
{
    // With fewer than two stops, or mismatched lengths (the empty defaults included), the curve is
    // the identity.
    if (positions.size() < 2 || positions.size() != factors.size())
        return position;
    if (position <= positions.front())
        return factors.front();
    for (std::size_t i = 1; i < positions.size(); ++i) {
        if (position <= positions[i]) {
            const qreal span = positions[i] - positions[i - 1];
            // Two equal positions give a zero span. Taking t = 1 then avoids a division by zero
            // and yields the upper stop's factor.
            const qreal t = span > 0 ? (position - positions[i - 1]) / span : 1.0;
            return factors[i - 1] + (factors[i] - factors[i - 1]) * t;
        }
    }
    // Positions beyond the last stop hold the last factor.
    return factors.back();
}

// The glass sequence shared by header, button and disabled glass.
void DrawGlass(QPainter& g, int left, int top, int right, int bottom, DWORD bodyTop, DWORD bodyBottom,
               DWORD sheen1, DWORD sheen2, bool thinBorder)
{
    // Below these sizes the panel rectangle would have no area. The panel P is inset 3 on the left
    // and shrunk 4 wide and 3 tall, which leaves room for the shadow. For example, (0, 0, 100, 30)
    // gives P = (3, 0, 96, 27).
    const qreal W = right - left, H = bottom - top;
    if (W <= 4 || H <= 3)
        return;
    // The single restore at the end undoes the clip, pen and brush changes made in between.
    g.save();
    const QRectF P(left + 3, top, W - 4, H - 3);

    // 1. Shadow: the band between the two rectangles along the left and bottom.
    QPainterPath shadow;
    // With odd-even filling, the area where the two rectangles overlap cancels. In the example
    // above, only columns 0–3 and rows 27–30 of the outer rectangle are filled.
    shadow.setFillRule(Qt::OddEvenFill);
    shadow.addRect(QRectF(left + 3, top, W - 7, H - 3));
    shadow.addRect(QRectF(left, top, W - 4, H));
    g.fillPath(shadow, MakeLinearGradient(QRectF(left, top, W - 4, H), GradientMode::BackwardDiagonal,
                                          0x05000000, 0x14000000));

    // 2. Clip to the panel.
    g.setClipRect(P);

    // 3. Sheen brush and pen.
    QLinearGradient sheen = MakeLinearGradient(QRectF(P.x(), P.y(), P.width() / 2, P.height() / 2),
                                               GradientMode::ForwardDiagonal, sheen1, sheen2);
    // The gradient spans only the top-left quarter of P; reflecting it repeats the sheen1/sheen2
    // ramp mirrored across the whole border.
    sheen.setSpread(QGradient::ReflectSpread);

    // 4. Body.
    g.fillRect(P, MakeLinearGradient(P, GradientMode::Vertical, bodyTop, bodyBottom));

    // 5. Inner light.
    QPainterPath inner;
    inner.addRect(P);
    // The centre colour holds over 90% of the half-width and 80% of the half-height around the
    // middle, then blends into the surround colour at the edges.
    FillPathGradient(g, inner, P.center(), 0x00FFFFFF, 0x0FFFFFFF, 0.9, 0.8);

    // 6. Border.
    g.setBrush(Qt::NoBrush);
    // The thin pen is centred on a rectangle inset by 1 and clipped to that rectangle, so only its
    // inner half shows. The clip then returns to P for the shine.
    if (thinBorder) {
        const QRectF thin(P.x() + 1, P.y() + 1, P.width() - 2, P.height() - 2);
        g.setClipRect(thin);
        g.setPen(QPen(QBrush(sheen), 0.5));
        g.drawRect(thin);
        g.setClipRect(P);
    } else {
        // The wide pen straddles P's edges, and the clip to P cuts off its outer half.
        g.setPen(QPen(QBrush(sheen), 1.9));
        g.drawRect(P);
    }

    // 7. Shine: the part of the panel above the ellipse's curve.
    QPainterPath shine;
    // Odd-even filling of the ellipse plus P lights the parts of P that lie outside the ellipse.
    // The ellipse starts a sixth of the height down, so what shows is the band above its curve.
    // The clip removes the ellipse's parts outside P.
    shine.setFillRule(Qt::OddEvenFill);
    shine.addEllipse(QRectF(P.x() - 20, P.y() + P.height() / 6, 2 * P.width(), 1.5 * P.height()));
    shine.addRect(P);
    // Horizontal white gradient that fades from left to right.
    g.fillPath(shine, MakeLinearGradient(P, GradientMode::Horizontal, 0x41FFFFFF, 0x05FFFFFF));

    // 8. The caller's clip again.
    g.restore();
}

// State 0 draws nothing, state 2 draws a filled square, and any other value draws a check stroke.
void DrawMark(QPainter& g, const QRectF& r, int state, DWORD markGdi)
{
    if (state == 0)
        return;
    // The check points are fractions of the box; in a 16×16 box they are (2.4, 7.2), (5.6, 12) and
    // (13.6, 4).
    const qreal l = r.left(), t = r.top(), w = r.width(), h = r.height();
    g.save();
    if (state == 2) {
        // The square runs from 3 in on the top and left to 6 in from the right and bottom. A 16×16
        // box gives a 7×7 square.
        g.fillRect(QRectF(QPointF(l + 3, t + 3), QPointF(r.right() - 6, r.bottom() - 6)), Gdi(markGdi));
    } else {
        QPen pen(Gdi(markGdi), 1.8);
        // Flat caps and mitred joins keep the check's ends and its corner sharp.
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        g.setPen(pen);
        g.setBrush(Qt::NoBrush);
        const QPointF pts[3] = {
            {l + 0.15 * w, t + 0.45 * h}, {l + 0.35 * w, t + 0.75 * h}, {l + 0.85 * w, t + 0.25 * h}};
        g.drawPolyline(pts, 3);
    }
    g.restore();
}

// Hot-key prefixes: "&x" marks x; "&&" is a literal "&".
QString StripPrefix(const QString& in, int* marked)
{
    QString out;
    // -1 means no marked character. It is only written when a pointer is given.
    if (marked != nullptr)
        *marked = -1;
    for (int i = 0; i < in.size(); ++i) {
        // An '&' followed by another character is dropped and that character is kept. A trailing
        // lone '&' stays as text. For example, "Sa&ve && Exit" becomes "Save & Exit" with marked =
        // 2.
        if (in[i] == QLatin1Char('&') && i + 1 < in.size()) {
            ++i;
            // Only the first marked character is recorded. Its index counts characters of the
            // output, not of the input.
            if (in[i] != QLatin1Char('&') && marked != nullptr && *marked < 0)
                *marked = out.size();
        }
        out += in[i];
    }
    return out;
}

} // namespace

// ------------------------------------------------------------------ gradients

QLinearGradient MakeLinearGradient(const QRectF& r, GradientMode mode, DWORD startArgb, DWORD endArgb)
{
    // For the axis modes, the ends are two corners of r. The start colour sits at a and the end
    // colour at b.
    QPointF a, b;
    const qreal w = r.width(), h = r.height();
    switch (mode) {
    case GradientMode::Horizontal:
        a = r.topLeft();
        b = r.topRight();
        break;
    case GradientMode::Vertical:
        a = r.topLeft();
        b = r.bottomLeft();
        break;
    case GradientMode::ForwardDiagonal:
    case GradientMode::BackwardDiagonal: {
        // The colour is constant along lines parallel to the other diagonal,
        // whatever the rectangle's aspect.
        const qreal k = (w * w + h * h) > 0 ? 2 * w * h / (w * w + h * h) : 0;
        if (mode == GradientMode::ForwardDiagonal) {
            a = r.topLeft();
            b = a + QPointF(h * k, w * k);
        } else {
            // The backward diagonal mirrors this, running from the top-right corner towards the
            // bottom-left.
            a = r.topRight();
            b = a + QPointF(-h * k, w * k);
        }
        break;
    }
    }
    QLinearGradient gradient(a, b);
    gradient.setColorAt(0, ArgbColor(startArgb));
    gradient.setColorAt(1, ArgbColor(endArgb));
    return gradient;
}

// Renders the gradient pixel by pixel into an image covering the path's bounds, then draws that
// image clipped to the path. The centre colour holds inside a focus rectangle around c, sized as
// focusX and focusY fractions of the distances to the bounds. Outside it, the colour blends to the
// surround colour at the edge, reshaped by the optional positions/factors curve.
void FillPathGradient(QPainter& g, const QPainterPath& path, QPointF c, DWORD centreArgb, DWORD surroundArgb,
                      qreal focusX, qreal focusY, const std::vector<qreal>& positions,
                      const std::vector<qreal>& factors)
{
    const QRectF bounds = path.boundingRect();
    // An empty bounding box draws nothing.
    if (bounds.isEmpty())
        return;
    // toAlignedRect rounds the bounds outward to whole pixels. Each pixel is then sampled at its
    // centre, hence the +0.5.
    const QRect pixels = bounds.toAlignedRect();
    // Straight (non-premultiplied) ARGB, which matches how Lerp interpolates.
    QImage img(pixels.size(), QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        const qreal py = pixels.top() + y + 0.5;
        const qreal dy = py - c.y();
        // The half-extent is measured on the side of c where the pixel lies, so c may sit
        // off-centre (as in FillRadialGlowAt) and each side still reaches 1 at its own edge.
        const qreal hy = dy >= 0 ? bounds.bottom() - c.y() : c.y() - bounds.top();
        for (int x = 0; x < img.width(); ++x) {
            const qreal px = pixels.left() + x + 0.5;
            const qreal dx = px - c.x();
            const qreal hx = dx >= 0 ? bounds.right() - c.x() : c.x() - bounds.left();
            // A zero half-extent puts any off-centre pixel far beyond the edge (1e9) instead of
            // dividing by zero.
            const qreal ux = hx > 0 ? std::abs(dx) / hx : (dx == 0 ? 0 : 1e9);
            const qreal uy = hy > 0 ? std::abs(dy) / hy : (dy == 0 ? 0 : 1e9);
            // Taking the larger axis gives rectangular contours rather than elliptical ones.
            const qreal u = std::max(ux, uy); // where the point lies towards the edge
            qreal t = 0;                      // 0 at the focus, 1 at the edge
            if (u > 0) {
                const qreal vx = focusX > 0 ? ux / focusX : (dx == 0 ? 0 : 1e9);
                const qreal vy = focusY > 0 ? uy / focusY : (dy == 0 ? 0 : 1e9);
                const qreal v = std::max(vx, vy);
                if (v > 1) {
                    const qreal outer = 1 / std::min(u, qreal(1e9)), innerEdge = 1 / v;
                    // 1/u and 1/v scale the pixel's offset to the edge and to the focus boundary,
                    // so t is its fraction of the way between them. With focus 0.5 and (ux, uy) =
                    // (0.75, 0.25): u = 0.75, v = 1.5, outer = 1.333, innerEdge = 0.667, t = 0.5.
                    // With a zero focus, innerEdge ≈ 0 and t ≈ u.
                    t = outer > innerEdge ? (1 - innerEdge) / (outer - innerEdge) : 1;
                    // Pixels of the aligned rectangle can lie slightly beyond the bounds (u > 1),
                    // which would push t past 1.
                    t = std::clamp(t, qreal(0), qreal(1));
                }
            }
            // t = 1 maps through 1 − t = 0 to the surround colour, and t = 0 to the centre colour.
            const qreal f = BlendFactor(1 - t, positions, factors);
            line[x] = Lerp(surroundArgb, centreArgb, f);
        }
    }
    g.save();
    // Intersecting with the path keeps the caller's own clip in force as well; the restore removes
    // both.
    g.setClipPath(path, Qt::IntersectClip);
    g.drawImage(pixels.topLeft(), img);
    g.restore();
}

// ---------------------------------------------------------- paths and shapes

void AddRoundRectPath(QPainterPath& path, qreal x, qreal y, qreal w, qreal h, qreal d, int corners)
{
    // Angles as the arcs are given (clockwise on screen from the x axis);
    // the painter counts them the other way round.
    bool first = true;
    // d is the corner diameter. The first corner starts the path with arcMoveTo; each arcTo also
    // draws a straight edge from the current point to the arc's start. Angles are negated and
    // swept by −90 so the corners run clockwise on screen: top-left, top-right, bottom-right,
    // bottom-left.
    auto arc = [&](qreal ax, qreal ay, qreal start) {
        const QRectF square(ax, ay, d, d);
        if (first) {
            path.arcMoveTo(square, -start);
            first = false;
        }
        path.arcTo(square, -start, -90);
    };
    // A square corner is a one-unit step along the next edge from the exact corner. This keeps the
    // corner sharp and gives the following arc or line a point to connect from.
    auto line = [&](QPointF a, QPointF b) {
        if (first) {
            path.moveTo(a);
            first = false;
        } else {
            path.lineTo(a);
        }
        path.lineTo(b);
    };
    if (corners & kCornerTopLeft)
        arc(x, y, 180);
    else
        line({x, y}, {x + 1, y});
    if (corners & kCornerTopRight)
        arc(x + w - d, y, 270);
    else
        line({x + w, y}, {x + w, y + 1});
    if (corners & kCornerBottomRight)
        arc(x + w - d, y + h - d, 0);
    else
        line({x + w, y + h}, {x + w - 1, y + h});
    if (corners & kCornerBottomLeft)
        arc(x, y + h - d, 90);
    else
        line({x, y + h}, {x, y + h - 1});
    // Closing the subpath draws the left edge back to the starting corner.
    path.closeSubpath();
}

QPainterPath CreateRoundRectPath(int x1, int y1, int x2, int y2, int d)
{
    // Sorting the coordinates lets the two corners come in either order.
    const qreal left = std::min(x1, x2), right = std::max(x1, x2);
    const qreal top = std::min(y1, y2), bottom = std::max(y1, y2);
    QPainterPath path;
    const QRectF tr(right - d, top, d, d), br(right - d, bottom - d, d, d), bl(left, bottom - d, d, d),
        tl(left, top, d, d);
    // The path starts at the top of the top-right arc, goes clockwise through all four corners,
    // and its last line ends back at that start point.
    path.arcMoveTo(tr, -270);
    path.arcTo(tr, -270, -90);
    path.arcTo(br, 0, -90);
    path.arcTo(bl, -90, -90);
    path.arcTo(tl, -180, -90);
    path.lineTo(left + d, top);
    path.lineTo(right - d / 2.0, top);
    return path;
}

void DrawRoundRectFrame(QPainter& g, const RECT& r, int d, DWORD gdiColor, qreal penWidth, int corners)
{
    g.save();
    StrokeScope stroke(g);
    g.setPen(QPen(Gdi(gdiColor), penWidth));
    g.setBrush(Qt::NoBrush);
    // A zero diameter or an empty corner mask falls back to a plain rectangle.
    if (d != 0 && corners != 0) {
        QPainterPath path;
        AddRoundRectPath(path, r.left, r.top, r.Width(), r.Height(), d, corners);
        g.drawPath(path);
    } else {
        // Shrinking by 1 keeps a one-pixel pen inside r's pixels, given the half-pixel shift.
        g.drawRect(QRectF(r.left, r.top, r.Width() - 1, r.Height() - 1));
    }
    g.restore();
}

void FillRoundRect(QPainter& g, qreal x, qreal y, qreal w, qreal h, qreal d, const QBrush& brush, int corners)
{
    if (d != 0 && corners != 0) {
        QPainterPath path;
        AddRoundRectPath(path, x, y, w, h, d, corners);
        g.fillPath(path, brush);
    } else {
        // Fills use the exact geometry with no half-pixel shift, unlike the frame and stroke
        // functions.
        g.fillRect(QRectF(x, y, w, h), brush);
    }
}

void FillRoundRectSolid(QPainter& g, const RECT& r, int d, DWORD gdiColor, int corners)
{
    FillRoundRect(g, r.left, r.top, r.Width(), r.Height(), d, QBrush(Gdi(gdiColor)), corners);
}

void DrawRoundRectPanel(QPainter& g, qreal x, qreal y, qreal w, qreal h, qreal d, DWORD fillArgb,
                        DWORD penArgb, qreal penWidth, int corners)
{
    QPainterPath path;
    if (d != 0 && corners != 0)
        AddRoundRectPath(path, x, y, w, h, d, corners);
    else
        path.addRect(QRectF(x, y, w, h));
    // The fill uses the unshifted path, while the stroke below is shifted half a pixel inside
    // save/restore.
    g.fillPath(path, QBrush(ArgbColor(fillArgb)));
    g.save();
    StrokeScope stroke(g);
    g.strokePath(path, QPen(ArgbColor(penArgb), penWidth));
    g.restore();
}

void FillRadialGlow(QPainter& g, const RECT& r, int d, DWORD edgeGdi, DWORD centreGdi, int corners)
{
    // Centred glow whose centre colour holds across 98% of the half-width but only 10% of the
    // half-height, so the fade runs mainly towards the top and bottom.
    FillRadialGlowAt(g, r, d, edgeGdi, centreGdi, corners, 0.5, 0.5, 0.98, 0.1);
}

void FillRadialGlowAt(QPainter& g, const RECT& r, int d, DWORD edgeGdi, DWORD centreGdi, int corners,
                      qreal fx, qreal fy, qreal focusX, qreal focusY)
{
    QPainterPath path;
    if (d != 0 && corners != 0)
        AddRoundRectPath(path, r.left, r.top, r.Width(), r.Height(), d, corners);
    else
        path.addRect(QRectF(r.left, r.top, r.Width(), r.Height()));
    // fx and fy place the glow centre as fractions of r. Note that the centre colour is passed
    // before the edge colour.
    const QPointF centre(r.left + r.Width() * fx, r.top + r.Height() * fy);
    FillPathGradient(g, path, centre, GdiToArgb(centreGdi), GdiToArgb(edgeGdi), focusX, focusY);
}

// ------------------------------------------------------------------- marks

void DrawCheckGlyph(QPainter& g, const RECT& r, int state, DWORD edgeGdi, DWORD borderGdi, DWORD centreGdi,
                    DWORD markGdi)
{
    // A colour equal to kNone skips the glow or the border; the mark is always drawn according to
    // state.
    constexpr DWORD kNone = 0xFF000000;
    if (centreGdi != kNone)
        FillRadialGlowAt(g, r, 2, edgeGdi, centreGdi, kCornersAll, 0.12, 0.12, 0.3, 0.3);
    if (borderGdi != kNone)
        DrawRoundRectFrame(g, r, 6, borderGdi, 1, kCornersAll);
    DrawMark(g, QRectF(r.left, r.top, r.Width(), r.Height()), state, markGdi);
}

void DrawCheckBox(QPainter& g, const RECT& r, int state, DWORD fillGdi, DWORD borderGdi, DWORD markGdi)
{
    // Everything is drawn one pixel inside r. The border rectangle is one smaller again so its
    // one-pixel pen stays inside the fill.
    const QRectF inner(r.left + 1, r.top + 1, r.Width() - 2, r.Height() - 2);
    g.fillRect(inner, Gdi(fillGdi));
    g.save();
    {
        // The block ends the half-pixel shift before restore, and DrawMark then works in unshifted
        // coordinates.
        StrokeScope stroke(g);
        g.setPen(QPen(Gdi(borderGdi), 1));
        g.setBrush(Qt::NoBrush);
        g.drawRect(QRectF(inner.x(), inner.y(), inner.width() - 1, inner.height() - 1));
    }
    g.restore();
    DrawMark(g, inner, state, markGdi);
}

void DrawRadioButton(QPainter& g, int left, int top, int right, int bottom, bool checked, DWORD fillGdi,
                     DWORD borderGdi, DWORD dotGdi)
{
    const QRectF r(left, top, right - left, bottom - top);
    g.save();
    g.setPen(Qt::NoPen);
    g.setBrush(Gdi(fillGdi));
    g.drawEllipse(r);
    g.setBrush(Qt::NoBrush);
    g.setPen(QPen(Gdi(borderGdi), 1));
    // Insetting by half a pixel keeps the one-pixel border within r.
    g.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    if (checked) {
        g.setPen(Qt::NoPen);
        g.setBrush(Gdi(dotGdi));
        // The dot is inset 3 on every side.
        g.drawEllipse(QRectF(r.x() + 3, r.y() + 3, r.width() - 6, r.height() - 6));
    }
    g.restore();
}

// -------------------------------------------------------------------- glass

void DrawHeaderGlass(QPainter& g, int left, int top, int right, int bottom, bool highlighted)
{
    // Highlighting swaps the theme's highlight gradient in for the normal one and uses a brighter
    // sheen.
    const CThemeColors& t = Theme();
    if (highlighted)
        DrawGlass(g, left, top, right, bottom, t.dlg.top_bg_hl_start, t.dlg.top_bg_hl_end, 0x37FFFFFF,
                  0xFAFFFFFF, false);
    else
        DrawGlass(g, left, top, right, bottom, t.dlg.top_bg_start, t.dlg.top_bg_end, 0x05FFFFFF, 0xB9FFFFFF,
                  false);
}

void DrawGlassButtonBody(QPainter& g, int left, int top, int right, int bottom, bool hover, bool thinBorder,
                         DWORD topArgb, DWORD bottomArgb)
{
    // Hover uses the same brighter sheen as a highlighted header. The body colours always come
    // from the caller.
    if (hover)
        DrawGlass(g, left, top, right, bottom, topArgb, bottomArgb, 0x37FFFFFF, 0xFAFFFFFF, thinBorder);
    else
        DrawGlass(g, left, top, right, bottom, topArgb, bottomArgb, 0x05FFFFFF, 0xB9FFFFFF, thinBorder);
}

void DrawGlassDisabled(QPainter& g, int left, int top, int right, int bottom)
{
    // A fixed translucent grey body with the normal sheen.
    DrawGlass(g, left, top, right, bottom, 0xBF7A7A7A, 0xBF999999, 0x05FFFFFF, 0xB9FFFFFF, false);
}

// Returns the same body rectangle that DrawGlassPanel fills, without drawing, so contents can be
// laid out inside it. For example, (0, 0, 200, 100) with a shadow gives (3, 0, 199, 97).
RECT GlassPanelInnerRect(int left, int top, int right, int bottom, bool shadow)
{
    const qreal W = right - left, H = bottom - top;
    const QRectF B = shadow ? QRectF(left + 3, top, W - 4, H - 3) : QRectF(left, top, W, H);
    return RECT{LONG(B.left()), LONG(B.top()), LONG(B.left() + B.width()), LONG(B.top() + B.height())};
}

RECT DrawGlassPanel(QPainter& g, int left, int top, int right, int bottom, bool shadow, bool border)
{
    const qreal W = right - left, H = bottom - top;
    const QRectF B = shadow ? QRectF(left + 3, top, W - 4, H - 3) : QRectF(left, top, W, H);
    // A panel with no area draws nothing but still reports its rectangle.
    if (B.width() <= 0 || B.height() <= 0)
        return RECT{LONG(B.left()), LONG(B.top()), LONG(B.left() + B.width()), LONG(B.top() + B.height())};
    const CThemeColors& t = Theme();
    g.save();
    QPainterPath body;
    // Body corner diameter 10. The shadow below uses 12 for its outer outline.
    AddRoundRectPath(body, B.x(), B.y(), B.width(), B.height(), 10, kCornersAll);

    if (shadow) {
        const QRectF O(left, top, W - 4, H);
        QPainterPath shade;
        shade.setFillRule(Qt::OddEvenFill);
        shade.addRect(QRectF(left + 3, top, W - 7, H - 3));
        // With odd-even filling, the rectangle and the larger rounded outline cancel where they
        // overlap, leaving a shadow band on the left and bottom as in DrawGlass.
        AddRoundRectPath(shade, O.x(), O.y(), O.width(), O.height(), 12, kCornersAll);
        g.fillPath(shade, MakeLinearGradient(O, GradientMode::BackwardDiagonal, 0x05000000, 0x14000000));
    }

    // Clipping to the body keeps the fill, edge light and inner half of the border inside the
    // rounded shape; the restore removes the clip.
    g.setClipPath(body, Qt::IntersectClip);
    g.fillPath(body, MakeLinearGradient(B, GradientMode::Vertical, t.dlg.top_bg_start, t.dlg.top_bg_end));

    // Edge light: the highlight colour lines the inner edge over about 15
    // pixels and fades towards the middle.
    const qreal minSide = std::min(B.width(), B.height());
    // edge is 15 pixels as a fraction of the shorter side, capped at 1. A 60-pixel side gives
    // 0.25; sides of 15 or less give 1.
    const qreal edge = minSide > 0 ? std::min(qreal(1), 15 / minSide) : 1;
    // With zero focus, t grows linearly from the centre (shifted 20 down) to the edge.
    // BlendFactor(1 − t) then gives 0 at the edge (full highlight colour), 0.9 at position edge,
    // and 1 at the centre (full centre colour).
    FillPathGradient(g, body, QPointF(B.x() + B.width() / 2, B.y() + 20 + B.height() / 2), 0x00000000,
                     t.dlg.top_bg_hl_start, 0, 0, {0, edge, 1}, {0, 0.9, 1});

    if (border) {
        StrokeScope stroke(g);
        // Half-pixel shift so the one-pixel border is crisp.
        g.strokePath(body, QPen(ArgbColor(0xC8051E50), 1));
    }
    g.restore();
    return RECT{LONG(B.left()), LONG(B.top()), LONG(B.left() + B.width()), LONG(B.top() + B.height())};
}

RECT DrawGlassPanel(QPainter& g, const QRect& r, bool shadow, bool border)
{
    g.save();
    // Antialiasing is on for this call only; the restore puts the caller's render hints back.
    g.setRenderHint(QPainter::Antialiasing);
    const RECT inner =
        DrawGlassPanel(g, r.left(), r.top(), r.left() + r.width(), r.top() + r.height(), shadow, border);
    g.restore();
    return inner;
}

// ---------------------------------------------------------- images and text

void DrawImageAlpha(QPainter& g, const QImage* image, const RECT& r, qreal alpha)
{
    if (image == nullptr || image->isNull())
        return;
    // The requested alpha multiplies the painter's current opacity. For example, 0.8 × 0.5 draws
    // at 0.4. An alpha of 1 leaves it untouched, and the old value is restored afterwards.
    const qreal old = g.opacity();
    if (alpha != 1.0)
        g.setOpacity(old * std::clamp(alpha, qreal(0), qreal(1)));
    g.drawImage(QRectF(r.left, r.top, r.Width(), r.Height()), *image);
    g.setOpacity(old);
}

QImage Desaturate(const QImage& image, qreal s)
{
    // The conversion yields a separate image, so the caller's image is not modified.
    QImage img = image.convertToFormat(QImage::Format_ARGB32);
    // The three luminance weights sum to 1, so a pure grey keeps its value.
    constexpr qreal wr = 0.3086, wg = 0.6094, wb = 0.082;
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            const qreal r = qRed(line[x]), gg = qGreen(line[x]), b = qBlue(line[x]);
            // s = 1 keeps the original colours and s = 0 gives pure grey. At s = 0, (200, 100, 0)
            // becomes 61.72 + 60.94 = 122.66, which rounds to 123 in every channel. Alpha is kept.
            const qreal grey = (wr * r + wg * gg + wb * b) * (1 - s);
            auto clamp = [](qreal v) { return int(std::clamp(std::lround(v), 0L, 255L)); };
            line[x] = qRgba(clamp(grey + s * r), clamp(grey + s * gg), clamp(grey + s * b), qAlpha(line[x]));
        }
    }
    return img;
}

void DrawImageGrey(QPainter& g, const QImage* image, qreal x, qreal y, qreal w, qreal h, qreal saturation)
{
    if (image == nullptr || image->isNull())
        return;
    // A saturation of 0 draws the image fully grey.
    g.drawImage(QRectF(x, y, w, h), Desaturate(*image, saturation));
}

TextHint ChooseTextHint(const QFont& font)
{
    // The size comes from pixelSize when set (> 0), otherwise from pointSizeF. Above 14, or for
    // any bold font, the result is plain antialiasing.
    const qreal em = font.pixelSize() > 0 ? qreal(font.pixelSize()) : font.pointSizeF();
    return (em > 14 || font.bold()) ? TextHint::AntiAlias : TextHint::ClearTypeGridFit;
}

void DrawThemeString(QPainter* g, qreal x, qreal y, qreal w, qreal h, const std::wstring& text,
                     const QFont* font, const QBrush* brush, int alignment, int lineAlignment,
                     bool showPrefix, bool keepHint, int formatFlags)
{
    // A null pointer or an empty area draws nothing.
    if (g == nullptr || font == nullptr || brush == nullptr || w <= 0 || h <= 0)
        return;
    const int flags = formatFlags | kStringFormatLineLimit;
    QFont f = *font;
    // Unless keepHint is set, the hinting preference follows ChooseTextHint: no hinting for
    // antialiased text, full hinting otherwise.
    if (!keepHint)
        f.setHintingPreference(ChooseTextHint(f) == TextHint::AntiAlias ? QFont::PreferNoHinting
                                                                        : QFont::PreferFullHinting);
    int marked = -1;
    // Prefixes are always stripped; the marked index is only kept when showPrefix is set.
    QString shown = StripPrefix(QString::fromStdWString(text), showPrefix ? &marked : nullptr);
    // A line feed of the text starts a new line (the layout breaks only at
    // its own line separator).
    shown.replace(QLatin1Char('\n'), QChar(QChar::LineSeparator));
    const QFontMetricsF fm(f);

    // Lay the text out in lines of the rectangle's width.
    QTextLayout layout(shown, f);
    QTextOption option;
    // No-wrap still breaks at line separators, because each line gets an effectively unlimited
    // width below.
    option.setWrapMode((flags & kStringFormatNoWrap) ? QTextOption::NoWrap
                                                     : QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    if (marked >= 0) {
        QTextLayout::FormatRange range;
        range.start = marked;
        range.length = 1;
        range.format.setFontUnderline(true);
        layout.setFormats({range});
    }
    struct Line {
        int start, length;
        qreal width;
    };
    std::vector<Line> lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth((flags & kStringFormatNoWrap) ? 1e6 : w);
        // Only each line's range and natural width are kept. Drawing later uses these with
        // drawText rather than the layout itself.
        lines.push_back(Line{line.textStart(), line.textLength(), line.naturalTextWidth()});
    }
    layout.endLayout();
    if (lines.empty())
        return;

    // Only whole lines that fit (at least the first); the last one shown ends
    // in an ellipsis when text is left over or it is too wide.
    const qreal lineHeight = fm.lineSpacing();
    // Only whole lines that fit are drawn: floor(h / lineSpacing), at least 1 and at most the
    // number laid out. With h = 40 and a spacing of 15, two lines are drawn.
    std::size_t count =
        std::max<std::size_t>(1, std::min<std::size_t>(lines.size(), std::size_t(h / lineHeight)));
    std::vector<QString> texts;
    for (std::size_t i = 0; i < count; ++i) {
        QString s = shown.mid(lines[i].start, lines[i].length);
        while (s.endsWith(QLatin1Char('\n')) || s.endsWith(QChar::LineSeparator))
            s.chop(1);
        const bool last = i + 1 == count;
        if (last && (count < lines.size() || lines[i].width > w)) {
            // The elided last line takes all the remaining text. simplified() collapses
            // whitespace, line separators included, so the leftover lines join into one line
            // ending in an ellipsis within w.
            QString rest = shown.mid(lines[i].start).simplified();
            s = fm.elidedText(rest, Qt::ElideRight, w);
        }
        texts.push_back(s);
    }

    // Centring two 15-pixel lines in h = 40 puts the top at y + 5. A single line taller than h
    // starts above y.
    const qreal total = lineHeight * qreal(texts.size());
    qreal top = y;
    if (lineAlignment == kStringAlignCenter)
        top = y + (h - total) / 2;
    else if (lineAlignment == kStringAlignFar)
        top = y + h - total;

    g->save();
    // Clipping to the rectangle is the default; the flag turns it off.
    if (!(flags & kStringFormatNoClip))
        g->setClipRect(QRectF(x, y, w, h), Qt::IntersectClip);
    g->setFont(f);
    // A zero-width pen is cosmetic; only its brush colours the text.
    g->setPen(QPen(*brush, 0));
    g->setRenderHint(QPainter::TextAntialiasing, true);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const qreal width = fm.horizontalAdvance(texts[i]);
        qreal left = x;
        if (alignment == kStringAlignCenter)
            left = x + (w - width) / 2;
        else if (alignment == kStringAlignFar)
            left = x + w - width;
        // Each baseline sits one ascent below the top of its line.
        const qreal baseline = top + qreal(i) * lineHeight + fm.ascent();
        g->drawText(QPointF(left, baseline), texts[i]);
        // The marked hot key of the first line is underlined when shown.
        if (i == 0 && marked >= 0 && marked < lines[0].length && marked < texts[0].size()) {
            const qreal ux = left + fm.horizontalAdvance(texts[0].left(marked));
            const qreal uw = fm.horizontalAdvance(texts[0].mid(marked, 1));
            g->fillRect(QRectF(ux, baseline + fm.underlinePos(), uw, std::max(qreal(1), fm.lineWidth())),
                        *brush);
        }
    }
    g->restore();
}

void DrawThemeStringRect(QPainter* g, const RECT* rect, const std::wstring& text, const QFont* font,
                         const QBrush* brush, int alignment, int lineAlignment, bool showPrefix,
                         bool keepHint, int formatFlags)
{
    // A null rectangle draws nothing; other null arguments are checked by DrawThemeString.
    if (rect == nullptr)
        return;
    DrawThemeString(g, rect->left, rect->top, rect->Width(), rect->Height(), text, font, brush, alignment,
                    lineAlignment, showPrefix, keepHint, formatFlags);
}

void DrawGlowText(QPainter& g, const std::wstring& text, DWORD gdiTextColor, int left, int top, int right,
                  int bottom, int glowSize, UINT flags, const QFont& font)
{
    const int w = right - left, h = bottom - top;
    if (w <= 0 || h <= 0)
        return;
    QString shown = QString::fromStdWString(text);
    // Prefixes are stripped unless DT_NOPREFIX is set, and no hot key is underlined.
    if (!(flags & DT_NOPREFIX))
        shown = StripPrefix(shown, nullptr);
    int align = 0;
    // DT_CENTER takes precedence over DT_RIGHT. Vertical flags only apply to single-line text;
    // other text is top-aligned.
    align |= (flags & DT_CENTER) ? Qt::AlignHCenter : (flags & DT_RIGHT) ? Qt::AlignRight : Qt::AlignLeft;
    if (flags & DT_SINGLELINE)
        align |= (flags & DT_VCENTER)  ? Qt::AlignVCenter
                 : (flags & DT_BOTTOM) ? Qt::AlignBottom
                                       : Qt::AlignTop;
    else
        align |= Qt::AlignTop;
    if ((flags & DT_WORDBREAK) && !(flags & DT_SINGLELINE))
        align |= Qt::TextWordWrap;
    if (flags & DT_END_ELLIPSIS)
        shown = QFontMetrics(font).elidedText(shown, Qt::ElideRight, w);

    // The text alone, as a mask for the glow.
    QImage textImage(w, h, QImage::Format_ARGB32_Premultiplied);
    textImage.fill(Qt::transparent);
    {
        QPainter p(&textImage);
        p.setFont(font);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setPen(Gdi(gdiTextColor));
        p.drawText(QRect(0, 0, w, h), align, shown);
    }
    QImage section(w, h, QImage::Format_ARGB32_Premultiplied);
    section.fill(Qt::transparent);
    if (glowSize > 0) {
        // A soft light halo: the text's coverage spread by a box blur.
        const int radius = std::max(1, glowSize / 2);
        std::vector<float> a(std::size_t(w) * h), b(a.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                a[std::size_t(y) * w + x] = qAlpha(textImage.pixel(x, y)) / 255.f;
        // Two rounds of a separable box blur (horizontal into b, vertical back into a) soften the
        // falloff. Near the borders, n counts only in-range samples, so the average shrinks its
        // window rather than mixing in zeros.
        for (int pass = 0; pass < 2; ++pass) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    float sum = 0;
                    int n = 0;
                    for (int k = std::max(0, x - radius); k <= std::min(w - 1, x + radius); ++k, ++n)
                        sum += a[std::size_t(y) * w + k];
                    b[std::size_t(y) * w + x] = n ? sum / n : 0;
                }
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    float sum = 0;
                    int n = 0;
                    for (int k = std::max(0, y - radius); k <= std::min(h - 1, y + radius); ++k, ++n)
                        sum += b[std::size_t(k) * w + x];
                    a[std::size_t(y) * w + x] = n ? sum / n : 0;
                }
        }
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(section.scanLine(y));
            for (int x = 0; x < w; ++x) {
                // Blurred coverage is amplified by 600 and capped at 255: coverage 0.2 gives alpha
                // 120, and anything from about 0.425 up is opaque.
                const int alpha = std::min(255, int(a[std::size_t(y) * w + x] * 3.0f * 200));
                // The target image is premultiplied, so the white halo must be premultiplied too.
                line[x] = qPremultiply(qRgba(255, 255, 255, alpha));
            }
        }
    }
    {
        QPainter p(&section);
        // The text goes over the halo. With glowSize ≤ 0 the section stays transparent and only
        // the text shows.
        p.drawImage(0, 0, textImage);
    }
    // The result is drawn at full size at the rectangle's top-left corner, with no extra clipping.
    g.drawImage(QPoint(left, top), section);
}

} // namespace ui
