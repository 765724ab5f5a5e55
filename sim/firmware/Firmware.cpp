#include "firmware/Firmware.h"

#include "KVSerialNumbers/SerialNumbers.h"
#include "firmware/FrameCodec.h"
#include "firmware/ImxGeometry.h"
#include "firmware/PlanetSource.h"
#include "firmware/Presets.h"
#include "firmware/SyntheticSky.h"
#include "firmware/TestPattern.h"
#include "protocol/bodies/camera/AOGetStatusResponseBody.h"
#include "protocol/bodies/camera/AOGotoRequestBody.h"
#include "protocol/bodies/camera/AOInitResponseBody.h"
#include "protocol/bodies/camera/EchoBody.h"
#include "protocol/bodies/camera/FWGetStatusResponseBody.h"
#include "protocol/bodies/camera/FWGotoRequestBody.h"
#include "protocol/bodies/camera/FWInitResponseBody.h"
#include "protocol/bodies/camera/GetCameraCapabilityRequestBody.h"
#include "protocol/bodies/camera/GetCameraCapabilityResponseBody.h"
#include "protocol/bodies/camera/GetCameraInfoResponseBody.h"
#include "protocol/bodies/camera/GetCameraOptionRequestBody.h"
#include "protocol/bodies/camera/GetCameraOptionResponseBody.h"
#include "protocol/bodies/camera/GetCameraStatusResponseBody.h"
#include "protocol/bodies/camera/GetCoolerStateResponseBody.h"
#include "protocol/bodies/camera/GetNetworkResponseBody.h"
#include "protocol/bodies/camera/GetPeripheralInfoResponseBody.h"
#include "protocol/bodies/camera/PulseGuideRequestBody.h"
#include "protocol/bodies/camera/SetCameraOptionRequestBody.h"
#include "protocol/bodies/camera/SetCameraOptionResponseBody.h"
#include "protocol/bodies/camera/SetCoolerRequestBody.h"
#include "protocol/bodies/camera/SetFanSpeedRequestBody.h"
#include "protocol/bodies/camera/SetNetworkConfigRequestBody.h"
#include "protocol/bodies/camera/SetNetworkRequestBody.h"
#include "protocol/bodies/camera/ShutterControlRequestBody.h"
#include "protocol/frame/KVProtocol.h"

#include <kvapi/kvapi_factory.h>

#include <cstring>

namespace kvsim {

using kv::ICamera;
using kv::IOBufferPtr;
namespace V1 = kv::V1;

Firmware::Firmware(const CameraConfig& config, TimePoint start)
    : m_config(config), m_cooler(config.thermal, start),
      m_shutter(config.capabilities.count(ICamera::eSupportsShutter) && config.capabilities.at(ICamera::eSupportsShutter),
                config.shutterMoveMs),
      m_filterWheel(config.filterWheel), m_adaptiveOptics(config.adaptiveOptics), m_options(config.options),
      m_wifi(config.wifi), m_sensorAnswers(*this), m_factory(*this, m_config)
{
    makeSensors();
    if (config.images.source == "sky")
        m_imageSource = std::make_shared<SyntheticSky>(config.images.sky);
    else if (config.images.source == "planet")
        m_imageSource = std::make_shared<PlanetSource>();
    else
        m_imageSource = std::make_shared<TestPattern>();
}

Firmware::~Firmware() = default;

void Firmware::makeSensors()
{
    m_sensors.clear();
    const Duration shutterMove = m_shutter.present() ? m_shutter.moveTime() : Duration();
    for (size_t i = 0; i < m_config.sensors.size(); ++i) {
        m_sensors.push_back(
            std::make_unique<VirtualSensor>(static_cast<uint8_t>(i), m_config.sensors[i], shutterMove));
        if (const auto readout = ImxGeometry::of(m_config.sensors[i].name, m_config.firmwareRevision))
            m_sensors.back()->setReadout(static_cast<uint16_t>(readout->maxPixelsX),
                                         static_cast<uint16_t>(readout->maxPixelsY));
    }
}

void Firmware::powerCycle(TimePoint now)
{
    m_cooler.powerCycle(now);
    m_shutter = Shutter(m_shutter.present(), m_config.shutterMoveMs);
    m_filterWheel = FilterWheel(m_config.filterWheel);
    m_adaptiveOptics = AdaptiveOptics(m_config.adaptiveOptics);
    m_guidePort = GuidePort();
    m_fanSpeed = 100;
    makeSensors();
    m_sensorAnswers.powerCycle();
    m_factory.powerCycle();
}

ICamera::Info Firmware::info() const
{
    ICamera::Info info;
    info.model = m_config.model;
    info.serialNumber = m_config.serialNumber;
    info.firmwareRevision = m_config.firmwareRevision;
    info.wifiFirmwareRevision = m_config.wifiFirmwareRevision;
    info.numberOfSensors = static_cast<uint8_t>(m_sensors.size());
    return info;
}

std::string Firmware::serialText() const
{
    const uint8_t sensorId = m_sensors.empty() ? 0 : m_sensors.front()->config().modelId;
    const auto decoder = kv::SerialDecoderFactory::create(m_config.model, kv::GetSensorModel(m_config.model, sensorId),
                                                          m_config.serialNumber);
    return decoder ? decoder->to_string() : std::string();
}

bool Firmware::capability(ICamera::Capability capability) const
{
    const auto it = m_config.capabilities.find(capability);
    return it != m_config.capabilities.end() && it->second;
}

int Firmware::protocolRevision() const
{
    return kv::getProtocolRevision(info());
}

VirtualSensor* Firmware::sensor(size_t id)
{
    return id < m_sensors.size() ? m_sensors[id].get() : nullptr;
}

ICamera::Status Firmware::status(TimePoint now)
{
    ICamera::Status status;
    status.mainSensorState = m_sensors.size() > 0 ? m_sensors[0]->state(now) : kv::ISensor::Idle;
    status.extSensorState = m_sensors.size() > 1 ? m_sensors[1]->state(now) : kv::ISensor::Idle;
    const bool cooler = capability(ICamera::eSupportsCooler);
    status.sensorTemperature = m_cooler.sensorTemperature(now);
    status.coolerPower = cooler ? m_cooler.power(now) : 0.0f;
    status.heatSinkTemperature = m_cooler.heatSinkTemperature(now);
    status.inputVoltage = capability(ICamera::eSupportsInputVoltage) ? m_config.inputVoltage : 0.0f;
    const bool perAxis = kv::Protocol(protocolRevision()).getFeatureSupported(kv::Protocol::PerAxisPulseGuideStatus);
    status.pulseGuideStatus = m_guidePort.busyBits(now, perAxis);
    status.flag = 0;
    bool open = false;
    for (const auto& s : m_sensors)
        open = open || s->shutterOpen(now);
    status.shutterStatus = open ? kv::ShutterOpen : m_shutter.status(now);
    return status;
}

IOBufferPtr Firmware::answer(const IOBufferPtr& frame, TimePoint now)
{
    return exchange(frame, now).frame;
}

Firmware::Answer Firmware::exchange(const IOBufferPtr& frame, TimePoint now)
{
    RequestFrame request;
    if (!FrameCodec::read(frame, request))
        return {};
    if (request.frameStatus != kv::Success)
        return {FrameCodec::isUnanswered(request.bodyType) ? nullptr : FrameCodec::encode(request, request.frameStatus, nullptr), nullptr};
    const Outcome outcome = dispatch(request, now);
    Answer result;
    result.images = outcome.images;
    if (!outcome.unanswered)
        result.frame = FrameCodec::encode(request, outcome.status, outcome.body);
    return result;
}

IOBufferPtr Firmware::refusal(const IOBufferPtr& frame, kv::EStatusCode status)
{
    RequestFrame request;
    if (!FrameCodec::read(frame, request) || FrameCodec::isUnanswered(request.bodyType))
        return nullptr;
    return FrameCodec::encode(request, request.frameStatus != kv::Success ? request.frameStatus : status, nullptr);
}

bool Firmware::expectsAnswer(const IOBufferPtr& frame)
{
    RequestFrame request;
    return FrameCodec::read(frame, request) && !FrameCodec::isUnanswered(request.bodyType);
}

Outcome Firmware::dispatch(const RequestFrame& request, TimePoint now)
{
    switch (request.bodyType) {
    case kv::GetCameraInfo: {
        if (request.bodyLength != 0)
            return Outcome::error(kv::InvalidMessageLength);
        auto body = std::make_shared<V1::GetCameraInfoResponseBody>();
        body->setCameraVariant(m_config.model);
        body->setSerialNumber(m_config.serialNumber);
        body->setFirmwareRevision(m_config.firmwareRevision);
        body->setWifiFirmwareRevision(m_config.wifiFirmwareRevision);
        body->setSensorCount(static_cast<uint8_t>(m_sensors.size()));
        return Outcome::ok(body);
    }
    case kv::GetCameraStatus:
        if (request.bodyLength != 0)
            return Outcome::error(kv::InvalidMessageLength);
        return answerCameraStatus(now);
    case kv::GetCameraCapability:
        return answerCapability(request);
    case kv::GetCameraOption:
    case kv::SetCameraOption:
        return answerOption(request);
    case kv::GetNetwork:
    case kv::SetNetwork:
        return answerNetwork(request);
    case kv::SetCooler:
    case kv::GetCoolerState:
    case kv::SetFanSpeed:
        return answerCooler(request, now);
    case kv::ShutterControl:
        return answerShutter(request, now);
    case kv::FWInit:
    case kv::FWGetStatus:
    case kv::FWGoto:
        return answerFilterWheel(request, now);
    case kv::AOInit:
    case kv::AOGetStatus:
    case kv::AOGoto:
        return answerAdaptiveOptics(request, now);
    case kv::PulseGuide:
        return answerPulseGuide(request, now);
    case kv::EchoRequest: {
        kv::EStatusCode status = kv::Success;
        auto body = FrameCodec::body<V1::EchoBody>(request, status);
        return body ? Outcome::ok(body) : Outcome::error(status);
    }
    case kv::GetPeripheralInfo:
        if (request.bodyLength != 0)
            return Outcome::error(kv::InvalidMessageLength);
        return answerPeripheralInfo();
    case kv::Disconnect:
        return request.bodyLength == 0 ? Outcome::ok() : Outcome::error(kv::InvalidMessageLength);
    case kv::SetNetworkConfig:
        applyNetworkConfig(request);
        return Outcome::none();
    case kv::ConfigControl:
    case kv::ConfigControlExt:
        return m_factory.answerFlash(request, now);
    case kv::ConfigDataUpload:
    case kv::BulkUpload:
    case kv::ConfigDataDownload:
    case kv::ConfigDataDownloadExt:
        return m_factory.answerFlashTransfer(request, now);
    case kv::ReadMemoryWord:
    case kv::WriteMemoryWord:
    case kv::ReadMemoryConfig:
    case kv::WriteMemoryConfig:
    case kv::SetSerialNumber:
    case kv::UnlockSpecialCommands:
        return m_factory.answerFactory(request);
    case kv::SetImageChannels:
        return m_sensorAnswers.answerImageChannels(request);
    default:
        break;
    }
    if (FrameCodec::isSensorRequest(request.bodyType))
        return m_sensorAnswers.answer(request, now);
    return Outcome::error(kv::InvalidBodyType);
}

Outcome Firmware::answerCameraStatus(TimePoint now)
{
    m_sensorAnswers.prepareFrames(now);
    const ICamera::Status s = status(now);
    auto body = std::make_shared<V1::GetCameraStatusResponseBody>();
    // Cameras with precise cooler power report the percentage itself.
    body->setConvertCoolerPower(!capability(ICamera::eSupportsPrecisionCoolerPower));
    body->setMainSensorState(s.mainSensorState);
    body->setExtSensorState(s.extSensorState);
    body->setSensorTemperature(s.sensorTemperature);
    body->setCoolerPower(s.coolerPower);
    body->setHeatSinkTemperature(s.heatSinkTemperature);
    body->setInputVoltage(s.inputVoltage);
    body->setPulseGuideStatus(static_cast<uint8_t>(s.pulseGuideStatus));
    body->setFlag(static_cast<uint8_t>(s.flag));
    body->setShutterStatus(s.shutterStatus);
    return Outcome::ok(body);
}

Outcome Firmware::answerCapability(const RequestFrame& request)
{
    // Older firmware does not know the command at all.
    if (!Presets::answersCapabilityQueries(m_config))
        return Outcome::error(kv::InvalidBodyType);
    kv::EStatusCode status = kv::Success;
    const auto query = FrameCodec::body<V1::GetCameraCapabilityRequestBody>(request, status);
    if (!query)
        return Outcome::error(status);
    if (query->getKey() >= ICamera::CameraCapabilityCount)
        return Outcome::error(kv::InvalidParameter);
    auto body = std::make_shared<V1::GetCameraCapabilityResponseBody>();
    body->setKey(query->getKey());
    body->setValue(capability(query->getKey()));
    return Outcome::ok(body);
}

Outcome Firmware::answerOption(const RequestFrame& request)
{
    kv::EStatusCode status = kv::Success;
    if (request.bodyType == kv::GetCameraOption) {
        const auto query = FrameCodec::body<V1::GetCameraOptionRequestBody>(request, status);
        if (!query)
            return Outcome::error(status);
        const auto it = m_options.find(static_cast<uint8_t>(query->getKey()));
        if (it == m_options.end())
            return Outcome::error(kv::InvalidParameter);
        auto body = std::make_shared<V1::GetCameraOptionResponseBody>();
        body->setKey(query->getKey());
        body->setValue(it->second);
        return Outcome::ok(body);
    }
    const auto change = FrameCodec::body<V1::SetCameraOptionRequestBody>(request, status);
    if (!change)
        return Outcome::error(status);
    if (change->getKey() >= kv::Factory::IFactoryCamera::eCameraOptionCount)
        return Outcome::error(kv::InvalidParameter);
    m_options[static_cast<uint8_t>(change->getKey())] = change->getValue();
    auto body = std::make_shared<V1::SetCameraOptionResponseBody>();
    body->setKey(change->getKey());
    body->setValue(change->getValue());
    return Outcome::ok(body);
}

Outcome Firmware::answerNetwork(const RequestFrame& request)
{
    if (!capability(ICamera::eSupportsWiFi))
        return Outcome::error(kv::FeatureNotSupported);
    kv::EStatusCode status = kv::Success;
    if (request.bodyType == kv::GetNetwork) {
        if (request.bodyLength != 0)
            return Outcome::error(kv::InvalidMessageLength);
        auto body = std::make_shared<V1::GetNetworkResponseBody>();
        body->setSsid(m_wifi.ssid.substr(0, V1::GetNetworkResponseBody::c_maxSsidLength));
        body->setPassword(m_wifi.password.substr(0, V1::GetNetworkResponseBody::c_maxPasswordLength));
        body->setNetworkMode(m_wifi.mode);
        body->setUsaCanadaMode(m_wifi.usaCanadaMode);
        body->setHexPassword(m_wifi.hexPassword);
        return Outcome::ok(body);
    }
    const auto change = FrameCodec::body<V1::SetNetworkRequestBody>(request, status);
    if (!change)
        return Outcome::error(status);
    // Lengths beyond the fields, a mode that does not exist, or bits that must be zero.
    const auto ssidLength = static_cast<uint8_t>(request.body->data[1]);
    const auto passwordLength = static_cast<uint8_t>(request.body->data[2]);
    const auto flags = static_cast<uint8_t>(request.body->data[0]);
    if (ssidLength > V1::SetNetworkRequestBody::c_maxSsidLength ||
        passwordLength > V1::SetNetworkRequestBody::c_maxPasswordLength || change->getNetworkMode() > kv::WPA2 ||
        (flags & 0x30) != 0)
        return Outcome::error(kv::InvalidParameter);
    m_wifi.ssid = change->getSsid();
    m_wifi.password = change->getPassword();
    m_wifi.mode = change->getNetworkMode();
    m_wifi.usaCanadaMode = change->getUsaCanadaMode();
    m_wifi.hexPassword = change->getHexPassword();
    return Outcome::ok();
}

Outcome Firmware::answerCooler(const RequestFrame& request, TimePoint now)
{
    kv::EStatusCode status = kv::Success;
    switch (request.bodyType) {
    case kv::SetCooler: {
        if (!capability(ICamera::eSupportsCooler))
            return Outcome::error(kv::FeatureNotSupported);
        const auto change = FrameCodec::body<V1::SetCoolerRequestBody>(request, status);
        if (!change)
            return Outcome::error(status);
        const float setpoint = change->getSetpoint();
        if (change->getIsEnabled() && !m_sensors.empty()) {
            const SensorConfig& sensor = m_sensors.front()->config();
            if (setpoint < sensor.coolerSetpointMin || setpoint > sensor.coolerSetpointMax)
                return Outcome::error(kv::InvalidParameter);
        }
        m_cooler.set(change->getIsEnabled(), setpoint, now);
        return Outcome::ok();
    }
    case kv::GetCoolerState: {
        if (!Presets::answersCoolerState(m_config))
            return Outcome::error(kv::InvalidBodyType);
        if (!capability(ICamera::eSupportsCooler))
            return Outcome::error(kv::FeatureNotSupported);
        if (request.bodyLength != 0)
            return Outcome::error(kv::InvalidMessageLength);
        auto body = std::make_shared<V1::GetCoolerStateResponseBody>();
        body->setEnabled(m_cooler.enabled());
        body->setSetpoint(m_cooler.setpoint());
        return Outcome::ok(body);
    }
    default: {
        if (!capability(ICamera::eSupportsFan))
            return Outcome::error(kv::FeatureNotSupported);
        const auto change = FrameCodec::body<V1::SetFanSpeedRequestBody>(request, status);
        if (!change)
            return Outcome::error(status);
        if (change->getFanSpeed() > 100)
            return Outcome::error(kv::InvalidParameter);
        m_fanSpeed = change->getFanSpeed();
        return Outcome::ok();
    }
    }
}

Outcome Firmware::answerShutter(const RequestFrame& request, TimePoint now)
{
    if (request.sensorId >= m_sensors.size() && !m_sensors.empty())
        return Outcome::error(kv::InvalidSensorId);
    if (!m_shutter.present())
        return Outcome::error(kv::FeatureNotSupported);
    kv::EStatusCode status = kv::Success;
    const auto change = FrameCodec::body<V1::ShutterControlRequestBody>(request, status);
    if (!change)
        return Outcome::error(status);
    for (const auto& s : m_sensors)
        if (s->busy(now))
            return Outcome::error(kv::DeviceBusy);
    return Outcome::error(m_shutter.command(change->getAction(), now));
}

Outcome Firmware::answerFilterWheel(const RequestFrame& request, TimePoint now)
{
    if (!capability(ICamera::eSupportsFilterWheel))
        return Outcome::error(kv::FeatureNotSupported);
    kv::EStatusCode status = kv::Success;
    switch (request.bodyType) {
    case kv::FWInit: {
        if (request.bodyLength != 0)
            return Outcome::error(kv::InvalidMessageLength);
        m_filterWheel.home(now);
        auto body = std::make_shared<V1::FWInitResponseBody>();
        body->setModel(m_filterWheel.hardwareId());
        return Outcome::ok(body);
    }
    case kv::FWGetStatus: {
        if (request.bodyLength != 0)
            return Outcome::error(kv::InvalidMessageLength);
        auto body = std::make_shared<V1::FWGetStatusResponseBody>();
        body->setStatus(m_filterWheel.status(now));
        return Outcome::ok(body);
    }
    default: {
        const auto move = FrameCodec::body<V1::FWGotoRequestBody>(request, status);
        if (!move)
            return Outcome::error(status);
        return Outcome::error(m_filterWheel.moveTo(move->getPosition(), now));
    }
    }
}

Outcome Firmware::answerAdaptiveOptics(const RequestFrame& request, TimePoint now)
{
    if (!capability(ICamera::eSupportsAdaptiveOptics))
        return Outcome::error(kv::FeatureNotSupported);
    kv::EStatusCode status = kv::Success;
    switch (request.bodyType) {
    case kv::AOInit: {
        if (request.bodyLength != 0)
            return Outcome::error(kv::InvalidMessageLength);
        auto body = std::make_shared<V1::AOInitResponseBody>();
        body->setModel(m_adaptiveOptics.model());
        return Outcome::ok(body);
    }
    case kv::AOGetStatus: {
        if (request.bodyLength != 0)
            return Outcome::error(kv::InvalidMessageLength);
        auto body = std::make_shared<V1::AOGetStatusResponseBody>();
        body->setStatus(m_adaptiveOptics.status(now));
        return Outcome::ok(body);
    }
    default: {
        const auto move = FrameCodec::body<V1::AOGotoRequestBody>(request, status);
        if (!move)
            return Outcome::error(status);
        return Outcome::error(m_adaptiveOptics.moveTo(move->getTip(), move->getTilt(), now));
    }
    }
}

Outcome Firmware::answerPulseGuide(const RequestFrame& request, TimePoint now)
{
    if (!capability(ICamera::eSupportsGuidePort))
        return Outcome::error(kv::FeatureNotSupported);
    kv::EStatusCode status = kv::Success;
    const auto pulse = FrameCodec::body<V1::PulseGuideRequestBody>(request, status);
    if (!pulse)
        return Outcome::error(status);
    return Outcome::error(
        m_guidePort.pulse(pulse->getGuideDirection(), pulse->getGuideDuration(), pulse->getAbort(), now));
}

Outcome Firmware::answerPeripheralInfo()
{
    if (!capability(ICamera::eSupportsPeripheralInfo))
        return Outcome::error(kv::FeatureNotSupported);
    V1::TPeripheralInfoList devices;
    for (size_t i = 0; i < m_sensors.size(); ++i)
        devices.push_back({V1::PeripheralType::Sensor, m_sensors[i]->config().modelId, static_cast<uint32_t>(i)});
    if (m_filterWheel.present()) {
        // The primary wheel at address 0, the wheels behind it after it.
        devices.push_back({V1::PeripheralType::FilterWheel, m_filterWheel.hardwareId(), 0});
        for (size_t i = 0; i < m_filterWheel.children().size(); ++i)
            devices.push_back(
                {V1::PeripheralType::FilterWheel, m_filterWheel.children()[i], static_cast<uint32_t>(i + 1)});
    }
    if (m_adaptiveOptics.present())
        devices.push_back({V1::PeripheralType::AdaptiveOptics, m_adaptiveOptics.model(), 0});
    auto body = std::make_shared<V1::GetPeripheralInfoResponseBody>();
    body->setVersion(1);
    body->setPeripheralInfoList(devices);
    return Outcome::ok(body);
}

void Firmware::applyNetworkConfig(const RequestFrame& request)
{
    if (request.bodyLength < V1::SetNetworkConfigRequestBody::c_bodyLength)
        return;
    const V1::SetNetworkConfigRequestBody body(request.body);
    const V1::TNetworkConfigBody& config = body.getRecord();
    // Every camera hears the broadcast; only the one named takes it.
    const std::string serial = body.getSerial();
    if (serial.empty() || serial != serialText())
        return;
    NetworkAssignment assignment;
    std::memcpy(assignment.mac.data(), config.mac, assignment.mac.size());
    std::memcpy(assignment.address.data(), config.deviceIP, assignment.address.size());
    std::memcpy(assignment.gateway.data(), config.gateway, assignment.gateway.size());
    std::memcpy(assignment.subnetMask.data(), config.subnetMask, assignment.subnetMask.size());
    m_networkAssignment = assignment;
}

} // namespace kvsim
