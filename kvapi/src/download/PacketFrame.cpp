#include "download/PacketFrame.h"

#include "download/PixelCopy.h"
#include "protocol/V1Message.h"

#include <algorithm>

namespace kv {

namespace {

uint32_t readU32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) |
           (static_cast<uint32_t>(at[2]) << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

uint32_t readId(const uint8_t* at, size_t width)
{
    return width == 4 ? readU32(at) : static_cast<uint32_t>(at[0] | (at[1] << 8));
}

size_t footerLength(uint8_t footerType)
{
    switch (footerType) {
    case V1None: return 0;
    case V1SeqCrc16: return 3;
    default: return 1;
    }
}

} // namespace

PacketFrame::PacketFrame(size_t pixels, PacketTrackerBitset& received)
    : m_received(received), m_pixels(pixels), m_frame(ImageBuffer::newBuffer(pixels))
{
}

void PacketFrame::learnPacketSize(uint32_t pixelsPerPacket)
{
    if (m_pixelsPerPacket != 0 || pixelsPerPacket == 0 || m_pixels == 0)
        return;
    m_pixelsPerPacket = static_cast<uint32_t>(std::min<size_t>(pixelsPerPacket, m_pixels));
    // Every packet but the last is full; the last holds what remains.
    m_packetCount = static_cast<uint32_t>((m_pixels + m_pixelsPerPacket - 1) / m_pixelsPerPacket);
    m_received.initialize(m_packetCount - 1);
}

void PacketFrame::announce(uint32_t count, uint32_t bytes)
{
    if (m_pixelsPerPacket != 0 || count == 0 || m_pixels == 0)
        return;
    // The payload may or may not count the id: take the reading that agrees
    // with the announced count.
    for (const size_t payload : {static_cast<size_t>(bytes), bytes > m_idWidth ? bytes - m_idWidth : 0}) {
        const size_t pixels = payload / 2;
        if (pixels > 0 && (m_pixels + pixels - 1) / pixels == count) {
            learnPacketSize(static_cast<uint32_t>(pixels));
            return;
        }
    }
}

size_t PacketFrame::placeSize(uint32_t id) const
{
    if (id + 1 < m_packetCount)
        return m_pixelsPerPacket;
    return m_pixels - static_cast<size_t>(id) * m_pixelsPerPacket;
}

PacketFrame::Placement PacketFrame::hold(uint32_t id, const uint8_t* pixels, size_t count)
{
    for (const HeldPacket& held : m_held) {
        if (held.id == id)
            return Placement::Duplicate;
    }
    if (m_held.size() >= c_maxHeldPackets)
        return Placement::Malformed;
    HeldPacket packet{id, std::vector<uint16_t>(count)};
    copyPixels(packet.pixels.data(), pixels, count);
    m_held.push_back(std::move(packet));
    return Placement::Held;
}

bool PacketFrame::resolveFromHeld(uint32_t id, size_t count)
{
    // Two packets of different ids with the same length are both full; of two
    // lengths, the longer is the full one.
    for (const HeldPacket& held : m_held) {
        if (held.id == id)
            continue;
        learnPacketSize(static_cast<uint32_t>(std::max(count, held.pixels.size())));
        return true;
    }
    return false;
}

void PacketFrame::placeHeld()
{
    std::vector<HeldPacket> held;
    held.swap(m_held);
    for (const HeldPacket& packet : held) {
        const uint32_t id = packet.id;
        if (id < m_packetCount && packet.pixels.size() >= placeSize(id) && m_received.receive_packet(id)) {
            const size_t n = placeSize(id);
            std::copy(packet.pixels.begin(), packet.pixels.begin() + static_cast<std::ptrdiff_t>(n),
                      m_frame->data + static_cast<size_t>(id) * m_pixelsPerPacket);
            ++m_tally.packets;
            m_tally.bytes += 2 * n;
        } else {
            ++m_tally.dropped;
        }
    }
}

void PacketFrame::copyIn(uint32_t id, const uint8_t* pixels, size_t count)
{
    copyPixels(m_frame->data + static_cast<size_t>(id) * m_pixelsPerPacket, pixels, count);
    ++m_tally.packets;
    m_tally.bytes += 2 * count;
}

PacketFrame::Placement PacketFrame::placePacket(uint32_t id, const uint8_t* pixels, size_t count)
{
    if (count == 0 || m_pixels == 0)
        return Placement::Malformed;
    if (m_pixelsPerPacket == 0) {
        const size_t reach = (static_cast<size_t>(id) + 1) * count;
        // A full packet ends inside the frame and the short last one ends
        // earlier still; nothing may reach past the frame's end.
        if (reach > m_pixels)
            return Placement::Malformed;
        // The first packet is full (or the whole frame); a packet that ends
        // exactly at the frame's end is full too.
        if (id == 0 || reach == m_pixels || resolveFromHeld(id, count)) {
            if (m_pixelsPerPacket == 0)
                learnPacketSize(static_cast<uint32_t>(count));
        } else {
            return hold(id, pixels, count);
        }
        placeHeld();
    }
    if (id >= m_packetCount)
        return Placement::Malformed;
    const size_t n = placeSize(id);
    // A packet shorter than its place would leave stale pixels behind; a
    // longer one (padding) gives only what fits its place.
    if (count < n)
        return Placement::Malformed;
    if (!m_received.receive_packet(id))
        return Placement::Duplicate;
    copyIn(id, pixels, n);
    return Placement::Placed;
}

PacketFrame::Placement PacketFrame::placeDatagram(const uint8_t* data, size_t length)
{
    if (data == nullptr || length < c_headerLength)
        return Placement::Malformed;
    if (data[0] != Cmd || data[2] != V1Response || data[1] != PacketRequest || data[5] != m_sensorId)
        return Placement::Foreign;
    if (data[4] != static_cast<uint8_t>(EStatusCode::Success))
        return Placement::Malformed;
    const size_t bodyLength = readU32(data + 6);
    // Never past what arrived, whatever the header announces.
    if (bodyLength > length - c_headerLength || length - c_headerLength - bodyLength < footerLength(data[3]))
        return Placement::Malformed;
    if (data[3] != V1None)
        return placeFramed(data, length);
    return placeBody(data + c_headerLength, bodyLength);
}

PacketFrame::Placement PacketFrame::placeBody(const uint8_t* body, size_t length)
{
    if (body == nullptr || length < m_idWidth)
        return Placement::Malformed;
    return placePacket(readId(body, m_idWidth), body + m_idWidth, (length - m_idWidth) / 2);
}

PacketFrame::Placement PacketFrame::placeFramed(const uint8_t* data, size_t length)
{
    // A frame with a footer: its checksum is checked the way every answer's is.
    V1ResponseMessage message(PacketRequest, static_cast<FooterType>(data[3]));
    message.setBuffer(IOBuffer::newBuffer(reinterpret_cast<const char*>(data), length));
    const IOBufferPtr& body = message.getBodyBuffer();
    if (!message.validate() || !body)
        return Placement::Malformed;
    return placeBody(reinterpret_cast<const uint8_t*>(body->data), body->length);
}

std::vector<uint32_t> PacketFrame::missing() const
{
    if (m_pixelsPerPacket == 0)
        return {0};
    std::vector<uint32_t> ids;
    for (const V2::TPacketRequest& range : m_received.missing_ranges(SIZE_MAX)) {
        for (uint32_t i = 0; i < range.count; ++i)
            ids.push_back(range.offset + i);
    }
    return ids;
}

bool PacketFrame::isComplete() const
{
    return m_pixelsPerPacket != 0 && !m_received.empty() && m_received.is_complete();
}

void PacketFrame::reset()
{
    m_received.reset();
    m_held.clear();
}

} // namespace kv
