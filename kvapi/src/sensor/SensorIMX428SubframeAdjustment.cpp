#include "sensor/SensorIMX428SubframeAdjustment.h"

namespace kv {

SensorIMX428SubframeAdjustment::SensorIMX428SubframeAdjustment(Sensor& sensor) : ISensorSubframeAdjustment(sensor) {}

TSubframe SensorIMX428SubframeAdjustment::adjust(TSubframe subframe)
{
    return SubframeRules::imx428(subframe, describe());
}

TSubframe SensorIMX428SubframeAdjustment::adjust_hardware(TSubframe subframe)
{
    return SubframeRules::imx428Reframe(subframe, describe());
}

TSubframe SensorIMX428SubframeAdjustment::adjust_software(TSubframe subframe)
{
    return SubframeRules::imx428Software(subframe, describe());
}

void SensorIMX428SubframeAdjustment::reframe(TSubframe& subframe)
{
    subframe = SubframeRules::imx428Reframe(subframe, describe());
}

} // namespace kv
