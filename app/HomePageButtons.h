// HomePageButtons.h - the slot grid of the home screen settings: six
// numbered slots showing the features of the home-screen layout. A feature
// is dragged from the settings list onto a slot, or from one slot onto
// another to swap the two; every change is saved at once.
//
// Drag data is offered under one format of our own and carries the source
// slot (-1 from the list) and the feature's title, never a reference: the
// drop looks the title up among the registered features. It also carries
// this process's id and a number drawn at start-up, so a drop that did not
// start in this process is refused.
//
// Window thread only.
#pragma once

#include "app/HomePageManager.h"
#include "app/pages/PageHost.h"
#include "ui/BaseDlg.h"

#include <QByteArray>
#include <QImage>
#include <QMimeData>
#include <QRect>

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace app {

// Drop effects.
inline constexpr int kDropEffectNone = 0;
inline constexpr int kDropEffectCopyMove = 3;

class CHomePageButtons : public ui::CBaseDlg, public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 425 };
    // The registered clipboard format's name and the drag data's MIME type.
    static const wchar_t* const kClipboardFormat;
    static QString MimeType();

    CHomePageButtons();
    ~CHomePageButtons() override;

    // The drag data of a feature from `sourceSlot` (-1: the list).
    static std::unique_ptr<QMimeData> MakeDragData(int sourceSlot, IHomePageButton* feature);
    // What drag data holds, when it is ours and from this process.
    struct DragData {
        int sourceSlot;
        std::wstring title;
    };
    static std::optional<DragData> ReadDragData(const QMimeData* data);

    // The three operations of the drop target.
    virtual bool Drop(const QMimeData* data, QPoint point);
    virtual int DragOver(QPoint point);
    virtual int DragEnter(const QMimeData* data);

    // Follows the layout and places the slots.
    void Layout();
    QRect SlotRect(int slot) const { return slots_[slot].rect; }
    IHomePageButton* SlotFeature(int slot) const { return slots_[slot].feature; }
    std::wstring SlotTitle(int slot) const { return slots_[slot].title; }
    // The slot at a point, or -1.
    int SlotAt(QPoint point) const;

    void DrawPageContent(ui::CMemDCPerm& dc) override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    CHomePageManager* Manager() const;

    struct SlotRecord {
        QRect rect;
        std::unique_ptr<QImage> image;
        IHomePageButton* feature = nullptr;
        std::wstring title;
    };
    std::array<SlotRecord, kHomeScreenSlots> slots_;
    std::unique_ptr<QImage> outline_;
    std::array<std::unique_ptr<QImage>, kHomeScreenSlots> numbers_;
};

} // namespace app
