// VDBrowserPage.h - the visual disk browser: a folder tree rooted at My
// Computer (the prefix's drives, image-backed NTFS drives included) on the
// left, the selected folder's contents on the right.
//
// The tree fills lazily (only expanded items hold children; collapsing drops
// them so the next expand reads the folder again) and shows folders only;
// the list shows a folder's folders and files, each file with its size in
// kilobytes ("n KB"), folders without one. Double-clicking a folder in the
// list opens it there and the tree follows; double-clicking a file opens it
// with the desktop's default program.
//
// Window thread only; a large folder blocks the window while it is read
// (a wait cursor shows).
#pragma once

#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

#include "app/pages/PageHost.h"
#include "ui/BaseDlg.h"

class QImage;

namespace app {

class CVDBListCtrl;

// One entry of the browser's name space: My Computer (empty path), a drive
// ("D:\") or a folder or file below one.
struct VdbItem {
    std::wstring path;
    std::wstring name; // as shown
    bool folder = false;
    std::uint64_t size = 0;
};

// The items below a folder (My Computer: the drives), folders first, each
// group by name without regard to case. Hidden and system items are left
// out, as the desktop's file views leave them out. `foldersOnly` skips
// files.
std::vector<VdbItem> VdbChildren(const std::wstring& folder, bool foldersOnly);

// The size cell of a file: "0 KB" for 0, else size / 1024 + 1 with the
// thousands grouped ("1,234 KB").
std::wstring VdbSizeText(std::uint64_t size);

class CVDBTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    enum { IDC = 1137 };
    explicit CVDBTreeCtrl(QWidget* parent = nullptr);

    // Links the tree to the list it drives (null: unlinked).
    void SetRelatedList(CVDBListCtrl* list) { list_ = list; }
    // Rebuilds the root (My Computer, expanded).
    void Reset();
    // Selects the item of a folder on the list's behalf, expanding the way
    // down from My Computer; false when the folder is not in the tree.
    bool SelectFolder(const std::wstring& path);
    // The selected item's path; empty for My Computer or nothing selected.
    std::wstring GetSelectedPath() const;
    // The item whose path this is, expanding on the way; null when absent.
    QTreeWidgetItem* ItemOf(const std::wstring& path);

private:
    void Fill(QTreeWidgetItem* item);
    void OnExpanded(QTreeWidgetItem* item);
    void OnCollapsed(QTreeWidgetItem* item);
    void OnSelectionChanged();

    CVDBListCtrl* list_ = nullptr;
    bool syncGuard_ = false; // set while selecting on the list's behalf
};

class CVDBListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    enum { IDC = 1000 };
    explicit CVDBListCtrl(QWidget* parent = nullptr);

    void SetRelatedTree(CVDBTreeCtrl* tree) { tree_ = tree; }
    // Shows a folder (My Computer for an empty path); `fromTree` keeps the
    // tree where it is.
    void ShowFolderPath(const std::wstring& path, bool fromTree = false);
    void ShowParentFolder();
    void Reload() { ShowFolderPath(current_, true); }
    // Opens a row: a folder in the list, a file with its default program.
    void OpenItem(int row);
    const std::wstring& CurrentFolder() const { return current_; }

private:
    CVDBTreeCtrl* tree_ = nullptr;
    std::wstring current_;
};

class CVDBrowserPage : public ui::CBaseDlg, public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 330 };
    CVDBrowserPage();
    ~CVDBrowserPage() override;

    void OnNavBack() override;
    // Shows the tree's selected folder again.
    void Refresh();
    CVDBTreeCtrl& Tree() { return *tree_; }
    CVDBListCtrl& List() { return *list_; }

protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    std::unique_ptr<QImage> headerImage_;
    CVDBTreeCtrl* tree_;
    CVDBListCtrl* list_;
};

} // namespace app
