/*
 * Checks a BC455-preset camera's streamed image transfer byte for byte. A StreamRig feeds
 * hand-built frames to a VirtualCamera on a manual clock. The order is: set an extended subframe,
 * start an exposure, advance the clock past it, then ask for packet ranges. Those come back as
 * datagrams laid out like imx455Readout. Packet id s holds line s / 3 of the window from column (s
 * % 3) * 3216, so tests place each pixel by id and compare against golden frames. The cases also
 * cover firmware revisions, the padding flag, loss, channel routing and narrow windows.
 */
#include "firmware/ManualClock.h"
#include "firmware/Presets.h"
#include "firmware/TestPattern.h"
#include "firmware/VirtualCamera.h"
#include "unit/protocol/HexBytes.h"
#include "unit/sim/ImageFrames.h"
#include "TableNames.h"

#include <gtest/gtest.h>

using namespace kvsim;
using namespace imageframes;
using namespace std::chrono_literals;

namespace {

// The IMX455's second readout (firmware 28 and later), written out from its
// table: 9632 x 6388, out-of-band columns 28 left and 4 right, overscan columns
// 24 left, overscan rows 4 top and 4 bottom; lines cut at 3216, 3 packets each.
uint16_t imx455Readout(uint32_t x, uint32_t y, uint32_t exposure)
{
    // The tests run in layout order: the 28 left out-of-band columns, then the 4 right ones from
    // 9628, then the 24 overscan columns up to 52, then the top and bottom overscan rows. So
    // readout (52, 4) is pattern pixel (0, 0).
    if (x < 28)
        return 0xF0B1;
    if (x >= 9628)
        return 0xF0B2;
    if (x < 52)
        return 0xF051;
    if (y < 4)
        return 0xF053;
    if (y >= 6384)
        return 0xF054;
    return TestPattern::pixel(x - 52, y - 4, exposure);
}

struct StreamRig {
    // The clock is created before the camera, which shares it, so advancing it by hand lets an
    // exposure finish at once.
    ManualClockPtr clock = std::make_shared<ManualClock>();
    VirtualCameraPtr camera;

    explicit StreamRig(const CameraConfig& config) : camera(std::make_shared<VirtualCamera>(config, clock)) {}

    Reply send(const Bytes& frame) { return camera->receive(buffer(frame)); }
    Bytes answer(const Bytes& frame)
    {
        const Reply r = send(frame);
        // The last datagram of a reply is taken as the answer; an empty Bytes stands for no reply.
        return r.datagrams.empty() ? Bytes() : bytesOf(r.datagrams.back());
    }
};

// Firmware 30 by default gives the 9632-column readout. The flag goes to the first sensor; the
// padding case below uses flag 2 and expects 6 padding bytes.
CameraConfig bc455(uint16_t firmware = 30, uint8_t flag = 0)
{
    CameraConfig c = Presets::camera("BrisaBC455");
    c.firmwareRevision = firmware;
    c.sensors[0].flag = flag;
    return c;
}

TEST(ImageStream, SubframeAnswerRecordAndDatagramsAreExact)
{
    StreamRig rig(bc455());
    // Readout rows 2 to 5: two overscan rows, then image rows 0 and 1.
    EXPECT_EQ(hexbytes::toHex(buffer(rig.answer(setSubframeExt(0, 2, 9632, 4, 1, 1, 9014)))),
              "a5 2b 01 00 00 00 04 00 00 00 0c 00 20 19"); // 12 packets of at most 6432 bytes
    // Byte 4 of an answer is its status, 0 for success.
    ASSERT_EQ(rig.answer(startExposure(0.25f, true, 0))[4], 0);
    // Ten seconds is far past the 0.25 s exposure, so the image is ready when the download starts.
    rig.clock->advance(10s);
    const Reply start = rig.send(startDownload());
    ASSERT_EQ(start.datagrams.size(), 1u);
    EXPECT_FALSE(start.images); // a streaming camera waits to be asked
    EXPECT_EQ(hexbytes::toHex(start.datagrams[0]),
              "a5 10 01 00 00 00 26 00 00 00 01 09 a0 25 00 00 04 00 00 00 01 00 00 00 01 00 00 00 00 00 80 3f "
              "a0 25 00 00 00 00 80 3e 00 00 00 00 fa 00 00 00");

    // Two single-packet ranges, ids 4 and 8, returned in that order as datagrams 0 and 1.
    const Reply stream = rig.send(packetRequestExt({{4, 1}, {8, 1}}));
    ASSERT_TRUE(stream.images);
    ASSERT_EQ(stream.images->datagrams.size(), 2u);
    // Packet 4: line 1 (readout row 3), second packet, columns 3216 to 6431.
    Bytes golden{0xA5, 44, 1, 0, 0, 0};
    // The body is 4 bytes of packet id and 2 of column offset, then 2 bytes per pixel: 6 + 6432
    // for the 3216 pixels of this packet.
    le32(golden, 6 + 2 * 3216);
    le32(golden, 4);
    le16(golden, 3216);
    for (uint32_t x = 3216; x < 6432; ++x)
        le16(golden, imx455Readout(x, 3, 1));
    EXPECT_EQ(bytesOf(stream.images->bytes(0)), golden);
    // Packet 8: line 2 (image row 0), last packet, columns 6432 to 9631.
    golden = {0xA5, 44, 1, 0, 0, 0};
    // The last packet of a line holds the remaining 9632 - 6432 = 3200 pixels.
    le32(golden, 6 + 2 * 3200);
    le32(golden, 8);
    le16(golden, 6432);
    // Readout row 4 is image row 0, so columns up to 9627 are pattern pixels and the last four
    // take the right out-of-band value.
    for (uint32_t x = 6432; x < 9632; ++x)
        le16(golden, imx455Readout(x, 4, 1));
    EXPECT_EQ(bytesOf(stream.images->bytes(1)), golden);
}

// Each case names a firmware revision, the sensor flag, and the number of padding bytes expected
// between the 16-byte header and the pixels.
struct Readout {
    const char* what;
    uint16_t firmware;
    uint8_t flag;
    size_t padding;
};

// Prints only the case name, so gtest names failing cases by it.
void PrintTo(const Readout& c, std::ostream* out)
{
    *out << c.what;
}

class ImageStreamFrames : public ::testing::TestWithParam<Readout> {};

// Every pixel, placed as the host places them: packet s at line s / 3, column (s % 3) * 3216.
TEST_P(ImageStreamFrames, EveryPixelOfAWindowOverTheMargins)
{
    const Readout& r = GetParam();
    StreamRig rig(bc455(r.firmware, r.flag));
    // Firmware before 28 gives the narrower first readout of 9616 columns, cut at 3200 instead of
    // 3216. Its last packet then holds 9616 - 6400 = 3216 pixels.
    const uint32_t width = r.firmware >= 28 ? 9632 : 9616;
    const uint32_t offset = r.firmware >= 28 ? 3216 : 3200;
    // Rows 6382 to 6387 are the last six readout rows: two image rows and four bottom overscan
    // rows. At 3 packets per line that makes 18 packets.
    ASSERT_EQ(rig.answer(setSubframeExt(0, 6382, static_cast<uint16_t>(width), 6, 1, 1, 9014))[4], 0);
    ASSERT_EQ(rig.answer(startExposure(0.1f, true, 1))[4], 0);
    rig.clock->advance(10s);
    ASSERT_EQ(rig.answer(startDownload())[4], 0);
    // One range of 18 packets from id 0 asks for the whole window.
    const Reply stream = rig.send(packetRequestExt({{0, 18}}));
    ASSERT_TRUE(stream.images);
    ASSERT_EQ(stream.images->datagrams.size(), 18u);
    std::vector<uint16_t> frame(size_t(width) * 6, 0);
    // seen catches any pixel written twice inside the loop and, after it, any pixel left
    // unwritten.
    std::vector<bool> seen(frame.size(), false);
    for (size_t i = 0; i < 18; ++i) {
        const Bytes d = bytesOf(stream.images->bytes(i));
        const Packet p = streamPacket(d, r.padding);
        // Padding bytes are filled with 0xEE.
        for (size_t b = 16; b < 16 + r.padding; ++b)
            ASSERT_EQ(d[b], 0xEE);
        const size_t start = size_t(width) * (p.id / 3) + (p.id % 3) * offset;
        for (size_t k = 0; k < p.pixels.size(); ++k) {
            ASSERT_FALSE(seen.at(start + k));
            seen[start + k] = true;
            frame[start + k] = p.pixels[k];
        }
    }
    for (uint32_t y = 0; y < 6; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            ASSERT_TRUE(seen[y * width + x]);
            // Rows 6382 and 6383 are image rows 6378 and 6379. No top-overscan case is needed,
            // because the window starts far below row 4.
            const uint32_t row = 6382 + y;
            // The first readout is narrower by 16 out-of-band-free image columns on the right.
            uint16_t want = x < 28 ? 0xF0B1 : x >= width - 4 ? 0xF0B2 : x < 52 ? 0xF051 : row >= 6384 ? 0xF054
                                                              : TestPattern::pixel(x - 52, row - 4, 1);
            ASSERT_EQ(frame[y * width + x], want) << x << "," << row;
        }
    // The journal keeps the range as it was asked: first id and count.
    EXPECT_EQ(rig.camera->journal().requestedPackets(), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 18}}));
}

INSTANTIATE_TEST_SUITE_P(Readouts, ImageStreamFrames,
                         ::testing::Values(Readout{"SecondReadout", 30, 0, 0}, Readout{"FirstReadout", 27, 0, 0},
                                           Readout{"WithInjectorPadding", 30, 2, 6}),
                         kvtest::ByWhat());

TEST(ImageStream, ChannelsFromSetImageChannelsAndLossOnFirstSend)
{
    StreamRig rig(bc455());
    const uint8_t ip[4] = {127, 0, 0, 1};
    // The raw frame is answered with a bare success.
    EXPECT_EQ(hexbytes::toHex(buffer(rig.answer(setImageChannels(ip, 50001, 50002)))),
              "a5 33 01 00 00 00 00 00 00 00");
    // Drops half the datagrams, but only on their first send, so asking again brings them back.
    rig.camera->faults().dropImageDatagrams(0.5, ImageDropMode::FirstSend);
    // Ten lines of three packets give ids 0 to 29.
    ASSERT_EQ(rig.answer(setSubframeExt(0, 0, 9632, 10, 1, 1, 9014))[4], 0);
    ASSERT_EQ(rig.answer(startExposure(0.1f, true, 0))[4], 0);
    rig.clock->advance(10s);
    ASSERT_EQ(rig.answer(startDownload())[4], 0);
    const Reply first = rig.send(packetRequestExt({{0, 30}}));
    ASSERT_TRUE(first.images);
    // The two destinations come from the two ports in the frame. Datagrams alternate between them
    // by packet id: even ids go to 50001, odd ids to 50002.
    ASSERT_EQ(first.images->destinations.size(), 2u);
    EXPECT_EQ(first.images->destinations[0].port, 50001);
    EXPECT_EQ(first.images->destinations[1].port, 50002);
    std::vector<bool> got(30, false);
    for (const ImageDatagram& d : first.images->datagrams) {
        EXPECT_EQ(d.destination, d.packetId % 2);
        got[d.packetId] = true;
    }
    std::vector<std::pair<uint32_t, uint16_t>> ranges;
    for (uint32_t id = 0; id < 30; ++id)
        if (!got[id])
            ranges.emplace_back(id, 1);
    // Relies on the 0.5 drop rate losing at least one of the 30 packets on first send.
    ASSERT_FALSE(ranges.empty());
    const Reply again = rig.send(packetRequestExt(ranges));
    ASSERT_TRUE(again.images);
    // Each lost packet asked for again comes back once, because FirstSend drops only first sends.
    EXPECT_EQ(again.images->datagrams.size(), ranges.size());
}

TEST(ImageStream, FinishedImageIsSentWhenAskedWithoutStartDownload)
{
    StreamRig rig(bc455());
    // Before any exposure a packet request carries no images.
    EXPECT_FALSE(rig.send(packetRequestExt({{0, 1}})).images); // nothing to send
    ASSERT_EQ(rig.answer(setSubframeExt(0, 0, 9632, 2, 1, 1, 9014))[4], 0);
    ASSERT_EQ(rig.answer(startExposure(0.1f, true, 0))[4], 0);
    rig.clock->advance(10s);
    // With no startDownload, a packet request still serves the finished exposure, and serving it
    // leaves the main sensor Idle.
    const Reply one = rig.send(packetRequestExt({{0, 1}}));
    ASSERT_TRUE(one.images);
    EXPECT_EQ(one.images->datagrams.size(), 1u);
    EXPECT_EQ(rig.camera->status().mainSensorState, kv::ISensor::Idle);
}

TEST(ImageStream, NarrowWindowsLeaveTheLaterPacketsOfALineEmpty)
{
    StreamRig rig(bc455());
    // 1000 pixels wide: the first packet of each line holds them all, the other two none.
    EXPECT_EQ(hexbytes::toHex(buffer(rig.answer(setSubframeExt(60, 10, 1000, 2, 1, 1, 9014)))),
              "a5 2b 01 00 00 00 04 00 00 00 06 00 d0 07");
    ASSERT_EQ(rig.answer(startExposure(0.1f, true, 0))[4], 0);
    rig.clock->advance(10s);
    ASSERT_EQ(rig.answer(startDownload())[4], 0);
    // Two lines of three packets give ids 0 to 5, so ids 3 to 5 are the second line, readout row
    // 11.
    const Reply stream = rig.send(packetRequestExt({{3, 3}}));
    ASSERT_TRUE(stream.images);
    ASSERT_EQ(stream.images->datagrams.size(), 3u);
    const Packet full = streamPacket(bytesOf(stream.images->bytes(0)), 0);
    ASSERT_EQ(full.pixels.size(), 1000u);
    for (uint32_t i = 0; i < 1000; ++i)
        ASSERT_EQ(full.pixels[i], TestPattern::pixel(60 + i - 52, 11 - 4, 1));
    for (size_t i = 1; i < 3; ++i) {
        const Bytes empty = bytesOf(stream.images->bytes(i));
        // An empty packet is just the 16-byte header: a body length of 6 covering the packet id
        // and column offset, with no pixels.
        EXPECT_EQ(empty.size(), 16u);
        EXPECT_EQ(readLe(empty, 6, 4), 6u);
    }
    // Beyond the readout.
    EXPECT_EQ(rig.answer(setSubframeExt(0, 6380, 9632, 10, 1, 1, 9014))[4], 7);
}

} // namespace
