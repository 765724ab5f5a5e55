#pragma once

#include "protocol/bodies/sensor/SensorSettingBody.h"

namespace kv {
namespace V1 {

// Gives one sensor setting a new value.
class SetSensorSettingsRequestBody : public SensorSettingBody {
public:
    SetSensorSettingsRequestBody() : SensorSettingBody(BodyType::SetSensorSettings, "Request Data", " | Value: ") {}
    explicit SetSensorSettingsRequestBody(IOBufferPtr buffer) : SetSensorSettingsRequestBody() { SensorSettingBody::setBuffer(buffer); }
};

} // namespace V1
} // namespace kv
