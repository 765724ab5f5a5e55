#pragma once

#include "base/types.h"
#include "download/PacketTrackerBitset.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv {

// The frame of one message-mode download and the places of its packets.
// Every packet but the last holds the same number of pixels and starts at its
// id times that number; the last holds what remains. Until that number is
// known (a V2 record does not name it) the packets tell it: the first packet
// is full, and so is one that ends exactly at the frame's end; a packet that
// cannot tell it yet is kept aside, copied, and placed once it is known.
//
// Bytes in, pixels out: no transport, no camera. Not thread-safe; the
// processor serialises the calls.
class PacketFrame {
public:
    enum class Placement { Placed, Duplicate, Held, Foreign, Malformed };

    // Packets kept aside while the packet size is not yet known.
    static constexpr size_t c_maxHeldPackets = 64;
    // Response header before a packet's body.
    static constexpr size_t c_headerLength = 10;

    // What went into the frame so far: a held packet counts once placed, or
    // as dropped when it turned out not to fit its place.
    struct Tally {
        uint64_t packets = 0;
        uint64_t bytes = 0;
        uint64_t dropped = 0;
    };

    // A zeroed frame of `pixels`. `received` (not owned; the processor's
    // tracker) is sized once the packet size is known and marks each id placed.
    PacketFrame(size_t pixels, PacketTrackerBitset& received);

    // Bytes of the id at the start of each packet (2, or 4 with extended ids).
    void setIdWidth(size_t bytes) { m_idWidth = bytes; }
    size_t getIdWidth() const { return m_idWidth; }
    // The sensor whose PacketRequest answers belong to this frame.
    void setSensorId(uint32_t id) { m_sensorId = id; }

    // Pixels per packet from elsewhere (the record, a whole-frame transfer);
    // ignored once known, or when zero.
    void learnPacketSize(uint32_t pixelsPerPacket);
    // What a subframe answer announced (packets per frame, payload bytes per
    // packet, with or without the id): used when it agrees with the frame.
    void announce(uint32_t count, uint32_t bytes);

    // One packet's pixels (little-endian bytes) into the frame.
    Placement placePacket(uint32_t id, const uint8_t* pixels, size_t count);
    // One received datagram: a PacketRequest answer of this sensor, checked
    // against its own length before anything is read.
    Placement placeDatagram(const uint8_t* data, size_t length);
    // A PacketRequest answer's body: the id, then the pixels.
    Placement placeBody(const uint8_t* body, size_t length);

    // Ids not yet received, ascending; while the size is unknown, just the
    // first (it tells the size of all others).
    std::vector<uint32_t> missing() const;
    bool isComplete() const;
    // Nothing received, nothing held; the pixels stay.
    void reset();

    // Pixels per packet and packets per frame; 0 while not yet known.
    uint32_t getPixelsPerPacket() const { return m_pixelsPerPacket; }
    uint32_t getPacketCount() const { return m_packetCount; }
    size_t getPixels() const { return m_pixels; }
    size_t getHeldCount() const { return m_held.size(); }
    const ImageBufferPtr& getBuffer() const { return m_frame; }
    const Tally& getTally() const { return m_tally; }

private:
    struct HeldPacket {
        uint32_t id;
        std::vector<uint16_t> pixels;
    };

    // The pixels the packet of this id fills.
    size_t placeSize(uint32_t id) const;
    Placement hold(uint32_t id, const uint8_t* pixels, size_t count);
    // True when a held packet and this one together tell the packet size.
    bool resolveFromHeld(uint32_t id, size_t count);
    void placeHeld();
    void copyIn(uint32_t id, const uint8_t* pixels, size_t count);
    Placement placeFramed(const uint8_t* data, size_t length);

    PacketTrackerBitset& m_received;
    size_t m_pixels = 0;
    uint32_t m_pixelsPerPacket = 0;
    uint32_t m_packetCount = 0;
    size_t m_idWidth = 2;
    uint32_t m_sensorId = 0;
    ImageBufferPtr m_frame;
    std::vector<HeldPacket> m_held;
    Tally m_tally;
};

} // namespace kv
