#pragma once

#include "capture/SerWriter.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvcapture {

// What a SER file's header says, read back from the bytes of a file (its own
// or another program's), with every field checked against the file's size.
struct SerHeader {
    SerFormat format;
    int32_t colorId = 0;      // as written, also for layouts SerColor does not name
    int32_t littleEndianFlag = 0;
    uint32_t frames = 0;
    int64_t localTicks = 0;
    int64_t utcTicks = 0;
    size_t frameBytes = 0;    // width x height x planes x bytes a pixel
    bool hasTrailer = false;  // eight bytes a frame of UTC times after the frames

    // Reads the header of a file of `fileSize` bytes whose first bytes are
    // `bytes`; an error text (empty when it is a SER file whose frames fit).
    static std::string parse(const uint8_t* bytes, size_t length, uint64_t fileSize, SerHeader& header);
};

// A whole SER file in memory, for tests and small recordings.
class SerFile {
public:
    // Throws std::runtime_error naming what is wrong with the file.
    explicit SerFile(const std::string& path);
    static SerFile fromBytes(std::vector<uint8_t> bytes);

    const SerHeader& header() const { return m_header; }
    // The frame's bytes as stored.
    const uint8_t* frame(uint32_t index) const;
    // The frame's UTC time from the trailer; empty without one.
    std::optional<int64_t> frameTicks(uint32_t index) const;

private:
    SerFile() = default;
    void check();
    std::vector<uint8_t> m_bytes;
    SerHeader m_header;
};

} // namespace kvcapture
