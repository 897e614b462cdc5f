// TransButton.h - CTransButton, the check box, radio button and push button
// of the skinned pages and dialogs: drawn without border or face, on the
// part of its parent's painted background that lies beneath it, so the page
// shows around its mark and behind its text.
//
// Check boxes and radio buttons draw the toolkit's own marks (a white box
// with a 0x4B4B4B border and mark) and their text in the theme's body_text
// colour, the hover colour under the mouse when one is set, grey 0x969696
// when disabled with the grey option on; a text too long for the button
// ends with an ellipsis. A click sends WM_COMMAND with the control id to the
// parent, as every button of the toolkit does.
//
// Window thread only.
#pragma once

#include "platform/wintypes.h"

#include <QPushButton>

#include <string>

namespace ui {

class CTransButton : public QPushButton {
    Q_OBJECT
public:
    enum class Kind { PushButton, CheckBox, RadioButton };

    CTransButton(QWidget* parent, UINT id, Kind kind = Kind::CheckBox, const std::wstring& text = {});

    Kind ButtonKind() const { return kind_; }
    UINT ControlId() const { return id_; }
    // A GDI colour (red in the low byte) for the text under the mouse;
    // -1: none.
    void SetHoverTextColour(LONG gdi) { hoverGdi_ = gdi; }
    // Grey text while disabled (on by default).
    void SetGreyWhenDisabled(bool grey) { greyWhenDisabled_ = grey; }
    bool IsHighlighted() const { return highlighted_; }

    // The mark's rectangle and the text's rectangle in a content rectangle.
    static QRect MarkRect(const QRect& content);
    static QRect TextRect(const QRect& content);
    // The text colour (GDI) in the button's present state.
    DWORD TextColourGdi() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    void DrawMarkAndText(QPainter& g);

    UINT id_;
    Kind kind_;
    LONG hoverGdi_ = -1;
    bool greyWhenDisabled_ = true;
    bool highlighted_ = false;
};

// The width and height of a menu check mark (the mark of check boxes and
// radio buttons).
constexpr int kMenuCheckWidth = 13;
constexpr int kMenuCheckHeight = 13;

} // namespace ui
