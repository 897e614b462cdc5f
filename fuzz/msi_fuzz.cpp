// msi_fuzz.cpp - installer descriptors of advertised shortcuts and the codes
// in them: any text is split or refused, and what is accepted reads back the
// same when written again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/msi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Two bytes a character, as the shortcut's extra data holds it.
    std::wstring text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text += wchar_t(data[i] | (data[i + 1] << 8));
    namespace msi = platform::msi;
    GUID guid{};
    if (msi::DecodeCompressedGuid(text, guid)) {
        GUID again{};
        if (!msi::DecodeCompressedGuid(msi::EncodeCompressedGuid(guid), again) ||
            std::memcmp(&guid, &again, sizeof guid) != 0)
            __builtin_trap();
    }
    if (msi::ParseGuid(text, guid)) {
        GUID again{};
        if (!msi::ParseGuid(msi::GuidText(guid), again) || std::memcmp(&guid, &again, sizeof guid) != 0)
            __builtin_trap();
    }
    msi::Descriptor descriptor;
    (void)msi::DecomposeDescriptor(text, descriptor);
    return 0;
}
