// filter_frame_fuzz.cpp - libFuzzer target for the filter driver's
// notification parser: any bytes the driver might send are checked without
// reading outside the frame, and a frame that passes yields a name inside
// the name buffer and a well-formed reply.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FilterDriverProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The message thread's receive buffer: at most its size is there, the
    // frame's real size may be larger.
    std::vector<std::uint8_t> buffer(data, data + std::min(size, filterport::kNotificationBufferSize));
    filterport::Notification note;
    const auto error = filterport::ParseNotification(buffer.data(), size, &note);
    if (error == filterport::FrameError::None && note.command == filterport::kCommandScanFile) {
        if (note.name.size() > filterport::kMaxNameChars)
            std::abort();
    }
    if (error != filterport::FrameError::TooShort) {
        const auto reply = filterport::BuildReply(note.messageId, 0, true, 1);
        if (reply.size() != filterport::kReplySize)
            std::abort();
    }
    const auto lookup = filterport::BuildLookupRequest(note.name);
    if (!lookup.empty() && lookup.size() != note.name.size() * 2 + 20)
        std::abort();
    return 0;
}
