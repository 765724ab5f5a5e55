/*
 * Reads one response frame in pieces through a SegmentReader. First comes a header whose length is
 * taken from the prepared response header. It is validated, and then the announced body and footer
 * are read into one buffer that becomes the response's. A body length above its limit is refused
 * before that buffer is allocated. When a router is given and the header answers a request it
 * expects, that whole frame goes to the router and read() answers false. adopt parses a frame that
 * is already whole into a context's response.
 */
#include "transport/UsbFrameReader.h"

#include "protocol/frame/HeaderBody.h"
#include "protocol/frame/Message.h"

#include <algorithm>
#include <stdexcept>

namespace kv {

namespace {

// Footer sizes for routed frames, which have no prepared response to take them from; an unknown
// footer type counts as 0 bytes, so no footer is read for it.
uint32_t footerBytes(uint8_t footerType)
{
    switch (footerType) {
    case V1None: return 0;
    case V1SeqCrc16: return 3;
    case V1CRC8: return 1;
    default: return 0;
    }
}

} // namespace

bool UsbFrameReader::read(const MessageContextPtr& context, const SegmentReader& readSegment,
                          const std::function<void()>& onHeaderFailure, AnswerRouter* router)
{
    const MessagePtr response = context->getResponse();
    if (!response)
        throw std::runtime_error("No response type provided in message context");
    if (!response->getHeader())
        throw std::runtime_error("No response header in provided message context");

    // The header's length comes from the prepared response's header, not from the stream.
    const auto headerLength = static_cast<uint32_t>(response->getHeader()->getBufferLength());
    const IOBufferPtr header = IOBuffer::newBuffer(headerLength);
    if (!readSegment(headerLength, header->data)) {
        if (onHeaderFailure)
            onHeaderFailure();
        throw std::runtime_error("Failed to retrieve header");
    }
    V1::ResponseHeaderBody parsed;
    parsed.setBuffer(header);
    const auto bodyType = static_cast<BodyType>(parsed.getBodyType());
    const uint32_t bodyLength = parsed.getBodyLength();

    // Bytes that are no answer's header (the rest of a frame nobody read, say)
    // leave the stream out of step: the reader starts it afresh.
    if (parsed.getSoh() != Cmd || parsed.getHeaderType() != V1Response) {
        if (onHeaderFailure)
            onHeaderFailure();
        throw std::runtime_error("Invalid response header from the camera");
    }
    const BaseBodyPtr prepared = response->getBody();
    // The answer is the context's own when a body was prepared and its type matches the one the
    // header announces.
    const bool own = prepared && prepared->getBodyType() == bodyType;
    // A frame is routed only when a router is given, the body is not the context's own, and the
    // router expects this body type and sensor id.
    if (router && !own && router->expects(static_cast<uint8_t>(bodyType), static_cast<uint8_t>(parsed.getSensorId()))) {
        // Another request's answer between the frames this one reads.
        if (bodyLength > c_minBodyLimit) {
            if (onHeaderFailure)
                onHeaderFailure();
            throw std::runtime_error("Response body of " + std::to_string(bodyLength) + " bytes exceeds the " +
                                     std::to_string(c_minBodyLimit) + " expected");
        }
        const uint32_t footerLength = footerBytes(static_cast<uint8_t>(parsed.getFooterType()));
        // For example, a 200-byte body with a V1SeqCrc16 footer gives a buffer of headerLength +
        // 200 + 3 bytes.
        const IOBufferPtr frame = IOBuffer::newBuffer(size_t(headerLength) + bodyLength + footerLength);
        std::copy(header->data, header->data + headerLength, frame->data);
        // A failed body or footer read throws without calling onHeaderFailure.
        if (bodyLength > 0 && !readSegment(bodyLength, frame->data + headerLength))
            throw std::runtime_error("Failed to retrieve body");
        if (footerLength > 0 && !readSegment(footerLength, frame->data + headerLength + bodyLength))
            throw std::runtime_error("Failed to retrieve footer");
        router->offer(reinterpret_cast<const uint8_t*>(frame->data), frame->length);
        // False tells the caller that its own frame is still in the stream and must be read next.
        return false;
    }
    // The camera's length word decides how much is read next: it must fit
    // what the answer can hold.
    uint32_t limit = c_minBodyLimit;
    if (own)
        limit = std::max<uint32_t>(limit, static_cast<uint32_t>(prepared->getBufferLength()));
    if (bodyLength > limit) {
        if (onHeaderFailure)
            onHeaderFailure();
        throw std::runtime_error("Response body of " + std::to_string(bodyLength) + " bytes exceeds the " +
                                 std::to_string(limit) + " expected");
    }
    // The response is reshaped to the header's types first, and the footer length is then taken
    // from the footer that the update gives it.
    response->update(static_cast<HeaderType>(parsed.getHeaderType()), bodyType,
                     static_cast<FooterType>(parsed.getFooterType()));
    const uint32_t footerLength = response->getFooter()
                                      ? static_cast<uint32_t>(response->getFooter()->getBufferLength())
                                      : 0;

    const IOBufferPtr frame = IOBuffer::newBuffer(size_t(headerLength) + bodyLength + footerLength);
    std::copy(header->data, header->data + headerLength, frame->data);
    if (bodyLength > 0 && !readSegment(bodyLength, frame->data + headerLength))
        throw std::runtime_error("Failed to retrieve body");
    if (footerLength > 0 && !readSegment(footerLength, frame->data + headerLength + bodyLength))
        throw std::runtime_error("Failed to retrieve footer");
    // The buffer holds header, body and footer in that order.
    response->setBuffer(frame);
    return true;
}

void UsbFrameReader::adopt(const MessageContextPtr& context, const IOBufferPtr& frame)
{
    const MessagePtr response = context->getResponse();
    // A missing response, header or frame all raise the same error.
    if (!response || !response->getHeader() || !frame)
        throw std::runtime_error("No response type provided in message context");
    const auto headerLength = static_cast<uint32_t>(response->getHeader()->getBufferLength());
    if (frame->length < headerLength)
        throw std::runtime_error("Failed to retrieve header");
    V1::ResponseHeaderBody parsed;
    // Only the first headerLength bytes are parsed; the response is then given the whole frame.
    IOBufferPtr header = frame->extract(0, headerLength);
    parsed.setBuffer(header);
    response->update(static_cast<HeaderType>(parsed.getHeaderType()), static_cast<BodyType>(parsed.getBodyType()),
                     static_cast<FooterType>(parsed.getFooterType()));
    IOBufferPtr whole = frame;
    response->setBuffer(whole);
}

} // namespace kv
