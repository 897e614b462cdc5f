// BHOPage.h - the browser helper object manager: the plug-ins registered
// for the web browser, sorted into recommendation categories in the order
// their first entry arrives, each switched on or off for the current user
// with its check box; Enable All and Disable All switch every row and are
// offered only while there are entries. The entries come from the engine's
// helper-object adaptor, read once per page life on a loader thread. A
// row's check mark shows the state the entry holds after a switch.
//
// Window thread only, except the loader thread, which only calls the
// adaptor and hands its result to the window thread by a queued call.
#pragma once

#include "app/pages/CategoryList.h"

namespace app {

class CBHOListItem : public CSwitchRow {
public:
    explicit CBHOListItem(IBHOEntry* entry);

    DWORD Switch(bool on) override;

    IBHOEntry* Entry() const { return reinterpret_cast<IBHOEntry*>(data); }
};

class CBHOGroupList : public CCategoryGroupList {
    Q_OBJECT
public:
    CBHOGroupList();

    // A row for the entry under its recommendation's root.
    void AddEntry(IBHOEntry* entry);

protected:
    void AddColumns() override;
};

class CBHOPage : public CCategoryListPage {
    Q_OBJECT
public:
    enum { IDD = 324 };
    enum { IDC_ENABLE_ALL = 1161, IDC_DISABLE_ALL = 1162 };

    CBHOPage();
    ~CBHOPage() override;

    CBHOGroupList& List() { return list_; }

protected:
    std::function<void()> MakeReader() override;
    void FillList() override;
    void FreeEntries() override;

private:
    IBHOAdaptor* Adaptor() const { return Engine() != nullptr ? Engine()->GetBHOList() : nullptr; }

    CBHOGroupList list_;
    CEntryHolder<IBHOEntry, IBHOAdaptor> entries_;
};

} // namespace app
