// TransparentParent.cpp - finding the parent's kept image.
#include "ui/TransparentParent.h"

#include "ui/MemDC.h"

#include <QPainter>
#include <QWidget>

namespace ui {

CTransparentParent* TransparentParentOf(const QWidget* child)
{
    if (child == nullptr)
        return nullptr;
    // Only the direct parent is checked, so a transparent grandparent does not count.
    return dynamic_cast<CTransparentParent*>(child->parentWidget());
}

const QImage* ParentBackground(const QWidget* child)
{
    CTransparentParent* parent = TransparentParentOf(child);
    if (parent == nullptr)
        return nullptr;
    CMemDCPerm* dc = parent->GetBackgroundDC();
    // The result is null both when the parent has no DC and when its image has not been painted
    // yet.
    if (dc == nullptr || dc->Image().isNull())
        return nullptr;
    return &dc->Image();
}

QPoint PositionInParent(const QWidget* child)
{
    // geometry() is in parent coordinates, so its corner is the child's offset into the parent's
    // image.
    return child != nullptr ? child->geometry().topLeft() : QPoint();
}

void PaintOverParent(QWidget* child, const std::function<void(QPainter&)>& draw, bool overParent)
{
    QPainter screen(child);
    if (overParent && TransparentParentOf(child) != nullptr) {
        const QImage* parentImage = ParentBackground(child);
        // Under a transparent parent that has no image yet, nothing is painted on this pass.
        if (parentImage == nullptr)
            return;
        const QPoint at = PositionInParent(child);
        // Drawing goes to CMemDC2's painter, which is seeded with the part of the parent's image
        // at the child's offset.
        CMemDC2 buffer(&screen, *parentImage, 0, 0, child->width(), child->height(), at.x(), at.y());
        draw(buffer.Dc());
        return;
    }
    draw(screen);
}

std::unique_ptr<CMemDC2> BufferOverParent(const QWidget* child, QPainter* target, DWORD fillGdi)
{
    const int w = child->width(), h = child->height();
    // Unlike PaintOverParent, this function has no overParent switch. It falls back to a buffer
    // filled with fillGdi whenever no parent image exists.
    if (const QImage* parentImage = ParentBackground(child)) {
        const QPoint at = PositionInParent(child);
        return std::make_unique<CMemDC2>(target, *parentImage, 0, 0, w, h, at.x(), at.y());
    }
    const QRect client(0, 0, w, h);
    return std::make_unique<CMemDC2>(target, fillGdi, &client);
}

} // namespace ui
