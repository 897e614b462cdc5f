// registry_internal.h - helpers shared by the registry module's sources.
#pragma once

#include <vector>

#include "platform/regfile.h"

namespace platform::reg::detail {

// Rewrites a hive-relative key path (already split into components) for the
// 32-bit view of a 64-bit machine. `machineHive` is true for system.reg,
// false for the user hives (where only the redirected class keys move).
// Paths outside the redirected areas come back unchanged.
void MapTo32BitView(bool machineHive, std::vector<Name>& path);

} // namespace platform::reg::detail
