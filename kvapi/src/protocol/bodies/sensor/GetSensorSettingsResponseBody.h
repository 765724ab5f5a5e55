#pragma once

#include "protocol/bodies/sensor/SensorSettingBody.h"

namespace kv {
namespace V1 {

// Answer to GetSensorSettings: the setting and its current value.
class GetSensorSettingsResponseBody : public SensorSettingBody {
public:
    GetSensorSettingsResponseBody() : SensorSettingBody(BodyType::GetSensorSettings, "Response Data", " | Setting Value: ") {}
    explicit GetSensorSettingsResponseBody(IOBufferPtr buffer) : GetSensorSettingsResponseBody() { SensorSettingBody::setBuffer(buffer); }
};

} // namespace V1
} // namespace kv
