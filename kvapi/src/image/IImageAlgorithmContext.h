#pragma once

#include <kvapi/kvapi.h>

#include <string>

namespace kv {

// What a post-processing algorithm reads of the sensor that produced its image.
// The sensor implements it; the image layer cannot see the sensor itself.
class IImageAlgorithmContext {
public:
    virtual ~IImageAlgorithmContext() = default;

    // What the application asked for.
    virtual TSubframe getUserSubframe() = 0;
    // What the camera read out.
    virtual TSubframe getCameraSubframe() = 0;
    virtual ISensor::SoftwareBinningMode getSoftwareBinningMode() = 0;
    virtual TExposureOptions getLastExposureOptions() = 0;
    // The sensor's size (pixelsX) for the descramblers' row width.
    virtual ISensor::Info getInfo() = 0;
    // The last known value of a sensor setting (UseOverscan for the descramblers).
    virtual int getSetting(ISensor::Setting setting) = 0;
    // Asks the camera for a setting's value; getSetting reads it once done.
    virtual IPromisePtr querySetting(ISensor::Setting setting) = 0;
    // The camera's key/value metadata of the last image: whether it keeps any,
    // the exchange that fetches it, and the text that exchange stored.
    virtual bool hasMetadataKeys() = 0;
    virtual IPromisePtr queryMetadataKeys() = 0;
    virtual std::string getMetadataKeys() = 0;
};

} // namespace kv
