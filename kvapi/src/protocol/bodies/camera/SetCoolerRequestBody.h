#pragma once

#include "base/WireConversions.h"
#include "protocol/bodies/LayoutBody.h"
#include "protocol/bodies/StringMaps.h"

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Switches the cooler on or off and sets its target temperature.
class SetCoolerRequestBody : public LayoutBody<SetCoolerRequestBody> {
public:
    static constexpr size_t c_bodyLength = 3;

    SetCoolerRequestBody() : LayoutBody(BodyType::SetCooler, "Request Data") {}
    explicit SetCoolerRequestBody(IOBufferPtr buffer) : SetCoolerRequestBody() { LayoutBody::setBuffer(buffer); }

    bool getIsEnabled() const { return m_isEnabled; }
    void setIsEnabled(bool enabled) { m_isEnabled = enabled; }
    // Degrees Celsius; stored in hundredths, rounded half away from zero and saturated
    // to the 16-bit field (-327.68 to 327.67).
    float getSetpoint() const { return WireConversions::temperatureFromWire(m_setpoint); }
    void setSetpoint(float celsius) { m_setpoint = WireConversions::setpointToWire(celsius); }
    int16_t getRawSetpoint() const { return m_setpoint; }

private:
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &SetCoolerRequestBody::m_isEnabled, "Cooler Enabled", &StringMaps::mapYesNo),
            field(1, 2, &SetCoolerRequestBody::m_setpoint, "Setpoint", &WireConversions::temperatureFromWire));
    }

    bool m_isEnabled = false;
    int16_t m_setpoint = 0;
};

} // namespace V1
} // namespace kv
