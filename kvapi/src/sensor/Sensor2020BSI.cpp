/*
 * Drives a GSENSE2020 sensor on top of the generic Sensor. The constructor wires a descrambler and
 * a subframe adjustment to this sensor. initialize runs the base queries, then reads two settings
 * and sizes the image from the reported description. setSubframe checks binning before the
 * adjusted request goes out. A download reads a raw header and then the whole frame into the
 * cached image, and descrambles it in place.
 */
#include "sensor/Sensor2020BSI.h"

#include "image/ImageAlgorithm2020Descrambler.h"
#include "image/ImageExt.h"
#include "logging/LogMessage.h"
#include "protocol/bodies/sensor/StartDownloadResponseBody.h"
#include "protocol/frame/Message.h"
#include "transport/Comm.h"
#include "transport/FtdiTypes.h"
#include "transport/MessageContext.h"
#include "sensor/SensorSubframeAdjustments.h"
#include "transport/Promise.h"

#include <cstdint>
#include <stdexcept>
#include <string>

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
    // Runs first so that getInfo holds the description updateBuffer sizes from; its failures
    // throw, while the two setting queries below only log a warning.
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
    // Two values per pixel: a 2048 × 2048 sensor gives 8,388,608 values, each read as 16 bits
    // further down.
    const size_t pixels = 2 * size_t(info.pixelsX) * size_t(info.pixelsY);
    auto image = std::make_shared<ImageExt>(ImageBuffer::newBuffer(pixels));
    cache(&Values::image, image);
    // The descrambler gets a scratch frame of the same size, which it uses while rearranging the
    // image.
    m_postProcessing->setScratchBuffer(ImageBuffer::newBuffer(pixels));
}

IPromisePtr Sensor2020BSI::setSubframe(const TSubframe& subframe)
{
    // A request with binX 2 and binY 1 completes at once with InvalidParameter; the camera is
    // never asked.
    if (subframe.binX != subframe.binY)
        return Promise::Completed(IPromise::Error, InvalidParameter, "BC2020 does not support asymmetric binning.");
    return requestSubframe(subframe, m_subfCorrection.get(), true);
}

bool Sensor2020BSI::onStartDownload(const Message& response, const EndpointPtr& sender,
                                    const MessageContextPtr& context)
{
    if (!response.getHeader())
        fail("Invalid message structure.");
    const auto body = response.getTypedBody<V1::StartDownloadResponseBody>();
    const IImageMetadataPtr metadata = body ? body->getImageMetadata() : nullptr;
    const ImageExtPtr image = std::dynamic_pointer_cast<ImageExt>(cached(&Values::image));
    if (!image)
        fail("Invalid image version allocated");
    const bool continuous = getSetting(ContinuousExposure) != 0;
    image->setImageMetadata(metadata);
    image->setStartTimestamp(getExposureStartTimestamp(), !continuous);
    const PromisePtr promise = context ? context->getPromise() : nullptr;
    // Marks the download on the sensor and its transport until this method returns or throws.
    const DownloadMark downloading(*this);
    try {
        const ImageBufferPtr buffer = image->getBuffer();
        const size_t room = buffer ? buffer->length * sizeof(uint16_t) : 0;
        // The bridge moves whole 32-bit words: the header arrives as 12 bytes.
        if (room < roundUp4(10))
            throw std::runtime_error("No image buffer for the frame");
        auto* bytes = reinterpret_cast<unsigned char*>(buffer->data);
        size_t length = 10;
        // Header layout as checked: byte 0 is the 0xA5 start mark and byte 1 echoes
        // GetFrameRequest. Bytes 6–9 carry the frame length little-endian, so 00 10 00 00 reads as
        // 4096.
        getComm().readRaw(sender, bytes, length);
        if (bytes[0] != 0xA5)
            throw std::runtime_error("Invalid SOH from camera");
        if (bytes[1] != GetFrameRequest)
            throw std::runtime_error("Invalid response from camera");
        // Reuses `length`, which now holds the frame size for the second read into the same
        // buffer.
        length = size_t(bytes[6]) | size_t(bytes[7]) << 8 | size_t(bytes[8]) << 16 | size_t(bytes[9]) << 24;
        // The camera's word for the length must fit the image it is read into,
        // as the bridge rounds it; nothing is read otherwise.
        if (length > UINT32_MAX - 3 || roundUp4(static_cast<uint32_t>(length)) > room)
            throw std::runtime_error("The camera announced a frame of " + std::to_string(length) +
                                     " bytes, larger than the image buffer of " + std::to_string(room) + " bytes");
        // A frame that comes up short fails here (the transport throws) rather
        // than leaving the last frame's pixels in place.
        getComm().readRaw(sender, bytes, length);
        // Rearranges the pixels in place within the cached image.
        m_postProcessing->process(image);
    } catch (const std::exception& e) {
        if (promise)
            promise->setError(e.what(), true);
        // The promise already carries the error text at this point.
        return false;
    }
    // In continuous mode the next frame's start is taken as the moment this one finished reading.
    if (continuous)
        cache(&Values::exposureStart, std::chrono::system_clock::now());
    return true;
}

} // namespace kv
