// counttext.h - counts in words for the user: "1 file", "2 files".
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// A count with the word's form for it: "1 file", "0 files", "2 files". Every
// count the user reads goes through here, so no "1 files" or "file(s)".
std::wstring CountText(unsigned long long count, std::wstring_view one, std::wstring_view many);

} // namespace platform::text
