// IgnoreSettingsDlg.cpp - the ignore settings dialog, its list and rows.
#include "app/pages/IgnoreSettingsDlg.h"

#include "MaintEngine/IMaintEngine.h"
#include "app/AppSettings.h"
#include "app/pages/PageHost.h"
#include "platform/ui/services.h"
#include "ui/DrawUtils.h"
#include "ui/RLIRoot.h"
#include "ui/ThemeColors.h"

#include <QFontMetrics>
#include <QPainter>

namespace app {

using namespace platform::ui;

namespace {

// FillIgnoreList makes the groups in the order of kKinds, so group i receives the entries whose
// GetType is i.
struct Kind {
    const wchar_t* caption;
    const wchar_t* image;
};
// By entry kind (IIgnoreEntry::GetType).
const Kind kKinds[4] = {
    {L"Ignored Process Items", L"images/group/ig_proc.png"},
    {L"Ignored Registry Items", L"images/group/ig_reg.png"},
    {L"Ignored Privacy Items", L"images/group/ig_privacy.png"},
    {L"Ignored Driver Items", L"images/group/ig_drivers.png"},
};

const wchar_t kRootCaption[] = L"Click to expand or collapse.";
const wchar_t kRemoveAllLink[] = L"Remove all";
// Shown by all three removal paths when the manager refuses to drop at least one entry.
const wchar_t kNotRemoved[] = L"Some ignored items could not be removed; they stay in the list.";

// Shared by every row for the life of the process.
const QImage* DeleteImage()
{
    // A static local, so the image is loaded on the first call only; a failed load stays null, and
    // callers then fall back: DeleteZone uses a width of 16 and DrawColumn draws nothing.
    static const std::unique_ptr<QImage> image = ui::LoadSkinImage(L"images/general/delete.png");
    return image.get();
}

// Unlike DeleteImage, a missing image here ends the program through ExitWithInstallationError; the
// list uses it for its fold images.
std::unique_ptr<QImage> RequiredImage(const wchar_t* path)
{
    std::unique_ptr<QImage> image = ui::LoadSkinImage(path);
    if (!image)
        ui::ExitWithInstallationError();
    return image;
}

} // namespace

// ------------------------------------------------------------------ items

CIgnoreSettingsItem::CIgnoreSettingsItem(Ref<IIgnoreEntry> entry) : entry_(std::move(entry))
{
    // The row's data is its entry pointer, which RemoveByData uses to find this row once the
    // manager has dropped the entry; entry_ keeps the reference, so the pointer stays valid while
    // the row lives.
    data = reinterpret_cast<UINT_PTR>(entry_.get());
    checkable = 0;
    // A single empty column text: DrawColumn paints the delete mark in column 0 instead of text.
    columns = {std::wstring()};
    // Loads the shared delete image when the first row is made, before any paint or hit test asks
    // for it.
    DeleteImage();
}

// Tries each entry kind in turn by dynamic_cast and falls back to GetKeyText for any other type;
// null gives an empty string. Example: a 64-bit registry entry with key K, value name N and value
// V reads "(64bit): K\N = V", and with an empty value the " = V" part is left out.
std::wstring CIgnoreSettingsItem::EntryText(IIgnoreEntry* entry)
{
    if (entry == nullptr)
        return {};
    if (auto* process = dynamic_cast<IIgnoreProcessEntry*>(entry))
        return process->GetFilePath();
    if (auto* registry = dynamic_cast<IIgnoreRegistryEntry*>(entry)) {
        std::wstring text = registry->Is64Bit() != 0 ? L"(64bit): " : L"";
        text += registry->GetKey() + L"\\" + registry->GetValueName();
        if (!registry->GetValue().empty())
            text += L" = " + registry->GetValue();
        return text;
    }
    if (auto* privacy = dynamic_cast<IIgnorePrivacyEntry*>(entry))
        // Run together the three names could not be told apart.
        return privacy->GetCategory() + L" - " + privacy->GetEntry() + L" - " + privacy->GetApplication();
    if (auto* driver = dynamic_cast<IIgnoreDriverEntry*>(entry))
        return driver->GetName();
    return entry->GetKeyText();
}

// Assumes the row sits in a CIgnoreSettingsList, as the rows FillIgnoreList adds do.
CIgnoreSettingsList* CIgnoreSettingsItem::Owner() const
{
    return static_cast<CIgnoreSettingsList*>(list);
}

QRect CIgnoreSettingsItem::DeleteZone(int left, int top, int right) const
{
    (void)left;
    const QImage* image = DeleteImage();
    // The mark starts 45 pixels in from the row's right edge when the root shows check boxes, and
    // 30 otherwise. Its width is the image's, or 16 when the image failed to load, and its height
    // is one row. Example: right 500 with no boxes gives x 470.
    const int d = RootCheckable() ? 45 : 30;
    return QRect(right - d, top, image != nullptr ? image->width() : 16, ui::kRowHeight);
}

// Only a click inside the delete mark, with an owner, does anything. A declined confirmation
// counts as a miss. After a yes the click is handled whether or not the manager let the entry go,
// and a refusal is reported.
int CIgnoreSettingsItem::HitTestHook(int left, int top, int right, int bottom, int x, int y)
{
    (void)bottom;
    if (!DeleteZone(left, top, right).contains(x, y) || Owner() == nullptr)
        return ui::kRowMiss;
    if (MessageBox(nullptr, L"Are you sure you want to remove this ignored item?", L"",
                   MB_YESNO | MB_ICONQUESTION) != IDYES)
        return ui::kRowMiss;
    if (!Owner()->RemoveEntry(this))
        MessageBox(nullptr, kNotRemoved, L"", MB_OK | MB_ICONEXCLAMATION);
    return ui::kRowHandled;
}

std::vector<QRect> CIgnoreSettingsItem::KeyTargets(const ui::RECT& row)
{
    // The delete mark is added after the base item's targets, so it is the last target in the row.
    std::vector<QRect> targets = CRLItem::KeyTargets(row);
    targets.push_back(DeleteZone(row.left, row.top, row.right));
    return targets;
}

// Returns 1 for any column other than 0 or when the image is missing, and 0 once the mark is
// drawn, centred vertically in the row.
int CIgnoreSettingsItem::DrawColumn(int index, int left, int top, int right, int bottom, QPainter& dc)
{
    (void)right;
    if (index != 0)
        return 1;
    const QImage* image = DeleteImage();
    if (image == nullptr || image->isNull())
        return 1;
    // save and restore keep the antialiasing hint from reaching later drawing on the same painter.
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    dc.drawImage(QPoint(left, top + (bottom - top - image->height()) / 2), *image);
    dc.restore();
    return 0;
}

// ----------------------------------------------------------------- groups

CIgnoreSettingsList* CIgnoreSettingsGroup::Owner() const
{
    return static_cast<CIgnoreSettingsList*>(list);
}

// Measured in the theme's link font, 2 pixels wider than the text and centred in the header's top
// 26 pixels. Example: text 60 wide and 16 high, right 500, top 0 gives QRect(432, 5, 62, 16).
QRect CIgnoreSettingsGroup::RemoveAllLink(int top, int right) const
{
    const QFontMetrics metrics(ui::Theme().LinkFont);
    const int w = metrics.horizontalAdvance(QString::fromWCharArray(kRemoveAllLink)) + 2;
    const int h = metrics.height();
    // A few pixels off the edge, clear of the list's border.
    return QRect(right - 6 - w, top + (26 - h) / 2, w, h);
}

int CIgnoreSettingsGroup::PostDraw(QPainter& dc, const ui::RECT& rect, int bottom, int& height)
{
    (void)bottom;
    (void)height;
    // Recomputed on every paint because the header's right edge follows the list's width; LastLink
    // reads back the last rectangle drawn.
    link_ = RemoveAllLink(rect.top, rect.right);
    dc.save();
    dc.setFont(ui::Theme().LinkFont);
    dc.setPen(ui::ArgbColor(ui::Theme().link_text));
    dc.drawText(link_, Qt::AlignRight | Qt::AlignVCenter, QString::fromWCharArray(kRemoveAllLink));
    dc.restore();
    return 1;
}

std::vector<QRect> CIgnoreSettingsGroup::KeyTargets(const ui::RECT& row)
{
    // The fold zone (the header's left part) stays clear of the link.
    const QRect link = RemoveAllLink(row.top, row.right);
    std::vector<QRect> targets;
    if (collapsible)
        targets.emplace_back(row.left + 2, row.top + 2, std::max(1, link.left() - row.left - 4),
                             ui::kGroupHeaderHeight - 4);
    targets.emplace_back(link.left(), link.top(), std::max(1, int(row.right) - link.left()),
                         std::max(1, int(row.top) + 26 - link.top()));
    return targets;
}

int CIgnoreSettingsGroup::HitTestHook(int left, int top, int right, int bottom, int x, int y)
{
    (void)left;
    (void)bottom;
    const QRect link = RemoveAllLink(top, right);
    // The hit zone runs from the link's left edge to the row's right edge, and from the link's top
    // to 26 pixels below the header's top, so it is wider than the text.
    if (x < link.left() || x > right || y < link.top() || y >= top + 26)
        return ui::kRowMiss;
    if (MessageBox(nullptr, L"Are you sure you want to remove all ignored items in this category?", L"",
                   MB_YESNO | MB_ICONQUESTION) != IDYES)
        return ui::kRowClicked;
    CIgnoreSettingsList* owner = Owner();
    bool kept = false;
    for (ui::CRLIRoot* root : roots) {
        // The rows leave after this click; the walk is over a copy.
        const std::vector<ui::CRLItem*> items = root->items;
        for (ui::CRLItem* item : items)
            kept = !owner->RemoveEntry(static_cast<CIgnoreSettingsItem*>(item)) || kept;
    }
    if (kept)
        MessageBox(nullptr, kNotRemoved, L"", MB_OK | MB_ICONEXCLAMATION);
    return ui::kRowClicked;
}

// ------------------------------------------------------------------- list

CIgnoreSettingsList::CIgnoreSettingsList()
    : collapse_(RequiredImage(L"images/general/collapse.png")),
      expand_(RequiredImage(L"images/general/expand.png"))
{
}

CIgnoreSettingsList::~CIgnoreSettingsList() = default;

ui::CRLIGroup* CIgnoreSettingsList::MakeGroup(const std::wstring&, int checkable,
                                              std::unique_ptr<QImage> image, int collapsible)
{
    // Makes every group of this list a CIgnoreSettingsGroup, which the casts in GetGroup and Owner
    // rely on; the caption argument is not used.
    return new CIgnoreSettingsGroup(this, RootCaptions(), checkable, std::move(image), collapsible);
}

CIgnoreSettingsGroup* CIgnoreSettingsList::GetGroup(const std::wstring& caption, int checkable,
                                                    const std::wstring& image, int collapsible)
{
    return static_cast<CIgnoreSettingsGroup*>(
        AddGroup(caption, checkable, image.empty() ? nullptr : ui::LoadSkinImage(image), collapsible));
}

CIgnoreSettingsGroup* CIgnoreSettingsList::KindGroup(DWORD kind) const
{
    // Kinds above 3 give null, and so does every kind until FillIgnoreList has set groups_.
    return kind < 4 ? groups_[kind] : nullptr;
}

const QImage* CIgnoreSettingsList::GetRootImage(const std::wstring&)
{
    // Every root uses the same pair whatever its caption: expand while folded, collapse while
    // unfolded.
    return expand_.get();
}

const QImage* CIgnoreSettingsList::GetRootExpandedImage(const std::wstring&)
{
    return collapse_.get();
}

bool CIgnoreSettingsList::RemoveEntry(CIgnoreSettingsItem* item)
{
    IMaintIgnoreManager* ignore = manager ? manager() : nullptr;
    // Fails without a manager or a row, or when the manager's RemoveEntry returns anything but 1;
    // the row goes only after its entry has left the manager.
    if (ignore == nullptr || item == nullptr || ignore->RemoveEntry(item->Entry()) != 1)
        return false;
    // The entry has left the manager (and its file): now its row may go.
    RemoveByData(item->data);
    // Queued, so changed runs after the click under way has returned; a group's "Remove all"
    // queues one call for each row it removes.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (changed)
                changed();
        },
        Qt::QueuedConnection);
    return true;
}

// ----------------------------------------------------------------- dialog

CIgnoreSettingsDlg::CIgnoreSettingsDlg()
    : CSettingsDlgBase(IDD, {std::wstring(), L"images/buttons and headers/settings_ignore.png",
                             LoadAppString(249), LoadAppString(248), L"Ignore Settings",
                             L"images/buttons and headers/button_ignore.png"})
{
    // GetDescription returns this text, taken from the string table.
    description_ = LoadAppString(247);
}

CIgnoreSettingsDlg::~CIgnoreSettingsDlg() = default;

IMaintIgnoreManager* CIgnoreSettingsDlg::Manager() const
{
    IPageHost* host = host_;
    IMaintEngine* engine = host != nullptr ? host->Engine() : nullptr;
    // A null host or engine gives null; the scan manager itself is used without a check.
    return engine != nullptr ? engine->GetScanManager()->GetIgnoreManager() : nullptr;
}

bool CIgnoreSettingsDlg::OnInitDialog()
{
    // The list reaches the manager and the dialog only through these callbacks, which are set
    // before the list is filled.
    list_.manager = [this] { return Manager(); };
    list_.changed = [this] { UpdateRemoveAll(); };
    list_.Create(this);
    // A row too long for the list shows its whole text as a tip.
    list_.EnableToolTips(true);
    // Only this first fill passes true, which adds the two columns.
    FillIgnoreList(true);
    list_.show();
    removeAll_.setParent(this);
    removeAll_.SetControlId(kRemoveAll);
    removeAll_.SetCaption(L"Remove All");
    removeAll_.resize(120, 32);
    removeAll_.show();
    UpdateRemoveAll();
    return true;
}

void CIgnoreSettingsDlg::FillIgnoreList(bool withColumns)
{
    // The old rows go first and groups_ is then set anew, so each fill starts from an empty list.
    list_.RemoveAll(true);
    // Columns are added only while the list has none, so a second call with true does not double
    // them.
    if (withColumns && list_.GetColumnCount() == 0) {
        list_.AddColumn(ui::kColumnShared, 300);
        list_.AddColumn(ui::kColumnFixed, 30);
    }
    list_.Reset();
    for (DWORD kind = 0; kind < 4; ++kind)
        list_.groups_[kind] = list_.GetGroup(kKinds[kind].caption, 0, kKinds[kind].image, 1);
    list_.AddRoot(kRootCaption, true);
    // Each group's first root starts folded and unchecked.
    for (CIgnoreSettingsGroup* group : list_.groups_)
        if (!group->roots.empty()) {
            group->roots[0]->unfolded = 0;
            group->roots[0]->checkState = 0;
        }
    IMaintIgnoreManager* ignore = Manager();
    if (ignore != nullptr) {
        std::vector<IIgnoreEntry*> handedOut;
        ignore->GetEntries(handedOut);
        // AdoptAll takes over the handed-out pointers as Refs; each one moved into a row is kept
        // by that row, and a kind above 3 gets no row.
        for (Ref<IIgnoreEntry>& entry : AdoptAll(handedOut)) {
            const DWORD kind = entry->GetType();
            if (kind >= 4)
                continue;
            auto* item = new CIgnoreSettingsItem(std::move(entry));
            item->caption = CIgnoreSettingsItem::EntryText(item->Entry());
            // Keys, paths and values differ at their ends.
            item->captionElide = Qt::ElideMiddle;
            list_.AddItem(item, list_.groups_[kind], 0);
        }
    }
    list_.RecalcLayout();
}

void CIgnoreSettingsDlg::showEvent(QShowEvent* e)
{
    CSettingsDlgBase::showEvent(e);
    // Skips the refill while the list has neither groups nor columns, that is before it has first
    // been filled; otherwise each showing rebuilds the rows from the manager's current entries.
    if (!list_.Groups().empty() || list_.GetColumnCount() != 0) {
        FillIgnoreList(false);
        UpdateRemoveAll();
    }
}

void CIgnoreSettingsDlg::UpdateRemoveAll()
{
    // Enabled only while at least one row is left.
    removeAll_.setEnabled(list_.GetItemCount() > 0);
}

BOOL CIgnoreSettingsDlg::OnCommand(UINT id, UINT code)
{
    (void)code;
    // Other ids return FALSE so that the base dialog handles them.
    if (id != kRemoveAll)
        return FALSE;
    RemoveEverything();
    return TRUE;
}

// Removes the entries through the manager, not row by row, then refills the list. kept records any
// entry the manager refused, and this is reported after the refill.
void CIgnoreSettingsDlg::RemoveEverything()
{
    if (MessageBox(this, L"Are you sure you want to remove all the ignored items?", L"",
                   MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    IMaintIgnoreManager* ignore = Manager();
    bool kept = false;
    if (ignore != nullptr) {
        std::vector<IIgnoreEntry*> handedOut;
        ignore->GetEntries(handedOut);
        for (const Ref<IIgnoreEntry>& entry : AdoptAll(handedOut))
            kept = ignore->RemoveEntry(entry.get()) != 1 || kept;
    }
    // What the manager still holds is what the list shows.
    FillIgnoreList(false);
    UpdateRemoveAll();
    if (kept)
        MessageBox(this, kNotRemoved, L"", MB_OK | MB_ICONEXCLAMATION);
}

void CIgnoreSettingsDlg::resizeEvent(QResizeEvent* e)
{
    CSettingsDlgBase::resizeEvent(e);
    const int w = removeAll_.width(), h = removeAll_.height();
    // The panel runs from (1, 100) to 2 pixels inside the right edge and ends 11 pixels above the
    // button. Example: a 600×400 window with a 120×32 button gives panel (1,100)-(598,357), list
    // (11,110)-(588,347), and the button at (469, 368), right-aligned with the list.
    panel_ = QRect(QPoint(1, 100), QPoint(width() - 1 - 1, height() - h - 10 - 1));
    const QRect inner = panel_.adjusted(10, 10, -10, -10);
    list_.setGeometry(inner);
    removeAll_.move(inner.right() + 1 - w, height() - h);
}

void CIgnoreSettingsDlg::DrawPageContent(ui::CMemDCPerm& dc)
{
    // panel_ stays empty until the first resize, so nothing is drawn before then.
    if (!panel_.isEmpty())
        ui::DrawGlassPanel(dc, panel_, true, true);
}

} // namespace app
