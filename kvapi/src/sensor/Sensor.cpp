/*
 * Implements one sensor of a camera. It keeps a cache of the sensor's info, settings, subframes,
 * calibration and exposure state in m_values, and sends requests to the camera through Comm. Each
 * request method first checks its arguments and returns an already-completed error promise for
 * values the wire fields cannot hold. It then goes through request(), which tags the message with
 * this sensor's id, fills its body through a callback, binds it, queues it and returns the
 * promise. initialize() runs its queries in a fixed order, because the model from the info answer
 * decides whether calibration is queried. Failures while building a message log and throw rather
 * than return a promise.
 */
#include "sensor/Sensor.h"

#include "KVSerialNumbers/SerialNumbers.h"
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

// The buffer starts zero-filled, and strnlen stops within the length the promise reports, so text
// without a terminator is cut at that length rather than read past. With bufferSize 255 and the
// error Timeout, the result has 7 characters.
std::string lastError(IPromise& promise, size_t bufferSize)
{
    std::vector<char> buffer(bufferSize, '\0');
    size_t length = buffer.size();
    promise.getLastError(buffer.data(), length);
    return std::string(buffer.data(), strnlen(buffer.data(), length));
}

// Nothing is sent: the caller gets a promise already finished with InvalidParameter and the given
// text.
IPromisePtr invalidParameter(const std::string& text)
{
    return Promise::Completed(IPromise::Error, InvalidParameter, text);
}

bool fitsU16(int32_t value)
{
    // The range is 0 to 65535; -1 and 70000 are both rejected rather than narrowed.
    return value >= 0 && value <= std::numeric_limits<uint16_t>::max();
}

bool fitsU8(int64_t value)
{
    // Takes 64 bits so that wide int and enum values are compared before any narrowing.
    return value >= 0 && value <= std::numeric_limits<uint8_t>::max();
}

} // namespace

Sensor::Sensor(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm)
    : Peripheral(camera, comm), m_cameraModel(cameraModel), m_sensorId(sensorId)
{
    // Every camera model in c_readoutCameras gets the same list of this sensor's readout modes.
    // GetReadoutModes() looks them up by camera model and then by sensor model.
    const SensorReadoutList sensors = sensorReadoutModes();
    for (const ICamera::Model model : c_readoutCameras)
        m_readoutModes[model] = sensors;
}

Sensor::~Sensor()
{
    // Comm knows the image processor by its raw pointer, so it is unregistered before the
    // processor is destroyed along with this sensor.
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
    // Reported binning limits are raised to the model's software-binning floor: a hardware maximum
    // of 2 with a floor of 4 reports 4. getMaxHardwareBinningXY() returns the unraised values.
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
    // A setting never received is an error here; getSetting() turns this, and any other exception,
    // into 0.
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
    // Runs under the lock taken above. A setting not yet received takes the default given here: an
    // absent AutoFanMode reads as automatic, and an absent RBI preflash reads as 400 and 3
    // flushes.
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
    // Two-level lookup, by key and then by index; a missing key or index gives
    // c_noCalibrationValue rather than an exception.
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
    // A camera or sensor model without an entry offers only the mode named Normal.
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
    // With no buffer, nothing is copied and length reports 0.
    if (buffer == nullptr) {
        length = 0;
        return;
    }
    // At most length bytes are copied, no terminator is added, and length then holds the bytes
    // written. The modes Normal and Fast give Normal\nFast, 11 bytes; a length of 8 receives
    // Normal\nF.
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
    // count is set to the full number of gains even when that exceeds the room, so a caller can
    // learn the size needed. Room for 4 with 6 gains writes 4 and returns a count of 6.
    count = getAdjustableGainCount(mode);
    if (count == 0 || room == 0)
        return;
    // A non-zero count means the model and mode were both found above, so at() finds both entries.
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
    // A model or mode without a default gives 0.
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
    // The wished subframe is the user's, before any adjustment made for the camera.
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
    // Both vectors grow together under one lock, so a type and its id share an index.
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
    // Logs at error level, then throws. Inside a fill callback, the exception leaves request() and
    // reaches the caller of the request method instead of a promise.
    log(logging::eERRORL1, text);
    throw std::runtime_error(text);
}

EndpointPtr Sensor::requireEndpoint()
{
    EndpointPtr endpoint = getCamera().getEndpoint();
    // No request can be built without an endpoint, so this throws through fail().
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
    // The message is tagged with this sensor's id and the expected answer length, then its body is
    // filled and it is bound. onBound runs after bind() and before queue(). fill runs before this
    // function returns, so callbacks may capture the caller's locals by reference.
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
    // Key and index each travel in one byte: an index of 300 is rejected instead of being sent as
    // 44.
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
        // The sensor id goes into the body as well as into the request's own tagging.
        body->setSensorId(m_sensorId);
    });
}

IPromisePtr Sensor::querySubframe()
{
    return request(GetSubframe, High, "Sensor::querySubframe", nullptr);
}

IPromisePtr Sensor::setSetting(Setting setting, int value)
{
    // The software binning mode lives on the host only. It is stored in the cache and answered
    // with a completed Success promise, without any message. Only SumAndClip and Average are
    // accepted.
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
        // getAdjustment may throw; the adjustment then stays null and requestSubframe() skips the
        // adjustment step.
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
        // Both the user and camera subframes start as the requested one, and the wish is recorded
        // before any adjustment. If adjust() fails quietly, the camera subframe therefore equals
        // the user's.
        m_values.userSubframe = subframe;
        m_values.cameraSubframe = subframe;
        m_values.subframeWished = true;
    }
    try {
        if (adjustment != nullptr) {
            // On-chip binning is set from the cached setting before adjust() runs, so the
            // adjustment sees the current choice.
            if (camera.getCapability(ICamera::eSupportsOnChipBinning))
                adjustment->setOnChipBinning(getSetting(UseOnChipBinning) != 0);
            setCameraSubframe(adjustment->adjust(subframe));
        }
    } catch (const std::exception&) {
        // Callers that pass true get the adjustment's exception instead of a request.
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
    // Cameras with the fibre transfer capability take the extended body, which also carries
    // c_subframeMtu; others take the V1 body with the same six fields.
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
    // Cached before sending, so post-processing of this exposure reads its readout mode from here.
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
    // A null type is queued as an empty string, so the type and id lists keep the same length.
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
    // The status is refreshed, waited for and released only when no download is running.
    if (IPromisePtr status = downloading ? nullptr : camera.queryStatus()) {
        status->wait();
        status->release();
    }
    const ICamera::Status cameraStatus = camera.getStatus();
    // Sensor id 0 reads the main sensor's state; any other id reads the external sensor's state.
    const ISensor::Status state = m_sensorId == 0 ? cameraStatus.mainSensorState : cameraStatus.extSensorState;
    if (!downloading && state == ReadyToDownload) {
        // Collect the finished image before it is thrown away.
        if (IPromisePtr download = startDownload()) {
            download->wait();
            download->release();
        }
    }
    // The abort answer may have any length, so no fixed response length is expected.
    return request(AbortExposure, High, "Sensor::AbortExposure", nullptr, nullptr, c_answerOfAnyLength);
}

IPromisePtr Sensor::abortRun()
{
    // Sends the same abort without a status query or a rescue download.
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
    // Without the capability nothing is sent, and the promise is completed with
    // FeatureNotSupported.
    if (!getCamera().getCapability(ICamera::eSupportsMetadataKeys))
        return Promise::Completed(IPromise::Error, FeatureNotSupported, "Camera does not support metadata keys.");
    return request(GetImageMetadata, Medium, "GetImageMetadata", nullptr, nullptr, c_answerOfAnyLength);
}

// ---- Initialisation ---------------------------------------------------------

void Sensor::initStep(IPromisePtr promise, const std::string& what)
{
    // A null promise counts as a failure of this step.
    if (!promise)
        fail(what + "\r\nUnknown error");
    const IPromise::Status status = promise->wait();
    const std::string error = lastError(*promise, 255);
    // Released before fail() throws, so a failed step still frees its promise. The message is
    // what, then CR LF, then the camera's error or Unknown error.
    promise->release();
    if (status != IPromise::Complete)
        fail(what + "\r\n" + (error.empty() ? std::string("Unknown error") : error));
}

void Sensor::initialize()
{
    initStep(queryInfo(), "Could not query Sensor information");
    // The model comes from the info just queried, which is why info goes first; models in
    // c_legacyCalibrationDataUnsupported skip the calibration query. Any failing step throws, and
    // the later steps do not run.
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
    // onError is called only for Error; other unfinished statuses just return false. The error
    // text is read before release().
    if (status == IPromise::Error && onError)
        onError(promise->getAPIStatusCode(), lastError(*promise, 512));
    promise->release();
    return status == IPromise::Complete;
}

void Sensor::sendMessage()
{
    sendToComm(topMessage());
}

void Sensor::setDebugSettings(CDebugSettingsPtr settings)
{
    cache(&Values::debugSettings, std::move(settings));
}

CDebugSettingsPtr Sensor::getDebugSettings()
{
    return cached(&Values::debugSettings);
}

} // namespace kv
