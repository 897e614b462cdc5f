// RegResultsPage.cpp - the registry results list and page.
#include "app/pages/RegResultsPage.h"

#include "MaintEngine/BackEnds.h"
#include "app/AppSettings.h"
#include "platform/env.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"
#include "ui/ThemeColors.h"

namespace app {

namespace {

// Group images of the categories, by index.
const wchar_t* const kCategoryImages[11] = {
    L"images/group/reg_com.png",     L"images/group/reg_uninstall.png",  L"images/group/reg_font.png",
    L"images/group/reg_dll.png",     L"images/group/reg_apppath.png",    L"images/group/reg_help.png",
    L"images/group/reg_startup.png", L"images/group/reg_filepath.png",   L"images/group/reg_shortcut.png",
    L"images/group/reg_empty.png",   L"images/group/reg_extensions.png",
};

// String id of the caption of the select-all root that each added result is filed under.
constexpr UINT kSelectAllHint = 319;
// Category index whose rows leave the value out of their caption. Index 8 also picks
// reg_shortcut.png in kCategoryImages.
constexpr int kProgramShortcuts = 8;

} // namespace

// -------------------------------------------------------------------- row

CRegResultsItem::CRegResultsItem(IScanResult* result) : CScanResultItem(result) {}

int CRegResultsItem::HitTestHook(int left, int top, int right, int bottom, int x, int y)
{
    return IgnoreResultHitTest<CRegResultsList>(L"Are you sure you want to ignore this registry item?", left,
                                                top, right, bottom, x, y);
}

// Only column 0 is drawn here, as the Ignore link. Any other index returns 1 without drawing
// anything.
int CRegResultsItem::DrawColumn(int index, int left, int top, int right, int bottom, QPainter& dc)
{
    if (index != 0)
        return 1;
    DrawIgnoreLink(dc, left, top, right, bottom);
    return 0;
}

// ------------------------------------------------------------------- list

CRegResultsList::CRegResultsList()
{
    rootImage_ = ui::LoadSkinImage(L"images/general/x.png");
}

CRegResultsList::~CRegResultsList() = default;

// RemoveAll comes first, so a second Prepare rebuilds groups_ rather than adding eleven more
// groups. Category i gets string 401 + i and image i; for example, category 8 gets string 409 and
// reg_shortcut.png.
void CRegResultsList::Prepare(bool withColumns)
{
    RemoveAll(true);
    if (withColumns) {
        AddColumn(ui::kColumnShared, 300);
        AddColumn(ui::kColumnFixed, 40);
    }
    Reset();
    for (int i = 0; i < 11; ++i)
        groups_[i] = AddGroup(LoadAppString(401 + i), 1, ui::LoadSkinImage(kCategoryImages[i]), 1);
    SetEmptyText(L"");
}

std::wstring CRegResultsList::RowCaption(const std::wstring& key, const std::wstring& valueName,
                                         const std::wstring& value, int category)
{
    // Leading and trailing backslashes are trimmed, then exactly one is appended. For example, key
    // "\HKCU\Software\X\", value name "Run", value "a.exe" and category 2 give
    // "HKCU\Software\X\Run = a.exe"; in category 8 the same gives "HKCU\Software\X\Run". A key of
    // only backslashes gives a caption starting with "\".
    const std::size_t first = key.find_first_not_of(L'\\');
    std::wstring caption;
    if (first != std::wstring::npos)
        caption = key.substr(first, key.find_last_not_of(L'\\') - first + 1);
    caption += L'\\';
    if (!valueName.empty())
        caption += valueName;
    if (!value.empty() && category != kProgramShortcuts)
        caption += L" = " + value;
    return caption;
}

bool CRegResultsList::AddResult(IScanResult* result)
{
    // Every check comes before the item is created, so a rejected result leaves nothing behind.
    if (result == nullptr || result->GetType() != kResultTypeRegistry)
        return false;
    auto* registry = dynamic_cast<IScanResultRegistry*>(result);
    CRegistryProblem* found = registry != nullptr ? registry->GetProblem() : nullptr;
    if (found == nullptr)
        return false;
    const RegistryProblemText problem = DescribeRegistryProblem(*found);
    ui::CRLIGroup* group = CategoryGroup(problem.category);
    if (group == nullptr)
        return false;
    auto* item = new CRegResultsItem(result);
    item->caption = RowCaption(problem.key, problem.valueName, problem.value, problem.category);
    // An entry found in both registry views is two rows: the one of the
    // 32-bit view (a key the views keep apart, read by this 32-bit program on
    // a 64-bit machine) says which it is.
    if (!problem.is64Bit && platform::env::IsWow64() && IsWow64RedirectedRegistryKey(problem.key))
        item->caption += L" (32-bit)";
    // Middle elision keeps both the hive and the value end of a long path visible.
    item->captionElide = Qt::ElideMiddle;
    item->columns.push_back(L"Ignore");
    // Rows start checked.
    item->checkState = 1;
    const int root = FindOrAddRoot(LoadAppString(kSelectAllHint));
    // AddItem returning 0 counts as not added.
    return AddItem(item, group, root) != 0;
}

void CRegResultsList::AddRoot(const std::wstring& caption, bool toExisting)
{
    ui::CGroupList::AddRoot(caption, toExisting);
    if (!toExisting)
        return;
    // New roots of existing groups start folded and checked.
    for (ui::CRLIGroup* group : Groups()) {
        if (group->roots.empty())
            continue;
        ui::CRLIRoot* root = group->roots.back();
        root->unfolded = 0;
        root->checkState = 1;
    }
}

const QImage* CRegResultsList::GetRootImage(const std::wstring&)
{
    // Every root gets the same image, whatever its caption.
    return rootImage_.get();
}

void CRegResultsList::IgnoreResult(IScanResult* result)
{
    if (result == nullptr)
        return;
    // When the engine gives no ignore list, the row is still taken away. The row is found by its
    // data word, which is the result pointer.
    if (IMaintIgnoreManager* ignore = IgnoreListOf(engine_))
        ignore->AddResult(result);
    RemoveByData(reinterpret_cast<UINT_PTR>(result));
}

// ------------------------------------------------------------------- page

CRegResultsPage::CRegResultsPage()
    : CResultPageBase(L"images/buttons and headers/header_registry.png", 184, 183, false, true)
{
}

CRegResultsPage::~CRegResultsPage() = default;

void CRegResultsPage::PrepareList()
{
    // The two columns are a 300-wide shared caption column and a 40-wide fixed column for the
    // Ignore link. The engine is set afterwards, so that IgnoreResult can reach its ignore list.
    list_.Prepare(true);
    list_.SetEngine(MainEngine());
    list_.EnableToolTips(true);
}

void CRegResultsPage::OnNavForward()
{
    // Without a host, forward does nothing.
    if (IResultsHost* host = Host())
        host->ShowDriverResults();
}

} // namespace app
