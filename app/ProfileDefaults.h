// ProfileDefaults.h - defaults of the profile values that more than one
// window reads. Every reader takes its default from here, so a value the
// user never set means the same everywhere (the settings page shows what
// the close flow does).
#pragma once

namespace app {

// Closing the main window asks whether to exit or minimise.
inline constexpr int kConfirmExitDefault = 1;
// Closing without the question hides the window in the tray.
inline constexpr int kMinimizeOnExitDefault = 1;
// A scan starts as the window opens.
inline constexpr int kScanOnStartupDefault = 0;
// The last computed health rating: -1 a scan is required.
inline constexpr int kHealthRatingDefault = -1;

} // namespace app
