#pragma once

#include "capture/ImagePlanes.h"

#include <kvapi/kvapi.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kvcapture {

// One header keyword with its value and comment.
struct FitsKeyword {
    enum class Type { String, Integer, Real, Logical };

    std::string name; // up to 8 characters of A-Z 0-9 - _, or a longer or freer name
    Type type = Type::String;
    std::string text;
    long long integer = 0;
    double floating = 0.0;
    bool logical = false;
    std::string comment;

    static FitsKeyword string(std::string name, std::string value, std::string comment = "");
    static FitsKeyword number(std::string name, long long value, std::string comment = "");
    static FitsKeyword real(std::string name, double value, std::string comment = "");
    static FitsKeyword flag(std::string name, bool value, std::string comment = "");

    // True for a name FITS takes as it is: 1 to 8 of A-Z, 0-9, '-', '_'.
    static bool isStandardName(const std::string& name);

private:
    static FitsKeyword make(std::string name, Type type, std::string comment);
};

// What the capture asked for, beside what the camera and the image say.
struct Observation {
    std::string frame = "Light";          // Light, Dark, Bias or Flat
    std::optional<std::string> filter;    // the wheel's filter, when there is a wheel
    uint32_t readoutMode = 0;
    // The subframe the application set (binned pixels), for an image whose
    // record names no origin: sensors that cut the window on the host report
    // the whole readout as their subframe.
    std::optional<kv::TSubframe> window;
    // When the exposure was started, for an image that carries no time stamp.
    std::optional<std::chrono::system_clock::time_point> started;
};

// The values a FITS header of a camera's image holds, gathered from the camera,
// the sensor, the image and the observation, so that every program writing
// files of this camera writes the same header.
class FitsHeader {
public:
    // The values of one gain layer.
    struct Layer {
        double exposure = 0.0;         // seconds
        std::optional<double> eGain;   // electrons per ADU
        std::optional<long> gain;      // the gain setting
    };

    // Reads the cached values of the camera (its last status answer, the
    // cooler, the wheel), the sensor and the image; sends nothing.
    static FitsHeader describe(kv::ICamera* camera, kv::ISensor* sensor, kv::IImage* image, const Observation& observation);

    // The keywords of the header of one layer's HDU, in the order written.
    std::vector<FitsKeyword> keywords(size_t layer) const;

    size_t layerCount() const { return layers.size(); }

    std::string instrument;
    std::string serial;
    std::string frame;
    std::optional<std::string> filter;
    std::string dateObs;                 // exposure start, UTC
    std::string dateAvg;                 // exposure mid-point, UTC, when the image names it
    std::optional<double> ccdTemperature;
    std::optional<double> setTemperature; // while the cooler is on
    uint32_t binX = 1;
    uint32_t binY = 1;
    double pixelSizeX = 0.0;             // µm, unbinned
    double pixelSizeY = 0.0;
    uint32_t originX = 0;                // subframe origin, binned pixels
    uint32_t originY = 0;
    std::string readoutMode;
    std::string rowOrder = "TOP-DOWN";
    std::optional<std::string> bayerPattern; // colour sensors, unbinned
    std::vector<Layer> layers;
    // The image's key/value metadata.
    std::vector<FitsKeyword> metadata;
};

// "YYYY-MM-DDThh:mm:ss.sss" of a UTC time point, with `decimals` digits of the second.
std::string isoTime(std::chrono::system_clock::time_point time, int decimals = 3);
// The time point of such a text (any digits of the second); empty when it is not one.
std::optional<std::chrono::system_clock::time_point> parseUtc(const std::string& text);

} // namespace kvcapture
