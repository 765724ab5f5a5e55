// The camera: its wiring, requests, accessors and the dispatch of its
// answers. Its set-up is in CameraSetup.cpp, its factory operations and
// firmware upload in CameraFactory.cpp.
#include "camera/Camera.h"

#include "KVSerialNumbers/SerialDecoderFactory.h"
#include "camera/AO.h"
#include "camera/CameraPresence.h"
#include "camera/FW.h"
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
#include "protocol/bodies/camera/PulseGuideRequestBody.h"
#include "protocol/bodies/camera/SetCameraOptionRequestBody.h"
#include "protocol/bodies/camera/SetCameraOptionResponseBody.h"
#include "protocol/bodies/camera/SetNetworkRequestBody.h"
#include "protocol/frame/Endpoint.h"
#include "protocol/frame/Message.h"
#include "sensor/Sensor.h"
#include "transport/Comm.h"
#include "transport/Promise.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kv {

Camera::Camera()
    : m_state(ICamera::Uninitialized),
      m_cameraType(Gen3),
      m_pJunkPromise(std::make_shared<Promise>()),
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
    m_factory.stopUpload.store(true);
    {
        std::lock_guard<std::mutex> guard(m_factory.uploadMutex);
        if (m_factory.worker.joinable()) {
            m_factory.worker.join();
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

ISensorPtr Camera::getSensor(uint32_t index)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    if (index >= m_sensors.size()) {
        return nullptr;
    }
    return m_sensors[index].get();
}

} // namespace kv
