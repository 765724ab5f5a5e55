/*
 * Declares the factory option query as a one-byte layout whose single field is the option key,
 * which the accessors cast to and from Factory::IFactoryCamera::Option.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"
#include "protocol/bodies/camera/CameraStringMaps.h"

#include <kvapi/kvapi_factory.h>

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Asks for the value of one factory option.
class GetCameraOptionRequestBody : public LayoutBody<GetCameraOptionRequestBody> {
public:
    static constexpr size_t c_bodyLength = 1;

    GetCameraOptionRequestBody() : LayoutBody(BodyType::GetCameraOption, "Request Data") {}
    explicit GetCameraOptionRequestBody(IOBufferPtr buffer) : GetCameraOptionRequestBody() { LayoutBody::setBuffer(buffer); }

    Factory::IFactoryCamera::Option getKey() const
    {
        return static_cast<Factory::IFactoryCamera::Option>(m_key);
    }
    // Keeps the low 8 bits only, so option codes above 255 cannot be sent through this body.
    void setKey(Factory::IFactoryCamera::Option key) { m_key = static_cast<uint8_t>(key); }

private:
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &GetCameraOptionRequestBody::m_key, "Option", &StringMaps::mapCameraOptionToString));
    }

    // Stays 255 until setKey or a parsed payload replaces it.
    uint8_t m_key = 255;
};

} // namespace V1
} // namespace kv
