#pragma once

#include "image/IImageAlgorithmContext.h"

namespace kv {

class Sensor;

// What the post-processing of a continuous run's frame reads: the camera read
// exactly the window, unbinned, so the frame is the window and only the
// binning is left to do. Everything else is the sensor's.
class StreamWindowContext : public IImageAlgorithmContext {
public:
    // sensor: not owned; outlives this context.
    StreamWindowContext(Sensor& sensor, const TSubframe& window);

    TSubframe getUserSubframe() override;
    TSubframe getCameraSubframe() override;
    ISensor::SoftwareBinningMode getSoftwareBinningMode() override;
    TExposureOptions getLastExposureOptions() override;
    ISensor::Info getInfo() override;
    int getSetting(ISensor::Setting setting) override;
    IPromisePtr querySetting(ISensor::Setting setting) override;
    bool hasMetadataKeys() override;
    IPromisePtr queryMetadataKeys() override;
    std::string getMetadataKeys() override;

private:
    Sensor& m_sensor;
    const TSubframe m_window;
};

} // namespace kv
