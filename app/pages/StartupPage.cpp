// StartupPage.cpp - the startup manager page, its list and its rows.
#include "app/pages/StartupPage.h"

#include "app/AppSettings.h"
#include "app/MainFrame.h"
#include "app/pages/ResultPageBase.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"
#include "ui/ThemeColors.h"

#include <QPainter>

namespace app {

namespace {

const wchar_t kButtonImage[] = L"images/buttons and headers/button_startup_mgr.png";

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

// Shared by every row for the life of the process.
const QImage* DeleteImage()
{
    static const std::unique_ptr<QImage> image = ui::LoadSkinImage(L"images/general/delete.png");
    return image.get();
}

} // namespace

// -------------------------------------------------------------------- row

CStartupListItem::CStartupListItem(IStartupEntry* entry, const QImage* icon) : fileIcon_(icon)
{
    data = reinterpret_cast<UINT_PTR>(entry);
    DeleteImage();
}

int CStartupListItem::HitTestHook(int left, int top, int right, int bottom, int x, int y)
{
    (void)bottom;
    IStartupEntry* entry = Entry();
    if (entry == nullptr)
        return ui::kRowMiss;
    const int d = RootCheckable() ? 45 : 30;
    if (x >= left + d && x < left + d + 13 && y >= top && y < top + ui::kRowHeight) {
        // The row toggles its mark itself when the switch took; a refused
        // one leaves the mark on the state the system still holds.
        return entry->SetState(checkState != 0 ? 0 : 1) != 0 ? ui::kRowMiss : ui::kRowHandled;
    }
    const QImage* image = DeleteImage();
    const int w = image != nullptr ? image->width() : 16;
    if (x >= right - d && x < right - d + w && y >= top && y < top + ui::kRowHeight) {
        using namespace platform::ui;
        if (MessageBox(nullptr, L"Are you sure you want to delete this Startup Item?", L"", MB_YESNO) !=
            IDYES)
            return ui::kRowMiss;
        // A refused delete keeps the row: the item is still there.
        if (entry->Delete() != 0 && list != nullptr)
            list->RemoveByData(data);
        return ui::kRowHandled;
    }
    return ui::kRowMiss;
}

int CStartupListItem::DrawColumn(int index, int left, int top, int right, int bottom, QPainter& dc)
{
    const int h = bottom - top;
    if (index == 0) {
        if (!columns.empty())
            DrawFileIconAndName(dc, fileIcon_, left, top, right, bottom, columns[0], GetTextColor());
        return 0;
    }
    if (index == 1) {
        if (const QImage* image = DeleteImage(); image != nullptr && !image->isNull()) {
            dc.save();
            dc.setRenderHint(QPainter::Antialiasing);
            dc.drawImage(QPoint(left, top + (h - image->height()) / 2), *image);
            dc.restore();
            return 0;
        }
        return 1; // without the image the "X" text stands in
    }
    return 1;
}

// ------------------------------------------------------------------- list

CStartupGroupList::CStartupGroupList() : defaultRootImage_(ui::LoadSkinImage(L"images/list/other.png"))
{
    if (!defaultRootImage_)
        ui::ExitWithInstallationError();
}

CStartupGroupList::~CStartupGroupList() = default;

std::wstring CStartupGroupList::CategoryCaption(DWORD recommendation)
{
    return recommendation < 5 ? LoadAppString(kCategories[recommendation].caption) : std::wstring();
}

void CStartupGroupList::InitList(bool withColumns)
{
    RemoveAll(true);
    if (withColumns) {
        AddColumn(ui::kColumnFixed, 50);
        AddColumn(ui::kColumnShared, 300);
        AddColumn(ui::kColumnFixed, 30);
    }
    Reset();
    group_ = AddGroup(L"Startup Manager", 1, ui::LoadSkinImage(L"images/group/startup.png"), 1);
}

void CStartupGroupList::AddEntry(IStartupEntry* entry, IMaintEngine* engine)
{
    if (entry == nullptr || group_ == nullptr)
        return;
    const std::wstring name = entry->GetCommand();
    // The engine's icon handles are images of the window layer.
    const QImage* icon = engine != nullptr ? static_cast<const QImage*>(engine->GetFileIcon(name)) : nullptr;
    auto* item = new CStartupListItem(entry, icon);
    item->columns = {name, L"X"};
    const int root = FindOrAddRoot(CategoryCaption(entry->GetRecommendation()));
    AddItem(item, group_, root);
    item->checkState = entry->GetState() != 0 ? 1 : 0;
    group_->RecountChecked();
}

void CStartupGroupList::SetAllEnabled(bool state)
{
    for (ui::CRLItem* item : Items()) {
        auto* row = dynamic_cast<CStartupListItem*>(item);
        if (row == nullptr || row->Entry() == nullptr)
            continue;
        // A refused switch leaves the mark on what the system still holds.
        if (row->Entry()->SetState(state ? 1 : 0) != 0)
            row->checkState = state ? 1 : 0;
    }
    if (group_ != nullptr)
        group_->RecountChecked();
    Redraw();
}

const QImage* CStartupGroupList::GetRootImage(const std::wstring& rootCaption)
{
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

void CStartupGroupList::AddRoot(const std::wstring& caption, bool toExisting)
{
    ui::CGroupList::AddRoot(caption, false);
    if (!toExisting)
        return;
    for (ui::CRLIGroup* group : Groups())
        if (ui::CRLIRoot* root = group->AddRoot(caption))
            root->checkable = 0;
}

// ------------------------------------------------------------------- page

CStartupPage::CStartupPage()
    : ui::CBaseDlg(IDD, nullptr, L""), enableAll_(this, IDC_ENABLE_ALL), disableAll_(this, IDC_DISABLE_ALL),
      description_(LoadAppString(464))
{
    headerImage_ = ui::LoadSkinImage(L"images/buttons and headers/header_startup.png");
    if (!headerImage_)
        ui::ExitWithInstallationError();
    SetHeader(headerImage_.get(), LoadAppString(433), LoadAppString(434));
    EnableNavButtons(true, false);
    ShowNavButtons(true);
    enableAll_.SetCaption(L"Enable All");
    disableAll_.SetCaption(L"Disable All");
    enableAll_.resize(100, 35);
    disableAll_.resize(100, 35);
}

CStartupPage::~CStartupPage()
{
    StopLoader();
    FreeEntries();
}

std::wstring CStartupPage::GetImage()
{
    return kButtonImage;
}

void CStartupPage::Open()
{
    if (CMainFrame* frame = GetMainFrame())
        frame->OpenPageInTab(kTabOptimize, this);
}

void CStartupPage::OnNavBack()
{
    ShowSystemToolsHub();
}

void ShowSystemToolsHub()
{
    if (CMainFrame* frame = GetMainFrame())
        frame->ShowHub(kTabOptimize);
}

bool CStartupPage::OnInitDialog()
{
    const ui::CThemeColors& theme = ui::Theme();
    for (ui::CGlassButton* b : {&enableAll_, &disableAll_}) {
        b->SetGradient(theme.button.start, theme.button.end);
        b->SetHoverGradient(theme.button.overstart, theme.button.overend);
    }
    list_.Create(this);
    list_.InitList(true);
    list_.hide();
    if (engine_ == nullptr)
        if (CMainFrame* frame = GetMainFrame())
            engine_ = frame->Engine();
    IStartupListAdaptor* adaptor = engine_ != nullptr ? engine_->GetStartupList() : nullptr;
    // The adaptor is slow: it reads every Run key and folder and looks each
    // file up. The result comes back to the window thread by a queued call.
    loader_ = std::thread([this, adaptor] {
        std::vector<IStartupEntry*>* entries = adaptor != nullptr ? adaptor->GetEntries() : nullptr;
        QMetaObject::invokeMethod(
            this, [this, entries] { OnListLoaded(entries); }, Qt::QueuedConnection);
    });
    Layout();
    return true;
}

void CStartupPage::StopLoader()
{
    if (loader_.joinable())
        loader_.join();
}

void CStartupPage::Shutdown()
{
    StopLoader();
    list_.RemoveAll(false);
    FreeEntries();
    engine_ = nullptr;
    closed_ = true;
}

void CStartupPage::FreeEntries()
{
    if (entries_ == nullptr)
        return;
    if (IStartupListAdaptor* adaptor = engine_ != nullptr ? engine_->GetStartupList() : nullptr)
        adaptor->FreeEntries(entries_);
    entries_ = nullptr;
}

void CStartupPage::OnListLoaded(std::vector<IStartupEntry*>* entries)
{
    if (closed_)
        return;
    FreeEntries();
    entries_ = entries;
    list_.RemoveAll(true);
    list_.Reset();
    list_.InitList(false);
    if (entries_ == nullptr)
        return;
    // Other items go last, whatever order the engine lists them in.
    std::vector<IStartupEntry*> others;
    for (IStartupEntry* entry : *entries_) {
        if (entry == nullptr)
            continue;
        if (entry->GetRecommendation() == 0)
            others.push_back(entry);
        else
            list_.AddEntry(entry, engine_);
    }
    for (IStartupEntry* entry : others)
        list_.AddEntry(entry, engine_);
    list_.show();
    list_.Redraw();
    update();
}

BOOL CStartupPage::OnCommand(UINT id, UINT code)
{
    (void)code;
    switch (id) {
    case IDC_ENABLE_ALL:
        list_.SetAllEnabled(true);
        return TRUE;
    case IDC_DISABLE_ALL:
        list_.SetAllEnabled(false);
        return TRUE;
    default:
        return FALSE;
    }
}

void CStartupPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    Layout();
}

void CStartupPage::Layout()
{
    const int w = enableAll_.width();
    const int h = enableAll_.height();
    enableAll_.move(width() - w - 5, height() - h);
    disableAll_.move(width() - 2 * w - 15, height() - h);
    panel_ = QRect(QPoint(1, 100), QPoint(width() - 1 - 1, height() - h - 10 - 1));
    const ui::RECT inner = ui::GlassPanelInnerRect(1, 100, width() - 1, height() - h - 10, true);
    list_.setGeometry(
        QRect(QPoint(inner.left + 10, inner.top + 10), QPoint(inner.right - 10 - 1, inner.bottom - 10 - 1)));
}

void CStartupPage::DrawPageContent(ui::CMemDCPerm& dc)
{
    const ui::CThemeColors& theme = ui::Theme();
    dc.save();
    dc.setRenderHint(QPainter::Antialiasing);
    dc.setRenderHint(QPainter::TextAntialiasing);
    const ui::RECT inner =
        ui::DrawGlassPanel(dc, 1, 100, width() - 1, height() - enableAll_.height() - 10, true, true);
    if (list_.isHidden())
        ui::DrawThemeString(&dc, inner.left, inner.top, inner.Width(), inner.Height(), LoadAppString(147),
                            &theme.TitleFont, &theme.bodyTextBrush, ui::kStringAlignCenter,
                            ui::kStringAlignCenter);
    dc.restore();
}

} // namespace app
