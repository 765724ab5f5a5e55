/*
 * Holds the cooler reply as a bool and a float, which the LayoutBody base serialises from the
 * field table in layout(). The getters and setters only read or write those two members.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Answer to GetCoolerState: whether the cooler runs and its set-point in degrees Celsius.
class GetCoolerStateResponseBody : public LayoutBody<GetCoolerStateResponseBody> {
public:
    // One byte for the enabled flag plus four for the float setpoint, matching the offsets and
    // widths listed in layout().
    static constexpr size_t c_bodyLength = 5;

    GetCoolerStateResponseBody() : LayoutBody(BodyType::GetCoolerState, "") {}
    explicit GetCoolerStateResponseBody(IOBufferPtr buffer) : GetCoolerStateResponseBody() { LayoutBody::setBuffer(buffer); }

    std::string getMessageDataString() const override;

    bool getEnabled() const { return m_enabled; }
    float getSetpoint() const { return m_setpoint; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    void setSetpoint(float celsius) { m_setpoint = celsius; }

private:
    // Gives the base class access to the private layout().
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &GetCoolerStateResponseBody::m_enabled, "Enabled"),
            field(1, 4, &GetCoolerStateResponseBody::m_setpoint, "Setpoint"));
    }

    bool m_enabled = false;
    float m_setpoint = 0.0f;
};

} // namespace V1
} // namespace kv
