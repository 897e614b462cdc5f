// PrivacySettingsDlg.cpp - the privacy scan settings dialog and its list.
#include "app/pages/PrivacySettingsDlg.h"

#include "app/AppSettings.h"
#include "app/RegistryProfile.h"
#include "app/pages/PageHost.h"
#include "app/pages/PrivacyResultsPage.h"
#include "platform/lasterror.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace app {

namespace {

// Rows of an unselected application or category, in grey.
constexpr DWORD kGreyRootBack = 0xFFF0F0F0;
// Grey colours used for rows whose application or category is unchecked, as the comment above
// kGreyRootBack says. This one is the gradient end of such roots.
constexpr DWORD kGreyRootBack2 = 0xFFD2D2D2;
constexpr DWORD kGreyText = 0xFFB4B4B4;
constexpr DWORD kGreyItemBack = 0xFFE6E6E6;
constexpr DWORD kGreyFirstColumn = 0xFFF0F0F0;

// A null row counts as unchecked, so a root with no group is never active.
bool GroupChecked(const ui::CRLIBase* row)
{
    return row != nullptr && row->checkState != 0;
}

} // namespace

// ------------------------------------------------------------------ items

bool CPrivSettingsItem::Active() const
{
    // An item is active only while both its root and that root's group are checked. An entity
    // under a checked application in an unchecked category is therefore inactive and greyed.
    const ui::CRLIRoot* root = Root();
    return root != nullptr && root->checkState != 0 && GroupChecked(root->parent);
}

int CPrivSettingsItem::HitTestHook(int left, int top, int, int, int x, int y)
{
    // Clicks on an uncheckable or inactive item count only as row clicks, so its tick cannot
    // change.
    if (!checkable || !Active())
        return ui::kRowClicked;
    // The tick box starts 45 px in when the root is checkable, otherwise 30 px, and is 13 px wide.
    // With left = 0 and a checkable root, x from 45 to 58 hits it.
    const int boxLeft = left + (RootCheckable() ? 45 : 30);
    if (x >= boxLeft && x <= boxLeft + 13 && y >= top && y < top + ui::kRowHeight) {
        // The row's checkState is not changed here. The entity is given the opposite of the row's
        // current state.
        if (IPrivacyEntity* entity = Entity())
            entity->SetChecked(checkState != 0 ? 0 : 1);
        return ui::kRowCheckChanged;
    }
    return ui::kRowClicked;
}

DWORD CPrivSettingsItem::GetBackColor()
{
    return Active() ? ui::Theme().list.item_bg : kGreyItemBack;
}

DWORD CPrivSettingsItem::GetFirstColumnColor()
{
    return Active() ? ui::Theme().list.item_first_col : kGreyFirstColumn;
}

DWORD CPrivSettingsItem::GetTextColor()
{
    // An unchecked entity shows grey text even inside an active root.
    return Active() && checkState != 0 ? ui::Theme().list.item_text : kGreyText;
}

// ------------------------------------------------------------------ roots

bool CPrivSettingsRoot::Active() const
{
    // A root is active when it and its group are both checked.
    return checkState != 0 && GroupChecked(parent);
}

int CPrivSettingsRoot::AddItem(ui::CRLItem* item)
{
    // The item is appended in order and takes the root's list. The root's unfolded flag is
    // returned to the caller.
    item->parent = this;
    item->list = list;
    items.push_back(item);
    return unfolded;
}

void CPrivSettingsRoot::RecountChecks()
{
    // Counts the checked items of this root anew each time it is called.
    checkedCount = 0;
    for (ui::CRLItem* item : items)
        checkedCount += item->checkState != 0 ? 1 : 0;
}

int CPrivSettingsRoot::HitTestHook(int left, int, int, int, int x, int)
{
    // Only a click with x from left+31 to left+45 toggles the root. Any other click, or a click on
    // an uncheckable root, is reported as a miss.
    if (!checkable || x < left + 31 || x > left + 45)
        return ui::kRowMiss;
    // Only the application's own selection changes; its entities keep
    // theirs and show them (greyed while the application is off).
    checkState = checkState != 0 ? 0 : 1;
    // The new state is written straight to the application's setting.
    if (application != nullptr)
        application->SetChecked(DWORD(checkState));
    return ui::kRowCheckChanged;
}

DWORD CPrivSettingsRoot::GetBackColor()
{
    return Active() ? ui::Theme().list.root_bg : kGreyRootBack;
}

DWORD CPrivSettingsRoot::GetGradientEndColor()
{
    return Active() ? ui::Theme().list.root_bg2 : kGreyRootBack2;
}

DWORD CPrivSettingsRoot::GetTextColor()
{
    return Active() ? ui::Theme().list.root_text : kGreyText;
}

// ----------------------------------------------------------------- groups

CPrivSettingsGroup::CPrivSettingsGroup(ui::CGroupList* owner, const std::vector<std::wstring>& rootCaptions,
                                       std::unique_ptr<QImage> headerImage)
    : ui::CRLIGroup(owner, {}, 1, std::move(headerImage), 1)
{
    // Every group gets one root per caption, in the given order.
    for (const std::wstring& rootCaption : rootCaptions)
        AddRoot(rootCaption);
}

ui::CRLIRoot* CPrivSettingsGroup::AddRoot(const std::wstring& rootCaption)
{
    auto* root = new CPrivSettingsRoot;
    root->rootCaption = rootCaption;
    // Roots start checkable, collapsible and unfolded. FillPrivacyList folds each root it fills.
    root->checkable = 1;
    root->collapsible = 1;
    root->unfolded = 1;
    AppendRoot(root);
    return root;
}

int CPrivSettingsGroup::AddChild(ui::CRLItem* item, int rootIndex)
{
    // An out-of-range root index returns 0 and adds nothing.
    if (rootIndex < 0 || rootIndex >= static_cast<int>(roots.size()))
        return 0;
    item->checkable = 1;
    roots[std::size_t(rootIndex)]->AddItem(item);
    // The group's item count grows by one, and its checked counts are redone after every single
    // add.
    ++itemCount;
    RecountChecked();
    return 1;
}

// ------------------------------------------------------------------- list

std::wstring CPrivSettingsList::GroupImage(const std::wstring& caption) const
{
    // Groups use the same category images as the privacy results list.
    return CPrivacyResultsList::CategoryImage(caption);
}

ui::CRLIGroup* CPrivSettingsList::MakeGroup(const std::wstring&, int, std::unique_ptr<QImage> image, int)
{
    // The caption and flags passed in are ignored. Each new group gets the list's current root
    // captions, so one root index from FindOrAddRoot points at the same application in every
    // group.
    return new CPrivSettingsGroup(this, RootCaptions(), std::move(image));
}

CPrivSettingsGroup* CPrivSettingsList::GetGroup(const std::wstring& caption)
{
    // Groups are matched by caption through a linear search. A caption not yet present gets a new
    // group with its category image.
    for (ui::CRLIGroup* group : Groups())
        if (group->caption == caption)
            return static_cast<CPrivSettingsGroup*>(group);
    return static_cast<CPrivSettingsGroup*>(AddGroup(caption, 1, ui::LoadSkinImage(GroupImage(caption)), 1));
}

CPrivSettingsGroup* CPrivSettingsList::GroupHeaderAt(QPoint p) const
{
    // Walks the groups from the scrolled top, each group taking its height plus a 1 px gap, and
    // skips groups of zero height. Only the header band of each group hits. For example, with a
    // top of 0 and a first group 120 tall, the second header starts at 121.
    const ui::RECT r = ScrollOffsetRect();
    int y = r.top;
    for (ui::CRLIGroup* group : Groups()) {
        const int h = group->GetHeight();
        if (h == 0)
            continue;
        if (p.y() >= y && p.y() < y + ui::kGroupHeaderHeight)
            return static_cast<CPrivSettingsGroup*>(group);
        y += h + 1;
    }
    return nullptr;
}

std::wstring CPrivSettingsList::ToolTipAt(QPoint client) const
{
    CPrivSettingsGroup* group = GroupHeaderAt(client);
    // The tip is the category's help text. It is empty over anything but a header that has a
    // category.
    return group != nullptr && group->category != nullptr ? group->category->GetHelp() : std::wstring();
}

bool CPrivSettingsList::viewportEvent(QEvent* e)
{
    // A tooltip is shown only when there is help text to show. Otherwise the event goes to the
    // base list.
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        const std::wstring tip = ToolTipAt(help->pos());
        if (!tip.empty()) {
            // Rich text wraps within the width the tip may take.
            const int width = std::max(100, ClientRect().width() - 100);
            QToolTip::showText(help->globalPos(),
                               QStringLiteral("<p style='white-space:pre-wrap; width:%1px'>%2</p>")
                                   .arg(width)
                                   .arg(QString::fromStdWString(tip).toHtmlEscaped()),
                               viewport());
            // Returns true to mark the tooltip event as handled.
            return true;
        }
    }
    return ui::CGroupList::viewportEvent(e);
}

// ----------------------------------------------------------------- dialog

CPrivacySettingsDlg::CPrivacySettingsDlg() : ui::CBaseDlg(IDD, nullptr, std::wstring())
{
    // Without its header image, the program ends with an installation error.
    headerImage_ = ui::LoadSkinImage(L"images/buttons and headers/settings_privacy.png");
    if (!headerImage_)
        ui::ExitWithInstallationError();
    // The header texts are strings 199 and 200, and the home-screen description is string 222.
    SetHeader(headerImage_.get(), LoadAppString(199), LoadAppString(200));
    ShowNavButtons(true);
    EnableNavButtons(true, false);
    description_ = LoadAppString(222);
}

CPrivacySettingsDlg::~CPrivacySettingsDlg() = default;

IScanSettings* CPrivacySettingsDlg::Settings() const
{
    // An explicitly set settings object comes first. Otherwise the settings come from the host
    // engine's scan manager. The result is null when there is no host or engine, and callers check
    // for that.
    if (settings_ != nullptr)
        return settings_;
    IPageHost* host = host_;
    IMaintEngine* engine = host != nullptr ? host->Engine() : nullptr;
    return engine != nullptr ? engine->GetScanManager()->GetScanSettings() : nullptr;
}

bool CPrivacySettingsDlg::OnInitDialog()
{
    list_.Create(this);
    FillPrivacyList();
    list_.show();
    return true;
}

void CPrivacySettingsDlg::FillPrivacyList()
{
    list_.RemoveAll(true);
    // Columns survive RemoveAll, so the single shared column is added only on the first fill.
    if (list_.GetColumnCount() == 0) // a list keeps its columns when emptied
        list_.AddColumn(ui::kColumnShared, 300);
    list_.Reset();
    IScanSettings* settings = Settings();
    if (settings == nullptr)
        return;
    for (DWORD c = 0; c < settings->GetPrivacyCategoryCount(); ++c) {
        IPrivacyCatagory* category = settings->GetPrivacyCategory(c);
        if (category == nullptr)
            continue;
        CPrivSettingsGroup* group = list_.GetGroup(category->GetName());
        // The group is left unchecked while its rows go in. It takes the category's tick only
        // after all of them.
        group->checkState = 0;
        group->category = category;
        for (DWORD a = 0; a < category->GetApplicationCount(); ++a) {
            IPrivacyApplication* application = category->GetApplication(a);
            // The index is valid in this group because MakeGroup gives every group the list's root
            // captions. Each root starts folded and shows its application's tick.
            const int rootIndex = list_.FindOrAddRoot(application->GetName());
            auto* root = static_cast<CPrivSettingsRoot*>(group->roots.at(std::size_t(rootIndex)));
            root->unfolded = 0;
            root->checkState = application->IsChecked() != 0 ? 1 : 0;
            root->application = application;
            for (DWORD e = 0; e < application->GetEntityCount(); ++e) {
                IPrivacyEntity* entity = application->GetEntity(e);
                auto* item = new CPrivSettingsItem;
                item->caption = entity->GetName();
                // The entity pointer is carried in the row's data value.
                item->data = reinterpret_cast<UINT_PTR>(entity);
                item->checkState = entity->IsChecked() != 0 ? 1 : 0;
                list_.AddItem(item, group, rootIndex);
            }
        }
        group->checkState = category->IsChecked() != 0 ? 1 : 0;
        group->RecountChecked();
    }
    list_.RecalcLayout();
    // kept_ holds the ticks as last loaded or saved. WindowProc compares against it and rolls back
    // to it.
    kept_ = Ticks();
}

std::vector<DWORD> CPrivacySettingsDlg::Ticks() const
{
    // Flattens the ticks in a fixed order: each category, then each of its applications followed
    // by that application's entities. For example, one category with applications of 3 and 1
    // entities gives 1+1+3+1+1 = 7 values. PutTicks walks the same order and skips null categories
    // the same way.
    std::vector<DWORD> ticks;
    IScanSettings* settings = Settings();
    for (DWORD c = 0; settings != nullptr && c < settings->GetPrivacyCategoryCount(); ++c) {
        IPrivacyCatagory* category = settings->GetPrivacyCategory(c);
        if (category == nullptr)
            continue;
        ticks.push_back(category->IsChecked());
        for (DWORD a = 0; a < category->GetApplicationCount(); ++a) {
            IPrivacyApplication* application = category->GetApplication(a);
            ticks.push_back(application->IsChecked());
            for (DWORD e = 0; e < application->GetEntityCount(); ++e)
                ticks.push_back(application->GetEntity(e)->IsChecked());
        }
    }
    return ticks;
}

void CPrivacySettingsDlg::PutTicks(const std::vector<DWORD>& ticks) const
{
    std::size_t at = 0;
    IScanSettings* settings = Settings();
    for (DWORD c = 0; settings != nullptr && c < settings->GetPrivacyCategoryCount(); ++c) {
        IPrivacyCatagory* category = settings->GetPrivacyCategory(c);
        if (category == nullptr)
            continue;
        // Positions past the end of the vector leave those settings untouched.
        if (at < ticks.size())
            category->SetChecked(ticks[at++]);
        for (DWORD a = 0; a < category->GetApplicationCount(); ++a) {
            IPrivacyApplication* application = category->GetApplication(a);
            if (at < ticks.size())
                application->SetChecked(ticks[at++]);
            for (DWORD e = 0; e < application->GetEntityCount(); ++e)
                if (at < ticks.size())
                    application->GetEntity(e)->SetChecked(ticks[at++]);
        }
    }
}

LRESULT CPrivacySettingsDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // On a list change, the settings are saved only if the ticks differ from kept_. A nonzero
    // result puts back the kept ticks and refills the list, then shows the message. Success makes
    // the current ticks the new kept_.
    if (message == ui::WM_GROUPLIST_CHANGED && Settings() != nullptr && Ticks() != kept_) {
        if (const LONG rc = Settings()->SaveScanSettings()) {
            PutTicks(kept_);
            FillPrivacyList();
            // The save's result code becomes the thread's last error before the message text is
            // built.
            platform::SetLastError(DWORD(rc));
            platform::ui::MessageBox(this, SettingNotKeptText(), L"",
                                     platform::ui::MB_OK | platform::ui::MB_ICONHAND);
        } else {
            kept_ = Ticks();
        }
    }
    // Every message, handled here or not, also reaches the base dialog.
    return ui::CBaseDlg::WindowProc(message, wParam, lParam);
}

void CPrivacySettingsDlg::Open()
{
    // Opens in the Settings tab, and Back returns to that tab's hub. Both do nothing without a
    // host.
    if (IPageHost* host = host_)
        host->OpenPageInTab(kTabSettings, this);
}

void CPrivacySettingsDlg::OnNavBack()
{
    if (IPageHost* host = host_)
        host->ShowHub(kTabSettings);
}

void CPrivacySettingsDlg::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    // The panel runs from (1, 100) to (width-2, height-1), and the list sits 10 px inside it. An
    // 800×600 page puts the list from (11, 110) to (788, 589).
    panel_ = QRect(QPoint(1, 100), QPoint(width() - 1 - 1, height() - 1));
    list_.setGeometry(panel_.adjusted(10, 10, -10, -10));
}

void CPrivacySettingsDlg::DrawPageContent(ui::CMemDCPerm& dc)
{
    // Before the first resize the panel is empty, so nothing is drawn.
    if (!panel_.isEmpty())
        ui::DrawGlassPanel(dc, panel_, true, true);
}

} // namespace app
