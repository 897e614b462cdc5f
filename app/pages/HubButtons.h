// HubButtons.h - what the hub pages (system tools, settings) share: their
// large glass buttons made from a table, and a button's command, which runs
// the same Open the home screen runs for the page of that title.
// Window thread only.
#pragma once

#include "platform/wintypes.h"
#include "ui/GlassButton.h"

#include <span>

namespace app {

class IPageHost;

struct HubEntry {
    UINT id;
    const wchar_t* caption; // also the page's home-screen title
    const wchar_t* icon;    // skin path
    UINT tooltip;           // string id
};

// Makes the button a visible child of the hub with the entry's id, caption,
// icon and tool tip on the feature-button images.
void SetUpHubButton(ui::CGlassButton& button, QWidget* hub, const HubEntry& entry);
// Opens the page of the entry with that control id; false when no entry has
// it (or there is no host to show it in).
bool OpenHubEntry(IPageHost* host, std::span<const HubEntry> entries, UINT id);

} // namespace app
