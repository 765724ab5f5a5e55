#pragma once

#include "protocol/bodies/LayoutBody.h"
#include "protocol/bodies/camera/CameraStringMaps.h"

#include <kvapi/kvapi_factory.h>

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Key and value of one factory option: the common layout of the GetCameraOption answer
// and of both directions of SetCameraOption.
class CameraOptionBody : public LayoutBody<CameraOptionBody> {
public:
    static constexpr size_t c_bodyLength = 3;


    Factory::IFactoryCamera::Option getKey() const
    {
        return static_cast<Factory::IFactoryCamera::Option>(m_key);
    }
    int16_t getValue() const { return m_value; }
    void setKey(Factory::IFactoryCamera::Option key) { m_key = static_cast<uint8_t>(key); }
    void setValue(int16_t value) { m_value = value; }

protected:
    // dataLabel is "Request Data" or "Response Data"; it must outlive the body.
    CameraOptionBody(BodyType bodyType, const char* dataLabel) : LayoutBody(bodyType, dataLabel) {}

private:
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &CameraOptionBody::m_key, "Option", &StringMaps::mapCameraOptionToString),
            field(1, 2, &CameraOptionBody::m_value, "Value "));
    }

    uint8_t m_key = 255;
    int16_t m_value = 0;
};

} // namespace V1
} // namespace kv
