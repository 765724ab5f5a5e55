#pragma once

#include "protocol/bodies/LayoutBody.h"
#include "protocol/bodies/camera/CameraStringMaps.h"

#include <kvapi/kvapi.h>

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Asks the camera whether it has one hardware capability.
class GetCameraCapabilityRequestBody : public LayoutBody<GetCameraCapabilityRequestBody> {
public:
    static constexpr size_t c_bodyLength = 1;

    GetCameraCapabilityRequestBody() : LayoutBody(BodyType::GetCameraCapability, "Request Data") {}
    explicit GetCameraCapabilityRequestBody(IOBufferPtr buffer) : GetCameraCapabilityRequestBody() { LayoutBody::setBuffer(buffer); }

    ICamera::Capability getKey() const { return static_cast<ICamera::Capability>(m_key); }
    // Only hardware capabilities (codes below 256) travel; the byte keeps the low 8 bits.
    void setKey(ICamera::Capability key) { m_key = static_cast<uint8_t>(key); }

private:
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &GetCameraCapabilityRequestBody::m_key, "Capability", &StringMaps::mapCapabilityToString));
    }

    uint8_t m_key = 255;
};

} // namespace V1
} // namespace kv
