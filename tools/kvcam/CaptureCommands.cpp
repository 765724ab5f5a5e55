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

#include <kvapi/kvapi_presence.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>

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

long retriesOf(const Arguments& args)
{
    return args.integer("--retries", 0, 0, 1000);
}

double cameraWait(const Arguments& args)
{
    return args.number("--wait-camera", 600.0, 0.0, 86400.0);
}

kvcapture::FileNamePattern patternOf(const Arguments& args)
{
    const std::string text = args.value("--out", c_defaultPattern);
    try {
        kvcapture::FileNamePattern pattern(text);
        // The files are FITS files, and their names say so.
        const std::string end = lower(text.substr(text.size() > 5 ? text.size() - 5 : 0));
        if (end != ".fits" && end.substr(1) != ".fit" && end.substr(1) != ".fts")
            throw UsageError("--out names FITS files: end it in .fits (or .fit, .fts), not '" + text + "'");
        return pattern;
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

// What the options ask of the camera, checked against it before anything
// in it is changed.
struct Plan {
    std::optional<float> setpoint;       // --cool
    kv::IFWPtr wheel = nullptr;          // when the camera has one
    std::optional<long> slot;            // the wheel's slot for the frames, from 1: --filter, or where it is
    bool move = false;                   // --filter: the wheel moves there first
    std::optional<kv::TSubframe> window; // --subframe, --bin
    std::vector<long> gains;             // --gain, per layer
};

const kv::ISensor::AdjustableGainMode c_gainModes[] = {kv::ISensor::eAdjustableADCGain0,
                                                       kv::ISensor::eAdjustableADCGain1};
const kv::ISensor::Setting c_gainSettings[] = {kv::ISensor::AnalogGain0, kv::ISensor::AnalogGain1};

Plan planCapture(Context& context, kv::ICameraPtr camera, kv::ISensorPtr sensor)
{
    Plan plan;
    const Arguments& args = context.args;
    const kv::ISensor::Info info = sensor->getInfo();
    if (args.has("--cool")) {
        Session::cooler(camera); // a Failure when it has none
        plan.setpoint = static_cast<float>(parseNumber(args.value("--cool"), "--cool", -100.0, 50.0));
        if (info.minCoolerSetpoint < info.maxCoolerSetpoint &&
            (*plan.setpoint < static_cast<float>(info.minCoolerSetpoint) ||
             *plan.setpoint > static_cast<float>(info.maxCoolerSetpoint)))
            throw Failure("--cool " + args.value("--cool") + " is outside this sensor's range, " +
                          std::to_string(info.minCoolerSetpoint) + " to " + std::to_string(info.maxCoolerSetpoint) +
                          " °C");
    }

    kv::IFWPtr wheel = camera->getFW();
    if (wheel && wheel->getSlots() > 0)
        plan.wheel = wheel;
    if (args.has("--filter")) {
        if (!plan.wheel)
            throw Failure("Camera " + Session::serialText(camera) + " has no filter wheel for --filter");
        plan.slot = filterSlot(args.value("--filter"), filterNames(args), static_cast<long>(plan.wheel->getSlots()));
        plan.move = true;
    } else if (plan.wheel) {
        // The filter names the files, whose folders are made before the first exposure.
        Session::await(plan.wheel->queryStatus(), "Reading the filter wheel");
        plan.slot = plan.wheel->getPosition() + 1;
    }

    plan.window = subframeOption(args, info.pixelsX, info.pixelsY, info.maxBinX, info.maxBinY);

    plan.gains = parseGains(args);
    for (size_t i = 0; i < plan.gains.size(); ++i) {
        const auto allowed = kvclient::adjustableGains(sensor, c_gainModes[i]);
        if (allowed.empty())
            throw Failure("The sensor's gain is not adjustable" + std::string(i ? " for a second layer" : ""));
        if (std::find(allowed.begin(), allowed.end(), plan.gains[i]) == allowed.end()) {
            std::string list;
            for (size_t k = 0; k < allowed.size(); ++k)
                list += (k ? ", " : "") + std::to_string(allowed[k]);
            throw Failure("The sensor takes the gains " + list + (i ? " for its second layer" : "") +
                          " (kvcam sensor lists them), not " + std::to_string(plan.gains[i]));
        }
    }
    return plan;
}

// Sets the camera up as planned: cooler, filter, subframe, gain. The filter
// in the light path, when the camera has a wheel.
std::optional<std::string> prepare(Context& context, kv::ISensorPtr sensor, const Plan& plan)
{
    Report& out = context.report;
    const Arguments& args = context.args;
    if (plan.setpoint) {
        kv::ITECPtr tec = Session::cooler(context.session.camera());
        Session::await(tec->setState(true, *plan.setpoint), "Setting the cooler");
        out.open("Cooling to " + formatNumber(*plan.setpoint, true) + " °C", "cooling");
        followCooling(context, *plan.setpoint);
        out.close();
    }

    std::optional<std::string> filter;
    if (plan.move)
        moveWheel(context, plan.wheel, *plan.slot, 120.0);
    if (plan.slot)
        filter = filterName(filterNames(args), *plan.slot);

    if (plan.window)
        Session::await(sensor->setSubframe(*plan.window), "Setting the subframe");
    Session::await(sensor->querySubframe(), "Reading the subframe");

    for (size_t i = 0; i < 2; ++i) {
        if (i < plan.gains.size())
            Session::await(sensor->setSetting(c_gainSettings[i], static_cast<int>(plan.gains[i])), "Setting the gain");
        // The header names the gain in use.
        if (!kvclient::adjustableGains(sensor, c_gainModes[i]).empty())
            Session::await(sensor->querySetting(c_gainSettings[i]), "Reading the gain");
    }
    return filter;
}

// The temporary file of a write, removed if the program ends around it.
class Pending {
public:
    explicit Pending(const kvcapture::AtomicFile& file) { setPendingFile(file.temporaryPath()); }
    ~Pending() { setPendingFile(""); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
};

// Makes the file's folder where it is missing and tries a file in it: a
// Failure, before the camera is asked to expose, where nothing can be written.
void checkWritable(const std::string& path, const std::string& what)
{
    try {
        kvcapture::makeFolders(kvcapture::folderOf(path));
        const kvcapture::AtomicFile probe(path);
    } catch (const std::runtime_error& e) {
        throw Failure(what + ": " + e.what() + "; nothing was exposed");
    }
}

// A file that could not be written: the sequence stops at once.
struct WriteFailure : Failure {
    using Failure::Failure;
};

// What stood in the way of a write, in a word people know.
std::string writeProblem(const std::system_error& e)
{
    const int code = e.code().value();
    const std::string reason = std::strerror(code);
    switch (code) {
    case ENOSPC:
        return "the disk is full (" + reason + ")";
    case EDQUOT:
        return "the disk quota is used up (" + reason + ")";
    case EROFS:
        return "the disk is read-only (" + reason + ")";
    case EACCES:
    case EPERM:
        return "the folder is not writable (" + reason + ")";
    case EFBIG:
        return "the file is larger than this process may write (" + reason + ")";
    default:
        return reason;
    }
}

// Runs a write of `path`; a WriteFailure naming it and the cause when it fails.
template <typename Write>
auto writing(const std::string& path, Write write)
{
    try {
        return write();
    } catch (const std::system_error& e) {
        throw WriteFailure("Cannot write " + path + ": " + writeProblem(e));
    } catch (const std::runtime_error& e) {
        throw WriteFailure("Cannot write " + path + ": " + e.what());
    }
}

// Writes the bytes under the first free name of the pattern through a
// temporary file; a name taken meanwhile moves on to the next one. `time`
// fills {date} and {time}.
std::string writeNew(const kvcapture::FileNamePattern& pattern, unsigned& counter,
                     const kvcapture::FileNamePattern::Values& values, std::chrono::system_clock::time_point time,
                     const std::vector<unsigned char>& bytes)
{
    std::string path = pattern.nextFree(counter, values, time);
    return writing(path, [&] {
        // A pattern with {date} may name a new folder after midnight.
        kvcapture::makeFolders(kvcapture::folderOf(path));
        kvcapture::AtomicFile file(path);
        const Pending pending(file);
        file.write(bytes.data(), bytes.size());
        while (!file.commit(path)) {
            ++counter;
            path = pattern.nextFree(counter, values, time);
        }
        ++counter;
        return path;
    });
}

// The preview of the latest frame, replacing the one before.
void writePreview(const std::string& path, const kvcapture::ImagePlanes& planes,
                  const std::optional<std::string>& bayer, uint32_t longestSide)
{
    const auto bytes = kvcapture::PngPreview::encode(kvcapture::PngPreview::render(planes, bayer, longestSide));
    writing(path, [&] {
        kvcapture::AtomicFile file(path);
        const Pending pending(file);
        file.write(bytes.data(), bytes.size());
        return file.commit(path, true);
    });
}

// A try of a frame that failed.
struct FailedTry {
    long frame = 0;
    long attempt = 1;          // from 1
    std::string reason;
    bool cameraAway = false;   // the camera stopped answering or rebooted meanwhile
};

// What a sequence has written so far.
struct Tally {
    long count = 0;                  // frames asked for
    std::vector<std::string> written;
    uint64_t bytes = 0;
    std::string frame;
    double exposure = 0.0;
    std::optional<std::string> filter;
    std::optional<std::string> preview;
    std::vector<FailedTry> failures;
    long retried = 0;                // tries taken again after a failure
    std::vector<long> lost;          // frames given up: the camera was away and no try was left
    uint32_t absences = 0;           // times the camera stopped answering
    uint32_t reboots = 0;
    double awaySeconds = 0.0;
    std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();
};

std::string frameList(const std::vector<long>& frames)
{
    std::string text;
    for (size_t i = 0; i < frames.size(); ++i)
        text += (i ? ", " : "") + std::to_string(frames[i]);
    return text;
}

void reportSummary(Report& out, const Tally& tally)
{
    const double seconds = secondsSince(tally.begin);
    const auto files = static_cast<unsigned long>(tally.written.size());
    out.open("Summary", "summary");
    out.show("Files", std::to_string(files) + " of " + std::to_string(tally.count));
    out.set("files", files);
    out.set("count", tally.count);
    Json paths = Json::array();
    for (const auto& p : tally.written)
        paths.push(p);
    out.set("paths", paths);
    out.show("Written", pathList(tally.written));
    out.show("Bytes", byteText(tally.bytes));
    out.set("bytes", tally.bytes);
    out.field("Frame", "frame", tally.frame);
    out.field("Exposure", "exposure", tally.exposure, "s");
    if (tally.filter)
        out.field("Filter", "filter", *tally.filter);
    if (tally.preview)
        out.field("Preview", "preview", *tally.preview);
    out.show("Time", formatDuration(seconds));
    out.set("seconds", seconds);
    const double rate = seconds > 0.0 ? static_cast<double>(files) / seconds : 0.0;
    char rateText[48];
    std::snprintf(rateText, sizeof rateText, "%.3g frames/s", rate);
    out.show("Rate", rateText);
    out.set("framesPerSecond", rate);

    // What went wrong on the way, and what became of it.
    Json failures = Json::array();
    for (const FailedTry& f : tally.failures) {
        Json j = Json::object();
        j["frame"] = f.frame;
        j["try"] = f.attempt;
        j["reason"] = f.reason;
        j["cameraAway"] = f.cameraAway;
        failures.push(j);
    }
    out.set("failures", failures);
    out.set("failed", static_cast<unsigned long>(tally.failures.size()));
    out.set("retried", tally.retried);
    Json lost = Json::array();
    for (const long frame : tally.lost)
        lost.push(frame);
    out.set("lost", lost);
    out.set("cameraAbsences", tally.absences);
    out.set("cameraReboots", tally.reboots);
    out.set("cameraAwaySeconds", tally.awaySeconds);
    if (!tally.failures.empty()) {
        out.show("Failed tries", std::to_string(tally.failures.size()) + ", " + std::to_string(tally.retried) +
                                     " taken again");
        // The first few say why.
        constexpr size_t c_shown = 10;
        for (size_t i = 0; i < tally.failures.size() && i < c_shown; ++i) {
            const FailedTry& f = tally.failures[i];
            out.line("  frame " + std::to_string(f.frame) + ", try " + std::to_string(f.attempt) + ": " + f.reason);
        }
        if (tally.failures.size() > c_shown)
            out.line("  ... " + std::to_string(tally.failures.size() - c_shown) + " more");
    }
    if (!tally.lost.empty())
        out.show("Lost", std::to_string(tally.lost.size()) + " (frames " + frameList(tally.lost) +
                             ": the camera was away)");
    if (tally.absences > 0 || tally.reboots > 0) {
        out.show("Camera away", std::to_string(tally.absences) + (tally.absences == 1 ? " time, " : " times, ") +
                                    formatDuration(tally.awaySeconds) + " in all; rebooted " +
                                    std::to_string(tally.reboots) + (tally.reboots == 1 ? " time" : " times"));
    }
    out.close();
}

// The summary as a program stopped before the end of the sequence prints it.
void keepSummary(const Tally& tally, bool json)
{
    std::string text;
    Report summary(json, &text);
    reportSummary(summary, tally);
    summary.finishInto(text);
    setClosingOutput(text);
}

// What the library tells of the camera's presence. It calls from the thread
// that talks to the camera (kvcam downloads from a thread of its own).
class PresenceEvents {
public:
    struct Event {
        kv::EPresenceEvent event;
        kv::TPresence presence;
    };

    static void record(kv::ICamera*, kv::EPresenceEvent event, const kv::TPresence& presence, void* context)
    {
        auto* self = static_cast<PresenceEvents*>(context);
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_events.push_back({event, presence});
    }

    std::vector<Event> take()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<Event> events;
        events.swap(m_events);
        return events;
    }

private:
    std::mutex m_mutex;
    std::vector<Event> m_events;
};

// Hears the camera's presence for the length of the sequence.
class PresenceListener {
public:
    explicit PresenceListener(kv::ICameraPtr camera) : m_camera(camera)
    {
        kv::setPresenceCallback(m_camera, &PresenceEvents::record, &events);
    }
    ~PresenceListener() { kv::setPresenceCallback(m_camera, nullptr, nullptr); }
    PresenceListener(const PresenceListener&) = delete;
    PresenceListener& operator=(const PresenceListener&) = delete;

    PresenceEvents events;

private:
    kv::ICameraPtr m_camera; // the gateway's
};

kv::TPresence presenceOf(kv::ICameraPtr camera)
{
    kv::TPresence presence;
    kv::getPresence(camera, presence);
    return presence;
}

const char* eventName(kv::EPresenceEvent event)
{
    switch (event) {
    case kv::CameraAway:
        return "cameraAway";
    case kv::CameraBack:
        return "cameraBack";
    case kv::CameraRebooted:
        return "cameraRebooted";
    case kv::CameraRestored:
        return "cameraRestored";
    case kv::CameraRestoreFailed:
        return "cameraRestoreFailed";
    }
    return "camera";
}

// Says what the library told of the camera since the last look: a line each
// on the standard error, or a JSON line each with --json; counts them.
void tellEvents(Context& context, PresenceEvents& events, Tally& tally, long frame, const std::string& label)
{
    for (const auto& e : events.take()) {
        double away = 0.0;
        if (e.event == kv::CameraAway)
            ++tally.absences;
        if (e.event == kv::CameraRebooted)
            ++tally.reboots;
        if (e.event == kv::CameraBack && e.presence.backSinceMicroseconds > e.presence.awaySinceMicroseconds) {
            away = static_cast<double>(e.presence.backSinceMicroseconds - e.presence.awaySinceMicroseconds) / 1e6;
            tally.awaySeconds += away;
        }
        if (context.report.json()) {
            Json line = Json::object();
            line["event"] = eventName(e.event);
            line["frame"] = frame;
            line["detail"] = std::string(e.presence.detail);
            if (e.event == kv::CameraBack)
                line["awaySeconds"] = away;
            std::printf("%s\n", line.dump().c_str());
            std::fflush(stdout);
        } else {
            Progress note(false);
            note.done(label + e.presence.detail);
        }
    }
}

kv::ISensor::Status sensorStateOf(const kv::ICamera::Status& status, long sensor)
{
    return sensor == 0 ? status.mainSensorState : status.extSensorState;
}

// What a failed try leaves.
enum class AfterFailure {
    Failed,     // the camera answered throughout: the try failed on its own
    CameraAway, // the camera went away or rebooted meanwhile, and the exposure is gone
    Resume,     // the camera went away and came back holding the exposure still
};

// After a try failed: asks the camera for its status (which also lets the
// library notice a reboot and set the camera up again) and, while it does not
// answer, asks again for up to `wait` seconds; a Failure when it never does.
AfterFailure recover(Context& context, const kv::TPresence& before, double wait, const std::string& label)
{
    kv::ICameraPtr camera = context.session.camera();
    Progress progress(context.report.json());
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    bool answered = Session::tryAwait(camera->queryStatus(), error);
    kv::TPresence now = presenceOf(camera);
    while (!answered || !now.answering) {
        if (g_interrupted) {
            progress.done();
            throw Failure("Interrupted while waiting for the camera to answer");
        }
        if (secondsSince(start) >= wait) {
            progress.done();
            throw Failure("The camera did not answer for " + formatDuration(secondsSince(start)) +
                          " (--wait-camera): " + error);
        }
        progress.update(label + "waiting for the camera to answer  " + formatDuration(secondsSince(start)));
        // An exchange without an answer takes the library's whole wait; one
        // refused at once is not asked again at once.
        pause(0.1);
        answered = Session::tryAwait(camera->queryStatus(), error);
        now = presenceOf(camera);
    }
    progress.done();
    if (now.absences == before.absences && now.reboots == before.reboots)
        return AfterFailure::Failed;
    if (now.reboots != before.reboots)
        return AfterFailure::CameraAway;
    // Away and back without a reboot: a link that paused; the exposure may have gone on.
    const kv::ISensor::Status state = sensorStateOf(camera->getStatus(), context.session.selection().sensor);
    return state == kv::ISensor::Idle || state == kv::ISensor::InvalidSensorState ? AfterFailure::CameraAway
                                                                                   : AfterFailure::Resume;
}

// After a reboot the library has set the cooler on again; the sensor warmed
// meanwhile, and the next frames wait until it is back at the set-point.
void coolAgain(Context& context, float setpoint)
{
    const kv::ICamera::Status status = context.session.status();
    if (std::fabs(status.sensorTemperature - setpoint) <= 1.0f)
        return;
    // Its figures are the first cooling's; this one only shows its progress.
    std::string ignored;
    Report quiet(context.report.json(), &ignored);
    // The cooler settled once already tonight: back within the tolerance is enough.
    Arguments again = context.args;
    again.set("--settle", "0");
    Context cooling{context.session, again, quiet};
    followCooling(cooling, setpoint);
}

// One exposure, followed and downloaded; with `fresh` false the one the
// camera holds already.
Download shoot(Context& context, kv::ISensorPtr sensor, const kv::TExposureOptions& options, double duration,
               double readout, const std::string& label, bool fresh)
{
    Progress progress(context.report.json());
    if (fresh)
        startExposure(sensor, options);
    followExposure(context, sensor, duration, readout, progress, label + "exposing ");
    Download download = fetchImage(sensor, readout, progress, label + "downloading");
    progress.done(label + "downloaded " + download.summary());
    return download;
}

} // namespace

void checkCapture(const Arguments& args)
{
    frameCount(args);
    exposureOf(args);
    readoutTimeout(args);
    if (parseFrame(args).name == std::string("bias") && args.has("--exposure"))
        throw UsageError("a bias frame takes the sensor's shortest exposure; leave out --exposure");
    const kvcapture::FileNamePattern pattern = patternOf(args);
    // Folders that cannot be made or written in are refused before the camera is looked for.
    if (const std::string problem = kvcapture::folderProblem(pattern.fixedFolder()); !problem.empty())
        throw UsageError("--out: " + problem);
    subframeOption(args, 0, 0);
    parseGains(args);
    if (args.has("--cool"))
        parseNumber(args.value("--cool"), "--cool", -100.0, 50.0);
    if (args.has("--preview")) {
        const std::string preview = args.value("--preview");
        if (preview.size() < 5 || lower(preview.substr(preview.size() - 4)) != ".png")
            throw UsageError("--preview takes a file name ending in .png, not '" + preview + "'");
        if (const std::string problem = kvcapture::folderProblem(kvcapture::folderOf(preview)); !problem.empty())
            throw UsageError("--preview: " + problem);
    }
    args.integer("--preview-size", 2048, 16, 65535);
    if (args.has("--filter") && !args.value("--filter").empty() &&
        args.value("--filter").find_first_not_of("0123456789") != std::string::npos && !args.has("--filter-names"))
        throw UsageError("--filter takes a slot number, or a name with --filter-names");
    retriesOf(args);
    cameraWait(args);
}

void runCapture(Context& context)
{
    Report& out = context.report;
    const Arguments& args = context.args;
    // A camera away when the sequence starts is waited for as one away during it.
    context.session.setPatience(cameraWait(args));
    kv::ICameraPtr camera = context.session.camera();
    kv::ISensorPtr sensor = context.session.sensor();

    const FrameKind& frame = parseFrame(args);
    const long count = frameCount(args);
    const double readout = readoutTimeout(args);
    const long retries = retriesOf(args);
    const double wait = cameraWait(args);
    const kvcapture::FileNamePattern pattern = patternOf(args);
    const bool bias = frame.name == std::string("bias");
    const double duration = bias ? static_cast<double>(sensor->getInfo().minExposureDuration) : exposureOf(args);

    kv::TExposureOptions options;
    options.duration = static_cast<float>(duration);
    options.isLightFrame = frame.light;
    if (args.has("--mode"))
        options.readoutMode = parseReadoutMode(sensor, args.value("--mode"));

    // Everything the camera has a say in is checked before it is changed.
    const Plan plan = planCapture(context, camera, sensor);
    if (!bias)
        checkExposure(sensor, duration);
    kvcapture::FileNamePattern::Values values;
    values["frame"] = frame.name;
    values["exposure"] = kvcapture::FileNamePattern::secondsText(duration);
    values["serial"] = Session::serialText(camera);
    values["filter"] = plan.slot ? filterName(filterNames(args), *plan.slot) : "";
    unsigned counter = 1;
    checkWritable(pattern.nextFree(counter, values, std::chrono::system_clock::now()), "--out");
    if (args.has("--preview"))
        checkWritable(args.value("--preview"), "--preview");

    // From here on the library's word on the camera's presence is heard: a
    // camera that reboots is set up again by the library, and kvcam says so.
    PresenceListener presence(camera);
    const std::optional<std::string> filter = prepare(context, sensor, plan);
    values["filter"] = filter.value_or("");

    kvcapture::Observation observation;
    observation.frame = frame.label;
    observation.filter = filter;
    observation.window = plan.window;
    observation.readoutMode = options.readoutMode;

    Tally tally;
    tally.count = count;
    tally.frame = frame.label;
    tally.exposure = duration;
    tally.filter = filter;
    if (args.has("--preview"))
        tally.preview = args.value("--preview");
    tellEvents(context, presence.events, tally, 0, "");
    // From here on a program stopped early still says what it wrote.
    keepSummary(tally, out.json());
    counter = 1;
    for (long i = 1; i <= count; ++i) {
        const std::string frameLabel = "Frame " + std::to_string(i) + "/" + std::to_string(count) + "  ";
        std::optional<Download> shot;
        // A try that failed is taken again while --retries allows; one the
        // camera's absence cost is given up after its last try, and the
        // sequence goes on.
        long attempt = 1;
        bool fresh = true;
        int resumed = 0;
        while (!shot) {
            if (g_interrupted)
                throw Failure("Interrupted before frame " + std::to_string(i) + "; kept " + pathList(tally.written));
            const std::string label = attempt == 1 ? frameLabel
                                                   : "Frame " + std::to_string(i) + "/" + std::to_string(count) +
                                                         " (try " + std::to_string(attempt) + ")  ";
            const kv::TPresence before = presenceOf(camera);
            try {
                if (fresh)
                    observation.started = std::chrono::system_clock::now();
                shot = shoot(context, sensor, options, duration, readout, label, fresh);
                tellEvents(context, presence.events, tally, i, label);
            } catch (const UsageError&) {
                throw;
            } catch (const std::exception& e) {
                if (g_interrupted)
                    throw;
                const std::string reason = e.what();
                const AfterFailure after = recover(context, before, wait, label);
                tellEvents(context, presence.events, tally, i, label);
                // A paused link may have let the exposure go on: it is followed
                // to its end, as the same try.
                if (after == AfterFailure::Resume && resumed < 3) {
                    ++resumed;
                    fresh = false;
                    continue;
                }
                fresh = true;
                tally.failures.push_back({i, attempt, reason, after != AfterFailure::Failed});
                keepSummary(tally, out.json());
                if (after != AfterFailure::Failed && plan.setpoint && tally.reboots > 0)
                    coolAgain(context, *plan.setpoint);
                if (attempt <= retries) {
                    ++attempt;
                    ++tally.retried;
                    continue;
                }
                if (after == AfterFailure::Failed)
                    throw Failure(reason + (retries > 0 ? " (frame " + std::to_string(i) + ", try " +
                                                              std::to_string(attempt) + ")"
                                                        : std::string()));
                tally.lost.push_back(i);
                keepSummary(tally, out.json());
                Progress note(out.json());
                note.done(label + "lost: the camera was away during its exposure");
                break;
            }
        }
        if (!shot)
            continue;
        const Download& download = *shot;
        const std::string& label = frameLabel;
        Progress progress(out.json());

        progress.update(label + "writing");
        const kvcapture::ImagePlanes planes = kvcapture::ImagePlanes::of(download.image);
        const kvcapture::FitsHeader header = kvcapture::FitsHeader::describe(camera, sensor, download.image, observation);
        const std::vector<unsigned char> fits = kvcapture::FitsWriter::encode(planes, header);
        // {date} and {time} say when the exposure started, as DATE-OBS does.
        const auto started = kvcapture::parseUtc(header.dateObs).value_or(*observation.started);
        std::string path;
        try {
            path = writeNew(pattern, counter, values, started, fits);
        } catch (const WriteFailure& e) {
            // Nothing more can be kept: the sequence ends before the next exposure.
            progress.done();
            throw Failure(std::string(e.what()) + "; the sequence stopped at frame " + std::to_string(i) + " of " +
                          std::to_string(count) + ", keeping " + std::to_string(tally.written.size()) +
                          (tally.written.size() == 1 ? " complete file" : " complete files"));
        }
        tally.written.push_back(path);
        tally.bytes += fits.size();
        keepSummary(tally, out.json());
        if (args.has("--preview")) {
            try {
                writePreview(args.value("--preview"), planes, header.bayerPattern,
                             static_cast<uint32_t>(args.integer("--preview-size", 2048, 16, 65535)));
            } catch (const WriteFailure& e) {
                progress.done();
                throw Failure(std::string(e.what()) + "; the sequence stopped at frame " + std::to_string(i) +
                              " of " + std::to_string(count) + ", keeping " + std::to_string(tally.written.size()) +
                              (tally.written.size() == 1 ? " complete file" : " complete files"));
            }
        }
        progress.done(label + "wrote " + path);

        const PixelStatistics pixels = PixelStatistics::of(planes.pixels, planes.planeSize() * planes.layers);
        if (out.json()) {
            Json file = Json::object();
            file["path"] = path;
            file["frame"] = i;
            if (!tally.failures.empty() && tally.failures.back().frame == i)
                file["try"] = tally.failures.back().attempt + 1;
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
    if (!tally.lost.empty()) {
        // The summary kept above is printed with the failure.
        throw Failure(std::to_string(tally.lost.size()) + " of " + std::to_string(count) +
                      (tally.lost.size() == 1 ? " frame was" : " frames were") +
                      " lost while the camera was away (frame" + (tally.lost.size() == 1 ? " " : "s ") +
                      frameList(tally.lost) + "); --retries takes such frames again");
    }
    setClosingOutput("");
    reportSummary(out, tally);
}

} // namespace kvcam
