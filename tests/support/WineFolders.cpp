/*
 * Adds a folder to the process's known Wine system folders, by its canonical path, or as given
 * when that path cannot be resolved.
 */
#include "tests/support/WineFolders.h"

#include "platform/process_private.h"

namespace testsupport {

void AddWineFolder(const std::filesystem::path& folder)
{
    std::error_code ec;
    const std::filesystem::path canon = std::filesystem::canonical(folder, ec);
    auto& known = platform::process::detail::KnownWineFolders();
    std::lock_guard guard(known.lock);
    known.system.insert(ec ? folder : canon);
}

} // namespace testsupport
