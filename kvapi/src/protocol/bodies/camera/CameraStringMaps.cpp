/*
 * Maps numeric codes reported by the camera, sensor, shutter and peripherals to names for log
 * lines. Apart from the camera model, each mapper keeps a static array indexed by code and passes
 * it to lookup. lookup returns the name when the code is inside the array and the mapper's
 * fallback otherwise, so the array order is the code order. A name appended at the end covers the
 * next code.
 */
#include "protocol/bodies/camera/CameraStringMaps.h"

#include <cstddef>

namespace kv {
namespace V1 {
namespace StringMaps {

namespace {

// N is deduced from the array, so the bound follows the list as it grows. An unsigned code cannot
// go negative, so one comparison covers the whole range. With N = 3, code 3 gets the fallback.
template <size_t N>
const char* lookup(const char* const (&names)[N], uint32_t code, const char* fallback)
{
    return code < N ? names[code] : fallback;
}

} // namespace

const char* mapCameraModelToString(uint32_t model)
{
    // Only code 0 has a name; every other value reads as invalid.
    return model == 0 ? "Brisa" : "Invalid Camera Model";
}

const char* mapSensorStatusToString(uint32_t status)
{
    static const char* const names[] = {"Idle",     "Trigger",  "PreShutter",     "DoShutterOpen",
                                        "Starting", "Exposing", "DoShutterClose", "Reading",
                                        "ReadyToDownload", "HomingShutter"};
    // 9 maps to "HomingShutter", and 10 or above maps to "InvalidSensorState".
    return lookup(names, status, "InvalidSensorState");
}

const char* mapShutterStatusToString(uint32_t status)
{
    static const char* const names[] = {"ShutterClosed",  "ShutterOpen",       "ShutterClosing", "ShutterOpening",
                                        "ShutterRolling", "ShutterExercising", "ShutterError"};
    // Any code of 7 or more reads as "ShutterUninitialized" rather than as an error name.
    return lookup(names, status, "ShutterUninitialized");
}

const char* mapCapabilityToString(uint32_t capability)
{
    // Indexed by capability number, not by bit mask. The 20 names cover 0 to 19: 19 is
    // "eSupportsPeripheralInfo" and 20 gets the fallback.
    static const char* const names[] = {
        "eSupportsFan",
        "eSupportsCooler",
        "eSupportsCoolerTemp",
        "eSupportsHeatSinkTemp",
        "eSupportsAdaptiveOptics",
        "eSupportsFilterWheel",
        "eSupportsGuidePort",
        "eSupportsWiFi",
        "eSupportsDefogHeater",
        "eSupportsSensorGainOffset",
        "eSupportsInternalStacking",
        "eSupportsFastContinuousReadout",
        "eSupportsShutter",
        "eSupportsPrecisionCoolerPower",
        "eSupportsExtendedStartDownload",
        "eSupportsInputVoltage",
        "eSupportsOverscan",
        "eSupportsOnChipBinning",
        "eSupportsAdjustableGain",
        "eSupportsPeripheralInfo",
    };
    return lookup(names, capability, "");
}

const char* mapCameraOptionToString(uint32_t option)
{
    static const char* const names[] = {"eCameraOptionHasShutter", "eCameraOptionsOEMFlags"};
    return lookup(names, option, "");
}

const char* mapNetworkModeToString(uint32_t mode)
{
    static const char* const names[] = {"AdHoc", "Open", "WEP", "WPA", "WPA2"};
    return lookup(names, mode, "");
}

const char* mapPulseGuideDirectionToString(uint32_t direction)
{
    static const char* const names[] = {"NORTH", "SOUTH", "EAST", "WEST"};
    return lookup(names, direction, "Invalid direction");
}

const char* mapFWStatusToString(uint32_t status)
{
    static const char* const names[] = {"FWIdle", "FWBusy", "FWError"};
    return lookup(names, status, "InvalidFWStatus");
}

const char* mapAOModelToString(uint32_t model)
{
    static const char* const names[] = {"UnknownAOModel", "TT8", "TTX"};
    return lookup(names, model, "InvalidAOModel");
}

const char* mapAOStatusToString(uint32_t status)
{
    static const char* const names[] = {"AOIdle", "AOBusy", "AOError"};
    return lookup(names, status, "InvalidAOStatus");
}

const char* mapPeripheralTypeToString(PeripheralType type)
{
    static const char* const names[] = {"Filter Wheel", "Sensor", "Adaptive Optics"};
    // The enum is cast so the shared lookup applies; 2 gives "Adaptive Optics" and 3 or above
    // "Unknown Type".
    return lookup(names, static_cast<uint32_t>(type), "Unknown Type");
}

} // namespace StringMaps
} // namespace V1
} // namespace kv
