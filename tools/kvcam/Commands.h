#pragma once

#include "Arguments.h"
#include "Report.h"
#include "Session.h"

#include <kvapi/kvapi_download.h>

#include <optional>
#include <vector>

namespace kvcam {

// What a command works with.
struct Context {
    Session& session;
    const Arguments& args;
    Report& report;
};

struct Command {
    const char* name;
    const char* usage;       // arguments after the name
    const char* summary;     // one line for the list of commands
    const char* description; // the rest of `kvcam NAME --help`
    std::vector<OptionInfo> options;
    size_t minArguments;
    size_t maxArguments;
    void (*run)(Context&);
    // Refuses, as a usage error, what is wrong whatever the camera says;
    // called before the camera is looked for. Null when there is nothing to check.
    void (*check)(const Arguments&);
    // Changes the camera for good (firmware, factory operations): among
    // several cameras, --camera N alone does not name it.
    bool lasting = false;
};

// Identity, status, capabilities, network: CameraCommands.cpp.
void runList(Context& context);
void runInfo(Context& context);
void runStatus(Context& context);
void runCapabilities(Context& context);
void runNetwork(Context& context);
// Cooler, filter wheel, adaptive optics, guide port: PeripheralCommands.cpp.
void runCool(Context& context);
void runWheel(Context& context);
void runAo(Context& context);
void runGuide(Context& context);
void checkCool(const Arguments& args);
void checkWheel(const Arguments& args);
void checkAo(const Arguments& args);
// Sensor: SensorCommands.cpp.
void runSensor(Context& context);
void runSetting(Context& context);
void runSubframe(Context& context);
void runExpose(Context& context);
void runAbort(Context& context);
void checkSetting(const Arguments& args);
void checkSubframe(const Arguments& args);
void checkExpose(const Arguments& args);
// Capture to files: CaptureCommands.cpp.
void runCapture(Context& context);
void checkCapture(const Arguments& args);
// Video to a SER file: VideoCommands.cpp.
void runVideo(Context& context);
void checkVideo(const Arguments& args);

// Firmware upload and the factory group: FirmwareCommands.cpp.
void runFirmware(Context& context);
void checkFirmware(const Arguments& args);
void runFactory(Context& context);
void checkFactory(const Arguments& args);
// Commands for service people only, kept out of the everyday list.
const std::vector<Command>& serviceCommands();

const std::vector<Command>& commands();

// What the commands that take images share (SensorCommands.cpp).
struct Download {
    kv::IImagePtr image = nullptr; // the sensor's, valid until its next download
    kv::TDownloadStatistics statistics;
    bool counted = false;          // the statistics are there, and are this download's
    double elapsed = 0.0;          // seconds from the request to the image, as this program saw it
    double megabytesPerSecond() const;
    // "7.40 MB in 0.25 s at 29.38 MB/s, 0 packets asked again in 1 round"
    std::string summary() const;
    Json json() const;
};
struct PixelStatistics {
    size_t count = 0;
    uint16_t low = 0;
    uint16_t high = 0;
    double mean = 0.0;
    static PixelStatistics of(const uint16_t* pixels, size_t length);
};
// The subframe --subframe L,T,W,H (binned pixels) and --bin ask for (--bin
// alone: the whole sensor), on a sensor of that many pixels that bins at
// most maxBinX x maxBinY (0: not known); empty when neither is given, a usage
// error when they are wrong.
std::optional<kv::TSubframe> subframeOption(const Arguments& args, uint32_t pixelsX, uint32_t pixelsY,
                                            uint32_t maxBinX = 0, uint32_t maxBinY = 0);
// A readout mode by name (any case) or number; a usage error naming the
// sensor's modes when it is neither.
uint32_t parseReadoutMode(kv::ISensorPtr sensor, const std::string& mode);
// Refuses an exposure shorter than the sensor's shortest, before the camera is asked.
void checkExposure(kv::ISensorPtr sensor, double duration);
// Starts the exposure; a Failure naming the exposure when the camera refuses it.
void startExposure(kv::ISensorPtr sensor, const kv::TExposureOptions& options);
// Follows a started exposure to ReadyToDownload with a progress line that
// starts with `label`; aborts it on Ctrl-C. Throws Failure when it ends
// without an image or takes longer than the exposure and `readout`.
kv::ISensor::Status followExposure(Context& context, kv::ISensorPtr sensor, double duration, double readout,
                                   Progress& progress, const std::string& label);
// Downloads the image the sensor holds, within `timeout` seconds.
Download fetchImage(kv::ISensorPtr sensor, double timeout, Progress& progress, const std::string& label);
// Follows the sensor temperature to the set-point until it settles (PeripheralCommands.cpp).
void followCooling(Context& context, float setpoint);
// Moves the wheel to a position from 1 and follows the move (PeripheralCommands.cpp).
void moveWheel(Context& context, kv::IFWPtr wheel, long target, double timeout);

// Seconds since a steady-clock time point.
double secondsSince(std::chrono::steady_clock::time_point start);
// Sleeps up to `seconds`, returning early when interrupted.
void pause(double seconds);

} // namespace kvcam
