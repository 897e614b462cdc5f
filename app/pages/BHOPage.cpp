// BHOPage.cpp - the browser helper object manager page, its list and rows.
#include "app/pages/BHOPage.h"

namespace app {

namespace {

// The fields follow Look's order: the dialog and button ids, the header image, the header's title
// (437) and description (438) strings, the home-screen title and image, and the home-screen
// description string (465).
const CCategoryListPage::Look kLook = {
    CBHOPage::IDD,
    CBHOPage::IDC_ENABLE_ALL,
    CBHOPage::IDC_DISABLE_ALL,
    L"images/buttons and headers/header_bho.png",
    437,
    438,
    L"Browser Object Manager",
    L"images/buttons and headers/button_bho_mgr.png",
    465,
};

} // namespace

CBHOListItem::CBHOListItem(IBHOEntry* entry)
{
    // The row keeps the entry pointer in its data, and Entry() casts it back. The entry must
    // outlive the row, which is why the page removes its rows before it gives the entries back.
    data = reinterpret_cast<UINT_PTR>(entry);
    caption = entry->GetPath();
}

DWORD CBHOListItem::Switch(bool on)
{
    IBHOEntry* entry = Entry();
    entry->SetState(on ? 1 : 0);
    // Answers the state the entry reports after the change, not `on`, so a switch the system
    // refuses leaves the row's mark where it was.
    return entry->GetState();
}

CBHOGroupList::CBHOGroupList() : CCategoryGroupList(L"Browser Object Manager", L"images/group/bho.png") {}

void CBHOGroupList::AddColumns()
{
    AddColumn(ui::kColumnShared, 300);
}

void CBHOGroupList::AddEntry(IBHOEntry* entry)
{
    // Group() is null until InitList has made the group, and a null entry has nothing to show.
    if (entry == nullptr || Group() == nullptr)
        return;
    AddCategoryItem(new CBHOListItem(entry), entry->GetRecommendation(), entry->GetState());
}

CBHOPage::CBHOPage() : CCategoryListPage(kLook, list_) {}

CBHOPage::~CBHOPage()
{
    Shutdown();
}

std::function<void()> CBHOPage::MakeReader()
{
    // The adaptor is looked up here, on the window thread, so the loader thread only calls the
    // adaptor and never touches the engine.
    return [this, adaptor = Adaptor()] { entries_.Read(adaptor); };
}

void CBHOPage::FreeEntries()
{
    entries_.FreeAll(Adaptor());
}

void CBHOPage::FillList()
{
    // Take also gives back the entries the rows pointed at last time; the rows were already
    // removed by InitList.
    std::vector<IBHOEntry*>* entries = entries_.Take(Adaptor());
    if (entries == nullptr)
        return; // no helper-object service: the buttons stay as they are
    // Roots come in the order their first entry arrives.
    for (IBHOEntry* entry : *entries)
        list_.AddEntry(entry);
    // With an empty list there is nothing to switch, so both buttons are disabled.
    const bool any = !entries->empty();
    EnableAllButton().setEnabled(any);
    DisableAllButton().setEnabled(any);
    ShowList();
}

} // namespace app
