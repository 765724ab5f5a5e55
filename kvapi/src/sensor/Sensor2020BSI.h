#pragma once

#include "base/types.h"
#include "sensor/Sensor.h"

#include <memory>

namespace kv {

class ImageAlgorithm2020Descrambler;
class SensorGSENSE2020SubframeAdjustment;

// GSENSE2020: the whole frame arrives in one raw read into an image made once,
// and its own descrambler (with a scratch frame) rearranges it.
class Sensor2020BSI : public Sensor {
public:
    Sensor2020BSI(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm);
    ~Sensor2020BSI() override;

    void initialize() override;
    IPromisePtr setSubframe(const TSubframe& subframe) override;
    // A zeroed two-layer image and a scratch frame of the same size.
    void updateBuffer();

    std::shared_ptr<ImageAlgorithm2020Descrambler> getDescrambler() const { return m_postProcessing; }

protected:
    // Reads the whole frame raw into the image and descrambles it there; true
    // once it is in, false after failing the download's promise.
    bool onStartDownload(const Message& response, const EndpointPtr& sender,
                         const MessageContextPtr& context) override;
    // The frame comes in one read behind its own header: nothing follows a lost answer.
    IImageMetadataPtr expectedDownloadRecord() override { return nullptr; }

private:
    std::shared_ptr<ImageAlgorithm2020Descrambler> m_postProcessing;
    std::unique_ptr<SensorGSENSE2020SubframeAdjustment> m_subfCorrection;
    ImageBufferPtr m_imgBuffer;
};

} // namespace kv
