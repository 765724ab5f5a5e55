#pragma once

#include "protocol/bodies/sensor/SubframeBody.h"

namespace kv {
namespace V1 {

// Tells the camera which part of the sensor to read and how to bin it.
class SetSubframeRequestBody : public SubframeBody {
public:
    SetSubframeRequestBody() : SubframeBody(BodyType::SetSubframe, "Request Data") {}
    explicit SetSubframeRequestBody(IOBufferPtr buffer) : SetSubframeRequestBody() { SubframeBody::setBuffer(buffer); }
};

} // namespace V1
} // namespace kv
