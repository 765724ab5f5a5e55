#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/types.h"

// Image-transfer frames written byte by byte from their wire layouts, and read
// back the same way, so that tests compare the virtual camera against the
// layouts rather than against its own encoder.
namespace imageframes {

using Bytes = std::vector<uint8_t>;
using Pixels = std::vector<uint16_t>;

inline void u8(Bytes& b, uint32_t v) { b.push_back(static_cast<uint8_t>(v)); }
inline void le16(Bytes& b, uint32_t v)
{
    u8(b, v);
    u8(b, v >> 8);
}
inline void le32(Bytes& b, uint32_t v)
{
    le16(b, v);
    le16(b, v >> 16);
}
inline void f32(Bytes& b, float v)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &v, 4);
    le32(b, bits);
}
inline void pixels(Bytes& b, const Pixels& p)
{
    for (uint16_t v : p)
        le16(b, v);
}
inline Bytes cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline kv::IOBufferPtr buffer(const Bytes& b)
{
    return kv::IOBuffer::newBuffer(reinterpret_cast<const char*>(b.data()), b.size());
}
inline Bytes bytesOf(const kv::IOBufferPtr& p)
{
    return p ? Bytes(reinterpret_cast<const uint8_t*>(p->data), reinterpret_cast<const uint8_t*>(p->data) + p->length)
             : Bytes();
}

// Request header (start byte, body type, header type 0, footer type 0, sensor id, body length) and body.
inline Bytes request(uint8_t type, const Bytes& body = {}, uint8_t sensor = 0)
{
    Bytes b{0xA5, type, 0, 0, sensor};
    le32(b, static_cast<uint32_t>(body.size()));
    return cat(b, body);
}
// Response header with status 0 and no footer.
inline Bytes responseHeader(uint8_t type, uint32_t bodyLength, uint8_t sensor = 0, uint8_t status = 0)
{
    Bytes b{0xA5, type, 1, 0, status, sensor};
    le32(b, bodyLength);
    return b;
}

inline Bytes startExposure(float seconds, bool light, uint8_t mode)
{
    Bytes body;
    f32(body, seconds);
    u8(body, light ? 1 : 0);
    u8(body, mode);
    return request(9, body);
}
inline Bytes setSubframe(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint8_t bx, uint8_t by)
{
    Bytes body;
    le16(body, x), le16(body, y), le16(body, w), le16(body, h), u8(body, bx), u8(body, by);
    return request(8, body);
}
inline Bytes setSubframeExt(uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint8_t bx, uint8_t by, uint32_t mtu)
{
    Bytes body;
    le16(body, x), le16(body, y), le16(body, w), le16(body, h), u8(body, bx), u8(body, by);
    le32(body, mtu);
    le16(body, 0x1234);
    return request(43, body);
}
inline Bytes setSetting(uint8_t setting, uint16_t value)
{
    Bytes body{setting};
    le16(body, value);
    return request(3, body);
}
inline Bytes startDownload() { return request(16); }
inline Bytes getImageMetadata() { return request(52); }
// A count and 500 id slots.
inline Bytes packetRequest(const std::vector<uint16_t>& ids)
{
    Bytes body;
    le16(body, static_cast<uint32_t>(ids.size()));
    for (size_t i = 0; i < 500; ++i)
        le16(body, i < ids.size() ? ids[i] : 0);
    return request(25, body);
}
// Six bytes per range: first packet id, count.
inline Bytes packetRequestExt(const std::vector<std::pair<uint32_t, uint16_t>>& ranges)
{
    Bytes body;
    for (const auto& r : ranges)
        le32(body, r.first), le16(body, r.second);
    return request(44, body);
}
// The raw 26-byte frame: preamble, request header, the six channel values, one pad byte.
inline Bytes setImageChannels(const uint8_t ip1[4], uint16_t port1, uint16_t port2)
{
    Bytes b{0xA5, 51, 0, 0, 0};
    le32(b, 16);
    b.insert(b.end(), ip1, ip1 + 4);
    le16(b, port1), le16(b, port2);
    le32(b, 0), le16(b, 0), le16(b, 0);
    u8(b, 0);
    return b;
}

struct Packet {
    uint32_t id = 0;
    Pixels pixels;
};

inline uint32_t readLe(const Bytes& b, size_t at, size_t width)
{
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i)
        v |= uint32_t(b.at(at + i)) << (8 * i);
    return v;
}

// A packet response frame (header, id, pixels); throws when the header does not fit.
inline Packet messagePacket(const Bytes& b, uint8_t type, size_t idBytes)
{
    if (b.size() < 10 + idBytes || b[0] != 0xA5 || b[1] != type || b[2] != 1 || b[4] != 0)
        throw std::runtime_error("not a packet frame");
    const uint32_t length = readLe(b, 6, 4);
    if (b.size() != 10 + length)
        throw std::runtime_error("body length does not match");
    Packet p;
    p.id = readLe(b, 10, idBytes);
    for (size_t at = 10 + idBytes; at + 1 < b.size(); at += 2)
        p.pixels.push_back(static_cast<uint16_t>(readLe(b, at, 2)));
    return p;
}

// A streamed datagram: 0xA5, 44, header type, footer type, status, sensor, body
// length, sequence number, offsets, padding, pixels.
inline Packet streamPacket(const Bytes& b, size_t padding)
{
    if (b.size() < 16 + padding || b[0] != 0xA5 || b[1] != 44)
        throw std::runtime_error("not a stream datagram");
    const uint32_t length = readLe(b, 6, 4);
    if (b.size() != 10 + length)
        throw std::runtime_error("body length does not match");
    Packet p;
    p.id = readLe(b, 10, 4);
    for (size_t at = 16 + padding; at + 1 < b.size(); at += 2)
        p.pixels.push_back(static_cast<uint16_t>(readLe(b, at, 2)));
    return p;
}

} // namespace imageframes
