/*
 * Binds the shared setting layout to the SetSensorSettings answer with the response's log labels.
 */
#include "protocol/bodies/sensor/SetSensorSettingsResponseBody.h"

namespace kv {
namespace V1 {

SetSensorSettingsResponseBody::SetSensorSettingsResponseBody()
    : SensorSettingBody(BodyType::SetSensorSettings, "Response Data", " | Setting Value: ")
{
}

SetSensorSettingsResponseBody::SetSensorSettingsResponseBody(IOBufferPtr buffer)
    : SetSensorSettingsResponseBody()
{
    // Parsing goes through the base layout; a too-short buffer leaves the defaults.
    SensorSettingBody::setBuffer(buffer);
}

} // namespace V1
} // namespace kv
