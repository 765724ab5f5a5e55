#include "sensor/SensorSubframeAdjustments.h"

#include "sensor/Sensor.h"
#include "sensor/SensorIMX428SubframeAdjustment.h"

#include <utility>

namespace kv {

ISensorSubframeAdjustment::ISensorSubframeAdjustment(Sensor& sensor) : m_ctx(sensor) {}

ISensorSubframeAdjustment::~ISensorSubframeAdjustment() = default;

SubframeRules::SensorDescription ISensorSubframeAdjustment::describe() const
{
    const ISensor::Info info = m_ctx.getInfo();
    const std::pair<uint32_t, uint32_t> binning = m_ctx.getMaxHardwareBinningXY();
    SubframeRules::SensorDescription sensor;
    sensor.pixelsX = info.pixelsX;
    sensor.pixelsY = info.pixelsY;
    sensor.maxBinX = binning.first;
    sensor.maxBinY = binning.second;
    sensor.onChipBinning = m_onChipBinning;
    return sensor;
}

ISensorSubframeAdjustmentPtr ISensorSubframeAdjustment::getAdjustment(Sensor& sensor)
{
    switch (sensor.getInfo().model) {
    case ISensor::IMX428:
    case ISensor::IMX428_7:
        return std::make_shared<SensorIMX428SubframeAdjustment>(sensor);
    case ISensor::GSENSE4040:
    case ISensor::GSENSE4040BSI:
        return std::make_shared<SensorGSENSE4040SubframeAdjustment>(sensor);
    case ISensor::GSENSE2020:
        return std::make_shared<SensorGSENSE2020SubframeAdjustment>(sensor);
    case ISensor::P1300:
        return std::make_shared<SoftwareBinningSubframeAdjustment>(sensor);
    default:
        return std::make_shared<SensorDefaultSubframeAdjustment>(sensor);
    }
}

SensorDefaultSubframeAdjustment::SensorDefaultSubframeAdjustment(Sensor& sensor) : ISensorSubframeAdjustment(sensor) {}

TSubframe SensorDefaultSubframeAdjustment::adjust(TSubframe subframe)
{
    return subframe;
}

SensorGSENSE4040SubframeAdjustment::SensorGSENSE4040SubframeAdjustment(Sensor& sensor)
    : ISensorSubframeAdjustment(sensor)
{
}

TSubframe SensorGSENSE4040SubframeAdjustment::adjust(TSubframe subframe)
{
    return SubframeRules::gsense4040(subframe, describe());
}

SensorGSENSE2020SubframeAdjustment::SensorGSENSE2020SubframeAdjustment(Sensor& sensor)
    : ISensorSubframeAdjustment(sensor)
{
}

TSubframe SensorGSENSE2020SubframeAdjustment::adjust(TSubframe subframe)
{
    return SubframeRules::gsense2020(subframe, describe());
}

SoftwareBinningSubframeAdjustment::SoftwareBinningSubframeAdjustment(Sensor& sensor)
    : ISensorSubframeAdjustment(sensor)
{
}

TSubframe SoftwareBinningSubframeAdjustment::adjust(TSubframe subframe)
{
    return SubframeRules::softwareBinning(subframe, describe());
}

} // namespace kv
