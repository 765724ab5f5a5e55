#include "sensor/Sensor.h"

#include <kvapi/kvapi_download.h>

#include "KVSerialNumbers/SerialNumbers.h"
#include "download/ImageProcessor.h"
#include "image/Image.h"
#include "image/ImageMetadata.h"
#include "logging/LogMessage.h"
#include "protocol/bodies/sensor/AccessSensorCalibrationByKeyBody.h"
#include "protocol/bodies/sensor/GetImageMetadataResponseBody.h"
#include "protocol/bodies/sensor/GetSensorCalibrationByKeyRequestBody.h"
#include "protocol/bodies/sensor/GetSensorCalibrationResponseBody.h"
#include "protocol/bodies/sensor/GetSensorInfoResponseBody.h"
#include "protocol/bodies/sensor/GetSensorSettingsRequestBody.h"
#include "protocol/bodies/sensor/GetSensorSettingsResponseBody.h"
#include "protocol/bodies/sensor/GetSubframeResponseBody.h"
#include "protocol/V1Message.h"
#include "protocol/bodies/sensor/SetSensorCalibrationRequestBody.h"
#include "protocol/bodies/sensor/SetSensorSettingsRequestBody.h"
#include "protocol/bodies/sensor/SetSensorSettingsResponseBody.h"
#include "protocol/bodies/sensor/SetSubframeRequestBody.h"
#include "protocol/bodies/camera/ShutterControlRequestBody.h"
#include "protocol/bodies/sensor/StartDownloadResponseBody.h"
#include "protocol/bodies/sensor/StartExposureRequestBody.h"
#include "protocol/bodies/sensor/V2SetSubframeResponseBody.h"
#include "protocol/bodies/sensor/V2SetSubframeRequestBody.h"
#include "sensor/PostProcessing.h"
#include "sensor/SensorModels.h"
#include "sensor/SensorSubframeAdjustments.h"
#include "transport/Comm.h"
#include "protocol/frame/Endpoint.h"
#include "transport/MessageContext.h"
#include "transport/Promise.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace kv {

namespace {

std::string lastError(IPromise& promise, size_t bufferSize)
{
    std::vector<char> buffer(bufferSize, '\0');
    size_t length = buffer.size();
    promise.getLastError(buffer.data(), length);
    return std::string(buffer.data(), strnlen(buffer.data(), length));
}

IPromisePtr invalidParameter(const std::string& text)
{
    return Promise::Completed(IPromise::Error, InvalidParameter, text);
}

bool fitsU16(int32_t value)
{
    return value >= 0 && value <= std::numeric_limits<uint16_t>::max();
}

bool fitsU8(int64_t value)
{
    return value >= 0 && value <= std::numeric_limits<uint8_t>::max();
}

} // namespace

Sensor::Sensor(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm)
    : Peripheral(camera, comm), m_cameraModel(cameraModel), m_sensorId(sensorId)
{
    const SensorReadoutList sensors = sensorReadoutModes();
    for (const ICamera::Model model : c_readoutCameras)
        m_readoutModes[model] = sensors;
}

Sensor::~Sensor()
{
    if (m_values.imageProcessor)
        getComm().unregisterHandler(m_values.imageProcessor.get());
}

// ---- Accessors --------------------------------------------------------------

uint32_t Sensor::getSensorId()
{
    return m_sensorId;
}

ISensor::Info Sensor::getInfo()
{
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    Info info = m_values.info;
    const auto floor = c_softwareBinningSupport.find(info.model);
    if (floor != c_softwareBinningSupport.end()) {
        info.maxBinX = std::max(info.maxBinX, floor->second.first);
        info.maxBinY = std::max(info.maxBinY, floor->second.second);
    }
    return info;
}

std::pair<uint32_t, uint32_t> Sensor::getMaxHardwareBinningXY()
{
    const Info info = cached(&Values::info);
    return {info.maxBinX, info.maxBinY};
}

ISensor::Calibration Sensor::getCalibration()
{
    return cached(&Values::legacyCalibration);
}

int Sensor::_getSetting(Setting setting)
{
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    const auto it = m_values.settings.find(setting);
    if (it == m_values.settings.end())
        throw std::out_of_range("Sensor setting not found");
    return it->second;
}

void Sensor::_setSetting(Setting setting, uint16_t value)
{
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    m_values.settings[setting] = value;
}

int Sensor::getSetting(Setting setting)
{
    try {
        return _getSetting(setting);
    } catch (...) {
        return 0;
    }
}

ISensor::Settings Sensor::getSettings()
{
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    const auto value = [this](Setting setting, int fallback) {
        const auto it = m_values.settings.find(setting);
        return it == m_values.settings.end() ? fallback : static_cast<int>(it->second);
    };
    Settings s;
    s.useOverscan = value(UseOverscan, 0) != 0;
    s.rbiPreflash.duration = value(RBIPreflashDuration, 400);
    s.rbiPreflash.flushes = value(RBIPreflashFlushCount, 3);
    s.useWindowHeater = value(UseWindowHeater, 0) != 0;
    s.fanSpeed = value(FanSpeed, 0);
    s.enableIRLEDs = value(ToggleIRLEDs, 0) != 0;
    s.useOnChipBinning = value(UseOnChipBinning, 0) != 0;
    s.useExtTrigger = value(UseExtTrigger, 0) != 0;
    s.autoFanSpeed = value(AutoFanMode, 1) != 0;
    s.shutterPolarity = value(ShutterPolarity, 0) != 0 ? 1 : 0;
    s.enableStatusLED = value(EnableStatusLED, 1) != 0;
    s.partialExposureLength = value(PartialExposureLength, 1);
    s.useFWAsShutter = value(UseFWAsShutter, 0);
    return s;
}

TSubframe Sensor::getSubframe()
{
    return cached(&Values::subframe);
}

IImagePtr Sensor::getImage()
{
    return cached(&Values::image).get();
}

uint32_t Sensor::getCalibration(CalibrationKey key, int index)
{
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    const auto byKey = m_values.calibration.find(key);
    if (byKey == m_values.calibration.end())
        return c_noCalibrationValue;
    const auto bySub = byKey->second.find(index);
    if (bySub == byKey->second.end())
        return c_noCalibrationValue;
    return static_cast<uint32_t>(bySub->second);
}

ReadoutModeList Sensor::GetReadoutModes()
{
    const ICamera::Model cameraModel = getCamera().getInfo().model;
    const Model sensorModel = cached(&Values::info).model;
    const auto byCamera = m_readoutModes.find(cameraModel);
    if (byCamera != m_readoutModes.end()) {
        const auto bySensor = byCamera->second.find(sensorModel);
        if (bySensor != byCamera->second.end())
            return bySensor->second;
    }
    return {"Normal"};
}

void Sensor::getReadoutModes(char* buffer, size_t& length)
{
    std::string text;
    for (const std::string& name : GetReadoutModes()) {
        if (!text.empty())
            text += "\n";
        text += name;
    }
    if (buffer == nullptr) {
        length = 0;
        return;
    }
    length = std::min(length, text.size());
    std::memcpy(buffer, text.data(), length);
}

uint32_t Sensor::getAdjustableGainCount(AdjustableGainMode mode)
{
    const Model model = getInfo().model;
    const auto byModel = c_adjGainMap.find(model);
    if (byModel == c_adjGainMap.end())
        return 0;
    const auto byMode = byModel->second.find(mode);
    return byMode == byModel->second.end() ? 0 : static_cast<uint32_t>(byMode->second.size());
}

void Sensor::getAdjustableGains(AdjustableGainMode mode, int* gains, uint32_t& count)
{
    // count comes in as the room in `gains`; never write past it.
    const uint32_t room = gains != nullptr ? count : 0;
    count = getAdjustableGainCount(mode);
    if (count == 0 || room == 0)
        return;
    const std::vector<int>& list = c_adjGainMap.at(getInfo().model).at(mode);
    const size_t n = std::min<size_t>(room, list.size());
    std::copy(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(n), gains);
}

uint32_t Sensor::getDefaultAdjustableGain(AdjustableGainMode mode)
{
    const auto byModel = c_defaultAdjGainMap.find(getInfo().model);
    if (byModel == c_defaultAdjGainMap.end())
        return 0;
    const auto byMode = byModel->second.find(mode);
    return byMode == byModel->second.end() ? 0 : static_cast<uint32_t>(byMode->second);
}

std::string Sensor::getModelName(ICamera::Model cameraModel)
{
    return GetSensorName(cameraModel, getInfo().model);
}

ISensor::SoftwareBinningMode Sensor::getSoftwareBinningMode()
{
    return cached(&Values::binMode);
}

bool Sensor::hasMetadataKeys()
{
    return getCamera().getCapability(ICamera::eSupportsMetadataKeys);
}

std::string Sensor::getMetadataKeys()
{
    return cached(&Values::metadataKeys);
}

TSubframe Sensor::getUserSubframe()
{
    return cached(&Values::userSubframe);
}

void Sensor::setUserSubframe(const TSubframe& subframe)
{
    cache(&Values::userSubframe, subframe);
}

TSubframe Sensor::getCameraSubframe()
{
    return cached(&Values::cameraSubframe);
}

void Sensor::setCameraSubframe(const TSubframe& subframe)
{
    cache(&Values::cameraSubframe, subframe);
}

bool Sensor::getIsDualFrame()
{
    return cached(&Values::isDualFrame);
}

void Sensor::setIsDualFrame(bool dualFrame)
{
    cache(&Values::isDualFrame, dualFrame);
}

Sensor::Wishes Sensor::getWishes()
{
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    Wishes wishes;
    wishes.settings = m_values.wishedSettings;
    wishes.hasSubframe = m_values.subframeWished;
    wishes.subframe = m_values.userSubframe;
    return wishes;
}

std::chrono::system_clock::time_point Sensor::getExposureStartTimestamp()
{
    return cached(&Values::exposureStart);
}

TExposureOptions Sensor::getLastExposureOptions()
{
    return cached(&Values::lastExposureOptions);
}

TCalibrationMap Sensor::getCalibrationMap()
{
    return cached(&Values::calibration);
}

std::map<ISensor::Setting, uint16_t> Sensor::getSettingsMap()
{
    return cached(&Values::settings);
}

void Sensor::queueImgType(uint32_t id, const std::string& type)
{
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    m_values.imageTypes.push_back(type);
    m_values.imageIds.push_back(id);
}

// ---- Requests ---------------------------------------------------------------

void Sensor::log(int severity, const std::string& text)
{
    getCamera().log(static_cast<logging::ELogSeverity>(severity), text);
}

void Sensor::fail(const std::string& text)
{
    log(logging::eERRORL1, text);
    throw std::runtime_error(text);
}

EndpointPtr Sensor::requireEndpoint()
{
    EndpointPtr endpoint = getCamera().getEndpoint();
    if (!endpoint)
        fail("Camera has no valid endpoint.");
    return endpoint;
}

namespace {

template <class T>
std::shared_ptr<T> typedBody(Message& message)
{
    return message.getTypedBody<T>();
}

} // namespace

IPromisePtr Sensor::request(BodyType bodyType, MessagePriority priority, const std::string& label,
                            const std::function<void(Message&)>& fill, const std::function<void()>& onBound,
                            int expectedLength)
{
    Request request(*this, getComm(), requireEndpoint(), bodyType, priority, label);
    request.forSensor(m_sensorId).expectingLength(expectedLength);
    if (fill)
        fill(request.message());
    request.bind();
    if (onBound)
        onBound();
    return request.queue();
}

IPromisePtr Sensor::queryInfo()
{
    return request(GetSensorInfo, High, "Sensor::queryInfo", nullptr);
}

IPromisePtr Sensor::querySetting(Setting setting)
{
    // The wire carries one byte: a wider code would ask for another setting.
    if (!fitsU8(setting))
        return invalidParameter("Requested setting is not supported by this sensor.");
    return request(GetSensorSettings, High, "Sensor::querySetting", [&](Message& m) {
        auto body = typedBody<V1::GetSensorSettingsRequestBody>(m);
        if (!body)
            fail("Message had no body");
        body->setSetting(setting);
    });
}

IPromisePtr Sensor::queryCalibration()
{
    return request(GetSensorCalibration, High, "Sensor::querySensorCalibration", [&](Message& m) {
        if (!typedBody<V1::GetSensorSettingsRequestBody>(m))
            fail("Message had no body");
    });
}

IPromisePtr Sensor::queryCalibration(CalibrationKey key, int index)
{
    if (!fitsU8(key) || !fitsU8(index))
        return invalidParameter("Requested calibration key or index is out of range.");
    return request(GetHiddenSensorSetting, High, "Sensor::queryCalibrationByKey", [&](Message& m) {
        auto body = typedBody<V1::GetSensorCalibrationByKeyRequestBody>(m);
        if (!body)
            fail("Message had no body");
        body->setKey(key);
        body->setSubKey(static_cast<uint8_t>(index));
    });
}

IPromisePtr Sensor::setCalibration(CalibrationKey key, int index, int value)
{
    if (!fitsU8(key) || !fitsU8(index))
        return invalidParameter("Requested calibration key or index is out of range.");
    return request(SetHiddenSensorSetting, High, "Sensor::SetCalibration", [&](Message& m) {
        auto body = typedBody<V1::SetSensorCalibrationByKeyRequestBody>(m);
        if (!body)
            fail("Message had no body");
        body->setKey(key);
        body->setSubKey(static_cast<uint8_t>(index));
        body->setValue(static_cast<uint32_t>(value));
    });
}

IPromisePtr Sensor::SetCalibration(const Calibration& calibration, bool persist)
{
    return request(SetSensorCalibration, High, "Sensor::SetCalibration", [&](Message& m) {
        auto body = typedBody<V1::SetSensorCalibrationRequestBody>(m);
        if (!body)
            fail("Message had no body");
        // Offsets travel as sign-magnitude words (bit 8 the sign).
        body->setCalibration(calibration);
        body->setSaveToEeprom(persist);
        body->setSensorId(m_sensorId);
    });
}

IPromisePtr Sensor::querySubframe()
{
    return request(GetSubframe, High, "Sensor::querySubframe", nullptr);
}

IPromisePtr Sensor::setSetting(Setting setting, int value)
{
    if (setting == SoftwareBinMode) {
        if (value == SumAndClip || value == Average) {
            cache(&Values::binMode, static_cast<SoftwareBinningMode>(value));
            return Promise::Completed(IPromise::Complete, Success, "");
        }
        return invalidParameter("Requested software binning mode was invalid. Got=" + std::to_string(value) +
                                ", Expected=[" + std::to_string(SumAndClip) + "," + std::to_string(Count) + ")");
    }
    if (setting > SettingCount)
        return invalidParameter("Requested setting is not supported by this sensor.");
    // The camera takes 16 bits: a wider value would arrive as another one.
    if (!fitsU16(value))
        return invalidParameter("Requested setting value was invalid. Got=" + std::to_string(value) +
                                ", Expected=[0,65535]");
    return request(SetSensorSettings, High, "Sensor::setSetting", [&](Message& m) {
        auto body = typedBody<V1::SetSensorSettingsRequestBody>(m);
        if (!body)
            fail("Message had no body");
        body->setSetting(setting);
        body->setValue(static_cast<uint16_t>(value));
    });
}

IPromisePtr Sensor::setSubframe(const TSubframe& subframe)
{
    ISensorSubframeAdjustmentPtr adjustment;
    try {
        adjustment = ISensorSubframeAdjustment::getAdjustment(*this);
    } catch (const std::exception&) {
        // The request carries the subframe as it stands.
    }
    return requestSubframe(subframe, adjustment.get(), false);
}

IPromisePtr Sensor::requestSubframe(const TSubframe& subframe, ISensorSubframeAdjustment* adjustment,
                                    bool adjustmentErrorsEscape)
{
    ICameraLink& camera = getCamera();
    const bool extended = camera.getCapability(ICamera::eSupportsFibreXferProtocol);
    {
        std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
        m_values.userSubframe = subframe;
        m_values.cameraSubframe = subframe;
        m_values.subframeWished = true;
    }
    try {
        if (adjustment != nullptr) {
            if (camera.getCapability(ICamera::eSupportsOnChipBinning))
                adjustment->setOnChipBinning(getSetting(UseOnChipBinning) != 0);
            setCameraSubframe(adjustment->adjust(subframe));
        }
    } catch (const std::exception&) {
        if (adjustmentErrorsEscape)
            throw;
        // The request carries the subframe as it stands.
    }
    const TSubframe s = getCameraSubframe();
    // Fields of 16 and 8 bits: a value that does not fit would reach the
    // camera as another, valid-looking one.
    if (!fitsU16(s.left) || !fitsU16(s.top) || !fitsU16(s.width) || !fitsU16(s.height) || !fitsU8(s.binX) ||
        !fitsU8(s.binY))
        return invalidParameter("Requested subframe does not fit the camera's subframe fields.");
    if (extended) {
        return request(SetSubframeExt, High, "Sensor::SetSubframe", [&](Message& m) {
            auto body = typedBody<V2::SetSubframeRequestBody>(m);
            if (!body)
                fail("Message had no body");
            body->setXOffset(static_cast<uint16_t>(s.left));
            body->setYOffset(static_cast<uint16_t>(s.top));
            body->setXSize(static_cast<uint16_t>(s.width));
            body->setYSize(static_cast<uint16_t>(s.height));
            body->setBinX(static_cast<uint8_t>(s.binX));
            body->setBinY(static_cast<uint8_t>(s.binY));
            body->setMTU(c_subframeMtu);
        });
    }
    return request(SetSubframe, High, "Sensor::SetSubframe", [&](Message& m) {
        auto body = typedBody<V1::SetSubframeRequestBody>(m);
        if (!body)
            fail("Message had no body");
        body->setXOffset(static_cast<uint16_t>(s.left));
        body->setYOffset(static_cast<uint16_t>(s.top));
        body->setXSize(static_cast<uint16_t>(s.width));
        body->setYSize(static_cast<uint16_t>(s.height));
        body->setBinX(static_cast<uint8_t>(s.binX));
        body->setBinY(static_cast<uint8_t>(s.binY));
    });
}

IPromisePtr Sensor::startExposure(const TExposureOptions& options)
{
    // One byte on the wire: mode 256 would start mode 0.
    if (!fitsU8(options.readoutMode))
        return invalidParameter("Requested readout mode was invalid. Got=" + std::to_string(options.readoutMode));
    cache(&Values::lastExposureOptions, options);
    return request(
        StartExposure, High, "Sensor::StartExposure",
        [&](Message& m) {
            auto body = typedBody<V1::StartExposureRequestBody>(m);
            if (!body)
                fail("Message had no body");
            body->setDuration(options.duration);
            body->setIsLightFrame(options.isLightFrame);
            body->setIsRbiEnabled(options.useRBIPreflash);
            body->setIsTriggerMode(options.useExtTrigger);
            body->setReadoutChannels(static_cast<uint8_t>(options.readoutMode));
        },
        [this] { cache(&Values::exposureStart, std::chrono::system_clock::now()); });
}

IPromisePtr Sensor::DebugStartExposure(uint32_t id, const char* type, const TExposureOptions& options)
{
    queueImgType(id, type != nullptr ? type : "");
    return startExposure(options);
}

IPromisePtr Sensor::startDownload()
{
    {
        // Until this download ends, its statistics are those of one that
        // received nothing, whatever the one before received.
        std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
        m_values.downloadStatistics = DownloadStatistics();
        m_values.hasDownloadStatistics = true;
    }
    return request(StartDownload, High, "Sensor::StartDownload", nullptr);
}

IPromisePtr Sensor::abortExposure()
{
    ICameraLink& camera = getCamera();
    // While this sensor's image downloads, the image is being collected already.
    const bool downloading = m_downloading.load();
    if (IPromisePtr status = downloading ? nullptr : camera.queryStatus()) {
        status->wait();
        status->release();
    }
    const ICamera::Status cameraStatus = camera.getStatus();
    const ISensor::Status state = m_sensorId == 0 ? cameraStatus.mainSensorState : cameraStatus.extSensorState;
    if (!downloading && state == ReadyToDownload) {
        // Collect the finished image before it is thrown away.
        if (IPromisePtr download = startDownload()) {
            download->wait();
            download->release();
        }
    }
    return request(AbortExposure, High, "Sensor::AbortExposure", nullptr, nullptr, c_answerOfAnyLength);
}

IPromisePtr Sensor::abortRun()
{
    return request(AbortExposure, High, "Sensor::AbortExposure", nullptr, nullptr, c_answerOfAnyLength);
}

IPromisePtr Sensor::SetShutter(ShutterActions action)
{
    return request(ShutterControl, Medium, "Sensor::SetShutter", [&](Message& m) {
        auto body = typedBody<V1::ShutterControlRequestBody>(m);
        if (!body)
            fail("Message had no body");
        body->setAction(action);
    });
}

IPromisePtr Sensor::queryMetadataKeys()
{
    if (!getCamera().getCapability(ICamera::eSupportsMetadataKeys))
        return Promise::Completed(IPromise::Error, FeatureNotSupported, "Camera does not support metadata keys.");
    return request(GetImageMetadata, Medium, "GetImageMetadata", nullptr, nullptr, c_answerOfAnyLength);
}

// ---- Initialisation ---------------------------------------------------------

void Sensor::initStep(IPromisePtr promise, const std::string& what)
{
    if (!promise)
        fail(what + "\r\nUnknown error");
    const IPromise::Status status = promise->wait();
    const std::string error = lastError(*promise, 255);
    promise->release();
    if (status != IPromise::Complete)
        fail(what + "\r\n" + (error.empty() ? std::string("Unknown error") : error));
}

void Sensor::initialize()
{
    initStep(queryInfo(), "Could not query Sensor information");
    const Model model = cached(&Values::info).model;
    if (c_legacyCalibrationDataUnsupported.count(model) == 0)
        initStep(queryCalibration(), "Could not query Sensor calibration details");
    initStep(querySubframe(), "Could not query Sensor subframe details");
}

bool Sensor::handlePromise(IPromisePtr promise, const ErrorCallback& onError)
{
    if (promise == nullptr)
        return false;
    const IPromise::Status status = promise->wait();
    if (status == IPromise::Error && onError)
        onError(promise->getAPIStatusCode(), lastError(*promise, 512));
    promise->release();
    return status == IPromise::Complete;
}

void Sensor::sendMessage()
{
    sendToComm(topMessage());
}

// ---- Answers ----------------------------------------------------------------

bool Sensor::receiveMessage(const Message& response, EndpointPtr sender, MessageContextPtr context)
{
    switch (response.getBodyType()) {
    case GetSensorInfo: return onGetSensorInfo(response, sender);
    case GetSensorSettings: return onGetSensorSettings(response, sender);
    case SetSensorSettings: return onSetSensorSettings(response, sender);
    case GetSensorCalibration: return onGetSensorCalibration(response, sender);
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
    case SetSensorCalibration:
    case ShutterControl:
    case Disconnect: return onEmptyResponse(response, sender);
    case GetSubframe: return onGetSubframe(response, sender);
    case SetSubframe:
    case SetSubframeExt: return onSetSubframe(response, sender);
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

bool Sensor::isThisSensor(const Message& response, const EndpointPtr& sender)
{
    const BaseHeaderPtr& header = response.getHeader();
    return header && header->getSensorId() == m_sensorId && isFromOwnCamera(sender);
}

bool Sensor::onEmptyResponse(const Message& response, const EndpointPtr& sender)
{
    return isThisSensor(response, sender);
}

bool Sensor::onSetSubframe(const Message& response, const EndpointPtr& sender)
{
    if (!isThisSensor(response, sender))
        return false;
    // The extended answer says how the camera will cut the next frame into
    // packets; any other forgets what an earlier one said.
    const auto body = response.getTypedBody<V2::SetSubframeResponseBody>();
    const IOBufferPtr& bytes = response.getBodyBuffer();
    const bool announced = body && bytes && bytes->length >= body->getBufferLength();
    std::lock_guard<std::recursive_mutex> lock(m_valuesMutex);
    m_values.announcedPacketCount = announced ? body->getPacketCount() : 0;
    m_values.announcedPacketSize = announced ? body->getPacketSize() : 0;
    return true;
}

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
    receiveImage(metadata, context, nullptr);
    return false;
}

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
    cache(&Values::imageProcessor, processor);
    getComm().registerHandler(processor.get());
    const DownloadMark downloading(*this);
    try {
        processor->receivePackets();
    } catch (...) {
        processor->setXferInProgress(false);
        throw;
    }
}

void Sensor::prepareDownload(IImageProcessor& processor, const IImageAlgorithmList& chain, const LostAnswer* lost)
{
    processor.setExpTimestamp(getExposureStartTimestamp());
    if (lost)
        processor.setAnswerLost(lost->refusal, lost->text);
    processor.setPostProcessing(chain);
    cache(&Values::postProcessing, chain);
}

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

namespace {

// A success header with fewer body bytes than the layout leaves the body at
// its defaults; such an answer must not overwrite what is stored.
bool wholeBody(const Message& response, const BaseBodyPtr& body)
{
    const IOBufferPtr& bytes = response.getBodyBuffer();
    return body && bytes && bytes->length >= body->getBufferLength();
}

bool softwareBinningOverrides(ISensor::Model model)
{
    return model == ISensor::GSENSE4040 || model == ISensor::GSENSE4040BSI || model == ISensor::GSENSE2020;
}

} // namespace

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
    const Calibration calibration = body->getCalibration();
    cache(&Values::legacyCalibration, calibration);
    return true;
}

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
    cache(&Values::subframe, s);
    return true;
}

namespace {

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
    map[static_cast<ISensor::CalibrationKey>(body->getKey() & 0xFF)][body->getSubKey()] =
        static_cast<int32_t>(body->getValue());
    return true;
}

} // namespace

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

void Sensor::setDebugSettings(CDebugSettingsPtr settings)
{
    cache(&Values::debugSettings, std::move(settings));
}

CDebugSettingsPtr Sensor::getDebugSettings()
{
    return cached(&Values::debugSettings);
}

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
    out.durationMicroseconds = static_cast<uint64_t>(statistics.duration.count());
    out.complete = statistics.complete;
    return true;
}

} // namespace kv
