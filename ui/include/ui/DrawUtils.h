// DrawUtils.h - the drawing routines the skinned windows share: rounded
// rectangle paths, the glass painters of panels, headers and buttons, check
// and radio marks, translucent and grey images, themed strings and glowing
// text. All draw with a QPainter on the window thread and leave its settings
// (render hints, pen, brush, font) as the caller set them; the glass
// painters set a clip of their own and put the caller's back.
//
// Colours are 32-bit ARGB unless a routine says it takes a GDI colour (red in
// the low byte, then green, then blue; made opaque). Rectangles are
// (left, top, right, bottom) unless said to be (x, y, width, height).
//
// Coordinates follow the pixel-centre convention of the drawing these windows
// were laid out for: a 1-pixel line at x = 5 covers pixel column 5.
#pragma once

#include "platform/wintypes.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainterPath>
#include <QRect>

#include <string>
#include <vector>

class QBrush;
class QImage;
class QPainter;

namespace ui {

struct RECT {
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
    LONG Width() const { return right - left; }
    LONG Height() const { return bottom - top; }
    QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
    static RECT FromQRect(const QRect& r)
    {
        return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    }
    friend bool operator==(const RECT& a, const RECT& b)
    {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    }
};

// Corner sets of rounded rectangles.
constexpr int kCornerTopLeft = 1;
constexpr int kCornerTopRight = 2;
constexpr int kCornerBottomLeft = 4;
constexpr int kCornerBottomRight = 8;
constexpr int kCornersAll = 15;

// ------------------------------------------------------------ paths and shapes

// Adds one closed figure: a 90-degree arc in the diameter square of each
// corner of the set, a one-pixel line at each other corner, clockwise from
// the top left.
void AddRoundRectPath(QPainterPath& path, qreal x, qreal y, qreal width, qreal height, qreal diameter,
                      int corners);

// An open figure: arcs at top right, bottom right, bottom left and top left,
// then the top edge from (left + diameter, top) to (right - diameter / 2, top).
QPainterPath CreateRoundRectPath(int x1, int y1, int x2, int y2, int diameter);

void DrawRoundRectFrame(QPainter& g, const RECT& rect, int diameter, DWORD gdiColor, qreal penWidth,
                        int corners);
void FillRoundRect(QPainter& g, qreal x, qreal y, qreal width, qreal height, qreal diameter,
                   const QBrush& brush, int corners);
void FillRoundRectSolid(QPainter& g, const RECT& rect, int diameter, DWORD gdiColor, int corners);
void DrawRoundRectPanel(QPainter& g, qreal x, qreal y, qreal width, qreal height, qreal diameter,
                        DWORD fillArgb, DWORD penArgb, qreal penWidth, int corners);
void FillRadialGlow(QPainter& g, const RECT& rect, int diameter, DWORD edgeGdi, DWORD centreGdi, int corners);
void FillRadialGlowAt(QPainter& g, const RECT& rect, int diameter, DWORD edgeGdi, DWORD centreGdi,
                      int corners, qreal centreFractionX, qreal centreFractionY, qreal focusX, qreal focusY);

// A gradient from a centre point out to the edge of a path, the way a path
// gradient brush fills it: the centre colour inside the focus (the path's
// bounds scaled by focusX, focusY about the centre), the surround colour at
// the edge. `positions`/`factors` (0 = edge, 1 = centre) shape the blend;
// empty means linear.
void FillPathGradient(QPainter& g, const QPainterPath& path, QPointF centre, DWORD centreArgb,
                      DWORD surroundArgb, qreal focusX, qreal focusY,
                      const std::vector<qreal>& positions = {}, const std::vector<qreal>& factors = {});

// ---------------------------------------------------------------------- marks

// Check box of list rows. 0xFF000000 means "no colour" for the centre and
// the border colour.
void DrawCheckGlyph(QPainter& g, const RECT& rect, int state, DWORD edgeGdi, DWORD borderGdi, DWORD centreGdi,
                    DWORD markGdi);
// Check box of transparent buttons.
void DrawCheckBox(QPainter& g, const RECT& rect, int state, DWORD fillGdi, DWORD borderGdi, DWORD markGdi);
void DrawRadioButton(QPainter& g, int left, int top, int right, int bottom, bool checked, DWORD fillGdi,
                     DWORD borderGdi, DWORD dotGdi);

// ---------------------------------------------------------------------- glass

void DrawHeaderGlass(QPainter& g, int left, int top, int right, int bottom, bool highlighted);
void DrawGlassButtonBody(QPainter& g, int left, int top, int right, int bottom, bool hover, bool thinBorder,
                         DWORD topArgb, DWORD bottomArgb);
void DrawGlassDisabled(QPainter& g, int left, int top, int right, int bottom);
// The rounded glass panel pages lay their content on; returns the inner
// rectangle.
RECT DrawGlassPanel(QPainter& g, int left, int top, int right, int bottom, bool shadow, bool border);
// The same over a widget rectangle (its right and bottom edges exclusive),
// antialiased, leaving the painter's state as it was.
RECT DrawGlassPanel(QPainter& g, const QRect& r, bool shadow, bool border);
// The inner rectangle DrawGlassPanel returns, without drawing (for layouts).
RECT GlassPanelInnerRect(int left, int top, int right, int bottom, bool shadow);

// ------------------------------------------------------------- images and text

void DrawImageAlpha(QPainter& g, const QImage* image, const RECT& rect, qreal alpha);
void DrawImageGrey(QPainter& g, const QImage* image, qreal x, qreal y, qreal width, qreal height,
                   qreal saturation);
// The image through the saturation matrix (0 = full grey), alpha kept.
QImage Desaturate(const QImage& image, qreal saturation);

// String alignment: 0 near, 1 centre, 2 far.
constexpr int kStringAlignNear = 0;
constexpr int kStringAlignCenter = 1;
constexpr int kStringAlignFar = 2;
// String format flags.
constexpr int kStringFormatNoWrap = 0x1000;
constexpr int kStringFormatLineLimit = 0x2000;
constexpr int kStringFormatNoClip = 0x4000;

enum class TextHint { AntiAlias, ClearTypeGridFit };
// Anti-aliasing for large (em size above 14 pixels) or bold fonts, grid-fitted
// text otherwise.
TextHint ChooseTextHint(const QFont& font);

void DrawThemeString(QPainter* g, qreal x, qreal y, qreal width, qreal height, const std::wstring& text,
                     const QFont* font, const QBrush* brush, int alignment, int lineAlignment,
                     bool showPrefix = false, bool keepHint = false, int formatFlags = 0);
void DrawThemeStringRect(QPainter* g, const RECT* rect, const std::wstring& text, const QFont* font,
                         const QBrush* brush, int alignment, int lineAlignment, bool showPrefix = false,
                         bool keepHint = false, int formatFlags = 0);

// Text format flags of DrawGlowText.
constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_WORDBREAK = 0x10;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_NOCLIP = 0x100;
constexpr UINT DT_NOPREFIX = 0x800;
constexpr UINT DT_END_ELLIPSIS = 0x8000;

// Text with a light glow behind it, for captions on glass.
void DrawGlowText(QPainter& g, const std::wstring& text, DWORD gdiTextColor, int left, int top, int right,
                  int bottom, int glowSize, UINT formatFlags, const QFont& font);

// GDI+ linear gradient modes over a rectangle.
enum class GradientMode { Horizontal, Vertical, ForwardDiagonal, BackwardDiagonal };
QLinearGradient MakeLinearGradient(const QRectF& rect, GradientMode mode, DWORD startArgb, DWORD endArgb);

} // namespace ui
