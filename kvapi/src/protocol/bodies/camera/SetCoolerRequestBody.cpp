/*
 * Serialises the 3-byte cooler request: an enabled byte at 0 and a 16-bit setpoint at 1. Only the
 * wire form of the setpoint is stored; WireConversions converts it on set and on read.
 */
#include "protocol/bodies/camera/SetCoolerRequestBody.h"

#include "base/utilities.h"
#include "protocol/bodies/camera/CameraStringMaps.h"
#include "base/WireConversions.h"

#include <sstream>

namespace kv {
namespace V1 {

SetCoolerRequestBody::SetCoolerRequestBody()
    : BaseBody(SohType::Cmd, BodyType::SetCooler)
{
}

SetCoolerRequestBody::SetCoolerRequestBody(IOBufferPtr buffer)
    : SetCoolerRequestBody()
{
    SetCoolerRequestBody::setBuffer(buffer);
}

float SetCoolerRequestBody::getSetpoint() const
{
    // Converted from the stored int16 on each call, so it returns the temperature of the wire
    // value, not the float last passed in.
    return WireConversions::temperatureFromWire(m_setpoint);
}

void SetCoolerRequestBody::setSetpoint(float celsius)
{
    m_setpoint = WireConversions::setpointToWire(celsius);
}

IOBufferPtr SetCoolerRequestBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    utl::copy::to(buffer->data + 0, m_isEnabled);
    utl::copy::to(buffer->data + 1, m_setpoint);
    return buffer;
}

void SetCoolerRequestBody::setBuffer(const IOBufferPtr& buffer)
{
    // Too short for the layout: nothing is parsed.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    utl::copy::from(&m_isEnabled, buffer->data + 0);
    // Reads the raw int16 straight into the member with no conversion, since the member holds the
    // wire form.
    utl::copy::from(&m_setpoint, buffer->data + 1);
}

size_t SetCoolerRequestBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string SetCoolerRequestBody::getMessageDataString() const
{
    std::ostringstream out;
    out << "Request Data"
        << " | Cooler Enabled: " << StringMaps::mapYesNo(m_isEnabled)
        << " | Setpoint: " << getSetpoint();
    return out.str();
}

} // namespace V1
} // namespace kv
