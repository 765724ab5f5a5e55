/*
 * Turns numeric sensor codes from the wire into display names for log output. Each map indexes a
 * fixed name table through one bounds-checked lookup, so a code past a table's end yields an empty
 * string instead of reading out of range.
 */
#include "protocol/bodies/sensor/SensorStringMaps.h"

#include <cstddef>

namespace kv {
namespace V1 {
namespace StringMaps {

namespace {

// N is deduced from the array, so the bound follows each table's length; with the three filter
// names, codes 0 to 2 map and 3 gives an empty string.
template <size_t N>
const char* lookup(const char* const (&names)[N], uint32_t code)
{
    return code < N ? names[code] : "";
}

} // namespace

const char* mapSensorModelToString(uint32_t model)
{
    static const char* const names[] = {"RESERVED1", "RESERVED2", "ICX694",    "ICX814",   "CCD4710", "CCD7700",
                                        "RESERVED3", "RESERVED4", "RESERVED6", "RESERVED5", "KAF3200", "KAF8300"};
    // Codes 16 and 17 are answered here before the table; 12 to 15 and anything above 17 reach
    // lookup past the table's end and render empty.
    switch (model) {
    case 16: return "RESERVED7";
    case 17: return "RESERVED8";
    default: return lookup(names, model);
    }
}

const char* mapFilterTypeToString(uint32_t filterType)
{
    static const char* const names[] = {"Monochrome", "Color", "SparseColor"};
    return lookup(names, filterType);
}

const char* mapFrameTypeToString(uint32_t frameType)
{
    static const char* const names[] = {"Progressive", "Interline", "BayerInterline", "RollingShutter",
                                        "GlobalShutter"};
    return lookup(names, frameType);
}

const char* mapSensorSettingToString(uint32_t setting)
{
    static const char* const names[] = {
        "UseOverscan",     "RBIPreflashDuration", "RBIPreflashFlushCount", "UseWindowHeater",
        "FanSpeed",        "ToggleIRLEDs",        "UseOnChipBinning",      "UseExtTrigger",
        "AutoFanMode",     "ShutterPolarity",     "EnableStatusLED",       "PartialExposureLength",
        "UseFWAsShutter",  "AnalogGain0",         "AnalogGain1",
    };
    return lookup(names, setting);
}

const char* mapLowerYesNo(uint32_t value)
{
    return value ? "yes" : "no";
}

} // namespace StringMaps
} // namespace V1
} // namespace kv
