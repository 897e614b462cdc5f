// hex.h - bytes as hexadecimal text: two digits a byte, in order ("%02x" of
// each), as digests and binary values are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::text {

template <class Char = char>
std::basic_string<Char> HexOf(const void* bytes, std::size_t size, bool upperCase = false)
{
    static constexpr char kLower[] = "0123456789abcdef";
    static constexpr char kUpper[] = "0123456789ABCDEF";
    const char* digits = upperCase ? kUpper : kLower;
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    std::basic_string<Char> out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += Char(digits[in[i] >> 4]);
        out += Char(digits[in[i] & 15]);
    }
    return out;
}

} // namespace platform::text
