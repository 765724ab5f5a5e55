// PacketRequest answers of any content placed by the message-mode processor
// as the reception loop hands them over: nothing may be read past the
// datagram or written past the frame, only newly received packets change the
// frame, and the received count must agree with the packets marked received.
// Packets that come before the packet size is known are kept aside and placed
// once it is.
//
// Input: byte 0 chooses a V1 or V2 record (bit 0), 2- or 4-byte packet ids
// (bit 1) and a packet count announced by the subframe answer (bit 2);
// bytes 1 to 3 the frame's width and height and the V1 record's packet size;
// bytes 4 and 5 the announced count and packet bytes. Then datagrams, each a
// control byte, a length byte and that many bytes; bits of the control byte
// put a PacketRequest answer's header without footer (bit 0), its true body
// length (bit 1) and a packet id near the frame's (bit 2) into the datagram.

#include "camera/Camera.h"
#include "download/ImageProcessor.h"
#include "protocol/bodies/sensor/StartDownloadResponseBody.h"
#include "protocol/frame/NetEndpoint.h"
#include "sensor/Sensor.h"
#include "transport/UDPComm.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace kv;

void put16(std::vector<uint8_t>& b, uint32_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

IImageMetadataPtr parse(const std::vector<uint8_t>& b)
{
    V1::StartDownloadResponseBody body(IOBuffer::newBuffer(reinterpret_cast<const char*>(b.data()), b.size()));
    return body.getImageMetadata();
}

IImageMetadataPtr recordV1(uint16_t width, uint16_t height, uint32_t pixelsPerPacket)
{
    std::vector<uint8_t> b;
    put16(b, width);
    put16(b, height);
    put32(b, 0x3FC00000u); // 1.5 s
    put32(b, pixelsPerPacket);
    put32(b, 0x3E800000u); // 0.25
    return parse(b);
}

IImageMetadataPtr recordV2(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> b{1, 9};
    for (uint32_t v : {width, height, 1u, 1u, 0x3FC00000u, width, 0x3E800000u, 0u, 250u})
        put32(b, v);
    return parse(b);
}

ICamera::Info brisa()
{
    ICamera::Info info;
    info.model = ICamera::Brisa;
    info.firmwareRevision = 22;
    return info;
}

// A camera and its sensor on a transport that never opens; only the
// processor is made anew for each input.
struct Rig {
    NetEndpointPtr endpoint = std::make_shared<NetEndpoint>("127.0.0.2", 6363, 0);
    std::shared_ptr<UDPComm> comm = std::make_shared<UDPComm>();
    CameraPtr camera = Camera::create(brisa(), endpoint, comm);
    Sensor sensor{0, ICamera::Brisa, *camera, *comm};
};

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

std::vector<bool> receivedIds(ImageProcessor& p)
{
    std::vector<bool> ids(p.getExpectedPacketCount());
    for (uint32_t i = 0; i < ids.size(); ++i)
        ids[i] = p.hasPacket(i);
    return ids;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    if (size < 6)
        return 0;
    const uint8_t mode = data[0];
    const uint16_t width = static_cast<uint16_t>(data[1] % 64 + 1);
    const uint16_t height = static_cast<uint16_t>(data[2] % 8 + 1);
    const size_t frame = static_cast<size_t>(width) * height;
    // 0 included: a record that names no packet size.
    const uint32_t perPacket = static_cast<uint32_t>(data[3] % (frame + 8));
    const IImageMetadataPtr metadata = (mode & 1) ? recordV2(width, height) : recordV1(width, height, perPacket);
    ImageProcessor processor(nullptr, metadata, rig.sensor, *rig.camera, *rig.comm);
    const size_t idWidth = (mode & 2) ? 4 : 2;
    processor.setPacketIdWidth(idWidth);
    if (mode & 4)
        processor.setAnnouncedPackets(data[4], static_cast<uint32_t>(data[5]) * 2);

    const ImageBufferPtr pixels = processor.getFrame();
    check(pixels && pixels->length == frame && processor.getFramePixels() == frame);
    std::vector<uint16_t> before(pixels->data, pixels->data + pixels->length);

    size_t at = 6;
    while (at + 2 <= size) {
        const uint8_t control = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        // Exactly the datagram's bytes: a read past them is the sanitizer's to catch.
        std::vector<uint8_t> datagram(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        if ((control & 1) && length >= 6) {
            const uint8_t header[] = {0xA5, 25, 1, 0, 0, 0};
            std::memcpy(datagram.data(), header, sizeof header);
        }
        if ((control & 2) && length >= 10) {
            const uint32_t body = static_cast<uint32_t>(length - 10);
            for (int i = 0; i < 4; ++i)
                datagram[6 + i] = static_cast<uint8_t>(body >> (8 * i));
        }
        if ((control & 4) && length >= 10 + idWidth) {
            const uint32_t id = datagram[10] % (processor.getExpectedPacketCount() + 2);
            for (size_t i = 0; i < idWidth; ++i)
                datagram[10 + i] = static_cast<uint8_t>(id >> (8 * i));
        }

        const uint32_t countBefore = processor.getReceivedPacketCount();
        const uint32_t perPacketBefore = processor.getPixelsPerPacket();
        const std::vector<bool> idsBefore = receivedIds(processor);
        const auto placed = processor.placeDatagram(datagram.empty() ? nullptr : datagram.data(), datagram.size());
        const uint32_t count = processor.getReceivedPacketCount();
        const uint32_t expected = processor.getExpectedPacketCount();
        const uint32_t perPacketNow = processor.getPixelsPerPacket();

        // Packets kept aside while the packet size was unknown go to their
        // places the moment a packet tells it, whatever becomes of that packet.
        const bool learned = perPacketBefore == 0 && perPacketNow != 0;
        check(perPacketBefore == 0 || perPacketNow == perPacketBefore);
        if (placed == ImageProcessor::Placement::Placed)
            check(perPacketNow != 0 && (learned ? count > countBefore : count == countBefore + 1));
        else
            check(learned ? count >= countBefore : count == countBefore);

        // The received count is the number of ids marked received.
        const std::vector<bool> ids = receivedIds(processor);
        uint32_t marked = 0;
        for (bool id : ids)
            marked += id ? 1 : 0;
        check(marked == count && count <= expected);
        if (perPacketNow != 0) {
            check(expected > 0 && static_cast<size_t>(expected - 1) * perPacketNow < frame &&
                  static_cast<size_t>(expected) * perPacketNow >= frame);
        }
        check(!processor.imageIsComplete() || count == expected);

        // Only the places of packets received by this call change.
        for (size_t i = 0; i < pixels->length; ++i) {
            if (pixels->data[i] == before[i])
                continue;
            check(perPacketNow != 0);
            const size_t id = i / perPacketNow;
            check(id < ids.size() && ids[id] && (id >= idsBefore.size() || !idsBefore[id]));
            before[i] = pixels->data[i];
        }
    }
    return 0;
}
