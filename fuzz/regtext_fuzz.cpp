// regtext_fuzz.cpp - the prefix's registry files: any text is parsed or
// refused with an error, and what parses is written to text that parses to
// the same text again.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/regfile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace rf = platform::reg::detail;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    rf::HiveText meta;
    rf::Node root;
    rf::ParseError error;
    if (!rf::ParseRegistryText(text, meta, root, &error))
        return 0;
    const std::string written = rf::WriteRegistryText(meta, root);
    rf::HiveText meta2;
    rf::Node root2;
    if (!rf::ParseRegistryText(written, meta2, root2, &error) ||
        rf::WriteRegistryText(meta2, root2) != written)
        __builtin_trap();
    return 0;
}
