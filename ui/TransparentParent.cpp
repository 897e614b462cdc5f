// TransparentParent.cpp - finding the parent's kept image.
#include "ui/TransparentParent.h"

#include "ui/MemDC.h"

#include <QWidget>

namespace ui {

CTransparentParent* TransparentParentOf(const QWidget* child)
{
    if (child == nullptr)
        return nullptr;
    return dynamic_cast<CTransparentParent*>(child->parentWidget());
}

const QImage* ParentBackground(const QWidget* child)
{
    CTransparentParent* parent = TransparentParentOf(child);
    if (parent == nullptr)
        return nullptr;
    CMemDCPerm* dc = parent->GetBackgroundDC();
    if (dc == nullptr || dc->Image().isNull())
        return nullptr;
    return &dc->Image();
}

QPoint PositionInParent(const QWidget* child)
{
    return child != nullptr ? child->geometry().topLeft() : QPoint();
}

} // namespace ui
