// PreparingMachine.h - the first start on a computer without a prefix: Wine
// needs a while (about 20 seconds, up to two minutes on a slow computer) to
// set up a new Windows machine, so a window says so at once, shows that the
// work goes on (the step and the time so far; wineboot tells no share of
// the whole, so none is shown) and lets the user stop it. A stop ends
// wineboot and the new machine's Wine server and keeps nothing: the next
// start prepares the machine again.
#pragma once

#include "platform/prefix.h"

#include <filesystem>
#include <functional>

class QWidget;

namespace app {

// The window's title (the desktop lists the window by it).
inline constexpr const wchar_t* kPreparingTitle = L"Preparing the Windows machine";
// What a stopped first start says as it ends.
inline constexpr const wchar_t* kPreparingCancelledText =
    L"Preparing the Windows machine was cancelled: nothing was kept, and the next start prepares it again.";

// Makes the prefix at `root` (EnsureCreatedWatched with `maker`) while the
// window shows; a QApplication must exist. Returns when the making ended,
// was stopped or failed. `onShown` runs once the window is shown (checks).
platform::prefix::Making PrepareMachine(const std::filesystem::path& root, platform::prefix::Maker maker,
                                        const std::function<void(QWidget& window)>& onShown = {});

} // namespace app
