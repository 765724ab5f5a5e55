#pragma once

#include "base/types.h"
#include "transport/AnswerRouter.h"
#include "transport/MessageContext.h"

#include <cstdint>
#include <functional>

namespace kv {

// Reads one response frame over a USB bridge piece by piece (header, then the
// body and footer the header announces) and parses it into the context's
// response. The transports differ only in how a piece is read.
class UsbFrameReader {
public:
    // Fills `length` bytes at `destination` completely, or answers false.
    using SegmentReader = std::function<bool(uint32_t length, char* destination)>;

    // A body beyond what the response was prepared for, and beyond this, is
    // refused before anything is allocated for it.
    static constexpr uint32_t c_minBodyLimit = 64 * 1024;

    // Runtime errors name the piece that could not be read or the header that
    // makes no sense; `onHeaderFailure` runs before a header's error is raised
    // (the transport starts its stream afresh there).
    //
    // With a router, a frame of another body type that answers a request sent
    // while this one reads (during a download) is read whole and handed to
    // the router instead; the answer is false then, and the context's own
    // frame is still to come.
    static bool read(const MessageContextPtr& context, const SegmentReader& readSegment,
                     const std::function<void()>& onHeaderFailure = {}, AnswerRouter* router = nullptr);

    // Parses a whole frame, as read() hands the router, into the context's response.
    static void adopt(const MessageContextPtr& context, const IOBufferPtr& frame);
};

} // namespace kv
