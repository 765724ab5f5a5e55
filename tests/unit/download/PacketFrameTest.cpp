// Message-mode packets into their frame: bytes in, pixels out, no camera and
// no socket.
#include "download/PacketFrame.h"

#include "unit/download/PacketFrames.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kv;
using namespace packettest;
using Placement = PacketFrame::Placement;

namespace {

constexpr Placement P = Placement::Placed;
constexpr Placement H = Placement::Held;
constexpr Placement D = Placement::Duplicate;

// A frame and the tracker it marks.
struct Rig {
    explicit Rig(size_t pixels, uint32_t perPacket = 0) : frame(pixels, received)
    {
        frame.learnPacketSize(perPacket);
    }

    // Packet `id` of `source` cut `perPacket` at a time, as a PacketRequest answer.
    Placement place(const std::vector<uint16_t>& source, uint32_t id, size_t perPacket, size_t pad = 0)
    {
        const Bytes datagram = responseFrame(25, 0, packetBody(source, id, perPacket, frame.getIdWidth(), pad));
        return frame.placeDatagram(datagram.data(), datagram.size());
    }

    std::vector<uint16_t> pixels() const
    {
        const ImageBufferPtr& buffer = frame.getBuffer();
        return std::vector<uint16_t>(buffer->data, buffer->data + buffer->length);
    }

    PacketTrackerBitset received;
    PacketFrame frame;
};

} // namespace

TEST(PacketFrameSizing, PacketCountIsRoundedUpAndTheSizeKeptOnceKnown)
{
    struct Case {
        size_t pixels;
        uint32_t perPacket;
        uint32_t expectedPerPacket, packets;
    };
    // 1000 pixels at 300: three full packets and one of 100; a packet larger
    // than the frame is the whole frame.
    for (const Case& c : {Case{1000, 300, 300, 4}, Case{1000, 250, 250, 4}, Case{1000, 5000, 1000, 1},
                          Case{21, 1, 1, 21}, Case{1000, 0, 0, 0}, Case{0, 300, 0, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.pixels << " / " << c.perPacket);
        Rig rig(c.pixels, c.perPacket);
        EXPECT_EQ(rig.frame.getPixelsPerPacket(), c.expectedPerPacket);
        EXPECT_EQ(rig.frame.getPacketCount(), c.packets);
        EXPECT_EQ(rig.received.total_expected(), c.packets);
        rig.frame.learnPacketSize(7); // the first size stays
        EXPECT_EQ(rig.frame.getPixelsPerPacket(), c.pixels == 0 ? 0u : (c.perPacket == 0 ? 7u : c.expectedPerPacket));
    }
}

TEST(PacketFrameSizing, AnnouncedSizeIsTakenOnlyWhenItAgreesWithTheFrame)
{
    struct Case {
        uint32_t count, bytes, perPacket;
    };
    // Payload bytes with or without the 2-byte id; a count that disagrees is ignored.
    for (const Case& c : {Case{4, 600, 300}, Case{2, 2000, 999}, Case{5, 600, 0}, Case{0, 600, 0}}) {
        Rig rig(1000);
        rig.frame.announce(c.count, c.bytes);
        EXPECT_EQ(rig.frame.getPixelsPerPacket(), c.perPacket);
    }
}

TEST(PacketFramePlacement, OutOfOrderPacketsWithAShortLastOneAreBitExact)
{
    // Ids 2 or 4 bytes wide; the last packet short, or filled up by the camera
    // past the frame's end (only what fits its place is taken).
    struct Case {
        size_t idWidth;
        size_t pad;
    };
    for (const Case& c : {Case{2, 0}, Case{4, 0}, Case{2, 200}}) {
        SCOPED_TRACE(::testing::Message() << c.idWidth << " " << c.pad);
        Rig rig(1000, 300);
        rig.frame.setIdWidth(c.idWidth);
        const auto source = pattern(1000);
        for (uint32_t id : {3u, 0u, 2u, 1u}) {
            EXPECT_FALSE(rig.frame.isComplete());
            EXPECT_EQ(rig.place(source, id, 300, id == 3 ? c.pad : 0), P) << id;
        }
        EXPECT_TRUE(rig.frame.isComplete());
        EXPECT_TRUE(rig.frame.missing().empty());
        EXPECT_EQ(rig.pixels(), source);
        EXPECT_EQ(rig.frame.getTally().packets, 4u);
        EXPECT_EQ(rig.frame.getTally().bytes, 2000u);
    }
}

TEST(PacketFramePlacement, DuplicateChangesNothing)
{
    Rig rig(1000, 300);
    const auto source = pattern(1000);
    EXPECT_EQ(rig.place(source, 1, 300), P);
    auto other = source;
    other[300] = 1;
    EXPECT_EQ(rig.place(other, 1, 300), D);
    EXPECT_EQ(rig.pixels()[300], source[300]);
    EXPECT_EQ(rig.frame.getTally().packets, 1u);
    EXPECT_EQ(rig.frame.missing(), (std::vector<uint32_t>{0, 2, 3}));
}

TEST(PacketFramePlacement, SizeIsLearnedFromThePacketsAndHeldOnesPlacedThen)
{
    // No size from elsewhere: 1000 pixels in packets of 300.
    struct Case {
        const char* name;
        std::vector<uint32_t> order;
        std::vector<Placement> placements;
    };
    const Case cases[] = {
        {"first packet first", {0, 1, 2, 3}, {P, P, P, P}},
        {"two full packets before the first", {2, 1, 3, 0}, {H, P, P, P}},
        {"the short last one before the first", {3, 0, 1, 2}, {H, P, P, P}},
        {"the short last one, then a full one", {3, 2, 0, 1}, {H, P, P, P}},
        {"a held one sent again", {1, 1, 0, 3, 2}, {H, D, P, P, P}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(1000);
        EXPECT_EQ(rig.frame.missing(), std::vector<uint32_t>{0});
        const auto source = pattern(1000);
        for (size_t i = 0; i < c.order.size(); ++i) {
            EXPECT_EQ(rig.place(source, c.order[i], 300), c.placements[i]) << i;
            if (i == 0) {
                EXPECT_EQ(rig.frame.getHeldCount(), c.placements[0] == H ? 1u : 0u);
            }
        }
        EXPECT_EQ(rig.frame.getHeldCount(), 0u);
        EXPECT_EQ(rig.frame.getPixelsPerPacket(), 300u);
        EXPECT_EQ(rig.frame.getPacketCount(), 4u);
        EXPECT_TRUE(rig.frame.isComplete());
        EXPECT_EQ(rig.pixels(), source);
        EXPECT_EQ(rig.frame.getTally().packets, 4u);
        EXPECT_EQ(rig.frame.getTally().dropped, 0u);
    }
}

TEST(PacketFramePlacement, HeldPacketThatDoesNotFitItsPlaceIsDropped)
{
    // Id 2 came with 100 pixels; the first packet tells that it needs 300.
    Rig rig(1000);
    const auto source = pattern(1000);
    Bytes body = packetBody(source, 2, 300, 2);
    body.resize(2 + 2 * 100);
    const Bytes shortOne = responseFrame(25, 0, body);
    EXPECT_EQ(rig.frame.placeDatagram(shortOne.data(), shortOne.size()), H);
    EXPECT_EQ(rig.place(source, 0, 300), P);
    EXPECT_EQ(rig.frame.getTally().dropped, 1u);
    EXPECT_EQ(rig.frame.missing(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(rig.pixels()[600], 0u);
}

TEST(PacketFramePlacement, BytesOutsideTheFrameOrTheDatagramAreRefused)
{
    const auto source = pattern(1000);
    const Bytes body = packetBody(source, 0, 300, 2);
    const Bytes whole = responseFrame(25, 0, body);
    Bytes shortBody = packetBody(source, 1, 300, 2);
    shortBody.resize(shortBody.size() - 2); // a full packet's place, one pixel short
    struct Case {
        const char* name;
        uint32_t perPacket; // 0: not yet known
        Bytes datagram;
        size_t length;
        Placement expected;
    };
    const Case cases[] = {
        {"an id past the last packet", 300, responseFrame(25, 0, packetBody(source, 4, 300, 2)), 0,
         Placement::Malformed},
        {"a packet reaching past the frame's end, size unknown", 0,
         responseFrame(25, 0, packetBody(pattern(1200), 3, 300, 2)), 0, Placement::Malformed},
        {"a packet shorter than its place", 300, responseFrame(25, 0, shortBody), 0, Placement::Malformed},
        {"no pixels", 300, responseFrame(25, 0, Bytes{0, 0}), 0, Placement::Malformed},
        {"a body shorter than the id", 300, responseFrame(25, 0, Bytes{0}), 0, Placement::Malformed},
        {"announced body longer than the datagram", 300, whole, whole.size() - 1, Placement::Malformed},
        {"announced length far beyond", 300, responseFrame(25, 0, body, 0, 0xFFFFFFF0u), whole.size(),
         Placement::Malformed},
        {"header cut short", 300, whole, 9, Placement::Malformed},
        {"another body type", 300, responseFrame(16, 0, body), 0, Placement::Foreign},
        {"another sensor", 300, responseFrame(25, 1, body), 0, Placement::Foreign},
        {"a request", 300, [&] { Bytes b = whole; b[2] = 0; return b; }(), 0, Placement::Foreign},
        {"an error status", 300, responseFrame(25, 0, body, 129), 0, Placement::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(1000, c.perPacket);
        EXPECT_EQ(rig.frame.placeDatagram(c.datagram.data(), c.length ? c.length : c.datagram.size()), c.expected);
        EXPECT_EQ(rig.received.received_count(), 0u);
        EXPECT_EQ(rig.frame.getHeldCount(), 0u);
        EXPECT_EQ(rig.pixels(), std::vector<uint16_t>(1000, 0));
    }
    Rig rig(1000, 300);
    EXPECT_EQ(rig.frame.placeDatagram(nullptr, 0), Placement::Malformed);
    EXPECT_EQ(rig.frame.placeDatagram(whole.data(), whole.size()), P);
}

TEST(PacketFramePlacement, ResetForgetsWhatCameButKeepsTheSize)
{
    Rig rig(1000);
    const auto source = pattern(1000);
    EXPECT_EQ(rig.place(source, 2, 300), H);
    rig.frame.reset();
    EXPECT_EQ(rig.frame.getHeldCount(), 0u);
    EXPECT_EQ(rig.place(source, 0, 300), P);
    EXPECT_EQ(rig.place(source, 1, 300), P);
    rig.frame.reset();
    EXPECT_EQ(rig.frame.getPixelsPerPacket(), 300u);
    EXPECT_EQ(rig.frame.missing(), (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(rig.place(source, 1, 300), P);
}
