// VDBrowserPage.cpp - the visual disk browser page, its tree and its list.
#include "app/pages/VDBrowserPage.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QResizeEvent>
#include <QStyle>

#include <algorithm>

#include "app/AppSettings.h"
#include "app/pages/DriveName.h"
#include "app/pages/PageHost.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "platform/ui/services.h"
#include "platform/volume.h"
#include "ui/DrawUtils.h"
#include "ui/ThemeColors.h"

namespace app {

namespace {

// Item data roles: each row's full path, its folder flag, and, in the tree only, whether Fill has
// already read the folder's children.
constexpr int kPathRole = Qt::UserRole;
constexpr int kFolderRole = Qt::UserRole + 1;
constexpr int kFilledRole = Qt::UserRole + 2;

// The drive's name as the desktop shows it: "Label (D:)", "Local Disk (C:)".
std::wstring DriveName(wchar_t letter)
{
    // The root is written as "D:\". A failed query leaves an empty label, and DriveDisplayName
    // receives that.
    const std::wstring root = std::wstring(1, letter) + L":\\";
    wchar_t label[64] = {};
    if (!platform::volume::GetVolumeInformation(root, label, 64, nullptr, nullptr, nullptr, nullptr, 0))
        label[0] = 0;
    return DriveDisplayName(label, letter);
}

QIcon IconFor(const VdbItem& item)
{
    QStyle* style = QApplication::style();
    // Only a drive root such as "C:\" has a path of three characters.
    if (item.path.size() == 3)
        return style->standardIcon(QStyle::SP_DriveHDIcon);
    return style->standardIcon(item.folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
}

std::wstring Join(const std::wstring& folder, const std::wstring& name)
{
    // The folder must not be empty. A drive root already ends in a backslash: "C:\" + "Windows"
    // gives "C:\Windows", and "C:\Windows" + "x" gives "C:\Windows\x".
    return folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

class Row : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Name: folders first, then by name without regard to case; the Size
    // column keeps the order as it is.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        // When the view sorts by any column but Name, no row sorts before another.
        if (treeWidget() != nullptr && treeWidget()->sortColumn() != 0)
            return false;
        const bool a = data(0, kFolderRole).toBool(), b = other.data(0, kFolderRole).toBool();
        // When the folder flags differ, the folder sorts first.
        if (a != b)
            return a;
        return text(0).compare(other.text(0), Qt::CaseInsensitive) < 0;
    }
};

QTreeWidgetItem* MakeItem(const VdbItem& item)
{
    // The row has no owner until the caller adds it to a widget.
    auto* row = new Row;
    row->setText(0, QString::fromStdWString(item.name));
    row->setIcon(0, IconFor(item));
    row->setData(0, kPathRole, QString::fromStdWString(item.path));
    row->setData(0, kFolderRole, item.folder);
    return row;
}

std::wstring PathOf(const QTreeWidgetItem* item)
{
    // A null item gives the empty path, which is My Computer.
    return item != nullptr ? item->data(0, kPathRole).toString().toStdWString() : std::wstring();
}

} // namespace

std::vector<VdbItem> VdbChildren(const std::wstring& folder, bool foldersOnly)
{
    std::vector<VdbItem> items;
    if (folder.empty()) {
        // Bit i of the mask stands for drive letter 'A' + i.
        const DWORD drives = platform::fs::GetLogicalDrives();
        for (int i = 0; i < 26; ++i) {
            if (!(drives & (1u << i)))
                continue;
            const wchar_t letter = wchar_t(L'A' + i);
            const DWORD type = platform::fs::GetDriveType(std::wstring(1, letter) + L":\\");
            // Only these four drive types are listed; every other type is skipped.
            if (type != DRIVE_FIXED && type != DRIVE_REMOVABLE && type != DRIVE_CDROM &&
                type != DRIVE_RAMDISK)
                continue; // the host's own folders are not part of this machine
            // Drives are folders with a size of 0 and a path ending in a backslash.
            items.push_back({std::wstring(1, letter) + L":\\", DriveName(letter), true, 0});
        }
        return items;
    }
    platform::fs::FindData d;
    {
        // ScopedFind closes the search when this block ends, before the sort.
        const platform::fs::ScopedFind find(platform::fs::FindFirstFile(Join(folder, L"*"), &d));
        // A folder that cannot be read gives an empty list.
        if (!find.IsValid())
            return items;
        do {
            if (d.cFileName == L"." || d.cFileName == L"..")
                continue;
            if (d.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))
                continue;
            const bool isFolder = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if (foldersOnly && !isFolder)
                continue;
            // The size joins the two 32-bit halves: high 1 and low 0 give 4294967296.
            items.push_back({Join(folder, d.cFileName), d.cFileName, isFolder,
                             (std::uint64_t(d.nFileSizeHigh) << 32) | d.nFileSizeLow});
        } while (platform::fs::FindNextFile(find.Get(), &d));
    }
    // The sort is stable, so names that compare equal without regard to case keep the order in
    // which the search found them.
    std::stable_sort(items.begin(), items.end(), [](const VdbItem& a, const VdbItem& b) {
        if (a.folder != b.folder)
            return a.folder;
        return platform::text::CompareNoCase(a.name, b.name) < 0;
    });
    return items;
}

std::wstring VdbSizeText(std::uint64_t size)
{
    if (size == 0)
        return L"0 KB";
    // The result rounds up and adds one whole KB even for an exact multiple: 1 byte gives 1 KB,
    // 1024 gives 2 KB, 2048 gives 3 KB. The number is grouped by the default locale.
    const QString number = QLocale().toString(qulonglong(size / 1024 + 1));
    return number.toStdWString() + L" KB";
}

// ------------------------------------------------------------------ tree

CVDBTreeCtrl::CVDBTreeCtrl(QWidget* parent) : QTreeWidget(parent)
{
    // The object name carries the control id.
    setObjectName(QString::number(IDC));
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    // The pane is narrow: long names scroll sideways instead of being cut.
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Expanding fills an item, collapsing drops its children, and selecting drives the list.
    connect(this, &QTreeWidget::itemExpanded, this, &CVDBTreeCtrl::OnExpanded);
    connect(this, &QTreeWidget::itemCollapsed, this, &CVDBTreeCtrl::OnCollapsed);
    connect(this, &QTreeWidget::itemSelectionChanged, this, &CVDBTreeCtrl::OnSelectionChanged);
}

void CVDBTreeCtrl::Reset()
{
    clear();
    // The root's empty path stands for My Computer. Its forced indicator shows an expander before
    // any child exists.
    auto* root = new Row;
    root->setText(0, QStringLiteral("My Computer"));
    root->setIcon(0, QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
    root->setData(0, kPathRole, QString());
    root->setData(0, kFolderRole, true);
    root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    addTopLevelItem(root);
    // Expanding emits itemExpanded, so OnExpanded fills the root with the drives.
    root->setExpanded(true);
}

void CVDBTreeCtrl::Fill(QTreeWidgetItem* item)
{
    // The filled flag makes repeated calls cheap; only the first call after a Reset or a collapse
    // reads the folder.
    if (item->data(0, kFilledRole).toBool())
        return;
    item->setData(0, kFilledRole, true);
    // The wait cursor and the paused painting cover the blocking read. Both are undone at the end
    // in reverse order.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setUpdatesEnabled(false);
    // The rows go in together: one insertion for the view, not one per row.
    QList<QTreeWidgetItem*> rows;
    for (const VdbItem& child : VdbChildren(PathOf(item), true)) {
        QTreeWidgetItem* row = MakeItem(child);
        // Each subfolder shows an expander until it is filled, since its own children are not read
        // yet.
        row->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        rows.push_back(row);
    }
    item->addChildren(rows);
    // A folder without subfolders loses its expand button.
    if (item->childCount() == 0)
        item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
}

void CVDBTreeCtrl::OnExpanded(QTreeWidgetItem* item)
{
    Fill(item);
}

void CVDBTreeCtrl::OnCollapsed(QTreeWidgetItem* item)
{
    // A selection inside the collapsed branch moves up to it.
    for (QTreeWidgetItem* s = currentItem(); s != nullptr; s = s->parent()) {
        // Walks up from the current item. If it or any ancestor is a direct child of the collapsed
        // item, the selection moves to that item before the children are deleted.
        if (s->parent() == item) {
            setCurrentItem(item);
            break;
        }
    }
    // The next expand reads the folder again.
    const QList<QTreeWidgetItem*> children = item->takeChildren();
    qDeleteAll(children);
    // Clearing the flag and restoring the indicator let the next expand read the folder again.
    item->setData(0, kFilledRole, false);
    item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
}

void CVDBTreeCtrl::OnSelectionChanged()
{
    // syncGuard_ stops a selection made for the list from sending the list back to the same
    // folder. A null list_ means the page is hidden.
    if (syncGuard_ || list_ == nullptr || currentItem() == nullptr)
        return;
    // fromTree is true, so the list does not select in the tree again.
    list_->ShowFolderPath(PathOf(currentItem()), true);
}

QTreeWidgetItem* CVDBTreeCtrl::ItemOf(const std::wstring& path)
{
    // An empty path gives the root itself. A tree without a root gives null.
    QTreeWidgetItem* item = topLevelItem(0);
    if (item == nullptr || path.empty())
        return item;
    // The chain below My Computer: the drive, then each folder.
    std::vector<std::wstring> chain{path.substr(0, 3)};
    // "C:\Windows\System32" gives the chain "C:\", "C:\Windows", "C:\Windows\System32". A trailing
    // backslash adds no empty step.
    for (std::size_t at = 3; at < path.size();) {
        std::size_t next = path.find(L'\\', at);
        if (next == std::wstring::npos)
            next = path.size();
        chain.push_back(path.substr(0, next));
        at = next + 1;
    }
    for (const std::wstring& step : chain) {
        // Each level is filled even though it is not expanded, so its children can be searched.
        Fill(item);
        QTreeWidgetItem* found = nullptr;
        for (int i = 0; i < item->childCount() && found == nullptr; ++i)
            if (platform::text::EqualsNoCase(PathOf(item->child(i)), step))
                found = item->child(i);
        // A step that is not in the tree gives null: a file, a hidden or system folder, or a
        // folder that no longer exists.
        if (found == nullptr)
            return nullptr;
        item = found;
    }
    return item;
}

bool CVDBTreeCtrl::SelectFolder(const std::wstring& path)
{
    // Painting is paused while ItemOf may read several levels.
    setUpdatesEnabled(false);
    QTreeWidgetItem* item = ItemOf(path);
    if (item != nullptr) {
        // The guard lasts only for setCurrentItem, so OnSelectionChanged leaves the list alone.
        syncGuard_ = true;
        if (item->parent() != nullptr)
            item->parent()->setExpanded(true);
        setCurrentItem(item);
        syncGuard_ = false;
        scrollToItem(item);
    }
    setUpdatesEnabled(true);
    return item != nullptr;
}

std::wstring CVDBTreeCtrl::GetSelectedPath() const
{
    return PathOf(currentItem());
}

// ------------------------------------------------------------------ list

CVDBListCtrl::CVDBListCtrl(QWidget* parent) : QTreeWidget(parent)
{
    setObjectName(QString::number(IDC));
    setColumnCount(2);
    setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Size")});
    header()->resizeSection(0, 180);
    header()->resizeSection(1, 180);
    headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSortingEnabled(true);
    // Sorting by Name ascending uses Row's folders-first order.
    sortByColumn(0, Qt::AscendingOrder);
    connect(this, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item, int) { OpenItem(indexOfTopLevelItem(item)); });
}

void CVDBListCtrl::ShowFolderPath(const std::wstring& path, bool fromTree)
{
    // current_ is set first, so Reload and ShowParentFolder use this path even when the folder
    // gives no rows.
    current_ = path;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    setUpdatesEnabled(false);
    // Sorting is off while rows go in, then turned on again and applied once by Name.
    setSortingEnabled(false);
    clear();
    QList<QTreeWidgetItem*> rows;
    for (const VdbItem& item : VdbChildren(path, false)) {
        QTreeWidgetItem* row = MakeItem(item);
        if (!item.folder)
            row->setText(1, QString::fromStdWString(VdbSizeText(item.size)));
        row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        rows.push_back(row);
    }
    // One insertion for the view, not one per row.
    addTopLevelItems(rows);
    setSortingEnabled(true);
    sortByColumn(0, Qt::AscendingOrder);
    setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
    // The tree follows the list.
    if (!fromTree && tree_ != nullptr)
        tree_->SelectFolder(path);
}

void CVDBListCtrl::ShowParentFolder()
{
    // My Computer has nothing above it.
    if (current_.empty())
        return;
    // A drive root goes up to My Computer.
    if (current_.size() <= 3) {
        ShowFolderPath(L"");
        return;
    }
    // "C:\Windows" cuts at 2 and gives "C:\"; "C:\Windows\System32" cuts at 10 and gives
    // "C:\Windows".
    const std::size_t cut = current_.find_last_of(L'\\');
    ShowFolderPath(cut <= 2 ? current_.substr(0, 3) : current_.substr(0, cut));
}

void CVDBListCtrl::OpenItem(int row)
{
    QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr)
        return;
    const std::wstring path = PathOf(item);
    if (item->data(0, kFolderRole).toBool()) {
        ShowFolderPath(path);
        return;
    }
    platform::ui::ShellOpen(path); // a file without a default program: nothing happens
}

// ------------------------------------------------------------------ page

CVDBrowserPage::CVDBrowserPage()
    : ui::CBaseDlg(IDD, nullptr, std::wstring()), tree_(new CVDBTreeCtrl(this)), list_(new CVDBListCtrl(this))
{
    headerImage_ = ui::LoadSkinImage(L"images/buttons and headers/vdb.png");
    SetHeader(headerImage_.get(), LoadAppString(443), LoadAppString(444));
    ShowNavButtons(true);
    EnableNavButtons(true, false);
    // The tree gets its root now. The two views are linked only on show.
    tree_->Reset();
}

CVDBrowserPage::~CVDBrowserPage() = default;

bool CVDBrowserPage::OnInitDialog()
{
    return true;
}

void CVDBrowserPage::OnNavBack()
{
    // Back goes to the disk page when the page is hosted.
    if (IPageHost* host = host_)
        host->ShowDiskPage();
}

void CVDBrowserPage::Refresh()
{
    // The tree already holds this selection.
    list_->ShowFolderPath(tree_->GetSelectedPath(), true);
}

void CVDBrowserPage::resizeEvent(QResizeEvent* e)
{
    ui::CBaseDlg::resizeEvent(e);
    // The tree takes a quarter of a wider window, so a drive's whole name
    // ("Local Disk (C:)") shows instead of being cut off.
    const int h = std::max(0, height() - 110);
    // Width 820 gives a tree 200 wide and a list from x 215 that is 595 wide, leaving a 10-pixel
    // margin on the right. Below width 600 the tree stays 145 wide.
    const int treeWidth = std::max(145, (width() - 20) / 4);
    tree_->setGeometry(10, 100, treeWidth, h);
    list_->setGeometry(15 + treeWidth, 100, std::max(0, width() - 25 - treeWidth), h);
}

void CVDBrowserPage::showEvent(QShowEvent* e)
{
    ui::CBaseDlg::showEvent(e);
    // Linking comes before the Reset below, so selecting the new root makes the list show My
    // Computer.
    tree_->SetRelatedList(list_);
    list_->SetRelatedTree(tree_);
    // Drives come and go between visits.
    tree_->Reset();
    // Making the root current fires OnSelectionChanged, which shows My Computer in the list.
    tree_->setCurrentItem(tree_->topLevelItem(0));
}

void CVDBrowserPage::hideEvent(QHideEvent* e)
{
    // Only the tree is unlinked, so selection changes in the tree while hidden no longer drive the
    // list.
    tree_->SetRelatedList(nullptr);
    ui::CBaseDlg::hideEvent(e);
}

} // namespace app
