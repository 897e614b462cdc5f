// TransparentParent.h - the mix-in through which skinned windows share their
// painted image with the windows inside them.
//
// A window that derives from CTransparentParent keeps its last painted image
// in a CMemDCPerm. A child copies the part of that image beneath itself into
// its own buffer and draws over it, so it looks transparent without the
// parent painting again. Parents are painted before their children, so the
// image is current when a child paints with its parent; a child that
// repaints alone reuses the parent's last image.
//
// Everything here runs on the window thread.
#pragma once

#include <QImage>
#include <QPoint>

#include <functional>
#include <memory>

#include "platform/wintypes.h"

class QPainter;
class QWidget;

namespace ui {

class CMemDC2;
class CMemDCPerm;

class CTransparentParent {
public:
    virtual ~CTransparentParent() = default;
    // The window's kept memory context, or null.
    virtual CMemDCPerm* GetBackgroundDC() = 0;
};

// The parent window of `child` when it is a transparent parent, else null.
CTransparentParent* TransparentParentOf(const QWidget* child);

// The parent's last painted image, or null when the parent is not a
// transparent parent, has no memory context or has not painted yet.
const QImage* ParentBackground(const QWidget* child);

// Where `child` sits in its parent's client area (the source position of
// the copy).
QPoint PositionInParent(const QWidget* child);

// Paints `child` (from its paint event) with `draw`. Over a transparent
// parent (and `overParent`), `draw` works on a copy of the parent's image
// beneath the child, and nothing is painted until the parent has painted;
// otherwise it paints straight on the child.
void PaintOverParent(QWidget* child, const std::function<void(QPainter&)>& draw, bool overParent = true);

// A buffer for `child` over `target`: the parent's image beneath the child,
// or, while the parent has not painted, the child's area filled with the GDI
// colour `fillGdi`.
std::unique_ptr<CMemDC2> BufferOverParent(const QWidget* child, QPainter* target, DWORD fillGdi);

} // namespace ui
