#include "camera/TEC.h"

#include "camera/Camera.h"
#include "protocol/bodies/camera/GetCoolerStateResponseBody.h"
#include "protocol/frame/Message.h"
#include "protocol/bodies/camera/SetCoolerRequestBody.h"
#include "transport/Comm.h"
#include "protocol/frame/Endpoint.h"
#include "transport/Promise.h"

#include <stdexcept>

namespace kv {

TEC::TEC(Camera& camera)
    : Peripheral(camera, camera.getCommRef()),
      m_supportsGetCoolerStatus(false),
      m_enabled(false),
      m_setpoint(0.0f),
      m_coolerPower(0.0f),
      m_sensorTemperature(0.0f),
      m_heatSinkTemperature(0.0f),
      m_stateSource(StateSource::Unknown)
{
}

TEC::~TEC() = default;

bool TEC::getEnabled()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_enabled;
}

float TEC::getSetpoint()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_setpoint;
}

float TEC::getCoolerPower()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_coolerPower;
}

float TEC::getSensorThermopileTemperature()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_sensorTemperature;
}

float TEC::getHeatSinkThermopileTemperature()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_heatSinkTemperature;
}

void TEC::setEnabled(bool enabled)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_enabled = enabled;
}

void TEC::setSetpoint(float setpoint)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_setpoint = setpoint;
}

void TEC::setCoolerPower(float power)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_coolerPower = power;
}

void TEC::setSensorTemperature(float celsius)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_sensorTemperature = celsius;
}

void TEC::setHeatSinkTemperature(float celsius)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_heatSinkTemperature = celsius;
}

void TEC::setSupportsGetCoolerStatus(bool supported)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_supportsGetCoolerStatus = supported;
}

bool TEC::getSupportsGetCoolerStatus()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_supportsGetCoolerStatus;
}

IPromisePtr TEC::setState(bool enable, float setpoint)
{
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        m_enabled = enable;
        m_setpoint = setpoint;
        m_stateSource = StateSource::Set;
        m_wish = Wish{true, enable, setpoint};
    }
    Request setCooler = request(*this, SetCooler, Medium, "TEC::SetCooler");
    const auto body = setCooler.body<V1::SetCoolerRequestBody>();
    if (!body) {
        throw std::runtime_error("Message had no body");
    }
    if (!setCooler.endpoint()) {
        throw std::runtime_error("Camera has no valid endpoint.");
    }
    body->setIsEnabled(enable);
    body->setSetpoint(setpoint);
    return setCooler.queue();
}

IPromisePtr TEC::failedPromise(EStatusCode code, const std::string& text)
{
    auto promise = std::make_shared<Promise>();
    promise->setErrorCode(code);
    promise->setError(text, true);
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_pJunkPromise = promise;
    return promise.get();
}

IPromisePtr TEC::queryStatus()
{
    if (!getSupportsGetCoolerStatus()) {
        return failedPromise(FeatureNotSupported,
                             "Firmware version does not support this command. Please upgrade your firmware.");
    }
    if (!getCamera().getEndpoint()) {
        return failedPromise(ClientError, "Device endpoint not initialized.");
    }
    if (IPromisePtr cached = answeredFromCache()) {
        return cached;
    }
    return request(*this, GetCoolerState, Medium, "TEC::GetCoolerState").queue();
}

void TEC::sendMessage()
{
    sendToComm(topMessage());
}

bool TEC::receiveMessage(const Message& response, EndpointPtr sender, MessageContextPtr)
{
    switch (response.getBodyType()) {
    case SetCooler:
        return onEmptyResponse(sender);
    case GetCoolerState:
        return onStatusResponse(response, sender);
    default:
        return false;
    }
}

bool TEC::onEmptyResponse(const EndpointPtr& sender)
{
    return isFromOwnCamera(sender);
}

bool TEC::onStatusResponse(const Message& response, const EndpointPtr& sender)
{
    if (!isFromOwnCamera(sender)) {
        return false;
    }
    const auto body = response.getTypedBody<V1::GetCoolerStateResponseBody>();
    if (!body) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_enabled = body->getEnabled();
    m_setpoint = m_enabled ? body->getSetpoint() : 0.0f;
    m_stateSource = StateSource::Reported;
    return true;
}

void TEC::fillState(TCoolerState& state)
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    state.state = m_stateSource == StateSource::Unknown ? CoolerStateUnknown : m_enabled ? CoolerOn : CoolerOff;
    state.reported = m_stateSource == StateSource::Reported;
    state.setpoint = state.state == CoolerOn ? m_setpoint : 0.0f;
    state.power = m_coolerPower;
    state.sensorTemperature = m_sensorTemperature;
    state.heatSinkTemperature = m_heatSinkTemperature;
}

TEC::Wish TEC::getWish()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    return m_wish;
}

void TEC::keepReportedAsWish()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    if (!m_wish.known && m_stateSource == StateSource::Reported) {
        m_wish = Wish{true, m_enabled, m_setpoint};
    }
}

void TEC::assumeSwitchedOff()
{
    std::lock_guard<std::mutex> lock(m_valuesMutex);
    m_enabled = false;
    m_setpoint = 0.0f;
    m_coolerPower = 0.0f;
    m_stateSource = StateSource::Assumed;
}

bool getCoolerState(ICamera* camera, TCoolerState& out)
{
    auto* own = dynamic_cast<Camera*>(camera);
    if (own == nullptr) {
        return false;
    }
    TCoolerState state;
    auto* tec = dynamic_cast<TEC*>(own->getTEC());
    if (tec && own->getCapability(ICamera::eSupportsCooler)) {
        state.present = true;
        tec->fillState(state);
    } else {
        const ICamera::Status status = own->getStatus();
        state.power = status.coolerPower;
        state.sensorTemperature = status.sensorTemperature;
        state.heatSinkTemperature = status.heatSinkTemperature;
    }
    out = state;
    return true;
}

} // namespace kv
