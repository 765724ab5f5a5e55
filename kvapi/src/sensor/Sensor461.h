#pragma once

#include "sensor/SensorIMX.h"

#include <memory>
#include <string>

namespace kv {
namespace IMX461 {

// The IMX461 chip: its own gain table and model name on every generation.
class GainTable {
public:
    static uint32_t count();
    static void gains(int* gains, uint32_t& count);
    static uint32_t defaultGain(ISensor::AdjustableGainMode mode);
};

namespace V1 {
class Sensor : public SensorIMX {
public:
    Sensor(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm);
    uint32_t getLineOffset() override { return 3200; }
    uint32_t getPacketsPerLine() override { return 4; }
    std::string getModelName(ICamera::Model) override { return "461"; }
    void getAdjustableGains(AdjustableGainMode, int* gains, uint32_t& count) override { GainTable::gains(gains, count); }
    uint32_t getAdjustableGainCount(AdjustableGainMode) override { return GainTable::count(); }
    uint32_t getDefaultAdjustableGain(AdjustableGainMode mode) override { return GainTable::defaultGain(mode); }
};
} // namespace V1

namespace V2 {
class Sensor : public SensorIMX {
public:
    Sensor(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm);
    uint32_t getLineOffset() override { return 3952; }
    uint32_t getPacketsPerLine() override { return 3; }
    std::string getModelName(ICamera::Model) override { return "461"; }
    void getAdjustableGains(AdjustableGainMode, int* gains, uint32_t& count) override { GainTable::gains(gains, count); }
    uint32_t getAdjustableGainCount(AdjustableGainMode) override { return GainTable::count(); }
    uint32_t getDefaultAdjustableGain(AdjustableGainMode mode) override { return GainTable::defaultGain(mode); }
};
} // namespace V2

namespace V3 {
class Sensor : public V2::Sensor {
public:
    using V2::Sensor::Sensor;
    ~Sensor() override;
    IPromisePtr disconnect() override;
};
} // namespace V3

std::shared_ptr<kv::Sensor> make_shared(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm);

} // namespace IMX461
} // namespace kv
