/*
 * Checks message-mode image transfer, image faults, 8-bit readout, GSENSE channel order and image
 * metadata keys on preset cameras. A Rig drives a VirtualCamera on a manual clock with hand-built
 * frames. The order is: set a subframe, start an exposure and advance the clock past it, then
 * startDownload, whose reply holds a record datagram plus image packet datagrams. Packets are
 * parsed with the imageframes readers and put back together by packet id, then compared with
 * TestPattern pixels or golden bytes. Fault tests switch faults on through the camera's Faults
 * object or its config and check which packets arrive.
 */
#include "firmware/ConfigFile.h"
#include "firmware/ManualClock.h"
#include "firmware/Presets.h"
#include "firmware/TestPattern.h"
#include "firmware/VirtualCamera.h"
#include "unit/protocol/HexBytes.h"
#include "unit/sim/ImageFrames.h"
#include "TableNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

using namespace kvsim;
using namespace imageframes;
using namespace std::chrono_literals;

namespace {

// A camera on a manual clock, driven by hand-made frames.
struct Rig {
    ManualClockPtr clock = std::make_shared<ManualClock>();
    VirtualCameraPtr camera;

    explicit Rig(const CameraConfig& config) : camera(std::make_shared<VirtualCamera>(config, clock)) {}
    // Delegates to the config constructor with the named preset unchanged.
    explicit Rig(const std::string& preset) : Rig(Presets::camera(preset)) {}

    Reply send(const Bytes& frame) { return camera->receive(buffer(frame)); }
    // The status byte of the one answer.
    int status(const Bytes& frame)
    {
        const Reply r = send(frame);
        // A reply with no datagram gives -1, which no status byte can equal, so a missing answer
        // fails any status check.
        return r.datagrams.empty() ? -1 : static_cast<uint8_t>(r.datagrams.back()->data[4]);
    }
    void expose(float seconds, bool light = true, uint8_t mode = 0)
    {
        ASSERT_EQ(status(startExposure(seconds, light, mode)), 0);
        // Advancing by the exposure plus 10 s makes sure it is complete; a 0.5 s exposure advances
        // the clock 10.5 s.
        clock->advance(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)) + 10s);
    }
};

std::vector<Bytes> imagesOf(const Reply& reply)
{
    // Collects only the image datagrams, leaving out the record in reply.datagrams; a reply
    // without images gives an empty list.
    std::vector<Bytes> all;
    if (reply.images)
        for (size_t i = 0; i < reply.images->datagrams.size(); ++i)
            all.push_back(bytesOf(reply.images->bytes(i)));
    return all;
}

// Message-mode packets put together: packet i at pixel i * packetPixels.
Pixels assemble(const std::vector<Bytes>& datagrams, uint8_t type, size_t idBytes, size_t packetPixels, size_t n)
{
    // Packet i fills pixels from i * packetPixels on. at() throws if a packet reaches past n, so
    // an oversized frame fails the test.
    Pixels frame(n, 0);
    for (const Bytes& d : datagrams) {
        const Packet p = messagePacket(d, type, idBytes);
        for (size_t i = 0; i < p.pixels.size(); ++i)
            frame.at(p.id * packetPixels + i) = p.pixels[i];
    }
    return frame;
}

CameraConfig brisa(uint16_t firmware, uint32_t packetPixels)
{
    // Only the firmware revision and packet size are changed from the Brisa preset.
    CameraConfig c = Presets::camera("Brisa");
    c.firmwareRevision = firmware;
    c.images.packetPixels = packetPixels;
    return c;
}

// ---- Message mode ----------------------------------------------------------

struct IdWidth {
    const char* what;
    // The revision sets the packet id width that idBytes expects: 4 bytes at 21, 2 at 22.
    uint16_t firmware;
    size_t idBytes;
};

void PrintTo(const IdWidth& c, std::ostream* out)
{
    *out << c.what;
}

class MessagePackets : public ::testing::TestWithParam<IdWidth> {};

// 15 pixels in packets of 8: the record, then packet 0 (8 pixels) and packet 1 (7).
TEST_P(MessagePackets, StartDownloadAnswerAndPacketFramesAreExact)
{
    Rig rig(brisa(GetParam().firmware, 8));
    // Subframe from column 1, row 2, 5 x 3 pixels.
    ASSERT_EQ(rig.status(setSubframe(1, 2, 5, 3, 1, 1)), 0);
    rig.expose(0.5f);
    const Reply reply = rig.send(startDownload());

    ASSERT_EQ(reply.datagrams.size(), 1u);
    EXPECT_EQ(hexbytes::toHex(reply.datagrams[0]),
              "a5 10 01 00 00 00 10 00 00 00 05 00 03 00 71 3d 8a 3e 08 00 00 00 00 00 00 3f");

    Pixels expected;
    for (uint32_t y = 2; y < 5; ++y)
        for (uint32_t x = 1; x < 6; ++x)
            expected.push_back(TestPattern::pixel(x, y, 1));
    const auto packets = imagesOf(reply);
    ASSERT_EQ(packets.size(), 2u);
    const size_t w = GetParam().idBytes;
    for (uint32_t id = 0; id < 2; ++id) {
        // Packet 0 holds pixels 0 to 7 and packet 1 holds pixels 8 to 14; min caps the end at 15.
        const Pixels part(expected.begin() + 8 * id, expected.begin() + std::min<size_t>(8 * id + 8, 15));
        // Body length is the id width plus 2 bytes per pixel: 2 + 16 = 18 for packet 0 with 2-byte
        // ids, or 4 + 14 = 18 for packet 1 with 4-byte ids.
        Bytes golden = responseHeader(25, static_cast<uint32_t>(w + 2 * part.size()));
        // Writes the id in 4 or 2 bytes to match the width under test.
        w == 4 ? le32(golden, id) : le16(golden, id);
        pixels(golden, part);
        EXPECT_EQ(packets[id], golden) << "packet " << id;
    }
}

INSTANTIATE_TEST_SUITE_P(IdWidths, MessagePackets,
                         ::testing::Values(IdWidth{"ExtendedPacketIdAtRevision8", 21, 4},
                                           IdWidth{"ShortIdAtRevision7", 22, 2}),
                         kvtest::ByWhat());

TEST(MessageFrames, EveryPixelOfABinnedSubframe)
{
    // Packets of 50 hold all 35 binned pixels at once.
    Rig rig(brisa(22, 50));
    // 7 x 5 binned 2 x 2 from binned column 3, row 4: sensor columns 6 to 19, rows 8 to 17.
    ASSERT_EQ(rig.status(setSubframe(3, 4, 7, 5, 2, 2)), 0);
    rig.expose(1.0f);
    const Reply reply = rig.send(startDownload());
    const Pixels frame = assemble(imagesOf(reply), 25, 2, 50, 35);
    for (uint32_t r = 0; r < 5; ++r)
        for (uint32_t c = 0; c < 7; ++c)
            ASSERT_EQ(frame[r * 7 + c], TestPattern::binnedPixel((3 + c) * 2, (4 + r) * 2, 2, 2, 1)) << r << "," << c;
}

TEST(MessageFrames, SecondExposureHasOtherPixelsAndNoImageBeforeReady)
{
    Rig rig(brisa(22, 3200));
    ASSERT_EQ(rig.status(setSubframe(0, 0, 16, 4, 1, 1)), 0);
    // Before any exposure the download is refused.
    EXPECT_EQ(rig.status(startDownload()), 0x82); // ImageNotAvailable
    for (uint32_t exposure = 1; exposure <= 2; ++exposure) {
        // Each pass makes a new exposure, numbered 1 then 2, and the pattern depends on that
        // number.
        rig.expose(0.1f);
        const Pixels frame = assemble(imagesOf(rig.send(startDownload())), 25, 2, 3200, 64);
        for (uint32_t i = 0; i < 64; ++i)
            ASSERT_EQ(frame[i], TestPattern::pixel(i % 16, i / 16, exposure)) << "exposure " << exposure;
    }
    // The image was handed out: asking again finds none.
    EXPECT_EQ(rig.status(startDownload()), 0x82);
}

TEST(MessageFrames, PacketRequestSendsTheListedPacketsAndTheJournalKeepsThem)
{
    Rig rig(brisa(22, 4));
    ASSERT_EQ(rig.status(setSubframe(0, 0, 10, 2, 1, 1)), 0); // 20 pixels, 5 packets
    rig.expose(0.1f);
    ASSERT_EQ(imagesOf(rig.send(startDownload())).size(), 5u);
    // Ids may be listed in any order, and the camera answers in the order asked.
    const auto again = imagesOf(rig.send(packetRequest({4, 1, 2, 9})));
    ASSERT_EQ(again.size(), 3u); // id 9 is past the frame
    std::vector<uint32_t> ids;
    for (const Bytes& d : again)
        ids.push_back(messagePacket(d, 25, 2).id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{4, 1, 2}));
    const auto asked = rig.camera->journal().requestedPackets();
    // The journal merges consecutive ids into (first id, count) ranges, so 1 and 2 become {1, 2}.
    // It keeps id 9 even though no packet was sent for it, and the startDownload send does not
    // appear.
    EXPECT_EQ(asked, (std::vector<std::pair<uint32_t, uint32_t>>{{4, 1}, {1, 2}, {9, 1}}));
}

// ---- Faults ----------------------------------------------------------------

std::set<uint32_t> idsOf(const std::vector<Bytes>& datagrams, size_t idBytes = 2)
{
    // A set, so duplicates collapse and arrival order is lost.
    std::set<uint32_t> ids;
    for (const Bytes& d : datagrams)
        ids.insert(messagePacket(d, 25, idBytes).id);
    return ids;
}

std::vector<uint16_t> missing(const std::set<uint32_t>& got, uint32_t count)
{
    // Ids below count that never arrived, narrowed to 16 bits for packetRequest.
    std::vector<uint16_t> ids;
    for (uint32_t i = 0; i < count; ++i)
        if (!got.count(i))
            ids.push_back(static_cast<uint16_t>(i));
    return ids;
}

struct LossCase {
    const char* what;
    ImageDropMode mode;
    // Whether a packet lost on first send comes back when it is asked for again.
    bool servedWhenAskedAgain;
};

void PrintTo(const LossCase& c, std::ostream* out)
{
    *out << c.what;
}

class ImageLoss : public ::testing::TestWithParam<LossCase> {};

TEST_P(ImageLoss, LostPacketsAndWhatAskingAgainBrings)
{
    Rig rig(brisa(22, 4));
    rig.camera->faults().dropImageDatagrams(0.5, GetParam().mode);
    // 16 x 8 = 128 pixels in packets of 4 make 32 packets.
    ASSERT_EQ(rig.status(setSubframe(0, 0, 16, 8, 1, 1)), 0); // 32 packets
    rig.expose(0.1f);
    const std::set<uint32_t> first = idsOf(imagesOf(rig.send(startDownload())));
    const auto lost = missing(first, 32);
    // Both checks rely on a 0.5 drop rate losing some, but not all, of 32 packets.
    ASSERT_FALSE(lost.empty());
    ASSERT_FALSE(first.empty());
    // Asking twice shows that Always drops lost packets on every retry, while FirstSend serves
    // each retry in full.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::set<uint32_t> again = idsOf(imagesOf(rig.send(packetRequest(lost))));
        if (GetParam().servedWhenAskedAgain)
            EXPECT_EQ(again, std::set<uint32_t>(lost.begin(), lost.end()));
        else
            EXPECT_TRUE(again.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ImageLoss,
                         ::testing::Values(LossCase{"FirstSendOnly", ImageDropMode::FirstSend, true},
                                           LossCase{"Always", ImageDropMode::Always, false}),
                         kvtest::ByWhat());

TEST(ImageFaults, SameSeedLosesTheSamePackets)
{
    // Two separate rigs are built from the same config, seed included, so the loss pattern must
    // repeat.
    std::set<uint32_t> seen[2];
    for (auto& got : seen) {
        CameraConfig c = brisa(22, 4);
        c.faults.dropImageDatagrams = 0.3;
        c.faults.seed = 77;
        Rig rig(c);
        ASSERT_EQ(rig.status(setSubframe(0, 0, 16, 8, 1, 1)), 0);
        rig.expose(0.1f);
        got = idsOf(imagesOf(rig.send(startDownload())));
    }
    EXPECT_EQ(seen[0], seen[1]);
    // Fewer than 32 shows that the 0.3 rate dropped something.
    EXPECT_LT(seen[0].size(), 32u);
}

TEST(ImageFaults, SilentAfterNPacketsEvenWhenAskedAgain)
{
    Rig rig(brisa(22, 4));
    // Silence starts after 3 image packets and also covers later packet requests for the same
    // image.
    rig.camera->faults().silenceImagesAfter(3);
    ASSERT_EQ(rig.status(setSubframe(0, 0, 16, 2, 1, 1)), 0); // 8 packets
    rig.expose(0.1f);
    const Reply reply = rig.send(startDownload());
    EXPECT_EQ(reply.datagrams.size(), 1u); // the record still comes
    EXPECT_EQ(idsOf(imagesOf(reply)), (std::set<uint32_t>{0, 1, 2}));
    EXPECT_TRUE(imagesOf(rig.send(packetRequest({3, 4}))).empty());
    // The next frame is sent again.
    rig.camera->faults().silenceImagesAfter(0);
    rig.expose(0.1f);
    EXPECT_EQ(imagesOf(rig.send(startDownload())).size(), 8u);
}

struct StrayCase {
    const char* what;
    // Points to the Faults setter for one kind of stray datagram; it is called with a rate.
    void (Faults::*set)(double);
    // What each packet becomes, in order: P the packet, D a duplicate, F foreign, T cut short.
    const char* shape;
};

void PrintTo(const StrayCase& c, std::ostream* out)
{
    *out << c.what;
}

class ImageStrays : public ::testing::TestWithParam<StrayCase> {};

TEST_P(ImageStrays, EveryPacketWithItsStrays)
{
    Rig rig(brisa(22, 4));
    (rig.camera->faults().*GetParam().set)(1.0);
    // 8 pixels in packets of 4 make 2 packets.
    ASSERT_EQ(rig.status(setSubframe(0, 0, 8, 1, 1, 1)), 0); // 2 packets
    rig.expose(0.1f);
    const auto datagrams = imagesOf(rig.send(startDownload()));
    const std::string shape = GetParam().shape;
    ASSERT_EQ(datagrams.size(), 2 * shape.size());
    for (size_t i = 0; i < datagrams.size(); ++i) {
        const Bytes& d = datagrams[i];
        // Datagrams come in groups of shape.size(), one group per packet; with "PD", datagrams 2
        // and 3 are packet 1 and its duplicate.
        const uint32_t packet = static_cast<uint32_t>(i / shape.size());
        switch (shape[i % shape.size()]) {
        case 'P':
        case 'D':
            EXPECT_EQ(messagePacket(d, 25, 2).id, packet);
            break;
        case 'F':
            EXPECT_NE(d.at(0), 0xA5);
            break;
        case 'T':
            EXPECT_EQ(d.at(0), 0xA5);
            EXPECT_LT(d.size(), 10 + readLe(d, 6, 4)); // promises more than it holds
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ImageStrays,
    ::testing::Values(StrayCase{"Duplicates", &Faults::duplicateImageDatagrams, "PD"},
                      StrayCase{"Foreign", &Faults::foreignImageDatagrams, "PF"},
                      StrayCase{"Truncated", &Faults::truncatedImageDatagrams, "TP"}),
    kvtest::ByWhat());

TEST(ImageFaults, ReorderedPacketsAreAllThere)
{
    Rig rig(brisa(22, 4));
    // Reorders at a 0.5 rate; the is_sorted check relies on at least one of 32 packets being
    // moved.
    rig.camera->faults().reorderImageDatagrams(0.5);
    ASSERT_EQ(rig.status(setSubframe(0, 0, 16, 8, 1, 1)), 0);
    rig.expose(0.1f);
    std::vector<uint32_t> order;
    for (const Bytes& d : imagesOf(rig.send(startDownload())))
        order.push_back(messagePacket(d, 25, 2).id);
    ASSERT_EQ(order.size(), 32u);
    EXPECT_FALSE(std::is_sorted(order.begin(), order.end()));
    // After sorting, each id from 0 to 31 appears exactly once, so nothing was lost or duplicated.
    std::sort(order.begin(), order.end());
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(order[i], i);
}

// ---- 8-bit readout ---------------------------------------------------------

TEST(EightBitReadout, TwoPixelsPerElementInTheFirstHalf)
{
    // MTC preset with 3200-pixel packets and 2-byte ids.
    CameraConfig c = Presets::camera("MTC");
    c.images.packetPixels = 3200;
    c.images.packetIdBytes = 2;
    Rig rig(c);
    // An 8 x 2 window from column 8: 16 elements in a single packet.
    ASSERT_EQ(rig.status(setSubframe(8, 0, 8, 2, 1, 1)), 0);
    // Mode 5 reads full pixels and mode 7 reads bytes; the second pass is exposure number 2.
    for (uint8_t mode : {uint8_t(5), uint8_t(7)}) {
        rig.expose(0.01f, true, mode);
        const Reply reply = rig.send(startDownload());
        ASSERT_EQ(reply.datagrams.size(), 1u);
        // V1 record: the frame is 8 x 2 elements either way.
        EXPECT_EQ(hexbytes::toHex(reply.datagrams[0]).substr(0, 41), "a5 10 01 00 00 00 10 00 00 00 08 00 02 00");
        const auto datagrams = imagesOf(reply);
        ASSERT_EQ(datagrams.size(), 1u);
        const Packet p = messagePacket(datagrams[0], 25, 2);
        ASSERT_EQ(p.pixels.size(), 16u);
        // Exposure number: 1 for the mode 5 pass, 2 for the mode 7 pass.
        const uint32_t n = mode == 5 ? 1 : 2;
        for (uint32_t i = 0; i < 16; ++i) {
            const uint16_t full = TestPattern::pixel(8 + i % 8, i / 8, n);
            if (mode == 5) {
                EXPECT_EQ(p.pixels[i], full);
                continue;
            }
            // Byte i of the frame is pixel i, the 12-bit value's upper 8 bits.
            const uint8_t byte = static_cast<uint8_t>(p.pixels[i / 2] >> (8 * (i % 2)));
            EXPECT_EQ(byte, full >> 4) << i;
            if (i >= 8) {
                // The 16 bytes fill elements 0 to 7, leaving elements 8 to 15 zero.
                EXPECT_EQ(p.pixels[i], 0) << i;
            }
        }
    }
}

// ---- GSENSE ----------------------------------------------------------------

struct GsenseCase {
    const char* what;
    const char* preset;
    uint8_t mode;
    // When set, setting 0 is turned on and each row gains 32 overscan columns per layer.
    bool overscan;
    // Readout channels, window columns and gain layers of the case.
    unsigned channels;
    unsigned columns;
    unsigned layers;
};

void PrintTo(const GsenseCase& c, std::ostream* out)
{
    *out << c.what;
}

class GsenseFrames : public ::testing::TestWithParam<GsenseCase> {};

// Two rows read as the channels deliver them: undone here by the delivery
// order itself (per row, per step i, each channel's sample of each layer).
TEST_P(GsenseFrames, RowsArriveInChannelOrderWithLayersSideBySide)
{
    const GsenseCase& g = GetParam();
    CameraConfig c = Presets::camera(g.preset);
    c.images.packetPixels = 1000;
    c.images.packetIdBytes = 2;
    Rig rig(c);
    // Two rows from row 3, all columns of the sensor.
    ASSERT_EQ(rig.status(setSubframe(0, 3, static_cast<uint16_t>(g.columns), 2, 1, 1)), 0);
    if (g.overscan) {
        ASSERT_EQ(rig.status(setSetting(0, 1)), 0);
    }
    rig.expose(0.25f, true, g.mode);
    const Reply reply = rig.send(startDownload());
    ASSERT_EQ(reply.datagrams.size(), 1u);
    // For example, 4096 + 32 = 4128 in the overscan case.
    const unsigned rowLength = g.columns + (g.overscan ? 32 : 0);
    // V2 record: one layer record per gain, each rowLength wide and 2 high.
    Bytes record{static_cast<uint8_t>(g.layers), 9};
    // Repeats the same fields for each layer, with the row length as width and 2 as height.
    for (unsigned l = 0; l < g.layers; ++l) {
        le32(record, rowLength), le32(record, 2), le32(record, 1), le32(record, 1);
        f32(record, 1.0f), le32(record, rowLength), f32(record, 0.25f), le32(record, 0), le32(record, 250);
    }
    EXPECT_EQ(hexbytes::toHex(reply.datagrams[0]),
              hexbytes::toHex(buffer(cat(responseHeader(16, static_cast<uint32_t>(record.size())), record))));

    // For G4040Hdr, 4128 is not used: 4096 * 2 * 2 = 16384 elements, which assemble takes from 17
    // packets of 1000.
    const size_t n = size_t(rowLength) * 2 * g.layers;
    const Pixels in = assemble(imagesOf(reply), 25, 2, 1000, n);
    // Each channel reads a contiguous run of columns: 4096 / 8 = 512 for the G4040.
    const unsigned perChannel = g.columns / g.channels;
    size_t p = 0;
    for (uint32_t k = 0; k < 2; ++k) {
        for (unsigned i = 0; i < perChannel; ++i)
            for (unsigned l = 0; l < g.layers; ++l)
                for (unsigned b = 0; b < g.channels; ++b) {
                    // HDR carries both layers; single-layer modes carry layer 1 for mode 2 and
                    // layer 0 otherwise.
                    const unsigned layer = g.layers == 2 ? l : (g.mode == 2 ? 1 : 0);
                    // Step i of channel b is column i + perChannel * b; on the G4040, step 0 gives
                    // columns 0, 512, ..., 3584 in channel order.
                    ASSERT_EQ(in[p++], TestPattern::pixel(i + perChannel * b, 3 + k, 1, layer))
                        << "row " << k << " step " << i << " channel " << b;
                }
        if (!g.overscan)
            continue;
        for (unsigned l = 0; l < g.layers; ++l)
            for (unsigned j = 0; j < 32; ++j)
                ASSERT_EQ(in[p++], j < 16 ? 0xF055 : 0xF0DD) << "overscan " << j;
    }
    // p reaching n shows that no element is left over.
    EXPECT_EQ(p, n);
}

INSTANTIATE_TEST_SUITE_P(
    Sensors, GsenseFrames,
    ::testing::Values(GsenseCase{"G4040Hdr", "BrisaCMOS", 0, false, 8, 4096, 2},
                      GsenseCase{"G4040HighGainWithOverscan", "BrisaCMOS", 1, true, 8, 4096, 1},
                      GsenseCase{"G4040LowGain", "BrisaCMOS", 2, false, 8, 4096, 1},
                      GsenseCase{"G2020Hdr", "BrisaBC2020", 0, false, 4, 2048, 2},
                      GsenseCase{"G2020HighGain", "BrisaBC2020", 1, false, 4, 2048, 1}),
    kvtest::ByWhat());

// ---- Metadata keys ---------------------------------------------------------

TEST(ImageMetadataKeys, ConfiguredKeysInTheirTextForm)
{
    CameraConfig c = ConfigFile::parse("preset: BrisaBC455\n"
                                       "images:\n"
                                       "  defaultMetadataKeys: false\n"
                                       "  metadataKeys: [{key: Gain, type: INT, value: 12},\n"
                                       "                 {key: Site, type: STRING, value: x}]\n");
    Rig rig(c);
    EXPECT_EQ(rig.status(getImageMetadata()), 0x82); // no image yet
    rig.expose(0.1f);
    // The download must come first; the metadata then belongs to that image.
    ASSERT_EQ(rig.status(startDownload()), 0);
    const Reply reply = rig.send(getImageMetadata());
    ASSERT_EQ(reply.datagrams.size(), 1u);
    // Each key is followed by 0x01, a type letter and the value, then 0x02; a zero byte ends the
    // list.
    const Bytes text{'G', 'a', 'i', 'n', 0x01, 'I', '1', '2', 0x02, 'S', 'i', 't', 'e', 0x01, 'S', 'x', 0x02, 0x00};
    EXPECT_EQ(bytesOf(reply.datagrams[0]), cat(responseHeader(52, static_cast<uint32_t>(text.size())), text));
}

TEST(ImageMetadataKeys, DefaultKeysAndCamerasWithoutThem)
{
    Rig imx("BrisaBC455");
    imx.expose(0.5f);
    ASSERT_EQ(imx.status(startDownload()), 0);
    const Bytes answer = bytesOf(imx.send(getImageMetadata()).datagrams.at(0));
    // Skips the 10-byte response header.
    const std::string text(answer.begin() + 10, answer.end());
    // Only three default keys are looked for, each as key, 0x01, type letter and value, 0x02; the
    // rest of the text is not checked.
    EXPECT_NE(text.find(std::string("ExposureTime\x01" "F0.5\x02")), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("ExposureNumber\x01" "I1\x02")), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("LightFrame\x01" "B1\x02")), std::string::npos) << text;

    Rig ccd("Brisa");
    EXPECT_EQ(ccd.status(getImageMetadata()), 0x83); // FeatureNotSupported
}

} // namespace
