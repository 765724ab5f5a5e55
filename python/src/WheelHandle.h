#pragma once

// The filter wheel at the camera, with the wheels stacked behind it. Positions
// count from 1, as on the wheel.

#include "CameraHandle.h"

#include <string>
#include <vector>

namespace kvpy {

struct WheelChild {
    uint32_t address = 0;
    kv::IFW::Model model = kv::IFW::UnknownFWModel;
    std::string name;
    uint32_t slots = 0;
};

struct WheelState {
    kv::IFW::Model model = kv::IFW::UnknownFWModel;
    std::string name;
    uint32_t slots = 0;
    int position = 0; // from 1
    kv::IFW::Status status = kv::IFW::InvalidFWStatus;
    std::vector<WheelChild> children;
};

class WheelHandle {
public:
    WheelHandle(CameraHandlePtr camera, kv::IFWPtr wheel) : m_camera(std::move(camera)), m_wheel(wheel) {}

    // Asks for the wheel's status and returns it.
    WheelState state();
    // Moves to `position`; with `wait`, returns once the wheel is there.
    void move(int position, bool wait, double timeout, const InterruptCheck& interrupted);

private:
    WheelState described() const;

    CameraHandlePtr m_camera;
    kv::IFWPtr m_wheel;
};

} // namespace kvpy
