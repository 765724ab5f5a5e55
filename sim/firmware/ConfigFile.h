#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <kvapi/kvapi.h>

#include "firmware/CameraConfig.h"

namespace kvsim {

// A camera described by a small YAML file:
//
//   preset: BrisaBC455          # the starting point; Brisa when absent
//   serial: BC455M-000123-07    # a serial text, or the 32-bit number
//   firmware: 30
//   wifiFirmware: 0
//   sensors:                    # a list of sensors, or just how many
//     - preset: IMX455          # each starts from a sensor preset, or from
//       pixels: [6000, 4000]    # the camera preset's sensor of that index
//   capabilities: { eSupportsWiFi: true }
//   filterWheel: { present: true, id: 65, slotMoveMs: 250, children: [48] }
//   adaptiveOptics: { model: TTX }
//   faults: { dropAnswers: 0.1, answerDelayMs: 20 }
//   image: sky                  # or pattern (the default), short for images.source
//   images: { source: pattern, packetPixels: 3200, packetIdBytes: 2, sky: { seed: 7 },
//             metadataKeys: [{ key: Site, type: STRING, value: La Palma }] }
//
// The other keys are listed in the README of the daemon (kvsim --help).
// The range a number describing the camera takes, shared by the file, the
// command line and the commands typed while kvsim runs.
struct Range {
    double min;
    double max;
    bool whole; // integers only
};

namespace Limits {
constexpr Range fraction{0, 1, false};                // dropAnswers, dropImageDatagrams
constexpr Range answerDelayMs{0, 60000, true};
constexpr Range statusCount{0, 1u << 30, true};
constexpr Range strayDatagrams{0, 100, true};         // foreignBefore, truncatedBefore
constexpr Range byte{0, 255, true};                   // statusBodyType, ids, flags
constexpr Range revision{0, 65535, true};             // firmware, wifiFirmware
constexpr Range sensors{1, 2, true};
constexpr Range pixels{1, 16384, true};               // per axis: images stay within memory
constexpr Range channels{1, 16, true};
constexpr Range pixelSize{0.1, 100, false};           // micrometres
constexpr Range bin{1, 255, true};
constexpr Range seconds{0.000001, 86400, false};      // exposure limits and precision
constexpr Range readoutModes{1, 16, true};
constexpr Range pixelRate{1, 1e10, false};            // pixels per second
constexpr Range milliseconds{0, 60000, true};         // shutter, wheel and optics times
constexpr Range stepMicroseconds{0, 10000, true};
constexpr Range slots{0, 255, true};
constexpr Range inputVoltage{0, 48, false};
constexpr Range ambient{-40, 60, false};              // degrees Celsius
constexpr Range coolerDelta{0, 100, false};           // degrees
constexpr Range coolerRate{0, 1000, false};           // degrees per second
constexpr Range packetPixels{1, 4480, true};          // a packet frame stays within 9014 bytes
constexpr Range packetIdBytes{2, 4, true};
constexpr Range imageSilenceAfter{0, 1u << 30, true}; // image datagrams of a frame
constexpr Range starDensity{0, 100000, false};        // stars per megapixel
constexpr Range fwhm{0.1, 100, false};                // pixels
constexpr Range electronRate{0, 1e9, false};          // electrons per second
constexpr Range counts{0, 65535, false};              // bias
constexpr Range electrons{0, 10000, false};           // read noise
constexpr Range gain{0.01, 1000, false};              // electrons per count, and the low-gain factor
constexpr Range linkRate{0, 1e11, false};             // bytes per second
constexpr Range faultSeconds{0, 86400, false};        // reboot and pause: when, and how long
constexpr Range datagramCount{0, 1u << 30, true};     // bursts of loss, late answers
constexpr Range frameRate{0, 1e6, false};             // frames per second of a continuous run; 0: no cap
} // namespace Limits

namespace ConfigFile {

// Largest file read: a camera takes a few hundred bytes.
constexpr size_t c_maxFileBytes = 1024 * 1024;

// The number `text` within `range`: std::invalid_argument naming `name`, the
// text and the range otherwise. Decimal only; no NaN or infinity.
double number(const std::string& text, const Range& range, const std::string& name);
// Any 64-bit unsigned decimal number.
uint64_t seed(const std::string& text, const std::string& name);

// std::runtime_error naming the file and the problem.
CameraConfig load(const std::string& path);
CameraConfig parse(const std::string& text);

// Names used in files and on the command line; std::invalid_argument when unknown.
kv::ICamera::Model modelFromName(const std::string& name); // "BrisaBC455" or a number
std::string modelName(kv::ICamera::Model model);
kv::EStatusCode statusFromName(const std::string& name); // "DeviceBusy" or a number
ImageDropMode imageDropModeFromName(const std::string& name); // "random", "first" or "always"
// "pattern" or "sky".
std::string imageSourceFromName(const std::string& name);
// The type letter of a metadata key type: INT or I, FLOAT or F, DOUBLE or D, STRING or S, BOOL or B.
char metadataTypeFromName(const std::string& name);
// A serial text (V1 or V2) or a decimal number.
uint32_t serialFromText(const std::string& text);

} // namespace ConfigFile
} // namespace kvsim
