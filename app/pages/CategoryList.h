// CategoryList.h - what the startup manager and the browser helper object
// manager share: a grouped list with a single group and one root per
// recommendation category (roots without check boxes), rows switched on and
// off by their check box, and a page around it with Enable All and Disable
// All under a glass panel that says "Loading, please wait..." until the
// page's loader thread has read the entries.
//
// A row's check mark always shows the state its entry holds after a switch:
// a switch the system refuses leaves the mark where it was.
//
// Window thread only, except the loader thread, which runs the page's read
// and hands the result to the window thread by a queued call.
#pragma once

#include "MaintEngine/IMaintEngine.h"
#include "app/HomePageButton.h"
#include "app/pages/PageHost.h"
#include "ui/BaseDlg.h"
#include "ui/GlassButton.h"
#include "ui/GroupList.h"
#include "ui/RLItem.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace app {

// A row whose check box switches its entry.
class CSwitchRow : public ui::CRLItem {
public:
    // Asks the entry for `on`; answers the state the entry holds afterwards.
    virtual DWORD Switch(bool on) = 0;

    // The check box: the entry is switched and the mark set to what it now
    // holds. Anywhere else: kRowMiss.
    int HitTestHook(int left, int top, int right, int bottom, int x, int y) override;

protected:
    // Where the check box and the trailing areas are measured from.
    int Offset() const { return RootCheckable() ? 45 : 30; }
};

class CCategoryGroupList : public ui::CGroupList {
    Q_OBJECT
public:
    // `groupImage` is loaded anew for every group made; the default root
    // image is required (the installation error without it).
    CCategoryGroupList(std::wstring groupCaption, std::wstring groupImage);
    ~CCategoryGroupList() override;

    // Empties the list and makes its single group; with the columns when
    // `withColumns`.
    void InitList(bool withColumns);
    // Switches every row's entry in order of addition; each mark shows what
    // its entry then holds.
    void SetAllEnabled(bool state);

    const QImage* GetRootImage(const std::wstring& rootCaption) override;
    // Category roots carry no check box.
    void AddRoot(const std::wstring& caption, bool toExisting) override;

    ui::CRLIGroup* Group() const { return group_; }
    // The root caption of a recommendation ("" for an unknown one).
    static std::wstring CategoryCaption(DWORD recommendation);

protected:
    virtual void AddColumns() = 0;
    // Adds the row under its category's root with its mark.
    void AddCategoryItem(CSwitchRow* item, DWORD recommendation, DWORD enabled);

private:
    std::wstring groupCaption_;
    std::wstring groupImage_;
    ui::CRLIGroup* group_ = nullptr;
    std::unique_ptr<QImage> defaultRootImage_;
    bool rootImagesLoaded_ = false;
    std::map<std::wstring, std::unique_ptr<QImage>> rootImages_;
};

// The entries a page holds, given back to the adaptor that made them: those
// the loader read (until the window thread takes them) and those the rows
// point at.
template <class Entry, class Adaptor> class CEntryHolder {
public:
    // On the loader thread.
    void Read(Adaptor* adaptor) { loaded_ = adaptor != nullptr ? adaptor->GetEntries() : nullptr; }
    // On the window thread once the loader is done: the new entries (null
    // without a list service); the ones held before are given back.
    std::vector<Entry*>* Take(Adaptor* adaptor)
    {
        GiveBack(entries_, adaptor);
        entries_ = loaded_;
        loaded_ = nullptr;
        return entries_;
    }
    void FreeAll(Adaptor* adaptor)
    {
        GiveBack(loaded_, adaptor);
        GiveBack(entries_, adaptor);
    }
    bool Holds() const { return entries_ != nullptr; }

private:
    static void GiveBack(std::vector<Entry*>*& held, Adaptor* adaptor)
    {
        if (held != nullptr && adaptor != nullptr)
            adaptor->FreeEntries(held);
        held = nullptr;
    }

    std::vector<Entry*>* loaded_ = nullptr;
    std::vector<Entry*>* entries_ = nullptr;
};

// The page of such a list: header, navigation back to the system tools hub,
// the list on a glass panel, Enable All and Disable All at the bottom right.
// Its entries are read once per page life on a loader thread.
class CCategoryListPage : public ui::CBaseDlg, public IHomePageButton, public CHostedPage {
    Q_OBJECT
public:
    struct Look {
        UINT dialogId;
        UINT enableAllId, disableAllId;
        const wchar_t* headerImage;
        UINT title, description; // the header's strings
        const wchar_t* feature;  // the home-screen title
        const wchar_t* button;   // the home-screen image
        UINT tooltip;            // the home-screen description
    };

    ~CCategoryListPage() override;

    // The engine the page reads from; by default the main window's, taken
    // when the page is created.
    void SetEngine(IMaintEngine* engine) { engine_ = engine; }
    // Waits for the loader thread (the engine must outlive it).
    void StopLoader();
    // Before the engine goes: waits for the loader, gives the entries back
    // and forgets them and the engine; a list that arrives later is dropped.
    void Shutdown();

    ui::CGlassButton& EnableAllButton() { return enableAll_; }
    ui::CGlassButton& DisableAllButton() { return disableAll_; }

    void OnNavBack() override;
    void DrawPageContent(ui::CMemDCPerm& dc) override;

    std::wstring GetTitle() override { return look_.feature; }
    std::wstring GetImage() override { return look_.button; }
    std::wstring GetHoverImage() override { return look_.button; }
    std::wstring GetDescription() override { return description_; }
    // Shows the page with the list read again: a clean or another page may
    // have changed what starts with the machine since it was last read.
    void Open() override;

protected:
    CCategoryListPage(const Look& look, CCategoryGroupList& list);

    // Creates and hides the list, takes the engine and starts the loader.
    bool OnInitDialog() override;
    BOOL OnCommand(UINT id, UINT code) override;
    void resizeEvent(QResizeEvent* e) override;

    IMaintEngine* Engine() const { return engine_; }
    // Made on the window thread, run on the loader thread: reads the
    // entries and keeps them for FillList.
    virtual std::function<void()> MakeReader() = 0;
    // On the window thread once the reader is done, with the list emptied;
    // fills it and shows it (ShowList), or leaves it hidden without entries.
    virtual void FillList() = 0;
    // Gives every entry held back to the engine.
    virtual void FreeEntries() = 0;
    // Shows the filled list at once.
    void ShowList();

private:
    void Layout();
    void StartLoader();
    void OnListLoaded();

    Look look_;
    CCategoryGroupList& list_;
    IMaintEngine* engine_ = nullptr;
    std::thread loader_;
    bool loading_ = false;
    bool closed_ = false;
    std::unique_ptr<QImage> headerImage_;
    ui::CGlassButton enableAll_;
    ui::CGlassButton disableAll_;
    std::wstring description_;
};

// The Back of the system tools' pages: the hub of the optimisation tab.
void ShowSystemToolsHub(IPageHost* host);

} // namespace app
