#pragma once

#include "image/IImageAlgorithm.h"

#include <kvapi/kvapi.h>

namespace kv {

class Sensor;

// The post-processing chain a download of `sensor` runs, built anew for each
// download from the sensor model and the sensor's subframes.
IImageAlgorithmList getPostProcessing(Sensor& sensor);
// The same choice for a sensor model and the context the algorithms will read.
IImageAlgorithmList getPostProcessing(ISensor::Model model, IImageAlgorithmContext& ctx);

} // namespace kv
