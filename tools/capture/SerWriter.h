#pragma once

#include "capture/AtomicFile.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kvcapture {

// The pixel layouts a SER file names in its header (ColorID).
enum class SerColor : int32_t {
    Mono = 0,
    BayerRGGB = 8,
    BayerGRBG = 9,
    BayerGBRG = 10,
    BayerBGGR = 11,
};

struct SerFormat {
    uint32_t width = 0;
    uint32_t height = 0;
    // Significant bits of a pixel: 1 to 8 take a byte, 9 to 16 two.
    uint32_t bitDepth = 16;
    SerColor color = SerColor::Mono;
    // Free text, cut to 40 characters each.
    std::string observer;
    std::string instrument;
    std::string telescope;
};

// A SER video, the format planetary capture and stacking programs read: a
// 178-byte header, the frames one after the other, and a trailer with each
// frame's UTC time. Written under a temporary name in the final folder and
// named when closed, with the frame count and the first frame's time in its
// header; a file never shows under its name half written.
class SerWriter {
public:
    using Clock = std::chrono::system_clock;

    static constexpr size_t c_headerSize = 178;

    // Throws std::invalid_argument for a format no SER file can hold, and
    // std::runtime_error when the file cannot be made.
    SerWriter(std::string path, const SerFormat& format);
    // Closes the file when close() was not called (what was recorded is kept).
    ~SerWriter();
    SerWriter(const SerWriter&) = delete;
    SerWriter& operator=(const SerWriter&) = delete;

    // Appends a frame of frameBytes() bytes (16-bit pixels in the host's
    // little-endian order) taken at `utc`; throws std::runtime_error when the
    // disk refuses it (the file keeps the frames before it).
    void addFrame(const void* pixels, size_t bytes, Clock::time_point utc);
    // Writes the trailer and the header and gives the file its name; false
    // when a file of that name exists: nameAs() then gives it another, or the
    // recording goes with the writer.
    bool close();
    // After a close() that found the name taken: the name `path` instead;
    // false when that one is taken too.
    bool nameAs(const std::string& path);

    size_t frameBytes() const { return m_frameBytes; }
    uint32_t frames() const { return static_cast<uint32_t>(m_times.size()); }
    const std::string& path() const { return m_path; }
    std::string temporaryPath() const { return m_file.temporaryPath(); }

    // A time as SER keeps it: 100-nanosecond ticks since the year 1 began.
    static int64_t ticks(Clock::time_point time);
    // The header for these frames (exposed for tests and readers).
    static std::vector<uint8_t> header(const SerFormat& format, uint32_t frames, int64_t localTicks,
                                       int64_t utcTicks);

private:
    std::string m_path;
    SerFormat m_format;
    size_t m_frameBytes = 0;
    AtomicFile m_file;
    std::vector<int64_t> m_times; // UTC ticks per frame
    bool m_closed = false;
};

} // namespace kvcapture
