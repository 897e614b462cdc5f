// StartupPage.cpp - the startup manager page, its list and its rows.
#include "app/pages/StartupPage.h"

#include "app/MachineInUse.h"
#include "app/pages/PageHost.h"
#include "app/pages/ResultPageBase.h"
#include "platform/ui/services.h"
#include "ui/RLIGroup.h"
#include "ui/ThemeColors.h"

#include <QPainter>

namespace app {

namespace {

// Shared by every row for the life of the process.
const QImage* DeleteImage()
{
    // A function-local static: loaded on the first call and shared afterwards. It stays null if
    // the load fails, and every caller then falls back to a width of 16.
    static const std::unique_ptr<QImage> image = ui::LoadSkinImage(L"images/general/delete.png");
    return image.get();
}

const CCategoryListPage::Look kLook = {
    CStartupPage::IDD,
    CStartupPage::IDC_ENABLE_ALL,
    CStartupPage::IDC_DISABLE_ALL,
    L"images/buttons and headers/header_startup.png",
    433,
    434,
    L"Startup Manager",
    L"images/buttons and headers/button_startup_mgr.png",
    464,
};

} // namespace

// -------------------------------------------------------------------- row

CStartupListItem::CStartupListItem(IStartupEntry* entry, const QImage* icon) : fileIcon_(icon)
{
    // The entry pointer lives in the row's integer data. Entry() casts it back, and RemoveByData
    // finds the row by this same value.
    data = reinterpret_cast<UINT_PTR>(entry);
    // Called only so the shared delete image is loaded when the first row is made, not on the
    // first paint or click.
    DeleteImage();
}

DWORD CStartupListItem::Switch(bool on)
{
    // The result is the state the entry reports after SetState, so a switch the system refuses
    // returns the old state. A row without an entry returns its current checkState unchanged.
    IStartupEntry* entry = Entry();
    if (entry == nullptr)
        return checkState;
    entry->SetState(on ? 1 : 0);
    return entry->GetState();
}

int CStartupListItem::HitTestHook(int left, int top, int right, int bottom, int x, int y)
{
    IStartupEntry* entry = Entry();
    if (entry == nullptr)
        return ui::kRowMiss;
    // The switch gets the first chance at the click; only a miss there goes on to the delete
    // image.
    const int box = CSwitchRow::HitTestHook(left, top, right, bottom, x, y);
    if (box != ui::kRowMiss)
        return box;
    const int d = Offset();
    const QImage* image = DeleteImage();
    const int w = image != nullptr ? image->width() : 16;
    // The delete image's box starts Offset() pixels left of the row's right edge, is as wide as
    // the image and one row high. For example, right 500, Offset 30 and width 16 give x from 470
    // to 485.
    if (x >= right - d && x < right - d + w && y >= top && y < top + ui::kRowHeight) {
        using namespace platform::ui;
        // While the machine is in use the click is taken as handled, but nothing is deleted.
        if (RefuseWhileMachineInUse(nullptr))
            return ui::kRowHandled;
        // Any answer but Yes counts as a miss, so nothing is deleted.
        if (MessageBox(nullptr, L"Are you sure you want to delete this Startup Item?", L"", MB_YESNO) !=
            IDYES)
            return ui::kRowMiss;
        // A refused delete keeps the row: the item is still there. The list
        // removes the row once this click is done.
        if (entry->Delete() != 0 && list != nullptr)
            list->RemoveByData(data);
        // The click counts as handled whether or not Delete succeeded.
        return ui::kRowHandled;
    }
    return ui::kRowMiss;
}

std::vector<QRect> CStartupListItem::KeyTargets(const ui::RECT& row)
{
    std::vector<QRect> targets = CRLItem::KeyTargets(row);
    const QImage* image = DeleteImage();
    const int w = image != nullptr ? image->width() : 16;
    // The delete target sits at the same x as the hit box, inset 3 pixels from the row's top and
    // bottom.
    targets.emplace_back(row.right - Offset(), row.top + 3, w, ui::kRowHeight - 6);
    return targets;
}

int CStartupListItem::DrawColumn(int index, int left, int top, int right, int bottom, QPainter& dc)
{
    const int h = bottom - top;
    // A return of 0 means the column drew itself; the image column returns 1 to let the row's
    // text, "X", be drawn instead. Column 0 returns 0 even when it has no text.
    if (index == 0) {
        if (!columns.empty())
            DrawFileIconAndName(dc, fileIcon_, left, top, right, bottom, columns[0], GetTextColor());
        return 0;
    }
    if (index == 1) {
        if (const QImage* image = DeleteImage(); image != nullptr && !image->isNull()) {
            dc.save();
            dc.setRenderHint(QPainter::Antialiasing);
            // The image is centred vertically in the row.
            dc.drawImage(QPoint(left, top + (h - image->height()) / 2), *image);
            dc.restore();
            return 0;
        }
        return 1; // without the image the "X" text stands in
    }
    return 1;
}

// ------------------------------------------------------------------- list

CStartupGroupList::CStartupGroupList() : CCategoryGroupList(L"Startup Manager", L"images/group/startup.png")
{
}

void CStartupGroupList::AddColumns()
{
    AddColumn(ui::kColumnFixed, 50);
    AddColumn(ui::kColumnShared, 300);
    AddColumn(ui::kColumnFixed, 30);
}

void CStartupGroupList::AddEntry(IStartupEntry* entry, IMaintEngine* engine)
{
    // Without a group the entry gets no row and is dropped.
    if (entry == nullptr || Group() == nullptr)
        return;
    const std::wstring name = entry->GetCommand();
    // The engine's icon handles are images of the window layer.
    const QImage* icon = engine != nullptr ? static_cast<const QImage*>(engine->GetFileIcon(name)) : nullptr;
    // The icon may be null; the engine's cache keeps it.
    auto* item = new CStartupListItem(entry, icon);
    item->columns = {name, L"X"};
    // The recommendation picks the root the row goes under, and the entry's state sets the first
    // check mark.
    AddCategoryItem(item, entry->GetRecommendation(), entry->GetState());
}

// ------------------------------------------------------------------- page

CStartupPage::CStartupPage() : CCategoryListPage(kLook, list_) {}

CStartupPage::~CStartupPage()
{
    // Shutdown runs while list_ and entries_ still exist.
    Shutdown();
}

std::function<void()> CStartupPage::MakeReader()
{
    // The adaptor is taken by value when the reader is made, so the loader thread does not call
    // Engine() itself.
    return [this, adaptor = Adaptor()] { entries_.Read(adaptor); };
}

void CStartupPage::FreeEntries()
{
    entries_.FreeAll(Adaptor());
}

void CStartupPage::FillList()
{
    // Null when nothing has been read; the list then stays as it is.
    std::vector<IStartupEntry*>* entries = entries_.Take(Adaptor());
    if (entries == nullptr)
        return;
    // Other items go last, whatever order the engine lists them in.
    std::vector<IStartupEntry*> others;
    // Two passes: the first adds every recommended entry and the second adds the entries with
    // recommendation 0. Each pass keeps the engine's order.
    for (IStartupEntry* entry : *entries) {
        if (entry == nullptr)
            continue;
        if (entry->GetRecommendation() == 0)
            others.push_back(entry);
        else
            list_.AddEntry(entry, Engine());
    }
    for (IStartupEntry* entry : others)
        list_.AddEntry(entry, Engine());
    // The list is shown only once every row is in.
    ShowList();
}

} // namespace app
