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

#include <kvapi/kvapi_stream.h>

#include <algorithm>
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
    uint64_t dropped = 0;  // frames the camera read out that never came (continuous mode)
    uint64_t bytes = 0;
    bool continuous = false;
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
        std::snprintf(text, sizeof text, "Frame %ld  %.1f frames/s  %.2f MB/s  dropped %llu  failed %ld", frames,
                      framesPerSecond(), megabytesPerSecond(), static_cast<unsigned long long>(dropped), failed);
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
    out.set("dropped", r.dropped);
    out.show("Dropped", std::to_string(r.dropped));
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
    out.show("Mode", r.continuous ? "continuous (the camera exposes frame after frame)" : "one exposure a frame");
    out.set("continuous", r.continuous);
    if (interrupted)
        out.show("Ended", "by a signal; the file is complete");
    out.set("interrupted", interrupted);
    out.close();
}

// Writes the frames as they come: one SER file, opened with the first frame's
// size, or with --fits a numbered FITS file each.
class Recorder {
public:
    Recorder(Context& context, const kvcapture::FileNamePattern& pattern, kvcapture::Observation observation,
             double exposure, Recording& recording)
        : m_camera(context.session.camera()), m_sensor(context.session.sensor()), m_fits(context.args.has("--fits")),
          m_pattern(pattern), m_observation(std::move(observation)), m_recording(recording)
    {
        m_values["frame"] = "video";
        m_values["exposure"] = kvcapture::FileNamePattern::secondsText(exposure);
        m_values["serial"] = Session::serialText(m_camera);
    }

    void add(kv::IImage* image, std::chrono::system_clock::time_point started)
    {
        m_observation.started = started;
        const kvcapture::ImagePlanes planes = kvcapture::ImagePlanes::of(image);
        const size_t bytes = planes.planeSize() * 2;
        if (m_fits)
            writeFits(image, planes, started);
        else
            addSerFrame(image, planes, bytes, started);
        ++m_recording.frames;
        m_recording.bytes += bytes;
    }

    // Closes the SER file under its name, or the next free one when a file took it meanwhile.
    void finish()
    {
        if (!m_ser)
            return;
        try {
            if (m_ser->close())
                return;
            do {
                ++m_counter;
                m_recording.path = m_pattern.nextFree(m_counter, m_values, m_start);
            } while (!m_ser->nameAs(m_recording.path));
        } catch (const std::runtime_error& e) {
            throw Failure(std::string("The recording could not be closed: ") + e.what());
        }
    }

private:
    void writeFits(kv::IImage* image, const kvcapture::ImagePlanes& planes, std::chrono::system_clock::time_point started)
    {
        const kvcapture::FitsHeader header = kvcapture::FitsHeader::describe(m_camera, m_sensor, image, m_observation);
        const std::vector<unsigned char> file = kvcapture::FitsWriter::encode(planes, header);
        std::string path = m_pattern.nextFree(m_counter, m_values, started);
        kvcapture::makeFolders(kvcapture::folderOf(path));
        kvcapture::AtomicFile written(path);
        written.write(file.data(), file.size());
        while (!written.commit(path)) {
            ++m_counter;
            path = m_pattern.nextFree(m_counter, m_values, started);
        }
        ++m_counter;
        m_recording.path = path;
    }

    void addSerFrame(kv::IImage* image, const kvcapture::ImagePlanes& planes, size_t bytes,
                     std::chrono::system_clock::time_point started)
    {
        if (!m_ser) {
            const kvcapture::FitsHeader header =
                kvcapture::FitsHeader::describe(m_camera, m_sensor, image, m_observation);
            kvcapture::SerFormat format;
            format.width = static_cast<uint32_t>(planes.width);
            format.height = static_cast<uint32_t>(planes.height);
            format.bitDepth = 16;
            format.color = serColor(header.bayerPattern);
            format.instrument = header.instrument;
            m_recording.path = m_pattern.nextFree(m_counter, m_values, started);
            kvcapture::makeFolders(kvcapture::folderOf(m_recording.path));
            // Not a pending file: a recording cut short keeps its frames.
            m_ser = std::make_unique<kvcapture::SerWriter>(m_recording.path, format);
            m_start = started;
        }
        if (bytes != m_ser->frameBytes())
            throw Failure("A frame of another size came; the recording keeps the first frame's");
        // The first layer of a two-layer image: a SER frame has one.
        m_ser->addFrame(planes.pixels, bytes, started);
    }

    kv::ICameraPtr m_camera;
    kv::ISensorPtr m_sensor;
    bool m_fits;
    const kvcapture::FileNamePattern& m_pattern;
    kvcapture::Observation m_observation;
    Recording& m_recording;
    kvcapture::FileNamePattern::Values m_values;
    unsigned m_counter = 1;
    std::unique_ptr<kvcapture::SerWriter> m_ser;
    std::chrono::system_clock::time_point m_start{};
};

// Counts a failed frame; after a few in a row the recording ends, its file closed.
void failedFrame(Recording& recording, Recorder& recorder, const std::string& why, long& inARow, Progress& progress)
{
    ++recording.failed;
    recording.failures.push_back(why);
    if (++inARow < c_failuresInARow)
        return;
    progress.done();
    recorder.finish();
    throw Failure(why + " (" + std::to_string(inARow) + " frames in a row failed; the recording ends with " +
                  std::to_string(recording.frames) + " frames in " + recording.path + ")");
}

// A camera that exposes frame after frame by itself: frames as they come, gaps counted as dropped.
// Returns true when a signal ended it.
bool recordStream(kv::IVideoStream& stream, Recording& recording, Recorder& recorder, double exposure,
                  double timeout, Progress& progress)
{
    long inARow = 0;
    // A frame takes its exposure, then the time-out for its readout and download.
    const double patience = exposure + timeout;
    const auto wait = static_cast<uint32_t>(patience * 1000.0);
    // Short waits, so that a signal is seen within one.
    constexpr uint32_t c_slice = 200;
    double waited = 0.0;
    while (!recording.done()) {
        if (g_interrupted)
            return true;
        kv::TStreamFrame frame;
        const kv::IVideoStream::Result result = stream.nextFrame(frame, std::min(wait, c_slice));
        if (result == kv::IVideoStream::Timeout) {
            waited += c_slice / 1000.0;
            if (waited * 1000.0 >= wait)
                failedFrame(recording, recorder, "No frame came within " + formatDuration(patience), inARow, progress);
            continue;
        }
        waited = 0.0;
        if (result == kv::IVideoStream::Stopped)
            return g_interrupted != 0;
        if (result == kv::IVideoStream::Failed) {
            failedFrame(recording, recorder, std::string("A frame failed: ") + stream.getLastError(), inARow,
                        progress);
            continue;
        }
        const auto started = std::chrono::system_clock::time_point(std::chrono::duration_cast<
            std::chrono::system_clock::duration>(std::chrono::microseconds(frame.startTimeMicroseconds)));
        recorder.add(frame.image, started);
        recording.dropped = stream.getStatistics().framesDropped;
        inARow = 0;
        if (!recording.done())
            progress.update(recording.line());
    }
    return false;
}

// A camera without continuous mode: one exposure, then its download, a frame at a time.
bool recordExposures(Context& context, const kv::TExposureOptions& options, Recording& recording,
                     Recorder& recorder, double timeout, Progress& progress)
{
    kv::ISensorPtr sensor = context.session.sensor();
    long inARow = 0;
    while (!recording.done()) {
        if (g_interrupted)
            return true;
        const auto started = std::chrono::system_clock::now();
        try {
            startExposure(sensor, options);
            Progress quiet(true);
            followExposure(context, sensor, options.duration, timeout, quiet, "");
            const Download download = fetchImage(sensor, timeout, quiet, "");
            recorder.add(download.image, started);
            inARow = 0;
        } catch (const Failure& e) {
            if (g_interrupted)
                return true;
            failedFrame(recording, recorder, e.what(), inARow, progress);
        }
        if (!recording.done())
            progress.update(recording.line());
    }
    return false;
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
    const kvcapture::FileNamePattern pattern = outputPattern(args);

    if (window)
        Session::await(sensor->setSubframe(*window), "Setting the subframe");
    Session::await(sensor->querySubframe(), "Reading the subframe");

    kvcapture::Observation observation;
    observation.window = window;
    observation.readoutMode = options.readoutMode;
    Recorder recorder(context, pattern, observation, exposure, recording);

    // A signal ends the recording after the frame under way, which needs its time.
    setGrace(std::chrono::milliseconds(static_cast<long>((exposure + 5.0) * 1000.0)));
    Progress progress(out.json());

    // The camera exposes frame after frame where it can; else a frame is an exposure of its own.
    kv::IVideoStream* stream = nullptr;
    if (!args.has("--single")) {
        kv::TStreamOptions streamOptions;
        streamOptions.exposure = options.duration;
        streamOptions.readoutMode = options.readoutMode;
        try {
            stream = kv::startVideoStream(sensor, streamOptions);
        } catch (const std::runtime_error&) {
            stream = nullptr;
        }
    }
    recording.continuous = stream != nullptr;
    recording.begin = std::chrono::steady_clock::now();
    bool interrupted = false;
    try {
        if (stream) {
            interrupted = recordStream(*stream, recording, recorder, exposure, timeout, progress);
            recording.dropped = stream->getStatistics().framesDropped;
            stream->release();
            stream = nullptr;
        } else {
            interrupted = recordExposures(context, options, recording, recorder, timeout, progress);
        }
    } catch (...) {
        if (stream)
            stream->release();
        throw;
    }
    progress.done(recording.line());
    recorder.finish();
    reportRecording(out, recording, interrupted);
}

} // namespace kvcam
