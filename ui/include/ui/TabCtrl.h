// TabCtrl.h - tab controls that can paint themselves.
//
// CBaseTabCtrl is the platform's tab control (a row of fixed-width tabs over
// a display area; a click, or Left, Right, Home and End while it has the
// focus, selects a tab and tells the owner) with paint
// modes: 0 leaves all painting to the platform's style, 1 draws the tabs'
// faces through DrawItem, and from 2 on the control paints everything itself,
// double-buffered over its parent's image (or its background colour), through
// four drawing operations a derived class supplies: the display area's
// border, the strip beside the tabs, each tab's face and each tab's border.
// The unselected tabs are drawn first, last to first, the selected one last
// and 2 pixels taller at both ends, so that it covers the border line and
// joins the page beneath it.
//
// CEnTabCtrl supplies them: flat two-tone tabs with a dark outline, the
// selected tab white, and a legend of small images with captions right-
// aligned in the free part of the strip.
//
// Window thread only.
#pragma once

#include "platform/wintypes.h"
#include "ui/DrawUtils.h"

#include <QImage>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QPainter;

namespace ui {

// The owner-draw record handed to the drawing operations.
struct TabDrawItem {
    static constexpr UINT kTypeTab = 101;  // ODT_TAB
    static constexpr UINT kDrawEntire = 1; // ODA_DRAWENTIRE
    static constexpr UINT kStateSelected = 1;
    UINT ctlType = kTypeTab;
    UINT ctlId = 0;
    int itemId = -1;
    UINT itemAction = kDrawEntire;
    UINT itemState = 0;
    QWidget* window = nullptr;
    QPainter* dc = nullptr;
    RECT rcItem;
};

class CBaseTabCtrl : public QWidget {
    Q_OBJECT
public:
    // `id` is the control id (and the object name).
    explicit CBaseTabCtrl(QWidget* parent = nullptr, UINT id = 0);
    ~CBaseTabCtrl() override;

    // ---- the platform's tab control
    // Inserts a tab (text and an image-list index, -1 for none); its index.
    int InsertItem(int index, const std::wstring& text, int image = -1);
    int GetItemCount() const { return int(items_.size()); }
    std::wstring GetItemText(int index) const;
    // The tab's image-list index, -1 for none.
    int GetItemImage(int index) const;
    // -1 when nothing is selected.
    int GetCurSel() const { return selected_; }
    // Selects without telling the owner; the previous selection or -1.
    int SetCurSel(int index);
    // A tab's rectangle (client coordinates); empty for an unknown index.
    RECT GetItemRect(int index) const;
    // The display area inside a window rectangle of the control.
    RECT AdjustRect(const RECT& window) const;
    // The tabs' images (owned by the caller; may be null).
    void SetImageList(const std::vector<QImage>* images) { images_ = images; }
    const std::vector<QImage>* ImageList() const { return images_; }

    // ---- own painting
    void SetPaintMode(int mode);
    int PaintMode() const { return paintMode_; }
    // A GDI colour, or -1 for none.
    void SetBackgroundColor(DWORD gdiColor);
    DWORD BackgroundColor() const { return background_; }

    // Paints the control as it shows itself onto `g`, at the origin.
    void Draw(QPainter& g);

signals:
    // The user selected another tab (TCN_SELCHANGE).
    void SelChange();

protected:
    // The four drawing operations and the tab colours.
    virtual void DrawItem(const TabDrawItem& item) { (void)item; }
    virtual void DrawMainBorder(const TabDrawItem& item) { (void)item; }
    virtual void DrawItemBorder(const TabDrawItem& item) { (void)item; }
    virtual void DrawStripExtra(const TabDrawItem& item) { (void)item; }
    // GDI colours: the 3D face and the window text of the system.
    virtual DWORD GetTabColor() const;
    virtual DWORD GetTabTextColor() const;

    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    void DrawByStyle(QPainter& g);
    void DrawItself(QPainter& g);
    TabDrawItem Record(QPainter& g, int index, UINT state, const RECT& rect) const;
    int TabWidth() const;

    struct Item {
        std::wstring text;
        int image;
    };
    UINT id_;
    std::vector<Item> items_;
    int selected_ = -1;
    const std::vector<QImage>* images_ = nullptr;
    int paintMode_ = 0;
    DWORD background_ = DWORD(-1);
};

class CEnTabCtrl : public CBaseTabCtrl {
    Q_OBJECT
public:
    explicit CEnTabCtrl(QWidget* parent = nullptr, UINT id = 0);
    ~CEnTabCtrl() override;

    // Appends a legend entry; the image may be null (the caption still shows).
    void AddTabImage(std::unique_ptr<QImage> image, const std::wstring& caption);
    int LegendCount() const { return int(captions_.size()); }
    const std::wstring& LegendCaption(int index) const { return captions_[index]; }

protected:
    void DrawItem(const TabDrawItem& item) override;
    void DrawMainBorder(const TabDrawItem& item) override;
    void DrawItemBorder(const TabDrawItem& item) override;
    void DrawStripExtra(const TabDrawItem& item) override;

private:
    std::vector<std::wstring> captions_;
    std::vector<std::unique_ptr<QImage>> legendImages_;
};

} // namespace ui
