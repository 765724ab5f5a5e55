#pragma once

// One sensor of a camera: its description, settings, gains, readout modes and
// subframe, and the road of an image: exposure, download, metadata.

#include "CameraHandle.h"
#include "ImageShare.h"

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_download.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kvpy {

struct Binning {
    long x = 1;
    long y = 1;
};

struct ExposureRequest {
    double seconds = 0.0;
    uint32_t readoutMode = 0;
    // The whole sensor at this binning; without, the sensor's subframe as it is.
    std::optional<Binning> bin;
    bool light = true;
    bool rbiPreflash = false;
    bool externalTrigger = false;
};

// One key/value pair the camera attached to an image.
struct MetadataEntry {
    std::string key;
    kv::V2::IImage::IMetadataKey::Type type = kv::V2::IImage::IMetadataKey::UNKNOWN;
    std::string text;
    long long integer = 0;
    double number = 0.0;
    bool flag = false;
};

struct ImageDescription {
    kv::TImageMetadata image;
    std::vector<kv::TLayerMetadata> layers;
    std::string exposureMidpoint;
    std::vector<MetadataEntry> keys;
};

// The pixels of the sensor's image, valid while `lease` is held; `share`
// keeps them valid for the arrays made on them.
struct ImagePixels {
    GatewayLease lease;
    const uint16_t* pixels = nullptr;
    std::vector<size_t> shape; // rows x columns, or layers x rows x columns
    std::shared_ptr<ImageShare> share;
};

class SensorHandle {
public:
    SensorHandle(CameraHandlePtr camera, uint32_t index, kv::ISensorPtr sensor);

    uint32_t index() const { return m_index; }
    kv::ISensor::Info info() const;
    std::vector<std::string> readoutModes() const;
    std::vector<int> gains(kv::ISensor::AdjustableGainMode mode) const;
    std::optional<int> defaultGain(kv::ISensor::AdjustableGainMode mode) const;

    int setting(kv::ISensor::Setting setting);
    // The setting's value, or nothing when the camera refuses to tell it.
    std::optional<int> trySetting(kv::ISensor::Setting setting);
    // `name` names the setting in messages. A gain not in the sensor's list
    // is refused before the camera is asked.
    void setSetting(kv::ISensor::Setting setting, int value, const std::string& name);

    // The window the sensor's images have (SensorWindows), asking the camera
    // what it reads.
    kv::TSubframe subframe();
    // Sets the window, in binned pixels; one that does not fit the sensor is
    // refused before the camera is asked.
    void setSubframe(const kv::TSubframe& subframe);

    // The readout mode of that name (case ignored), or nothing.
    std::optional<uint32_t> readoutModeNamed(const std::string& name) const;
    // Checks the request against the sensor (duration, readout mode,
    // binning) before the camera is asked; with a binning, sets the whole
    // sensor at it first.
    void startExposure(const ExposureRequest& request);
    // Asks for the status until the sensor is ReadyToDownload; a CameraError
    // when the exposure ends without an image, WaitTimeout after `timeout`
    // seconds. An interruption aborts the exposure before it goes on.
    void waitForImage(double timeout, const InterruptCheck& interrupted);
    kv::ISensor::Status state();
    void abort();

    // Whether an array still shares the pixels of the sensor's last download.
    bool imageShared() const;
    // Downloads the image; SharedImageError, before anything is asked, while
    // an array still shares the previous one.
    void download(double timeout, const InterruptCheck& interrupted);
    // The pixels of the image the sensor holds. With `share`, arrays made on
    // them keep the image valid; without, they are valid only while the
    // caller holds a lease.
    ImagePixels pixels(bool share);
    ImageDescription description();
    std::optional<kv::TDownloadStatistics> downloadStatistics();

    const CameraHandlePtr& camera() const { return m_camera; }
    kv::ISensor* sensor() const { return m_sensor; }

private:
    kv::IImagePtr image() const;
    void checkSubframe(const kv::TSubframe& subframe, const kv::ISensor::Info& info) const;

    CameraHandlePtr m_camera;
    uint32_t m_index;
    kv::ISensorPtr m_sensor;
};

using SensorHandlePtr = std::shared_ptr<SensorHandle>;

} // namespace kvpy
