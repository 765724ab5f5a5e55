#pragma once

#include "download/DownloadStatistics.h"

#include <cstdint>
#include <memory>

namespace kv {

class Image;
using ImagePtr = std::shared_ptr<Image>;

// What an image processor needs of the sensor it downloads for. The sensor
// implements it; the processors never include the sensor itself. Logging goes
// through the camera (ICameraLink).
class IDownloadSensor {
public:
    virtual ~IDownloadSensor() = default;

    // The id image packets carry in their header.
    virtual uint32_t getSensorId() = 0;
    // The finished image becomes the sensor's newest.
    virtual void setImage(ImagePtr image) = 0;
    // The hook for writing a finished image; it keeps nothing.
    virtual void queueImgForWrite(ImagePtr image) = 0;
    // Pixels between the starts of two packets of one streamed line (the IMX
    // line offset); 0 for sensors that do not stream.
    virtual uint32_t getStreamLineOffset() = 0;
    // What the download that just ended cost.
    virtual void setDownloadStatistics(const DownloadStatistics& statistics) = 0;
};

} // namespace kv
