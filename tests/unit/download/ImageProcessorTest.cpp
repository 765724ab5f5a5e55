// Message-mode assembly without a network: packets handed to the processor
// the way the reception loop hands them over.
#include "download/ImageProcessor.h"

#include "camera/Camera.h"
#include "protocol/V1Message.h"
#include "protocol/bodies/sensor/StartDownloadResponseBody.h"
#include "protocol/frame/NetEndpoint.h"
#include "sensor/Sensor.h"
#include "transport/UDPComm.h"
#include "unit/download/PacketFrames.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace kv;
using namespace packettest;
using Placement = ImageProcessor::Placement;

namespace {

IImageMetadataPtr record(const Bytes& bytes)
{
    V1::StartDownloadResponseBody body(IOBuffer::newBuffer(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return body.getImageMetadata();
}

ICamera::Info brisa(uint32_t firmware)
{
    ICamera::Info info;
    info.model = ICamera::Brisa;
    info.firmwareRevision = firmware;
    return info;
}

// A camera and its sensor on a transport that never opens.
struct Rig {
    explicit Rig(uint32_t firmware = 22) : camera(Camera::create(brisa(firmware), endpoint, comm)) {}

    std::shared_ptr<ImageProcessor> processor(const Bytes& rec)
    {
        return std::make_shared<ImageProcessor>(nullptr, record(rec), sensor, *camera, *comm);
    }

    NetEndpointPtr endpoint = std::make_shared<NetEndpoint>("127.0.0.2", 6363, 0);
    std::shared_ptr<UDPComm> comm = std::make_shared<UDPComm>();
    CameraPtr camera;
    Sensor sensor{0, ICamera::Brisa, *camera, *comm};
};

Placement place(ImageProcessor& p, const std::vector<uint16_t>& frame, uint32_t id, size_t perPacket,
                size_t pad = 0)
{
    const Bytes body = packetBody(frame, id, perPacket, p.getPacketIdWidth(), pad);
    return p.placeDatagram(responseFrame(25, 0, body).data(), body.size() + 10);
}

std::vector<uint16_t> assembled(ImageProcessor& p)
{
    const ImageBufferPtr frame = p.getFrame();
    return std::vector<uint16_t>(frame->data, frame->data + frame->length);
}

} // namespace

TEST(ImageProcessorSizing, ExpectsTheRoundedUpPacketCount)
{
    struct Case {
        uint16_t width, height;
        uint32_t perPacket;
        uint32_t packets;
    };
    // 100 x 10 at 300 per packet: three full packets and one of 100 pixels.
    for (const Case& c : {Case{100, 10, 300, 4}, Case{100, 10, 250, 4}, Case{100, 10, 5000, 1}, Case{7, 3, 1, 21}}) {
        SCOPED_TRACE(c.perPacket);
        Rig rig;
        const auto p = rig.processor(recordV1(c.width, c.height, c.perPacket));
        EXPECT_EQ(p->getExpectedPacketCount(), c.packets);
        EXPECT_EQ(p->getFramePixels(), size_t(c.width) * c.height);
    }
}

TEST(ImageProcessorSizing, TimeBudgetGrowsWithTheFrame)
{
    struct Case {
        uint16_t width, height;
        long long milliseconds;
    };
    // Five seconds, and one more for every 10 MB of pixels.
    for (const Case& c : {Case{100, 10, 5000}, Case{2750, 2200, 6210}, Case{9576, 6388, 17234}}) {
        Rig rig;
        EXPECT_EQ(rig.processor(recordV1(c.width, c.height, 3200))->getTimeBudget().count(), c.milliseconds);
    }
}

TEST(ImageProcessorSizing, EmptyRecordIsRefused)
{
    Rig rig;
    try {
        ImageProcessor p(nullptr, nullptr, rig.sensor, *rig.camera, *rig.comm);
        FAIL() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Image Metadata was empty");
    }
}

TEST(ImageProcessorPlacement, FrameNotAMultipleOfThePacketSizeIsBitExact)
{
    // Ids 2 or 4 bytes wide, from the camera's protocol revision; the last
    // packet short, or filled up to the full size by the camera.
    struct Case {
        uint32_t firmware;
        size_t idWidth;
        size_t pad;
    };
    for (const Case& c : {Case{22, 2, 0}, Case{21, 4, 0}, Case{22, 2, 200}}) {
        SCOPED_TRACE(c.firmware);
        Rig rig(c.firmware);
        const auto p = rig.processor(recordV1(100, 10, 300));
        EXPECT_EQ(p->getPacketIdWidth(), c.idWidth);
        const auto frame = pattern(1000);
        for (uint32_t id : {3u, 0u, 2u, 1u})
            EXPECT_EQ(place(*p, frame, id, 300, id == 3 ? c.pad : 0), Placement::Placed);
        EXPECT_TRUE(p->imageIsComplete());
        EXPECT_EQ(assembled(*p), frame);
    }
}

TEST(ImageProcessorPlacement, DuplicateChangesNothing)
{
    Rig rig;
    const auto p = rig.processor(recordV1(100, 10, 300));
    const auto frame = pattern(1000);
    EXPECT_EQ(place(*p, frame, 1, 300), Placement::Placed);
    auto other = frame;
    other[300] = 1;
    EXPECT_EQ(place(*p, other, 1, 300), Placement::Duplicate);
    EXPECT_EQ(p->getReceivedPacketCount(), 1u);
    EXPECT_EQ(assembled(*p)[300], frame[300]);
    EXPECT_EQ(p->getMissingPackets(), (std::vector<uint32_t>{0, 2, 3}));
}

TEST(ImageProcessorPlacement, PacketsThatDoNotFitTheirPlaceAreRefused)
{
    Rig rig;
    const auto p = rig.processor(recordV1(100, 10, 300));
    const auto frame = pattern(1000);
    Bytes shortBody = packetBody(frame, 1, 300, 2);
    shortBody.resize(shortBody.size() - 2); // one pixel short of a full packet
    const Bytes shortFrame = responseFrame(25, 0, shortBody);
    EXPECT_EQ(p->placeDatagram(shortFrame.data(), shortFrame.size()), Placement::Malformed);
    const Bytes beyond = packetBody(frame, 4, 300, 2);
    EXPECT_EQ(p->placeDatagram(responseFrame(25, 0, beyond).data(), beyond.size() + 10), Placement::Malformed);
    EXPECT_EQ(p->getReceivedPacketCount(), 0u);
    EXPECT_EQ(assembled(*p), std::vector<uint16_t>(1000, 0));
}

TEST(ImageProcessorPlacement, DatagramIsReadOnlyWithinItsLength)
{
    Rig rig;
    const auto p = rig.processor(recordV1(100, 10, 300));
    const auto frame = pattern(1000);
    const Bytes body = packetBody(frame, 0, 300, 2);
    struct Case {
        const char* name;
        Bytes datagram;
        size_t length;
        Placement expected;
    };
    const Bytes whole = responseFrame(25, 0, body);
    const Case cases[] = {
        {"announced body longer than the datagram", whole, whole.size() - 1, Placement::Malformed},
        {"announced length far beyond", responseFrame(25, 0, body, 0, 0xFFFFFFF0u), whole.size(), Placement::Malformed},
        {"header cut short", whole, 9, Placement::Malformed},
        {"another body type", responseFrame(16, 0, body), whole.size(), Placement::Foreign},
        {"another sensor", responseFrame(25, 1, body), whole.size(), Placement::Foreign},
        {"a request", [&] { Bytes b = whole; b[2] = 0; return b; }(), whole.size(), Placement::Foreign},
        {"an error status", responseFrame(25, 0, body, 129), whole.size(), Placement::Malformed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p->placeDatagram(c.datagram.data(), c.length), c.expected);
    }
    EXPECT_EQ(p->getReceivedPacketCount(), 0u);
    EXPECT_EQ(place(*p, frame, 0, 300), Placement::Placed);
}

TEST(ImageProcessorPlacement, VersionTwoRecordLearnsThePacketSizeFromThePackets)
{
    // A V2 record names no packet size: 1000 pixels in packets of 300.
    struct Case {
        const char* name;
        std::vector<uint32_t> order;
        std::vector<Placement> placements;
    };
    const Case cases[] = {
        {"first packet first", {0, 1, 2, 3}, {Placement::Placed, Placement::Placed, Placement::Placed, Placement::Placed}},
        {"two full packets before the first", {2, 1, 3, 0}, {Placement::Held, Placement::Placed, Placement::Placed, Placement::Placed}},
        {"the short last one before the first", {3, 0, 1, 2}, {Placement::Held, Placement::Placed, Placement::Placed, Placement::Placed}},
        {"the short last one, then a full one", {3, 2, 0, 1}, {Placement::Held, Placement::Placed, Placement::Placed, Placement::Placed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const auto p = rig.processor(recordV2(100, 10));
        EXPECT_EQ(p->getPixelsPerPacket(), 0u);
        EXPECT_EQ(p->getMissingPackets(), std::vector<uint32_t>{0});
        const auto frame = pattern(1000);
        for (size_t i = 0; i < c.order.size(); ++i)
            EXPECT_EQ(place(*p, frame, c.order[i], 300), c.placements[i]) << i;
        EXPECT_EQ(p->getPixelsPerPacket(), 300u);
        EXPECT_EQ(p->getExpectedPacketCount(), 4u);
        EXPECT_TRUE(p->imageIsComplete());
        EXPECT_EQ(assembled(*p), frame);
    }
}

TEST(ImageProcessorPlacement, SubframeAnswerGivesThePacketSizeWhenItAgrees)
{
    struct Case {
        uint32_t count, bytes, perPacket;
    };
    // Payload bytes with or without the id; a count that disagrees is ignored.
    for (const Case& c : {Case{4, 600, 300}, Case{2, 2000, 999}, Case{5, 600, 0}}) {
        Rig rig;
        const auto p = rig.processor(recordV2(100, 10));
        p->setAnnouncedPackets(c.count, c.bytes);
        EXPECT_EQ(p->getPixelsPerPacket(), c.perPacket);
    }
}

TEST(ImageProcessorPlacement, MissingIdsAreTheEmptyPlaces)
{
    Rig rig;
    const auto p = rig.processor(recordV1(100, 3, 100));
    const auto frame = pattern(300);
    place(*p, frame, 0, 100);
    place(*p, frame, 2, 100);
    EXPECT_EQ(p->getMissingPackets(), std::vector<uint32_t>{1});
    EXPECT_EQ(p->failureText(), "Failed to retrieve all packets. Got=2, Expected=3, Missing=1");
}

TEST(ImageProcessorDispatch, AnswersHandedOverByTheDispatchArePlacedButNotClaimed)
{
    // Transports without raw access hand each packet over as a parsed answer.
    Rig rig;
    const auto p = rig.processor(recordV1(100, 10, 300));
    const auto frame = pattern(1000);
    auto answer = [&](uint8_t bodyType, uint8_t sensorId, uint32_t id) {
        const Bytes bytes = responseFrame(bodyType, sensorId, packetBody(frame, id, 300, 2));
        V1ResponseMessage message(static_cast<BodyType>(bodyType), V1None);
        message.setBuffer(IOBuffer::newBuffer(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return p->receiveMessage(message, rig.endpoint, nullptr);
    };
    const auto stranger = std::make_shared<NetEndpoint>("127.0.0.3", 6363, 0);
    const Bytes other = responseFrame(25, 0, packetBody(frame, 0, 300, 2));
    V1ResponseMessage foreign(PacketRequest, V1None);
    foreign.setBuffer(IOBuffer::newBuffer(reinterpret_cast<const char*>(other.data()), other.size()));
    EXPECT_FALSE(p->receiveMessage(foreign, stranger, nullptr));
    EXPECT_FALSE(answer(25, 1, 0)); // another sensor's
    EXPECT_EQ(p->getReceivedPacketCount(), 0u);
    for (uint32_t id : {0u, 1u, 2u, 3u, 3u})
        EXPECT_FALSE(answer(25, 0, id));
    EXPECT_TRUE(p->getImageComplete());
    EXPECT_EQ(assembled(*p), frame);
}
