#pragma once

#include "protocol/bodies/sensor/SensorSettingBody.h"

namespace kv {
namespace V1 {

// Answer to SetSensorSettings: the setting and the value the camera now holds.
class SetSensorSettingsResponseBody : public SensorSettingBody {
public:
    SetSensorSettingsResponseBody() : SensorSettingBody(BodyType::SetSensorSettings, "Response Data", " | Setting Value: ") {}
    explicit SetSensorSettingsResponseBody(IOBufferPtr buffer) : SetSensorSettingsResponseBody() { SensorSettingBody::setBuffer(buffer); }
};

} // namespace V1
} // namespace kv
