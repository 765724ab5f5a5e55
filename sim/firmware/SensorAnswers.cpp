/*
 * Answers request frames addressed to one sensor of a simulated camera. answer looks up the
 * virtual sensor, dispatches on the body type, and each handler decodes its body through
 * FrameCodec, delegates to VirtualSensor and wraps a response body or status in an Outcome. Image
 * delivery keeps state across calls: prepareFrames renders a finished exposure ahead into
 * m_prepared, readOut reuses or composes a frame and hands it to m_transfer, and the packet
 * request handlers serve packets of the frame m_transfer holds. setSubframeExt stores per-sensor
 * MTU pixel limits in m_mtuPixels that later cap packetPixels, and powerCycle resets all three.
 */
#include "firmware/SensorAnswers.h"

#include "firmware/FrameCodec.h"
#include "firmware/Firmware.h"
#include "firmware/ImxGeometry.h"
#include "firmware/VirtualSensor.h"
#include "protocol/bodies/sensor/AccessSensorCalibrationByKeyBody.h"
#include "protocol/bodies/sensor/GetImageMetadataResponseBody.h"
#include "protocol/bodies/sensor/GetPacketsRequestBody.h"
#include "protocol/bodies/sensor/GetSensorCalibrationByKeyRequestBody.h"
#include "protocol/bodies/sensor/GetSensorCalibrationResponseBody.h"
#include "protocol/bodies/sensor/GetSensorInfoResponseBody.h"
#include "protocol/bodies/sensor/GetSensorSettingsRequestBody.h"
#include "protocol/bodies/sensor/GetSensorSettingsResponseBody.h"
#include "protocol/bodies/sensor/GetSubframeResponseBody.h"
#include "protocol/bodies/sensor/PacketRequestExtRequestBody.h"
#include "protocol/bodies/sensor/SetImageChannelsBody.h"
#include "protocol/bodies/sensor/SetSensorCalibrationRequestBody.h"
#include "protocol/bodies/sensor/SetSensorSettingsRequestBody.h"
#include "protocol/bodies/sensor/SetSensorSettingsResponseBody.h"
#include "protocol/bodies/sensor/SetSubframeRequestBody.h"
#include "protocol/bodies/sensor/StartDownloadResponseBody.h"
#include "protocol/bodies/sensor/StartExposureRequestBody.h"
#include "protocol/bodies/sensor/V2SetSubframeRequestBody.h"
#include "protocol/bodies/sensor/V2SetSubframeResponseBody.h"
#include "protocol/frame/KVProtocol.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace kvsim {

using kv::ICamera;
namespace V1 = kv::V1;

namespace {

// Bytes of a datagram that are not pixels: IP and UDP headers, the response
// header and the widest packet id.
constexpr uint32_t c_largestDatagram = 9014;
// Totals 42 bytes, so a 1500-byte MTU leaves (1500 - 42) / 2 = 729 sixteen-bit pixels per
// datagram.
constexpr uint32_t c_datagramOverhead = 20 + 8 + 10 + 4;

std::string formatted(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

} // namespace

// The sensor id is checked before the body type, so an unknown id yields InvalidSensorId even for
// a body type that is not supported.
Outcome SensorAnswers::answer(const RequestFrame& request, TimePoint now)
{
    VirtualSensor* sensor = m_firmware.sensor(request.sensorId);
    if (!sensor)
        return Outcome::error(kv::InvalidSensorId);
    switch (request.bodyType) {
    case kv::GetSensorInfo:
        return sensorInfo(request, *sensor);
    case kv::GetSensorSettings:
        return getSetting(request, *sensor);
    case kv::SetSensorSettings:
        return setSetting(request, *sensor, now);
    case kv::GetSensorCalibration:
        return getCalibration(request, *sensor);
    case kv::SetSensorCalibration:
        return setCalibration(request, *sensor, now);
    case kv::GetHiddenSensorSetting:
        return getHiddenSetting(request, *sensor);
    case kv::SetHiddenSensorSetting:
        return setHiddenSetting(request, *sensor, now);
    case kv::GetSubframe:
        return getSubframe(request, *sensor);
    case kv::SetSubframe:
        return setSubframe(request, *sensor, now);
    case kv::SetSubframeExt:
        return setSubframeExt(request, *sensor, now);
    case kv::StartExposure:
        return startExposure(request, *sensor, now);
    case kv::AbortExposure:
        return abortExposure(request, *sensor, now);
    case kv::StartDownload:
        return startDownload(request, *sensor, now);
    case kv::PacketRequest:
        return packetRequest(request, *sensor);
    case kv::PacketRequestExt:
        return packetRequestExt(request, *sensor, now);
    case kv::GetImageMetadata:
        return imageMetadata(request, *sensor);
    default:
        // GetFrameRequest: whole frames travel only on USB3.
        return Outcome::error(kv::UnsupportedBodyType);
    }
}

Outcome SensorAnswers::sensorInfo(const RequestFrame& request, const VirtualSensor& sensor)
{
    if (request.bodyLength != 0)
        return Outcome::error(kv::InvalidMessageLength);
    const SensorConfig& config = sensor.config();
    auto body = std::make_shared<V1::GetSensorInfoResponseBody>();
    body->setSensorModel(config.modelId);
    body->setPixelsX(config.pixelsX);
    body->setPixelsY(config.pixelsY);
    body->setReadoutChannelCount(config.readoutChannels);
    body->setFilterType(config.filterType);
    body->setFrameType(config.frameType);
    body->setPixelSizeX(config.pixelSizeX);
    body->setPixelSizeY(config.pixelSizeY);
    body->setHasRbiPreflash(config.hasRbiPreflash);
    body->setReserved(config.flag);
    body->setCoolerSetpointMin(config.coolerSetpointMin);
    body->setCoolerSetpointMax(config.coolerSetpointMax);
    body->setMaxBinX(config.maxBinX);
    body->setMaxBinY(config.maxBinY);
    body->setExposurePrecision(config.exposurePrecision);
    body->setMinExposureDuration(config.minExposure);
    return Outcome::ok(body);
}

// FrameCodec::body returns null and sets status when the body cannot be decoded; the response
// echoes the queried setting id next to the value the sensor reports.
Outcome SensorAnswers::getSetting(const RequestFrame& request, const VirtualSensor& sensor)
{
    kv::EStatusCode status = kv::Success;
    const auto query = FrameCodec::body<V1::GetSensorSettingsRequestBody>(request, status);
    if (!query)
        return Outcome::error(status);
    uint16_t value = 0;
    status = sensor.getSetting(query->getSetting(), value);
    if (status != kv::Success)
        return Outcome::error(status);
    auto body = std::make_shared<V1::GetSensorSettingsResponseBody>();
    body->setSetting(query->getSetting());
    body->setValue(value);
    return Outcome::ok(body);
}

// The response echoes the requested value rather than reading it back from the sensor after the
// change.
Outcome SensorAnswers::setSetting(const RequestFrame& request, VirtualSensor& sensor, TimePoint now)
{
    kv::EStatusCode status = kv::Success;
    const auto change = FrameCodec::body<V1::SetSensorSettingsRequestBody>(request, status);
    if (!change)
        return Outcome::error(status);
    status = sensor.setSetting(change->getSetting(), change->getValue(), now);
    if (status != kv::Success)
        return Outcome::error(status);
    auto body = std::make_shared<V1::SetSensorSettingsResponseBody>();
    body->setSetting(change->getSetting());
    body->setValue(change->getValue());
    return Outcome::ok(body);
}

// The body is decoded only so a malformed request is rejected; its contents are not used, and the
// whole calibration is returned.
Outcome SensorAnswers::getCalibration(const RequestFrame& request, const VirtualSensor& sensor)
{
    kv::EStatusCode status = kv::Success;
    if (!FrameCodec::body<V1::GetSensorSettingsRequestBody>(request, status))
        return Outcome::error(status);
    kv::ISensor::Calibration calibration;
    status = sensor.getCalibration(calibration);
    if (status != kv::Success)
        return Outcome::error(status);
    auto body = std::make_shared<V1::GetSensorCalibrationResponseBody>();
    body->setCalibration(calibration);
    return Outcome::ok(body);
}

// The reply is only the status that the sensor's setCalibration returns, with no response body.
Outcome SensorAnswers::setCalibration(const RequestFrame& request, VirtualSensor& sensor, TimePoint now)
{
    kv::EStatusCode status = kv::Success;
    const auto change = FrameCodec::body<V1::SetSensorCalibrationRequestBody>(request, status);
    if (!change)
        return Outcome::error(status);
    return Outcome::error(sensor.setCalibration(change->getCalibration(), change->getSaveToEeprom(), now));
}

// Hidden settings are the sensor's key/subkey calibration values; key and subkey are echoed so the
// client can match the reply.
Outcome SensorAnswers::getHiddenSetting(const RequestFrame& request, const VirtualSensor& sensor)
{
    kv::EStatusCode status = kv::Success;
    const auto query = FrameCodec::body<V1::GetSensorCalibrationByKeyRequestBody>(request, status);
    if (!query)
        return Outcome::error(status);
    uint32_t value = 0;
    status = sensor.getCalibration(query->getKey(), query->getSubKey(), value);
    if (status != kv::Success)
        return Outcome::error(status);
    auto body = std::make_shared<V1::GetSensorCalibrationByKeyResponseBody>();
    body->setKey(query->getKey());
    body->setSubKey(query->getSubKey());
    body->setValue(value);
    return Outcome::ok(body);
}

Outcome SensorAnswers::setHiddenSetting(const RequestFrame& request, VirtualSensor& sensor, TimePoint now)
{
    kv::EStatusCode status = kv::Success;
    const auto change = FrameCodec::body<V1::SetSensorCalibrationByKeyRequestBody>(request, status);
    if (!change)
        return Outcome::error(status);
    status = sensor.setCalibration(change->getKey(), change->getSubKey(), change->getValue(), now);
    if (status != kv::Success)
        return Outcome::error(status);
    auto body = std::make_shared<V1::SetSensorCalibrationByKeyResponseBody>();
    body->setKey(change->getKey());
    body->setSubKey(change->getSubKey());
    body->setValue(change->getValue());
    return Outcome::ok(body);
}

// Takes no body and reports the sensor's current subframe record as stored.
Outcome SensorAnswers::getSubframe(const RequestFrame& request, const VirtualSensor& sensor)
{
    if (request.bodyLength != 0)
        return Outcome::error(kv::InvalidMessageLength);
    const SubframeRecord& s = sensor.subframe();
    auto body = std::make_shared<V1::GetSubframeResponseBody>();
    body->setXOffset(s.x);
    body->setYOffset(s.y);
    body->setXSize(s.width);
    body->setYSize(s.height);
    body->setBinX(s.binX);
    body->setBinY(s.binY);
    return Outcome::ok(body);
}

// Unlike setSubframeExt, computes no packet layout and leaves any MTU limit recorded for the
// sensor unchanged.
Outcome SensorAnswers::setSubframe(const RequestFrame& request, VirtualSensor& sensor, TimePoint now)
{
    kv::EStatusCode status = kv::Success;
    const auto change = FrameCodec::body<V1::SetSubframeRequestBody>(request, status);
    if (!change)
        return Outcome::error(status);
    return Outcome::error(sensor.setSubframe({change->getXOffset(), change->getYOffset(), change->getXSize(),
                                              change->getYSize(), change->getBinX(), change->getBinY()},
                                             now));
}

// Works out the packet layout first and applies the subframe only if the packet count fits the
// 16-bit response field, so a rejected request leaves the sensor unchanged. Example without
// streaming: MTU 1500 gives 729 pixels; with a configured packet size of 512 and a 100x100 window,
// 10000 pixels need ceil(10000 / 512) = 20 packets of 1024 bytes.
Outcome SensorAnswers::setSubframeExt(const RequestFrame& request, VirtualSensor& sensor, TimePoint now)
{
    kv::EStatusCode status = kv::Success;
    const auto change = FrameCodec::body<kv::V2::SetSubframeRequestBody>(request, status);
    if (!change)
        return Outcome::error(status);
    const SubframeRecord subframe{change->getXOffset(), change->getYOffset(), change->getXSize(),
                                  change->getYSize(),   change->getBinX(),    change->getBinY()};
    uint64_t packetCount = 0;
    uint32_t packetBytes = 0, mtuPixels = 0;
    if (streams(sensor)) {
        // Whole lines, each cut into packets at the line offset (a packet past a narrow
        // line's end holds no pixels); the camera reads the window unbinned.
        const ImxGeometry g = *ImxGeometry::of(sensor.config().name, m_firmware.config().firmwareRevision);
        // Widened to 64 bits so a large height times packets per line cannot wrap before the
        // 0xFFFF check.
        packetCount = uint64_t(g.packetsPerLine) * subframe.height;
        packetBytes = 2 * g.largestPacket(subframe.width);
    } else {
        // Caps the client's MTU at the largest datagram.
        const uint32_t datagram = std::min(change->getMTU(), c_largestDatagram);
        // The datagram must leave more than two bytes past the overhead, and a zero-sized window
        // is rejected because it would give zero packets.
        if (datagram <= c_datagramOverhead + 2 || subframe.width == 0 || subframe.height == 0)
            return Outcome::error(kv::InvalidParameter);
        mtuPixels = (datagram - c_datagramOverhead) / 2;
        // A configured packet size of 0 is raised to 1 so the division below cannot be by zero,
        // then capped by what one datagram holds.
        const uint32_t pixels = std::min(std::max<uint32_t>(m_firmware.config().images.packetPixels, 1), mtuPixels);
        packetCount = (uint64_t(subframe.width) * subframe.height + pixels - 1) / pixels;
        packetBytes = 2 * pixels;
    }
    // Larger counts would be truncated by the uint16_t cast below.
    if (packetCount > 0xFFFF)
        return Outcome::error(kv::InvalidParameter);
    status = sensor.setSubframe(subframe, now);
    if (status != kv::Success)
        return Outcome::error(status);
    // Only the datagram path sets mtuPixels, so a streaming sensor keeps whatever limit was
    // recorded before.
    if (mtuPixels)
        m_mtuPixels[sensor.id()] = mtuPixels;
    auto body = std::make_shared<kv::V2::SetSubframeResponseBody>();
    body->setPacketCount(static_cast<uint16_t>(packetCount));
    body->setPacketSize(static_cast<uint16_t>(packetBytes));
    return Outcome::ok(body);
}

// Copies the request flags into an ExposureRequest; the body's readout channels become the
// exposure's readoutMode, and the reply is the sensor's status only.
Outcome SensorAnswers::startExposure(const RequestFrame& request, VirtualSensor& sensor, TimePoint now)
{
    kv::EStatusCode status = kv::Success;
    const auto start = FrameCodec::body<V1::StartExposureRequestBody>(request, status);
    if (!start)
        return Outcome::error(status);
    ExposureRequest exposure;
    exposure.duration = start->getDuration();
    exposure.lightFrame = start->getIsLightFrame();
    exposure.externalTrigger = start->getIsTriggerMode();
    exposure.rbiPreflash = start->getIsRbiEnabled();
    exposure.readoutMode = start->getReadoutChannels();
    return Outcome::error(sensor.startExposure(exposure, now));
}

// Takes no body; the reply is the status from the sensor's abortExposure.
Outcome SensorAnswers::abortExposure(const RequestFrame& request, VirtualSensor& sensor, TimePoint now)
{
    if (request.bodyLength != 0)
        return Outcome::error(kv::InvalidMessageLength);
    return Outcome::error(sensor.abortExposure(now));
}

// Takes no body; the response carries the frame's image metadata record, and message-transfer
// frames also bring their image data in the same outcome.
Outcome SensorAnswers::startDownload(const RequestFrame& request, VirtualSensor& sensor, TimePoint now)
{
    if (request.bodyLength != 0)
        return Outcome::error(kv::InvalidMessageLength);
    const CameraFramePtr frame = readOut(sensor, now);
    if (!frame)
        return Outcome::error(kv::ImageNotAvailable);
    auto body = std::make_shared<V1::StartDownloadResponseBody>();
    body->setImageMetadata(frame->record);
    Outcome outcome = Outcome::ok(body);
    // Packets as response frames follow at once (or the whole frame as one,
    // behind a USB3 bridge); a streaming camera waits to be asked.
    if (frame->transfer == CameraFrame::Transfer::Message && m_firmware.config().images.wholeFrame)
        outcome.images = m_transfer.wholeFrame(frame, request.footerType, request.sequence);
    else if (frame->transfer == CameraFrame::Transfer::Message)
        outcome.images = m_transfer.packetFrames(frame, kv::PacketRequest, request.footerType, request.sequence,
                                                 ImageTransfer::allPackets(*frame));
    // For a Stream frame no images are attached; its data is fetched later through
    // packetRequestExt.
    return outcome;
}

// Serves only a frame m_transfer already holds for this sensor and never reads one out, so it
// fails with ImageNotAvailable before startDownload.
Outcome SensorAnswers::packetRequest(const RequestFrame& request, const VirtualSensor& sensor)
{
    kv::EStatusCode status = kv::Success;
    const auto ask = FrameCodec::body<V1::GetPacketsRequestBody>(request, status);
    if (!ask)
        return Outcome::error(status);
    const CameraFramePtr frame = m_transfer.frame(sensor.id());
    if (!frame)
        return Outcome::error(kv::ImageNotAvailable);
    // The requested packet ids are passed on as listed, in the request's order.
    const std::vector<uint32_t> ids(ask->getPacketList().begin(), ask->getPacketList().end());
    Outcome outcome = Outcome::none();
    outcome.images = m_transfer.packetFrames(frame, kv::PacketRequest, request.footerType, request.sequence, ids);
    return outcome;
}

// Unlike packetRequest, reads out a ready image when none is held, and answers with an empty
// outcome instead of an error when there is still no frame.
Outcome SensorAnswers::packetRequestExt(const RequestFrame& request, VirtualSensor& sensor, TimePoint now)
{
    // Each record has a fixed length, so any remainder means a truncated record; an empty body
    // passes this check.
    if (request.bodyLength % kv::V2::PacketRequestExtRequestBody::c_recordLength != 0)
        return Outcome::error(kv::InvalidMessageLength);
    kv::V2::PacketRequestExtRequestBody ask;
    ask.setFromBuffer(reinterpret_cast<const uint8_t*>(request.body->data), request.bodyLength);
    CameraFramePtr frame = m_transfer.frame(sensor.id());
    // A finished image nobody started to download is sent when asked for.
    if (!frame)
        frame = readOut(sensor, now);
    Outcome outcome = Outcome::none();
    if (!frame)
        return outcome;
    std::vector<ImageTransfer::Range> ranges;
    for (const kv::V2::TPacketRequest& range : ask.getPacketList()) {
        // Copied out of the packed record, whose fields are not aligned.
        const uint32_t first = range.offset;
        const uint32_t count = range.count;
        ranges.emplace_back(first, count);
    }
    // Stream frames are answered as raw datagrams by range; message frames have their ranges
    // expanded to packet ids.
    if (frame->transfer == CameraFrame::Transfer::Stream) {
        outcome.images = m_transfer.streamDatagrams(frame, ranges);
    } else {
        std::vector<uint32_t> ids;
        for (const auto& range : ranges) {
            // Computed in 64 bits so offset plus count cannot wrap, and clipped to the frame:
            // offset 10, count 5 on a 12-packet frame gives ids 10 and 11.
            const uint64_t end = std::min<uint64_t>(uint64_t(range.first) + range.second, frame->packetCount);
            for (uint64_t id = range.first; id < end; ++id)
                ids.push_back(static_cast<uint32_t>(id));
        }
        outcome.images =
            m_transfer.packetFrames(frame, kv::PacketRequestExt, request.footerType, request.sequence, ids);
    }
    return outcome;
}

// The capability is checked before the body length, so a camera without metadata keys reports
// FeatureNotSupported even for a malformed request.
Outcome SensorAnswers::imageMetadata(const RequestFrame& request, const VirtualSensor& sensor)
{
    if (!m_firmware.capability(ICamera::eSupportsMetadataKeys))
        return Outcome::error(kv::FeatureNotSupported);
    if (request.bodyLength != 0)
        return Outcome::error(kv::InvalidMessageLength);
    // Returns the metadata of the frame currently held for this sensor, so it needs a prior
    // download.
    const CameraFramePtr frame = m_transfer.frame(sensor.id());
    if (!frame)
        return Outcome::error(kv::ImageNotAvailable);
    auto body = std::make_shared<V1::GetImageMetadataResponseBody>();
    body->setMetadata(frame->metadataText);
    return Outcome::ok(body);
}

// The body is copied raw into the channel struct; bodies shorter than it are ignored without a
// status, and longer ones (the pad byte) have their tail dropped.
Outcome SensorAnswers::answerImageChannels(const RequestFrame& request)
{
    // The frame ends in a pad byte.
    V1::SetImageChannelsBody channels;
    if (request.bodyLength < sizeof(channels))
        return Outcome::none();
    std::memcpy(&channels, request.body->data, sizeof(channels));
    m_transfer.setChannels(channels);
    return Outcome::ok();
}

// Drops the held frames, the prepared frames and the MTU limits, so nothing from before the power
// cycle can be downloaded or shape packets afterwards.
void SensorAnswers::powerCycle()
{
    m_transfer = ImageTransfer();
    m_prepared.clear();
    m_mtuPixels.clear();
}

// Both a known IMX geometry for this sensor name and firmware revision and the fibre transfer
// capability are needed; setSubframeExt relies on the first when it dereferences ImxGeometry::of.
bool SensorAnswers::streams(const VirtualSensor& sensor) const
{
    return ImxGeometry::of(sensor.config().name, m_firmware.config().firmwareRevision).has_value() &&
           m_firmware.capability(ICamera::eSupportsFibreXferProtocol);
}

// A configured width overrides the protocol: 4 stays 4 and any other value gives 2; without one,
// the protocol revision's extended packet id feature decides.
uint8_t SensorAnswers::packetIdBytes() const
{
    if (m_firmware.config().images.packetIdBytes)
        return *m_firmware.config().images.packetIdBytes == 4 ? 4 : 2;
    return kv::Protocol(m_firmware.protocolRevision()).getFeatureSupported(kv::Protocol::ExtendedPacketId) ? 4 : 2;
}

// The configured packet size, raised to at least 1, capped by any MTU limit setSubframeExt stored:
// config 1024 with a 729 limit gives 729, config 0 with no limit gives 1.
uint32_t SensorAnswers::packetPixels(uint8_t sensorId) const
{
    uint32_t pixels = std::max<uint32_t>(m_firmware.config().images.packetPixels, 1);
    const auto it = m_mtuPixels.find(sensorId);
    if (it != m_mtuPixels.end())
        pixels = std::min(pixels, it->second);
    return pixels;
}

// Builds records of key, \x01, a one-letter type, the value, then \x02; the default keys come
// first and configured keys are appended after them, so a configured key with a default name
// appears twice.
std::string SensorAnswers::metadataText(const VirtualSensor& sensor, const ExposureRecord& exposure,
                                        TimePoint now) const
{
    std::string text;
    const auto add = [&text](const std::string& key, char type, const std::string& value) {
        text += key;
        text += '\x01';
        text += type;
        text += value;
        text += '\x02';
    };
    if (m_firmware.config().images.defaultMetadataKeys) {
        // If the gain read fails the value stays 0 and is reported as 0.
        uint16_t gain = 0;
        sensor.getSetting(kv::ISensor::AnalogGain0, gain);
        add("ExposureTime", 'F', formatted(exposure.request.duration));
        add("SensorTemperature", 'F', formatted(m_firmware.cooler().sensorTemperature(now)));
        add("Gain", 'I', std::to_string(gain));
        add("ReadoutMode", 'I', std::to_string(exposure.request.readoutMode));
        add("ExposureNumber", 'I', std::to_string(exposure.number));
        add("LightFrame", 'B', exposure.request.lightFrame ? "1" : "0");
        add("Serial", 'S', m_firmware.serialText());
    }
    for (const MetadataKeyConfig& key : m_firmware.config().images.metadataKeys)
        add(key.key, key.type, key.value);
    return text;
}

// Renders each sensor's finished single exposure ahead of its download, skipping sensors that are
// not ready, are in a continuous run, or already have a frame for the same exposure number.
void SensorAnswers::prepareFrames(TimePoint now)
{
    m_prepared.resize(m_firmware.sensorCount());
    for (size_t id = 0; id < m_firmware.sensorCount(); ++id) {
        // Assumes every id below sensorCount names a sensor.
        VirtualSensor& sensor = *m_firmware.sensor(id);
        // A continuous run's frame is rendered when it is handed out: which one that is depends on the time.
        if (sensor.state(now) != kv::ISensor::ReadyToDownload || !sensor.lastExposure() ||
            sensor.continuousCounts(now).running)
            continue;
        Prepared& prepared = m_prepared[id];
        if (prepared.frame && prepared.exposure == sensor.lastExposure()->number)
            continue;
        // Overscan and packet size are recorded with the frame so readOut can tell whether the
        // prepared frame still matches the current settings.
        uint16_t overscan = 0;
        sensor.getSetting(kv::ISensor::UseOverscan, overscan);
        prepared.exposure = sensor.lastExposure()->number;
        prepared.overscan = overscan != 0;
        prepared.packetPixels = packetPixels(sensor.id());
        prepared.frame = composeFrame(sensor, now);
    }
}

// Returns the frame to download, already numbered and held by m_transfer, or null when no finished
// exposure exists or composition fails; frame ids count up across all sensors.
CameraFramePtr SensorAnswers::readOut(VirtualSensor& sensor, TimePoint now)
{
    if (sensor.state(now) != kv::ISensor::ReadyToDownload || !sensor.lastExposure())
        return nullptr;
    CameraFramePtr frame;
    // In a continuous run the sensor's download is started before composing, so the frame shows
    // the exposure that download selects.
    if (sensor.continuousCounts(now).running) {
        // The newest finished frame; the ones it overwrote are counted as dropped.
        if (sensor.startDownload(now) != kv::Success)
            return nullptr;
        frame = composeFrame(sensor, now);
        if (!frame)
            return nullptr;
        frame->id = ++m_framesReadOut;
        m_transfer.hold(frame);
        return frame;
    }
    // A prepared frame is reused only while exposure number, overscan and packet size all match.
    if (sensor.id() < m_prepared.size()) {
        Prepared& prepared = m_prepared[sensor.id()];
        uint16_t overscan = 0;
        sensor.getSetting(kv::ISensor::UseOverscan, overscan);
        // Only while nothing that shapes the frame has changed since.
        if (prepared.frame && prepared.exposure == sensor.lastExposure()->number &&
            prepared.overscan == (overscan != 0) && prepared.packetPixels == packetPixels(sensor.id()))
            frame = prepared.frame;
        // The slot is cleared whether or not it was used, so a prepared frame is handed out at
        // most once.
        prepared = Prepared();
    }
    if (!frame)
        frame = composeFrame(sensor, now);
    if (!frame)
        return nullptr;
    sensor.startDownload(now);
    frame->id = ++m_framesReadOut;
    m_transfer.hold(frame);
    return frame;
}

// Collects everything that shapes the image into a FrameContext and composes it; callers have
// checked that lastExposure is set before calling.
CameraFramePtr SensorAnswers::composeFrame(VirtualSensor& sensor, TimePoint now)
{
    const SensorConfig& config = sensor.config();
    FrameContext context;
    context.sensor = &config;
    context.sensorId = sensor.id();
    context.exposure = *sensor.lastExposure();
    uint16_t overscan = 0;
    sensor.getSetting(kv::ISensor::UseOverscan, overscan);
    context.overscan = overscan != 0;
    context.imx = ImxGeometry::of(config.name, m_firmware.config().firmwareRevision);
    context.stream = streams(sensor);
    context.recordV2 = m_firmware.capability(ICamera::eSupportsExtendedStartDownload);
    context.packetPixels = packetPixels(sensor.id());
    context.wholeFrame = m_firmware.config().images.wholeFrame;
    context.packetIdBytes = packetIdBytes();
    // Bit 1 of the sensor's flag: an injector pads every streamed packet.
    context.injectorPadding = (config.flag & 0x02) ? 6 : 0;
    // A calibration gain of zero or below is replaced by 1.0.
    context.eGain = config.calibration.eGain > 0.0f ? config.calibration.eGain : 1.0f;
    context.metadataText = metadataText(sensor, context.exposure, now);
    context.source = m_firmware.imageSource().get();
    // An invalid_argument from composition becomes null, which startDownload reports as
    // ImageNotAvailable and packetRequestExt as an empty outcome.
    try {
        return CameraFrame::compose(context);
    } catch (const std::invalid_argument&) {
        return nullptr;
    }
}

} // namespace kvsim
