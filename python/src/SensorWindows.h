#pragma once

// The window a sensor's images have, as far as this process knows it. The
// camera's own answer is not always that window: an IMX455/IMX461 camera reads
// its whole sensor and the library cuts the window out of every image, and
// other sensors read more than asked where the library bins or aligns in
// software. The window the module set, and what the camera answered to it,
// are kept per sensor of the library (every Gateway object of the module sees
// the same ones) until the library's gateway is given back.

#include <kvapi/kvapi.h>

#include <optional>

namespace kvpy {

class SensorWindows {
public:
    // The module set `window` and the camera then answered `answer`.
    static void set(kv::ISensor* sensor, const kv::TSubframe& window, const kv::TSubframe& answer);
    // What the sensor's images will be, the camera answering `answer` now:
    // the window set here while the camera still reads what it read for it
    // and that covers the window; else the camera's answer, where it fits the
    // sensor; else (a camera that reads more than the sensor's optical area
    // and leaves the cutting to the library) the whole optical area.
    static kv::TSubframe windowOf(kv::ISensor* sensor, const kv::TSubframe& answer, const kv::ISensor::Info& info);

    // The window an exposure started with, for its image's description.
    static void exposing(kv::ISensor* sensor, const kv::TSubframe& window);
    static std::optional<kv::TSubframe> exposedWindow(kv::ISensor* sensor);

    // The library's gateway was given back: its sensors are gone.
    static void forgetAll();
};

bool sameSubframe(const kv::TSubframe& a, const kv::TSubframe& b);

} // namespace kvpy
