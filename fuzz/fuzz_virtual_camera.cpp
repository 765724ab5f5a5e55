// Arbitrary datagrams handed to a virtual camera: the firmware must answer or
// ignore each one without reading outside it, and every answer must be a
// frame that the library's own parser reads back whole.
//
// Each input is a session with a camera of its own, so that nothing builds up
// from one input to the next: byte 0 picks the camera, then come datagrams,
// each as one byte of time to let pass (milliseconds), two bytes of length
// (little-endian) and that many bytes (fewer at the end of the input).
#include "firmware/ManualClock.h"
#include "firmware/Presets.h"
#include "firmware/VirtualCamera.h"
#include "protocol/V1Message.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

void check(const kvsim::Reply& reply)
{
    for (const auto& answer : reply.datagrams) {
        if (answer->length < 2)
            std::abort();
        const auto bodyType = static_cast<uint8_t>(answer->data[1]);
        kv::V1ResponseMessage message(static_cast<kv::BodyType>(bodyType), kv::V1None);
        message.setBuffer(answer);
        // An answer names the request's body type, which the library holds valid
        // only inside the protocol's ranges; its frame must parse whole in any case.
        const bool known = bodyType < kv::LastBodyType || (bodyType >= kv::FirstInternalCmd && bodyType <= kv::LastInternalCmd);
        if (message.isMalformed() || (known && !message.validate()) || message.getStatusCode() == kv::InvalidStatus)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const presets[] = {"Brisa", "BrisaCMOS", "BrisaBC455", "BrisaBC461"};
    if (size < 1)
        return 0;
    const auto clock = std::make_shared<kvsim::ManualClock>();
    const auto camera = kvsim::VirtualCamera::fromPreset(presets[data[0] & 3], clock);
    size_t at = 1;
    while (at + 3 <= size) {
        clock->advance(std::chrono::milliseconds(data[at]));
        const size_t wanted = data[at + 1] | size_t(data[at + 2]) << 8;
        at += 3;
        const size_t length = std::min(wanted, size - at);
        // Exactly the datagram's bytes, so that a read past them is caught.
        check(camera->receive(kv::IOBuffer::newBuffer(reinterpret_cast<const char*>(data + at), length)));
        at += length;
    }
    return 0;
}
