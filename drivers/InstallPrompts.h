// InstallPrompts.h - what an installation asks of the user while its own
// thread waits: a question in the program's message box (shown by the
// window thread) and a package folder shown through the shell service.
#pragma once

#include <filesystem>
#include <string>

#include "platform/sync.h"
#include "platform/wintypes.h"

namespace drivers {

// Asks `text` with the message box buttons of `type` and waits for the
// answer. The wait also ends when `wake` is set (a cancel, a release or the
// back end going away); the question is then taken off the screen and the
// result is 0. Called on a thread other than the window thread, the window
// thread shows the question; without an application object, or on the
// window thread itself, the question is asked directly.
int AskUser(const std::wstring& text, UINT type, const platform::Event& wake);

// Shows a package folder (a host path) with the desktop's file manager
// through the shell service: false when it is not a real folder (a link is
// not followed), lies on no drive of the prefix, or could not be shown.
bool ShowPackageFolder(const std::filesystem::path& folder);

} // namespace drivers
