// EmailEdit.h - CEmailEdit, the e-mail address field of the subscription
// form. The address must be typed: nothing may be pasted or dropped into it
// and nothing cut out of it, whether by the keyboard (Ctrl+V, Shift+Insert,
// Ctrl+X, Shift+Delete), the context menu (none is shown), the middle button
// (the X selection) or a drop. The window messages WM_CUT, WM_PASTE and
// WM_CONTEXTMENU are answered with 1 and change nothing.
//
// Window thread only.
#pragma once

#include "platform/wintypes.h"

#include <QLineEdit>

namespace app {

inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_CUT = 0x0300;
inline constexpr UINT WM_PASTE = 0x0302;

class CEmailEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CEmailEdit(QWidget* parent = nullptr);

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
};

} // namespace app
