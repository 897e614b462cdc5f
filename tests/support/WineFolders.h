// WineFolders.h - lets a stand-in of Wine's loader or server count as Wine's.
#pragma once

#include <filesystem>

namespace testsupport {

// Counts `folder` as one of the host's Wine installation. Its programs must
// still be the system's own (owned by root, writable by nobody else), as in
// a real installation.
void AddWineFolder(const std::filesystem::path& folder);

} // namespace testsupport
