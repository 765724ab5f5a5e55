// Stream-mode placement without a network: datagrams handed to the processor
// the way the reception loop hands them over.
#include "download/ImageProcessorStream.h"

#include "camera/Camera.h"
#include "protocol/bodies/sensor/StartDownloadResponseBody.h"
#include "protocol/frame/NetEndpoint.h"
#include "sensor/Sensor.h"
#include "transport/UDPComm.h"
#include "unit/download/PacketFrames.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace kv;
using namespace packettest;
using Placement = ImageProcessorStream::Placement;

namespace {

using Ranges = std::vector<std::pair<uint32_t, uint32_t>>;

IImageMetadataPtr record(const Bytes& bytes)
{
    V1::StartDownloadResponseBody body(IOBuffer::newBuffer(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return body.getImageMetadata();
}

// A stream processor for a frame of `width` x `height`, K packets per line
// `offset` pixels apart, on a transport that never opens.
struct Rig {
    Rig(uint32_t width, uint32_t height, uint8_t perLine = 3, uint32_t offset = 0)
    {
        processor.setPacketsPerLine(perLine);
        processor.setImageMetadata(record(recordV2(width, height)));
        processor.reset();
        processor.setLineOffset(offset);
    }

    Ranges outstanding() const
    {
        Ranges ranges;
        for (const V2::TPacketRequest& range : processor.getOutstandingPackets())
            ranges.emplace_back(uint32_t(range.offset), uint32_t(range.count));
        return ranges;
    }
    Placement place(uint32_t id, const std::vector<uint16_t>& pixels, uint8_t padding = 0)
    {
        const Bytes datagram = streamDatagram(id, pixels, padding);
        return processor.placeDatagram(datagram.data(), datagram.size());
    }
    std::vector<uint16_t> swap() const
    {
        const ImageBufferPtr buffer = processor.getSwapBuffer();
        return std::vector<uint16_t>(buffer->data, buffer->data + processor.getImgLength());
    }

    NetEndpointPtr endpoint = std::make_shared<NetEndpoint>("127.0.0.2", 6363, 0);
    std::shared_ptr<UDPComm> comm = std::make_shared<UDPComm>();
    CameraPtr camera = Camera::create(ICamera::Info{}, endpoint, comm);
    Sensor sensor{0, ICamera::Brisa, *camera, *comm};
    ImageProcessorStream processor{sensor, *camera, *comm};
};

std::vector<uint16_t> run(uint16_t first, size_t count)
{
    std::vector<uint16_t> pixels(count);
    for (size_t i = 0; i < count; ++i)
        pixels[i] = static_cast<uint16_t>(first + i);
    return pixels;
}

} // namespace

TEST(StreamTracker, UntouchedFrameIsOneRange)
{
    Rig rig(30, 100);
    EXPECT_EQ(rig.processor.getExpectedPacketCount(), 300u);
    EXPECT_EQ(rig.outstanding(), (Ranges{{0, 300}}));
}

TEST(StreamTracker, SoftwareSubframeLeavesOnlyTheWantedLines)
{
    struct Case {
        uint32_t top, height;
        Ranges expected;
        size_t wanted;
    };
    // K = 3 packets per line, H = 100 lines.
    const Case cases[] = {
        {10, 20, {{30, 60}}, 60},  // ids 30 to 89
        {0, 20, {{0, 60}}, 60},    // ids 0 to 59
        {80, 20, {{240, 60}}, 60}, // down to the last line
        {0, 100, {{0, 300}}, 300}, // the whole frame
        {90, 20, {{0, 300}}, 300}, // past the frame: nothing marked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.top);
        Rig rig(30, 100);
        rig.processor.softwareSubframe(c.top, c.height);
        EXPECT_EQ(rig.outstanding(), c.expected);
        EXPECT_EQ(rig.processor.getWantedPackets(), c.wanted);
        EXPECT_EQ(rig.processor.getWantedReceived(), 0u);
    }
}

TEST(StreamPlacement, PacketsGoToTheirLineAndOffset)
{
    // 12 pixels a line, 3 packets of up to 4 pixels 4 apart.
    Rig rig(12, 3, 3, 4);
    for (uint32_t id = 0; id < 9; ++id)
        EXPECT_EQ(rig.place(id, run(static_cast<uint16_t>(id * 4), 4)), Placement::Placed);
    EXPECT_EQ(rig.swap(), run(0, 36));
    EXPECT_TRUE(rig.processor.imageIsComplete());
}

TEST(StreamPlacement, PacketNeverRunsIntoTheNextLineOrPastTheFrame)
{
    struct Case {
        const char* name;
        uint32_t id;
        size_t pixels;
        size_t firstUntouched; // the first pixel index after the copy
    };
    // 10 pixels a line, 3 packets 4 apart: the last packet of a line has room for 2.
    const Case cases[] = {
        {"third packet of line 0 carries 4", 2, 4, 10},
        {"third packet of the last line carries 4", 8, 4, 30},
        {"first packet of line 1 carries 12", 3, 12, 20},
        {"exactly to the frame's end", 8, 2, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(10, 3, 3, 4);
        const std::vector<uint16_t> ones(c.pixels, 1);
        EXPECT_EQ(rig.place(c.id, ones), Placement::Placed);
        const auto frame = rig.swap();
        const size_t start = (c.id / 3) * 10 + (c.id % 3) * 4;
        for (size_t i = 0; i < frame.size(); ++i)
            EXPECT_EQ(frame[i], (i >= start && i < c.firstUntouched) ? 1 : 0) << i;
        // Nothing beyond the frame either (the buffer has room for 100 more).
        const ImageBufferPtr buffer = rig.processor.getSwapBuffer();
        for (size_t i = frame.size(); i < buffer->length; ++i)
            EXPECT_EQ(buffer->data[i], 0) << i;
    }
}

TEST(StreamPlacement, LatePacketLeavesTheNextLineAlone)
{
    Rig rig(10, 2, 3, 4);
    EXPECT_EQ(rig.place(3, run(100, 4)), Placement::Placed); // line 1 first
    EXPECT_EQ(rig.place(2, run(200, 4)), Placement::Placed); // then line 0's last
    const auto frame = rig.swap();
    EXPECT_EQ(std::vector<uint16_t>(frame.begin() + 8, frame.begin() + 14),
              (std::vector<uint16_t>{200, 201, 100, 101, 102, 103}));
}

TEST(StreamPlacement, PaddingBeforeThePixelsIsSkipped)
{
    Rig rig(4, 1, 1, 0);
    rig.processor.setInjectorPadding(6);
    EXPECT_EQ(rig.processor.getInjectorPaddingPx(), 3);
    EXPECT_EQ(rig.place(0, run(9, 4), 6), Placement::Placed);
    EXPECT_EQ(rig.swap(), run(9, 4));
}

TEST(StreamPlacement, DatagramsThatAreNoPacketOfTheFrameAreRefused)
{
    Rig rig(12, 3, 3, 4);
    const Bytes good = streamDatagram(1, run(5, 4));
    struct Case {
        const char* name;
        Bytes datagram;
        size_t length;
        Placement expected;
    };
    const Case cases[] = {
        {"body type 43", streamDatagram(1, run(5, 4), 0, 43), good.size(), Placement::Foreign},
        {"no start byte", [&] { Bytes b = good; b[0] = 0x5A; return b; }(), good.size(), Placement::Foreign},
        {"shorter than a packet header", good, 15, Placement::Malformed},
        {"announced body longer than the datagram", good, good.size() - 1, Placement::Malformed},
        {"announced body far beyond", streamDatagram(1, run(5, 4), 0, 44, 0xFFFFFFF0u), good.size(),
         Placement::Malformed},
        {"id beyond the frame", streamDatagram(9, run(5, 4)), good.size(), Placement::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rig.processor.placeDatagram(c.datagram.data(), c.length), c.expected);
    }
    EXPECT_EQ(rig.swap(), std::vector<uint16_t>(36, 0));
    EXPECT_EQ(rig.processor.placeDatagram(good.data(), good.size()), Placement::Placed);
    EXPECT_EQ(rig.processor.placeDatagram(good.data(), good.size()), Placement::Duplicate);
}

TEST(StreamTracker, FailureCountsOnlyTheWantedPackets)
{
    Rig rig(30, 100);
    rig.processor.softwareSubframe(10, 20);
    rig.place(30, run(0, 10));
    rig.place(30, run(0, 10)); // twice
    rig.place(31, run(0, 10));
    EXPECT_EQ(rig.processor.failureText(), "Failed to retrieve all packets. Got=2, Expected=60");
}
