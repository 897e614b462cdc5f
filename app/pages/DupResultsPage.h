// DupResultsPage.h - the duplicate finder's results: the sets of identical
// files by file kind, one heading per set with its file rows under it. The
// user ticks the copies to remove (never every file of a set), then recycles
// or moves them; before a file goes, the set is checked again on disk.
// Window thread only.
#pragma once

#include "MaintEngine/MaintRecords.h"
#include "app/pages/PageHost.h"
#include "platform/shellfileop.h"
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"
#include "ui/GroupList.h"
#include "ui/RLIRoot.h"
#include "ui/RLItem.h"

#include <memory>
#include <string>
#include <vector>

namespace app {

class CDupResultsList;

// One file of a set.
class CDupItem : public ui::CRLItem {
public:
    // `host`: the file's host path as the walk found it (empty: unknown).
    CDupItem(const std::wstring& path, std::string host);
    // The file this row lists, to act on.
    platform::shell::WalkedFile Walked() const;
    int DrawColumn(int index, int left, int top, int right, int bottom, QPainter& dc) override;
    int HitTestHook(int left, int top, int right, int bottom, int x, int y) override;
    // Its box, then its recycle cell.
    std::vector<QRect> KeyTargets(const ui::RECT& row) override;
    CDupResultsList* DupList() const;

private:
    std::string host_;
};

// The heading of one set: "n files, size per file", with Open Item and
// Remove From List at its right end.
class CDupRoot : public ui::CRLIRoot {
public:
    explicit CDupRoot(const std::wstring& caption);
    int Draw(QPainter& dc, const ui::RECT& rect, int bottom) override;
    int HitTestHook(int left, int top, int right, int bottom, int x, int y) override;
    // Open Item, then Remove From List.
    std::vector<QRect> KeyTargets(const ui::RECT& row) override;
    int CheckedFiles() const;
};

class CDupResultsList : public ui::CGroupList {
    Q_OBJECT
public:
    CDupResultsList();
    ~CDupResultsList() override;

    // Removes every row; with columns, sets them up anew; the five groups.
    void Reset(int withColumns);
    void AddDuplicateSet(const CDuplicateFileList& set);
    // In every set the first file unticked and every other ticked.
    void SelectAllDuplicates();
    // Takes the set out of the list after the click that asked for it.
    void RemoveSetLater(CDupRoot* root);
    // Takes a file row out of its set: a set keeps one unticked file, and a
    // set of one file goes.
    void RemoveFile(CDupItem* item);
    void RemoveSet(CDupRoot* root);
    // Recycles one file (the row's own cell).
    void RecycleOne(CDupItem* item);
    // Keeps every set with at least one unticked file (after a group's box).
    void KeepOneUnchecked();

    int SetCount() const { return sets_; }
    std::vector<CDupRoot*> Sets() const;
    std::vector<CDupItem*> CheckedItems() const;
    ui::CRLIGroup* GroupOf(DWORD category) const;

    const QImage* RecycleImage() const { return recycle_.get(); }
    const QImage* DeleteImage() const { return delete_.get(); }
    const QImage* OpenImage() const { return open_.get(); }

private:
    std::vector<ui::CRLIGroup*> groups_; // images, audio, video, documents, other
    std::unique_ptr<QImage> recycle_;
    std::unique_ptr<QImage> delete_;
    std::unique_ptr<QImage> open_;
    int sets_ = 0;
};

// A ticked file that stayed, and why.
struct LeftFile {
    std::wstring path;
    std::wstring why;
};

class CDupResultsPage : public ui::CBaseDlg, public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 320 };
    static constexpr UINT kRecycle = 1036;
    static constexpr UINT kMove = 1037;
    static constexpr UINT kDone = 1038;
    static constexpr UINT kSelectAll = 1041;
    static constexpr UINT kList = 1040;

    CDupResultsPage();
    ~CDupResultsPage() override;

    CDupResultsList& List() { return list_; }
    ui::CGlassButton& Button(UINT id);
    void OnNavBack() override;
    void DrawPageContent(ui::CMemDCPerm& dc) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void UpdateButtons();

    // Recycles or moves the ticked files that are still copies of a kept
    // file of their set; the others stay with their rows, and the user is
    // told.
    void RecycleChecked();
    void MoveChecked();

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // The ticked rows whose files may go now; the others are added to
    // `refused`.
    std::vector<CDupItem*> VerifiedChecked(std::vector<LeftFile>& refused);
    // The walked files of a set's unticked rows.
    static std::vector<platform::shell::WalkedFile> KeptOf(const CDupRoot& root);
    // A ticked row's file is still a copy of a kept file of its set.
    bool VerifiedOne(CDupItem* row);
    void RemoveGoneRows(const std::vector<CDupItem*>& rows);
    void Layout();

    CDupResultsList list_;
    ui::CGlassButton recycle_;
    ui::CGlassButton move_;
    ui::CGlassButton done_;
    ui::CGlassButton selectAll_;
    std::wstring moveFolder_;
    std::unique_ptr<QImage> header_;
    QRect panel_;
};

// True when `candidate` may be removed as a copy: a kept file of its set
// exists, is another file (device and inode) and holds the same bytes as
// the candidate now.
bool IsStillDuplicate(const platform::shell::WalkedFile& candidate,
                      const std::vector<platform::shell::WalkedFile>& kept);

} // namespace app
