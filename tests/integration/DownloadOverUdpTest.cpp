// The generic sensor download over real loopback sockets, with the camera's
// side played by a peer that sends the packets the test plans: what the
// sensor stores, what the peer is asked for again, and how a download ends
// when packets never come.

#include "camera/Camera.h"
#include "download/DownloadStatistics.h"
#include "download/ImageProcessor.h"
#include "integration/DownloadPeer.h"
#include "integration/LoopbackPeer.h"
#include "support/PromiseOutcome.h"
#include "protocol/V1Message.h"
#include "protocol/frame/NetEndpoint.h"
#include "sensor/Sensor.h"
#include "transport/UDPComm.h"
#include "unit/download/PacketFrames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace kv;
using namespace packettest;
using downloadtest::DownloadPeer;
using downloadtest::FramePlan;
using promisetest::settle;

namespace {

// Each Rig gets its own loopback address, so a peer bound to port 6363 never meets a socket left
// from an earlier case; the last byte cycles through 2 to 251, repeating after 250 calls.
std::string nextCameraIp()
{
    static unsigned next = 0;
    return "127.0.10." + std::to_string(2 + next++ % 250);
}

// Only the model and firmware revision are set; every other field keeps its default.
ICamera::Info brisa(uint32_t firmware)
{
    ICamera::Info info;
    info.model = ICamera::Brisa;
    info.firmwareRevision = firmware;
    return info;
}

// A Brisa camera on a real transport, its camera side played by the peer,
// and a sensor of it. Firmware 21 has 4-byte packet ids, 22 2-byte ones.
struct Rig {
    // Members are built in declaration order, so the peer is listening before the camera exists,
    // and comm, declared before endpoint and camera, is already made when Camera::create receives
    // it.
    Rig(const FramePlan& plan, uint32_t firmware)
        : ip(nextCameraIp()),
          peer(ip, plan),
          endpoint(std::make_shared<NetEndpoint>(ip, 6363, 0)),
          camera(Camera::create(brisa(firmware), endpoint, comm))
    {
        comm->setResponseTimeout(300);
        camera->setConnection(true);
        sensor = std::make_unique<Sensor>(0, ICamera::Brisa, *camera, *comm);
        // From here datagrams reaching the transport are handed to the sensor; the destructor
        // unregisters it first so the transport never holds a pointer to a destroyed sensor.
        comm->registerHandler(sensor.get());
    }
    // Sensor, camera and transport go explicitly in that order; the peer is destroyed afterwards
    // by member destruction, joining its thread once nothing sends to it.
    ~Rig()
    {
        comm->unregisterHandler(sensor.get());
        sensor.reset();
        camera.reset();
        comm.reset();
    }

    // Returns an empty vector when there is no image or buffer, so the comparison with the planned
    // frame fails instead of dereferencing null; the length is used as an element count from the
    // buffer pointer.
    std::vector<uint16_t> image()
    {
        IImage* image = sensor->getImage();
        if (image == nullptr || image->getBufferData() == nullptr)
            return {};
        return std::vector<uint16_t>(image->getBufferData(), image->getBufferData() + image->getBufferLength());
    }

    std::string ip;
    DownloadPeer peer;
    std::shared_ptr<UDPComm> comm = std::make_shared<UDPComm>();
    NetEndpointPtr endpoint;
    CameraPtr camera;
    std::unique_ptr<Sensor> sensor;
};

// For 100 by 40 at 300 a packet this plans 4000 pattern pixels, and the V1 record carries the
// dimensions and the per-packet count.
FramePlan planV1(uint16_t width, uint16_t height, uint32_t perPacket, size_t idWidth)
{
    FramePlan plan;
    plan.frame = pattern(size_t(width) * height);
    plan.pixelsPerPacket = perPacket;
    plan.idWidth = idWidth;
    plan.record = recordV1(width, height, perPacket);
    return plan;
}

// Starts from an empty V1 plan for the per-packet count and id width, then replaces frame and
// record; the V2 record is built from the dimensions alone.
FramePlan planV2(uint32_t width, uint32_t height, uint32_t perPacket, size_t idWidth)
{
    FramePlan plan = planV1(0, 0, perPacket, idWidth);
    plan.frame = pattern(size_t(width) * height);
    plan.record = recordV2(width, height);
    return plan;
}

} // namespace

TEST(DownloadOverUdp, FrameArrivesWholeAndOnlyLostPacketsAreAskedForAgain)
{
    // requests is the exact sequence of id lists the peer must be asked for; duplicates, discarded
    // and rounds must match the sensor's statistics.
    struct Case {
        const char* name;
        FramePlan plan;
        uint32_t firmware;
        std::vector<std::vector<uint32_t>> requests;
        uint64_t duplicates;
        uint64_t discarded;
        uint32_t rounds;
    };
    // Lost only from the first burst, so a single request round recovers them.
    auto lossy = [](FramePlan plan, std::set<uint32_t> lost) {
        plan.dropFirst = std::move(lost);
        return plan;
    };
    // Packet 2 sent twice should count one duplicate, and the three noise datagrams three
    // discarded.
    auto noisy = [](FramePlan plan) {
        plan.duplicates = {2};
        // Another answer, a packet of another sensor, and one cut short.
        plan.noise = {responseFrame(6, 0, Bytes(12, 0)), responseFrame(25, 1, Bytes(602, 1)),
                      responseFrame(25, 0, Bytes(10, 1), 0, 602)};
        return plan;
    };
    // Half-open range: ids(0, 3) is 0, 1, 2.
    auto ids = [](uint32_t first, uint32_t end) {
        std::vector<uint32_t> list;
        for (uint32_t id = first; id < end; ++id)
            list.push_back(id);
        return list;
    };
    // 4000 pixels at 300 a packet: 13 full packets and one of 100.
    Case cases[] = {
        {"lossless, 2-byte ids", planV1(100, 40, 300, 2), 22, {}, 0, 0, 0},
        {"lossless, 4-byte ids", planV1(100, 40, 300, 4), 21, {}, 0, 0, 0},
        {"three lost", lossy(planV1(100, 40, 300, 2), {3, 7, 8}), 22, {{3, 7, 8}}, 0, 0, 1},
        {"the short last one lost", lossy(planV1(100, 40, 300, 4), {13}), 21, {{13}}, 0, 0, 1},
        {"duplicates and foreign datagrams", noisy(planV1(100, 40, 300, 2)), 22, {}, 1, 3, 0},
        {"V2 record, several packets", planV2(100, 40, 300, 2), 22, {}, 0, 0, 0},
        {"V2 record, first packet lost", lossy(planV2(100, 40, 300, 2), {0, 5}), 22, {{0, 5}}, 0, 0, 1},
        {"V2 record, one packet", planV2(100, 40, 4000, 2), 22, {}, 0, 0, 0},
        // 700 packets of 10 pixels, the first 600 lost: 500 ids a request.
        {"600 of 700 lost", lossy(planV1(100, 70, 10, 2), [&] {
             // 100 by 70 at 10 a packet is 700 packets; both requests of this case fall within one
             // round.
             const auto lost = ids(0, 600);
             return std::set<uint32_t>(lost.begin(), lost.end());
         }()),
         22, {ids(0, 500), ids(500, 600)}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh rig per case, so peer, transport and sensor carry nothing between cases.
        Rig rig(c.plan, c.firmware);
        const auto outcome = settle(rig.sensor->startDownload());
        ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
        EXPECT_EQ(rig.image(), c.plan.frame);
        const TImageMetadata metadata = rig.sensor->getImage()->getMetadata();
        EXPECT_EQ(size_t(metadata.width) * metadata.height, c.plan.frame.size());
        EXPECT_EQ(rig.peer.packetRequests(), c.requests);

        const DownloadStatistics stats = rig.sensor->getDownloadStatistics();
        const uint64_t packets = c.plan.packetCount();
        EXPECT_TRUE(stats.complete);
        EXPECT_EQ(stats.packetsExpected, packets);
        EXPECT_EQ(stats.packetsReceived, packets);
        EXPECT_EQ(stats.requestRounds, c.rounds);
        // The re-requested count is the sum of the request sizes, e.g. 500 + 100 = 600 for the
        // heaviest case.
        size_t asked = 0;
        for (const auto& request : c.requests)
            asked += request.size();
        EXPECT_EQ(stats.packetsRerequested, asked);
        EXPECT_EQ(stats.duplicates, c.duplicates);
        EXPECT_EQ(stats.discarded, c.discarded);
        // Two bytes per 16-bit pixel: 4000 pixels give 8000 bytes.
        EXPECT_EQ(stats.bytes, 2 * c.plan.frame.size());
    }
}

TEST(DownloadOverUdp, PacketThatNeverComesFailsAfterTenRoundsNamingWhatIsMissing)
{
    FramePlan plan = planV1(100, 40, 300, 2);
    // These four are never sent, not even when asked for, so 10 of 14 packets arrive and the run
    // of 9 to 11 appears as one range in the message.
    plan.dropAlways = {5, 9, 10, 11};
    Rig rig(plan, 22);
    const auto outcome = settle(rig.sensor->startDownload());
    EXPECT_EQ(outcome.status, IPromise::Error);
    EXPECT_EQ(outcome.error, "Failed to retrieve all packets. Got=10, Expected=14, Missing=5, 9-11");
    const auto requests = rig.peer.packetRequests();
    EXPECT_EQ(requests.size(), ImageProcessor::c_maxRounds);
    for (const auto& ids : requests)
        EXPECT_EQ(ids, (std::vector<uint32_t>{5, 9, 10, 11}));
    EXPECT_EQ(rig.sensor->getImage(), nullptr);
    const DownloadStatistics stats = rig.sensor->getDownloadStatistics();
    EXPECT_FALSE(stats.complete);
    EXPECT_EQ(stats.packetsReceived, 10u);
    EXPECT_EQ(stats.requestRounds, ImageProcessor::c_maxRounds);
    EXPECT_EQ(stats.packetsRerequested, 4u * ImageProcessor::c_maxRounds);

    // A failed download makes way for the next one.
    plan.dropAlways.clear();
    // The same rig and sensor are reused; the peer's new plan takes effect at the next start
    // request.
    rig.peer.setPlan(plan);
    EXPECT_EQ(settle(rig.sensor->startDownload()).status, IPromise::Complete);
    EXPECT_EQ(rig.image(), plan.frame);
}

TEST(DownloadOverUdp, SecondStartDownloadAnswerDuringADownloadIsRefused)
{
    FramePlan plan = planV1(100, 40, 300, 2);
    // With hold set the peer sends the record but no packets, keeping the download in progress
    // until release.
    plan.hold = true;
    Rig rig(plan, 22);
    // Run on another thread, since settling waits for packets that only come after release below.
    auto download = std::async(std::launch::async, [&] { return settle(rig.sensor->startDownload()); });
    // Polls until the sensor has a processor that reports a transfer in progress, so the injected
    // answer cannot arrive before the first download began.
    ASSERT_TRUE(kvtest::waitFor([&] {
        const IImageProcessorPtr processor = rig.sensor->getImageProcessor();
        return processor && processor->getXferInProgress();
    }));
    const IImageProcessorPtr first = rig.sensor->getImageProcessor();

    V1ResponseMessage answer(StartDownload, V1None);
    // The same record the peer sent, framed as a StartDownload answer and fed straight to the
    // sensor, bypassing the socket.
    const Bytes frame = responseFrame(16, 0, plan.record);
    answer.setBuffer(IOBuffer::newBuffer(reinterpret_cast<const char*>(frame.data()), frame.size()));
    try {
        rig.sensor->receiveMessage(answer, rig.endpoint, nullptr);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Image download in progress");
    }

    rig.peer.release();
    const auto outcome = download.get();
    ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
    EXPECT_EQ(rig.image(), plan.frame);

    // After completion the next download gets a processor of its own.
    EXPECT_EQ(settle(rig.sensor->startDownload()).status, IPromise::Complete);
    EXPECT_NE(rig.sensor->getImageProcessor(), first);
    // Two start requests reached the peer; the injected answer never went through it.
    EXPECT_EQ(rig.peer.startDownloads(), 2u);
}
