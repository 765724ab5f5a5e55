#include "firmware/Firmware.h"

#include "KVSerialNumbers/SerialNumbers.h"
#include "firmware/CameraFrame.h"
#include "firmware/ImxGeometry.h"
#include "firmware/PlanetSource.h"
#include "firmware/Presets.h"
#include "firmware/SyntheticSky.h"
#include "firmware/TestPattern.h"
#include "protocol/bodies/sensor/GetImageMetadataResponseBody.h"
#include "protocol/bodies/sensor/GetPacketsRequestBody.h"
#include "protocol/bodies/sensor/PacketRequestExtRequestBody.h"
#include "protocol/bodies/sensor/SetImageChannelsBody.h"
#include "protocol/bodies/sensor/StartDownloadResponseBody.h"
#include "protocol/bodies/camera/AOGetStatusResponseBody.h"
#include "protocol/bodies/camera/AOGotoRequestBody.h"
#include "protocol/bodies/camera/AOInitResponseBody.h"
#include "protocol/BodyFactory.h"
#include "protocol/bodies/camera/EchoBody.h"
#include "protocol/bodies/camera/FWGetStatusResponseBody.h"
#include "protocol/bodies/camera/FWGotoRequestBody.h"
#include "protocol/bodies/camera/FWInitResponseBody.h"
#include "protocol/frame/FooterBody.h"
#include "protocol/bodies/camera/GetCameraCapabilityRequestBody.h"
#include "protocol/bodies/camera/GetCameraCapabilityResponseBody.h"
#include "protocol/bodies/camera/GetCameraInfoResponseBody.h"
#include "protocol/bodies/camera/GetCameraOptionRequestBody.h"
#include "protocol/bodies/camera/GetCameraOptionResponseBody.h"
#include "protocol/bodies/camera/GetCameraStatusResponseBody.h"
#include "protocol/bodies/camera/GetCoolerStateResponseBody.h"
#include "protocol/bodies/camera/GetNetworkResponseBody.h"
#include "protocol/bodies/sensor/AccessSensorCalibrationByKeyBody.h"
#include "protocol/bodies/camera/GetPeripheralInfoResponseBody.h"
#include "protocol/bodies/sensor/GetSensorCalibrationByKeyRequestBody.h"
#include "protocol/bodies/sensor/GetSensorCalibrationResponseBody.h"
#include "protocol/bodies/sensor/GetSensorInfoResponseBody.h"
#include "protocol/bodies/sensor/GetSensorSettingsRequestBody.h"
#include "protocol/bodies/sensor/GetSensorSettingsResponseBody.h"
#include "protocol/bodies/sensor/GetSubframeResponseBody.h"
#include "protocol/bodies/sensor/SetSensorCalibrationRequestBody.h"
#include "protocol/bodies/sensor/SetSensorSettingsRequestBody.h"
#include "protocol/bodies/sensor/SetSensorSettingsResponseBody.h"
#include "protocol/bodies/sensor/SetSubframeRequestBody.h"
#include "protocol/bodies/sensor/StartExposureRequestBody.h"
#include "protocol/bodies/sensor/V2SetSubframeRequestBody.h"
#include "protocol/bodies/sensor/V2SetSubframeResponseBody.h"
#include "protocol/frame/HeaderBody.h"
#include "protocol/frame/KVProtocol.h"
#include "protocol/bodies/camera/PulseGuideRequestBody.h"
#include "protocol/bodies/camera/SetCameraOptionRequestBody.h"
#include "protocol/bodies/camera/SetCameraOptionResponseBody.h"
#include "protocol/bodies/camera/SetCoolerRequestBody.h"
#include "protocol/bodies/camera/SetFanSpeedRequestBody.h"
#include "protocol/bodies/camera/SetNetworkRequestBody.h"
#include "protocol/bodies/camera/ShutterControlRequestBody.h"
#include "protocol/bodies/camera/SetNetworkConfigRequestBody.h"
#include "protocol/bodies/config/BulkUploadRequestBody.h"
#include "protocol/bodies/config/ConfigControlExtRequestBody.h"
#include "protocol/bodies/config/ConfigControlRequestBody.h"
#include "protocol/bodies/config/ConfigControlResponseBody.h"
#include "protocol/bodies/config/ConfigDataDownloadExtRequestBody.h"
#include "protocol/bodies/config/ConfigDataDownloadRequestBody.h"
#include "protocol/bodies/config/ConfigDataDownloadResponseBody.h"
#include "protocol/bodies/config/ConfigDataUploadRequestBody.h"
#include "protocol/bodies/config/ReadMemoryConfigResponseBody.h"
#include "protocol/bodies/config/ReadMemoryWordRequestBody.h"
#include "protocol/bodies/config/ReadMemoryWordResponseBody.h"
#include "protocol/bodies/config/SetSerialNumberRequestBody.h"
#include "protocol/bodies/config/WriteMemoryConfigRequestBody.h"
#include "protocol/bodies/config/WriteMemoryWordRequestBody.h"

#include <kvapi/kvapi_factory.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace kvsim {

using kv::ICamera;
using kv::IOBuffer;
using kv::IOBufferPtr;
using kv::BaseBodyPtr;
namespace V1 = kv::V1;

// One request frame, checked as far as the frame goes.
struct Firmware::Request {
    uint8_t bodyType = 0;
    uint8_t footerType = kv::V1None; // of the answer: the request's, when it is one we know
    uint8_t sensorId = 0;
    uint8_t sequence = 0;
    uint32_t bodyLength = 0;
    IOBufferPtr body; // exactly bodyLength bytes
    // Set when the frame itself is wrong: the answer carries only this status.
    kv::EStatusCode frameStatus = kv::Success;
};

// What the firmware does with one request.
struct Firmware::Outcome {
    kv::EStatusCode status = kv::Success;
    BaseBodyPtr body; // the payload of a successful answer; null for none
    bool unanswered = false;
    ImageBurstPtr images; // image datagrams after the answer, if any

    static Outcome ok(BaseBodyPtr payload = nullptr) { return {kv::Success, std::move(payload), false, nullptr}; }
    static Outcome error(kv::EStatusCode code) { return {code, nullptr, false, nullptr}; }
    static Outcome none() { return {kv::Success, nullptr, true, nullptr}; }
};

namespace {

// Fixed-layout frames: the broadcast network configuration is never answered,
// the image channels only when the frame is whole.
bool isUnanswered(uint8_t bodyType)
{
    return bodyType == kv::SetNetworkConfig || bodyType == kv::SetImageChannels;
}

bool isSensorRequest(uint8_t bodyType)
{
    switch (bodyType) {
    case kv::GetSensorInfo:
    case kv::GetSensorSettings:
    case kv::SetSensorSettings:
    case kv::GetSensorCalibration:
    case kv::SetSensorCalibration:
    case kv::GetSubframe:
    case kv::SetSubframe:
    case kv::StartExposure:
    case kv::AbortExposure:
    case kv::StartDownload:
    case kv::PacketRequest:
    case kv::GetFrameRequest:
    case kv::GetHiddenSensorSetting:
    case kv::SetHiddenSensorSetting:
    case kv::SetSubframeExt:
    case kv::PacketRequestExt:
    case kv::GetImageMetadata:
        return true;
    default:
        return false;
    }
}

// The largest block a large-block read-back hands out, as the largest write.
constexpr uint32_t c_largestReadBack = 4096;

// The answer to ConfigDataDownloadExt: the bytes alone, without a length in front.
class ReadBackBody : public V1::BaseBody {
public:
    explicit ReadBackBody(std::vector<unsigned char> bytes)
        : BaseBody(kv::Cmd, kv::ConfigDataDownloadExt), m_bytes(std::move(bytes))
    {
    }
    IOBufferPtr getBuffer() const override
    {
        if (m_bytes.empty())
            return IOBuffer::newBuffer(0);
        return IOBuffer::newBuffer(reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
    }
    void setBuffer(const IOBufferPtr& buffer) override
    {
        m_bytes.assign(buffer->data, buffer->data + buffer->length);
    }
    size_t getBufferLength() const override { return m_bytes.size(); }

private:
    std::vector<unsigned char> m_bytes;
};

// Reads the frame as far as a firmware does before looking at the body. False
// when the frame is too short to be answered at all.
bool readFrame(const IOBufferPtr& frame, Firmware::Request& request);

// The request body of type T, made by the protocol's body factory and parsed;
// null (with the status to answer) when the body does not fit its layout.
template <class T>
std::shared_ptr<T> bodyOf(const Firmware::Request& request, kv::EStatusCode& status)
{
    auto body = std::dynamic_pointer_cast<T>(
        kv::V1BodyFactory().generateRequestBody(static_cast<kv::BodyType>(request.bodyType)));
    if (!body) {
        status = kv::InvalidBodyType;
        return nullptr;
    }
    try {
        body->setBuffer(request.body);
    } catch (const std::exception&) {
        // A body too short for its record.
        status = kv::InvalidMessageLength;
        return nullptr;
    }
    if (body->getBufferLength() != request.bodyLength) {
        status = kv::InvalidMessageLength;
        return nullptr;
    }
    return body;
}

// Bytes of a datagram that are not pixels: IP and UDP headers, the response
// header and the widest packet id.
constexpr uint32_t c_largestDatagram = 9014;
constexpr uint32_t c_datagramOverhead = 20 + 8 + 10 + 4;

std::string formatted(double value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

IOBufferPtr encode(const Firmware::Request& request, kv::EStatusCode status, const BaseBodyPtr& body)
{
    auto header = std::make_shared<V1::ResponseHeaderBody>();
    header->setSoh(kv::Cmd);
    header->setBodyType(request.bodyType);
    header->setHeaderType(kv::V1Response);
    header->setFooterType(request.footerType);
    header->setStatusCode(status);
    header->setSensorId(request.sensorId);
    const BaseBodyPtr payload = status == kv::Success ? body : nullptr;
    header->setBodyLength(payload ? static_cast<uint32_t>(payload->getBufferLength()) : 0);
    auto footer = kv::V1BodyFactory().generateFooter(static_cast<kv::FooterType>(request.footerType));
    if (const auto sequenced = std::dynamic_pointer_cast<V1::SeqCrc16Body>(footer))
        sequenced->setSequenceNumber(request.sequence);
    if (footer)
        footer->update(header, payload);
    return header->getBuffer() + (payload ? payload->getBuffer() : IOBufferPtr()) +
           (footer ? footer->getBuffer() : IOBufferPtr());
}

} // namespace

namespace {

bool readFrame(const IOBufferPtr& frame, Firmware::Request& request)
{
    const size_t headerLength = V1::RequestHeaderBody::c_length;
    if (!frame || frame->length < headerLength)
        return false;
    V1::RequestHeaderBody header;
    header.setBuffer(frame);
    request.bodyType = header.getBodyType();
    request.sensorId = header.getSensorId();
    request.bodyLength = header.getBodyLength();
    request.footerType = kv::V1None;
    // Foreign datagrams and other cameras' answers are not answered: two
    // cameras would otherwise answer each other's errors for ever.
    if (header.getSoh() != kv::Cmd || header.getHeaderType() == kv::V1Response)
        return false;
    if (header.getHeaderType() != kv::V1Request) {
        request.frameStatus = kv::InvalidHeaderType;
        return true;
    }
    auto footer = kv::V1BodyFactory().generateFooter(static_cast<kv::FooterType>(header.getFooterType()));
    if (!footer) {
        request.frameStatus = kv::InvalidFooterType;
        return true;
    }
    const size_t footerLength = footer->getBufferLength();
    const size_t remaining = frame->length - headerLength;
    // A datagram is one frame; bytes after the footer (the pad byte of the
    // fixed-layout frames) are ignored.
    if (request.bodyLength > remaining || remaining - request.bodyLength < footerLength) {
        request.frameStatus = kv::InvalidMessageLength;
        return true;
    }
    request.body = frame->extract(headerLength, request.bodyLength);
    if (footerLength > 0) {
        footer->setBuffer(frame->extract(headerLength + request.bodyLength, footerLength));
        footer->validate(frame, headerLength + request.bodyLength);
        // The answer carries the same kind of footer, with the request's sequence number.
        request.footerType = header.getFooterType();
        if (const auto sequenced = std::dynamic_pointer_cast<V1::SeqCrc16Body>(footer))
            request.sequence = sequenced->getSequenceNumber();
        if (!footer->isValid())
            request.frameStatus = kv::BadChecksum;
    }
    return true;
}

} // namespace

Firmware::Firmware(const CameraConfig& config, TimePoint start)
    : m_config(config), m_cooler(config.thermal, start),
      m_shutter(config.capabilities.count(ICamera::eSupportsShutter) && config.capabilities.at(ICamera::eSupportsShutter),
                config.shutterMoveMs),
      m_filterWheel(config.filterWheel), m_adaptiveOptics(config.adaptiveOptics), m_options(config.options),
      m_wifi(config.wifi), m_flash(config.model, config.flash, config.firmwareRevision)
{
    for (size_t i = 0; i < m_memoryWords.size(); ++i)
        m_memoryWords[i] = static_cast<uint16_t>(0x5A00 + i);
    m_memoryConfig.offsetA = 100;
    m_memoryConfig.offsetB = 110;
    m_memoryConfig.offsetC = 120;
    m_memoryConfig.gainA = 10;
    m_memoryConfig.gainB = 11;
    m_memoryConfig.gainC = 12;
    m_memoryConfig.eGainIMG = 1.5f;
    m_memoryConfig.eGainTRK = 2.5f;
    m_memoryConfig.coolerCutoffThreshold = 90;
    m_memoryConfig.subVolt = 3300;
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
    m_transfer = ImageTransfer();
    m_prepared.clear();
    m_mtuPixels.clear();
    m_internalUnlocked = false;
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
    Request request;
    if (!readFrame(frame, request))
        return {};
    if (request.frameStatus != kv::Success)
        return {isUnanswered(request.bodyType) ? nullptr : encode(request, request.frameStatus, nullptr), nullptr};
    const Outcome outcome = dispatch(request, now);
    Answer result;
    result.images = outcome.images;
    if (!outcome.unanswered)
        result.frame = encode(request, outcome.status, outcome.body);
    return result;
}

IOBufferPtr Firmware::refusal(const IOBufferPtr& frame, kv::EStatusCode status)
{
    Request request;
    if (!readFrame(frame, request) || isUnanswered(request.bodyType))
        return nullptr;
    return encode(request, request.frameStatus != kv::Success ? request.frameStatus : status, nullptr);
}

bool Firmware::expectsAnswer(const IOBufferPtr& frame)
{
    Request request;
    return readFrame(frame, request) && !isUnanswered(request.bodyType);
}

Firmware::Outcome Firmware::dispatch(const Request& request, TimePoint now)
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
        auto body = bodyOf<V1::EchoBody>(request, status);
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
        return answerFlash(request, now);
    case kv::ConfigDataUpload:
    case kv::BulkUpload:
    case kv::ConfigDataDownload:
    case kv::ConfigDataDownloadExt:
        return answerFlashTransfer(request, now);
    case kv::ReadMemoryWord:
    case kv::WriteMemoryWord:
    case kv::ReadMemoryConfig:
    case kv::WriteMemoryConfig:
    case kv::SetSerialNumber:
    case kv::UnlockSpecialCommands:
        return answerFactory(request);
    case kv::SetImageChannels: {
        // Where image datagrams are to be streamed; the frame ends in a pad byte.
        V1::SetImageChannelsBody channels;
        if (request.bodyLength < sizeof(channels))
            return Outcome::none();
        std::memcpy(&channels, request.body->data, sizeof(channels));
        m_transfer.setChannels(channels);
        return Outcome::ok();
    }
    default:
        break;
    }
    if (isSensorRequest(request.bodyType))
        return answerSensor(request, now);
    return Outcome::error(kv::InvalidBodyType);
}

Firmware::Outcome Firmware::answerCameraStatus(TimePoint now)
{
    prepareFrames(now);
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

Firmware::Outcome Firmware::answerCapability(const Request& request)
{
    // Older firmware does not know the command at all.
    if (!Presets::answersCapabilityQueries(m_config))
        return Outcome::error(kv::InvalidBodyType);
    kv::EStatusCode status = kv::Success;
    const auto query = bodyOf<V1::GetCameraCapabilityRequestBody>(request, status);
    if (!query)
        return Outcome::error(status);
    if (query->getKey() >= ICamera::CameraCapabilityCount)
        return Outcome::error(kv::InvalidParameter);
    auto body = std::make_shared<V1::GetCameraCapabilityResponseBody>();
    body->setKey(query->getKey());
    body->setValue(capability(query->getKey()));
    return Outcome::ok(body);
}

Firmware::Outcome Firmware::answerOption(const Request& request)
{
    kv::EStatusCode status = kv::Success;
    if (request.bodyType == kv::GetCameraOption) {
        const auto query = bodyOf<V1::GetCameraOptionRequestBody>(request, status);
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
    const auto change = bodyOf<V1::SetCameraOptionRequestBody>(request, status);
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

Firmware::Outcome Firmware::answerNetwork(const Request& request)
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
    const auto change = bodyOf<V1::SetNetworkRequestBody>(request, status);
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

Firmware::Outcome Firmware::answerCooler(const Request& request, TimePoint now)
{
    kv::EStatusCode status = kv::Success;
    switch (request.bodyType) {
    case kv::SetCooler: {
        if (!capability(ICamera::eSupportsCooler))
            return Outcome::error(kv::FeatureNotSupported);
        const auto change = bodyOf<V1::SetCoolerRequestBody>(request, status);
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
        const auto change = bodyOf<V1::SetFanSpeedRequestBody>(request, status);
        if (!change)
            return Outcome::error(status);
        if (change->getFanSpeed() > 100)
            return Outcome::error(kv::InvalidParameter);
        m_fanSpeed = change->getFanSpeed();
        return Outcome::ok();
    }
    }
}

Firmware::Outcome Firmware::answerShutter(const Request& request, TimePoint now)
{
    if (request.sensorId >= m_sensors.size() && !m_sensors.empty())
        return Outcome::error(kv::InvalidSensorId);
    if (!m_shutter.present())
        return Outcome::error(kv::FeatureNotSupported);
    kv::EStatusCode status = kv::Success;
    const auto change = bodyOf<V1::ShutterControlRequestBody>(request, status);
    if (!change)
        return Outcome::error(status);
    for (const auto& s : m_sensors)
        if (s->busy(now))
            return Outcome::error(kv::DeviceBusy);
    return Outcome::error(m_shutter.command(change->getAction(), now));
}

Firmware::Outcome Firmware::answerFilterWheel(const Request& request, TimePoint now)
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
        const auto move = bodyOf<V1::FWGotoRequestBody>(request, status);
        if (!move)
            return Outcome::error(status);
        return Outcome::error(m_filterWheel.moveTo(move->getPosition(), now));
    }
    }
}

Firmware::Outcome Firmware::answerAdaptiveOptics(const Request& request, TimePoint now)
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
        const auto move = bodyOf<V1::AOGotoRequestBody>(request, status);
        if (!move)
            return Outcome::error(status);
        return Outcome::error(m_adaptiveOptics.moveTo(move->getTip(), move->getTilt(), now));
    }
    }
}

Firmware::Outcome Firmware::answerPulseGuide(const Request& request, TimePoint now)
{
    if (!capability(ICamera::eSupportsGuidePort))
        return Outcome::error(kv::FeatureNotSupported);
    kv::EStatusCode status = kv::Success;
    const auto pulse = bodyOf<V1::PulseGuideRequestBody>(request, status);
    if (!pulse)
        return Outcome::error(status);
    return Outcome::error(
        m_guidePort.pulse(pulse->getGuideDirection(), pulse->getGuideDuration(), pulse->getAbort(), now));
}

Firmware::Outcome Firmware::answerPeripheralInfo()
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

void Firmware::applyNetworkConfig(const Request& request)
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

// Sensor requests: the sensor named by the header's sensor id answers.
// Image transfer (StartDownload, PacketRequest, PacketRequestExt, GetFrameRequest,
// GetImageMetadata, SetImageChannels) hangs here, with the pixels from
// imageSource() and the image datagrams lost by Faults::dropImageDatagram().
Firmware::Outcome Firmware::answerSensor(const Request& request, TimePoint now)
{
    VirtualSensor* sensor = this->sensor(request.sensorId);
    if (!sensor)
        return Outcome::error(kv::InvalidSensorId);
    const SensorConfig& config = sensor->config();
    kv::EStatusCode status = kv::Success;
    switch (request.bodyType) {
    case kv::GetSensorInfo: {
        if (request.bodyLength != 0)
            return Outcome::error(kv::InvalidMessageLength);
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
    case kv::GetSensorSettings: {
        const auto query = bodyOf<V1::GetSensorSettingsRequestBody>(request, status);
        if (!query)
            return Outcome::error(status);
        uint16_t value = 0;
        status = sensor->getSetting(query->getSetting(), value);
        if (status != kv::Success)
            return Outcome::error(status);
        auto body = std::make_shared<V1::GetSensorSettingsResponseBody>();
        body->setSetting(query->getSetting());
        body->setValue(value);
        return Outcome::ok(body);
    }
    case kv::SetSensorSettings: {
        const auto change = bodyOf<V1::SetSensorSettingsRequestBody>(request, status);
        if (!change)
            return Outcome::error(status);
        status = sensor->setSetting(change->getSetting(), change->getValue(), now);
        if (status != kv::Success)
            return Outcome::error(status);
        auto body = std::make_shared<V1::SetSensorSettingsResponseBody>();
        body->setSetting(change->getSetting());
        body->setValue(change->getValue());
        return Outcome::ok(body);
    }
    case kv::GetSensorCalibration: {
        if (!bodyOf<V1::GetSensorSettingsRequestBody>(request, status))
            return Outcome::error(status);
        kv::ISensor::Calibration calibration;
        status = sensor->getCalibration(calibration);
        if (status != kv::Success)
            return Outcome::error(status);
        auto body = std::make_shared<V1::GetSensorCalibrationResponseBody>();
        body->setCalibration(calibration);
        return Outcome::ok(body);
    }
    case kv::SetSensorCalibration: {
        const auto change = bodyOf<V1::SetSensorCalibrationRequestBody>(request, status);
        if (!change)
            return Outcome::error(status);
        return Outcome::error(sensor->setCalibration(change->getCalibration(), change->getSaveToEeprom(), now));
    }
    case kv::GetHiddenSensorSetting: {
        const auto query = bodyOf<V1::GetSensorCalibrationByKeyRequestBody>(request, status);
        if (!query)
            return Outcome::error(status);
        uint32_t value = 0;
        status = sensor->getCalibration(query->getKey(), query->getSubKey(), value);
        if (status != kv::Success)
            return Outcome::error(status);
        auto body = std::make_shared<V1::GetSensorCalibrationByKeyResponseBody>();
        body->setKey(query->getKey());
        body->setSubKey(query->getSubKey());
        body->setValue(value);
        return Outcome::ok(body);
    }
    case kv::SetHiddenSensorSetting: {
        const auto change = bodyOf<V1::SetSensorCalibrationByKeyRequestBody>(request, status);
        if (!change)
            return Outcome::error(status);
        status = sensor->setCalibration(change->getKey(), change->getSubKey(), change->getValue(), now);
        if (status != kv::Success)
            return Outcome::error(status);
        auto body = std::make_shared<V1::SetSensorCalibrationByKeyResponseBody>();
        body->setKey(change->getKey());
        body->setSubKey(change->getSubKey());
        body->setValue(change->getValue());
        return Outcome::ok(body);
    }
    case kv::GetSubframe: {
        if (request.bodyLength != 0)
            return Outcome::error(kv::InvalidMessageLength);
        const SubframeRecord& s = sensor->subframe();
        auto body = std::make_shared<V1::GetSubframeResponseBody>();
        body->setXOffset(s.x);
        body->setYOffset(s.y);
        body->setXSize(s.width);
        body->setYSize(s.height);
        body->setBinX(s.binX);
        body->setBinY(s.binY);
        return Outcome::ok(body);
    }
    case kv::SetSubframe: {
        const auto change = bodyOf<V1::SetSubframeRequestBody>(request, status);
        if (!change)
            return Outcome::error(status);
        return Outcome::error(sensor->setSubframe({change->getXOffset(), change->getYOffset(), change->getXSize(),
                                                    change->getYSize(), change->getBinX(), change->getBinY()},
                                                   now));
    }
    case kv::SetSubframeExt: {
        const auto change = bodyOf<kv::V2::SetSubframeRequestBody>(request, status);
        if (!change)
            return Outcome::error(status);
        const SubframeRecord subframe{change->getXOffset(), change->getYOffset(), change->getXSize(),
                                      change->getYSize(), change->getBinX(), change->getBinY()};
        uint64_t packetCount = 0;
        uint32_t packetBytes = 0, mtuPixels = 0;
        if (streams(*sensor)) {
            // Whole lines, each cut into packets at the line offset (a packet past a narrow
            // line's end holds no pixels); the camera reads the window unbinned.
            const ImxGeometry g = *ImxGeometry::of(config.name, m_config.firmwareRevision);
            packetCount = uint64_t(g.packetsPerLine) * subframe.height;
            packetBytes = 2 * g.largestPacket(subframe.width);
        } else {
            const uint32_t datagram = std::min(change->getMTU(), c_largestDatagram);
            if (datagram <= c_datagramOverhead + 2 || subframe.width == 0 || subframe.height == 0)
                return Outcome::error(kv::InvalidParameter);
            mtuPixels = (datagram - c_datagramOverhead) / 2;
            const uint32_t pixels = std::min(std::max<uint32_t>(m_config.images.packetPixels, 1), mtuPixels);
            packetCount = (uint64_t(subframe.width) * subframe.height + pixels - 1) / pixels;
            packetBytes = 2 * pixels;
        }
        if (packetCount > 0xFFFF)
            return Outcome::error(kv::InvalidParameter);
        status = sensor->setSubframe(subframe, now);
        if (status != kv::Success)
            return Outcome::error(status);
        if (mtuPixels)
            m_mtuPixels[sensor->id()] = mtuPixels;
        auto body = std::make_shared<kv::V2::SetSubframeResponseBody>();
        body->setPacketCount(static_cast<uint16_t>(packetCount));
        body->setPacketSize(static_cast<uint16_t>(packetBytes));
        return Outcome::ok(body);
    }
    case kv::StartExposure: {
        const auto start = bodyOf<V1::StartExposureRequestBody>(request, status);
        if (!start)
            return Outcome::error(status);
        ExposureRequest exposure;
        exposure.duration = start->getDuration();
        exposure.lightFrame = start->getIsLightFrame();
        exposure.externalTrigger = start->getIsTriggerMode();
        exposure.rbiPreflash = start->getIsRbiEnabled();
        exposure.readoutMode = start->getReadoutChannels();
        return Outcome::error(sensor->startExposure(exposure, now));
    }
    case kv::AbortExposure:
        if (request.bodyLength != 0)
            return Outcome::error(kv::InvalidMessageLength);
        return Outcome::error(sensor->abortExposure(now));
    default:
        // StartDownload, PacketRequest, PacketRequestExt, GetFrameRequest, GetImageMetadata.
        return answerImage(request, *sensor, now);
    }
}

Firmware::Outcome Firmware::answerImage(const Request& request, VirtualSensor& sensor, TimePoint now)
{
    kv::EStatusCode status = kv::Success;
    switch (request.bodyType) {
    case kv::StartDownload: {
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
        if (frame->transfer == CameraFrame::Transfer::Message && m_config.images.wholeFrame)
            outcome.images = m_transfer.wholeFrame(frame, request.footerType, request.sequence);
        else if (frame->transfer == CameraFrame::Transfer::Message)
            outcome.images = m_transfer.packetFrames(frame, kv::PacketRequest, request.footerType, request.sequence,
                                                     ImageTransfer::allPackets(*frame));
        return outcome;
    }
    case kv::PacketRequest: {
        const auto ask = bodyOf<V1::GetPacketsRequestBody>(request, status);
        if (!ask)
            return Outcome::error(status);
        const CameraFramePtr frame = m_transfer.frame(sensor.id());
        if (!frame)
            return Outcome::error(kv::ImageNotAvailable);
        const std::vector<uint32_t> ids(ask->getPacketList().begin(), ask->getPacketList().end());
        Outcome outcome = Outcome::none();
        outcome.images = m_transfer.packetFrames(frame, kv::PacketRequest, request.footerType, request.sequence, ids);
        return outcome;
    }
    case kv::PacketRequestExt: {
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
        if (frame->transfer == CameraFrame::Transfer::Stream) {
            outcome.images = m_transfer.streamDatagrams(frame, ranges);
        } else {
            std::vector<uint32_t> ids;
            for (const auto& range : ranges) {
                const uint64_t end = std::min<uint64_t>(uint64_t(range.first) + range.second, frame->packetCount);
                for (uint64_t id = range.first; id < end; ++id)
                    ids.push_back(static_cast<uint32_t>(id));
            }
            outcome.images = m_transfer.packetFrames(frame, kv::PacketRequestExt, request.footerType,
                                                     request.sequence, ids);
        }
        return outcome;
    }
    case kv::GetImageMetadata: {
        if (!capability(ICamera::eSupportsMetadataKeys))
            return Outcome::error(kv::FeatureNotSupported);
        if (request.bodyLength != 0)
            return Outcome::error(kv::InvalidMessageLength);
        const CameraFramePtr frame = m_transfer.frame(sensor.id());
        if (!frame)
            return Outcome::error(kv::ImageNotAvailable);
        auto body = std::make_shared<V1::GetImageMetadataResponseBody>();
        body->setMetadata(frame->metadataText);
        return Outcome::ok(body);
    }
    default:
        // GetFrameRequest: whole frames travel only on USB3.
        return Outcome::error(kv::UnsupportedBodyType);
    }
}

bool Firmware::streams(const VirtualSensor& sensor) const
{
    return ImxGeometry::of(sensor.config().name, m_config.firmwareRevision).has_value() &&
           capability(ICamera::eSupportsFibreXferProtocol);
}

uint8_t Firmware::packetIdBytes() const
{
    if (m_config.images.packetIdBytes)
        return *m_config.images.packetIdBytes == 4 ? 4 : 2;
    return kv::Protocol(protocolRevision()).getFeatureSupported(kv::Protocol::ExtendedPacketId) ? 4 : 2;
}

uint32_t Firmware::packetPixels(uint8_t sensorId) const
{
    uint32_t pixels = std::max<uint32_t>(m_config.images.packetPixels, 1);
    const auto it = m_mtuPixels.find(sensorId);
    if (it != m_mtuPixels.end())
        pixels = std::min(pixels, it->second);
    return pixels;
}

std::string Firmware::metadataText(const VirtualSensor& sensor, const ExposureRecord& exposure, TimePoint now)
{
    std::string text;
    const auto add = [&text](const std::string& key, char type, const std::string& value) {
        text += key;
        text += '\x01';
        text += type;
        text += value;
        text += '\x02';
    };
    if (m_config.images.defaultMetadataKeys) {
        uint16_t gain = 0;
        sensor.getSetting(kv::ISensor::AnalogGain0, gain);
        add("ExposureTime", 'F', formatted(exposure.request.duration));
        add("SensorTemperature", 'F', formatted(m_cooler.sensorTemperature(now)));
        add("Gain", 'I', std::to_string(gain));
        add("ReadoutMode", 'I', std::to_string(exposure.request.readoutMode));
        add("ExposureNumber", 'I', std::to_string(exposure.number));
        add("LightFrame", 'B', exposure.request.lightFrame ? "1" : "0");
        add("Serial", 'S', serialText());
    }
    for (const MetadataKeyConfig& key : m_config.images.metadataKeys)
        add(key.key, key.type, key.value);
    return text;
}

void Firmware::prepareFrames(TimePoint now)
{
    m_prepared.resize(m_sensors.size());
    for (size_t id = 0; id < m_sensors.size(); ++id) {
        VirtualSensor& sensor = *m_sensors[id];
        // A continuous run's frame is rendered when it is handed out: which one that is depends on the time.
        if (sensor.state(now) != kv::ISensor::ReadyToDownload || !sensor.lastExposure() ||
            sensor.continuousCounts(now).running)
            continue;
        Prepared& prepared = m_prepared[id];
        if (prepared.frame && prepared.exposure == sensor.lastExposure()->number)
            continue;
        uint16_t overscan = 0;
        sensor.getSetting(kv::ISensor::UseOverscan, overscan);
        prepared.exposure = sensor.lastExposure()->number;
        prepared.overscan = overscan != 0;
        prepared.packetPixels = packetPixels(sensor.id());
        prepared.frame = composeFrame(sensor, now);
    }
}

CameraFramePtr Firmware::readOut(VirtualSensor& sensor, TimePoint now)
{
    if (sensor.state(now) != kv::ISensor::ReadyToDownload || !sensor.lastExposure())
        return nullptr;
    CameraFramePtr frame;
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
    if (sensor.id() < m_prepared.size()) {
        Prepared& prepared = m_prepared[sensor.id()];
        uint16_t overscan = 0;
        sensor.getSetting(kv::ISensor::UseOverscan, overscan);
        // Only while nothing that shapes the frame has changed since.
        if (prepared.frame && prepared.exposure == sensor.lastExposure()->number &&
            prepared.overscan == (overscan != 0) && prepared.packetPixels == packetPixels(sensor.id()))
            frame = prepared.frame;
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

CameraFramePtr Firmware::composeFrame(VirtualSensor& sensor, TimePoint now)
{
    const SensorConfig& config = sensor.config();
    FrameContext context;
    context.sensor = &config;
    context.sensorId = sensor.id();
    context.exposure = *sensor.lastExposure();
    uint16_t overscan = 0;
    sensor.getSetting(kv::ISensor::UseOverscan, overscan);
    context.overscan = overscan != 0;
    context.imx = ImxGeometry::of(config.name, m_config.firmwareRevision);
    context.stream = streams(sensor);
    context.recordV2 = capability(ICamera::eSupportsExtendedStartDownload);
    context.packetPixels = packetPixels(sensor.id());
    context.wholeFrame = m_config.images.wholeFrame;
    context.packetIdBytes = packetIdBytes();
    // Bit 1 of the sensor's flag: an injector pads every streamed packet.
    context.injectorPadding = (config.flag & 0x02) ? 6 : 0;
    context.eGain = config.calibration.eGain > 0.0f ? config.calibration.eGain : 1.0f;
    context.metadataText = metadataText(sensor, context.exposure, now);
    context.source = m_imageSource.get();
    try {
        return CameraFrame::compose(context);
    } catch (const std::invalid_argument&) {
        return nullptr;
    }
}

} // namespace kvsim

namespace kvsim {

void Firmware::adoptFlashImage()
{
    if (const auto revision = m_flash.userImageRevision())
        m_config.firmwareRevision = *revision;
}

Firmware::Outcome Firmware::answerFlash(const Request& request, TimePoint now)
{
    kv::EStatusCode status = kv::Success;
    kv::ConfigControlCommand command = kv::flashReadStatus;
    uint32_t parameter = 0;
    if (request.bodyType == kv::ConfigControlExt) {
        const auto body = bodyOf<kv::V2::ConfigControlExtRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        command = static_cast<kv::ConfigControlCommand>(body->getCommand());
        parameter = body->getParameter();
    } else {
        const auto body = bodyOf<V1::ConfigControlRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        command = body->getCommand();
        parameter = body->getParameter();
    }
    uint8_t flashStatus = 0;
    switch (command) {
    case kv::flashReadStatus:
        status = m_flash.readStatus(now, flashStatus);
        break;
    case kv::flashWriteStatus: {
        const bool wasProtected = m_flash.isProtected();
        status = parameter > 0xFF ? kv::InvalidParameter
                                  : m_flash.writeStatus(static_cast<uint8_t>(parameter), now, flashStatus);
        // Locked again after a change: the camera now runs what was written.
        if (status == kv::Success && !wasProtected && m_flash.isProtected())
            adoptFlashImage();
        break;
    }
    case kv::flashSectorErase:
        status = m_flash.eraseSector(parameter, now);
        break;
    case kv::flashErasePartition:
        status = m_flash.erasePartition(now);
        break;
    default:
        status = kv::InvalidParameter;
        break;
    }
    if (status != kv::Success)
        return Outcome::error(status);
    auto answer = std::make_shared<V1::ConfigControlResponseBody>(static_cast<kv::BodyType>(request.bodyType));
    answer->setStatusRequest(flashStatus);
    return Outcome::ok(answer);
}

Firmware::Outcome Firmware::answerFlashTransfer(const Request& request, TimePoint now)
{
    // Each model has one form of each: the IMX platform the large blocks, the others the small.
    const bool large = kv::isIMXPlatform(m_config.model);
    const bool largeForm = request.bodyType == kv::BulkUpload || request.bodyType == kv::ConfigDataDownloadExt;
    if (large != largeForm)
        return Outcome::error(kv::UnsupportedBodyType);
    kv::EStatusCode status = kv::Success;
    switch (request.bodyType) {
    case kv::ConfigDataUpload: {
        const auto body = bodyOf<V1::ConfigDataUploadRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        return Outcome::error(m_flash.write(body->getAddress(), body->getData().data(), body->getDataLength(), now));
    }
    case kv::BulkUpload: {
        const auto body = bodyOf<kv::V2::BulkUploadRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        return Outcome::error(m_flash.write(body->getAddress(), body->getData().data(), body->getDataLength(), now));
    }
    case kv::ConfigDataDownload: {
        const auto body = bodyOf<V1::ConfigDataDownloadRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        if (body->getDataLength() > V1::ConfigDataDownloadResponseBody::c_bodyLength)
            return Outcome::error(kv::InvalidParameter);
        std::vector<unsigned char> bytes;
        status = m_flash.read(body->getAddress(), body->getDataLength(), now, bytes);
        if (status != kv::Success)
            return Outcome::error(status);
        auto answer = std::make_shared<V1::ConfigDataDownloadResponseBody>();
        answer->setData(bytes.data(), bytes.size());
        return Outcome::ok(answer);
    }
    default: {
        const auto body = bodyOf<kv::V2::ConfigDataDownloadExtRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        if (body->getDataLength() > c_largestReadBack)
            return Outcome::error(kv::InvalidParameter);
        std::vector<unsigned char> bytes;
        status = m_flash.read(body->getAddress(), body->getDataLength(), now, bytes);
        if (status != kv::Success)
            return Outcome::error(status);
        return Outcome::ok(std::make_shared<ReadBackBody>(std::move(bytes)));
    }
    }
}

Firmware::Outcome Firmware::answerFactory(const Request& request)
{
    kv::EStatusCode status = kv::Success;
    switch (request.bodyType) {
    case kv::UnlockSpecialCommands:
        if (request.bodyLength != 0)
            return Outcome::error(kv::InvalidMessageLength);
        m_internalUnlocked = true;
        return Outcome::ok();
    case kv::ReadMemoryWord: {
        const auto body = bodyOf<V1::ReadMemoryWordRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        auto answer = std::make_shared<V1::ReadMemoryWordResponseBody>();
        kv::ReadMemory::Buffer word;
        word.data = m_memoryWords[body->getAddress()];
        answer->setData(word);
        return Outcome::ok(answer);
    }
    case kv::ReadMemoryConfig: {
        if (request.bodyLength != 0)
            return Outcome::error(kv::InvalidMessageLength);
        auto answer = std::make_shared<V1::ReadMemoryConfigResponseBody>();
        answer->setProtocolVersion(static_cast<size_t>(protocolRevision()));
        answer->setData(m_memoryConfig);
        return Outcome::ok(answer);
    }
    default:
        break;
    }
    // The writes are internal commands: refused until unlocked.
    if (!m_internalUnlocked)
        return Outcome::error(kv::UnsupportedBodyType);
    switch (request.bodyType) {
    case kv::WriteMemoryWord: {
        const auto body = bodyOf<V1::WriteMemoryWordRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        m_memoryWords[body->getAddress()] = body->getWord();
        return Outcome::ok();
    }
    case kv::WriteMemoryConfig: {
        auto body = std::make_shared<V1::WriteMemoryConfigRequestBody>();
        body->setProtocolVersion(static_cast<size_t>(protocolRevision()));
        if (request.bodyLength != body->getBufferLength())
            return Outcome::error(kv::InvalidMessageLength);
        body->setBuffer(request.body);
        m_memoryConfig = body->getData();
        return Outcome::ok();
    }
    default: {
        const auto body = bodyOf<V1::SetSerialNumberRequestBody>(request, status);
        if (!body)
            return Outcome::error(status);
        m_config.serialNumber = body->getSerialNumber();
        return Outcome::ok();
    }
    }
}

} // namespace kvsim
