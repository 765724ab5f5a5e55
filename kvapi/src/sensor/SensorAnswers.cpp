// A sensor's answers: the dispatch of its transport's responses and what
// each one stores. Part of class Sensor.
#include "sensor/Sensor.h"

#include "KVSerialNumbers/SerialNumbers.h"
#include "protocol/bodies/sensor/AccessSensorCalibrationByKeyBody.h"
#include "protocol/bodies/sensor/GetImageMetadataResponseBody.h"
#include "protocol/bodies/sensor/GetSensorCalibrationResponseBody.h"
#include "protocol/bodies/sensor/GetSensorInfoResponseBody.h"
#include "protocol/bodies/sensor/GetSensorSettingsResponseBody.h"
#include "protocol/bodies/sensor/GetSubframeResponseBody.h"
#include "protocol/bodies/sensor/SetSensorSettingsResponseBody.h"
#include "protocol/bodies/sensor/V2SetSubframeResponseBody.h"
#include "protocol/frame/Endpoint.h"
#include "protocol/frame/Message.h"
#include "sensor/SensorModels.h"

#include <algorithm>
#include <mutex>

namespace kv {

// Routes each answer by its body type. True means this sensor took the answer; false leaves it for
// other handlers, and unknown types return false.
bool Sensor::receiveMessage(const Message& response, EndpointPtr sender, MessageContextPtr context)
{
    switch (response.getBodyType()) {
    case GetSensorInfo: return onGetSensorInfo(response, sender);
    case GetSensorSettings: return onGetSensorSettings(response, sender);
    case SetSensorSettings: return onSetSensorSettings(response, sender);
    case GetSensorCalibration: return onGetSensorCalibration(response, sender);
    // The pending-exposure flag changes only when the answer belongs to this sensor: a
    // StartExposure answer sets it and an AbortExposure answer clears it.
    case StartExposure: {
        const bool mine = onEmptyResponse(response, sender);
        if (mine)
            m_exposurePending.store(true);
        return mine;
    }
    case AbortExposure: {
        const bool mine = onEmptyResponse(response, sender);
        if (mine)
            m_exposurePending.store(false);
        return mine;
    }
    // These answers carry nothing to store; only their ownership is checked, and Disconnect
    // changes no state.
    case SetSensorCalibration:
    case ShutterControl:
    case Disconnect: return onEmptyResponse(response, sender);
    case GetSubframe: return onGetSubframe(response, sender);
    case SetSubframe:
    case SetSubframeExt: return onSetSubframe(response, sender);
    // The flag is cleared before the download starts, so it is already false while the image is
    // received.
    case StartDownload:
        // The camera hands the image out: it holds no exposure any more.
        if (isThisSensor(response, sender))
            m_exposurePending.store(false);
        return onStartDownload(response, sender, context);
    case GetHiddenSensorSetting: return onGetCalibrationByKey(response, sender);
    case SetHiddenSensorSetting: return onSetCalibrationByKey(response, sender);
    case GetImageMetadata: return onGetMetadataKeys(response, sender);
    default: return false;
    }
}

// An answer is this sensor's only with a header, a matching sensor id and a sender from the
// sensor's own camera. A headerless message is never claimed.
bool Sensor::isThisSensor(const Message& response, const EndpointPtr& sender)
{
    const BaseHeaderPtr& header = response.getHeader();
    return header && header->getSensorId() == m_sensorId && isFromOwnCamera(sender);
}

bool Sensor::onEmptyResponse(const Message& response, const EndpointPtr& sender)
{
    return isThisSensor(response, sender);
}

// A plain SetSubframe answer also comes here. When no extended body of full length is present,
// both announced values are reset to 0.
bool Sensor::onSetSubframe(const Message& response, const EndpointPtr& sender)
{
    if (!isThisSensor(response, sender))
        return false;
    // The extended answer says how the camera will cut the next frame into
    // packets; any other forgets what an earlier one said.
    const auto body = response.getTypedBody<V2::SetSubframeResponseBody>();
    const IOBufferPtr& bytes = response.getBodyBuffer();
    // Same length test as wholeBody: a short buffer would leave the body's defaults in place.
    const bool announced = body && bytes && bytes->length >= body->getBufferLength();
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    // Both values are written under the values mutex, so a download that reads them gets a matched
    // pair.
    m_values.announcedPacketCount = announced ? body->getPacketCount() : 0;
    m_values.announcedPacketSize = announced ? body->getPacketSize() : 0;
    return true;
}

namespace {

// A success header with fewer body bytes than the layout leaves the body at
// its defaults; such an answer must not overwrite what is stored.
bool wholeBody(const Message& response, const BaseBodyPtr& body)
{
    const IOBufferPtr& bytes = response.getBodyBuffer();
    return body && bytes && bytes->length >= body->getBufferLength();
}

// For these three models the reported maximum binning is raised to at least 2: a reported 1
// becomes 2, and a reported 4 stays 4.
bool softwareBinningOverrides(ISensor::Model model)
{
    return model == ISensor::GSENSE4040 || model == ISensor::GSENSE4040BSI || model == ISensor::GSENSE2020;
}

} // namespace

// Builds a whole Info from the answer and its header, then stores it with one cache call. The id
// comes from the header, not the body.
bool Sensor::onGetSensorInfo(const Message& response, const EndpointPtr& sender)
{
    if (!isThisSensor(response, sender))
        return false;
    const auto header = response.getTypedHeader<V1::ResponseHeaderBody>();
    const auto body = response.getTypedBody<V1::GetSensorInfoResponseBody>();
    if (!header || !wholeBody(response, body))
        fail("Invalid message structure.");
    Info info;
    info.id = header->getSensorId();
    // The model combines the camera model with the sensor's own model code.
    info.model = GetSensorModel(m_cameraModel, body->getSensorModel());
    info.pixelsX = body->getPixelsX();
    info.pixelsY = body->getPixelsY();
    info.numberOfChannelsAvailable = body->getReadoutChannelCount();
    info.filterType = body->getFilterType();
    info.frameType = body->getFrameType();
    info.pixelSizeX = body->getPixelSizeX();
    info.pixelSizeY = body->getPixelSizeY();
    info.flag = body->getReserved();
    info.hasRBIPreflash = body->getHasRbiPreflash();
    info.minCoolerSetpoint = body->getCoolerSetpointMin();
    info.maxCoolerSetpoint = body->getCoolerSetpointMax();
    info.maxBinX = body->getMaxBinX();
    info.maxBinY = body->getMaxBinY();
    if (softwareBinningOverrides(info.model)) {
        info.maxBinX = std::max<uint32_t>(info.maxBinX, 2);
        info.maxBinY = std::max<uint32_t>(info.maxBinY, 2);
    }
    info.minExposureDuration = body->getMinExposureDuration();
    info.exposurePrecision = body->getExposurePrecision();
    cache(&Values::info, info);
    return true;
}

bool Sensor::onGetSensorCalibration(const Message& response, const EndpointPtr& sender)
{
    if (!isThisSensor(response, sender))
        return false;
    const auto header = response.getTypedHeader<V1::ResponseHeaderBody>();
    const auto body = response.getTypedBody<V1::GetSensorCalibrationResponseBody>();
    if (!header || !wholeBody(response, body))
        fail("Invalid message structure.");
    // The legacy calibration is stored whole; expectedDownloadRecord later reads its eGain.
    const Calibration calibration = body->getCalibration();
    cache(&Values::legacyCalibration, calibration);
    return true;
}

// Shared by Get and Set answers: checks ownership and length, then hands the setting and its value
// to _setSetting.
bool Sensor::storeSetting(const Message& response, const EndpointPtr& sender)
{
    if (!isThisSensor(response, sender))
        return false;
    const auto header = response.getTypedHeader<V1::ResponseHeaderBody>();
    const auto body = response.getTypedBody<V1::SensorSettingBody>();
    if (!header || !wholeBody(response, body))
        fail("Invalid response body.");
    _setSetting(body->getSetting(), body->getValue());
    return true;
}

bool Sensor::onGetSensorSettings(const Message& response, const EndpointPtr& sender)
{
    return storeSetting(response, sender);
}

// A Set answer also updates wishedSettings with the value the camera sent back, so the wish
// matches what the camera took.
bool Sensor::onSetSensorSettings(const Message& response, const EndpointPtr& sender)
{
    if (!storeSetting(response, sender))
        return false;
    if (const auto body = response.getTypedBody<V1::SensorSettingBody>()) {
        std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
        m_values.wishedSettings[body->getSetting()] = body->getValue();
    }
    return true;
}

bool Sensor::onGetSubframe(const Message& response, const EndpointPtr& sender)
{
    if (!isThisSensor(response, sender))
        return false;
    const auto header = response.getTypedHeader<V1::ResponseHeaderBody>();
    const auto body = response.getTypedBody<V1::GetSubframeResponseBody>();
    if (!header || !wholeBody(response, body))
        fail("Invalid message structure.");
    TSubframe s;
    s.left = body->getXOffset();
    s.top = body->getYOffset();
    s.width = body->getXSize();
    s.height = body->getYSize();
    s.binX = body->getBinX();
    s.binY = body->getBinY();
    // The subframe cached here is the camera's answer. The camera subframe that downloads use is
    // kept apart, as cameraSubframe.
    cache(&Values::subframe, s);
    return true;
}

namespace {

// Stores one calibration value in a two-level map, first by key and then by sub-key, under the
// given mutex. onInvalid runs when the header, the body or the length falls short.
template <class Body>
bool storeCalibrationByKey(const Message& response, TCalibrationMap& map, std::recursive_mutex& mutex,
                           const std::function<void()>& onInvalid)
{
    const auto header = response.getTypedHeader<V1::ResponseHeaderBody>();
    const auto body = response.getTypedBody<Body>();
    if (!header || !body || !response.getBodyBuffer() ||
        response.getBodyBuffer()->length < body->getBufferLength())
        onInvalid();
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Only the key's low byte is kept, so 0x0103 and 0x0003 land on the same entry. The value is
    // narrowed to int32_t.
    map[static_cast<ISensor::CalibrationKey>(body->getKey() & 0xFF)][body->getSubKey()] =
        static_cast<int32_t>(body->getValue());
    return true;
}

} // namespace

// Get and Set answers are stored alike: the value the camera returns is what is kept.
bool Sensor::onGetCalibrationByKey(const Message& response, const EndpointPtr& sender)
{
    if (!isThisSensor(response, sender))
        return false;
    return storeCalibrationByKey<V1::GetSensorCalibrationByKeyResponseBody>(
        response, m_values.calibration, m_valuesMutex, [this] { fail("Invalid message structure."); });
}

bool Sensor::onSetCalibrationByKey(const Message& response, const EndpointPtr& sender)
{
    if (!isThisSensor(response, sender))
        return false;
    return storeCalibrationByKey<V1::SetSensorCalibrationByKeyResponseBody>(
        response, m_values.calibration, m_valuesMutex, [this] { fail("Invalid message structure."); });
}

// Caches the metadata key text the camera returns for this sensor.
bool Sensor::onGetMetadataKeys(const Message& response, const EndpointPtr& sender)
{
    if (!isThisSensor(response, sender))
        return false;
    const auto header = response.getTypedHeader<V1::ResponseHeaderBody>();
    const auto body = response.getTypedBody<V1::GetImageMetadataResponseBody>();
    // Text of any length, the empty text included.
    if (!header || !body)
        fail("Invalid message structure.");
    cache(&Values::metadataKeys, body->getMetadata());
    return true;
}

} // namespace kv
