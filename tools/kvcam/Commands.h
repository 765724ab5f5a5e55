#pragma once

#include "Arguments.h"
#include "Report.h"
#include "Session.h"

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

// Firmware upload and the factory group: FirmwareCommands.cpp.
void runFirmware(Context& context);
void checkFirmware(const Arguments& args);
void runFactory(Context& context);
void checkFactory(const Arguments& args);
// Commands for service people only, kept out of the everyday list.
const std::vector<Command>& serviceCommands();

const std::vector<Command>& commands();

// Seconds since a steady-clock time point.
double secondsSince(std::chrono::steady_clock::time_point start);
// Sleeps up to `seconds`, returning early when interrupted.
void pause(double seconds);

} // namespace kvcam
