#pragma once

// The camera's thermoelectric cooler.

#include "CameraHandle.h"

#include <optional>

namespace kvpy {

struct CoolerState {
    // None where the camera does not report its cooler's state and this process has not set it.
    std::optional<bool> enabled;
    // While the cooler is on; None otherwise.
    std::optional<float> setpoint;
    // The state is the camera's own answer rather than what this process set.
    bool reported = false;
    float power = 0.0f;
    float sensorTemperature = 0.0f;
    float heatSinkTemperature = 0.0f;
};

class CoolerHandle {
public:
    CoolerHandle(CameraHandlePtr camera, kv::ITECPtr tec) : m_camera(std::move(camera)), m_tec(tec) {}

    // The camera's cooler, or null when it has none.
    static std::shared_ptr<CoolerHandle> of(const CameraHandlePtr& camera);

    // Asks for the camera's status, which carries the cooler's, and returns it.
    CoolerState state();
    // Switches the cooler on at `setpoint` °C, or off.
    void set(bool enable, float setpoint);
    void off();

private:
    CameraHandlePtr m_camera;
    kv::ITECPtr m_tec;
};

} // namespace kvpy
