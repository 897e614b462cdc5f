// BaseFrameWnd.h - the skinned main-window base: a window that draws its
// whole client area itself (frame images around a gradient body, a row of
// tabs across the top, small image buttons at the top right and a rounded
// page area), shows one page window at a time inside the page area, and
// keeps its position and size in the user's profile ("XPos", "YPos",
// "Width", "Height").
//
// The desktop here has no compositor interface to extend glass into the
// client area, so the frame always paints its own gradient body.
//
// Pages are child windows the derived class owns; the frame only moves,
// shows and hides them. Everything runs on the window thread.
#pragma once

#include "platform/ui/messages.h"
#include "ui/MemDC.h"
#include "ui/TransparentParent.h"

#include <QFont>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

namespace ui {

class CBaseFrameWnd : public QWidget, public CTransparentParent {
    Q_OBJECT
public:
    // Loads the frame images; a missing one shows the installation message
    // and ends the process, as every skinned window does.
    explicit CBaseFrameWnd(QWidget* parent = nullptr);
    ~CBaseFrameWnd() override;

    // Makes the window ready: caption font, placement from the profile, then
    // OnCreate. False when OnCreate fails (returns -1).
    bool Create();

    // Adds a tab and returns its index; the first tab added is selected.
    int AddTab(const std::wstring& caption, QWidget* page, std::unique_ptr<QImage> image);
    // Adds a 31 x 31 button to the top-right row; the last added sits
    // rightmost. A click sends WM_COMMAND with `command` to the frame.
    int AddTopButton(UINT command, const std::wstring& tooltip, std::unique_ptr<QImage> normal,
                     std::unique_ptr<QImage> hover, std::unique_ptr<QImage> pressed);
    // Attaches a page to a tab (out of range: ignored); a selected tab shows
    // its new page at once.
    void SetTabPage(int index, QWidget* page);
    // Shows a page in the page area without a tab; no tab is selected then.
    void ShowPage(QWidget* page);
    // As a click on the tab (out of range: ignored).
    void SelectTab(int index);
    // While off, tabs and top buttons ignore the mouse and tab images are grey.
    void EnableNavigation(bool enabled);
    // The keyboard's Ctrl+Tab (1) and Ctrl+Shift+Tab (-1): the next or the
    // previous tab, round the end, as its click would; nothing while the
    // navigation is off.
    void StepTab(int by);

    // Hooks of the derived window.
    virtual bool IsBusy() const { return false; }
    virtual bool CanSelectTab() { return true; }
    virtual void OnTabSelected() {}
    // The desktop session ends.
    virtual void Shutdown() {}

    CMemDCPerm* GetBackgroundDC() override { return &background_; }

    // ---- state, as the frame shows it
    int SelectedTab() const { return selectedTab_; }
    QWidget* ShownPage() const { return shownPage_; }
    bool NavigationEnabled() const { return navigationEnabled_; }
    // The tool tip of the tabs while navigation is off.
    void SetDisabledTabsTip(const std::wstring& tip) { disabledTabsTip_ = tip; }
    const std::wstring& DisabledTabsTip() const { return disabledTabsTip_; }
    int TabCount() const { return static_cast<int>(tabs_.size()); }
    QWidget* TabPage(int index) const;
    QRect TabRect(int index) const;
    int TopButtonCount() const { return static_cast<int>(topButtons_.size()); }
    QRect TopButtonRect(int index) const;
    UINT TopButtonCommand(int index) const;
    std::wstring TopButtonTooltip(int index) const;
    QRect PageArea() const { return pageArea_; }
    // The rectangle pages are placed in: the page area inset by 8.
    QRect PageRect() const;
    // -1 none, 0 a tab, 1 a top button; the hot item's index; -1 none, 0
    // under the mouse, 1 pressed.
    int HotKind() const { return hotKind_; }
    int HotItem() const { return hotItem_; }
    int HotState() const { return hotState_; }

    // The window procedure: the frame's own messages, then the derived
    // window's. Posted and sent window messages arrive here.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // After the base's part of creation; -1 fails the creation.
    virtual int OnCreate() { return 0; }
    // WM_COMMAND; TRUE when handled.
    virtual BOOL OnCommand(UINT id)
    {
        (void)id;
        return FALSE;
    }

    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    struct Tab {
        std::unique_ptr<QImage> image;
        std::wstring caption;
        QWidget* page = nullptr;
        QRect rect;
        int contentWidth = 0;
    };
    struct TopButton {
        std::unique_ptr<QImage> normal, hover, pressed;
        QRect rect;
        UINT command = 0;
        std::wstring tooltip;
    };

    void RecalcLayout();
    void PlacePage(QWidget* page);
    void SelectTabInternal(int index);
    void HitTest(QPoint point, int state);
    void ClearHot();
    void SavePlacement();
    int MeasureCaption(const std::wstring& caption) const;
    void PaintFrame(QPainter& g);
    void PaintTabs(QPainter& g);
    void PaintTopButtons(QPainter& g);

    QFont captionFont_;
    std::vector<Tab> tabs_;
    QRect pageArea_, tabStrip_, topStrip_;
    std::vector<TopButton> topButtons_;
    int selectedTab_ = -1;
    int hotKind_ = -1;
    int hotState_ = -1;
    int hotItem_ = -1;
    bool navigationEnabled_ = true;
    std::wstring disabledTabsTip_;
    QWidget* shownPage_ = nullptr;
    bool created_ = false;
    bool placing_ = false;
    CMemDCPerm background_;

    enum FrameImage {
        kBg,
        kUpperLeft,
        kUpperRight,
        kUpperStretch,
        kLowerLeft,
        kLowerRight,
        kLowerStretch,
        kLeftStretch,
        kRightStretch,
        kTabLeft,
        kTabRight,
        kTabStretch,
        kActiveTabLeft,
        kActiveTabRight,
        kActiveTabStretch,
        kFrameImageCount
    };
    std::unique_ptr<QImage> images_[kFrameImageCount];
};

} // namespace ui
