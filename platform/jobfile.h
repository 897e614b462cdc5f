// jobfile.h - the read side of a scheduled task's work-item file (".job"):
// the fixed-length section and the texts of the variable-length section
// that follow the running-instance count.
//
// A work-item file is outside input: every offset and length is checked
// against the bytes present, and a file whose texts do not fit is refused
// as a whole rather than read in part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform::job {

struct WorkItem {
    std::uint16_t productVersion = 0;
    std::uint16_t fileVersion = 0;
    std::wstring applicationName;
    std::wstring parameters;
    std::wstring workingDirectory;
    std::wstring author;
    std::wstring comment;
};

// Size of the fixed-length section.
inline constexpr std::size_t kFixedSectionSize = 68;

// The work item the bytes hold; nothing when they are too short or a text
// runs past their end.
std::optional<WorkItem> ParseWorkItem(const std::uint8_t* data, std::size_t size);

} // namespace platform::job
