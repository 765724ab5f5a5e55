/*
 * Reads and writes the one-byte sensor-setting request. The caller chooses its body type, so the
 * same byte layout can serve more than one command.
 */
#include "protocol/bodies/sensor/GetSensorSettingsRequestBody.h"

#include "base/utilities.h"
#include "protocol/bodies/sensor/SensorStringMaps.h"

#include <sstream>

namespace kv {
namespace V1 {

GetSensorSettingsRequestBody::GetSensorSettingsRequestBody(BodyType bodyType)
    : BaseBody(SohType::Cmd, bodyType)
{
}

GetSensorSettingsRequestBody::GetSensorSettingsRequestBody(IOBufferPtr buffer, BodyType bodyType)
    : GetSensorSettingsRequestBody(bodyType)
{
    // A null or empty buffer leaves the setting byte as it was.
    GetSensorSettingsRequestBody::setBuffer(buffer);
}

IOBufferPtr GetSensorSettingsRequestBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    // The whole body is the single setting byte.
    utl::copy::to(buffer->data, m_setting);
    return buffer;
}

void GetSensorSettingsRequestBody::setBuffer(const IOBufferPtr& buffer)
{
    // Too short for the layout: nothing is parsed.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    utl::copy::from(&m_setting, buffer->data);
}

size_t GetSensorSettingsRequestBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string GetSensorSettingsRequestBody::getMessageDataString() const
{
    std::ostringstream out;
    // The setting byte is shown by name through StringMaps, not as a number.
    out << "Request Data:"
        << " | Setting: " << StringMaps::mapSensorSettingToString(m_setting);
    return out.str();
}

} // namespace V1
} // namespace kv
