#pragma once

#include "sensor/SensorIMX.h"

#include <memory>

namespace kv {
namespace IMX455 {

// Three firmware generations of the IMX455 camera: the readout grew 16 columns
// at revision 28, and from revision 30 the camera takes a Disconnect.
namespace V1 {
class Sensor : public SensorIMX {
public:
    Sensor(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm);
    uint32_t getLineOffset() override { return 3200; }
    uint32_t getPacketsPerLine() override { return 3; }
};
} // namespace V1

namespace V2 {
class Sensor : public SensorIMX {
public:
    Sensor(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm);
    uint32_t getLineOffset() override { return 3216; }
    uint32_t getPacketsPerLine() override { return 3; }
};
} // namespace V2

namespace V3 {
class Sensor : public V2::Sensor {
public:
    using V2::Sensor::Sensor;
    // Sends Disconnect and waits for it.
    ~Sensor() override;
    IPromisePtr disconnect() override;
};
} // namespace V3

// The generation for the camera's firmware revision.
std::shared_ptr<kv::Sensor> make_shared(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm);

} // namespace IMX455
} // namespace kv
