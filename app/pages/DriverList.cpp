// DriverList.cpp - the Driver Manager's list, its rows and their actions.
#include "app/pages/DriverList.h"

#include "MaintEngine/BackEnds.h"

#include "app/AppSettings.h"
#include "app/pages/DriverDownloadDlg.h"
#include "app/pages/PageHost.h"
#include "app/pages/ResultPageBase.h"
#include "common/Interfaces/Ref.h"
#include "platform/fs.h"
#include "platform/ui/services.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"
#include "ui/ThemeColors.h"
#include "ui/XMessageBox.h"

#include <QMetaObject>

#include <filesystem>

namespace app {

using namespace platform::ui;
namespace stdfs = std::filesystem;

namespace {

// The real path of an existing Windows path (links followed), or empty.
stdfs::path RealPath(const std::wstring& windowsPath)
{
    // An empty input, or one HostPath cannot map, yields an empty path without touching the file
    // system.
    const auto host = windowsPath.empty() ? std::nullopt : platform::fs::HostPath(windowsPath);
    std::error_code ec;
    // canonical follows links, folds "." and "..", and fails on a path that does not exist; any
    // such failure gives an empty path, which every caller treats as a refusal.
    stdfs::path real = host ? stdfs::canonical(*host, ec) : stdfs::path();
    return ec ? stdfs::path() : real;
}

// Whether `inner` is `outer` or lies below it (both real paths).
bool IsWithin(const stdfs::path& inner, const stdfs::path& outer)
{
    // Walks outer's components in step with inner's. For example, with outer C:/dl, inner C:/dl/x
    // passes, C:/dlx fails on "dlx" against "dl", and C:/ fails because it runs out first. An
    // empty outer passes any inner, so callers reject empty paths first.
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o)
            return false;
    return true;
}

} // namespace

// ------------------------------------------------------------------- row

CDriverListItem::CDriverListItem(IScanResult* result, int downloaded) : downloaded_(downloaded)
{
    // The result pointer is stored as the row's data; Result() casts it back, and RowOf and
    // RemoveByData find the row by it.
    data = reinterpret_cast<UINT_PTR>(result);
}

// Only the row's first kRowHeight pixels react, whatever bottom is. The zones are measured from
// the right edge: with right = 600, Ignore takes x 550..599 and Download takes x 470..549.
int CDriverListItem::HitTestHook(int left, int top, int right, int bottom, int x, int y)
{
    (void)bottom;
    if (y < top || y >= top + ui::kRowHeight)
        return ui::kRowMiss;
    // The check-box zone is the list's own (these groups show none).
    const int box = ContentX(left);
    if (x >= box && x <= box + 13)
        return ui::kRowMiss;
    // The actions are only posted to a CDriverList owner; on any other list the click is a miss.
    auto* owner = dynamic_cast<CDriverList*>(list);
    if (owner == nullptr)
        return ui::kRowMiss;
    if (x >= right - kIgnoreWidth && x < right) {
        owner->PostIgnore(Result());
        return ui::kRowHandled;
    }
    if (x >= right - kIgnoreWidth - kDownloadWidth && x < right - kIgnoreWidth) {
        owner->PostDownload(Result());
        return ui::kRowHandled;
    }
    return ui::kRowMiss;
}

std::vector<QRect> CDriverListItem::KeyTargets(const ui::RECT& row)
{
    std::vector<QRect> targets = CRLItem::KeyTargets(row);
    // Both targets lie 3 px inside the row's top and bottom and sit at the same x ranges as the
    // click zones in HitTestHook, Download first.
    targets.emplace_back(row.right - kIgnoreWidth - kDownloadWidth, row.top + 3, kDownloadWidth,
                         ui::kRowHeight - 6);
    targets.emplace_back(row.right - kIgnoreWidth, row.top + 3, kIgnoreWidth, ui::kRowHeight - 6);
    return targets;
}

int CDriverListItem::DrawColumn(int index, int left, int top, int right, int bottom, QPainter& dc)
{
    // An index past the row's two link captions draws nothing and returns 1.
    if (index < 0 || index >= static_cast<int>(columns.size()))
        return 1;
    DrawLinkText(dc, columns[static_cast<std::size_t>(index)], left + 4, top, right, bottom);
    return 0;
}

// ------------------------------------------------------------------ list

CDriverList::CDriverList() = default;

CDriverList::~CDriverList() = default;

void CDriverList::Reset(bool withColumns)
{
    // Rows are removed before the groups are rebuilt, so the old group pointers are replaced just
    // below.
    RemoveAll(true);
    if (withColumns) {
        // The fixed widths are the row's own zone widths, so the drawn links line up with the
        // click zones.
        AddColumn(ui::kColumnShared, 320);
        AddColumn(ui::kColumnFixed, CDriverListItem::kDownloadWidth);
        AddColumn(ui::kColumnFixed, CDriverListItem::kIgnoreWidth);
        ResizeColumns();
    }
    ui::CGroupList::Reset();
    outdated_ =
        AddGroup(LoadAppString(122), 0, ui::LoadSkinImage(L"Images/list/drivers/driver_outdated.png"), 1);
    downloaded_ =
        AddGroup(LoadAppString(131), 0, ui::LoadSkinImage(L"Images/list/drivers/driver_uptodate.png"), 1);
}

bool CDriverList::AddDriverRow(IScanResult* result, int downloaded)
{
    if (result == nullptr || result->GetType() != kResultTypeDriver)
        return false;
    auto* driver = dynamic_cast<IScanResultDriver*>(result);
    if (driver == nullptr)
        return false;
    // A package found in the download folder forces the Downloaded group even when downloaded is
    // 0; a downloaded of 1 is never turned back to 0. The folder is created if missing.
    if (engine_ != nullptr)
        if (IDriverManager* drivers = engine_->GetDriverManager())
            if (drivers->IsDownloaded(result, GetDriverDownloadFolder(true)) != 0)
                downloaded = 1;
    ui::CRLIGroup* group = downloaded != 0 ? downloaded_ : outdated_;
    if (group == nullptr)
        return false;
    // Rows of one device category share a root, found by its caption or added once.
    const int root = FindOrAddRoot(driver->GetCategoryText());
    auto* item = new CDriverListItem(result, downloaded != 0 ? 1 : 0);
    item->caption = driver->GetName();
    // The captions follow the group: Open for a package that is present, Download otherwise.
    item->columns = {downloaded != 0 ? L"Open" : L"Download", L"Ignore"};
    item->checkState = 0;
    return AddItem(item, group, root) != 0;
}

const QImage* CDriverList::GetRootImage(const std::wstring& rootCaption)
{
    return images_.ForCaption(rootCaption);
}

int CDriverList::OutdatedCount() const
{
    return outdated_ != nullptr ? outdated_->GetCount() : 0;
}

CDriverListItem* CDriverList::RowOf(IScanResult* result) const
{
    for (ui::CRLItem* item : Items())
        if (item->data == reinterpret_cast<UINT_PTR>(result))
            return dynamic_cast<CDriverListItem*>(item);
    return nullptr;
}

void CDriverList::PostIgnore(IScanResult* result)
{
    // Queued, so the row is removed only after the hit test has returned and the list has finished
    // walking its rows.
    QMetaObject::invokeMethod(
        this, [this, result] { Ignore(result); }, Qt::QueuedConnection);
}

void CDriverList::PostDownload(IScanResult* result)
{
    QMetaObject::invokeMethod(
        this, [this, result] { Download(result); }, Qt::QueuedConnection);
}

void CDriverList::Ignore(IScanResult* result)
{
    // The list may have been emptied since the click.
    if (RowOf(result) == nullptr)
        return;
    if (MessageBox(nullptr, LoadAppString(134), L"", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    if (IMaintIgnoreManager* ignore = IgnoreListOf(engine_))
        ignore->AddResult(result);
    RemoveByData(reinterpret_cast<UINT_PTR>(result));
}

void CDriverList::Download(IScanResult* result)
{
    // While a dialog runs (running_ is set), a second download click does nothing.
    CDriverListItem* row = RowOf(result);
    if (row == nullptr || running_ != nullptr)
        return;
    // A downloaded row opens its folder at once, with no question.
    if (row->Downloaded() != 0) {
        OpenDriverFolder(result, false, host_ != nullptr ? host_->Window() : nullptr);
        return;
    }
    if (MessageBox(nullptr, LoadAppString(132), L"", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    IDriverManager* drivers = engine_ != nullptr ? engine_->GetDriverManager() : nullptr;
    const std::wstring folder = GetDriverDownloadFolder(true);
    // The folder was just created if missing; if it still has no attributes, no dialog is started.
    if (platform::fs::GetFileAttributes(folder) == INVALID_FILE_ATTRIBUTES) {
        MessageBox(nullptr, LoadAppString(133), L"", MB_OK | MB_ICONHAND);
        return;
    }
    // The result stays while the dialog runs, whatever happens to the page.
    const Ref<IScanResult> held = Ref<IScanResult>::Share(result);
    // kFailed stands for an end state that Run did not set.
    int state = CDriverDownloadDlg::kFailed;
    {
        // The dialog is scoped so it is destroyed before its end state is acted on. running_
        // points to it only during Run, which is what the page's CancelDownload and
        // AbandonDownload reach.
        CDriverDownloadDlg dialog(drivers, result, window());
        running_ = &dialog;
        state = dialog.Run();
        running_ = nullptr;
    }
    switch (state) {
    case CDriverDownloadDlg::kDownloaded:
        OpenDriverFolder(result, true, host_ != nullptr ? host_->Window() : nullptr);
        // The row moves: out of "Outdated Drivers", into "Downloaded Drivers".
        if (RowOf(result) != nullptr) {
            RemoveByData(reinterpret_cast<UINT_PTR>(result));
            AddDriverRow(result, 1);
        }
        break;
    case CDriverDownloadDlg::kFailed:
        MessageBox(nullptr, LoadAppString(136), L"", MB_OK);
        break;
    case CDriverDownloadDlg::kNoPackage:
        MessageBox(nullptr, kNoDriverPackageMessage, L"", MB_OK | MB_ICONINFORMATION);
        break;
    case CDriverDownloadDlg::kNoFolder:
    case CDriverDownloadDlg::kNoSpace:
        MessageBox(nullptr, DownloadFolderMessage(state, folder), L"", MB_OK | MB_ICONEXCLAMATION);
        break;
    // kCancelled and any other state show no message.
    default:
        break;
    }
    // The callback sees every end state, cancelled ones included, after any message box has
    // closed.
    if (onDownloadEnded)
        onDownloadEnded(state);
}

// ----------------------------------------------------------- the folder

bool OpenDriverFolder(IScanResult* result, bool prompt, QWidget* owner)
{
    auto* driver = dynamic_cast<IScanResultDriver*>(result);
    if (driver == nullptr)
        return false;
    const std::wstring package = DriverPackagePath(driver->GetItem());
    // The folder is the package path up to its last backslash; with no backslash it is empty, and
    // RealPath then refuses it.
    const std::size_t slash = package.rfind(L'\\');
    const std::wstring folder = slash == std::wstring::npos ? std::wstring() : package.substr(0, slash);
    // The path comes from the service's reply: only a real folder inside the
    // download folder is opened, never one a link or ".." leads elsewhere.
    const stdfs::path real = RealPath(folder);
    // false: opening a folder never creates the download folder.
    const stdfs::path downloads = RealPath(GetDriverDownloadFolder(false));
    std::error_code ec;
    if (real.empty() || downloads.empty() || !stdfs::is_directory(real, ec) || !IsWithin(real, downloads)) {
        MessageBox(nullptr,
                   L"The folder of this driver's package was not opened: it is not a folder inside the "
                   L"driver download folder.",
                   L"", MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    if (prompt) {
        ui::XMSGBOXPARAMS params;
        params.customButtons = L"Open Folder\nClose";
        const int answer =
            ui::XMessageBox(owner, LoadAppString(135), GetAppName(), MB_ICONINFORMATION, &params);
        // Only the low word of the answer names the button; IDCUSTOM1 is the first custom button,
        // "Open Folder".
        if ((answer & 0xFFFF) != ui::IDCUSTOM1)
            return false;
    }
    // The shell gets the Windows form of the resolved path, not the path from the reply; the
    // result is true only on ERROR_SUCCESS.
    return ShellOpenFolder(platform::fs::ToWindowsPath(real)) == ERROR_SUCCESS;
}

} // namespace app
