#pragma once

// Per-model tables of the sensors: readout-mode names, adjustable gains,
// software binning. The Sensor class reads them; they change with the models,
// not with the code.

#include <kvapi/kvapi.h>

#include "sensor/Sensor.h"

#include <vector>

namespace kv {

// Readout-mode names of every sensor model, the same for each camera model in c_readoutCameras.
SensorReadoutList sensorReadoutModes();

// Camera models whose sensors have readout-mode names.
extern const std::vector<ICamera::Model> c_readoutCameras;

} // namespace kv
