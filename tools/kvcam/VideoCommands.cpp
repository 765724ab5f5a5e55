// video: frames one after another, recorded to a SER file (or numbered FITS files).
#include "Commands.h"
#include "Interrupt.h"
#include "Names.h"

#include "capture/AtomicFile.h"
#include "capture/FileNamePattern.h"
#include "capture/FitsHeader.h"
#include "capture/FitsWriter.h"
#include "capture/ImagePlanes.h"
#include "capture/SerWriter.h"

#include <cstdio>
#include <memory>
#include <optional>

namespace kvcam {

namespace {

constexpr long c_defaultFrames = 100;
// Failed frames in a row after which the recording stops: the camera is gone.
constexpr long c_failuresInARow = 3;

constexpr const char* c_defaultSer = "video_{date}_{time}.ser";
constexpr const char* c_defaultFits = "video_{date}_{time}_{n}.fits";

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() > end.size() && lower(text.substr(text.size() - end.size())) == end;
}

// The names of the recording: one SER file, or with --fits a FITS file a frame.
kvcapture::FileNamePattern outputPattern(const Arguments& args)
{
    const bool fits = args.has("--fits");
    const std::string text = args.value("--out", fits ? c_defaultFits : c_defaultSer);
    if (fits && !endsWith(text, ".fits") && !endsWith(text, ".fit") && !endsWith(text, ".fts"))
        throw UsageError("--out names FITS files with --fits: end it in .fits, not '" + text + "'");
    if (!fits && !endsWith(text, ".ser"))
        throw UsageError("--out names a SER file: end it in .ser (or give --fits), not '" + text + "'");
    try {
        return kvcapture::FileNamePattern(text);
    } catch (const std::invalid_argument& e) {
        throw UsageError(std::string("--out: ") + e.what());
    }
}

kvcapture::SerColor serColor(const std::optional<std::string>& bayer)
{
    if (!bayer)
        return kvcapture::SerColor::Mono;
    if (*bayer == "RGGB")
        return kvcapture::SerColor::BayerRGGB;
    if (*bayer == "GRBG")
        return kvcapture::SerColor::BayerGRBG;
    if (*bayer == "GBRG")
        return kvcapture::SerColor::BayerGBRG;
    if (*bayer == "BGGR")
        return kvcapture::SerColor::BayerBGGR;
    return kvcapture::SerColor::Mono;
}

// What a recording has done so far.
struct Recording {
    long wanted = 0;       // frames asked for (0: until --duration or Ctrl-C)
    double duration = 0.0; // seconds asked for (0: --frames)
    long frames = 0;
    long failed = 0;
    uint64_t bytes = 0;
    std::string path;      // the SER file, or the last FITS file
    std::vector<std::string> failures;
    std::chrono::steady_clock::time_point begin = std::chrono::steady_clock::now();

    double seconds() const { return secondsSince(begin); }
    double framesPerSecond() const { return seconds() > 0.0 ? static_cast<double>(frames) / seconds() : 0.0; }
    double megabytesPerSecond() const { return seconds() > 0.0 ? static_cast<double>(bytes) / seconds() / 1e6 : 0.0; }
    bool done() const
    {
        return (wanted > 0 && frames >= wanted) || (duration > 0.0 && seconds() >= duration);
    }
    std::string line() const
    {
        char text[160];
        std::snprintf(text, sizeof text, "Frame %ld  %.1f frames/s  %.2f MB/s  dropped 0  failed %ld", frames,
                      framesPerSecond(), megabytesPerSecond(), failed);
        return text;
    }
};

void reportRecording(Report& out, const Recording& r, bool interrupted)
{
    out.open("Summary", "summary");
    out.field("File", "path", r.path);
    out.show("Frames", std::to_string(r.frames) + (r.wanted > 0 ? " of " + std::to_string(r.wanted) : ""));
    out.set("frames", r.frames);
    out.set("failed", r.failed);
    out.set("dropped", 0);
    out.show("Failed", std::to_string(r.failed));
    out.show("Bytes", byteText(r.bytes));
    out.set("bytes", r.bytes);
    out.show("Time", formatDuration(r.seconds()));
    out.set("seconds", r.seconds());
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.2f frames/s, %.2f MB/s", r.framesPerSecond(), r.megabytesPerSecond());
    out.show("Rate", rate);
    out.set("framesPerSecond", r.framesPerSecond());
    out.set("megabytesPerSecond", r.megabytesPerSecond());
    if (interrupted)
        out.show("Ended", "by a signal; the file is complete");
    out.set("interrupted", interrupted);
    out.close();
}

// Closes the SER file under its name, or the next free one when a file took it meanwhile.
void finish(kvcapture::SerWriter& ser, const kvcapture::FileNamePattern& pattern, unsigned& counter,
            const kvcapture::FileNamePattern::Values& values, std::chrono::system_clock::time_point start,
            Recording& recording)
{
    try {
        if (ser.close())
            return;
        do {
            ++counter;
            recording.path = pattern.nextFree(counter, values, start);
        } while (!ser.nameAs(recording.path));
    } catch (const std::runtime_error& e) {
        throw Failure(std::string("The recording could not be closed: ") + e.what());
    }
}

} // namespace

void checkVideo(const Arguments& args)
{
    if (args.has("--frames") && args.has("--duration"))
        throw UsageError("give --frames or --duration, not both");
    args.integer("--frames", c_defaultFrames, 1, 10000000);
    args.number("--duration", 0.0, 0.001, 86400.0);
    args.number("--exposure", 0.01, 0.0, 3600.0);
    args.number("--timeout", 120.0, 1.0, 86400.0);
    subframeOption(args, 0, 0);
    const kvcapture::FileNamePattern pattern = outputPattern(args);
    if (const std::string problem = kvcapture::folderProblem(pattern.fixedFolder()); !problem.empty())
        throw UsageError("--out: " + problem);
}

void runVideo(Context& context)
{
    Report& out = context.report;
    const Arguments& args = context.args;
    kv::ICameraPtr camera = context.session.camera();
    kv::ISensorPtr sensor = context.session.sensor();
    const kv::ISensor::Info info = sensor->getInfo();

    const double exposure = args.number("--exposure", 0.01, 0.0, 3600.0);
    const double timeout = args.number("--timeout", 120.0, 1.0, 86400.0);
    checkExposure(sensor, exposure);
    kv::TExposureOptions options;
    options.duration = static_cast<float>(exposure);
    if (args.has("--mode"))
        options.readoutMode = parseReadoutMode(sensor, args.value("--mode"));
    const std::optional<kv::TSubframe> window =
        subframeOption(args, info.pixelsX, info.pixelsY, info.maxBinX, info.maxBinY);

    Recording recording;
    recording.duration = args.number("--duration", 0.0, 0.001, 86400.0);
    recording.wanted = recording.duration > 0.0 ? 0 : args.integer("--frames", c_defaultFrames, 1, 10000000);

    const bool fits = args.has("--fits");
    const kvcapture::FileNamePattern pattern = outputPattern(args);

    if (window)
        Session::await(sensor->setSubframe(*window), "Setting the subframe");
    Session::await(sensor->querySubframe(), "Reading the subframe");

    kvcapture::Observation observation;
    observation.window = window;
    observation.readoutMode = options.readoutMode;
    std::unique_ptr<kvcapture::SerWriter> ser;
    std::chrono::system_clock::time_point recordingStart{};
    kvcapture::FileNamePattern::Values values;
    values["frame"] = "video";
    values["exposure"] = kvcapture::FileNamePattern::secondsText(exposure);
    values["serial"] = Session::serialText(camera);
    unsigned counter = 1;

    // A signal ends the recording after the frame under way, which needs its time.
    setGrace(std::chrono::milliseconds(static_cast<long>((exposure + 5.0) * 1000.0)));
    Progress progress(out.json());
    long inARow = 0;
    bool interrupted = false;
    while (!recording.done()) {
        if (g_interrupted) {
            interrupted = true;
            break;
        }
        observation.started = std::chrono::system_clock::now();
        try {
            startExposure(sensor, options);
            Progress quiet(true);
            followExposure(context, sensor, exposure, timeout, quiet, "");
            const Download download = fetchImage(sensor, timeout, quiet, "");
            const kvcapture::ImagePlanes planes = kvcapture::ImagePlanes::of(download.image);
            const size_t bytes = planes.planeSize() * 2;
            if (fits) {
                const kvcapture::FitsHeader header =
                    kvcapture::FitsHeader::describe(camera, sensor, download.image, observation);
                const std::vector<unsigned char> file = kvcapture::FitsWriter::encode(planes, header);
                std::string path = pattern.nextFree(counter, values, *observation.started);
                kvcapture::makeFolders(kvcapture::folderOf(path));
                kvcapture::AtomicFile written(path);
                written.write(file.data(), file.size());
                while (!written.commit(path)) {
                    ++counter;
                    path = pattern.nextFree(counter, values, *observation.started);
                }
                ++counter;
                recording.path = path;
            } else {
                if (!ser) {
                    const kvcapture::FitsHeader header =
                        kvcapture::FitsHeader::describe(camera, sensor, download.image, observation);
                    kvcapture::SerFormat format;
                    format.width = static_cast<uint32_t>(planes.width);
                    format.height = static_cast<uint32_t>(planes.height);
                    format.bitDepth = 16;
                    format.color = serColor(header.bayerPattern);
                    format.instrument = header.instrument;
                    recording.path = pattern.nextFree(counter, values, *observation.started);
                    kvcapture::makeFolders(kvcapture::folderOf(recording.path));
                    // Not a pending file: a recording cut short keeps its frames.
                    ser = std::make_unique<kvcapture::SerWriter>(recording.path, format);
                    recordingStart = *observation.started;
                }
                if (bytes != ser->frameBytes())
                    throw Failure("A frame of another size came; the recording keeps the first frame's");
                // The first layer of a two-layer image: a SER frame has one.
                ser->addFrame(planes.pixels, bytes, *observation.started);
            }
            ++recording.frames;
            recording.bytes += bytes;
            inARow = 0;
        } catch (const Failure& e) {
            if (g_interrupted) {
                interrupted = true;
                break;
            }
            ++recording.failed;
            recording.failures.push_back(e.what());
            if (++inARow >= c_failuresInARow) {
                progress.done();
                if (ser)
                    finish(*ser, pattern, counter, values, recordingStart, recording);
                throw Failure(std::string(e.what()) + " (" + std::to_string(inARow) +
                              " frames in a row failed; the recording ends with " +
                              std::to_string(recording.frames) + " frames in " + recording.path + ")");
            }
        }
        if (!recording.done())
            progress.update(recording.line());
    }
    progress.done(recording.line());
    if (ser)
        finish(*ser, pattern, counter, values, recordingStart, recording);
    reportRecording(out, recording, interrupted);
}

} // namespace kvcam
