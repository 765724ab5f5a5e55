#pragma once

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_cooler.h>

#include "peripheral/Peripheral.h"
#include "transport/IOHandler.h"

#include <memory>
#include <mutex>

namespace kv {

class Camera;

class Promise;
using PromisePtr = std::shared_ptr<Promise>;

// The thermoelectric cooler. The set-point is the camera's; the temperatures
// and the power are copied in by the camera's status handler.
class TEC : public ITEC, public IOHandler, public Peripheral {
public:
    explicit TEC(Camera& camera);

    // ITEC
    bool getEnabled() override;
    float getSetpoint() override;
    float getCoolerPower() override;
    float getSensorThermopileTemperature() override;
    float getHeatSinkThermopileTemperature() override;
    IPromisePtr setState(bool enable, float setpoint) override;

    ~TEC() override;

    // IOHandler
    void sendMessage() override;
    bool receiveMessage(const Message& response, EndpointPtr sender, MessageContextPtr context) override;

    void setEnabled(bool enabled);
    void setSetpoint(float setpoint);
    void setCoolerPower(float power);
    void setSensorTemperature(float celsius);
    void setHeatSinkTemperature(float celsius);
    void setSupportsGetCoolerStatus(bool supported);
    bool getSupportsGetCoolerStatus();

    // Reads the cooler state back; an already failed promise on firmware that
    // does not answer it.
    IPromisePtr queryStatus();

    // State, set-point, power and temperatures, read together.
    void fillState(TCoolerState& state);

    // What the cooler is meant to be at: what this process last set, or what the
    // camera reported when it was initialised. Put back after a reboot.
    struct Wish {
        bool known = false;
        bool enabled = false;
        float setpoint = 0.0f;
    };
    Wish getWish();
    // At initialisation: a cooler this process has not set is meant to stay as the camera has it.
    void keepReportedAsWish();
    // The camera rebooted and does not report its cooler: it starts switched off.
    void assumeSwitchedOff();

private:
    bool onEmptyResponse(const EndpointPtr& sender);
    bool onStatusResponse(const Message& response, const EndpointPtr& sender);
    IPromisePtr failedPromise(EStatusCode code, const std::string& text);

    // Where m_enabled and m_setpoint come from: nowhere yet (firmware that does
    // not report them), this process's last setState, or the camera's answer.
    enum class StateSource { Unknown, Set, Reported, Assumed };

    bool m_supportsGetCoolerStatus;
    PromisePtr m_pJunkPromise;
    bool m_enabled;
    float m_setpoint;
    float m_coolerPower;
    float m_sensorTemperature;
    float m_heatSinkTemperature;
    StateSource m_stateSource;
    Wish m_wish;
    std::mutex m_valuesMutex;
};

} // namespace kv
