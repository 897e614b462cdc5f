// LinkField.h - a small word-wrapping text control in which parts of the
// text are links. The text carries its links as markup:
//
//     "<A id=105>Edit</A> the items"
//
// A click on a link posts WM_LINKFIELD_CLICK to the parent window with the
// link's id in wParam. Links are keyed by their visible text: two links with
// the same text share one entry (the first id wins), and markup without
// "id=" draws like a link but cannot be clicked.
//
// A field with a clickable link is a Tab stop. Tab walks its links in
// reading order before it leaves the field (Shift+Tab walks back); the
// focused link shows a dotted frame, and Enter or Space presses it.
//
// The owner sizes the control with Relayout() and sets the colours, the
// leading image and the transparent flag directly. Window thread only.
#pragma once

#include "platform/ui/messages.h"

#include <QFont>
#include <QImage>
#include <QRectF>
#include <QWidget>

#include <map>
#include <string>
#include <vector>

class QPainter;

namespace ui {

// Posted to the parent, wParam = the link's id, lParam 0.
inline constexpr UINT WM_LINKFIELD_CLICK = platform::ui::WM_USER + 1040; // 2064

// The first control id given to a link field; each further one takes the next.
inline constexpr UINT kFirstLinkFieldId = 2400;

class CLinkField : public QWidget {
    Q_OBJECT
public:
    struct Link {
        int id = 0;
        QRectF rect; // where the link was last drawn (empty before)
        bool hot = false;
    };

    CLinkField();
    ~CLinkField() override;

    // Makes the control a visible child of `parent` with the next control id
    // (its object name); the owner moves it into place. False without parent.
    bool Create(QWidget* parent);
    UINT ControlId() const { return id_; }

    // A skin font of `points` (kept at the same pixel size on any screen
    // resolution), regular or bold.
    void SetFontSize(int points, bool bold);
    const QFont& Font() const { return font_; }

    // Parses the markup into runs and links; does not repaint.
    void SetText(const std::wstring& text);
    // Lays the runs out on the current width without drawing and returns the
    // height in pixels the text needs.
    int Relayout();

    // ---- set by the owner (ARGB colours)
    DWORD backgroundColour = 0xFFF5F5F5;
    DWORD linkColour = 0xFF0000FF;
    DWORD textColour = 0xFF000000;
    const QImage* leadingImage = nullptr; // stays the owner's
    bool transparent = false;

    // ---- state
    const std::vector<std::wstring>& Runs() const { return runs_; }
    const std::map<std::wstring, Link>& Links() const { return links_; }
    const std::wstring& PressedLink() const { return pressed_; }
    // The visible text of the link the keyboard is on (empty without one).
    std::wstring FocusedLink() const;

    // Paints the control as it shows itself onto `g` (the client area at 0, 0).
    void Draw(QPainter& g);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    bool focusNextPrevChild(bool next) override;

private:
    // The shared layout of painting and measuring; `g` null only measures.
    int Layout(QPainter* g);
    // The visible texts of the clickable links in reading order, each once.
    std::vector<std::wstring> KeyLinks() const;
    // The link the keyboard is on, or null.
    const Link* KeyLink() const;

    std::vector<std::wstring> runs_;
    std::map<std::wstring, Link> links_;
    QFont font_;
    bool fontSet_ = false;
    std::wstring pressed_;
    int keyLink_ = 0; // index into KeyLinks()
    UINT id_ = 0;
};

} // namespace ui
