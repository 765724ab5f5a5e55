#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

#include <kvapi/kvapi.h>

#include "firmware/ImageBurst.h"
#include "base/types.h"
#include "protocol/BodyFactory.h"
#include "protocol/frame/BaseBody.h"
#include "protocol/frame/FrameTypes.h"

namespace kvsim {

// One request frame, checked as far as the frame goes.
struct RequestFrame {
    uint8_t bodyType = 0;
    uint8_t footerType = kv::V1None; // of the answer: the request's, when it is one we know
    uint8_t sensorId = 0;
    uint8_t sequence = 0;
    uint32_t bodyLength = 0;
    kv::IOBufferPtr body; // exactly bodyLength bytes
    // Set when the frame itself is wrong: the answer carries only this status.
    kv::EStatusCode frameStatus = kv::Success;
};

// What the firmware does with one request.
struct Outcome {
    kv::EStatusCode status = kv::Success;
    kv::BaseBodyPtr body; // the payload of a successful answer; null for none
    bool unanswered = false;
    ImageBurstPtr images; // image datagrams after the answer, if any

    static Outcome ok(kv::BaseBodyPtr payload = nullptr) { return {kv::Success, std::move(payload), false, nullptr}; }
    static Outcome error(kv::EStatusCode code) { return {code, nullptr, false, nullptr}; }
    static Outcome none() { return {kv::Success, nullptr, true, nullptr}; }
};

// The camera's side of a frame: reads a request frame as a firmware does before
// looking at the body, parses the body, and encodes the answer frame.
class FrameCodec {
public:
    // Reads the frame's header and footer. False when the frame is too short to
    // be answered at all, or is no request (a foreign datagram, an answer).
    static bool read(const kv::IOBufferPtr& frame, RequestFrame& request);
    // The answer frame: the request's body type, sensor id, footer kind and
    // sequence number, the status, and the body only when the status is Success.
    static kv::IOBufferPtr encode(const RequestFrame& request, kv::EStatusCode status, const kv::BaseBodyPtr& body);
    // Fixed-layout frames: the broadcast network configuration is never answered,
    // the image channels only when the frame is whole.
    static bool isUnanswered(uint8_t bodyType);
    // Requests a sensor answers, named by the header's sensor id.
    static bool isSensorRequest(uint8_t bodyType);

    // The request body of type T, made by the protocol's body factory and parsed;
    // null (with the status to answer) when the body does not fit its layout.
    template <class T>
    static std::shared_ptr<T> body(const RequestFrame& request, kv::EStatusCode& status)
    {
        auto body = std::dynamic_pointer_cast<T>(
            kv::V1BodyFactory().generateRequestBody(static_cast<kv::BodyType>(request.bodyType)));
        if (!body) {
            status = kv::InvalidBodyType;
            return nullptr;
        }
        try {
            body->setBuffer(request.body);
        } catch (const std::exception&) {
            // A body too short for its record.
            status = kv::InvalidMessageLength;
            return nullptr;
        }
        if (body->getBufferLength() != request.bodyLength) {
            status = kv::InvalidMessageLength;
            return nullptr;
        }
        return body;
    }
};

} // namespace kvsim
