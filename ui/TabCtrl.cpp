// TabCtrl.cpp - the self-painting tab controls.
#include "ui/TabCtrl.h"

#include "ui/KeyboardFocus.h"
#include "ui/MemDC.h"
#include "ui/ThemeColors.h"
#include "ui/TransparentParent.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionTab>
#include <QStyleOptionTabWidgetFrame>

#include <algorithm>

namespace ui {

namespace {

// The strip: tabs from y = 2 to 20, the display area from y = 22.
constexpr int kTabTop = 2;
constexpr int kTabBottom = 20;
constexpr int kDisplayTop = 22;
// The margin that AdjustRect takes from the left, right and bottom of the display area.
constexpr int kDisplayInset = 2;
constexpr int kFirstTabLeft = 2;
// A GDI-order value: red sits in the low byte, as Gdi expects.
constexpr DWORD kOutline = RGB(60, 60, 70);

QColor Gdi(DWORD colorref)
{
    // The high byte is ignored, so the colour is always opaque. Example: RGB(60, 60, 70) becomes
    // QColor(60, 60, 70).
    return QColor(int(colorref & 0xFF), int(colorref >> 8 & 0xFF), int(colorref >> 16 & 0xFF));
}

void FillRect(QPainter& g, const RECT& r, const QColor& colour)
{
    // Empty or inverted rectangles are skipped instead of being drawn normalised.
    if (r.right > r.left && r.bottom > r.top)
        g.fillRect(r.ToQRect(), colour);
}

// One-pixel lines of GDI: from (x1, y1) up to, not including, (x2, y2).
void HLine(QPainter& g, int x1, int x2, int y)
{
    // QPainter includes the end point, so the line stops one pixel short. Example: HLine(g, 0, 5,
    // y) draws x 0 to 4.
    if (x2 > x1)
        g.drawLine(x1, y, x2 - 1, y);
}

void VLine(QPainter& g, int x, int y1, int y2)
{
    if (y2 > y1)
        g.drawLine(x, y1, x, y2 - 1);
}

} // namespace

// ----------------------------------------------------------------- base

CBaseTabCtrl::CBaseTabCtrl(QWidget* parent, UINT id) : QWidget(parent), id_(id)
{
    // An id of 0 leaves the object name unset.
    if (id != 0)
        setObjectName(QString::number(id));
    // Qt does not erase the background before paintEvent; both draw paths paint the control
    // themselves.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A stop of Tab whose arrow keys choose the tab.
    setFocusPolicy(Qt::StrongFocus);
    setFont(Theme().TextFont);
}

CBaseTabCtrl::~CBaseTabCtrl() = default;

int CBaseTabCtrl::InsertItem(int index, const std::wstring& text, int image)
{
    // Out-of-range indexes are clamped, so a large index appends and a negative one prepends.
    index = std::clamp(index, 0, GetItemCount());
    items_.insert(items_.begin() + index, Item{text, image});
    // Keeps the same tab selected after inserting in front of it. A selection of -1 is unaffected.
    if (selected_ >= index)
        ++selected_;
    update();
    return index;
}

std::wstring CBaseTabCtrl::GetItemText(int index) const
{
    return index >= 0 && index < GetItemCount() ? items_[index].text : std::wstring();
}

int CBaseTabCtrl::GetItemImage(int index) const
{
    return index >= 0 && index < GetItemCount() ? items_[index].image : -1;
}

int CBaseTabCtrl::SetCurSel(int index)
{
    const int previous = selected_;
    // An invalid index leaves the selection unchanged and returns -1. SetCurSel itself never emits
    // SelChange.
    if (index < 0 || index >= GetItemCount())
        return -1;
    selected_ = index;
    update();
    return previous;
}

int CBaseTabCtrl::TabWidth() const
{
    // Fixed-width tabs: room for the longest text (and an image).
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const Item& item : items_)
        widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdWString(item.text)) +
                                      (item.image >= 0 ? 19 : 0));
    // Example: widest text 70 px with an image gives 70 + 19 + 24 = 113. Text 30 px without an
    // image gives 54, which is raised to the minimum of 80.
    return std::max(widest + 24, 80);
}

RECT CBaseTabCtrl::GetItemRect(int index) const
{
    if (index < 0 || index >= GetItemCount())
        return {};
    const int w = TabWidth();
    // All tabs have the same width and touch each other. Example: with w = 80, tab 2 spans x 162
    // to 242 and y 2 to 20.
    const int left = kFirstTabLeft + index * w;
    return RECT{left, kTabTop, left + w, kTabBottom};
}

RECT CBaseTabCtrl::AdjustRect(const RECT& window) const
{
    return RECT{window.left + kDisplayInset, window.top + kDisplayTop, window.right - kDisplayInset,
                window.bottom - kDisplayInset};
}

void CBaseTabCtrl::SetPaintMode(int mode)
{
    // Modes of 2 or more draw everything through the virtual hooks. Mode 1 uses the style's tab
    // shapes with DrawItem faces. Lower modes use the style alone.
    paintMode_ = mode;
    update();
}

void CBaseTabCtrl::SetBackgroundColor(DWORD gdiColor)
{
    // DWORD(-1) makes DrawItself use GetTabColor instead.
    background_ = gdiColor;
    update();
}

DWORD CBaseTabCtrl::GetTabColor() const
{
    const QColor c = palette().color(QPalette::Button);
    // Converted to GDI order (red in the low byte), the form Gdi reads back.
    return RGB(BYTE(c.red()), BYTE(c.green()), BYTE(c.blue()));
}

DWORD CBaseTabCtrl::GetTabTextColor() const
{
    const QColor c = palette().color(QPalette::WindowText);
    return RGB(BYTE(c.red()), BYTE(c.green()), BYTE(c.blue()));
}

void CBaseTabCtrl::mousePressEvent(QMouseEvent* e)
{
    // Only the left button is handled. A click outside every tab, or on the tab already selected,
    // is swallowed without a signal.
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    const QPoint at = e->position().toPoint();
    for (int i = 0; i < GetItemCount(); ++i) {
        if (!GetItemRect(i).ToQRect().contains(at))
            continue;
        if (i != selected_) {
            SetCurSel(i);
            emit SelChange();
        }
        return;
    }
}

void CBaseTabCtrl::paintEvent(QPaintEvent*)
{
    QPainter screen(this);
    Draw(screen);
}

void CBaseTabCtrl::Draw(QPainter& g)
{
    if (paintMode_ >= 2)
        DrawItself(g);
    else
        DrawByStyle(g);
    // The focus rectangle is drawn after either draw path, inset inside the selected tab, and only
    // while the control has focus.
    if (hasFocus() && selected_ >= 0)
        DrawFocusRect(g, QRectF(GetItemRect(selected_).ToQRect()).adjusted(2, 2, -1, 0),
                      Gdi(GetTabTextColor()));
}

void CBaseTabCtrl::keyPressEvent(QKeyEvent* e)
{
    const int count = GetItemCount();
    int to = -1;
    switch (e->key()) {
    case Qt::Key_Left:
        // The keys clamp at the ends instead of wrapping. From no selection (-1), both Left and
        // Right choose tab 0.
        to = std::max(0, selected_ - 1);
        break;
    case Qt::Key_Right:
        to = std::min(count - 1, selected_ + 1);
        break;
    case Qt::Key_Home:
        to = 0;
        break;
    case Qt::Key_End:
        to = count - 1;
        break;
    default:
        // Other keys, including Tab, go to QWidget for normal focus handling.
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
    // As a click on that tab.
    if (to >= 0 && to < count && to != selected_) {
        SetCurSel(to);
        emit SelChange();
    }
}

void CBaseTabCtrl::focusInEvent(QFocusEvent* e)
{
    QWidget::focusInEvent(e);
    // Repaints to add or remove the focus rectangle.
    update();
}

void CBaseTabCtrl::focusOutEvent(QFocusEvent* e)
{
    QWidget::focusOutEvent(e);
    update();
}

TabDrawItem CBaseTabCtrl::Record(QPainter& g, int index, UINT state, const RECT& rect) const
{
    TabDrawItem item;
    item.ctlId = id_;
    item.itemId = index;
    item.itemState = state;
    // The hooks receive a non-const window pointer, and dc points at a painter that is valid only
    // during this paint.
    item.window = const_cast<CBaseTabCtrl*>(this);
    item.dc = &g;
    item.rcItem = rect;
    return item;
}

void CBaseTabCtrl::DrawByStyle(QPainter& g)
{
    // The platform's look: the style's pane and tabs; in mode 1 the faces
    // come from DrawItem.
    g.save();
    // The whole control is filled first, as WA_OpaquePaintEvent requires.
    g.fillRect(rect(), palette().color(QPalette::Window));
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    const RECT display = AdjustRect(RECT{0, 0, width(), height()});
    // The pane frame starts 2 px above the display area, at the tabs' bottom edge (y 20), so the
    // tabs sit on it.
    frame.rect = QRect(0, display.top - 2, width(), height() - display.top + 2);
    style()->drawPrimitive(QStyle::PE_FrameTabWidget, &frame, &g, this);
    for (int i = 0; i < GetItemCount(); ++i) {
        QStyleOptionTab tab;
        tab.initFrom(this);
        tab.rect = GetItemRect(i).ToQRect();
        tab.shape = QTabBar::RoundedNorth;
        // The position tells the style which corners of each tab to round.
        tab.position = GetItemCount() == 1       ? QStyleOptionTab::OnlyOneTab
                       : i == 0                  ? QStyleOptionTab::Beginning
                       : i == GetItemCount() - 1 ? QStyleOptionTab::End
                                                 : QStyleOptionTab::Middle;
        if (i == selected_)
            tab.state |= QStyle::State_Selected;
        if (paintMode_ == 1) {
            // Mode 1 draws only the shape from the style. The face and text come from DrawItem.
            style()->drawControl(QStyle::CE_TabBarTabShape, &tab, &g, this);
            DrawItem(Record(g, i, i == selected_ ? TabDrawItem::kStateSelected : 0, GetItemRect(i)));
        } else {
            tab.text = QString::fromStdWString(items_[i].text);
            style()->drawControl(QStyle::CE_TabBarTab, &tab, &g, this);
        }
    }
    g.restore();
}

void CBaseTabCtrl::DrawItself(QPainter& screen)
{
    // With the default background of DWORD(-1), the buffer is filled with the palette's button
    // colour.
    const DWORD fill = background_ == DWORD(-1) ? GetTabColor() : background_;
    std::unique_ptr<CMemDC2> buffer;
    const QRect client(0, 0, width(), height());
    // With a transparent parent, the buffer is painted over the parent's image so the control
    // blends into the page.
    if (TransparentParentOf(this) != nullptr)
        buffer = BufferOverParent(this, &screen, fill);
    else
        buffer = std::make_unique<CMemDC2>(&screen, fill, &client);
    QPainter& g = buffer->Dc();
    g.save();
    g.setFont(font());
    // Antialiasing is off so that the one-pixel outlines stay sharp.
    g.setRenderHint(QPainter::Antialiasing, false);

    const RECT display = AdjustRect(RECT{0, 0, width(), height()});
    DrawMainBorder(Record(g, -1, 0, RECT{0, display.top - 2, width(), height()}));
    const int count = GetItemCount();
    const int stripLeft = count > 0 ? GetItemRect(count - 1).right : 0;
    // The strip runs from the last tab's right edge to the control's right edge. DrawStripExtra
    // draws the legend there.
    DrawStripExtra(Record(g, -1, 0, RECT{stripLeft, 0, width(), display.top - 2}));
    // Unselected tabs are drawn from right to left and 2 px shorter. The selected tab comes last,
    // 2 px taller at both ends, so it overlaps its neighbours and the pane's top line.
    for (int i = count - 1; i >= 0; --i) {
        if (i == selected_)
            continue;
        RECT r = GetItemRect(i);
        r.bottom -= 2;
        const TabDrawItem item = Record(g, i, 0, r);
        DrawItem(item);
        DrawItemBorder(item);
    }
    if (selected_ >= 0 && selected_ < count) {
        RECT r = GetItemRect(selected_);
        r.top -= 2;
        r.bottom += 2;
        const TabDrawItem item = Record(g, selected_, TabDrawItem::kStateSelected, r);
        DrawItem(item);
        DrawItemBorder(item);
    }
    g.restore();
}

// ------------------------------------------------------------- enhanced

CEnTabCtrl::CEnTabCtrl(QWidget* parent, UINT id) : CBaseTabCtrl(parent, id) {}

CEnTabCtrl::~CEnTabCtrl() = default;

void CEnTabCtrl::AddTabImage(std::unique_ptr<QImage> image, const std::wstring& caption)
{
    // The images and captions are kept in parallel, one legend entry each. A null image is allowed
    // and shows its caption only.
    legendImages_.push_back(std::move(image));
    captions_.push_back(caption);
    update();
}

void CEnTabCtrl::DrawItem(const TabDrawItem& item)
{
    // The faces need the page's image around them; on any other parent the
    // control shows its background colour only.
    if (TransparentParentOf(this) == nullptr || item.dc == nullptr)
        return;
    QPainter& g = *item.dc;
    const bool selected = item.itemState & TabDrawItem::kStateSelected;
    RECT r = item.rcItem;
    // Undoes DrawItself's 2 px shortening so that an unselected face reaches the pane. The first
    // tab, when selected, also grows 1 px to the left.
    if (!selected)
        r.bottom += 2;
    else if (item.itemId == 0)
        r.left -= 1;
    if (selected) {
        FillRect(g, r, Qt::white);
    } else {
        const QColor face = Gdi(GetTabColor());
        // The lower half is 94% of the face. Example: 200, 200, 200 becomes 188, 188, 188.
        const QColor lower(int(face.red() * 0.94), int(face.green() * 0.94), int(face.blue() * 0.94));
        const int middle = r.top + r.Height() / 2;
        FillRect(g, RECT{r.left, r.top, r.right, middle}, face);
        FillRect(g, RECT{r.left, middle, r.right, r.bottom}, lower);
    }
    // The selected tab's text is 1 px lower because its rectangle starts 2 px higher.
    RECT text{r.left + 3, r.top + (selected ? 4 : 3), r.right - 3, r.bottom};
    const int image = GetItemImage(item.itemId);
    const std::vector<QImage>* images = ImageList();
    if (images != nullptr && image >= 0 && image < int(images->size())) {
        // The tab's image sits at the text's top left; the text moves past it.
        g.drawImage(QPoint(text.left, text.top), (*images)[image]);
        // The same 19 px that TabWidth reserves for an image.
        text.left += 19;
    }
    g.setPen(Gdi(GetTabTextColor()));
    // At most 99 characters are drawn, on one line.
    g.drawText(text.ToQRect(), Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine,
               QString::fromStdWString(GetItemText(item.itemId).substr(0, 99)));
}

void CEnTabCtrl::DrawItemBorder(const TabDrawItem& item)
{
    if (item.dc == nullptr)
        return;
    QPainter& g = *item.dc;
    const bool selected = item.itemState & TabDrawItem::kStateSelected;
    RECT r = item.rcItem;
    r.right += 1;
    // The right line lands on rcItem.right, because VLine draws at r.right - 1. There is no bottom
    // line, so each tab opens into the pane.
    r.bottom += selected ? -1 : 2;
    if (selected && item.itemId == 0)
        r.left -= 2;
    g.setPen(QPen(Gdi(kOutline), 1));
    VLine(g, r.left, r.top, r.bottom);
    HLine(g, r.left, r.right, r.top);
    VLine(g, r.right - 1, r.top, r.bottom);
}

void CEnTabCtrl::DrawMainBorder(const TabDrawItem& item)
{
    if (item.dc == nullptr)
        return;
    QPainter& g = *item.dc;
    // A one-pixel outline drawn just inside rcItem on all four sides.
    const RECT& r = item.rcItem;
    g.setPen(QPen(Gdi(kOutline), 1));
    g.setBrush(Qt::NoBrush);
    HLine(g, r.left, r.right, r.top);
    HLine(g, r.left, r.right, r.bottom - 1);
    VLine(g, r.left, r.top, r.bottom);
    VLine(g, r.right - 1, r.top, r.bottom);
}

void CEnTabCtrl::DrawStripExtra(const TabDrawItem& item)
{
    if (item.dc == nullptr)
        return;
    QPainter& g = *item.dc;
    const QFont& font = Theme().TextFont;
    const QFontMetrics metrics(font);
    g.save();
    g.setFont(font);
    g.setPen(ArgbColor(Theme().body_text));
    // From the right edge leftward, last entry first: each reads image, then
    // caption, the last one rightmost.
    int edge = item.rcItem.right;
    // Example: right edge 500 and a caption 40 px wide put the text at 458. A 16 px image then
    // goes at 440, and the next entry ends 2 px left of that.
    for (int i = LegendCount() - 1; i >= 0; --i) {
        const QString caption = QString::fromStdWString(captions_[i]);
        const int w = metrics.horizontalAdvance(caption);
        edge -= w + 2;
        g.drawText(QRect(edge, 2, w + 1, metrics.height()), Qt::AlignLeft | Qt::AlignTop, caption);
        // A missing or null image leaves only the caption.
        if (const QImage* image = legendImages_[i].get(); image != nullptr && !image->isNull()) {
            edge -= image->width() + 2;
            g.drawImage(QPoint(edge, 2), *image);
        }
    }
    g.restore();
}

} // namespace ui
