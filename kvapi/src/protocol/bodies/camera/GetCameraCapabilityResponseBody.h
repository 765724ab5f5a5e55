/*
 * Declares the capability answer as a three-byte layout: a one-byte key at offset 0 and a two-byte
 * enabled flag at offset 1, each with a name map for logs. The typed accessors cast between the
 * stored byte and ICamera::Capability.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"
#include "protocol/bodies/camera/CameraStringMaps.h"

#include <kvapi/kvapi.h>

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// The camera's answer for one capability: the key asked about and whether it is present.
class GetCameraCapabilityResponseBody : public LayoutBody<GetCameraCapabilityResponseBody> {
public:
    static constexpr size_t c_bodyLength = 3;

    GetCameraCapabilityResponseBody() : LayoutBody(BodyType::GetCameraCapability, "Response Data") {}
    explicit GetCameraCapabilityResponseBody(IOBufferPtr buffer) : GetCameraCapabilityResponseBody() { LayoutBody::setBuffer(buffer); }

    ICamera::Capability getKey() const { return static_cast<ICamera::Capability>(m_key); }
    bool getValue() const { return m_value; }
    // Narrows to one byte, keeping only the low 8 bits of the capability code.
    void setKey(ICamera::Capability key) { m_key = static_cast<uint8_t>(key); }
    void setValue(bool value) { m_value = value; }

private:
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &GetCameraCapabilityResponseBody::m_key, "Capability", &StringMaps::mapCapabilityToString),
            field(1, 2, &GetCameraCapabilityResponseBody::m_value, "Enabled", &StringMaps::mapYesNo));
    }

    // Stays 255 until a parsed payload or setKey supplies the key.
    uint8_t m_key = 255;
    bool m_value = false;
};

} // namespace V1
} // namespace kv
