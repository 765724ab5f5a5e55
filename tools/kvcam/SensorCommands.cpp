// sensor, setting, subframe, expose, abort.
#include "Commands.h"
#include "Names.h"

#include "Interrupt.h"

#include "client/CameraFacts.h"
#include "client/Text.h"

#include <kvapi/kvapi_download.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kvcam {

namespace {

using kvclient::readoutModes;

std::string join(const std::vector<int>& values)
{
    std::string text;
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + std::to_string(values[i]);
    return text;
}

kv::ISensor::Status sensorState(const kv::ICamera::Status& status, long sensor)
{
    return sensor == 0 ? status.mainSensorState : status.extSensorState;
}

Json subframeJson(const kv::TSubframe& s)
{
    Json j = Json::object();
    j["left"] = s.left;
    j["top"] = s.top;
    j["width"] = s.width;
    j["height"] = s.height;
    j["binX"] = s.binX;
    j["binY"] = s.binY;
    return j;
}

kv::ISensor::Setting parseSettingName(const std::string& text)
{
    const auto setting = parseSetting(text);
    if (!setting)
        throw UsageError("Unknown setting '" + text + "' (kvcam setting --help lists them)");
    return *setting;
}

// The camera takes a setting's value in 16 bits.
int parseSettingValue(const std::string& text)
{
    return static_cast<int>(parseInteger(text, "VALUE", 0, 65535));
}

// No sensor is wider or higher than this; the sensor's own size narrows it once known.
constexpr long c_largestSide = 65535;

// The largest binning when the sensor does not say its own.
constexpr long c_largestBin = 255;

// The subframe --bin and the window (LEFT TOP WIDTH HEIGHT, or `full`) ask
// for, on a sensor of that many pixels that bins at most maxBinX x maxBinY
// (0: not known).
kv::TSubframe requestedSubframe(const Arguments& args, const std::vector<std::string>& window, long pixelsX,
                                long pixelsY, uint32_t maxBinX = 0, uint32_t maxBinY = 0)
{
    kv::TSubframe s;
    if (args.has("--bin")) {
        const std::string bin = args.value("--bin");
        const auto x = bin.find('x');
        // Checked against the largest binning anyone takes first, so that
        // "--bin 0" reads the same on every camera.
        s.binX = static_cast<int32_t>(parseInteger(bin.substr(0, x), "--bin", 1, c_largestBin));
        s.binY = x == std::string::npos
                     ? s.binX
                     : static_cast<int32_t>(parseInteger(bin.substr(x + 1), "--bin", 1, c_largestBin));
        const auto limit = [](uint32_t most) { return most ? std::min<long>(most, c_largestBin) : c_largestBin; };
        if (s.binX > limit(maxBinX) || s.binY > limit(maxBinY))
            throw UsageError("--bin " + bin + " is more than this sensor bins: at most " + std::to_string(maxBinX) +
                             " x " + std::to_string(maxBinY) + " (kvcam sensor shows it)");
    }
    const auto& p = window;
    if (p.empty())
        return s;
    // The window counts binned pixels.
    const long maxX = pixelsX / s.binX;
    const long maxY = pixelsY / s.binY;
    if (maxX < 1 || maxY < 1)
        throw UsageError("--bin is larger than the sensor");
    if (p.size() == 1 && lower(p[0]) == "full") {
        s.width = static_cast<int32_t>(maxX);
        s.height = static_cast<int32_t>(maxY);
    } else if (p.size() == 4) {
        s.left = static_cast<int32_t>(parseInteger(p[0], "LEFT", 0, maxX - 1));
        s.top = static_cast<int32_t>(parseInteger(p[1], "TOP", 0, maxY - 1));
        s.width = static_cast<int32_t>(parseInteger(p[2], "WIDTH", 1, maxX - s.left));
        s.height = static_cast<int32_t>(parseInteger(p[3], "HEIGHT", 1, maxY - s.top));
    } else {
        throw UsageError("subframe takes LEFT TOP WIDTH HEIGHT, or 'full'");
    }
    return s;
}

// The window of expose's --subframe L,T,W,H; --bin alone takes the whole sensor.
std::vector<std::string> exposeWindow(const Arguments& args)
{
    if (!args.has("--subframe"))
        return args.has("--bin") ? std::vector<std::string>{"full"} : std::vector<std::string>{};
    std::vector<std::string> window;
    std::stringstream text(args.value("--subframe"));
    for (std::string part; std::getline(text, part, ',');)
        window.push_back(part);
    if (window.size() != 4)
        throw UsageError("--subframe takes LEFT,TOP,WIDTH,HEIGHT");
    return window;
}

// A sensor that does not say its size is held to the largest side.
long pixelLimit(uint32_t pixels)
{
    return pixels ? static_cast<long>(pixels) : c_largestSide;
}

double parseExposure(const std::string& text)
{
    return parseNumber(text, "SECONDS", 0.0, 86400.0);
}

double readoutTimeout(const Arguments& args)
{
    return args.number("--timeout", 120.0, 1.0, 86400.0);
}

std::string secondsText(double value)
{
    return kvclient::decimalText(value) + " s";
}

std::string withUnit(double value, const char* unit)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.2f %s", value, unit);
    return text;
}

bool sameFigures(const kv::TDownloadStatistics& a, const kv::TDownloadStatistics& b)
{
    return a.packetsExpected == b.packetsExpected && a.packetsReceived == b.packetsReceived &&
           a.duplicates == b.duplicates && a.discarded == b.discarded &&
           a.packetsRerequested == b.packetsRerequested && a.requestRounds == b.requestRounds && a.bytes == b.bytes &&
           a.durationMicroseconds == b.durationMicroseconds && a.complete == b.complete;
}

// The progress line: the time so far, and once packets come, the bytes, the
// share of the packets and the rate the library counts.
std::string downloadingText(kv::ISensor* sensor, const std::string& label, double elapsed)
{
    std::string text = label + "  " + formatDuration(elapsed);
    kv::TDownloadStatistics now;
    if (!kv::getDownloadStatistics(sensor, now) || now.complete || now.bytes == 0)
        return text;
    text += "  " + byteText(now.bytes);
    if (now.packetsExpected > 0) {
        const double share = 100.0 * static_cast<double>(std::min(now.packetsReceived, now.packetsExpected)) /
                             static_cast<double>(now.packetsExpected);
        char percent[16];
        std::snprintf(percent, sizeof percent, " (%.0f %%)", share);
        text += percent;
    }
    const double seconds = static_cast<double>(now.durationMicroseconds) / 1e6;
    if (seconds > 0.0)
        text += " at " + withUnit(static_cast<double>(now.bytes) / 1e6 / seconds, "MB/s");
    return text;
}

} // namespace

Download fetchImage(kv::ISensorPtr sensor, double timeout, Progress& progress, const std::string& label)
{
    // The figures the sensor holds before this download: a download that
    // fails may leave them in place, and they are not this one's.
    kv::TDownloadStatistics before;
    const bool hadBefore = kv::getDownloadStatistics(sensor, before);

    progress.update(label);
    const auto start = std::chrono::steady_clock::now();
    // The library downloads on the thread that asks for the image and returns
    // when it is complete; a thread of its own asks, so that this one can
    // show the time it takes.
    std::atomic<bool> returned{false};
    kv::IPromisePtr promise = nullptr;
    std::thread asking([&] {
        promise = sensor->startDownload();
        returned = true;
    });
    while (!returned) {
        const double elapsed = secondsSince(start);
        // After a signal the watcher ends the program around the download.
        if (!g_interrupted) {
            if (elapsed >= timeout) {
                progress.done();
                abandon(1, "The image download did not finish within " + formatDuration(timeout));
            }
            progress.update(downloadingText(sensor, label, elapsed));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    asking.join();
    if (!promise) {
        progress.done();
        throw Failure("Downloading the image failed: the library returned no result");
    }
    // Transports that answer on a thread of their own return at once.
    for (;;) {
        const kv::IPromise::Status state = promise->getStatus();
        if (state != kv::IPromise::Idle && state != kv::IPromise::Executing)
            break;
        if (g_interrupted || secondsSince(start) >= timeout) {
            progress.done();
            promise->release();
            if (g_interrupted)
                throw Failure("Interrupted during the image download");
            throw Failure("The image download did not finish within " + formatDuration(timeout));
        }
        progress.update(downloadingText(sensor, label, secondsSince(start)));
        pause(0.01);
    }
    std::string error;
    kv::EStatusCode code = kv::Success;
    const bool downloaded = Session::tryAwait(promise, error, &code);
    Download result;
    result.elapsed = secondsSince(start);
    result.counted = kv::getDownloadStatistics(sensor, result.statistics) &&
                     !(hadBefore && sameFigures(before, result.statistics)) &&
                     !(!downloaded && result.statistics.complete);
    const kv::TDownloadStatistics& statistics = result.statistics;
    progress.done();
    if (!downloaded) {
        std::string text = "Downloading the image failed: " + error;
        // A download that failed before its first packet has no figures worth saying.
        if (result.counted && statistics.packetsExpected > 0)
            text += " (" + std::to_string(statistics.packetsReceived) + " of " +
                    std::to_string(statistics.packetsExpected) + " packets after " +
                    std::to_string(statistics.requestRounds) + " request rounds)";
        Session::fail(text, code);
    }
    result.image = sensor->getImage();
    if (!result.image)
        throw Failure("The download completed but the sensor holds no image");
    return result;
}

double Download::megabytesPerSecond() const
{
    const double seconds = static_cast<double>(statistics.durationMicroseconds) / 1e6;
    return seconds > 0.0 ? static_cast<double>(statistics.bytes) / 1e6 / seconds : 0.0;
}

std::string Download::summary() const
{
    // Without the library's figures, the image's bytes over the time seen here.
    const uint64_t bytes = counted ? statistics.bytes
                                   : (image ? static_cast<uint64_t>(image->getBufferLength()) * sizeof(uint16_t) : 0);
    const double time = counted ? static_cast<double>(statistics.durationMicroseconds) / 1e6 : elapsed;
    const double rate = time > 0.0 ? static_cast<double>(bytes) / 1e6 / time : 0.0;
    std::string text = byteText(bytes) + " in " + withUnit(time, "s") + " at " + withUnit(rate, "MB/s");
    if (counted)
        text += ", " + std::to_string(statistics.packetsRerequested) + " packets asked again in " +
                std::to_string(statistics.requestRounds) + (statistics.requestRounds == 1 ? " round" : " rounds");
    return text;
}

Json Download::json() const
{
    Json j = Json::object();
    j["packetsExpected"] = statistics.packetsExpected;
    j["packetsReceived"] = statistics.packetsReceived;
    j["duplicates"] = statistics.duplicates;
    j["discarded"] = statistics.discarded;
    j["packetsRerequested"] = statistics.packetsRerequested;
    j["requestRounds"] = statistics.requestRounds;
    j["bytes"] = statistics.bytes;
    j["durationMicroseconds"] = statistics.durationMicroseconds;
    j["megabytesPerSecond"] = megabytesPerSecond();
    j["complete"] = statistics.complete;
    return j;
}

PixelStatistics PixelStatistics::of(const uint16_t* pixels, size_t length)
{
    PixelStatistics p;
    p.count = pixels ? length : 0;
    if (p.count == 0)
        return p;
    p.low = pixels[0];
    p.high = pixels[0];
    double sum = 0.0;
    for (size_t i = 0; i < length; ++i) {
        p.low = std::min(p.low, pixels[i]);
        p.high = std::max(p.high, pixels[i]);
        sum += pixels[i];
    }
    p.mean = sum / static_cast<double>(length);
    return p;
}

namespace {

// Downloads the image the sensor holds, waiting at most `timeout` seconds, and
// reports its size, pixel statistics and what the download cost.
// `requested` is the window this run set, if any.
void downloadImage(Report& out, kv::ISensorPtr sensor, double timeout, const kv::TSubframe* requested)
{
    Progress progress(out.json());
    const Download download = fetchImage(sensor, timeout, progress, "Downloading the image");
    progress.done("Downloaded " + download.summary());
    const kv::TDownloadStatistics& statistics = download.statistics;
    const bool counted = download.counted;
    kv::IImagePtr image = download.image;

    const kv::TImageMetadata meta = image->getMetadata();
    // A camera's short record names neither binning nor offsets: the
    // sensor's subframe, which the camera read, does. An IMX camera reads its
    // whole sensor and the library cuts the window this run asked for.
    kv::TSubframe window = sensor->getSubframe();
    const auto describes = [&meta](const kv::TSubframe& s) {
        return static_cast<uint32_t>(s.width) == meta.width && static_cast<uint32_t>(s.height) == meta.height;
    };
    if (!describes(window) && requested && describes(*requested))
        window = *requested;
    const uint32_t binX = meta.binX > 1 ? meta.binX : static_cast<uint32_t>(std::max(window.binX, 1));
    const uint32_t binY = meta.binY > 1 ? meta.binY : static_cast<uint32_t>(std::max(window.binY, 1));
    const uint32_t offsetX = meta.offsetX ? meta.offsetX : static_cast<uint32_t>(std::max(window.left, 0));
    const uint32_t offsetY = meta.offsetY ? meta.offsetY : static_cast<uint32_t>(std::max(window.top, 0));
    const uint16_t* pixels = image->getBufferData();
    const uint32_t length = pixels ? image->getBufferLength() : 0;
    out.open("Image", "image");
    out.show("Size", std::to_string(meta.width) + " x " + std::to_string(meta.height) + " at (" +
                         std::to_string(offsetX) + ", " + std::to_string(offsetY) + ")");
    out.set("width", meta.width);
    out.set("height", meta.height);
    out.set("offsetX", offsetX);
    out.set("offsetY", offsetY);
    out.show("Binning", std::to_string(binX) + " x " + std::to_string(binY));
    out.set("binX", binX);
    out.set("binY", binY);
    out.field("Pixels", "pixels", length);
    if (length > 0) {
        const PixelStatistics p = PixelStatistics::of(pixels, length);
        char meanText[32];
        std::snprintf(meanText, sizeof meanText, "%.1f", p.mean);
        out.show("Min / max / mean", std::to_string(p.low) + " / " + std::to_string(p.high) + " / " + meanText);
        out.set("min", p.low);
        out.set("max", p.high);
        out.set("mean", p.mean);
    }
    out.close();

    if (!counted)
        return;
    const double seconds = static_cast<double>(statistics.durationMicroseconds) / 1e6;
    const double rate = download.megabytesPerSecond();
    out.open("Download", "download");
    out.show("Packets", std::to_string(statistics.packetsReceived) + " of " +
                            std::to_string(statistics.packetsExpected) + " received");
    out.set("packetsExpected", statistics.packetsExpected);
    out.set("packetsReceived", statistics.packetsReceived);
    out.field("Duplicates", "duplicates", statistics.duplicates);
    out.field("Discarded", "discarded", statistics.discarded);
    out.show("Asked again", std::to_string(statistics.packetsRerequested) + " packets in " +
                                std::to_string(statistics.requestRounds) + " rounds");
    out.set("packetsRerequested", statistics.packetsRerequested);
    out.set("requestRounds", statistics.requestRounds);
    out.show("Bytes", byteText(statistics.bytes));
    out.set("bytes", statistics.bytes);
    out.show("Duration", withUnit(seconds * 1000.0, "ms"));
    out.set("durationMicroseconds", statistics.durationMicroseconds);
    out.show("Rate", withUnit(rate, "MB/s"));
    out.set("megabytesPerSecond", rate);
    out.set("complete", statistics.complete);
    out.close();
}

void reportSubframe(Report& out, const kv::TSubframe& s)
{
    out.show("Subframe",
              std::to_string(s.width) + " x " + std::to_string(s.height) + " at (" + std::to_string(s.left) + ", " +
                  std::to_string(s.top) + "), binned " + std::to_string(s.binX) + " x " + std::to_string(s.binY));
    out.set("subframe", subframeJson(s));
}

} // namespace

void checkSetting(const Arguments& args)
{
    const auto& p = args.positional;
    if (!p.empty())
        parseSettingName(p[0]);
    if (p.size() == 2)
        parseSettingValue(p[1]);
}

void checkSubframe(const Arguments& args)
{
    requestedSubframe(args, args.positional, c_largestSide, c_largestSide);
}

void checkExpose(const Arguments& args)
{
    parseExposure(args.positional.at(0));
    readoutTimeout(args);
    requestedSubframe(args, exposeWindow(args), c_largestSide, c_largestSide);
}

void runSensor(Context& context)
{
    Report& out = context.report;
    kv::ISensorPtr sensor = context.session.sensor();
    const kv::ISensor::Info info = sensor->getInfo();
    out.field("Sensor", "id", sensor->getSensorId());
    out.field("Model", "model", sensorModelName(info.model));
    out.show("Pixels", std::to_string(info.pixelsX) + " x " + std::to_string(info.pixelsY));
    out.set("pixelsX", info.pixelsX);
    out.set("pixelsY", info.pixelsY);
    out.show("Pixel size", formatNumber(info.pixelSizeX, true) + " x " + formatNumber(info.pixelSizeY, true) + " µm");
    out.set("pixelSizeX", info.pixelSizeX);
    out.set("pixelSizeY", info.pixelSizeY);
    out.field("Readout channels", "channels", info.numberOfChannelsAvailable);
    out.field("Filter", "filterType", filterTypeName(info.filterType));
    out.field("Frame", "frameType", frameTypeName(info.frameType));
    out.show("Cooler set-points",
              std::to_string(info.minCoolerSetpoint) + " to " + std::to_string(info.maxCoolerSetpoint) + " °C");
    out.set("minCoolerSetpoint", info.minCoolerSetpoint);
    out.set("maxCoolerSetpoint", info.maxCoolerSetpoint);
    out.show("Largest binning", std::to_string(info.maxBinX) + " x " + std::to_string(info.maxBinY));
    out.set("maxBinX", info.maxBinX);
    out.set("maxBinY", info.maxBinY);
    out.field("Shortest exposure", "minExposureDuration", info.minExposureDuration, "s");
    out.field("Exposure precision", "exposurePrecision", info.exposurePrecision, "s");
    out.field("RBI preflash", "hasRBIPreflash", info.hasRBIPreflash);

    const auto modes = readoutModes(sensor);
    Json modeList = Json::array();
    out.line("Readout modes:");
    for (size_t i = 0; i < modes.size(); ++i) {
        out.line("  " + std::to_string(i) + "  " + modes[i]);
        modeList.push(modes[i]);
    }
    out.set("readoutModes", modeList);

    Json gainJson = Json::object();
    const struct {
        kv::ISensor::AdjustableGainMode mode;
        const char* label;
        const char* key;
    } gainModes[] = {{kv::ISensor::eAdjustableADCGain0, "ADC gain 0", "adcGain0"},
                     {kv::ISensor::eAdjustableADCGain1, "ADC gain 1", "adcGain1"}};
    for (const auto& g : gainModes) {
        const auto values = kvclient::adjustableGains(sensor, g.mode);
        if (values.empty()) {
            out.show(g.label, "not adjustable");
            continue;
        }
        out.show(g.label,
                  join(values) + " (default " + std::to_string(sensor->getDefaultAdjustableGain(g.mode)) + ")");
        Json& entry = gainJson[g.key];
        entry["default"] = sensor->getDefaultAdjustableGain(g.mode);
        Json list = Json::array();
        for (int v : values)
            list.push(v);
        entry["values"] = list;
    }
    out.set("gains", gainJson);
}

void runSetting(Context& context)
{
    Report& out = context.report;
    kv::ISensorPtr sensor = context.session.sensor();
    const auto& args = context.args.positional;
    if (args.empty()) {
        size_t count = 0;
        const SettingName* names = settingNames(count);
        for (size_t i = 0; i < count; ++i) {
            std::string error;
            if (Session::tryAwait(sensor->querySetting(names[i].setting), error))
                out.field(names[i].name, names[i].name, sensor->getSetting(names[i].setting));
            else
                out.field(names[i].name, names[i].name, Json(), "");
        }
        return;
    }
    const kv::ISensor::Setting setting = parseSettingName(args[0]);
    size_t count = 0;
    const std::string name = settingNames(count)[setting].name;
    if (args.size() == 2) {
        const int value = parseSettingValue(args[1]);
        // The gain settings take the sensor's list of gains, which the library says.
        if (setting == kv::ISensor::AnalogGain0 || setting == kv::ISensor::AnalogGain1) {
            const auto mode = setting == kv::ISensor::AnalogGain0 ? kv::ISensor::eAdjustableADCGain0
                                                                  : kv::ISensor::eAdjustableADCGain1;
            const auto gains = kvclient::adjustableGains(sensor, mode);
            if (gains.empty())
                throw Failure(name + ": this sensor's gain is not adjustable");
            if (std::find(gains.begin(), gains.end(), value) == gains.end())
                throw Failure(name + " takes one of the gains " + join(gains) + " (kvcam sensor lists them), not " +
                              std::to_string(value));
        }
        std::string error;
        kv::EStatusCode code = kv::Success;
        if (!Session::tryAwait(sensor->setSetting(setting, value), error, &code)) {
            // The library names no range for the other settings: say which value the camera refused.
            if (code == kv::InvalidParameter)
                throw Failure("Setting " + name + " failed: the camera refused the value " + std::to_string(value) +
                              " (" + error + ")");
            Session::fail("Setting " + name + " failed: " + error, code);
        }
    } else {
        Session::await(sensor->querySetting(setting), "Reading " + name);
    }
    out.field(name, name, sensor->getSetting(setting));
}

void runSubframe(Context& context)
{
    Report& out = context.report;
    kv::ICameraPtr camera = context.session.camera();
    kv::ISensorPtr sensor = context.session.sensor();
    const auto& args = context.args.positional;
    // An IMX455/IMX461 camera reads its whole sensor; the library of the
    // program that downloads cuts the window out, so a window set by this
    // run would end with it.
    const bool windowOnHost = kv::isIMXPlatform(camera->getInfo().model);
    if (!args.empty()) {
        const kv::ISensor::Info info = sensor->getInfo();
        const kv::TSubframe s = requestedSubframe(context.args, args, pixelLimit(info.pixelsX),
                                                  pixelLimit(info.pixelsY), info.maxBinX, info.maxBinY);
        const bool whole = s.left == 0 && s.top == 0 && s.width == pixelLimit(info.pixelsX) &&
                           s.height == pixelLimit(info.pixelsY) && s.binX == 1 && s.binY == 1;
        if (windowOnHost && !whole) {
            const std::string window = std::to_string(s.left) + "," + std::to_string(s.top) + "," +
                                       std::to_string(s.width) + "," + std::to_string(s.height);
            const std::string bin = s.binX == 1 && s.binY == 1 ? "" : " --bin " + context.args.value("--bin");
            throw Failure("A " + cameraModelName(camera->getInfo().model) +
                          " camera reads its whole sensor and the program that downloads the image cuts the window, "
                          "so a window set here would end with kvcam; give it with the exposure: kvcam expose SECONDS "
                          "--subframe " + window + bin + " (or kvcam capture --subframe " + window + bin + ")");
        }
        Session::await(sensor->setSubframe(s), "Setting the subframe");
        out.set("requested", subframeJson(s));
    }
    Session::await(sensor->querySubframe(), "Reading the subframe");
    reportSubframe(out, sensor->getSubframe());
    if (windowOnHost) {
        out.line("The camera reads its whole sensor; kvcam expose --subframe and kvcam capture --subframe give a "
                 "window.");
        out.set("windowWithTheExposure", true);
    }
}

std::optional<kv::TSubframe> subframeOption(const Arguments& args, uint32_t pixelsX, uint32_t pixelsY, uint32_t maxBinX,
                                            uint32_t maxBinY)
{
    const std::vector<std::string> window = exposeWindow(args);
    if (window.empty())
        return std::nullopt;
    return requestedSubframe(args, window, pixelLimit(pixelsX), pixelLimit(pixelsY), maxBinX, maxBinY);
}

uint32_t parseReadoutMode(kv::ISensorPtr sensor, const std::string& mode)
{
    const auto modes = readoutModes(sensor);
    std::string choices;
    for (size_t i = 0; i < modes.size(); ++i) {
        if (lower(modes[i]) == lower(mode))
            return static_cast<uint32_t>(i);
        choices += (i ? ", " : "") + std::to_string(i) + " " + modes[i];
    }
    const bool number = !mode.empty() && mode.find_first_not_of("0123456789") == std::string::npos;
    if (number && mode.size() < 6 && std::stoul(mode) < std::max<size_t>(modes.size(), 1))
        return static_cast<uint32_t>(std::stoul(mode));
    throw UsageError("--mode takes a readout mode's number or name (" + (choices.empty() ? "0" : choices) + "), not '" +
                     mode + "'");
}

void checkExposure(kv::ISensorPtr sensor, double duration)
{
    const float shortest = sensor->getInfo().minExposureDuration;
    // The camera keeps a float: a value that rounds to the shortest is the shortest.
    if (shortest > 0.0f && static_cast<float>(duration) < shortest)
        throw Failure("An exposure of " + secondsText(duration) + " is shorter than this sensor takes: at least " +
                      secondsText(shortest) + " (kvcam sensor shows it)");
}

void startExposure(kv::ISensorPtr sensor, const kv::TExposureOptions& options)
{
    std::string error;
    kv::EStatusCode code = kv::Success;
    if (Session::tryAwait(sensor->startExposure(options), error, &code))
        return;
    if (code == kv::InvalidParameter) {
        // The library names no longest exposure: say what was refused.
        const auto modes = readoutModes(sensor);
        const std::string mode = std::to_string(options.readoutMode) +
                                 (options.readoutMode < modes.size() ? " (" + modes[options.readoutMode] + ")" : "");
        throw Failure("Starting the exposure failed: the camera refused an exposure of " +
                      secondsText(options.duration) + " in readout mode " + mode +
                      (options.useRBIPreflash ? " with the RBI preflash" : "") + " (" + error + ")");
    }
    Session::fail("Starting the exposure failed: " + error, code);
}

kv::ISensor::Status followExposure(Context& context, kv::ISensorPtr sensor, double duration, double readout,
                                   Progress& progress, const std::string& label)
{
    const long sensorId = context.session.selection().sensor;
    const auto start = std::chrono::steady_clock::now();
    bool active = false;
    for (;;) {
        const kv::ISensor::Status state = sensorState(context.session.status(), sensorId);
        const double elapsed = secondsSince(start);
        if (state == kv::ISensor::ReadyToDownload)
            return state;
        if (state != kv::ISensor::Idle)
            active = true;
        else if (active || elapsed > 2.0) {
            progress.done();
            throw Failure("The exposure ended without an image: the sensor is Idle after " + formatDuration(elapsed));
        }
        if (g_interrupted) {
            progress.done();
            std::string error;
            const bool aborted = Session::tryAwait(sensor->abortExposure(), error);
            throw Failure(aborted ? "Interrupted: the exposure was aborted"
                                  : "Interrupted; aborting the exposure failed: " + error);
        }
        if (elapsed >= duration + readout) {
            progress.done();
            throw Failure("The sensor is still " + sensorStateName(state) + " " + formatDuration(elapsed) +
                          " after the start of a " + formatDuration(duration) + " exposure");
        }
        const double fraction = duration > 0.0 ? elapsed / duration : 1.0;
        progress.update(label + formatDuration(duration) + "  " + Progress::bar(fraction) + "  " +
                        sensorStateName(state) + "  " + formatDuration(elapsed));
        pause(0.1);
    }
}

void runExpose(Context& context)
{
    Report& out = context.report;
    kv::ISensorPtr sensor = context.session.sensor();
    const long sensorId = context.session.selection().sensor;
    const double duration = parseExposure(context.args.positional.at(0));

    kv::TExposureOptions options;
    options.duration = static_cast<float>(duration);
    options.isLightFrame = !context.args.has("--dark");
    options.useRBIPreflash = context.args.has("--rbi");
    options.useExtTrigger = context.args.has("--trigger");
    const auto modes = readoutModes(sensor);
    if (context.args.has("--mode"))
        options.readoutMode = parseReadoutMode(sensor, context.args.value("--mode"));
    const double readout = readoutTimeout(context.args);
    const std::vector<std::string> window = exposeWindow(context.args);
    kv::TSubframe requested;
    const kv::ISensor::Info info = sensor->getInfo();
    if (!window.empty())
        requested = requestedSubframe(context.args, window, pixelLimit(info.pixelsX), pixelLimit(info.pixelsY),
                                      info.maxBinX, info.maxBinY);
    // Checked before anything is set in the camera.
    checkExposure(sensor, duration);
    if (!window.empty())
        Session::await(sensor->setSubframe(requested), "Setting the subframe");

    startExposure(sensor, options);
    const auto start = std::chrono::steady_clock::now();
    const std::string modeName = options.readoutMode < modes.size() ? modes[options.readoutMode] : "";
    out.field("Sensor", "sensor", sensorId);
    out.field("Duration", "duration", duration, "s");
    out.field("Readout mode", "readoutMode", options.readoutMode);
    out.set("readoutModeName", modeName);
    out.field("Frame", "frame", options.isLightFrame ? "light" : "dark");
    if (context.args.has("--no-wait"))
        return;

    Progress progress(out.json());
    const kv::ISensor::Status state = followExposure(context, sensor, duration, readout, progress, "Exposure ");
    const double seconds = secondsSince(start);
    progress.done("ReadyToDownload after " + formatDuration(seconds));
    out.field("State", "state", sensorStateName(state));
    out.show("Time", formatDuration(seconds));
    out.set("seconds", seconds);
    if (context.args.has("--no-download"))
        return;
    downloadImage(out, sensor, readout, window.empty() ? nullptr : &requested);
}

void runAbort(Context& context)
{
    Report& out = context.report;
    kv::ISensorPtr sensor = context.session.sensor();
    Session::await(sensor->abortExposure(), "Aborting the exposure");
    const kv::ICamera::Status status = context.session.status();
    out.field("Sensor", "sensor", context.session.selection().sensor);
    out.field("State", "state", sensorStateName(sensorState(status, context.session.selection().sensor)));
}

} // namespace kvcam
