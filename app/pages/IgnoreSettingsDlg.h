// IgnoreSettingsDlg.h - CIgnoreSettingsDlg, what the user told the program
// to ignore (processes, registry items, privacy items, drivers), grouped by
// kind, from the engine's ignore-list manager; the driver entries come with
// the driver updater's own ignore list. Entries are removed one at a time
// (an item's delete mark), a kind at a time (its group's "Remove all") or
// all at once ("Remove All"); each removal goes to the manager first, which
// writes its file, and a row leaves the list only once its entry has left
// the manager, after the click that asked for it. The next scan reports
// the item again. The list is filled anew every time the page is shown.
//
// Window thread only. Every row keeps a reference on its entry.
#pragma once

#include "MaintEngine/Services.h"
#include "app/pages/SettingsDlgBase.h"
#include "common/Interfaces/Ref.h"
#include "ui/GlassButton.h"
#include "ui/GroupList.h"
#include "ui/RLIGroup.h"
#include "ui/RLItem.h"

#include <functional>
#include <memory>
#include <string>

namespace app {

class CIgnoreSettingsList;

class CIgnoreSettingsItem : public ui::CRLItem {
public:
    explicit CIgnoreSettingsItem(Ref<IIgnoreEntry> entry);

    IIgnoreEntry* Entry() const { return entry_.get(); }
    // The row's text for an entry of any kind.
    static std::wstring EntryText(IIgnoreEntry* entry);
    // The delete mark's zone for a row (list coordinates).
    QRect DeleteZone(int left, int top, int right) const;

    int HitTestHook(int left, int top, int right, int bottom, int x, int y) override;
    // Its box (when shown), then its delete mark.
    std::vector<QRect> KeyTargets(const ui::RECT& row) override;
    int DrawColumn(int index, int left, int top, int right, int bottom, QPainter& dc) override;

private:
    CIgnoreSettingsList* Owner() const;
    Ref<IIgnoreEntry> entry_;
};

class CIgnoreSettingsGroup : public ui::CRLIGroup {
public:
    using ui::CRLIGroup::CRLIGroup;

    // Where the "Remove all" link of a header stands (list coordinates).
    QRect RemoveAllLink(int top, int right) const;
    QRect LastLink() const { return link_; }

    int PostDraw(QPainter& dc, const ui::RECT& rect, int bottom, int& height) override;
    int HitTestHook(int left, int top, int right, int bottom, int x, int y) override;
    // Folding (when it folds), then "Remove all".
    std::vector<QRect> KeyTargets(const ui::RECT& row) override;

private:
    CIgnoreSettingsList* Owner() const;
    QRect link_;
};

class CIgnoreSettingsList : public ui::CGroupList {
    Q_OBJECT
public:
    CIgnoreSettingsList();
    ~CIgnoreSettingsList() override;

    // The group of the caption, made when absent.
    CIgnoreSettingsGroup* GetGroup(const std::wstring& caption, int checkable, const std::wstring& image,
                                   int collapsible);
    // The group of an entry kind (0 to 3), or null before the list is filled.
    CIgnoreSettingsGroup* KindGroup(DWORD kind) const;

    const QImage* GetRootImage(const std::wstring& rootCaption) override;
    const QImage* GetRootExpandedImage(const std::wstring& rootCaption) override;

    // Removes the entry from the manager; when it has left it, its row
    // follows (after the click under way). False when the manager kept it.
    bool RemoveEntry(CIgnoreSettingsItem* item);

    // What the rows act on, set by the dialog.
    std::function<IMaintIgnoreManager*()> manager;
    // Called (queued) after rows asked to leave.
    std::function<void()> changed;

protected:
    ui::CRLIGroup* MakeGroup(const std::wstring& caption, int checkable, std::unique_ptr<QImage> image,
                             int collapsible) override;

private:
    friend class CIgnoreSettingsDlg;
    CIgnoreSettingsGroup* groups_[4] = {};
    std::unique_ptr<QImage> collapse_, expand_;
};

class CIgnoreSettingsDlg : public CSettingsDlgBase {
    Q_OBJECT
public:
    enum { IDD = 417 };
    static constexpr UINT kRemoveAll = 1342;

    CIgnoreSettingsDlg();
    ~CIgnoreSettingsDlg() override;

    std::wstring GetDescription() override { return description_; }

    // Fills the list from the manager's entries (with the columns the first
    // time).
    void FillIgnoreList(bool withColumns);
    CIgnoreSettingsList& List() { return list_; }
    ui::CGlassButton& RemoveAllButton() { return removeAll_; }
    QRect PanelRect() const { return panel_; }
    void DrawPageContent(ui::CMemDCPerm& dc) override;

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    IMaintIgnoreManager* Manager() const;
    void RemoveEverything();
    void UpdateRemoveAll();

    CIgnoreSettingsList list_;
    ui::CGlassButton removeAll_;
    std::wstring description_;
    QRect panel_;
};

} // namespace app
