// pathlimit.h - the longest text that can be a Windows path or command line.
#pragma once

#include <cstddef>

namespace platform::fs {

// No Windows path or command line is longer (in UTF-16 units): a longer text
// names no file and is refused as a path at once.
constexpr std::size_t kMaxPathChars = 32767;

} // namespace platform::fs
