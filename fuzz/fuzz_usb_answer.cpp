// Bytes as they arrive over a USB bridge, read the way the USB transports read
// an answer: header, then the body and footer the header announces, each
// through a segment reader that hands out only what arrived (whole 32-bit words
// on USB3). The reader must never ask for more than the answer may hold, never
// read past what arrived, and leave a parsed response only when the header made
// sense. Half of the time another request waits for its own answer (sent
// during a download): a frame of that kind is read whole and handed over.

#include "protocol/V1Message.h"
#include "transport/AnswerRouter.h"
#include "transport/FtdiTypes.h"
#include "transport/MessageContext.h"
#include "transport/UsbFrameReader.h"
#include "protocol/frame/UsbEndpoint.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>

using namespace kv;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks the bus and the body type asked for; the rest arrives.
    const bool words = data[0] & 1;
    const auto expected = static_cast<BodyType>(data[1] % LastBodyType);
    const uint8_t* stream = data + 2;
    const size_t streamSize = size - 2;

    auto request = std::make_shared<V1RequestMessage>(expected, V1None);
    auto response = std::make_shared<V1ResponseMessage>(expected, V1None);
    const auto endpoint = std::make_shared<UsbEndpoint>(0, 0, UsbEndpoint::noHandle(), "FT1234XYA");
    auto context = std::make_shared<MessageContext>(request, response, endpoint, Medium, nullptr, "fuzz");
    const size_t prepared = response->getBody() ? response->getBody()->getBufferLength() : 0;
    const size_t limit = std::max<size_t>(UsbFrameReader::c_minBodyLimit, prepared);

    size_t position = 0;
    bool restarted = false;
    const auto segment = [&](uint32_t length, char* destination) {
        // Nothing announced by the camera may make the reader ask beyond the answer's room.
        if (length > limit + 16)
            __builtin_trap();
        const size_t moved = words ? roundUp4(length) : length;
        if (streamSize - position < moved)
            return false;
        std::memcpy(destination, stream + position, length);
        position += moved;
        return true;
    };
    AnswerRouter router;
    const bool aside = data[0] & 2;
    const auto other = static_cast<uint8_t>((expected + 1) % LastBodyType);
    const AnswerRouter::Ticket ticket = aside ? router.expect(other, 0) : 0;
    bool own = false;
    try {
        own = UsbFrameReader::read(context, segment, [&restarted] { restarted = true; }, aside ? &router : nullptr);
    } catch (const std::runtime_error&) {
        return 0;
    }
    if (!own) {
        const IOBufferPtr frame = router.take(ticket);
        if (!aside || !frame || frame->length < 10 || uint8_t(frame->data[0]) != Cmd ||
            uint8_t(frame->data[1]) != other || frame->data[2] != V1Response || frame->data[5] != 0 ||
            frame->length > 10 + size_t(UsbFrameReader::c_minBodyLimit) + 3)
            __builtin_trap();
        return 0;
    }
    const BaseHeaderPtr& header = response->getHeader();
    if (restarted || !header || header->getHeaderType() != V1Response || header->getSoh() != Cmd)
        __builtin_trap();
    (void)response->validate();
    (void)response->getStatusCode();
    (void)response->getBuffer();
    return 0;
}
