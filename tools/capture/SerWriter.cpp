#include "capture/SerWriter.h"

#include <time.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace kvcapture {

namespace {

// 0001-01-01 to 1970-01-01 in 100-nanosecond ticks.
constexpr int64_t c_unixEpochTicks = 621355968000000000LL;
constexpr size_t c_textField = 40;

void put32(std::vector<uint8_t>& out, size_t at, int32_t value)
{
    const auto v = static_cast<uint32_t>(value);
    for (size_t i = 0; i < 4; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void put64(std::vector<uint8_t>& out, size_t at, int64_t value)
{
    const auto v = static_cast<uint64_t>(value);
    for (size_t i = 0; i < 8; ++i)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void putText(std::vector<uint8_t>& out, size_t at, const std::string& text)
{
    std::memcpy(out.data() + at, text.data(), std::min(text.size(), c_textField));
}

// Seconds east of UTC where the recording is made, at that time.
int64_t localOffsetSeconds(SerWriter::Clock::time_point utc)
{
    const time_t seconds = SerWriter::Clock::to_time_t(utc);
    tm local{};
    if (::localtime_r(&seconds, &local) == nullptr)
        return 0;
    return local.tm_gmtoff;
}

} // namespace

SerWriter::SerWriter(std::string path, const SerFormat& format)
    : m_path(std::move(path)), m_format(format), m_file(m_path)
{
    if (format.width == 0 || format.height == 0)
        throw std::invalid_argument("A SER frame needs a width and a height");
    if (format.bitDepth < 1 || format.bitDepth > 16)
        throw std::invalid_argument("A SER file holds 1 to 16 bits a pixel, not " + std::to_string(format.bitDepth));
    const size_t bytesPerPixel = format.bitDepth > 8 ? 2 : 1;
    m_frameBytes = size_t{format.width} * format.height * bytesPerPixel;
    // The header's place; its contents are known once the recording ends.
    const std::vector<uint8_t> empty = header(format, 0, 0, 0);
    m_file.write(empty.data(), empty.size());
}

SerWriter::~SerWriter()
{
    if (m_closed)
        return;
    try {
        close();
    } catch (...) {
        // The temporary file stays with the frames it has.
    }
}

void SerWriter::addFrame(const void* pixels, size_t bytes, Clock::time_point utc)
{
    if (m_closed)
        throw std::logic_error("The SER file " + m_path + " is closed");
    if (bytes != m_frameBytes)
        throw std::invalid_argument("A frame of " + std::to_string(bytes) + " bytes in a SER file of " +
                                    std::to_string(m_frameBytes) + "-byte frames");
    m_file.write(pixels, bytes);
    m_times.push_back(ticks(utc));
}

bool SerWriter::close()
{
    if (m_closed)
        return true;
    m_closed = true;
    std::vector<uint8_t> trailer(m_times.size() * 8);
    for (size_t i = 0; i < m_times.size(); ++i)
        put64(trailer, i * 8, m_times[i]);
    m_file.write(trailer.data(), trailer.size());
    const int64_t first = m_times.empty() ? ticks(Clock::now()) : m_times.front();
    const auto firstTime = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds((first - c_unixEpochTicks) * 100)));
    const int64_t local = first + localOffsetSeconds(firstTime) * 10000000LL;
    const std::vector<uint8_t> head = header(m_format, frames(), local, first);
    m_file.writeAt(0, head.data(), head.size());
    return m_file.commit();
}

bool SerWriter::nameAs(const std::string& path)
{
    if (!m_closed)
        throw std::logic_error("The SER file " + m_path + " is still recording");
    if (!m_file.commit(path))
        return false;
    m_path = path;
    return true;
}

int64_t SerWriter::ticks(Clock::time_point time)
{
    const auto hundreds = std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
        time.time_since_epoch());
    return c_unixEpochTicks + hundreds.count();
}

std::vector<uint8_t> SerWriter::header(const SerFormat& format, uint32_t frames, int64_t localTicks,
                                       int64_t utcTicks)
{
    std::vector<uint8_t> out(c_headerSize, 0);
    std::memcpy(out.data(), "LUCAM-RECORDER", 14);
    put32(out, 14, 0); // LuID
    put32(out, 18, static_cast<int32_t>(format.color));
    // 0 for little-endian pixels: the format's description says 1, but the
    // programs that first wrote SER files wrote 0, and the readers (Siril,
    // PIPP, AutoStakkert, ser-player) follow them.
    put32(out, 22, 0);
    put32(out, 26, static_cast<int32_t>(format.width));
    put32(out, 30, static_cast<int32_t>(format.height));
    put32(out, 34, static_cast<int32_t>(format.bitDepth));
    put32(out, 38, static_cast<int32_t>(frames));
    putText(out, 42, format.observer);
    putText(out, 82, format.instrument);
    putText(out, 122, format.telescope);
    put64(out, 162, localTicks);
    put64(out, 170, utcTicks);
    return out;
}

} // namespace kvcapture
