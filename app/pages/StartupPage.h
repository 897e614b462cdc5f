// StartupPage.h - the startup manager: the programs started at log-on,
// sorted by recommendation (other items last), each switched on or off with
// its check box or deleted for good with its "x"; Enable All and Disable All
// switch every row. The entries come from the engine's startup-list adaptor,
// read once per page life on a loader thread; until they arrive the page
// says it is loading. A row's check mark always shows the state the system
// holds: a switch the system refuses leaves the mark as it was.
//
// Window thread only, except the loader thread, which only calls the
// adaptor and hands its result to the window thread by a queued call.
#pragma once

#include "MaintEngine/IMaintEngine.h"
#include "app/HomePageButton.h"
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"
#include "ui/GroupList.h"
#include "ui/RLItem.h"

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace app {

class CStartupListItem : public ui::CRLItem {
public:
    // `icon` belongs to the engine's icon cache.
    CStartupListItem(IStartupEntry* entry, const QImage* icon);

    int HitTestHook(int left, int top, int right, int bottom, int x, int y) override;
    int DrawColumn(int index, int left, int top, int right, int bottom, QPainter& dc) override;

    IStartupEntry* Entry() const { return reinterpret_cast<IStartupEntry*>(data); }

private:
    const QImage* fileIcon_;
};

class CStartupGroupList : public ui::CGroupList {
    Q_OBJECT
public:
    // Loads the default root image (required).
    CStartupGroupList();
    ~CStartupGroupList() override;

    // Empties the list and makes its single group; with the columns when
    // `withColumns`.
    void InitList(bool withColumns);
    // A row for the entry under its recommendation's root; `engine` gives
    // the file icon (may be null).
    void AddEntry(IStartupEntry* entry, IMaintEngine* engine);
    // Switches every entry and shows what each now holds.
    void SetAllEnabled(bool state);

    const QImage* GetRootImage(const std::wstring& rootCaption) override;
    // Category roots carry no check box.
    void AddRoot(const std::wstring& caption, bool toExisting) override;

    ui::CRLIGroup* Group() const { return group_; }
    // The root caption of a recommendation ("" for an unknown one).
    static std::wstring CategoryCaption(DWORD recommendation);

private:
    ui::CRLIGroup* group_ = nullptr;
    std::unique_ptr<QImage> defaultRootImage_;
    bool rootImagesLoaded_ = false;
    std::map<std::wstring, std::unique_ptr<QImage>> rootImages_;
};

class CStartupPage : public ui::CBaseDlg, public IHomePageButton {
    Q_OBJECT
public:
    enum { IDD = 322 };
    enum { IDC_ENABLE_ALL = 1159, IDC_DISABLE_ALL = 1160 };

    CStartupPage();
    ~CStartupPage() override;

    // The engine the page reads from; by default the main window's, taken
    // when the page is created.
    void SetEngine(IMaintEngine* engine) { engine_ = engine; }
    // Waits for the loader thread (the engine must outlive it).
    void StopLoader();
    // Before the engine goes: waits for the loader, gives the entries back
    // and forgets them and the engine; a list that arrives later is dropped.
    void Shutdown();

    CStartupGroupList& List() { return list_; }
    ui::CGlassButton& EnableAllButton() { return enableAll_; }
    ui::CGlassButton& DisableAllButton() { return disableAll_; }
    bool Loaded() const { return list_.isVisible() || entries_ != nullptr; }

    void OnNavBack() override;
    void DrawPageContent(ui::CMemDCPerm& dc) override;

    std::wstring GetTitle() override { return L"Startup Manager"; }
    std::wstring GetImage() override;
    std::wstring GetHoverImage() override { return GetImage(); }
    std::wstring GetDescription() override { return description_; }
    void Open() override;

protected:
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void OnListLoaded(std::vector<IStartupEntry*>* entries);
    void Layout();
    void FreeEntries();

    std::thread loader_;
    IMaintEngine* engine_ = nullptr;
    CStartupGroupList list_;
    std::vector<IStartupEntry*>* entries_ = nullptr;
    std::unique_ptr<QImage> headerImage_;
    QRect panel_;
    ui::CGlassButton enableAll_;
    ui::CGlassButton disableAll_;
    std::wstring description_;
    bool closed_ = false;
};

// The Back of the system tools' pages: the hub of the optimisation tab.
void ShowSystemToolsHub();

} // namespace app
