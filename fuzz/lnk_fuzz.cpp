// lnk_fuzz.cpp - shortcut files: any bytes are decoded without touching
// memory outside them, and a decoded link encodes to bytes that decode again.
#include <cstddef>
#include <cstdint>

#include "platform/shelllink.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    platform::shell::ShellLinkData link;
    if (!platform::shell::ParseShellLink(data, size, link))
        return 0;
    const std::vector<std::uint8_t> bytes = platform::shell::BuildShellLink(link);
    platform::shell::ShellLinkData again;
    if (!platform::shell::ParseShellLink(bytes.data(), bytes.size(), again))
        __builtin_trap();
    return 0;
}
