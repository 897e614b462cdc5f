// debug.h - "debugger output". Lines go to standard error only when TAVLO_TRACE
// is set in the environment; tests install a capture to read them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace platform::debug {

void Output(std::wstring_view line);
// printf-style, with the wide meanings of platform::text::Format.
void OutputF(const wchar_t* fmt, ...);

using Sink = std::function<void(const std::wstring&)>;
// Replaces the sink (an empty function restores the default). Returns the old one.
Sink SetSink(Sink sink);

} // namespace platform::debug
