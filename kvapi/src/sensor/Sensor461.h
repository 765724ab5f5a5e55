/*
 * Declares the IMX461 chip shared by three generations. They differ in geometry, line offset and
 * packets per line, and V3 adds the Disconnect.
 */
#pragma once

#include "sensor/SensorIMX.h"

#include <memory>
#include <string>

namespace kv {
namespace IMX461 {

// The IMX461 chip: its own gain table and model name on every generation.
class Chip : public SensorIMX {
public:
    using SensorIMX::SensorIMX;
    // Gives the same name whatever camera model is passed.
    std::string getModelName(ICamera::Model) override { return "461"; }
    void getAdjustableGains(AdjustableGainMode mode, int* gains, uint32_t& count) override;
    uint32_t getAdjustableGainCount(AdjustableGainMode mode) override;
    uint32_t getDefaultAdjustableGain(AdjustableGainMode mode) override;
};

namespace V1 {
class Sensor : public Chip {
public:
    Sensor(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm);
    // V1 lines start 3200 apart and come in 4 packets; V2 uses 3952 and 3.
    uint32_t getLineOffset() override { return 3200; }
    uint32_t getPacketsPerLine() override { return 4; }
};
} // namespace V1

namespace V2 {
class Sensor : public Chip {
public:
    Sensor(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm);
    uint32_t getLineOffset() override { return 3952; }
    uint32_t getPacketsPerLine() override { return 3; }
};
} // namespace V2

namespace V3 {
// Inherits V2's geometry, offset and packet count; only the disconnect differs.
class Sensor : public V2::Sensor {
public:
    using V2::Sensor::Sensor;
    ~Sensor() override;
    IPromisePtr disconnect() override;
};
} // namespace V3

// Picks V1, V2 or V3 through makeForRevision.
std::shared_ptr<kv::Sensor> make_shared(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm);

} // namespace IMX461
} // namespace kv
