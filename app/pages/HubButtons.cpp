// HubButtons.cpp - the buttons of the hub pages.
#include "app/pages/HubButtons.h"

#include "app/AppSettings.h"
#include "app/HomePageManager.h"
#include "app/pages/PageHost.h"

namespace app {

void SetUpHubButton(ui::CGlassButton& button, QWidget* hub, const HubEntry& entry)
{
    button.setParent(hub);
    button.SetControlId(entry.id);
    button.SetCaption(entry.caption);
    button.SetIcon(entry.icon);
    // Every hub button shares these two background images; only the caption, icon and tool tip
    // come from the entry.
    button.SetImages(L"images/buttons and headers/button.png", L"images/buttons and headers/button_over.png");
    button.setToolTip(QString::fromStdWString(LoadAppString(entry.tooltip)));
    button.show();
}

// Matches by control id, then finds the page by its caption as the home-screen title; once the id
// matches the result is true even when no page has that title, so the command still counts as
// handled.
bool OpenHubEntry(IPageHost* host, std::span<const HubEntry> entries, UINT id)
{
    if (host == nullptr || host->HomePageManager() == nullptr)
        return false;
    for (const HubEntry& entry : entries)
        if (entry.id == id) {
            if (IHomePageButton* page = host->HomePageManager()->FindByTitle(entry.caption))
                page->Open();
            return true;
        }
    return false;
}

} // namespace app
