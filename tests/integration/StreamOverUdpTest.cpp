// The stream processor over real loopback sockets, the camera's side played
// by a peer that streams one datagram per line for the ranges it is asked for.

#include "camera/Camera.h"
#include "download/ImageProcessorStream.h"
#include "integration/DownloadPeer.h"
#include "protocol/bodies/sensor/StartDownloadResponseBody.h"
#include "protocol/frame/NetEndpoint.h"
#include "sensor/Sensor.h"
#include "transport/MessageContext.h"
#include "transport/Promise.h"
#include "transport/UDPComm.h"
#include "unit/download/PacketFrames.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace kv;
using namespace packettest;
using downloadtest::DownloadPeer;
using downloadtest::FramePlan;

namespace {

// Frame geometry shared by the peer's plan and the metadata record: 64 pixels a line and 50 lines,
// so a full stream download is 50 packets at one packet a line.
constexpr uint32_t c_width = 64;
constexpr uint32_t c_lines = 50;

std::string nextCameraIp()
{
    static unsigned next = 0;
    return "127.0.11." + std::to_string(2 + next++ % 250);
}

// The seed is added to every pixel, with wraparound modulo 65536 through the uint16_t cast, so
// frames of different downloads differ and a test can tell which one the image holds.
FramePlan streamPlan(uint16_t seed)
{
    FramePlan plan;
    plan.frame = pattern(c_width * c_lines);
    for (uint16_t& pixel : plan.frame)
        pixel = static_cast<uint16_t>(pixel + seed);
    // streamLines makes the peer answer with one datagram per line of the frame.
    plan.streamLines = c_lines;
    return plan;
}

// One download as the IMX sensor classes run it: one packet per line.
struct StreamRig {
    // Members are built in declaration order: ip, peer, comm, endpoint, camera, sensor, processor.
    // So endpoint and comm exist before Camera::create uses them, and camera exists before sensor
    // dereferences it. Reordering the fields would hand these constructors unbuilt objects.
    StreamRig() : peer(ip, streamPlan(0)), camera(Camera::create(ICamera::Info{}, endpoint, comm))
    {
        camera->setConnection(true);
        // One packet per line, matching the peer's plan.
        processor.setPacketsPerLine(1);
    }

    std::string error(const MessageContextPtr& context)
    {
        return context->getPromise()->getError();
    }
    // Runs one download on a fresh context. Metadata from a version-2 record of the full frame and
    // the context are set before reset. The software subframe then limits the wanted lines to
    // [top, top + height) before the request is sent and packets are received. The returned
    // context's promise settles when the download ends.
    MessageContextPtr download(uint32_t top = 0, uint32_t height = c_lines)
    {
        auto context = std::make_shared<MessageContext>();
        const Bytes rec = recordV2(c_width, c_lines);
        processor.setImageMetadata(
            V1::StartDownloadResponseBody(IOBuffer::newBuffer(reinterpret_cast<const char*>(rec.data()), rec.size()))
                .getImageMetadata());
        processor.setPacket(context);
        processor.setInjectorPadding(0);
        processor.reset();
        processor.softwareSubframe(top, height);
        processor.sendMessage();
        processor.receivePackets();
        return context;
    }
    // Copies exactly 64 × 50 pixels, so the image buffer must hold at least a full frame.
    std::vector<uint16_t> pixels(IImage* image)
    {
        return std::vector<uint16_t>(image->getBufferData(), image->getBufferData() + c_width * c_lines);
    }

    std::string ip = nextCameraIp();
    DownloadPeer peer;
    std::shared_ptr<UDPComm> comm = std::make_shared<UDPComm>();
    NetEndpointPtr endpoint = std::make_shared<NetEndpoint>(ip, 6363, 0);
    CameraPtr camera;
    Sensor sensor{0, ICamera::Brisa, *camera, *comm};
    ImageProcessorStream processor{sensor, *camera, *comm};
};

} // namespace

TEST(StreamOverUdp, FrameCompleteInTheFirstBurstNeedsOneRequest)
{
    StreamRig rig;
    const MessageContextPtr context = rig.download();
    ASSERT_EQ(context->getPromise()->wait(), IPromise::Complete) << rig.error(context);
    EXPECT_EQ(rig.pixels(rig.sensor.getImage()), streamPlan(0).frame);
    // packetRequests lists, for each request the peer received, the packet ids it asked for. A
    // single request naming all 50 lines means no resend round was needed.
    const auto requests = rig.peer.packetRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].size(), c_lines);
    const DownloadStatistics stats = rig.sensor.getDownloadStatistics();
    EXPECT_EQ(stats.packetsReceived, c_lines);
    EXPECT_EQ(stats.requestRounds, 1u);
    EXPECT_EQ(stats.packetsRerequested, 0u);
}

TEST(StreamOverUdp, OnlyTheWantedLinesAreAskedFor)
{
    StreamRig rig;
    const MessageContextPtr context = rig.download(10, 20);
    ASSERT_EQ(context->getPromise()->wait(), IPromise::Complete) << rig.error(context);
    const auto requests = rig.peer.packetRequests();
    ASSERT_EQ(requests.size(), 1u);
    std::vector<uint32_t> wanted;
    for (uint32_t id = 10; id < 30; ++id)
        wanted.push_back(id);
    EXPECT_EQ(requests[0], wanted);
    const auto image = rig.pixels(rig.sensor.getImage());
    const auto frame = streamPlan(0).frame;
    EXPECT_EQ(std::vector<uint16_t>(image.begin() + 10 * c_width, image.begin() + 30 * c_width),
              std::vector<uint16_t>(frame.begin() + 10 * c_width, frame.begin() + 30 * c_width));
    EXPECT_EQ(image[0], 0);
}

TEST(StreamOverUdp, TenSilencesEndTheDownloadAndThePublishedImageKeepsItsPixels)
{
    StreamRig rig;
    // The first, complete download publishes the image whose pixels are kept as the reference.
    ASSERT_EQ(rig.download()->getPromise()->wait(), IPromise::Complete);
    IImage* first = rig.sensor.getImage();
    const auto published = rig.pixels(first);

    // The next frame never completes: line 7 never comes.
    FramePlan plan = streamPlan(1000);
    plan.dropAlways = {7};
    rig.peer.setPlan(plan);
    const MessageContextPtr failed = rig.download();
    EXPECT_EQ(failed->getPromise()->wait(), IPromise::Error);
    EXPECT_EQ(rig.error(failed), "Failed to retrieve all packets. Got=49, Expected=50");
    // The first download's request, this one's first, then one for line 7 in
    // each round until c_maxRetries rounds in a row brought nothing.
    const auto requests = rig.peer.packetRequests();
    ASSERT_EQ(requests.size(), 2u + ImageProcessorStream::c_maxRetries);
    for (size_t i = 2; i < requests.size(); ++i)
        EXPECT_EQ(requests[i], std::vector<uint32_t>{7});
    // The failed download left both the image pointer and its pixels as they were; a partial frame
    // is not published.
    EXPECT_EQ(rig.sensor.getImage(), first);
    EXPECT_EQ(rig.pixels(first), published);

    // Once a frame completes, the same image shows it.
    plan.dropAlways.clear();
    rig.peer.setPlan(plan);
    // The same plan without the drop delivers the seed-1000 frame whole.
    ASSERT_EQ(rig.download()->getPromise()->wait(), IPromise::Complete);
    EXPECT_EQ(rig.sensor.getImage(), first);
    // The very same image object now holds the new frame, so the image is updated in place rather
    // than replaced.
    EXPECT_EQ(rig.pixels(first), plan.frame);
}
