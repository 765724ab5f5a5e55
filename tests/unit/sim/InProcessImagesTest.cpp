#include "firmware/ManualClock.h"
#include "firmware/Presets.h"
#include "firmware/TestPattern.h"
#include "inprocess/InProcessComm.h"
#include "protocol/frame/NetEndpoint.h"
#include "unit/sim/ImageFrames.h"

#include <gtest/gtest.h>

using namespace kvsim;
using namespace imageframes;
using namespace std::chrono_literals;

namespace {

// Raw frames written to the in-process transport reach the camera; the answer
// and the image datagrams wait in its queue to be read in place.
TEST(InProcessImages, RawFramesQueueTheAnswerAndTheImageDatagrams)
{
    auto clock = std::make_shared<ManualClock>();
    CameraConfig config = Presets::camera("Brisa");
    config.firmwareRevision = 22;
    config.images.packetPixels = 30;
    auto camera = std::make_shared<VirtualCamera>(config, clock);
    InProcessComm comm(camera);
    auto endpoint = std::make_shared<kv::NetEndpoint>("127.0.0.2", 6363, 0);
    const auto write = [&](Bytes frame) { return comm.writeRaw(frame.data(), frame.size(), endpoint); };

    ASSERT_TRUE(write(setSubframe(0, 0, 10, 6, 1, 1)));
    ASSERT_TRUE(write(startExposure(0.1f, true, 0)));
    clock->advance(10s);
    ASSERT_TRUE(comm.popRaw());
    ASSERT_TRUE(comm.popRaw());
    EXPECT_EQ(comm.availablePackets(), 0u);

    ASSERT_TRUE(write(startDownload()));
    EXPECT_EQ(comm.availablePackets(), 3u); // the record and 60 pixels in two packets
    uint8_t* data = nullptr;
    size_t length = 0;
    ASSERT_TRUE(comm.peekRaw(data, length));
    EXPECT_EQ(Bytes(data, data + 4), (Bytes{0xA5, 16, 1, 0}));
    ASSERT_TRUE(comm.popRaw());
    for (uint32_t id = 0; id < 2; ++id) {
        ASSERT_TRUE(comm.peekRaw(0, data, length));
        const Packet p = messagePacket(Bytes(data, data + length), 25, 2);
        EXPECT_EQ(p.id, id);
        ASSERT_EQ(p.pixels.size(), 30u);
        for (uint32_t i = 0; i < 30; ++i)
            EXPECT_EQ(p.pixels[i], TestPattern::pixel((30 * id + i) % 10, (30 * id + i) / 10, 1));
        ASSERT_TRUE(comm.popRaw(0));
    }
    EXPECT_FALSE(comm.peekRaw(data, length));
    EXPECT_FALSE(comm.popRaw());

    // A stream sink takes the image datagrams it wants as they come; the rest are queued.
    std::vector<uint32_t> taken;
    ASSERT_TRUE(comm.setStreamSink([&](const uint8_t* bytes, size_t size) {
        const uint32_t id = messagePacket(Bytes(bytes, bytes + size), 25, 2).id;
        if (id == 1)
            return false;
        taken.push_back(id);
        return true;
    }));
    ASSERT_TRUE(write(packetRequest({0, 1})));
    EXPECT_EQ(taken, (std::vector<uint32_t>{0}));
    EXPECT_EQ(comm.availablePackets(), 1u);
    ASSERT_TRUE(comm.popRaw());
    comm.setStreamSink(nullptr);

    // Asked again, and the queue dropped unread.
    ASSERT_TRUE(write(packetRequest({1})));
    EXPECT_EQ(comm.availablePackets(), 1u);
    comm.receiveMessage(nullptr);
    EXPECT_EQ(comm.availablePackets(), 0u);
}

} // namespace
