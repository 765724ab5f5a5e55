/*
 * Constructs the GetSensorSettings answer on the shared setting-and-value layout. It passes the
 * labels that make its log read "Response Data | Sensor Setting: … | Setting Value: …".
 */
#include "protocol/bodies/sensor/GetSensorSettingsResponseBody.h"

namespace kv {
namespace V1 {

GetSensorSettingsResponseBody::GetSensorSettingsResponseBody()
    : SensorSettingBody(BodyType::GetSensorSettings, "Response Data", " | Setting Value: ")
{
}

GetSensorSettingsResponseBody::GetSensorSettingsResponseBody(IOBufferPtr buffer)
    : GetSensorSettingsResponseBody()
{
    SensorSettingBody::setBuffer(buffer);
}

} // namespace V1
} // namespace kv
