// CategoryList.cpp - the category lists of the startup and helper object
// managers and their page.
#include "app/pages/CategoryList.h"

#include "app/AppSettings.h"
#include "app/MachineInUse.h"
#include "app/pages/PageHost.h"
#include "ui/DrawUtils.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"
#include "ui/ThemeColors.h"

#include <QPainter>

namespace app {

namespace {

// A category's root caption (a string id) and its root image, indexed by recommendation value.
struct Category {
    UINT caption;
    const wchar_t* image;
};
// By recommendation value.
const Category kCategories[5] = {
    {150, L"Images/list/recommendations/rec_unknown24.png"},
    {151, L"Images/list/recommendations/rec_system24.png"},
    {152, L"Images/list/recommendations/rec_userapp24.png"},
    {143, L"Images/list/recommendations/rec_unwanted24.png"},
    {142, L"Images/list/recommendations/rec_malware24.png"},
};

} // namespace

// -------------------------------------------------------------------- row

int CSwitchRow::HitTestHook(int left, int top, int right, int bottom, int x, int y)
{
    (void)right;
    (void)bottom;
    const int d = Offset();
    // The check box is 13 pixels wide and starts Offset() pixels from the row's left. With a
    // checkable root, Offset is 45, so for left 0 only x from 45 to 57 counts as a hit.
    if (x < left + d || x >= left + d + 13 || y < top || y >= top + ui::kRowHeight)
        return ui::kRowMiss;
    // While the machine is in use nothing is switched, and the click counts as handled so it goes
    // no further.
    if (RefuseWhileMachineInUse(nullptr))
        return ui::kRowHandled; // the mark stays as the machine has it
    // Asks for the opposite of the mark. For example, with checkState 1, Switch(false) is called;
    // if the entry still reports 1, held equals checkState and the mark stays.
    const int held = Switch(checkState == 0) != 0 ? 1 : 0;
    // The root toggles the mark (and keeps its count) when it must move.
    return held != checkState ? ui::kRowCheckChanged : ui::kRowHandled;
}

// ------------------------------------------------------------------- list

CCategoryGroupList::CCategoryGroupList(std::wstring groupCaption, std::wstring groupImage)
    : groupCaption_(std::move(groupCaption)), groupImage_(std::move(groupImage)),
      defaultRootImage_(ui::LoadSkinImage(L"images/list/other.png"))
{
    // Without the default root image the list could not draw unknown categories, so the program
    // stops with the installation error.
    if (!defaultRootImage_)
        ui::ExitWithInstallationError();
}

CCategoryGroupList::~CCategoryGroupList() = default;

std::wstring CCategoryGroupList::CategoryCaption(DWORD recommendation)
{
    // A value of 5 or more has no category, so its rows go under a root with an empty caption.
    return recommendation < 5 ? LoadAppString(kCategories[recommendation].caption) : std::wstring();
}

void CCategoryGroupList::InitList(bool withColumns)
{
    RemoveAll(true);
    if (withColumns)
        AddColumns();
    Reset();
    // The group is made again on every call, and its image is loaded anew each time.
    group_ = AddGroup(groupCaption_, 1, ui::LoadSkinImage(groupImage_), 1);
}

void CCategoryGroupList::AddCategoryItem(CSwitchRow* item, DWORD recommendation, DWORD enabled)
{
    // FindOrAddRoot makes the root the first time a category is seen, so roots appear in the order
    // their first entry arrives.
    const int root = FindOrAddRoot(CategoryCaption(recommendation));
    AddItem(item, group_, root);
    item->checkState = enabled != 0 ? 1 : 0;
    // The mark is set before the recount, so the group's checked count includes this row.
    group_->RecountChecked();
}

void CCategoryGroupList::SetAllEnabled(bool state)
{
    // While the machine is in use, no entry is switched and every mark stays as it was.
    if (RefuseWhileMachineInUse(this))
        return;
    for (ui::CRLItem* item : Items())
        if (auto* row = dynamic_cast<CSwitchRow*>(item))
            row->checkState = row->Switch(state) != 0 ? 1 : 0;
    if (group_ != nullptr)
        group_->RecountChecked();
    Redraw();
}

const QImage* CCategoryGroupList::GetRootImage(const std::wstring& rootCaption)
{
    // The category images are loaded on first use, keyed by the loaded caption text. An unknown
    // caption, or an image that failed to load, falls back to the default.
    if (!rootImagesLoaded_) {
        rootImagesLoaded_ = true;
        for (const Category& c : kCategories)
            rootImages_[LoadAppString(c.caption)] = ui::LoadSkinImage(c.image);
    }
    auto it = rootImages_.find(rootCaption);
    if (it == rootImages_.end() || !it->second)
        return defaultRootImage_.get();
    return it->second.get();
}

void CCategoryGroupList::AddRoot(const std::wstring& caption, bool toExisting)
{
    // The base is asked not to add the root to existing groups; this loop does that itself so it
    // can clear each new root's check box.
    ui::CGroupList::AddRoot(caption, false);
    if (!toExisting)
        return;
    for (ui::CRLIGroup* group : Groups())
        if (ui::CRLIRoot* root = group->AddRoot(caption))
            root->checkable = 0;
}

// ------------------------------------------------------------------- page

CCategoryListPage::CCategoryListPage(const Look& look, CCategoryGroupList& list)
    : ui::CBaseDlg(look.dialogId, nullptr, L""), look_(look), list_(list), enableAll_(this, look.enableAllId),
      disableAll_(this, look.disableAllId), description_(LoadAppString(look.tooltip))
{
    headerImage_ = ui::LoadSkinImage(look.headerImage);
    // The header image is required, like the default root image.
    if (!headerImage_)
        ui::ExitWithInstallationError();
    SetHeader(headerImage_.get(), LoadAppString(look.title), LoadAppString(look.description));
    EnableNavButtons(true, false);
    ShowNavButtons(true);
    enableAll_.SetCaption(L"Enable All");
    disableAll_.SetCaption(L"Disable All");
    enableAll_.resize(100, 35);
    disableAll_.resize(100, 35);
}

CCategoryListPage::~CCategoryListPage()
{
    StopLoader();
}

void CCategoryListPage::Open()
{
    // A read still running shows the state it finds; otherwise the rows
    // shown last time go (before the entries they point at) and the list
    // is read again behind the loading panel.
    if (!closed_ && !loading_ && engine_ != nullptr && IsCreated()) {
        // The previous loader has finished (loading_ is false), so the join returns at once. The
        // rows are removed before FreeEntries, because they point at the entries.
        StopLoader();
        list_.RemoveAll(false);
        list_.hide();
        FreeEntries();
        StartLoader();
        update();
    }
    if (IPageHost* host = host_)
        host->OpenPageInTab(kTabOptimize, this);
}

void CCategoryListPage::OnNavBack()
{
    ShowSystemToolsHub(host_);
}

void ShowSystemToolsHub(IPageHost* host)
{
    if (host != nullptr)
        host->ShowHub(kTabOptimize);
}

bool CCategoryListPage::OnInitDialog()
{
    const ui::CThemeColors& theme = ui::Theme();
    for (ui::CGlassButton* b : {&enableAll_, &disableAll_}) {
        b->SetGradient(theme.button.start, theme.button.end);
        b->SetHoverGradient(theme.button.overstart, theme.button.overend);
    }
    list_.Create(this);
    list_.InitList(true);
    list_.hide();
    Layout();
    // An engine given by SetEngine before creation is kept; otherwise the host's is used.
    if (engine_ == nullptr)
        if (IPageHost* host = host_)
            engine_ = host->Engine();
    StartLoader();
    return true;
}

void CCategoryListPage::StartLoader()
{
    // The engine's lists are slow (every key and folder read, every file
    // looked up); the window thread takes the result by a queued call.
    loading_ = true;
    // The reader is made here, on the window thread. The queued call then runs OnListLoaded on the
    // window thread after read() returns.
    loader_ = std::thread([this, read = MakeReader()] {
        read();
        QMetaObject::invokeMethod(
            this, [this] { OnListLoaded(); }, Qt::QueuedConnection);
    });
}

void CCategoryListPage::StopLoader()
{
    // A loader that never started is not joinable, so this is a no-op then and after an earlier
    // join.
    if (loader_.joinable())
        loader_.join();
}

void CCategoryListPage::Shutdown()
{
    // The loader is joined first, so Read cannot run while the entries are given back. closed_
    // makes a queued OnListLoaded drop its result; FreeEntries has already returned those entries
    // too.
    StopLoader();
    list_.RemoveAll(false);
    FreeEntries();
    engine_ = nullptr;
    closed_ = true;
}

void CCategoryListPage::OnListLoaded()
{
    // Cleared even when closed, so loading_ never stays set after the loader has finished.
    loading_ = false;
    if (closed_)
        return;
    // The rows go before the entries they point at.
    list_.InitList(false);
    FillList();
}

void CCategoryListPage::ShowList()
{
    list_.show();
    list_.Redraw();
    update();
}

BOOL CCategoryListPage::OnCommand(UINT id, UINT code)
{
    (void)code;
    if (id == look_.enableAllId || id == look_.disableAllId) {
        list_.SetAllEnabled(id == look_.enableAllId);
        return TRUE;
    }
    return FALSE;
}

void CCategoryListPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    Layout();
}

void CCategoryListPage::Layout()
{
    const int w = enableAll_.width();
    const int h = enableAll_.height();
    // The buttons sit at the bottom edge, right-aligned 5 pixels apart from each other. For a
    // 100-wide button on a 600-wide page, Enable All is at x 495 and Disable All at x 385.
    enableAll_.move(width() - w - 5, height() - h);
    disableAll_.move(width() - 2 * w - 15, height() - h);
    // The panel runs from y 100 to 10 pixels above the buttons, and the list sits 10 pixels inside
    // it on every side.
    const ui::RECT inner = ui::GlassPanelInnerRect(1, 100, width() - 1, height() - h - 10, true);
    list_.setGeometry(
        QRect(QPoint(inner.left + 10, inner.top + 10), QPoint(inner.right - 10 - 1, inner.bottom - 10 - 1)));
}

void CCategoryListPage::DrawPageContent(ui::CMemDCPerm& dc)
{
    const ui::CThemeColors& theme = ui::Theme();
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    dc.setRenderHint(QPainter::TextAntialiasing);
    const ui::RECT inner =
        ui::DrawGlassPanel(dc, 1, 100, width() - 1, height() - enableAll_.height() - 10, true, true);
    // While the list is hidden (during loading, or when no list service answered), string 147 is
    // drawn centred in the panel.
    if (list_.isHidden())
        ui::DrawThemeString(&dc, inner.left, inner.top, inner.Width(), inner.Height(), LoadAppString(147),
                            &theme.TitleFont, &theme.bodyTextBrush, ui::kStringAlignCenter,
                            ui::kStringAlignCenter);
    dc.restore();
}

} // namespace app
