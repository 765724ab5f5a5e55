// A camera's cooler in one record: whether the camera has one, whether it is on
// (or unknown, where the camera's firmware does not say and this process has not
// set it), its set-point and power.
#ifndef KVAPI_KVAPI_COOLER_H
#define KVAPI_KVAPI_COOLER_H

#include <kvapi/kvapi.h>

#include <cstdint>

namespace kv {

enum ECoolerState : uint32_t { CoolerOff = 0, CoolerOn = 1, CoolerStateUnknown = 2 };

struct TCoolerState {
    // The camera has a cooler: its capability eSupportsCooler. (ICamera::getTEC() hands out the component on
    // every initialised camera, with or without a cooler; its temperatures are read on every camera.)
    bool present = false;
    // Unknown where the camera's firmware does not report the cooler's state and this process has not set it
    // since the camera was initialised. ITEC::getEnabled() reads false then, and ITEC::getSetpoint() 0.
    ECoolerState state = CoolerStateUnknown;
    // The state and set-point are the camera's own answer; false: what this process last set (or unknown).
    bool reported = false;
    // °C, while the state is CoolerOn; 0 otherwise.
    float setpoint = 0.0f;
    // Percent, from the last status (0 while the cooler draws no power).
    float power = 0.0f;
    // °C, from the last status.
    float sensorTemperature = 0.0f;
    float heatSinkTemperature = 0.0f;
};

/// Fills state with what the library knows of the camera's cooler, without asking the camera (ICamera::queryStatus
/// refreshes the power and temperatures); false when camera is null or not a camera of this library.
KVAPI_EXPORT bool getCoolerState(ICamera* camera, TCoolerState& state);

}  // namespace kv

#endif  // KVAPI_KVAPI_COOLER_H
