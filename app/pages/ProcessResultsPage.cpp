// ProcessResultsPage.cpp - the process and malware results list and page.
#include "app/pages/ProcessResultsPage.h"

#include "app/AppSettings.h"
#include "platform/text.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"
#include "ui/ThemeColors.h"

#include <QPainter>

namespace app {

namespace {

// Recommendations and record kinds.

// Groups, in order of creation.
struct GroupInfo {
    UINT caption;
    const wchar_t* image;
};
// The order fixes the group indices AddResult picks: 0 malware, 1 unwanted, 2 user installed, 3
// system, 4 everything else. Captions are string ids read with LoadAppString.
const GroupInfo kGroups[5] = {
    {142, L"Images/list/recommendations/rec_malware32.png"},
    {143, L"Images/list/recommendations/rec_unwanted32.png"},
    {152, L"Images/list/recommendations/rec_userapp32.png"},
    {151, L"Images/list/recommendations/rec_system32.png"},
    {150, L"Images/list/recommendations/rec_unknown32.png"},
};

// GetRootImage tries the first three against the captions of RootCaptionId(1), (2) and (3) in
// turn. The fourth serves any other caption.
const wchar_t* const kRootImages[4] = {L"images/list/process/startup.png", L"images/list/process/BHO.png",
                                       L"images/list/process/Process.png", L"images/list/other.png"};

// Gives null for a null result or one of another type, and also when the object does not cast to
// IScanResultMalware.
IScanResultMalware* MalwareOf(IScanResult* result)
{
    return result != nullptr && result->GetType() == kResultTypeMalware
               ? dynamic_cast<IScanResultMalware*>(result)
               : nullptr;
}

// Every unlisted kind falls to caption 157, so all such rows share one root per group.
UINT RootCaptionId(DWORD kind)
{
    switch (kind) {
    case kRecordStartup:
        return 153;
    case kRecordBrowserHelper:
        return 154;
    case kRecordProcess:
        return 156;
    default:
        return 157;
    }
}

} // namespace

// -------------------------------------------------------------------- row

CProcessResultsItem::CProcessResultsItem(IScanResult* result, const QImage* icon)
    : CScanResultItem(result), fileIcon(icon)
{
}

int CProcessResultsItem::HitTestHook(int left, int top, int right, int bottom, int x, int y)
{
    // The ignore link asks this question before the row's result is ignored.
    return IgnoreResultHitTest<CProcessResultsList>(L"Are you sure you want to ignore this process?", left,
                                                    top, right, bottom, x, y);
}

int CProcessResultsItem::DrawColumn(int index, int left, int top, int right, int bottom, QPainter& dc)
{
    // Returns 0 for the name column (0) and the ignore link (4), which the row draws itself, and 1
    // for every other column.
    if (index == 0) {
        if (!columns.empty())
            DrawFileIconAndName(dc, fileIcon, left, top, right, bottom, columns[0], GetTextColor());
        return 0;
    }
    if (index == 4) {
        DrawIgnoreLink(dc, left, top, right, bottom);
        return 0;
    }
    return 1;
}

// ------------------------------------------------------------------- list

CProcessResultsList::CProcessResultsList()
{
    // Each of the four root images must load; any missing one ends the program.
    for (std::size_t i = 0; i < rootImages_.size(); ++i) {
        rootImages_[i] = ui::LoadSkinImage(kRootImages[i]);
        if (!rootImages_[i])
            ui::ExitWithInstallationError();
    }
}

CProcessResultsList::~CProcessResultsList() = default;

void CProcessResultsList::Prepare(bool withColumns)
{
    // Everything is cleared first. The six widths apply only when withColumns is set. The five
    // groups are then made again, so earlier groups_ pointers are replaced.
    RemoveAll(true);
    if (withColumns) {
        AddColumn(ui::kColumnFixed, 62);
        AddColumn(ui::kColumnShared, 320);
        AddColumn(ui::kColumnFixed, 130);
        AddColumn(ui::kColumnFixed, 50);
        AddColumn(ui::kColumnFixed, 100);
        AddColumn(ui::kColumnFixed, 40);
    }
    Reset();
    for (std::size_t i = 0; i < groups_.size(); ++i)
        groups_[i] = AddGroup(LoadAppString(kGroups[i].caption), 1, ui::LoadSkinImage(kGroups[i].image), 1);
}

std::wstring CProcessResultsList::NameText(const std::wstring& filePath, const std::wstring& malwareName)
{
    // Both separators count, so "C:\Apps\tool.exe" with "Trojan.X" becomes "tool.exe - Trojan.X".
    // A path with no separator is used whole, and an empty malware name adds nothing.
    const std::size_t slash = filePath.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? filePath : filePath.substr(slash + 1);
    if (!malwareName.empty())
        name += L" - " + malwareName;
    return name;
}

std::wstring CProcessResultsList::ThreatLabel(const std::wstring& malwareName, DWORD threatLevel)
{
    // Only rows with a malware name get a label, and only for levels 1 to 5; anything else is
    // blank.
    if (malwareName.empty())
        return {};
    switch (threatLevel) {
    case 1:
        return L"Potentially Unwanted";
    case 2:
        return L"Low Risk";
    case 3:
        return L"Moderate Risk";
    case 4:
        return L"High Risk";
    case 5:
        return L"Severe Risk";
    default:
        return {};
    }
}

// Returns false, adding nothing, for a result that is not a malware result or whose group slot is
// empty. Otherwise it returns whether AddItem took the row.
bool CProcessResultsList::AddResult(IScanResult* result)
{
    IScanResultMalware* malware = MalwareOf(result);
    if (malware == nullptr)
        return false;
    const DWORD recommendation = malware->GetRecommendation();
    const DWORD kind = malware->GetRecordKind();
    // An unknown recommendation lands in the last group.
    int group = 4;
    switch (recommendation) {
    case kRecommendMalware:
        group = 0;
        break;
    case kRecommendUnwanted:
        group = 1;
        break;
    case kRecommendUserInstalled:
        group = 2;
        break;
    case kRecommendSystem:
        group = 3;
        break;
    default:
        break;
    }
    // What the results propose to change starts ticked; the rest is listed
    // for review.
    const bool checked = ProposedToFix(malware);
    if (groups_[group] == nullptr)
        return false;

    const std::wstring path = malware->GetFilePath();
    const std::wstring malwareName = malware->GetMalwareName();
    // Roots are found by caption, so every row of one record kind sits under the same root within
    // its group.
    const int root = FindOrAddRoot(LoadAppString(RootCaptionId(kind)));
    // The engine's icon handles are images of the window layer (QImage),
    // kept by its icon cache.
    const QImage* icon =
        engine_ != nullptr ? static_cast<const QImage*>(engine_->GetFileIcon(path)) : nullptr;
    auto* item = new CProcessResultsItem(result, icon);
    item->columns.push_back(NameText(path, malwareName));
    item->columns.push_back(ThreatLabel(malwareName, malware->GetThreatLevel()));
    if (kind == kRecordProcess) {
        // The CPU value is cut to its low 32 bits before the int cast; 37 shows as "37% CPU".
        item->columns.push_back(platform::text::Format(
            L"%d%% CPU", static_cast<int>(static_cast<ULONGLONG>(malware->GetCpuPercent()) & 0xFFFFFFFFu)));
        const LONGLONG bytes = malware->GetPrivateBytes();
        // A zero or negative private-bytes value is shown as a zero size.
        item->columns.push_back(FormatByteSize(bytes > 0 ? static_cast<ULONGLONG>(bytes) : 0) + L" Memory");
    } else {
        item->columns.push_back(L"");
        item->columns.push_back(L"");
    }
    // Five columns always: name, threat, CPU, memory and the ignore link text, the last drawn by
    // DrawColumn index 4.
    item->columns.push_back(L"Ignore");
    item->checkState = checked ? 1 : 0;
    item->initiallyChecked = checked;
    const bool added = AddItem(item, groups_[group], root) != 0;
    if (added && checked == false && item->checkState != 0) {
        // A root that is checked checks what it receives; the row keeps the
        // group's rule.
        if (ui::CRLIRoot* r = item->Root())
            r->SetItemCheck(item, 0);
        else
            item->checkState = 0;
    }
    // The list is sorted again after every row.
    SortItems();
    return added;
}

void CProcessResultsList::AddRoot(const std::wstring& caption, bool toExisting)
{
    ui::CGroupList::AddRoot(caption, toExisting);
    if (!toExisting)
        return;
    // Adding a caption to every group leaves each group's newest root folded.
    for (ui::CRLIGroup* group : Groups())
        if (!group->roots.empty())
            group->roots.back()->unfolded = 0;
}

const QImage* CProcessResultsList::GetRootImage(const std::wstring& rootCaption)
{
    for (int i = 0; i < 3; ++i) {
        const UINT id = RootCaptionId(static_cast<DWORD>(i + 1));
        if (platform::text::CompareNoCase(rootCaption, LoadAppString(id)) == 0)
            return rootImages_[i].get();
    }
    return rootImages_[3].get();
}

template <class Pred> std::vector<IScanResult*> CProcessResultsList::CheckedWhere(Pred pred)
{
    // Only checked rows are read. Their data is the IScanResult pointer stored with the row;
    // non-malware results and those failing pred are dropped.
    std::vector<UINT_PTR> checked;
    GetCheckedData(checked);
    std::vector<IScanResult*> results;
    for (UINT_PTR data : checked) {
        auto* result = reinterpret_cast<IScanResult*>(data);
        if (IScanResultMalware* malware = MalwareOf(result); malware != nullptr && pred(malware))
            results.push_back(result);
    }
    return results;
}

std::vector<IScanResult*> CProcessResultsList::GetCheckedMalware()
{
    // Only rows the results call malware, whatever kind of record they were found as.
    return CheckedWhere([](IScanResultMalware* m) { return m->GetRecommendation() == kRecommendMalware; });
}

// A finding belongs to one category: malware wherever it was found, else
// the kind of record it was found as. The summary rows then add up to the
// "Detected Items" box, and a category's button fixes only its own rows.
namespace {
bool IsMalwareFinding(IScanResultMalware* m)
{
    return m->GetRecommendation() == kRecommendMalware;
}
bool IsStartupFinding(IScanResultMalware* m)
{
    return !IsMalwareFinding(m) && m->GetRecordKind() == kRecordStartup;
}
bool IsProcessFinding(IScanResultMalware* m)
{
    return !IsMalwareFinding(m) && m->GetRecordKind() == kRecordProcess;
}
} // namespace

std::vector<IScanResult*> CProcessResultsList::GetCheckedStartupItems()
{
    return CheckedWhere(IsStartupFinding);
}

std::vector<IScanResult*> CProcessResultsList::GetCheckedProcesses()
{
    return CheckedWhere(IsProcessFinding);
}

// Counts every row, checked or not; rows of any other item class and non-malware results are
// skipped.
template <class Pred> DWORD CProcessResultsList::CountRows(Pred pred)
{
    DWORD n = 0;
    for (ui::CRLItem* row : Items()) {
        auto* item = dynamic_cast<CProcessResultsItem*>(row);
        if (item == nullptr)
            continue;
        if (IScanResultMalware* malware = MalwareOf(item->Result());
            malware != nullptr && pred(*item, malware))
            ++n;
    }
    return n;
}

DWORD CProcessResultsList::CountMalware()
{
    return CountRows([](CProcessResultsItem&, IScanResultMalware* m) { return IsMalwareFinding(m); });
}

// A startup entry or a running program is a finding only where the results
// propose to change it, by the rule every count follows (CountsAsFound).
DWORD CProcessResultsList::CountStartupItems()
{
    return CountRows([](CProcessResultsItem& item, IScanResultMalware* m) {
        return IsStartupFinding(m) && CountsAsFound(item.Result());
    });
}

DWORD CProcessResultsList::CountProcesses()
{
    return CountRows([](CProcessResultsItem& item, IScanResultMalware* m) {
        return IsProcessFinding(m) && CountsAsFound(item.Result());
    });
}

DWORD CProcessResultsList::CountListedStartupItems()
{
    return CountRows([](CProcessResultsItem&, IScanResultMalware* m) { return IsStartupFinding(m); });
}

DWORD CProcessResultsList::CountListedProcesses()
{
    return CountRows([](CProcessResultsItem&, IScanResultMalware* m) { return IsProcessFinding(m); });
}

// Any row passing CountsAsFound, malware included.
DWORD CProcessResultsList::CountCounted()
{
    return CountRows(
        [](CProcessResultsItem& item, IScanResultMalware*) { return CountsAsFound(item.Result()); });
}

DWORD CProcessResultsList::CountRemainingMalware()
{
    // Malware counts as remaining whether or not CountsAsFound holds, as long as it is not
    // cleaned.
    return CountRows([](CProcessResultsItem& item, IScanResultMalware* m) {
        return IsMalwareFinding(m) && item.Result()->GetCleanState() != kCleanStateCleaned;
    });
}

DWORD CProcessResultsList::CountRemainingStartupItems()
{
    return CountRows([](CProcessResultsItem& item, IScanResultMalware* m) {
        return IsStartupFinding(m) && CountsAsFound(item.Result()) &&
               item.Result()->GetCleanState() != kCleanStateCleaned;
    });
}

DWORD CProcessResultsList::CountRemainingProcesses()
{
    return CountRows([](CProcessResultsItem& item, IScanResultMalware* m) {
        return IsProcessFinding(m) && CountsAsFound(item.Result()) &&
               item.Result()->GetCleanState() != kCleanStateCleaned;
    });
}

void CProcessResultsList::IgnoreResult(IScanResult* result)
{
    if (result == nullptr)
        return;
    // Without an ignore manager only this one row is taken off the list.
    IMaintIgnoreManager* ignore = IgnoreListOf(engine_);
    if (ignore == nullptr) {
        RemoveByData(reinterpret_cast<UINT_PTR>(result));
        return;
    }
    ignore->AddResult(result);
    // Every row of the same file goes: it may be a process and a startup
    // entry at once.
    std::vector<UINT_PTR> gone;
    // The rows are gathered before any is removed, so the loops over groups, roots and items never
    // walk a list that is changing.
    for (ui::CRLIGroup* group : Groups())
        for (ui::CRLIRoot* root : group->roots)
            for (ui::CRLItem* item : root->items)
                if (ignore->IsIgnored(reinterpret_cast<IScanResult*>(item->data)) != 0)
                    gone.push_back(item->data);
    for (UINT_PTR data : gone)
        RemoveByData(data);
}

// ------------------------------------------------------------------- page

CProcessResultsPage::CProcessResultsPage()
    : CResultPageBase(L"images/buttons and headers/header_processes.png", 190, 188, true, true)
{
}

CProcessResultsPage::~CProcessResultsPage() = default;

void CProcessResultsPage::PrepareList()
{
    // Columns first, then the engine. AddResult uses the engine for file icons, and IgnoreResult
    // uses it to find the ignore list.
    list_.Prepare(true);
    list_.SetEngine(MainEngine());
}

void CProcessResultsPage::OnNavBack()
{
    // Back goes to the driver results, forward to the privacy results; without a host neither does
    // anything.
    if (IResultsHost* host = Host())
        host->ShowDriverResults();
}

void CProcessResultsPage::OnNavForward()
{
    if (IResultsHost* host = Host())
        host->ShowPrivacyResults();
}

} // namespace app
