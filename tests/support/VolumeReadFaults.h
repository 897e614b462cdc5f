// VolumeReadFaults.h - reads of a volume that fail as a disk's can, for tests
// of readers of raw volumes. A program that uses it adds
// tests/support/VolumeReadFaults.cpp to its sources: that file gives the
// program's own code (the static libraries linked in included) a
// platform::fs::ReadFile of its own that asks the rule below first and then
// reads through the platform library's, so no product code carries a test
// hook.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/wintypes.h"

namespace testsupport {

// Asked before every read with the handle's position and the size asked
// for; a non-zero code fails that read with the code. The data is still
// delivered for ERROR_CRC, as a disk hands over what it could read of a
// sector whose check failed. Empty: no faults.
using VolumeReadFault = std::function<DWORD(std::uint64_t offset, std::uint64_t size)>;
void FailVolumeReads(VolumeReadFault rule);

} // namespace testsupport
