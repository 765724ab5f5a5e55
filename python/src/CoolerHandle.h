#pragma once

// The camera's thermoelectric cooler.

#include "CameraHandle.h"

namespace kvpy {

struct CoolerState {
    bool enabled = false;
    float setpoint = 0.0f;
    float power = 0.0f;
    float sensorTemperature = 0.0f;
    float heatSinkTemperature = 0.0f;
};

class CoolerHandle {
public:
    CoolerHandle(CameraHandlePtr camera, kv::ITECPtr tec) : m_camera(std::move(camera)), m_tec(tec) {}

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
