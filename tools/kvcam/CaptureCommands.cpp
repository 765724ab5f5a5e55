// capture: exposures written to FITS files, with an optional PNG preview.
#include "Commands.h"
#include "Interrupt.h"
#include "Names.h"

#include "capture/AtomicFile.h"
#include "client/CameraFacts.h"
#include "capture/FileNamePattern.h"
#include "capture/FitsHeader.h"
#include "capture/FitsWriter.h"
#include "capture/ImagePlanes.h"
#include "capture/PngPreview.h"

#include <cstdio>
#include <optional>

namespace kvcam {

namespace {

constexpr const char* c_defaultPattern = "{frame}_{n}.fits";

struct FrameKind {
    const char* name;  // as typed
    const char* label; // FRAME keyword
    bool light;        // shutter open
};

const FrameKind c_frames[] = {
    {"light", "Light", true},
    {"dark", "Dark", false},
    {"bias", "Bias", false},
    {"flat", "Flat", true},
};

const FrameKind& parseFrame(const Arguments& args)
{
    const std::string text = lower(args.value("--frame", "light"));
    for (const auto& f : c_frames)
        if (text == f.name)
            return f;
    throw UsageError("--frame takes light, dark, bias or flat, not '" + args.value("--frame") + "'");
}

long frameCount(const Arguments& args)
{
    return args.integer("--count", 1, 1, 1000000);
}

double exposureOf(const Arguments& args)
{
    return args.number("--exposure", 1.0, 0.0, 86400.0);
}

double readoutTimeout(const Arguments& args)
{
    return args.number("--timeout", 120.0, 1.0, 86400.0);
}

kvcapture::FileNamePattern patternOf(const Arguments& args)
{
    try {
        return kvcapture::FileNamePattern(args.value("--out", c_defaultPattern));
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("--out: ") + e.what());
    }
}

// The pieces of a comma-separated list.
std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const auto comma = text.find(',', begin);
        parts.push_back(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
        if (comma == std::string::npos)
            return parts;
        begin = comma + 1;
    }
}

// --gain G, or G0,G1 for the two gains of a sensor with two gain layers.
std::vector<long> parseGains(const Arguments& args)
{
    std::vector<long> gains;
    if (!args.has("--gain"))
        return gains;
    const std::vector<std::string> parts = splitList(args.value("--gain"));
    if (parts.size() > 2)
        throw UsageError("--gain takes one gain, or two for a sensor with two gain layers");
    for (const auto& part : parts)
        gains.push_back(parseInteger(part, "--gain", 0, 65535));
    return gains;
}

std::vector<std::string> filterNames(const Arguments& args)
{
    if (!args.has("--filter-names"))
        return {};
    return splitList(args.value("--filter-names"));
}

std::string megabytes(uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

std::string rateText(double rate)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB/s", rate);
    return text;
}

std::string pathList(const std::vector<std::string>& paths)
{
    if (paths.empty())
        return "no file";
    if (paths.size() == 1)
        return paths.front();
    return paths.front() + " ... " + paths.back();
}

Json keywordJson(const kvcapture::FitsKeyword& k)
{
    using Type = kvcapture::FitsKeyword::Type;
    switch (k.type) {
    case Type::Integer:
        return Json(static_cast<long long>(k.integer));
    case Type::Real:
        return Json(k.floating);
    case Type::Logical:
        return Json(k.logical);
    default:
        return Json(k.text);
    }
}

Json headerJson(const kvcapture::FitsHeader& header, size_t layer)
{
    Json j = Json::object();
    for (const auto& k : header.keywords(layer))
        j[k.name] = keywordJson(k);
    for (const auto& k : header.metadata)
        j[k.name] = keywordJson(k);
    return j;
}

// The filter in the light path: the name --filter-names gives its slot, else the slot's number.
std::string filterName(const std::vector<std::string>& names, long slot)
{
    if (slot >= 1 && static_cast<size_t>(slot) <= names.size() && !names[static_cast<size_t>(slot) - 1].empty())
        return names[static_cast<size_t>(slot) - 1];
    return std::to_string(slot);
}

// The slot --filter names: a number from 1, or a name of --filter-names.
long filterSlot(const std::string& text, const std::vector<std::string>& names, long slots)
{
    for (size_t i = 0; i < names.size(); ++i)
        if (lower(names[i]) == lower(text))
            return static_cast<long>(i) + 1;
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        throw UsageError("--filter '" + text + "' is no slot number" +
                         (names.empty() ? std::string(" (name the slots with --filter-names)") : " and no name of --filter-names"));
    return parseInteger(text, "--filter", 1, slots);
}

struct Setup {
    std::optional<std::string> filter; // in the light path, when the camera has a wheel
    std::optional<kv::TSubframe> window; // the subframe set, when one was
};

// Sets the camera up as the options say: cooler, filter, subframe, gain.
Setup prepare(Context& context, kv::ICameraPtr camera, kv::ISensorPtr sensor)
{
    Setup setup;
    Report& out = context.report;
    const Arguments& args = context.args;
    if (args.has("--cool")) {
        kv::ITECPtr tec = Session::cooler(camera);
        const auto setpoint = static_cast<float>(parseNumber(args.value("--cool"), "--cool", -100.0, 50.0));
        Session::await(tec->setState(true, setpoint), "Setting the cooler");
        out.open("Cooling to " + formatNumber(setpoint, true) + " °C", "cooling");
        followCooling(context, setpoint);
        out.close();
    }

    std::optional<std::string>& filter = setup.filter;
    const auto names = filterNames(args);
    kv::IFWPtr wheel = camera->getFW();
    const bool hasWheel = wheel && wheel->getSlots() > 0;
    if (args.has("--filter")) {
        if (!hasWheel)
            throw Failure("Camera " + Session::serialText(camera) + " has no filter wheel for --filter");
        const long slot = filterSlot(args.value("--filter"), names, static_cast<long>(wheel->getSlots()));
        moveWheel(context, wheel, slot, 120.0);
        filter = filterName(names, slot);
    } else if (hasWheel) {
        Session::await(wheel->queryStatus(), "Reading the filter wheel");
        filter = filterName(names, wheel->getPosition() + 1);
    }

    const kv::ISensor::Info info = sensor->getInfo();
    if (const auto window = subframeOption(args, info.pixelsX, info.pixelsY)) {
        Session::await(sensor->setSubframe(*window), "Setting the subframe");
        setup.window = *window;
    }
    Session::await(sensor->querySubframe(), "Reading the subframe");

    const kv::ISensor::AdjustableGainMode modes[] = {kv::ISensor::eAdjustableADCGain0, kv::ISensor::eAdjustableADCGain1};
    const kv::ISensor::Setting settings[] = {kv::ISensor::AnalogGain0, kv::ISensor::AnalogGain1};
    const auto gains = parseGains(args);
    for (size_t i = 0; i < 2; ++i) {
        const auto allowed = kvclient::adjustableGains(sensor, modes[i]);
        if (i < gains.size()) {
            if (allowed.empty())
                throw Failure("The sensor's gain is not adjustable" + std::string(i ? " for a second layer" : ""));
            if (std::find(allowed.begin(), allowed.end(), gains[i]) == allowed.end())
                throw Failure("The sensor takes the gains " + std::to_string(allowed.front()) + " to " +
                              std::to_string(allowed.back()) + " (kvcam sensor lists them), not " +
                              std::to_string(gains[i]));
            Session::await(sensor->setSetting(settings[i], static_cast<int>(gains[i])), "Setting the gain");
        }
        // The header names the gain in use.
        if (!allowed.empty())
            Session::await(sensor->querySetting(settings[i]), "Reading the gain");
    }
    return setup;
}

// The temporary file of a write, removed if the program ends around it.
class Pending {
public:
    explicit Pending(const kvcapture::AtomicFile& file) { setPendingFile(file.temporaryPath()); }
    ~Pending() { setPendingFile(""); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
};

// Writes the bytes under the first free name of the pattern through a
// temporary file; a name taken meanwhile moves on to the next one.
std::string writeNew(const kvcapture::FileNamePattern& pattern, unsigned& counter,
                     const kvcapture::FileNamePattern::Values& values, const std::vector<unsigned char>& bytes)
{
    const auto now = std::chrono::system_clock::now();
    std::string path = pattern.nextFree(counter, values, now);
    kvcapture::AtomicFile file(path);
    const Pending pending(file);
    file.write(bytes.data(), bytes.size());
    while (!file.commit(path)) {
        ++counter;
        path = pattern.nextFree(counter, values, now);
    }
    ++counter;
    return path;
}

// The preview of the latest frame, replacing the one before.
void writePreview(const std::string& path, const kvcapture::ImagePlanes& planes,
                  const std::optional<std::string>& bayer, uint32_t longestSide)
{
    const auto bytes = kvcapture::PngPreview::encode(kvcapture::PngPreview::render(planes, bayer, longestSide));
    kvcapture::AtomicFile file(path);
    const Pending pending(file);
    file.write(bytes.data(), bytes.size());
    file.commit(path, true);
}

} // namespace

void checkCapture(const Arguments& args)
{
    frameCount(args);
    exposureOf(args);
    readoutTimeout(args);
    if (parseFrame(args).name == std::string("bias") && args.has("--exposure"))
        throw UsageError("a bias frame takes the sensor's shortest exposure; leave out --exposure");
    patternOf(args);
    subframeOption(args, 0, 0);
    parseGains(args);
    if (args.has("--cool"))
        parseNumber(args.value("--cool"), "--cool", -100.0, 50.0);
    if (args.has("--preview")) {
        const std::string preview = args.value("--preview");
        if (preview.size() < 5 || lower(preview.substr(preview.size() - 4)) != ".png")
            throw UsageError("--preview takes a file name ending in .png, not '" + preview + "'");
    }
    args.integer("--preview-size", 2048, 16, 65535);
    if (args.has("--filter") && !args.value("--filter").empty() &&
        args.value("--filter").find_first_not_of("0123456789") != std::string::npos && !args.has("--filter-names"))
        throw UsageError("--filter takes a slot number, or a name with --filter-names");
}

void runCapture(Context& context)
{
    Report& out = context.report;
    const Arguments& args = context.args;
    kv::ICameraPtr camera = context.session.camera();
    kv::ISensorPtr sensor = context.session.sensor();

    const FrameKind& frame = parseFrame(args);
    const long count = frameCount(args);
    const double readout = readoutTimeout(args);
    const kvcapture::FileNamePattern pattern = patternOf(args);
    const bool bias = frame.name == std::string("bias");
    const double duration = bias ? static_cast<double>(sensor->getInfo().minExposureDuration) : exposureOf(args);

    kv::TExposureOptions options;
    options.duration = static_cast<float>(duration);
    options.isLightFrame = frame.light;
    if (args.has("--mode"))
        options.readoutMode = parseReadoutMode(sensor, args.value("--mode"));

    const Setup setup = prepare(context, camera, sensor);
    const std::optional<std::string>& filter = setup.filter;

    kvcapture::Observation observation;
    observation.frame = frame.label;
    observation.filter = filter;
    observation.window = setup.window;
    observation.readoutMode = options.readoutMode;
    kvcapture::FileNamePattern::Values values;
    values["frame"] = frame.name;
    values["filter"] = filter.value_or("");
    values["exposure"] = formatNumber(duration, false);
    values["serial"] = Session::serialText(camera);

    const auto begin = std::chrono::steady_clock::now();
    unsigned counter = 1;
    std::vector<std::string> written;
    uint64_t bytes = 0;
    for (long i = 1; i <= count; ++i) {
        const std::string label = "Frame " + std::to_string(i) + "/" + std::to_string(count) + "  ";
        if (g_interrupted)
            throw Failure("Interrupted before frame " + std::to_string(i) + "; kept " + pathList(written));
        Progress progress(out.json());
        observation.started = std::chrono::system_clock::now();
        Session::await(sensor->startExposure(options), "Starting the exposure");
        followExposure(context, sensor, duration, readout, progress, label + "exposing ");
        const Download download = fetchImage(sensor, readout, progress, label + "downloading");
        const kv::TDownloadStatistics& s = download.statistics;
        std::string downloaded = label + "downloaded";
        if (download.counted)
            downloaded += " " + megabytes(s.bytes) + " at " + rateText(download.megabytesPerSecond()) + ", " +
                          std::to_string(s.packetsRerequested) + " packets asked again in " +
                          std::to_string(s.requestRounds) + (s.requestRounds == 1 ? " round" : " rounds");
        progress.done(downloaded);

        progress.update(label + "writing");
        const kvcapture::ImagePlanes planes = kvcapture::ImagePlanes::of(download.image);
        const kvcapture::FitsHeader header = kvcapture::FitsHeader::describe(camera, sensor, download.image, observation);
        const std::vector<unsigned char> fits = kvcapture::FitsWriter::encode(planes, header);
        const std::string path = writeNew(pattern, counter, values, fits);
        written.push_back(path);
        bytes += fits.size();
        if (args.has("--preview"))
            writePreview(args.value("--preview"), planes, header.bayerPattern,
                         static_cast<uint32_t>(args.integer("--preview-size", 2048, 16, 65535)));
        progress.done(label + "wrote " + path);

        const PixelStatistics pixels = PixelStatistics::of(planes.pixels, planes.planeSize() * planes.layers);
        if (out.json()) {
            Json file = Json::object();
            file["path"] = path;
            file["frame"] = i;
            Json& image = file["image"];
            image = Json::object();
            image["width"] = planes.width;
            image["height"] = planes.height;
            image["layers"] = planes.layers;
            image["min"] = pixels.low;
            image["max"] = pixels.high;
            image["mean"] = pixels.mean;
            if (download.counted)
                file["download"] = download.json();
            file["header"] = headerJson(header, 0);
            if (planes.layers > 1) {
                Json layers = Json::array();
                for (size_t layer = 1; layer < planes.layers; ++layer)
                    layers.push(headerJson(header, layer));
                file["layerHeaders"] = layers;
            }
            if (args.has("--preview"))
                file["preview"] = args.value("--preview");
            std::printf("%s\n", file.dump().c_str());
            std::fflush(stdout);
        } else {
            char mean[32];
            std::snprintf(mean, sizeof mean, "%.1f", pixels.mean);
            out.line(path + "  " + std::to_string(planes.width) + " x " + std::to_string(planes.height) +
                     (planes.layers > 1 ? " x " + std::to_string(planes.layers) + " layers" : std::string()) +
                     ", min / max / mean " + std::to_string(pixels.low) + " / " + std::to_string(pixels.high) +
                     " / " + mean);
        }
    }
    const double seconds = secondsSince(begin);
    out.open("Summary", "summary");
    out.field("Files", "files", static_cast<unsigned long>(written.size()));
    Json paths = Json::array();
    for (const auto& p : written)
        paths.push(p);
    out.set("paths", paths);
    out.show("Written", pathList(written));
    out.show("Bytes", megabytes(bytes));
    out.set("bytes", bytes);
    out.field("Frame", "frame", frame.label);
    out.field("Exposure", "exposure", duration, "s");
    if (filter)
        out.field("Filter", "filter", *filter);
    if (args.has("--preview"))
        out.field("Preview", "preview", args.value("--preview"));
    out.show("Time", formatDuration(seconds));
    out.set("seconds", seconds);
    out.close();
}

} // namespace kvcam
