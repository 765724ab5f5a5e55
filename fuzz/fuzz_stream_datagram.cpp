// Stream datagrams of any content placed into a small frame: a packet may
// only write into its own line of the frame, whatever its header announces,
// and the processor's counts must agree with what it placed.
//
// Input: byte 0 chooses the injector padding (bit 0), the packets per line
// (bits 1-2) and a software subframe (bit 3); byte 1 is the line offset in
// pixels; byte 2 the subframe's top and height. Then datagrams, each a control
// byte, a length byte and that many bytes; bits of the control byte put the
// start byte and body type (bit 0), the true body length (bit 1) and a packet
// id near the frame's (bit 2) into the datagram, so that most reach placement.

#include "camera/Camera.h"
#include "download/ImageProcessorStream.h"
#include "protocol/bodies/sensor/StartDownloadResponseBody.h"
#include "protocol/frame/NetEndpoint.h"
#include "sensor/Sensor.h"
#include "transport/UDPComm.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace kv;

constexpr uint32_t c_width = 64;
constexpr uint32_t c_height = 8;
constexpr uint8_t c_padding = 6;
constexpr uint8_t c_perLine[] = {3, 1, 2, 4};

void put32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The V2 record of a frame of c_width x c_height.
IImageMetadataPtr record()
{
    std::vector<uint8_t> b{1, 9};
    for (uint32_t v : {c_width, c_height, 1u, 1u, 0x3FC00000u, c_width, 0x3E800000u, 0u, 250u})
        put32(b, v);
    V1::StartDownloadResponseBody body(IOBuffer::newBuffer(reinterpret_cast<const char*>(b.data()), b.size()));
    return body.getImageMetadata();
}

// A camera and its sensor on a transport that never opens; only the
// processor is made anew for each input.
struct Rig {
    NetEndpointPtr endpoint = std::make_shared<NetEndpoint>("127.0.0.2", 6363, 0);
    std::shared_ptr<UDPComm> comm = std::make_shared<UDPComm>();
    CameraPtr camera = Camera::create(ICamera::Info{}, endpoint, comm);
    Sensor sensor{0, ICamera::Brisa, *camera, *comm};
    IImageMetadataPtr metadata = record();
};

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    if (size < 3)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t perLine = c_perLine[(mode >> 1) & 3];
    ImageProcessorStream processor(rig.sensor, *rig.camera, *rig.comm);
    processor.setPacketsPerLine(perLine);
    processor.setImageMetadata(rig.metadata);
    processor.setInjectorPadding((mode & 1) ? c_padding : 0);
    processor.reset();
    if (mode & 8)
        processor.softwareSubframe(data[2] & 0x0F, data[2] >> 4);
    processor.setLineOffset(data[1]);

    const size_t frame = static_cast<size_t>(c_width) * c_height;
    const uint32_t expected = processor.getExpectedPacketCount();
    check(expected == perLine * c_height);
    const ImageBufferPtr swap = processor.getSwapBuffer();
    check(swap && swap->length >= frame);
    std::vector<uint16_t> before(swap->data, swap->data + swap->length);

    size_t at = 3;
    while (at + 2 <= size) {
        const uint8_t control = data[at];
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        // Exactly the datagram's bytes: a read past them is the sanitizer's to catch.
        std::vector<uint8_t> datagram(data + at + 2, data + at + 2 + length);
        at += 2 + length;
        if ((control & 1) && length >= 2) {
            datagram[0] = 0xA5;
            datagram[1] = 44;
        }
        if ((control & 2) && length >= 10) {
            const uint32_t body = static_cast<uint32_t>(length - 10);
            for (int i = 0; i < 4; ++i)
                datagram[6 + i] = static_cast<uint8_t>(body >> (8 * i));
        }
        uint32_t id = 0;
        if (length >= 14) {
            if (control & 4) {
                id = datagram[10] % (expected + 2);
                for (int i = 0; i < 4; ++i)
                    datagram[10 + i] = static_cast<uint8_t>(id >> (8 * i));
            }
            id = static_cast<uint32_t>(datagram[10]) | (static_cast<uint32_t>(datagram[11]) << 8) |
                 (static_cast<uint32_t>(datagram[12]) << 16) | (static_cast<uint32_t>(datagram[13]) << 24);
        }

        const size_t receivedBefore = processor.getWantedReceived();
        const bool hadId = id < expected && processor.hasPacket(id);
        const auto placed = processor.placeDatagram(datagram.empty() ? nullptr : datagram.data(), datagram.size());
        const size_t received = processor.getWantedReceived();

        // Only a placed packet changes the frame, and only inside its own line.
        size_t first = 0;
        size_t end = 0;
        if (placed == ImageProcessorStream::Placement::Placed) {
            check(id < expected && !hadId && processor.hasPacket(id));
            check(received == receivedBefore + 1);
            const size_t line = id / perLine;
            first = line * c_width;
            end = std::min(first + c_width, frame);
        } else {
            check(received == receivedBefore);
            if (placed == ImageProcessorStream::Placement::Duplicate)
                check(hadId);
        }
        for (size_t i = 0; i < swap->length; ++i) {
            if (swap->data[i] != before[i]) {
                check(i >= first && i < end);
                before[i] = swap->data[i];
            }
        }
        check(received <= processor.getWantedPackets());
        check(processor.imageIsComplete() == (received == processor.getWantedPackets()));
    }
    return 0;
}
