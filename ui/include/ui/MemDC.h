// MemDC.h - memory drawing contexts.
//
// CMemDC2 buffers one paint: drawing goes into an image of the rectangle,
// which is copied to the same place on the target when the object ends.
// CMemDCPerm stays alive with its window and keeps the window's last painted
// image, which child windows copy their background from (CTransparentParent).
//
// Draw into them with the target's logical coordinates: CMemDC2 through
// Dc(), CMemDCPerm as the painter it is.
#pragma once

#include "platform/wintypes.h"

#include <QImage>
#include <QPainter>
#include <QRect>

namespace ui {

// True for targets that record or print rather than show pixels; drawing
// goes straight into them.
bool IsPrinterContext(const QPainter* target);

class CMemDC2 {
public:
    // Buffers `rect` (or the target's clip box, or its whole device) and
    // fills it with the GDI colour. A printer target is drawn into directly.
    CMemDC2(QPainter* target, DWORD fillGdi, const QRect* rect = nullptr);
    // Always buffered: the buffer starts with the source's pixels at
    // (sourceX, sourceY).
    CMemDC2(QPainter* target, const QImage& source, int left, int top, int right, int bottom, int sourceX,
            int sourceY);
    // Copies the buffer to the target (buffered form).
    ~CMemDC2();
    CMemDC2(const CMemDC2&) = delete;
    CMemDC2& operator=(const CMemDC2&) = delete;

    // Where to draw: the buffer, or the printer target itself.
    QPainter& Dc() { return buffered_ ? buffer_ : *target_; }
    QPainter* operator->() { return &Dc(); }

    bool IsBuffered() const { return buffered_; }
    QRect Rect() const { return rect_; }
    // The buffer (buffered form only).
    const QImage& Image() const { return image_; }

private:
    void StartBuffer();

    QPainter* target_;
    QRect rect_;
    QImage image_;
    QPainter buffer_;
    bool buffered_ = true;
};

class CMemDCPerm : public QPainter {
public:
    CMemDCPerm() = default;
    ~CMemDCPerm();

    // Starts a new image of the rectangle filled with the GDI colour; drawing
    // uses the rectangle's coordinates. Any earlier image is released.
    void Create(QPainter* target, DWORD fillGdi, int left, int top, int right, int bottom);
    // The same, starting from a copy of the source at (sourceX, sourceY).
    void CreateFrom(QPainter* target, const QImage& source, int left, int top, int right, int bottom,
                    int sourceX, int sourceY);
    // Ends the drawing and copies the image to the target at the rectangle;
    // the target is then forgotten. The image stays for the children.
    void CopyToTarget();

    QPainter* Target() const { return target_; }
    void ClearTarget() { target_ = nullptr; }
    QRect Rect() const { return rect_; }
    // The window's last painted image (null before the first paint).
    const QImage& Image() const { return image_; }

private:
    void Begin();

    QPainter* target_ = nullptr;
    QRect rect_;
    QImage image_;
};

} // namespace ui
