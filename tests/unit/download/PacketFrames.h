#pragma once

// Image packets and metadata records as a camera puts them on the wire, for
// the download tests.

#include <cstdint>
#include <cstring>
#include <vector>

namespace packettest {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void put32(Bytes& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

inline void putFloat(Bytes& b, float f)
{
    uint32_t v = 0;
    std::memcpy(&v, &f, 4);
    put32(b, v);
}

// The pixel a test frame holds at index i: every value differs from its neighbours'.
inline uint16_t patternPixel(size_t i)
{
    return static_cast<uint16_t>(i * 7919u + 13u);
}

inline std::vector<uint16_t> pattern(size_t pixels)
{
    std::vector<uint16_t> frame(pixels);
    for (size_t i = 0; i < pixels; ++i)
        frame[i] = patternPixel(i);
    return frame;
}

// A response frame: start byte, body type, response header, no footer, status, sensor id, body length, body.
inline Bytes responseFrame(uint8_t bodyType, uint8_t sensorId, const Bytes& body, uint8_t status = 0,
                           uint32_t announcedLength = UINT32_MAX)
{
    Bytes frame{0xA5, bodyType, 1, 0, status, sensorId};
    put32(frame, announcedLength == UINT32_MAX ? static_cast<uint32_t>(body.size()) : announcedLength);
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

inline Bytes recordV1(uint16_t width, uint16_t height, uint32_t pixelsPerPacket)
{
    Bytes b;
    put16(b, width);
    put16(b, height);
    putFloat(b, 1.5f);
    put32(b, pixelsPerPacket);
    putFloat(b, 0.25f);
    return b;
}

inline Bytes recordV2(uint32_t width, uint32_t height)
{
    Bytes b{1, 9};
    put32(b, width);
    put32(b, height);
    put32(b, 1);
    put32(b, 1);
    putFloat(b, 1.5f);
    put32(b, width);
    putFloat(b, 0.25f);
    put32(b, 0);
    put32(b, 250);
    return b;
}

// The body of packet `id` of `frame` cut `pixelsPerPacket` at a time; `pad`
// extra zero pixels after the frame's end (a camera that fills its last packet).
inline Bytes packetBody(const std::vector<uint16_t>& frame, uint32_t id, size_t pixelsPerPacket, size_t idWidth,
                        size_t pad = 0)
{
    Bytes b;
    if (idWidth == 4)
        put32(b, id);
    else
        put16(b, id);
    const size_t first = static_cast<size_t>(id) * pixelsPerPacket;
    for (size_t i = first; i < first + pixelsPerPacket && i < frame.size(); ++i)
        put16(b, frame[i]);
    for (size_t i = 0; i < pad; ++i)
        put16(b, 0);
    return b;
}

// A streamed packet: response header, packet id, offsets, padding, pixels.
inline Bytes streamDatagram(uint32_t id, const std::vector<uint16_t>& pixels, uint8_t padding = 0,
                            uint8_t bodyType = 44, uint32_t announcedLength = UINT32_MAX)
{
    Bytes body;
    put32(body, id);
    put16(body, 0);
    body.insert(body.end(), padding, 0xEE);
    for (uint16_t p : pixels)
        put16(body, p);
    return responseFrame(bodyType, 0, body, 0, announcedLength);
}

} // namespace packettest
