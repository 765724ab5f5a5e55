#pragma once

#include "protocol/bodies/LayoutBody.h"

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Sets the fan speed. Nothing in the library sends it; the virtual camera answers it.
class SetFanSpeedRequestBody : public LayoutBody<SetFanSpeedRequestBody> {
public:
    static constexpr size_t c_bodyLength = 1;

    SetFanSpeedRequestBody() : LayoutBody(BodyType::SetFanSpeed, "Request Data") {}
    explicit SetFanSpeedRequestBody(IOBufferPtr buffer) : SetFanSpeedRequestBody() { LayoutBody::setBuffer(buffer); }

    uint8_t getFanSpeed() const { return m_fanSpeed; }
    void setFanSpeed(uint8_t value) { m_fanSpeed = value; }

private:
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &SetFanSpeedRequestBody::m_fanSpeed, "Fan Speed"));
    }

    uint8_t m_fanSpeed = 0;
};

} // namespace V1
} // namespace kv
