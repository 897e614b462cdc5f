// BaseDlg.h - the base of every page of the main window and of the settings
// dialogs: a window that paints itself into a kept memory context, taking
// the image of its parent beneath it as background, and optionally draws a
// page header (glass band, image, title, description) with back and forward
// buttons, and the logo in its bottom-right corner. Pages draw their own
// content through DrawPageContent into the same context. Keys never close a
// page: Enter and Escape do nothing.
//
// Windows are found by their ids: a page's object name is "dlg<template id>",
// a control's is its control id in decimal.
//
// Window thread only.
#pragma once

#include "platform/ui/messages.h"
#include "ui/MemDC.h"
#include "ui/TransparentParent.h"

#include <QImage>
#include <QRect>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <string>

namespace ui {

// The object name of a page made from dialog template `id`.
QString DialogObjectName(UINT id);

// A page of the main window at the window's default (smallest) size: the
// size the pages' fixed positions are laid out for.
inline constexpr int kDefaultPageWidth = 766;
inline constexpr int kDefaultPageHeight = 515;

// How far a block of fixed size, placed for the default page, moves in a
// page `extent` pixels wide (or high) against the default `defaultExtent`:
// half of what the page gained, so the block stays centred in a maximised
// window instead of leaving all the new room on one side. Nothing at the
// default size or smaller.
inline int GainedRoomOffset(int extent, int defaultExtent)
{
    return extent > defaultExtent ? (extent - defaultExtent) / 2 : 0;
}

// Both of those moves for a page of `page`'s size: where a block laid out
// for the default page stands in a larger one.
inline QPoint GainedRoomShift(const QSize& page)
{
    return {GainedRoomOffset(page.width(), kDefaultPageWidth),
            GainedRoomOffset(page.height(), kDefaultPageHeight)};
}

// How much taller than the default page `page` is: the room a page gives to
// its one growing part (a list) when maximised.
inline int GainedHeight(const QSize& page)
{
    return std::max(0, page.height() - kDefaultPageHeight);
}

class CBaseDlg : public QWidget, public CTransparentParent {
    Q_OBJECT
public:
    // The window is made by Create; a non-empty page title shows the logo.
    CBaseDlg(UINT dialogId, QWidget* parent, const std::wstring& pageTitle);
    ~CBaseDlg() override;

    // Makes the page a hidden child of `parent` and initialises it
    // (OnInitDialog). False when initialisation fails.
    bool Create(QWidget* parent);
    bool IsCreated() const { return created_; }
    UINT DialogId() const { return dialogId_; }

    // Shows the header with these; `image` stays the caller's (may be null).
    void SetHeader(const QImage* image, const std::wstring& title, const std::wstring& description);
    void ShowNavButtons(bool show);
    void EnableNavButtons(bool back, bool forward);
    // False: paint on white, without logo and header.
    void SetTransparent(bool transparent) { transparent_ = transparent; }

    // The header's back and forward buttons were clicked.
    virtual void OnNavBack() {}
    virtual void OnNavForward() {}
    // Paints the page's own content after background and header.
    virtual void DrawPageContent(CMemDCPerm& dc) { (void)dc; }

    CMemDCPerm* GetBackgroundDC() override { return &background_; }

    // ---- state
    bool HeaderShown() const { return headerShown_; }
    bool NavButtonsShown() const { return navShown_; }
    bool BackEnabled() const { return backEnabled_; }
    bool ForwardEnabled() const { return forwardEnabled_; }
    std::wstring HeaderTitle() const { return title_; }
    std::wstring HeaderDescription() const { return description_; }
    std::wstring PageTitle() const { return pageTitle_; }
    // Where the back and forward buttons are (client coordinates).
    QRect BackButtonRect() const;
    QRect ForwardButtonRect() const;

    // The page's window procedure; WM_COMMAND goes to OnCommand.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    // Once the window exists; false fails Create.
    virtual bool OnInitDialog() { return true; }
    // A control's command (WM_COMMAND); TRUE when handled.
    virtual BOOL OnCommand(UINT id, UINT code)
    {
        (void)id;
        (void)code;
        return FALSE;
    }
    // The page's OK and Cancel operations (a page's own buttons may run
    // them); Enter and Escape never do.
    virtual void OnOK() {}
    virtual void OnCancel() {}

    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void DrawHeader(QPainter& g);

    UINT dialogId_;
    CMemDCPerm background_;
    bool headerShown_ = false;
    const QImage* headerImage_ = nullptr;
    std::wstring title_;
    std::wstring description_;
    std::wstring pageTitle_;
    std::unique_ptr<QImage> logo_;
    std::unique_ptr<QImage> navBackground_;
    std::unique_ptr<QImage> backImage_;
    std::unique_ptr<QImage> forwardImage_;
    bool navShown_ = false;
    bool backEnabled_ = false;
    bool forwardEnabled_ = false;
    bool transparent_ = true;
    bool created_ = false;
};

// Sends a control's command to its parent window, as a button does when it
// is clicked (WM_COMMAND with the control id and the notification code).
void NotifyParent(QWidget* control, UINT id, UINT code = 0);

} // namespace ui
