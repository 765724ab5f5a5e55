#include "camera/Camera.h"

#include "KVSerialNumbers/SerialDecoderFactory.h"
#include "camera/AO.h"
#include "camera/CameraPresence.h"
#include "camera/Capabilities.h"
#include "camera/FW.h"
#include "camera/FirmwareData.h"
#include "camera/TEC.h"
#include "logging/DebugSettings.h"
#include "protocol/bodies/camera/GetCameraCapabilityRequestBody.h"
#include "protocol/bodies/camera/GetCameraCapabilityResponseBody.h"
#include "protocol/bodies/camera/GetCameraInfoResponseBody.h"
#include "protocol/bodies/camera/GetCameraOptionRequestBody.h"
#include "protocol/bodies/camera/GetCameraOptionResponseBody.h"
#include "protocol/bodies/camera/GetCameraStatusResponseBody.h"
#include "protocol/bodies/camera/GetNetworkResponseBody.h"
#include "protocol/bodies/camera/GetPeripheralInfoResponseBody.h"
#include "protocol/frame/Message.h"
#include "protocol/bodies/config/BulkUploadRequestBody.h"
#include "protocol/bodies/config/ConfigControlRequestBody.h"
#include "protocol/bodies/config/ConfigControlResponseBody.h"
#include "protocol/bodies/config/ConfigDataDownloadExtRequestBody.h"
#include "protocol/bodies/config/ConfigDataDownloadExtResponseBody.h"
#include "protocol/bodies/config/ConfigDataDownloadRequestBody.h"
#include "protocol/bodies/config/ConfigDataDownloadResponseBody.h"
#include "protocol/bodies/config/ConfigDataUploadRequestBody.h"
#include "protocol/bodies/config/ReadMemoryConfigResponseBody.h"
#include "protocol/bodies/config/ReadMemoryWordRequestBody.h"
#include "protocol/bodies/config/ReadMemoryWordResponseBody.h"
#include "protocol/bodies/config/SetSerialNumberRequestBody.h"
#include "protocol/bodies/config/WriteMemoryConfigRequestBody.h"
#include "protocol/frame/KVProtocol.h"
#include "base/ThreadNaming.h"
#include "KVSerialNumbers/ColorCodes.h"
#include "protocol/bodies/camera/PulseGuideRequestBody.h"
#include "protocol/bodies/camera/SetCameraOptionRequestBody.h"
#include "protocol/bodies/camera/SetCameraOptionResponseBody.h"
#include "protocol/bodies/camera/SetNetworkRequestBody.h"
#include "sensor/Sensor.h"
#include "sensor/Sensor2020BSI.h"
#include "sensor/Sensor4040.h"
#include "sensor/Sensor455.h"
#include "sensor/Sensor461.h"
#include "transport/Comm.h"
#include "protocol/frame/Endpoint.h"
#include "transport/Promise.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kv {

namespace {

// The CMOS families have sensor classes of their own; the IMX cameras' by firmware generation.
SensorPtr makeSensor(uint8_t id, ICamera::Model model, ICameraLink& camera, Comm& comm)
{
    switch (model) {
    case ICamera::BrisaCMOS: return std::make_shared<Sensor4040>(id, model, camera, comm);
    case ICamera::BrisaBC2020: return std::make_shared<Sensor2020BSI>(id, model, camera, comm);
    case ICamera::BrisaBC455: return IMX455::make_shared(id, model, camera, comm);
    case ICamera::BrisaBC461: return IMX461::make_shared(id, model, camera, comm);
    default: return std::make_shared<Sensor>(id, model, camera, comm);
    }
}

} // namespace


namespace {

constexpr const char* c_noComm = "No comm present.";
constexpr size_t c_errorTextLength = 255;

} // namespace

Camera::Camera()
    : m_state(ICamera::Uninitialized),
      m_cameraType(Gen3),
      m_pConfigDataExtBuffer(nullptr),
      m_configDataExtLng(0),
      m_pJunkPromise(std::make_shared<Promise>()),
      m_configStatus(FlashProtected),
      m_uploadInProgress(false),
      m_presence(std::make_unique<CameraPresence>(*this))
{
    // The public records carry "invalid" defaults; the camera starts from zero.
    m_cameraStatus.mainSensorState = ISensor::Idle;
    m_cameraStatus.extSensorState = ISensor::Idle;
    m_cameraStatus.shutterStatus = ShutterClosed;
    m_networkSettings.mode = AdHoc;
}

Camera::~Camera()
{
    if (const CommPtr comm = getComm()) {
        // Neither the transport nor the exchanges still running call back into this camera.
        comm->presence().setListener(nullptr);
        comm->setAfterExchange(nullptr);
    }
    // An upload in progress ends at its next step (it locks the flash on the way out).
    m_stopUpload.store(true);
    {
        std::lock_guard<std::mutex> guard(m_uploadMutex);
        if (m_fpgaWorker.joinable()) {
            m_fpgaWorker.join();
        }
    }
    if (m_pComm) {
        m_pComm->clearHandlers();
    }
    m_sensors.clear();
    m_pTec.reset();
    m_pFW.reset();
    m_pAO.reset();
    m_pComm.reset();
    m_pEndpoint.reset();
    delete[] m_pConfigDataExtBuffer;
}

// --- wiring ---------------------------------------------------------------

CameraPtr Camera::create(const Info& info, EndpointPtr endpoint, CommPtr comm, KVAPILoggerPtr log)
{
    if (comm) {
        if (log)
            comm->setLogger(std::move(log));
        const auto size = c_maxBufferSizes.find(info.model);
        if (size != c_maxBufferSizes.end())
            comm->setMaxBufferSize(size->second);
    }
    auto camera = std::make_shared<Camera>();
    camera->setCameraInfo(info);
    camera->setEndpoint(std::move(endpoint));
    camera->setComm(std::move(comm));
    return camera;
}

void Camera::setCameraInfo(const Info& info)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_info = info;
}

void Camera::setEndpoint(EndpointPtr endpoint)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_pEndpoint = std::move(endpoint);
}

void Camera::setComm(CommPtr comm)
{
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        m_pComm = comm;
    }
    if (comm) {
        comm->registerHandler(this);
        comm->presence().setListener([this](LinkPresence::Change change, const LinkPresence::Snapshot& snapshot) {
            m_presence->onLinkChange(change, snapshot);
        });
        comm->setAfterExchange([this] { m_presence->afterExchange(); });
    }
}

void Camera::setLogger(CDebugSettingsPtr logger)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_pLogger = std::move(logger);
}

CommPtr Camera::getComm()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_pComm;
}

Comm& Camera::getCommRef()
{
    const CommPtr comm = getComm();
    if (!comm) {
        fail(c_noComm);
    }
    // The camera keeps its transport until it is destroyed.
    return *comm;
}

EndpointPtr Camera::getEndpoint()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_pEndpoint;
}

CDebugSettingsPtr Camera::getLogger()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_pLogger;
}

Camera::SensorList Camera::getSensors()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_sensors;
}

CameraType Camera::getCameraType()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_cameraType;
}

Camera::CapabilityMap Camera::getCapabilities()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_capabilities;
}

Camera::PeripheralList Camera::getPeripherals()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_peripherals;
}

PromisePtr Camera::getJunkPromise()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_pJunkPromise;
}

void Camera::setJunkPromise(PromisePtr promise)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_pJunkPromise = std::move(promise);
}

void Camera::log(logging::ELogSeverity severity, const std::string& text, logging::EIndentLevel indent)
{
    const CDebugSettingsPtr logger = getLogger();
    if (logger && logger->isLogged(severity)) {
        logger->logMsg(severity, text, indent);
    }
}

void Camera::fail(const std::string& text)
{
    log(logging::eERRORL1, text);
    throw std::runtime_error(text);
}

// --- requests -------------------------------------------------------------

Request Camera::newRequest(BodyType bodyType, MessagePriority priority, const char* label)
{
    return Request(*this, getCommRef(), getEndpoint(), bodyType, priority, label);
}

// --- ICamera requests -----------------------------------------------------

IPromisePtr Camera::queryInfo()
{
    return newRequest(GetCameraInfo, High, "Camera::queryInfo").queue();
}

IPromisePtr Camera::queryStatus()
{
    // A download holds the link until its image is complete: the status last
    // read answers instead of a request that would wait for the whole image.
    if (getCommRef().isDownloading()) {
        return Promise::Completed(IPromise::Complete, Success, "");
    }
    Request request = newRequest(GetCameraStatus, Low, "Camera::queryStatus");
    if (getCapability(eSupportsPrecisionCoolerPower)) {
        if (const auto body = request.context()->getResponse()->getTypedBody<V1::GetCameraStatusResponseBody>()) {
            body->setConvertCoolerPower(false);
        }
    }
    return request.queue();
}

IPromisePtr Camera::queryNetworkSettings()
{
    return newRequest(GetNetwork, Low, "Camera::queryNetworkSettings").queue();
}

IPromisePtr Camera::queryCapability(Capability capability)
{
    Request request = newRequest(GetCameraCapability, Medium, "Camera::getCapability");
    if (const auto body = request.body<V1::GetCameraCapabilityRequestBody>()) {
        body->setKey(capability);
    }
    return request.queue();
}

IPromisePtr Camera::queryPeripheralInfo()
{
    return newRequest(GetPeripheralInfo, Medium, "Camera::queryPeripheralInfo").queue();
}

IPromisePtr Camera::pulseGuide(EPulseGuideDirection direction, uint32_t duration, bool abort)
{
    getCommRef(); // a camera without a transport says so before anything else
    if (!getCapability(eSupportsGuidePort)) {
        const PromisePtr junk = getJunkPromise();
        junk->setErrorCode(FeatureNotSupported);
        junk->setError("Guide Port not supported by this camera", true);
        return junk.get();
    }
    Request request = newRequest(PulseGuide, Medium, "Camera::PulseGuide");
    if (const auto body = request.body<V1::PulseGuideRequestBody>()) {
        body->setGuideDirection(direction);
        body->setGuideDuration(duration);
        body->setAbort(abort);
    }
    return request.queue();
}

IPromisePtr Camera::setNetworkSettings(const TNetworkSettings& settings)
{
    Request request = newRequest(SetNetwork, Medium, "Camera::setNetworkSettings");
    if (const auto body = request.body<V1::SetNetworkRequestBody>()) {
        // The lengths come from the application: never read past the arrays.
        const size_t ssidLength = std::min<size_t>(settings.ssidLength, sizeof(settings.ssid));
        const size_t passphraseLength = std::min<size_t>(settings.passphraseLength, sizeof(settings.passphrase));
        body->setSsid(std::string(settings.ssid, ssidLength));
        body->setPassword(std::string(settings.passphrase, passphraseLength));
        body->setUsaCanadaMode(settings.isUsaCanadaMode);
        body->setHexPassword(settings.isPassphraseHex);
        body->setNetworkMode(settings.mode);
    }
    return request.queue();
}

IPromisePtr Camera::queryCameraOption(Option option)
{
    Request request = newRequest(GetCameraOption, Medium, "Camera::queryCameraOption");
    if (const auto body = request.body<V1::GetCameraOptionRequestBody>()) {
        body->setKey(option);
    }
    return request.queue();
}

IPromisePtr Camera::setCameraOption(Option option, int16_t value)
{
    Request request = newRequest(SetCameraOption, Medium, "Camera::setCameraOption");
    if (const auto body = request.body<V1::SetCameraOptionRequestBody>()) {
        body->setKey(option);
        body->setValue(value);
    }
    return request.queue();
}

int Camera::getCameraOption(Option option)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    const auto found = m_cameraOptions.find(option);
    return found == m_cameraOptions.end() ? c_optionUnknown : found->second;
}

// --- accessors ------------------------------------------------------------

ICamera::Info Camera::getInfo()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_info;
}

std::string Camera::getSerialString()
{
    const SensorList sensors = getSensors();
    if (sensors.empty()) {
        return "UNINITIALIZED";
    }
    const Info info = getInfo();
    // The numeric serial carries no sensor model: sensor 0 tells it.
    const std::unique_ptr<ISerialDecoder> decoder =
        SerialDecoderFactory::create(info.model, sensors.front()->getInfo().model, info.serialNumber);
    return decoder ? decoder->to_string() : "UNKNOWN";
}

void Camera::getSerial(char* buffer, size_t& length)
{
    const std::string text = getSerialString();
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    if (buffer == nullptr) {
        length = 0;
        return;
    }
    std::memset(buffer, 0, length);
    const size_t count = std::min(length, text.size());
    std::memcpy(buffer, text.data(), count);
    length = count;
}

EEndpointType Camera::getConnectionType()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_pEndpoint ? m_pEndpoint->getType() : InvalidEndpoint;
}

void Camera::getConnectionInfo(char* buffer, size_t& length)
{
    const EndpointPtr endpoint = getEndpoint();
    if (buffer == nullptr) {
        return;
    }
    std::memset(buffer, 0, length);
    if (!endpoint) {
        return;
    }
    const std::string text = endpoint->toString();
    std::memcpy(buffer, text.data(), std::min(length, text.size()));
}

ICamera::Status Camera::getStatus()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_cameraStatus;
}

bool Camera::getCapability(Capability capability)
{
    if (capability == eSupportsSoftwareBinMode) {
        return true;
    }
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    const auto found = m_capabilities.find(capability);
    return found != m_capabilities.end() && found->second;
}

TNetworkSettings Camera::getNetworkSettings()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_networkSettings;
}

ITECPtr Camera::getTEC()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_pTec.get();
}

IAOPtr Camera::getAO()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_pAO.get();
}

IFWPtr Camera::getFW()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_pFW.get();
}

// --- transport switches ---------------------------------------------------

bool Camera::isAsync()
{
    const CommPtr comm = getComm();
    return comm && comm->getAsyncIO();
}

void Camera::setAsync(bool async)
{
    if (const CommPtr comm = getComm()) {
        comm->setAsyncIO(async);
    }
}

bool Camera::getConnection()
{
    const EndpointPtr endpoint = getEndpoint();
    return endpoint && endpoint->getIsInitialized();
}

void Camera::setConnection(bool connected)
{
    const CommPtr comm = getComm();
    const EndpointPtr endpoint = getEndpoint();
    if (!comm) {
        return;
    }
    if (connected) {
        comm->openDevice(endpoint);
    } else {
        comm->closeDevice(endpoint);
    }
}

bool Camera::checkConnection()
{
    const bool wasOpen = getConnection();
    IPromise::Status outcome = IPromise::Error;
    try {
        if (!wasOpen) {
            setConnection(true);
        }
        outcome = waitAndRelease(queryInfo());
    } catch (const std::exception& e) {
        // A camera that cannot even be opened is as good as silent.
        log(logging::eDEBUG, std::string("Connection check failed: ") + e.what());
    }
    if (!wasOpen) {
        try {
            setConnection(false);
        } catch (const std::exception&) {
            // Closing a camera that is gone changes nothing.
        }
    }
    return outcome != IPromise::Complete;
}

// --- response dispatch ----------------------------------------------------

void Camera::sendMessage()
{
    const MessageContextPtr context = topMessage();
    if (!context) {
        return;
    }
    if (const CommPtr comm = getComm()) {
        comm->sendMessage(context);
    }
}

bool Camera::isFromCamera(const EndpointPtr& sender)
{
    const EndpointPtr endpoint = getEndpoint();
    return endpoint && sender && endpoint->compare(sender);
}

bool Camera::receiveMessage(const Message& response, EndpointPtr sender, MessageContextPtr context)
{
    switch (response.getBodyType()) {
    case GetCameraInfo:
        return onGetCameraInfo(response, sender);
    case GetCameraStatus:
        return onGetCameraStatus(response, sender);
    case SetFanSpeed:
    case PulseGuide:
    case ConfigDataUpload:
    case WriteMemoryConfig:
    case BulkUpload:
    case UnlockSpecialCommands:
    case SetSerialNumber:
        return onEmptyResponse(sender);
    case ConfigControl:
        return onConfigControlResponse(response, sender, context);
    case ConfigDataDownload:
        return onConfigDataDownload(response, sender);
    case ConfigDataDownloadExt:
        return onConfigDataDownloadExt(response, sender);
    case ReadMemoryWord:
        return onReadMemoryWord(response, sender);
    case ReadMemoryConfig:
        return onReadMemoryConfig(response, sender);
    case GetNetwork:
        return onGetNetwork(response, sender);
    case GetCameraCapability:
        return onGetCapability(response, sender);
    case GetCameraOption:
        return onGetCameraOption(response, sender);
    case SetCameraOption:
        return onSetCameraOption(response, sender);
    case GetPeripheralInfo:
        return onGetPeripheralInfo(response, sender);
    default:
        return false;
    }
}

bool Camera::onGetCameraInfo(const Message& response, const EndpointPtr& sender)
{
    if (!isFromCamera(sender)) {
        return false;
    }
    const auto body = response.getTypedBody<V1::GetCameraInfoResponseBody>();
    if (!body) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_info.serialNumber = body->getSerialNumber();
    m_info.model = body->getModel();
    m_info.firmwareRevision = body->getFirmwareRevision();
    m_info.wifiFirmwareRevision = body->getWifiFirmwareRevision();
    m_info.numberOfSensors = body->getSensorCount();
    if (m_pEndpoint && !m_pEndpoint->getIsInitialized()) {
        m_pEndpoint = sender;
    }
    return true;
}

bool Camera::onGetCameraStatus(const Message& response, const EndpointPtr& sender)
{
    if (!isFromCamera(sender)) {
        return false;
    }
    const auto body = response.getTypedBody<V1::GetCameraStatusResponseBody>();
    if (!body) {
        return false;
    }
    Status status;
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        storeStatus(*body);
        status = m_cameraStatus;
    }
    m_presence->onStatus(status);
    return true;
}

void Camera::storeStatus(const V1::GetCameraStatusResponseBody& answer)
{
    const V1::GetCameraStatusResponseBody* const body = &answer;
    m_cameraStatus.mainSensorState = body->getMainSensorState();
    m_cameraStatus.extSensorState = body->getExtSensorState();
    m_cameraStatus.sensorTemperature = body->getSensorTemperature();
    m_cameraStatus.coolerPower = body->getCoolerPower();
    m_cameraStatus.heatSinkTemperature = body->getHeatSinkTemperature();
    m_cameraStatus.inputVoltage = body->getInputVoltage();
    m_cameraStatus.pulseGuideStatus = body->getPulseGuideStatus();
    m_cameraStatus.flag = body->getFlag();
    m_cameraStatus.shutterStatus = body->getShutterStatus();
    if (m_pTec) {
        m_pTec->setHeatSinkTemperature(m_cameraStatus.heatSinkTemperature);
        m_pTec->setSensorTemperature(m_cameraStatus.sensorTemperature);
        m_pTec->setCoolerPower(m_cameraStatus.coolerPower);
    }
}

bool Camera::onEmptyResponse(const EndpointPtr& sender)
{
    return isFromCamera(sender);
}

bool Camera::onGetNetwork(const Message& response, const EndpointPtr& sender)
{
    if (!isFromCamera(sender)) {
        return false;
    }
    const auto body = response.getTypedBody<V1::GetNetworkResponseBody>();
    if (!body) {
        return false;
    }
    const std::string& ssid = body->getSsid();
    const std::string& passphrase = body->getPassword();
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    TNetworkSettings& s = m_networkSettings;
    s.ssidLength = static_cast<uint32_t>(std::min(ssid.size(), sizeof(s.ssid)));
    s.passphraseLength = static_cast<uint32_t>(std::min(passphrase.size(), sizeof(s.passphrase)));
    std::memset(s.ssid, 0, sizeof(s.ssid));
    std::memset(s.passphrase, 0, sizeof(s.passphrase));
    std::memcpy(s.ssid, ssid.data(), s.ssidLength);
    std::memcpy(s.passphrase, passphrase.data(), s.passphraseLength);
    s.mode = body->getNetworkMode();
    s.isUsaCanadaMode = body->getUsaCanadaMode();
    s.isPassphraseHex = body->getHexPassword();
    return true;
}

bool Camera::onGetCapability(const Message& response, const EndpointPtr& sender)
{
    if (!isFromCamera(sender)) {
        return false;
    }
    const auto body = response.getTypedBody<V1::GetCameraCapabilityResponseBody>();
    if (!body) {
        return false;
    }
    // Written under the lock too: getCapability() may run on another thread.
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_capabilities[body->getKey()] = body->getValue();
    return true;
}

bool Camera::onGetCameraOption(const Message& response, const EndpointPtr& sender)
{
    if (!isFromCamera(sender)) {
        return false;
    }
    const auto body = response.getTypedBody<V1::GetCameraOptionResponseBody>();
    if (!body) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_cameraOptions[body->getKey()] = body->getValue();
    return true;
}

bool Camera::onSetCameraOption(const Message& response, const EndpointPtr& sender)
{
    if (!isFromCamera(sender)) {
        return false;
    }
    const auto body = response.getTypedBody<V1::SetCameraOptionResponseBody>();
    if (!body) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_cameraOptions[body->getKey()] = body->getValue();
    return true;
}

bool Camera::onGetPeripheralInfo(const Message& response, const EndpointPtr& sender)
{
    if (!isFromCamera(sender)) {
        return false;
    }
    const auto body = response.getTypedBody<V1::GetPeripheralInfoResponseBody>();
    if (!body) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_peripherals = body->getPeripheralList();
    return true;
}

// --- initialisation -------------------------------------------------------

IPromise::Status Camera::waitAndRelease(IPromisePtr promise, std::string* error)
{
    if (promise == nullptr) {
        return IPromise::Error;
    }
    const IPromise::Status outcome = promise->wait();
    if (error != nullptr) {
        char text[c_errorTextLength] = {};
        size_t length = sizeof(text);
        promise->getLastError(text, length);
        error->assign(text, length);
    }
    promise->release();
    return outcome;
}

bool Camera::initialize()
{
    if (!getConnection()) {
        setConnection(true);
    }
    if (getState() == ICamera::Ready) {
        return true;
    }
    const Info info = getInfo();
    log(logging::eINFO, "Initializing camera w/ S/N: " + std::to_string(info.serialNumber));
    setState(ICamera::Initializing);

    try {
        std::string error;
        if (waitAndRelease(queryStatus(), &error) != IPromise::Complete) {
            fail(error);
        }

        const auto defaults = Capabilities::c_defaultCapabilities.find(info.model);
        if (defaults != Capabilities::c_defaultCapabilities.end()) {
            std::lock_guard<std::mutex> lock(m_valuesMutex);
            m_capabilities = defaults->second;
        }

        if (info.firmwareRevision >= Capabilities::c_minFWCapabilityQueries) {
            // Fan, cooler, the two temperatures and adaptive optics are never asked.
            for (uint32_t key = eSupportsFilterWheel; key <= eSupportsMetadataKeys; ++key) {
                waitAndRelease(queryCapability(static_cast<Capability>(key)));
            }
        }

        if (getCapability(eSupportsWiFi)) {
            if (waitAndRelease(queryNetworkSettings(), &error) != IPromise::Complete) {
                fail(error);
            }
        }

        if (info.numberOfSensors != 0) {
            initializeSensors(info.numberOfSensors);
        }

        waitAndRelease(queryCameraOption(eCameraOptionPlatform));

        if (waitAndRelease(queryCapability(eSupportsPeripheralInfo)) == IPromise::Complete) {
            if (waitAndRelease(queryPeripheralInfo()) != IPromise::Complete) {
                log(logging::eINFO, "GetPeripheralInfo failed: ignoring non-primary peripherals.");
            }
        } else {
            log(logging::eINFO, "GetPeripheralInfo not supported by this camera. Please update your firmware.");
        }

        initializeTec();
        initializeFW();
        initializeAO();
    } catch (const std::runtime_error& e) {
        log(logging::eERRORL1, std::string("Failed to initialize camera\n") + e.what() + "\n");
        return false;
    }
    setState(ICamera::Ready);
    return true;
}

void Camera::initializeSensors(size_t count)
{
    const CommPtr comm = getComm();
    if (!comm) {
        fail("Could not register Sensors with communicator.");
    }
    const SensorList existing = getSensors();
    if (existing.size() == count) {
        for (const SensorPtr& sensor : existing) {
            sensor->initialize();
        }
        return;
    }
    for (const SensorPtr& sensor : existing) {
        comm->unregisterHandler(sensor.get());
    }
    const size_t limited = std::min<size_t>(count, 2);
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        m_sensors.clear();
        m_sensors.resize(limited);
    }
    const ICamera::Model model = getInfo().model;
    for (size_t i = 0; i < limited; ++i) {
        try {
            const SensorPtr sensor = makeSensor(static_cast<uint8_t>(i), model, *this, getCommRef());
            comm->registerHandler(sensor.get());
            {
                std::lock_guard<std::mutex> lock(m_valuesMutex);
                m_sensors[i] = sensor;
            }
            sensor->initialize();
        } catch (const std::runtime_error& e) {
            fail("Could not Initialize Sensor " + std::to_string(i) + "/" + std::to_string(limited) + "\n" +
                 e.what());
        }
    }
}

void Camera::initializeTec()
{
    const CommPtr comm = getComm();
    if (!comm) {
        fail("Could not initialize TEC \n" + std::string(c_noComm));
    }
    TECPtr old;
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        old = m_pTec;
    }
    if (old) {
        comm->unregisterHandler(old.get());
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        m_pTec.reset();
    }
    TECPtr tec;
    try {
        tec = std::make_shared<TEC>(*this);
        {
            std::lock_guard<std::mutex> lock(m_valuesMutex);
            m_pTec = tec;
        }
        comm->registerHandler(tec.get());
    } catch (const std::runtime_error& e) {
        const std::string text = std::string("Could not initialize TEC \n") + e.what();
        fail(text);
    }
    // Kept alive until the old cooler's last exchange is surely over.
    old.reset();

    const Info info = getInfo();
    bool supported = true;
    switch (info.model) {
    case ICamera::Brisa:
        supported = info.firmwareRevision > 22;
        break;
    case ICamera::BrisaCMOS:
        supported = info.firmwareRevision > 4;
        break;
    case ICamera::MTC:
        supported = info.firmwareRevision > 5;
        break;
    case ICamera::Vireo:
    case ICamera::VireoE:
    case ICamera::VireoC:
        return;
    default:
        break;
    }
    tec->setSupportsGetCoolerStatus(supported);
    waitAndRelease(tec->queryStatus());
    // What the camera runs its cooler at is what a reboot would have to put back.
    tec->keepReportedAsWish();
}

void Camera::initializeFW()
{
    const CommPtr comm = getComm();
    if (!comm) {
        fail("Could not initialize FW \n" + std::string(c_noComm));
    }
    FWPtr fw;
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        fw = m_pFW;
    }
    if (!fw) {
        try {
            fw = std::make_shared<FW>(*this);
            {
                std::lock_guard<std::mutex> lock(m_valuesMutex);
                m_pFW = fw;
            }
            comm->registerHandler(fw.get());
        } catch (const std::runtime_error& e) {
            fail(std::string("Could not initialize FW \n") + e.what());
        }
    }
    waitAndRelease(fw->initialize());
    for (const V1::TPeripheralInfo& peripheral : getPeripherals()) {
        if (peripheral.type == V1::PeripheralType::FilterWheel) {
            fw->registerChild(peripheral);
        }
    }
}

void Camera::initializeAO()
{
    const CommPtr comm = getComm();
    if (!comm) {
        fail("Could not register AO with communicator.");
    }
    AOPtr ao;
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        ao = m_pAO;
    }
    if (!ao) {
        try {
            ao = std::make_shared<AO>(*this);
            {
                std::lock_guard<std::mutex> lock(m_valuesMutex);
                m_pAO = ao;
            }
            comm->registerHandler(ao.get());
        } catch (const std::runtime_error& e) {
            fail(std::string("Could not initialize AO \n") + e.what());
        }
    }
    waitAndRelease(ao->initialize());
}

// --- factory and firmware operations --------------------------------------

namespace {

constexpr const char* c_invalidBlock = "Invalid data buffer supplied for firmware upload";
constexpr const char* c_invalidReadBack = "Invalid data length requested for configuration data download";
constexpr const char* c_uploadRunning = "A firmware upload is already running on this camera.";
constexpr uint32_t c_indexLimit = 4096;

bool isLeapYear(uint32_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Empty when colour, date (YYYYMMDD) and index make a serial number; otherwise why not.
std::string serialPartsProblem(uint32_t colour, uint32_t date, uint32_t index)
{
    static const uint32_t c_days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (colour > static_cast<uint32_t>(ColorCodes::Last)) {
        return "the colour must be 0 (mono), 1 (colour) or 2 (sparse colour)";
    }
    const uint32_t year = date / 10000;
    const uint32_t month = date / 100 % 100;
    const uint32_t day = date % 100;
    // The serial keeps two digits of the year.
    if (year < 2000 || year > 2099 || month < 1 || month > 12 || day < 1 || day > c_days[month - 1] ||
        (month == 2 && day == 29 && !isLeapYear(year))) {
        return "the date must be a day of the years 2000 to 2099, written YYYYMMDD";
    }
    if (index >= c_indexLimit) {
        return "the index must be 0 to 4095";
    }
    return std::string();
}

IPromisePtr refused(EStatusCode code, const std::string& text)
{
    return Promise::Completed(IPromise::Error, code, text);
}

} // namespace

IPromisePtr Camera::unlockFactoryFunctions()
{
    return newRequest(UnlockSpecialCommands, High, "Camera::UnlockSpecialCommands").queue();
}

IPromisePtr Camera::sendSerialNumber(uint32_t serialNumber)
{
    Request request = newRequest(SetSerialNumber, High, "Camera::SetSerialNumber");
    if (const auto body = request.body<V1::SetSerialNumberRequestBody>()) {
        body->setSerialNumber(serialNumber);
    }
    return request.queue();
}

IPromisePtr Camera::setSerial(uint32_t colour, uint32_t date, uint32_t index)
{
    getCommRef();
    const std::string problem = serialPartsProblem(colour, date, index);
    if (!problem.empty()) {
        log(logging::eERRORL1, "Invalid serial number: " + problem);
        return refused(InvalidParameter, "Invalid serial number: " + problem);
    }
    const uint32_t year = date / 10000 % 100;
    const uint32_t month = date / 100 % 100;
    const uint32_t day = date % 100;
    const uint32_t word = (year << 25) | ((month << 21) & 0x1E00000) | ((day << 16) & 0x1F0000) |
                          ((colour << 14) & 0xFFFF) | (index & 0xFFF);
    return sendSerialNumber(word);
}

IPromisePtr Camera::setSerial(const char* serial, size_t length)
{
    getCommRef();
    // The text ends at its terminating zero or after `length` bytes, whichever comes first.
    const std::string text = serial == nullptr ? std::string() : std::string(serial, strnlen(serial, length));
    const std::unique_ptr<ISerialDecoder> decoder = SerialDecoderFactory::create(text);
    if (!decoder) {
        log(logging::eERRORL1, "Invalid serial number format");
        return refused(InvalidParameter, "Invalid serial number format");
    }
    ICamera::Model camera = ICamera::InvalidCameraModel;
    ISensor::Model sensor = ISensor::InvalidSensorModel;
    if (ISerialDecoder::getCameraDescriptor(text, camera, sensor) &&
        firmware::effectiveModel(camera) != firmware::effectiveModel(getInfo().model)) {
        const std::string message = "Invalid serial number: " + text + " names another camera model";
        log(logging::eERRORL1, message);
        return refused(InvalidParameter, message);
    }
    return sendSerialNumber(static_cast<uint32_t>(static_cast<size_t>(*decoder)));
}

IPromisePtr Camera::queryConfigStatus()
{
    return execConfigCommand(flashReadStatus, 0);
}

IPromisePtr Camera::execConfigCommand(ConfigControlCommand command, uint8_t parameter)
{
    Request request = newRequest(ConfigControl, High, "Camera::setConfigStatus");
    if (const auto body = request.body<V1::ConfigControlRequestBody>()) {
        body->setCommand(command);
        body->setParameter(parameter);
    }
    return request.queue();
}

Camera::ConfigStatus Camera::getConfigStatus()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_configStatus;
}

IPromisePtr Camera::queryReadMemoryWord(ReadMemory::Query query)
{
    Request request = newRequest(ReadMemoryWord, Medium, "Camera::queryReadMemoryWord");
    if (const auto body = request.body<V1::ReadMemoryWordRequestBody>()) {
        body->setAddress(query.address);
    }
    return request.queue();
}

ReadMemory::Buffer Camera::getReadMemoryBuffer()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_readMemoryBuffer;
}

IPromisePtr Camera::queryConfigDataDownload(ConfigData::Query query)
{
    getCommRef();
    if (isIMXPlatform(getInfo().model)) {
        // The read-back buffer never grows: a pointer handed out stays valid.
        if (query.dataLength > c_configDataExtCapacity) {
            log(logging::eERRORL1, c_invalidReadBack);
            return refused(InvalidParameter, c_invalidReadBack);
        }
        Request request = newRequest(ConfigDataDownloadExt, Medium, "Camera::queryConfigDataDownload");
        if (const auto body = request.body<V2::ConfigDataDownloadExtRequestBody>()) {
            body->setAddress(query.address);
            body->setDataLength(query.dataLength);
        }
        return request.queue();
    }
    // The small answer holds 104 bytes; the length on the wire is 8 bits.
    if (query.dataLength > sizeof(ConfigData::Buffer::data)) {
        log(logging::eERRORL1, c_invalidReadBack);
        return refused(InvalidParameter, c_invalidReadBack);
    }
    Request request = newRequest(ConfigDataDownload, Medium, "Camera::queryConfigDataDownload");
    if (const auto body = request.body<V1::ConfigDataDownloadRequestBody>()) {
        body->setAddress(query.address);
        body->setDataLength(static_cast<uint8_t>(query.dataLength));
    }
    return request.queue();
}

IPromisePtr Camera::setConfigData(uint32_t address, unsigned char* data, size_t length)
{
    getCommRef();
    const bool large = isIMXPlatform(getInfo().model);
    const size_t limit = large ? V2::BulkUploadRequestBody::c_maxDataLength : V1::ConfigDataUploadRequestBody::c_maxDataLength;
    if (length > limit || (data == nullptr && length > 0)) {
        fail(c_invalidBlock);
    }
    if (large) {
        Request request = newRequest(BulkUpload, High, "Camera::BulkUpload");
        if (const auto body = request.body<V2::BulkUploadRequestBody>()) {
            body->setAddress(address);
            body->setData(data, length);
        }
        request.context()->getPromise()->setTimeout(10000);
        return request.queue();
    }
    Request request = newRequest(ConfigDataUpload, High, "Camera::ConfigDataUpload");
    if (const auto body = request.body<V1::ConfigDataUploadRequestBody>()) {
        body->setAddress(address);
        body->setData(data, length);
    }
    return request.queue();
}

ConfigData::Buffer Camera::getConfigDataBuffer()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_configDataBuffer;
}

void Camera::getConfigDataExtBuffer(unsigned char*& data, size_t& length)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    // Lent, never given: the caller's own buffer is never freed here, and the
    // camera's stays valid as long as the camera.
    if (isIMXPlatform(m_info.model)) {
        data = m_pConfigDataExtBuffer;
        length = std::min(m_configDataExtLng, c_configDataExtCapacity);
        return;
    }
    data = m_configDataBuffer.data;
}

bool Camera::copyConfigDataReadBack(size_t length, std::vector<unsigned char>& out)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    if (isIMXPlatform(m_info.model)) {
        if (m_pConfigDataExtBuffer == nullptr || m_configDataExtReceived != length) {
            return false;
        }
        out.assign(m_pConfigDataExtBuffer, m_pConfigDataExtBuffer + length);
        return true;
    }
    if (length > sizeof(m_configDataBuffer.data) || m_configDataReceived < length) {
        return false;
    }
    out.assign(m_configDataBuffer.data, m_configDataBuffer.data + length);
    return true;
}

IPromisePtr Camera::queryMemoryConfig()
{
    Request request = newRequest(ReadMemoryConfig, Medium, "Camera::queryMemoryConfig");
    const size_t revision = static_cast<size_t>(getProtocolRevision(getInfo()));
    request.message().getBody()->setProtocolVersion(revision);
    if (const auto body = request.context()->getResponse()->getBody()) {
        body->setProtocolVersion(revision);
    }
    return request.queue();
}

IPromisePtr Camera::setMemoryConfig(MemoryConfig::Payload payload)
{
    Request request = newRequest(WriteMemoryConfig, Medium, "Camera::setMemoryConfig");
    if (const auto body = request.body<V1::WriteMemoryConfigRequestBody>()) {
        body->setProtocolVersion(static_cast<size_t>(getProtocolRevision(getInfo())));
        body->setData(payload);
    }
    return request.queue();
}

MemoryConfig::Payload Camera::getMemoryConfig()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_memoryConfig;
}

// --- factory answers --------------------------------------------------------

bool Camera::onConfigControlResponse(const Message& response, const EndpointPtr& sender,
                                     const MessageContextPtr& context)
{
    if (!isFromCamera(sender)) {
        return false;
    }
    const auto body = response.getTypedBody<V1::ConfigControlResponseBody>();
    const auto request =
        context && context->getRequest() ? context->getRequest()->getTypedBody<V1::ConfigControlRequestBody>() : nullptr;
    if (!body || !request) {
        return false;
    }
    const ConfigControlCommand command = request->getCommand();
    if (command == flashReadStatus || command == flashWriteStatus) {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        m_configStatus = static_cast<ConfigStatus>(body->getStatusRequest());
    }
    return true;
}

bool Camera::onConfigDataDownload(const Message& response, const EndpointPtr& sender)
{
    if (!isFromCamera(sender)) {
        return false;
    }
    const auto body = response.getTypedBody<V1::ConfigDataDownloadResponseBody>();
    if (!body) {
        return false;
    }
    const IOBufferPtr& bytes = response.getBodyBuffer();
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    std::memcpy(m_configDataBuffer.data, body->getData().data(), sizeof(m_configDataBuffer.data));
    // A short answer is seen as such, not as data followed by zeros.
    m_configDataReceived = bytes ? bytes->length : 0;
    return true;
}

bool Camera::onConfigDataDownloadExt(const Message& response, const EndpointPtr& sender)
{
    if (!isFromCamera(sender)) {
        return false;
    }
    const auto body = response.getTypedBody<V2::ConfigDataDownloadExtResponseBody>();
    if (!body) {
        return false;
    }
    const auto& payload = body->getPayload();
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    if (m_pConfigDataExtBuffer == nullptr) {
        m_pConfigDataExtBuffer = new unsigned char[c_configDataExtCapacity]();
    }
    // More than the buffer holds is kept only as far as it fits; the length says what came.
    if (!payload.empty()) {
        std::memcpy(m_pConfigDataExtBuffer, payload.data(), std::min(payload.size(), c_configDataExtCapacity));
    }
    m_configDataExtLng = payload.size();
    m_configDataExtReceived = payload.size();
    return true;
}

bool Camera::onReadMemoryWord(const Message& response, const EndpointPtr& sender)
{
    if (!isFromCamera(sender)) {
        return false;
    }
    const auto body = response.getTypedBody<V1::ReadMemoryWordResponseBody>();
    if (!body) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_readMemoryBuffer = body->getData();
    return true;
}

bool Camera::onReadMemoryConfig(const Message& response, const EndpointPtr& sender)
{
    if (!isFromCamera(sender)) {
        return false;
    }
    if (!response.getTypedBody<V1::ReadMemoryConfigResponseBody>()) {
        return false;
    }
    // A received frame is parsed at the first layout: read it again with the camera's revision.
    const size_t revision = static_cast<size_t>(getProtocolRevision(getInfo()));
    const V1::ReadMemoryConfigResponseBody record(response.getBodyBuffer(), revision);
    const IOBufferPtr& bytes = response.getBodyBuffer();
    if (!bytes || bytes->length != record.getBufferLength()) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_memoryConfig = record.getData();
    return true;
}

// --- firmware upload --------------------------------------------------------

IPromisePtr Camera::upload(const char* path)
{
    std::lock_guard<std::mutex> guard(m_uploadMutex);
    if (m_uploadInProgress.load()) {
        // Never a second worker beside the first, and never the first one's promise.
        log(logging::eERRORL1, c_uploadRunning);
        return refused(DeviceBusy, c_uploadRunning);
    }
    if (m_fpgaWorker.joinable()) {
        m_fpgaWorker.join();
    }
    const std::string file = path == nullptr ? std::string() : std::string(path);
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        m_fpgaFilePath = file;
    }
    const PromisePtr promise = std::make_shared<Promise>();
    promise->setStatus(IPromise::Executing);
    m_uploadPromises.push_back(promise);
    m_uploadInProgress.store(true);
    m_fpgaWorker = std::thread(&Camera::uploadWorker, this, promise, file);
    return promise.get();
}

void Camera::uploadWorker(PromisePtr promise, std::string path)
{
    SetThreadName("FPGA upload", 0);
    FirmwareUpload::Limits limits;
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        limits = m_uploadLimits;
    }
    FirmwareUpload upload(*this, *promise, std::move(path), limits, m_stopUpload);
    const std::string failure = upload.run();
    if (!failure.empty()) {
        log(logging::eERRORL1, "Firmware upload failed: " + failure);
    }
    setFPGAWorkerStatus("");
    // Cleared before the promise settles: whoever sees the outcome may start the next upload.
    m_uploadInProgress.store(false);
    if (failure.empty()) {
        promise->set_value("");
    } else {
        promise->setErrorCode(DeviceError);
        promise->setError(failure, true);
    }
}

const char* Camera::getFPGAWorkerStatus()
{
    // Each calling thread keeps its own copy, valid until its next call: the
    // worker may change the text at any time.
    thread_local std::string copy;
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    copy = m_fpgaWorkerStatus;
    return copy.c_str();
}

void Camera::setFPGAWorkerStatus(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_fpgaWorkerStatus = text;
}

void Camera::setUploadLimits(const FirmwareUpload::Limits& limits)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_uploadLimits = limits;
}

ISensorPtr Camera::getSensor(uint32_t index)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    if (index >= m_sensors.size()) {
        return nullptr;
    }
    return m_sensors[index].get();
}

} // namespace kv
