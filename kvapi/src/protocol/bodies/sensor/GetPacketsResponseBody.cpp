/*
 * Converts one image packet between the body and a packet id plus a shared pixel list. The id
 * takes 2 or 4 bytes according to the ExtendedPacketId feature of the body's protocol version.
 * That width is cached together with the version it was computed for. writePixels and readPixels
 * do the pixel part at a given byte offset, so the frame body can reuse them with offset 0.
 */
#include "protocol/bodies/sensor/GetPacketsResponseBody.h"

#include "base/utilities.h"
#include "protocol/frame/KVProtocol.h"

#include <algorithm>
#include <climits>

namespace kv {
namespace V1 {

GetPacketsResponseBody::GetPacketsResponseBody(BodyType bodyType)
    : BaseBody(SohType::Cmd, bodyType)
    , m_data(std::make_shared<PacketData>())
{
}

GetPacketsResponseBody::GetPacketsResponseBody(IOBufferPtr buffer, BodyType bodyType)
    : GetPacketsResponseBody(bodyType)
{
    GetPacketsResponseBody::setBuffer(buffer);
}

size_t GetPacketsResponseBody::getPacketIdWidth() const
{
    const size_t version = getProtocolVersion();
    // Zero marks an empty cache; a version changed since the last call forces a fresh lookup.
    if (m_idWidth == 0 || m_idWidthVersion != version) {
        // Clamped so that a size_t version too large for int does not wrap when converted.
        const int revision = version > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(version);
        m_idWidth = Protocol(revision).getFeatureSupported(Protocol::ExtendedPacketId) ? 4 : 2;
        m_idWidthVersion = version;
    }
    return m_idWidth;
}

IOBufferPtr GetPacketsResponseBody::writePixels(size_t offset) const
{
    // offset + 2 * maxPixels bytes; with a maximum packet length of 0 or below, only the id bytes
    // are allocated.
    IOBufferPtr buffer = IOBuffer::newBuffer(offset + 2 * maxPixels());
    // E.g. a maximum of 640 pixels with 700 held writes 640; with 100 held, the other 540 slots
    // stay as newBuffer gives them.
    const size_t count = std::min(m_data->size(), maxPixels());
    utl::copy::to(buffer->data + offset, m_data->data(), count);
    return buffer;
}

void GetPacketsResponseBody::readPixels(const IOBufferPtr& buffer, size_t offset)
{
    // A fresh list: whoever took the previous one keeps it.
    auto data = std::make_shared<PacketData>((buffer->length - offset) / 2);
    utl::copy::from(data->data(), buffer->data + offset, data->size());
    m_data = std::move(data);
}

IOBufferPtr GetPacketsResponseBody::getBuffer() const
{
    const size_t idWidth = getPacketIdWidth();
    IOBufferPtr buffer = writePixels(idWidth);
    // A 4-byte id is written whole. A 2-byte id keeps only the low 16 bits, e.g. 70000 becomes
    // 4464.
    if (idWidth == 4)
        utl::copy::to(buffer->data, m_packetId);
    else
        utl::copy::to(buffer->data, static_cast<uint16_t>(m_packetId));
    return buffer;
}

void GetPacketsResponseBody::setBuffer(const IOBufferPtr& buffer)
{
    const size_t idWidth = getPacketIdWidth();
    // Too short for the id: nothing is parsed.
    if (!buffer || buffer->length < idWidth)
        return;
    if (idWidth == 4) {
        utl::copy::from(&m_packetId, buffer->data);
    } else {
        uint16_t id = 0;
        utl::copy::from(&id, buffer->data);
        // A 2-byte id is widened to 32 bits with zero upper bits.
        m_packetId = id;
    }
    readPixels(buffer, idWidth);
}

size_t GetPacketsResponseBody::getBufferLength() const
{
    // E.g. a 2-byte id and 640 pixels: 2 + 1280 = 1282 bytes.
    return getPacketIdWidth() + 2 * maxPixels();
}

std::string GetPacketsResponseBody::getMessageDataString() const
{
    return {};
}

} // namespace V1
} // namespace kv
