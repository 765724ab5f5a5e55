// A sensor's image download: the StartDownload answer, the processor of
// each download, a lost answer's recovery, the image and the statistics.
// Part of class Sensor.
#include "sensor/Sensor.h"

#include <kvapi/kvapi_download.h>

#include "download/ImageProcessor.h"
#include "image/ImageMetadata.h"
#include "logging/LogMessage.h"
#include "protocol/bodies/sensor/StartDownloadResponseBody.h"
#include "protocol/frame/Message.h"
#include "sensor/PostProcessing.h"
#include "transport/Comm.h"
#include "transport/MessageContext.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace kv {

// The header is checked before ownership, so a StartDownload answer without a header fails here
// whoever it was meant for. After the image is received, the method returns false.
bool Sensor::onStartDownload(const Message& response, const EndpointPtr& sender, const MessageContextPtr& context)
{
    if (!response.getHeader())
        fail("Invalid message structure.");
    if (!isThisSensor(response, sender))
        return false;
    const auto body = response.getTypedBody<V1::StartDownloadResponseBody>();
    const IImageMetadataPtr metadata = body ? body->getImageMetadata() : nullptr;
    if (!metadata)
        fail("Invalid message structure.");
    // No lost-answer details are passed: this is the camera's own answer.
    receiveImage(metadata, context, nullptr);
    return false;
}

// Replaces the previous processor with a fresh one for each download. The swap is done under the
// values mutex, and the old handler is unregistered outside it.
void Sensor::receiveImage(const IImageMetadataPtr& metadata, const MessageContextPtr& context, const LostAnswer* lost)
{
    IImageProcessorPtr previous;
    uint32_t announcedCount = 0;
    uint32_t announcedSize = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
        // A download that ended, completed or failed, makes way for the next.
        if (m_values.imageProcessor && m_values.imageProcessor->getXferInProgress())
            fail("Image download in progress");
        previous = std::move(m_values.imageProcessor);
        // The packet count and size announced by the last extended SetSubframe answer go to the
        // new processor; 0 means none was announced.
        announcedCount = m_values.announcedPacketCount;
        announcedSize = m_values.announcedPacketSize;
    }
    if (previous)
        getComm().unregisterHandler(previous.get());

    auto processor = std::make_shared<ImageProcessor>(context, metadata, *this, getCamera(), getComm());
    processor->setAnnouncedPackets(announcedCount, announcedSize);
    prepareDownload(*processor, getPostProcessing(*this), lost);
    // In progress from here: a second answer meanwhile is refused.
    processor->setXferInProgress(true);
    // The processor is cached before it is registered with the transport.
    cache(&Values::imageProcessor, processor);
    getComm().registerHandler(processor.get());
    // Held until the function returns, covering the whole packet reception.
    const DownloadMark downloading(*this);
    try {
        processor->receivePackets();
    } catch (...) {
        // A failed reception clears the flag, so the next StartDownload answer is not refused, and
        // then rethrows.
        processor->setXferInProgress(false);
        throw;
    }
}

// Shared by both receiveImage versions: stamps the exposure start, passes on a lost answer's
// status and text, and sets and caches the post-processing chain.
void Sensor::prepareDownload(IImageProcessor& processor, const IImageAlgorithmList& chain, const LostAnswer* lost)
{
    processor.setExpTimestamp(getExposureStartTimestamp());
    if (lost)
        processor.setAnswerLost(lost->refusal, lost->text);
    processor.setPostProcessing(chain);
    cache(&Values::postProcessing, chain);
}

// Recovers only a StartDownload whose answer went missing (Success) or whose repeat was refused
// with ImageNotAvailable. Any other request or status returns false, and so does a sensor without
// an expected record, such as the 4040 class.
bool Sensor::recoverLostAnswer(const MessageContextPtr& context, EStatusCode refusal)
{
    const MessagePtr request = context ? context->getRequest() : nullptr;
    if (!request || request->getBodyType() != StartDownload)
        return false;
    // "No image ready" is what a camera says once it has handed its image out.
    if (refusal != EStatusCode::Success && refusal != EStatusCode::ImageNotAvailable)
        return false;
    const IImageMetadataPtr record = expectedDownloadRecord();
    if (!record)
        return false;
    LostAnswer lost;
    lost.refusal = refusal;
    // A refusal carries its number and error text; for example, code 7 gives "Encountered an API
    // error (7)" followed by the error string. A lost answer has no text.
    if (refusal != EStatusCode::Success)
        lost.text = "Encountered an API error (" + std::to_string(static_cast<uint32_t>(refusal)) + ")\n" +
                    errors::getErrorString(refusal);
    log(logging::eWARN, refusal == EStatusCode::Success
                            ? "StartDownload answer lost; its image follows: received with the record expected"
                            : "StartDownload sent again was refused (" +
                                  std::to_string(static_cast<uint32_t>(refusal)) +
                                  "): the first was carried out; its image is asked for with the record expected");
    // The camera carried the StartDownload out: it holds no exposure any more.
    m_exposurePending.store(false);
    receiveImage(record, context, &lost);
    return true;
}

// Builds the record a StartDownload answer would have carried from the camera subframe, the last
// exposure duration and the legacy eGain, all read together under the mutex.
IImageMetadataPtr Sensor::expectedDownloadRecord()
{
    TSubframe frame;
    float seconds = 0.0f;
    float eGain = 0.0f;
    {
        std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
        frame = m_values.cameraSubframe;
        seconds = m_values.lastExposureOptions.duration;
        eGain = m_values.legacyCalibration.eGain;
    }
    // Width and height must be 1 to 65535, whichever record is built. An empty or larger frame
    // gives no record, and so no recovery.
    if (frame.width <= 0 || frame.height <= 0 || frame.width > 0xFFFF || frame.height > 0xFFFF)
        return nullptr;
    const uint32_t binX = static_cast<uint32_t>(std::max(frame.binX, 1));
    const uint32_t binY = static_cast<uint32_t>(std::max(frame.binY, 1));
    if (getCamera().getCapability(ICamera::eSupportsExtendedStartDownload)) {
        auto record = std::make_shared<TImageMetadataV2>();
        TImageMetadataV2::TLayerMetadata layer;
        layer.setWidth(static_cast<uint32_t>(frame.width));
        layer.setHeight(static_cast<uint32_t>(frame.height));
        layer.setBinX(binX);
        layer.setBinY(binY);
        layer.setEGain(eGain);
        layer.setExposureDuration(seconds);
        // The exposure window is the duration in milliseconds, rounded, with negatives taken as 0:
        // 2.5 s gives 2500, and -1 s gives 0.
        layer.setExposureWindow(static_cast<uint32_t>(std::lround(std::max(0.0f, seconds) * 1000.0f)));
        record->setLayers({layer});
        return record;
    }
    auto record = std::make_shared<TImageMetadataV1>();
    record->setFrameXSize(static_cast<uint16_t>(frame.width));
    record->setFrameYSize(static_cast<uint16_t>(frame.height));
    record->setEGain(eGain);
    // The packets tell their size.
    record->setMaxPacketSize(0);
    record->setExposureDuration(seconds);
    return record;
}

void Sensor::setImage(ImagePtr image)
{
    cache(&Values::image, std::move(image));
}

void Sensor::queueImgForWrite(ImagePtr)
{
    // No image writer in this library: nothing is kept.
}

// The base sensor reports no stream line offset.
uint32_t Sensor::getStreamLineOffset()
{
    return 0;
}

void Sensor::setDownloadStatistics(const DownloadStatistics& statistics)
{
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    m_values.downloadStatistics = statistics;
    m_values.hasDownloadStatistics = true;
}

// Returns false until setDownloadStatistics has run once; the copy is made either way.
bool Sensor::getDownloadStatistics(DownloadStatistics& statistics)
{
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    statistics = m_values.downloadStatistics;
    return m_values.hasDownloadStatistics;
}

DownloadStatistics Sensor::getDownloadStatistics()
{
    return cached(&Values::downloadStatistics);
}

IImageProcessorPtr Sensor::getImageProcessor()
{
    return cached(&Values::imageProcessor);
}

// Returns false for any ISensor that is not this library's Sensor or has no statistics yet.
// Otherwise it copies each field to the public structure.
bool getDownloadStatistics(ISensor* sensor, TDownloadStatistics& out)
{
    auto* own = dynamic_cast<Sensor*>(sensor);
    DownloadStatistics statistics;
    if (own == nullptr || !own->getDownloadStatistics(statistics))
        return false;
    out.packetsExpected = statistics.packetsExpected;
    out.packetsReceived = statistics.packetsReceived;
    out.duplicates = statistics.duplicates;
    out.discarded = statistics.discarded;
    out.packetsRerequested = statistics.packetsRerequested;
    out.requestRounds = statistics.requestRounds;
    out.recoveredStartDownloads = statistics.recoveredStartDownloads;
    out.bytes = statistics.bytes;
    // The duration is passed as its raw tick count.
    out.durationMicroseconds = static_cast<uint64_t>(statistics.duration.count());
    out.complete = statistics.complete;
    return true;
}

} // namespace kv
