// inf_fuzz.cpp - driver INF files: any bytes (in any of the encodings an INF
// file may have) are read into sections, lines and fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/devices.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    platform::devices::InfFile inf;
    if (!inf.Parse(std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    for (const std::wstring& name : inf.Sections()) {
        const auto* lines = inf.Section(name);
        if (!lines)
            __builtin_trap(); // a listed section is found by its name
        for (const auto& line : *lines)
            (void)inf.Value(name, line.key);
    }
    (void)inf.Value(L"Version", L"DriverVer");
    return 0;
}
