// MemDC.cpp - memory drawing contexts.
#include "ui/MemDC.h"

#include "ui/ThemeColors.h"

#include <QPaintDevice>

namespace ui {

namespace {

QColor GdiColor(DWORD colorref)
{
    return ArgbColor(GdiToArgb(colorref));
}

QImage BufferFor(const QPainter* target, QSize size)
{
    // Without a target or device the ratio is 1.
    const qreal ratio =
        (target != nullptr && target->device() != nullptr) ? target->device()->devicePixelRatioF() : 1.0;
    // The buffer is sized in device pixels and is at least 1×1. Example: 100×40 at ratio 1.5 gives
    // 150×60. Setting the ratio on the image lets painting use logical coordinates.
    QImage img(QSize(qMax(1, qRound(size.width() * ratio)), qMax(1, qRound(size.height() * ratio))),
               QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(ratio);
    return img;
}

void CopyFrom(QImage& dest, const QImage& source, int sourceX, int sourceY)
{
    QPainter p(&dest);
    // Source mode replaces the destination pixels, alpha included, instead of blending over them.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    const qreal ratio = dest.devicePixelRatio();
    // The source rectangle is in the source's device pixels. Example: a destination of 150×60 at
    // ratio 1.5 is 100×40 logical; with a source ratio of 2 and sourceX 10, it starts at x 20 and
    // is 200 wide.
    const QRect from(qRound(sourceX * source.devicePixelRatio()), qRound(sourceY * source.devicePixelRatio()),
                     qRound(dest.width() / ratio * source.devicePixelRatio()),
                     qRound(dest.height() / ratio * source.devicePixelRatio()));
    p.drawImage(QRectF(0, 0, dest.width() / ratio, dest.height() / ratio), source, from);
}

} // namespace

bool IsPrinterContext(const QPainter* target)
{
    if (target == nullptr || target->device() == nullptr)
        return false;
    const int type = target->device()->devType();
    return type == QInternal::Printer || type == QInternal::Picture;
}

CMemDC2::CMemDC2(QPainter* target, DWORD fillGdi, const QRect* rect) : target_(target)
{
    // The area comes from the given rect, otherwise the target's clip bounds, otherwise the whole
    // device. With no target it stays an empty QRect.
    if (rect != nullptr)
        rect_ = *rect;
    else if (target != nullptr && target->hasClipping())
        rect_ = target->clipBoundingRect().toAlignedRect();
    else if (target != nullptr && target->device() != nullptr)
        rect_ = QRect(0, 0, target->device()->width(), target->device()->height());
    if (IsPrinterContext(target)) {
        // Printing: no buffer; Dc() is the target itself.
        buffered_ = false;
        // The fill goes straight onto the target, and buffered_ false makes the destructor draw
        // nothing.
        target->fillRect(rect_, GdiColor(fillGdi));
        return;
    }
    image_ = BufferFor(target, rect_.size());
    image_.fill(GdiColor(fillGdi));
    StartBuffer();
}

CMemDC2::CMemDC2(QPainter* target, const QImage& source, int left, int top, int right, int bottom,
                 int sourceX, int sourceY)
    : target_(target), rect_(left, top, right - left, bottom - top)
{
    image_ = BufferFor(target, rect_.size());
    image_.fill(Qt::transparent);
    CopyFrom(image_, source, sourceX, sourceY);
    StartBuffer();
}

void CMemDC2::StartBuffer()
{
    buffer_.begin(&image_);
    // The offset lets callers draw in target coordinates. Example: with the rect at (20,30), a
    // point drawn at (20,30) lands at (0,0) of the buffer.
    buffer_.translate(-rect_.left(), -rect_.top());
}

CMemDC2::~CMemDC2()
{
    if (!buffered_)
        return;
    buffer_.end();
    // Painting on the image ends before it is copied, and the copy is skipped if the target
    // painter is no longer active.
    if (target_ != nullptr && target_->isActive())
        target_->drawImage(rect_.topLeft(), image_);
}

CMemDCPerm::~CMemDCPerm()
{
    if (isActive())
        end();
}

void CMemDCPerm::Begin()
{
    begin(&image_);
    translate(-rect_.left(), -rect_.top());
}

void CMemDCPerm::Create(QPainter* target, DWORD fillGdi, int left, int top, int right, int bottom)
{
    // An active painter on image_ is ended before image_ is replaced underneath it.
    if (isActive())
        end();
    target_ = target;
    rect_ = QRect(left, top, right - left, bottom - top);
    image_ = BufferFor(target, rect_.size());
    image_.fill(GdiColor(fillGdi));
    Begin();
}

void CMemDCPerm::CreateFrom(QPainter* target, const QImage& source, int left, int top, int right, int bottom,
                            int sourceX, int sourceY)
{
    if (isActive())
        end();
    target_ = target;
    rect_ = QRect(left, top, right - left, bottom - top);
    image_ = BufferFor(target, rect_.size());
    image_.fill(Qt::transparent);
    // A null source leaves the buffer fully transparent.
    if (!source.isNull())
        CopyFrom(image_, source, sourceX, sourceY);
    Begin();
}

void CMemDCPerm::CopyToTarget()
{
    // Painting is ended so the image is complete before the copy. Clearing target_ afterwards
    // makes a second call draw nothing until Create or CreateFrom runs again.
    if (isActive())
        end();
    if (target_ != nullptr && target_->isActive())
        target_->drawImage(rect_.topLeft(), image_);
    target_ = nullptr;
}

} // namespace ui
