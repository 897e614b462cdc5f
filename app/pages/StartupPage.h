// StartupPage.h - the startup manager: the programs started at log-on,
// sorted by recommendation (other items last), each switched on or off with
// its check box or deleted for good with its "x"; Enable All and Disable All
// switch every row. The entries come from the engine's startup-list adaptor,
// read once per page life on a loader thread; until they arrive the page
// says it is loading. A row's check mark always shows the state the system
// holds: a switch the system refuses leaves the mark as it was, and a
// refused delete keeps the row.
//
// Window thread only, except the loader thread, which only calls the
// adaptor and hands its result to the window thread by a queued call.
#pragma once

#include "app/pages/CategoryList.h"

#include <string>

namespace app {

class CStartupListItem : public CSwitchRow {
public:
    // `icon` belongs to the engine's icon cache.
    CStartupListItem(IStartupEntry* entry, const QImage* icon);

    DWORD Switch(bool on) override;
    int HitTestHook(int left, int top, int right, int bottom, int x, int y) override;
    // Its switch, then its delete image.
    std::vector<QRect> KeyTargets(const ui::RECT& row) override;
    int DrawColumn(int index, int left, int top, int right, int bottom, QPainter& dc) override;

    IStartupEntry* Entry() const { return reinterpret_cast<IStartupEntry*>(data); }

private:
    const QImage* fileIcon_;
};

class CStartupGroupList : public CCategoryGroupList {
    Q_OBJECT
public:
    CStartupGroupList();

    // A row for the entry under its recommendation's root; `engine` gives
    // the file icon (may be null).
    void AddEntry(IStartupEntry* entry, IMaintEngine* engine);

protected:
    void AddColumns() override;
};

class CStartupPage : public CCategoryListPage {
    Q_OBJECT
public:
    enum { IDD = 322 };
    enum { IDC_ENABLE_ALL = 1159, IDC_DISABLE_ALL = 1160 };

    CStartupPage();
    ~CStartupPage() override;

    CStartupGroupList& List() { return list_; }
    bool Loaded() const { return list_.isVisible() || entries_.Holds(); }

protected:
    std::function<void()> MakeReader() override;
    void FillList() override;
    void FreeEntries() override;

private:
    IStartupListAdaptor* Adaptor() const
    {
        return Engine() != nullptr ? Engine()->GetStartupList() : nullptr;
    }

    CStartupGroupList list_;
    CEntryHolder<IStartupEntry, IStartupListAdaptor> entries_;
};

} // namespace app
