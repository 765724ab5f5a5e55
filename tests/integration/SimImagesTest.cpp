#include "firmware/ManualClock.h"
#include "firmware/Presets.h"
#include "firmware/TestPattern.h"
#include "integration/LoopbackPeer.h"
#include "integration/UdpClient.h"
#include "udp/SimServer.h"
#include "unit/protocol/HexBytes.h"
#include "unit/sim/ImageFrames.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace kvsim;
using namespace imageframes;
using namespace std::chrono_literals;

namespace {

// A virtual camera on 127.0.0.2 whose time moves when the test says.
struct Served {
    // The clock is shared with the camera and stands still until a test calls advance.
    ManualClockPtr clock = std::make_shared<ManualClock>();
    VirtualCameraPtr camera;
    // Members initialise in declaration order, so camera exists before server is built from it;
    // declaring server first would hand SimServer an empty camera pointer.
    std::unique_ptr<SimServer> server;

    explicit Served(const CameraConfig& config)
        : camera(std::make_shared<VirtualCamera>(config, clock)),
          server(std::make_unique<SimServer>(camera, "127.0.0.2"))
    {
        server->start();
    }
};

Bytes answerTo(UdpClient& client, const Bytes& request)
{
    const auto reply = client.exchange(buffer(request));
    // A missing answer becomes an empty Bytes, so callers' .at(4) throws out_of_range and the test
    // fails instead of reading past the end.
    return reply ? bytesOf(reply->bytes) : Bytes();
}

// Datagrams until `count` have come, or none came for two seconds.
std::vector<UdpClient::Datagram> collect(UdpClient& client, size_t count)
{
    std::vector<UdpClient::Datagram> all;
    // Fewer than count datagrams come back on a two-second silence, so callers check the size
    // themselves.
    while (all.size() < count) {
        auto d = client.receive(2000ms);
        if (!d)
            break;
        all.push_back(*d);
    }
    return all;
}

void expose(Served& s, UdpClient& client, float seconds)
{
    // Throughout these tests an answer counts as accepted only when its byte 4 is zero.
    ASSERT_EQ(answerTo(client, startExposure(seconds, true, 0)).at(4), 0);
    // Moving the manual clock 10 seconds ends any of the shorter exposures used here without
    // waiting in real time.
    s.clock->advance(10s);
}

TEST(SimServerImages, PacketFramesFollowTheStartDownloadAnswer)
{
    CameraConfig config = Presets::camera("Brisa");
    config.firmwareRevision = 22; // two-byte packet ids
    config.images.packetPixels = 100;
    Served s(config);
    UdpClient client;
    ASSERT_EQ(answerTo(client, setSubframe(10, 20, 40, 10, 1, 1)).at(4), 0);
    expose(s, client, 0.5f);
    client.send(buffer(startDownload()));
    // Five datagrams are the answer plus four image packets: 40 by 10 is 400 pixels at 100 per
    // packet.
    const auto datagrams = collect(client, 5);
    ASSERT_EQ(datagrams.size(), 5u);
    EXPECT_EQ(hexbytes::toHex(datagrams[0].bytes),
              "a5 10 01 00 00 00 10 00 00 00 28 00 0a 00 71 3d 8a 3e 64 00 00 00 00 00 00 3f");
    Pixels frame(400, 0);
    for (size_t i = 1; i < datagrams.size(); ++i) {
        EXPECT_EQ(datagrams[i].source, "127.0.0.2:6363");
        const Packet p = messagePacket(bytesOf(datagrams[i].bytes), 25, 2);
        // Packet id p carries pixels 100 * p to 100 * p + 99 of the frame.
        std::copy(p.pixels.begin(), p.pixels.end(), frame.begin() + 100 * p.id);
    }
    for (uint32_t i = 0; i < 400; ++i)
        ASSERT_EQ(frame[i], TestPattern::pixel(10 + i % 40, 20 + i / 40, 1)) << i;
}

TEST(SimServerImages, PacketsLostOnFirstSendArriveWhenAskedAgain)
{
    CameraConfig config = Presets::camera("Brisa");
    config.firmwareRevision = 22;
    config.images.packetPixels = 10;
    config.faults.dropImageDatagrams = 0.5;
    config.faults.imageDropMode = ImageDropMode::FirstSend;
    Served s(config);
    UdpClient client;
    // 20 by 10 is 200 pixels, and at 10 pixels per packet that makes ids 0 to 19.
    ASSERT_EQ(answerTo(client, setSubframe(0, 0, 20, 10, 1, 1)).at(4), 0); // 20 packets
    expose(s, client, 0.1f);
    client.send(buffer(startDownload()));
    std::set<uint32_t> got;
    // The answer, then the packets that were not lost; the first silence ends them.
    for (auto d = client.receive(); d; d = client.receive(300ms)) {
        const Bytes b = bytesOf(d->bytes);
        // Byte 1 equal to 25 marks an image packet, which sets it apart from the start-download
        // answer.
        if (b.at(1) == 25)
            got.insert(messagePacket(b, 25, 2).id);
    }
    std::vector<uint16_t> lost;
    for (uint16_t id = 0; id < 20; ++id)
        if (!got.count(id))
            lost.push_back(id);
    // The check needs at least one loss, or the resend below would test nothing.
    ASSERT_FALSE(lost.empty());
    client.send(buffer(packetRequest(lost)));
    std::set<uint32_t> again;
    for (const auto& d : collect(client, lost.size()))
        again.insert(messagePacket(bytesOf(d.bytes), 25, 2).id);
    EXPECT_EQ(again, std::set<uint32_t>(lost.begin(), lost.end()));
    // The journal shows exactly the packets asked for again.
    std::set<uint32_t> asked;
    // Each range is a first id and a count, so (4, 3) adds ids 4, 5 and 6.
    for (const auto& range : s.camera->journal().requestedPackets())
        for (uint32_t id = range.first; id < range.first + range.second; ++id)
            asked.insert(id);
    EXPECT_EQ(asked, std::set<uint32_t>(lost.begin(), lost.end()));
}

TEST(SimServerImages, StreamDatagramsGoToTheImageChannelsOrToTheRequester)
{
    Served s(Presets::camera("BrisaBC455"));
    UdpClient client;
    UdpClient channel1;
    UdpClient channel2;
    ASSERT_EQ(answerTo(client, setSubframeExt(0, 100, 9632, 4, 1, 1, 9014)).at(4), 0);
    expose(s, client, 0.1f);
    ASSERT_EQ(answerTo(client, startDownload()).at(4), 0);

    // Without image channels the packets come back to whoever asked.
    client.send(buffer(packetRequestExt({{0, 3}})));
    const auto toRequester = collect(client, 3);
    ASSERT_EQ(toRequester.size(), 3u);

    const uint8_t loopback[4] = {127, 0, 0, 1};
    EXPECT_EQ(hexbytes::toHex(buffer(answerTo(client, setImageChannels(loopback, channel1.port(), channel2.port())))),
              "a5 33 01 00 00 00 00 00 00 00");
    client.send(buffer(packetRequestExt({{0, 6}, {6, 6}})));
    // Even packet ids must arrive on the first channel and odd ones on the second, as checked
    // below.
    const auto even = collect(channel1, 6);
    const auto odd = collect(channel2, 6);
    ASSERT_EQ(even.size(), 6u);
    ASSERT_EQ(odd.size(), 6u);
    Pixels frame(9632 * 4, 0);
    for (const auto* list : {&even, &odd})
        for (const auto& d : *list) {
            const Packet p = streamPacket(bytesOf(d.bytes), 0);
            EXPECT_EQ(p.id % 2, list == &even ? 0u : 1u);
            // Three packets fill a row of 9632 pixels, each 3216 wide, so id 4 lands in row 1
            // starting at 9632 + 3216.
            std::copy(p.pixels.begin(), p.pixels.end(), frame.begin() + 9632 * (p.id / 3) + 3216 * (p.id % 3));
        }
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 9632; ++x) {
            // The first 28 columns, the last 4 and columns 28 to 51 each hold a fixed value; from
            // column 52 on, each pixel is the test pattern at column x - 52.
            const uint16_t want = x < 28 ? 0xF0B1 : x >= 9628 ? 0xF0B2 : x < 52 ? 0xF051
                                                                    : TestPattern::pixel(x - 52, 100 + y - 4, 1);
            ASSERT_EQ(frame[y * 9632 + x], want) << x << "," << y;
        }
    // The server counts a batch once sendmmsg returns, which may be after the datagrams arrived.
    EXPECT_TRUE(kvtest::waitFor([&] { return s.server->imageDatagramsSent() >= 15u; }));
}

TEST(SimServerImages, DatagramsPacedToALinkRateAllArrive)
{
    CameraConfig config = Presets::camera("BrisaBC455");
    config.images.linkRate = 50e6; // bytes per second
    Served s(config);
    UdpClient client;
    ASSERT_EQ(answerTo(client, setSubframeExt(0, 0, 9632, 8, 1, 1, 9014)).at(4), 0);
    expose(s, client, 0.1f);
    ASSERT_EQ(answerTo(client, startDownload()).at(4), 0);
    client.send(buffer(packetRequestExt({{0, 24}})));
    std::set<uint32_t> ids;
    for (const auto& d : collect(client, 24))
        ids.insert(streamPacket(bytesOf(d.bytes), 0).id);
    EXPECT_EQ(ids.size(), 24u);
}

// At a Wi-Fi camera's rate the packets leave 16 at a time: the camera answers
// requests meanwhile, and packets asked for while still waiting to leave go
// out once.
TEST(SimServerImages, WaitingPacketsAreNotQueuedTwiceAndRequestsAreAnsweredMeanwhile)
{
    CameraConfig config = Presets::camera("Brisa");
    config.firmwareRevision = 22;
    // 640 by 100 pixels in 20 packets is 3200 pixels each, 6.4 kB at two bytes per pixel.
    config.images.linkRate = 0.2e6; // 16 packets of 6.4 kB every half second
    Served s(config);
    UdpClient client;
    ASSERT_EQ(answerTo(client, setSubframe(0, 0, 640, 100, 1, 1)).at(4), 0); // 20 packets
    expose(s, client, 0.1f);
    client.send(buffer(startDownload()));
    // Packets 16 to 19 wait for the second batch; 0 to 15 have left.
    client.send(buffer(packetRequest({16, 17, 18, 19})));
    client.send(buffer(request(kv::GetCameraStatus)));
    std::map<uint32_t, int> copies;
    size_t statusAt = 0;
    size_t received = 0;
    // The loop ends after 1.5 seconds without a datagram, long enough for the second batch to
    // leave.
    for (auto d = client.receive(); d; d = client.receive(1500ms)) {
        const Bytes b = bytesOf(d->bytes);
        ++received;
        if (b.at(1) == 25)
            ++copies[messagePacket(b, 25, 2).id];
        else if (b.at(1) == kv::GetCameraStatus)
            statusAt = received;
    }
    ASSERT_EQ(copies.size(), 20u);
    for (const auto& [id, n] : copies)
        EXPECT_EQ(n, 1) << "packet " << id;
    // The four packets asked for while still waiting are counted as already queued rather than
    // sent a second time.
    EXPECT_EQ(s.server->imageDatagramsAlreadyQueued(), 4u);
    // Answered before the second batch left.
    EXPECT_GT(statusAt, 0u);
    // 18 is the download answer, the first batch of 16 and the status answer itself, so the status
    // came before any packet of the second batch.
    EXPECT_LE(statusAt, 1u + 16u + 1u);
}

} // namespace
