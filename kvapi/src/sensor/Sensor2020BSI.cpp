#include "sensor/Sensor2020BSI.h"

#include "image/ImageAlgorithm2020Descrambler.h"
#include "image/ImageExt.h"
#include "logging/LogMessage.h"
#include "sensor/SensorSubframeAdjustments.h"
#include "transport/Promise.h"

namespace kv {

Sensor2020BSI::Sensor2020BSI(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm)
    : Sensor(sensorId, cameraModel, camera, comm),
      m_postProcessing(std::make_shared<ImageAlgorithm2020Descrambler>(*this)),
      m_subfCorrection(std::make_unique<SensorGSENSE2020SubframeAdjustment>(*this))
{
}

Sensor2020BSI::~Sensor2020BSI() = default;

void Sensor2020BSI::initialize()
{
    Sensor::initialize();
    const auto warn = [this](const std::string& what) {
        return [this, what](EStatusCode, const std::string& text) { log(logging::eWARN, what + "\r\n" + text); };
    };
    handlePromise(querySetting(UseOverscan), warn("Could not retrieve overscan setting from camera"));
    handlePromise(querySetting(UseOnChipBinning), warn("Could not retrieve on-chip binning setting from camera"));
    updateBuffer();
}

void Sensor2020BSI::updateBuffer()
{
    const Info info = getInfo();
    const size_t pixels = 2 * size_t(info.pixelsX) * size_t(info.pixelsY);
    auto image = std::make_shared<ImageExt>(ImageBuffer::newBuffer(pixels));
    {
        std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
        m_pImage = image;
    }
    m_postProcessing->setScratchBuffer(ImageBuffer::newBuffer(pixels));
}

IPromisePtr Sensor2020BSI::setSubframe(const TSubframe& subframe)
{
    if (subframe.binX != subframe.binY)
        return Promise::Completed(IPromise::Error, InvalidParameter, "BC2020 does not support asymmetric binning.");
    return requestSubframe(subframe, m_subfCorrection.get(), true);
}

} // namespace kv
