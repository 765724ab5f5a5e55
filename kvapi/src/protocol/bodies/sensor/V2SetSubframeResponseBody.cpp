/*
 * Carries the SetSubframeExt answer: the number of packets one frame takes and the payload bytes
 * per packet, as two 16-bit values at offsets 0 and 2. A buffer shorter than four bytes is
 * ignored, keeping the previous values, and the log line shows both counts.
 */
#include "protocol/bodies/sensor/V2SetSubframeResponseBody.h"

#include "base/utilities.h"

#include <sstream>

namespace kv {
namespace V2 {

SetSubframeResponseBody::SetSubframeResponseBody()
    : BaseBody(SohType::Cmd, BodyType::SetSubframeExt)
{
}

SetSubframeResponseBody::SetSubframeResponseBody(IOBufferPtr buffer)
    : SetSubframeResponseBody()
{
    SetSubframeResponseBody::setBuffer(buffer);
}

IOBufferPtr SetSubframeResponseBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    // Two little-endian 16-bit values fill the 4-byte body: packetCount at 0, packetSize at 2.
    utl::copy::to(buffer->data + 0, m_response.packetCount);
    utl::copy::to(buffer->data + 2, m_response.packetSize);
    return buffer;
}

void SetSubframeResponseBody::setBuffer(const IOBufferPtr& buffer)
{
    // Too short for the layout: nothing is parsed.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    // Through locals: the packed fields may be unaligned.
    uint16_t packetCount = 0;
    uint16_t packetSize = 0;
    utl::copy::from(&packetCount, buffer->data + 0);
    utl::copy::from(&packetSize, buffer->data + 2);
    // Both values are read before either is stored, so the record changes as a pair.
    m_response.packetCount = packetCount;
    m_response.packetSize = packetSize;
}

size_t SetSubframeResponseBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string SetSubframeResponseBody::getMessageDataString() const
{
    std::ostringstream out;
    out << "Request Data"
        << " | Packet Count: " << m_response.packetCount
        << " | Packet Size : " << m_response.packetSize;
    return out.str();
}

} // namespace V2
} // namespace kv
