// driver_reply_fuzz.cpp - the driver service's reply: the first byte picks
// the layer. The encoded payload (base64 of an LZMA stream of UTF-16 text) is
// decoded within its size cap, and the reply document is read into the scan's
// items, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "drivers/ServerExchange.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
        const std::wstring reply = drivers::DecodeReply(bytes, 1u << 20);
        if (reply.size() > (1u << 20))
            __builtin_trap();
        return 0;
    }
    drivers::ItemArray items;
    for (int i = 0; i < 3; ++i) {
        auto item = std::make_unique<drivers::CDrvDriver>();
        item->id = i + 1;
        items.push_back(std::move(item));
    }
    drivers::CScanHelper helper;
    (void)drivers::ParseReply(platform::text::FromUtf8(bytes), &items, helper);
    return 0;
}
