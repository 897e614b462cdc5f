// AppMessages.h - the private window messages of the main window (those a
// second start of the program sends) and of its pages.
#pragma once

#include "platform/ui/messages.h"

namespace app {

constexpr UINT WM_APP_START_SCAN = platform::ui::WM_USER + 655;   // 1679
constexpr UINT WM_APP_START_DEFRAG = platform::ui::WM_USER + 656; // 1680
constexpr UINT WM_APP_FORCE_CLOSE = platform::ui::WM_USER + 700;  // 1724
constexpr UINT WM_APP_OPEN_FILE = platform::ui::WM_USER + 703;    // 1727

// The product-news window has ended: wParam 0 when it had nothing to show.
constexpr UINT WM_MESSAGES_DONE = platform::ui::WM_USER + 200; // 1224

// The scan page's own: the engine's scan or clean has ended.
constexpr UINT WM_SCAN_FINISHED = 2009;
constexpr UINT WM_CLEAN_FINISHED = 2010;

// The About command of the main window's top button.
constexpr UINT ID_APP_ABOUT = 0xE140;
constexpr UINT ID_HELP = 0xE146;

} // namespace app
