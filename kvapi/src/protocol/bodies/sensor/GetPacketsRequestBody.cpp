/*
 * Converts a packet re-request to a 2-byte count followed by a fixed table of 500 two-byte ids,
 * 1002 bytes whatever the list length. Ids beyond 500 are not sent. Parsing trusts the count only
 * as far as the ids actually present.
 */
#include "protocol/bodies/sensor/GetPacketsRequestBody.h"

#include "base/utilities.h"

#include <algorithm>

namespace kv {
namespace V1 {

namespace {

constexpr size_t c_countLength = 2;

} // namespace

GetPacketsRequestBody::GetPacketsRequestBody()
    : BaseBody(SohType::Cmd, BodyType::PacketRequest)
{
}

GetPacketsRequestBody::GetPacketsRequestBody(IOBufferPtr buffer)
    : GetPacketsRequestBody()
{
    GetPacketsRequestBody::setBuffer(buffer);
}

IOBufferPtr GetPacketsRequestBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    // E.g. 620 ids: the count sent is 500 and ids 501 to 620 are dropped.
    const size_t count = std::min(m_packetList.size(), c_maxPackets);
    utl::copy::to(buffer->data, static_cast<uint16_t>(count));
    // Ids start right after the 2-byte count.
    utl::copy::to(buffer->data + c_countLength, m_packetList.data(), count);
    return buffer;
}

void GetPacketsRequestBody::setBuffer(const IOBufferPtr& buffer)
{
    // Without the count nothing is parsed.
    if (!buffer || buffer->length < c_countLength)
        return;
    uint16_t count = 0;
    utl::copy::from(&count, buffer->data);
    // Whole ids after the count; an odd trailing byte is dropped.
    const size_t present = (buffer->length - c_countLength) / 2;
    // E.g. a count of 10 in a 12-byte body gives (12 - 2) / 2 = 5 ids.
    m_packetList.resize(std::min({static_cast<size_t>(count), c_maxPackets, present}));
    utl::copy::from(m_packetList.data(), buffer->data + c_countLength, m_packetList.size());
}

size_t GetPacketsRequestBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string GetPacketsRequestBody::getMessageDataString() const
{
    return {};
}

} // namespace V1
} // namespace kv
