// HomePageButtons.cpp - the slot grid and its drag and drop.
#include "app/HomePageButtons.h"

#include "app/AppSettings.h"
#include "app/HomePageManager.h"
#include "app/RegistryProfile.h"
#include "app/pages/PageHost.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"

#include <QDataStream>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>

#include <random>
#include <unistd.h>

namespace app {

namespace {

// ReadDragData checks this together with the version, and refuses data where either differs.
constexpr quint32 kDragMagic = 0x54485342; // "THSB"
constexpr quint16 kDragVersion = 1;
constexpr int kMaxTitle = 260;

// Drawn once per process: drag data from elsewhere cannot carry it.
quint64 ProcessNonce()
{
    // Computed on the first call and kept for the life of the process; it mixes two random_device
    // draws with the process id.
    static const quint64 nonce = [] {
        std::random_device rd;
        return (quint64(rd()) << 32) ^ quint64(rd()) ^ quint64(::getpid());
    }();
    return nonce;
}

} // namespace

const wchar_t* const CHomePageButtons::kClipboardFormat = L"{EF9D13BC-09CA-4d22-B2DD-545799540B2B}";

// A fixed prefix followed by kClipboardFormat, so MakeDragData and ReadDragData agree on one name.
QString CHomePageButtons::MimeType()
{
    return QStringLiteral("application/x-tavlo-") + QString::fromWCharArray(kClipboardFormat);
}

// The outline and the numbered badges are loaded once. Accepting drops here is what lets
// dragEnterEvent, dragMoveEvent and dropEvent be delivered.
CHomePageButtons::CHomePageButtons() : ui::CBaseDlg(IDD, nullptr, L"")
{
    outline_ = ui::LoadSkinImage(L"images/home settings/button_outline.png");
    for (int i = 0; i < kHomeScreenSlots; ++i)
        numbers_[i] = ui::LoadSkinImage(platform::text::Format(L"images/home settings/no_%d.png", i + 1));
    setAcceptDrops(true);
}

CHomePageButtons::~CHomePageButtons() = default;

CHomePageManager* CHomePageButtons::Manager() const
{
    return host_ != nullptr ? host_->HomePageManager() : nullptr;
}

// ------------------------------------------------------------- drag data

std::unique_ptr<QMimeData> CHomePageButtons::MakeDragData(int sourceSlot, IHomePageButton* feature)
{
    // Fields are written little-endian in the order magic, version, pid, nonce, source slot,
    // title, and ReadDragData reads them back in the same order and types. A null feature writes
    // an empty title, which ReadDragData refuses.
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << kDragMagic << kDragVersion << quint32(::getpid()) << ProcessNonce() << qint32(sourceSlot)
        << (feature != nullptr ? QString::fromStdWString(feature->GetTitle()) : QString());
    auto data = std::make_unique<QMimeData>();
    data->setData(MimeType(), bytes);
    return data;
}

std::optional<CHomePageButtons::DragData> CHomePageButtons::ReadDragData(const QMimeData* data)
{
    if (data == nullptr || !data->hasFormat(MimeType()))
        return std::nullopt;
    const QByteArray bytes = data->data(MimeType());
    // Oversized payloads are refused before any parsing.
    if (bytes.size() > 4096)
        return std::nullopt;
    QDataStream in(bytes);
    in.setByteOrder(QDataStream::LittleEndian);
    quint32 magic = 0, pid = 0;
    quint16 version = 0;
    quint64 nonce = 0;
    qint32 source = 0;
    QString title;
    in >> magic >> version >> pid >> nonce >> source >> title;
    // A short read leaves a bad status and leftover bytes leave the stream not at its end; either
    // one refuses the data.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    if (magic != kDragMagic || version != kDragVersion)
        return std::nullopt;
    // Only drags that began in this process.
    if (pid != quint32(::getpid()) || nonce != ProcessNonce())
        return std::nullopt;
    // The source must be -1 (the list) or a slot index from 0 to kHomeScreenSlots-1, and the title
    // must be 1 to kMaxTitle characters.
    if (source < -1 || source >= kHomeScreenSlots || title.isEmpty() || title.size() > kMaxTitle)
        return std::nullopt;
    return DragData{source, title.toStdWString()};
}

// ---------------------------------------------------------------- layout

void CHomePageButtons::Layout()
{
    // Without the outline image or a manager nothing is laid out, and the slot rects keep their
    // last values.
    CHomePageManager* manager = Manager();
    if (!outline_ || manager == nullptr)
        return;
    for (int i = 0; i < kHomeScreenSlots; ++i) {
        SlotRecord& slot = slots_[i];
        IHomePageButton* feature = manager->Slot(i);
        // The title and hover image are refreshed only when the slot shows a different feature
        // than before, so unchanged slots keep their loaded image.
        if (feature != slot.feature) {
            slot.feature = feature;
            slot.title = feature != nullptr ? feature->GetTitle() : std::wstring();
            slot.image = feature != nullptr ? ui::LoadSkinImage(feature->GetHoverImage()) : nullptr;
        }
    }
    // Three columns 176 apart centred on the page, in two rows at y 5 and 96. For example, a width
    // of 600 gives L = 42 and puts slot 5 at (394, 96, 165, 80).
    const int L = width() / 2 - 258;
    for (int i = 0; i < kHomeScreenSlots; ++i)
        slots_[i].rect = QRect(L + (i % 3) * 176, i < 3 ? 5 : 96, 165, 80);
    update();
}

void CHomePageButtons::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    Layout();
}

int CHomePageButtons::SlotAt(QPoint point) const
{
    // Returns the first slot whose rect contains the point; the rects do not overlap, so at most
    // one matches.
    for (int i = 0; i < kHomeScreenSlots; ++i)
        if (slots_[i].rect.contains(point))
            return i;
    return -1;
}

void CHomePageButtons::DrawPageContent(ui::CMemDCPerm& dc)
{
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    dc.setRenderHint(QPainter::SmoothPixmapTransform);
    dc.setRenderHint(QPainter::TextAntialiasing);
    const QBrush black(QColor(0, 0, 0));
    const QFont& font = ui::Theme().ButtonFont;
    for (int i = 0; i < kHomeScreenSlots; ++i) {
        const SlotRecord& slot = slots_[i];
        // Empty slots draw nothing, their number badge included.
        if (!slot.image || slot.feature == nullptr)
            continue;
        const QRect& r = slot.rect;
        const int c = r.left() + r.width() / 2;
        const int ow = outline_ ? outline_->width() : 0;
        if (outline_)
            dc.drawImage(QPoint(c - ow / 2, r.top() + 15), *outline_);
        dc.drawImage(QPoint(c - slot.image->width() / 2, r.top()), *slot.image);
        // The title fills the lower 40% of the slot: for an 80-pixel rect it starts 48 below the
        // top and is 32 tall.
        const int textTop = r.top() + r.height() * 6 / 10;
        ui::DrawThemeString(&dc, r.left(), textTop, r.width(), r.top() + r.height() - textTop, slot.title,
                            &font, &black, ui::kStringAlignCenter, ui::kStringAlignCenter);
        // The number sits 2 to the right of and 2 below the outline's corner.
        if (numbers_[i])
            dc.drawImage(QPoint(c - ow / 2 + 2, r.top() + 17), *numbers_[i]);
    }
    dc.restore();
}

// -------------------------------------------------------------- dragging

void CHomePageButtons::mousePressEvent(QMouseEvent* e)
{
    // Only a left press on a filled slot starts a drag; anything else goes to the base class.
    const int slot = e->button() == Qt::LeftButton ? SlotAt(e->position().toPoint()) : -1;
    if (slot < 0 || slots_[slot].feature == nullptr) {
        ui::CBaseDlg::mousePressEvent(e);
        return;
    }
    // The drag is parented to this page, and exec runs until the drag ends.
    auto* drag = new QDrag(this);
    drag->setMimeData(MakeDragData(slot, slots_[slot].feature).release()); // the drag owns it
    if (slots_[slot].image)
        drag->setPixmap(QPixmap::fromImage(*slots_[slot].image));
    drag->exec(Qt::CopyAction | Qt::MoveAction);
}

int CHomePageButtons::DragEnter(const QMimeData* data)
{
    // The data is checked only on entry; DragOver then looks only at the point.
    return ReadDragData(data) ? kDropEffectCopyMove : kDropEffectNone;
}

int CHomePageButtons::DragOver(QPoint point)
{
    return SlotAt(point) >= 0 ? kDropEffectCopyMove : kDropEffectNone;
}

bool CHomePageButtons::Drop(const QMimeData* data, QPoint point)
{
    CHomePageManager* manager = Manager();
    // The data is read and checked again here, because the drop is what acts on it.
    const int target = SlotAt(point);
    if (manager == nullptr || target < 0)
        return false;
    const auto dragged = ReadDragData(data);
    if (!dragged)
        return false;
    IHomePageButton* feature = manager->FindByTitle(dragged->title);
    if (feature == nullptr)
        return false;
    const int source = dragged->sourceSlot;
    if (source == -1) {
        // When dragged from the list, a feature already on the grid is refused with a message
        // rather than placed twice.
        if (manager->SlotOf(feature) >= 0) {
            platform::ui::MessageBox(this, LoadAppString(173), L"", platform::ui::MB_ICONHAND);
            return false;
        }
    } else if (manager->Slot(source) != feature) {
        return false; // the grid changed since the drag began
    }
    // The target's previous feature goes into the source slot, which makes a move between slots a
    // swap; a drag from the list simply replaces it. For example, dragging A from slot 0 onto B in
    // slot 4 saves slot 4 = A, then slot 0 = B.
    IHomePageButton* old = manager->Slot(target);
    manager->SetSlot(target, feature);
    bool kept = manager->Save();
    // The second save is skipped when the first one fails.
    if (kept && source >= 0) {
        manager->SetSlot(source, old);
        kept = manager->Save();
    }
    if (!kept) {
        // The grid shows what the profile keeps, and says why the move is
        // not kept.
        const std::wstring why = SettingNotKeptText();
        // Reloading from the profile undoes the in-memory changes that were not kept.
        manager->Load();
        Layout();
        platform::ui::MessageBox(this, why, L"", platform::ui::MB_OK | platform::ui::MB_ICONHAND);
        return false;
    }
    Layout();
    return true;
}

void CHomePageButtons::dragEnterEvent(QDragEnterEvent* e)
{
    if (DragEnter(e->mimeData()) != kDropEffectNone)
        e->acceptProposedAction();
    else
        e->ignore();
}

void CHomePageButtons::dragMoveEvent(QDragMoveEvent* e)
{
    if (DragOver(e->position().toPoint()) != kDropEffectNone)
        e->acceptProposedAction();
    else
        e->ignore();
}

void CHomePageButtons::dropEvent(QDropEvent* e)
{
    // Drop returns false when any check or save fails, and the proposed action is then ignored.
    if (Drop(e->mimeData(), e->position().toPoint()))
        e->acceptProposedAction();
    else
        e->ignore();
}

} // namespace app
