/*
 * Binds the shared setting layout to SetSensorSettings with the request's log labels.
 */
#include "protocol/bodies/sensor/SetSensorSettingsRequestBody.h"

namespace kv {
namespace V1 {

SetSensorSettingsRequestBody::SetSensorSettingsRequestBody()
    : SensorSettingBody(BodyType::SetSensorSettings, "Request Data", " | Value: ")
{
}

SetSensorSettingsRequestBody::SetSensorSettingsRequestBody(IOBufferPtr buffer)
    : SetSensorSettingsRequestBody()
{
    // Parses through the base layout, so the setting code and value fill in.
    SensorSettingBody::setBuffer(buffer);
}

} // namespace V1
} // namespace kv
