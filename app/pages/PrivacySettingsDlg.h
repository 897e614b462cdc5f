// PrivacySettingsDlg.h - the privacy scan settings: the privacy definitions
// as a three-level list (categories as groups, applications as roots with a
// check box, entities as items with a check box). Every tick goes straight
// to the privacy module's selection, which the module keeps in the user's
// ScanSettings key; the dialog saves nothing itself.
//
// A root's box is the application's own selection: clearing it greys its
// entities and makes them unclickable, and their rows keep showing the
// entities' own selections, which is what the next scan uses. A category that
// is not selected greys all its rows.
//
// Window thread only. The rows keep plain pointers to the module's tree,
// which lives as long as the engine.
#pragma once

#include "MaintEngine/Receivers.h"
#include "app/HomePageButton.h"
#include "app/pages/PageHost.h"
#include "ui/BaseDlg.h"
#include "ui/GroupList.h"
#include "ui/RLIGroup.h"
#include "ui/RLIRoot.h"
#include "ui/RLItem.h"

#include <map>
#include <memory>
#include <string>

namespace app {

class CPrivSettingsItem : public ui::CRLItem {
public:
    IPrivacyEntity* Entity() const { return reinterpret_cast<IPrivacyEntity*>(data); }

    int HitTestHook(int left, int top, int right, int bottom, int x, int y) override;
    DWORD GetBackColor() override;
    DWORD GetFirstColumnColor() override;
    DWORD GetTextColor() override;

private:
    // Its root and the root's group are checked.
    bool Active() const;
};

class CPrivSettingsRoot : public ui::CRLIRoot {
public:
    IPrivacyApplication* application = nullptr;

    int AddItem(ui::CRLItem* item) override;
    void RecountChecks() override;
    int HitTestHook(int left, int top, int right, int bottom, int x, int y) override;
    DWORD GetBackColor() override;
    DWORD GetGradientEndColor() override;
    DWORD GetTextColor() override;

private:
    bool Active() const;
};

class CPrivSettingsGroup : public ui::CRLIGroup {
public:
    CPrivSettingsGroup(ui::CGroupList* list, const std::vector<std::wstring>& rootCaptions,
                       std::unique_ptr<QImage> image);

    ui::CRLIRoot* AddRoot(const std::wstring& rootCaption) override;
    int AddChild(ui::CRLItem* item, int rootIndex) override;
    std::wstring GetSummaryText() override { return std::wstring(); }

    IPrivacyCatagory* category = nullptr;
};

class CPrivSettingsList : public ui::CGroupList {
    Q_OBJECT
public:
    // The group of the category caption, made when absent. Roots are shared
    // by caption: every group has one of each (its own root class), so any
    // group can hold an application of that name.
    CPrivSettingsGroup* GetGroup(const std::wstring& caption);
    // The skin image of a category caption ("other" for one not in the table).
    std::wstring GroupImage(const std::wstring& caption) const;
    // The visible group whose 36-pixel header is at the point (client
    // coordinates), or null.
    CPrivSettingsGroup* GroupHeaderAt(QPoint client) const;
    // The category's help over its group header; empty elsewhere.
    std::wstring ToolTipAt(QPoint client) const;

protected:
    ui::CRLIGroup* MakeGroup(const std::wstring& caption, int checkable, std::unique_ptr<QImage> image,
                             int collapsible) override;
    bool viewportEvent(QEvent* e) override;
};

class CPrivacySettingsDlg : public ui::CBaseDlg, public IHomePageButton, public CHostedPage {
    Q_OBJECT
public:
    enum { IDD = 326 };

    CPrivacySettingsDlg();
    ~CPrivacySettingsDlg() override;

    // Where the selection comes from; without one the engine's scan manager
    // is asked when the dialog is initialised.
    void SetScanSettings(IScanSettings* settings) { settings_ = settings; }

    std::wstring GetTitle() override { return L"Privacy Settings"; }
    std::wstring GetImage() override { return L"images/buttons and headers/button_privacy.png"; }
    std::wstring GetHoverImage() override { return GetImage(); }
    std::wstring GetDescription() override { return description_; }
    void Open() override;
    void OnNavBack() override;

    void FillPrivacyList();
    CPrivSettingsList& List() { return list_; }
    // A tick the list changed is kept by the engine at once; one it does not
    // keep is taken back on the list and said.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    QRect PanelRect() const { return panel_; }
    void DrawPageContent(ui::CMemDCPerm& dc) override;

protected:
    bool OnInitDialog() override;
    void resizeEvent(QResizeEvent* e) override;

private:
    IScanSettings* Settings() const;
    // Every category's, application's and entity's tick, in the engine's
    // order.
    std::vector<DWORD> Ticks() const;
    void PutTicks(const std::vector<DWORD>& ticks) const;

    CPrivSettingsList list_;
    std::wstring description_;
    std::unique_ptr<QImage> headerImage_;
    QRect panel_;
    IScanSettings* settings_ = nullptr;
    std::vector<DWORD> kept_; // Ticks() as the engine keeps them
};

} // namespace app
