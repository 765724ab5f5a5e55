#include "daemon/CommandLine.h"

#include "firmware/ConfigFile.h"
#include "firmware/Presets.h"

#include <sstream>

namespace kvsim {
namespace CommandLine {

namespace {

// The limits are those of the configuration file.
double checked(const std::string& text, const std::string& flag, const Range& range)
{
    try {
        return ConfigFile::number(text, range, flag);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
}

double fraction(const std::string& text, const std::string& flag)
{
    return checked(text, flag, Limits::fraction);
}

uint64_t seedOf(const std::string& text, const std::string& flag)
{
    try {
        return ConfigFile::seed(text, flag);
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
}

unsigned long whole(const std::string& text, const std::string& flag, unsigned long max)
{
    return static_cast<unsigned long>(checked(text, flag, Range{0, static_cast<double>(max), true}));
}

// "A:B" as two values; B may be left out when it has a default.
std::pair<std::string, std::string> pairOf(const std::string& text, const std::string& flag, const char* form,
                                           const char* fallback = nullptr)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        if (fallback == nullptr)
            throw UsageError(flag + " takes " + form);
        return {text, fallback};
    }
    return {text.substr(0, colon), text.substr(colon + 1)};
}

Duration secondsOf(const std::string& text, const std::string& flag)
{
    return std::chrono::duration_cast<Duration>(
        std::chrono::duration<double>(checked(text, flag, Limits::faultSeconds)));
}

// How long a reboot keeps the camera away when the command does not say.
constexpr const char* c_defaultRebootSeconds = "10";

} // namespace

std::string usage()
{
    std::ostringstream out;
    out << "Usage: kvsim [options]\n"
           "       kvsim --usb|--usb3 [--model NAME | --config FILE] [--usb-serial TEXT] -- PROGRAM [ARGS]\n"
           "\n"
           "A virtual camera on UDP: answers the camera protocol from its own address and\n"
           "hears the discovery broadcast. Stops cleanly on SIGINT or SIGTERM.\n"
           "With --usb or --usb3 kvsim starts PROGRAM with the camera behind a USB or USB3\n"
           "bridge instead: the stand-in FTDI libraries, on PROGRAM's library path, hold it.\n"
           "\n"
           "Camera:\n"
           "  --model NAME         start from the preset of that camera model (default Brisa)\n"
           "  --config FILE        start from a YAML description of the camera instead\n"
           "  --serial SERIAL      serial text (BR694M-24011542, BC455M-000123-07) or number\n"
           "  --firmware N         FPGA firmware revision\n"
           "  --wifi-firmware N    Wi-Fi firmware revision\n"
           "  --sensors N          number of sensors, 1 or 2 (copies of the first)\n"
           "  --list-presets       print the camera presets and exit\n"
           "  --flash FILE         load the configuration flash from FILE when it exists,\n"
           "                       save it there when kvsim stops\n"
           "  --flash-status FORM  how the flash status byte reads: enumerated (15 protected,\n"
           "                       240 unprotected; default) or register (bit 0 busy,\n"
           "                       bits 2 to 4 protection)\n"
           "\n"
           "Images:\n"
           "  --image SOURCE       pattern (default: pixels a test recomputes), sky\n"
           "                       (a synthetic star field) or planet (a drifting disc\n"
           "                       under seeing, for video)\n"
           "  --packet-pixels N    pixels per packet sent as response frames (default 3200)\n"
           "  --link-rate MBPS     send image datagrams at this many megabytes per second\n"
           "                       (default: as fast as the host takes them)\n"
           "  --frame-rate-limit FPS  continuous mode runs at most this many frames per\n"
           "                       second (default 0: as fast as exposure and readout go;\n"
           "                       frame-rate-limit FPS while running)\n"
           "\n"
           "Network:\n"
           "  --address IP         the camera's own address (default 127.0.0.2; not 127.0.0.1,\n"
           "                       whose answers discovery ignores as the host's own)\n"
           "  --port N             UDP port (default 6363)\n"
           "  --broadcast IP|none  where discovery broadcasts are heard\n"
           "                       (default 127.255.255.255 for a loopback address)\n"
           "\n"
           "Faults (also typed on the standard input while running):\n"
           "  --drop FRACTION      lose this fraction of answers            (drop 0.2)\n"
           "  --drop-images F      lose this fraction of image datagrams    (drop-images 0.1 [MODE])\n"
           "  --image-drop-mode M  random (any send), first (a packet's first send only)\n"
           "                       or always (the same packets on every send)\n"
           "  --duplicate-images F send this fraction of image datagrams twice (duplicate-images F)\n"
           "  --reorder-images F   send this fraction later than their turn  (reorder-images F)\n"
           "  --foreign-images F   follow this fraction by a foreign datagram (foreign-images F)\n"
           "  --truncated-images F precede this fraction by a cut-short copy (truncated-images F)\n"
           "  --images-silent-after N  send no more of a frame after N datagrams (images-silent-after N)\n"
           "  --delay MS           send every answer this much later        (delay 50)\n"
           "  --silent             answer nothing                           (silent on|off)\n"
           "  --status CODE[:N]    refuse the next N requests (default 1)   (status BadChecksum 3)\n"
           "                       with CODE, a name such as DeviceBusy or a number\n"
           "  --foreign N          send N foreign datagrams before answers  (foreign 1)\n"
           "  --truncated N        send N cut-short copies before answers   (truncated 1)\n"
           "  --seed N             seed of the loss decisions\n"
           "                                                                (clear: all faults off)\n"
           "\n"
           "Faults of a night (SECONDS may have a fraction):\n"
           "  --reboot-at T[:S]    T seconds after start the camera reboots: it loses\n"
           "                       cooler, set-point, wheel position (back to slot 1),\n"
           "                       sensor settings, subframes and the running exposure,\n"
           "                       and answers nothing for S seconds (default 10)\n"
           "                                                                (reboot [S]: now)\n"
           "  --pause-at T:S       T seconds after start the link pauses for S seconds:\n"
           "                       nothing arrives either way, the camera keeps its state\n"
           "                                                                (pause S: now)\n"
           "  --burst-loss K:M     of every M datagrams the camera sends (answers and\n"
           "                       image datagrams), lose the first K    (burst-loss K M; 0 0: off)\n"
           "  --late N:MS          the next N answers leave MS late, past the host's wait\n"
           "                                                                (late N MS)\n"
           "Other commands on the standard input: trigger [SENSOR] (external trigger),\n"
           "state (print the camera's state), help.\n"
           "\n"
           "Logging:\n"
           "  --quiet              log only start, stop and errors, not every exchange\n"
           "  --no-stdin           do not read commands from the standard input\n"
           "  --help               print this text and exit\n"
           "  --version            print kvsim's version and exit\n"
           "\n"
           "Camera presets: ";
    const auto names = Presets::names();
    for (size_t i = 0; i < names.size(); ++i)
        out << (i ? ", " : "") << names[i];
    out << "\n";
    return out.str();
}

std::string udpWarning(const CameraConfig& camera)
{
    // Its frame comes in one raw read, which only the USB3 bridge offers.
    if (camera.model == kv::ICamera::BrisaBC2020)
        return "warning: a BrisaBC2020 sends its images over USB3 only: on UDP its downloads fail with "
               "\"Unimplemented for this interface\" (kvsim --usb3 --model BrisaBC2020 -- PROGRAM serves them)";
    return "";
}

DaemonOptions parse(const std::vector<std::string>& arguments)
{
    DaemonOptions options;
    std::optional<std::string> model;
    std::optional<std::string> config;
    std::vector<std::pair<std::string, std::string>> changes; // applied after the base camera

    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& flag = arguments[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= arguments.size())
                throw UsageError(flag + " needs a value");
            return arguments[++i];
        };
        if (flag == "--help" || flag == "-h")
            options.help = true;
        else if (flag == "--version")
            options.version = true;
        else if (flag == "--list-presets")
            options.listPresets = true;
        else if (flag == "--quiet")
            options.quiet = true;
        else if (flag == "--no-stdin")
            options.readStdin = false;
        else if (flag == "--address")
            options.address = value();
        else if (flag == "--port")
            options.port = static_cast<uint16_t>(whole(value(), flag, 65535));
        else if (flag == "--broadcast") {
            const std::string address = value();
            options.broadcast = address == "none" ? std::string() : address;
        } else if (flag == "--model" || flag == "--preset")
            model = value();
        else if (flag == "--config")
            config = value();
        else if (flag == "--flash")
            options.flashFile = value();
        else if (flag == "--silent")
            changes.emplace_back(flag, "");
        else if (flag == "--serial" || flag == "--firmware" || flag == "--wifi-firmware" || flag == "--sensors" ||
                 flag == "--drop" || flag == "--drop-images" || flag == "--delay" || flag == "--status" ||
                 flag == "--foreign" || flag == "--truncated" || flag == "--seed" || flag == "--image" ||
                 flag == "--packet-pixels" || flag == "--link-rate" || flag == "--image-drop-mode" ||
                 flag == "--duplicate-images" || flag == "--reorder-images" || flag == "--foreign-images" ||
                 flag == "--truncated-images" || flag == "--images-silent-after" || flag == "--flash-status" ||
                 flag == "--reboot-at" || flag == "--pause-at" || flag == "--burst-loss" || flag == "--late" ||
                 flag == "--frame-rate-limit")
            changes.emplace_back(flag, value());
        else
            throw UsageError("Unknown option " + flag + " (kvsim --help lists them)");
    }
    if (options.help || options.version || options.listPresets)
        return options;
    if (model && config)
        throw UsageError("--model and --config both name the camera; give one");

    try {
        options.camera = config ? ConfigFile::load(*config) : Presets::camera(model ? *model : "Brisa");
    } catch (const std::exception& e) {
        throw UsageError(e.what());
    }
    CameraConfig& c = options.camera;
    for (const auto& [flag, text] : changes) {
        try {
            if (flag == "--serial")
                c.serialNumber = ConfigFile::serialFromText(text);
            else if (flag == "--firmware")
                c.firmwareRevision = static_cast<uint16_t>(checked(text, flag, Limits::revision));
            else if (flag == "--wifi-firmware")
                c.wifiFirmwareRevision = static_cast<uint16_t>(checked(text, flag, Limits::revision));
            else if (flag == "--sensors") {
                const auto count = static_cast<size_t>(checked(text, flag, Limits::sensors));
                const SensorConfig first = c.sensors.empty() ? SensorConfig() : c.sensors.front();
                c.sensors.assign(count, first);
            } else if (flag == "--drop")
                c.faults.dropAnswers = fraction(text, flag);
            else if (flag == "--drop-images")
                c.faults.dropImageDatagrams = fraction(text, flag);
            else if (flag == "--delay")
                c.faults.answerDelay =
                    std::chrono::milliseconds(static_cast<uint32_t>(checked(text, flag, Limits::answerDelayMs)));
            else if (flag == "--silent")
                c.faults.silent = true;
            else if (flag == "--status") {
                const auto colon = text.find(':');
                c.faults.status = ConfigFile::statusFromName(text.substr(0, colon));
                c.faults.statusCount =
                    colon == std::string::npos
                        ? 1
                        : static_cast<uint32_t>(checked(text.substr(colon + 1), flag, Limits::statusCount));
            } else if (flag == "--foreign")
                c.faults.foreignBefore = static_cast<uint32_t>(checked(text, flag, Limits::strayDatagrams));
            else if (flag == "--truncated")
                c.faults.truncatedBefore = static_cast<uint32_t>(checked(text, flag, Limits::strayDatagrams));
            else if (flag == "--seed")
                c.faults.seed = seedOf(text, flag);
            else if (flag == "--image")
                c.images.source = ConfigFile::imageSourceFromName(text);
            else if (flag == "--link-rate")
                c.images.linkRate = checked(text, flag, Range{0, Limits::linkRate.max / 1e6, false}) * 1e6;
            else if (flag == "--packet-pixels")
                c.images.packetPixels = static_cast<uint32_t>(checked(text, flag, Limits::packetPixels));
            else if (flag == "--image-drop-mode")
                c.faults.imageDropMode = ConfigFile::imageDropModeFromName(text);
            else if (flag == "--duplicate-images")
                c.faults.duplicateImageDatagrams = fraction(text, flag);
            else if (flag == "--reorder-images")
                c.faults.reorderImageDatagrams = fraction(text, flag);
            else if (flag == "--foreign-images")
                c.faults.foreignImageDatagrams = fraction(text, flag);
            else if (flag == "--truncated-images")
                c.faults.truncatedImageDatagrams = fraction(text, flag);
            else if (flag == "--flash-status") {
                if (text != "enumerated" && text != "register")
                    throw UsageError("--flash-status takes enumerated or register");
                c.flash.statusFormat =
                    text == "register" ? FlashStatusFormat::Register : FlashStatusFormat::Enumerated;
            } else if (flag == "--reboot-at") {
                const auto [at, down] = pairOf(text, flag, "T[:S]", c_defaultRebootSeconds);
                c.faults.rebootAt = checked(at, flag, Limits::faultSeconds);
                c.faults.rebootSeconds = checked(down, flag, Limits::faultSeconds);
            } else if (flag == "--pause-at") {
                const auto [at, length] = pairOf(text, flag, "T:S");
                c.faults.pauseAt = checked(at, flag, Limits::faultSeconds);
                c.faults.pauseSeconds = checked(length, flag, Limits::faultSeconds);
            } else if (flag == "--burst-loss") {
                const auto [lost, every] = pairOf(text, flag, "K:M");
                c.faults.burstLoss = static_cast<uint32_t>(checked(lost, flag, Limits::datagramCount));
                c.faults.burstEvery = static_cast<uint32_t>(checked(every, flag, Limits::datagramCount));
                if (c.faults.burstLoss > c.faults.burstEvery)
                    throw UsageError("--burst-loss K:M loses at most M datagrams of M");
            } else if (flag == "--late") {
                const auto [count, ms] = pairOf(text, flag, "N:MS");
                c.faults.lateAnswers = static_cast<uint32_t>(checked(count, flag, Limits::datagramCount));
                c.faults.lateAnswerDelay =
                    std::chrono::milliseconds(static_cast<uint32_t>(checked(ms, flag, Limits::answerDelayMs)));
            } else if (flag == "--frame-rate-limit") {
                const double limit = checked(text, flag, Limits::frameRate);
                for (SensorConfig& sensor : c.sensors)
                    sensor.frameRateLimit = limit;
            } else if (flag == "--images-silent-after")
                c.faults.imageSilenceAfter = static_cast<uint32_t>(checked(text, flag, Limits::imageSilenceAfter));
        } catch (const UsageError&) {
            throw;
        } catch (const std::exception& e) {
            throw UsageError(flag + ": " + e.what());
        }
    }
    return options;
}

} // namespace CommandLine
} // namespace kvsim

namespace kvsim {
namespace CommandLine {

std::string runCommand(const std::string& line, VirtualCamera& camera)
{
    std::istringstream in(line);
    std::string command, first, second;
    in >> command >> first >> second;
    Faults& faults = camera.faults();
    if (command.empty())
        return "";
    if (command == "help")
        return "commands: drop F, drop-images F [random|first|always], duplicate-images F, reorder-images F, "
               "foreign-images F, truncated-images F, images-silent-after N, delay MS, silent on|off, "
               "status CODE [N], foreign N, truncated N, reboot [S], pause S, burst-loss K M, late N MS, clear, "
               "trigger [SENSOR], frame-rate-limit FPS, state";
    if (command == "clear") {
        faults.clear();
        return "faults cleared";
    }
    if (command == "drop") {
        faults.dropAnswers(fraction(first, command));
        return "dropping " + first + " of the answers";
    }
    if (command == "drop-images") {
        ImageDropMode mode = faults.settings().imageDropMode;
        if (!second.empty()) {
            try {
                mode = ConfigFile::imageDropModeFromName(second);
            } catch (const std::exception& e) {
                throw UsageError(e.what());
            }
        }
        faults.dropImageDatagrams(fraction(first, command), mode);
        const char* how = mode == ImageDropMode::FirstSend ? " on their first send"
                          : mode == ImageDropMode::Always  ? " on every send"
                                                           : "";
        return "dropping " + first + " of the image datagrams" + how;
    }
    if (command == "duplicate-images") {
        faults.duplicateImageDatagrams(fraction(first, command));
        return "sending " + first + " of the image datagrams twice";
    }
    if (command == "reorder-images") {
        faults.reorderImageDatagrams(fraction(first, command));
        return "sending " + first + " of the image datagrams out of turn";
    }
    if (command == "foreign-images") {
        faults.foreignImageDatagrams(fraction(first, command));
        return "a foreign datagram after " + first + " of the image datagrams";
    }
    if (command == "truncated-images") {
        faults.truncatedImageDatagrams(fraction(first, command));
        return "a cut-short copy before " + first + " of the image datagrams";
    }
    if (command == "images-silent-after") {
        const auto count = static_cast<uint32_t>(checked(first, command, Limits::imageSilenceAfter));
        faults.silenceImagesAfter(count);
        return count ? "silent after " + first + " image datagrams of a frame" : "images no longer fall silent";
    }
    if (command == "delay") {
        faults.delayAnswers(
            std::chrono::milliseconds(static_cast<uint32_t>(checked(first, command, Limits::answerDelayMs))));
        return "answers delayed by " + first + " ms";
    }
    if (command == "silent") {
        if (first != "on" && first != "off")
            throw UsageError("silent takes on or off");
        faults.setSilent(first == "on");
        return first == "on" ? "silent" : "answering again";
    }
    if (command == "status") {
        kv::EStatusCode status;
        try {
            status = ConfigFile::statusFromName(first);
        } catch (const std::exception& e) {
            throw UsageError(e.what());
        }
        const auto count =
            second.empty() ? 1u : static_cast<uint32_t>(checked(second, command, Limits::statusCount));
        faults.answerNextWith(status, count);
        return "the next " + std::to_string(count) + " requests are answered with " + kv::errors::getErrorString(status);
    }
    if (command == "foreign") {
        faults.sendForeignBefore(static_cast<uint32_t>(checked(first, command, Limits::strayDatagrams)));
        return first + " foreign datagrams before each answer";
    }
    if (command == "truncated") {
        faults.sendTruncatedBefore(static_cast<uint32_t>(checked(first, command, Limits::strayDatagrams)));
        return first + " truncated copies before each answer";
    }
    if (command == "reboot") {
        const std::string down = first.empty() ? c_defaultRebootSeconds : first;
        camera.reboot(secondsOf(down, command));
        return "rebooting: back in " + down + " s";
    }
    if (command == "pause") {
        if (first.empty())
            throw UsageError("pause takes the seconds the link pauses");
        camera.pauseLink(secondsOf(first, command));
        return "link paused for " + first + " s";
    }
    if (command == "burst-loss") {
        if (second.empty())
            throw UsageError("burst-loss takes K M: the first K of every M datagrams are lost");
        const auto lost = static_cast<uint32_t>(checked(first, command, Limits::datagramCount));
        const auto every = static_cast<uint32_t>(checked(second, command, Limits::datagramCount));
        if (lost > every)
            throw UsageError("burst-loss K M loses at most M datagrams of M");
        faults.loseBursts(lost, every);
        return lost ? "losing " + first + " datagrams of every " + second : "no more bursts of loss";
    }
    if (command == "late") {
        if (second.empty())
            throw UsageError("late takes N MS: the next N answers leave MS late");
        const auto count = static_cast<uint32_t>(checked(first, command, Limits::datagramCount));
        faults.delayNextAnswers(
            count, std::chrono::milliseconds(static_cast<uint32_t>(checked(second, command, Limits::answerDelayMs))));
        return "the next " + first + " answers leave " + second + " ms late";
    }
    if (command == "trigger") {
        const size_t sensor = first.empty() ? 0 : whole(first, command, 1);
        camera.trigger(sensor);
        return "triggered sensor " + std::to_string(sensor);
    }
    if (command == "frame-rate-limit") {
        const double limit = checked(first, command, Limits::frameRate);
        camera.setFrameRateLimit(limit);
        return limit > 0 ? "continuous runs from now on at most " + first + " frames per second"
                         : "continuous runs no longer capped";
    }
    if (command == "state") {
        const kv::ICamera::Status s = camera.status();
        const CoolerState cooler = camera.cooler();
        const FilterWheelState wheel = camera.filterWheel();
        std::ostringstream out;
        out << "sensor state " << s.mainSensorState << "/" << s.extSensorState << ", sensor " << s.sensorTemperature
            << " C, heat sink " << s.heatSinkTemperature << " C, cooler " << (cooler.enabled ? "on" : "off") << " at "
            << cooler.setpoint << " C, power " << s.coolerPower << " %, shutter " << s.shutterStatus
            << ", guide bits " << s.pulseGuideStatus;
        if (wheel.present)
            out << ", filter wheel at " << wheel.position << "/" << wheel.slots
                << (wheel.status == kv::IFW::FWBusy ? " (moving)" : "");
        if (camera.boots() > 0)
            out << ", rebooted " << camera.boots() << " times";
        if (!camera.linkUp())
            out << ", unreachable (rebooting or link paused)";
        for (size_t id = 0; id < 2; ++id) {
            const auto sensor = camera.sensor(id);
            if (!sensor || (!sensor->continuous.running && sensor->continuous.readOut == 0))
                continue;
            const ContinuousCounts& run = sensor->continuous;
            out << ", sensor " << id << (run.running ? " continuous: " : " last continuous run: ") << run.readOut
                << " frames read out, " << run.handedOut << " downloaded, " << run.dropped << " dropped";
        }
        out << ", " << camera.journal().size() << " requests received";
        return out.str();
    }
    throw UsageError("Unknown command '" + command + "' (help lists them)");
}

} // namespace CommandLine
} // namespace kvsim
