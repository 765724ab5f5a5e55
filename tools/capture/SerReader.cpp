#include "capture/SerReader.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kvcapture {

namespace {

int32_t get32(const uint8_t* p)
{
    return static_cast<int32_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
}

int64_t get64(const uint8_t* p)
{
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i)
        v |= uint64_t{p[i]} << (8 * i);
    return static_cast<int64_t>(v);
}

std::string text(const uint8_t* p, size_t size)
{
    const auto* begin = reinterpret_cast<const char*>(p);
    return std::string(begin, strnlen(begin, size));
}

} // namespace

std::string SerHeader::parse(const uint8_t* bytes, size_t length, uint64_t fileSize, SerHeader& header)
{
    if (length < SerWriter::c_headerSize || fileSize < SerWriter::c_headerSize)
        return "shorter than a SER header (178 bytes)";
    if (std::memcmp(bytes, "LUCAM-RECORDER", 14) != 0)
        return "no SER file: it does not begin with LUCAM-RECORDER";
    SerHeader h;
    h.colorId = get32(bytes + 18);
    h.littleEndianFlag = get32(bytes + 22);
    const int32_t width = get32(bytes + 26);
    const int32_t height = get32(bytes + 30);
    const int32_t depth = get32(bytes + 34);
    const int32_t frames = get32(bytes + 38);
    if (width <= 0 || height <= 0)
        return "a frame of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
    if (depth < 1 || depth > 16)
        return "a pixel depth of " + std::to_string(depth) + " bits (1 to 16)";
    if (frames < 0)
        return "a frame count of " + std::to_string(frames);
    const bool rgb = h.colorId == 100 || h.colorId == 101;
    const uint64_t planes = rgb ? 3 : 1;
    const uint64_t frameBytes = uint64_t(uint32_t(width)) * uint32_t(height) * planes * (depth > 8 ? 2 : 1);
    const uint64_t room = fileSize - SerWriter::c_headerSize;
    if (frames > 0 && frameBytes > room / uint64_t(frames))
        return std::to_string(frames) + " frames of " + std::to_string(frameBytes) + " bytes do not fit in " +
               std::to_string(fileSize) + " bytes";
    h.format.width = uint32_t(width);
    h.format.height = uint32_t(height);
    h.format.bitDepth = uint32_t(depth);
    h.format.color = static_cast<SerColor>(h.colorId);
    h.format.observer = text(bytes + 42, 40);
    h.format.instrument = text(bytes + 82, 40);
    h.format.telescope = text(bytes + 122, 40);
    h.frames = uint32_t(frames);
    h.localTicks = get64(bytes + 162);
    h.utcTicks = get64(bytes + 170);
    h.frameBytes = static_cast<size_t>(frameBytes);
    h.hasTrailer = room - frameBytes * uint64_t(frames) >= 8 * uint64_t(frames) && frames > 0;
    header = h;
    return "";
}

SerFile::SerFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot read " + path);
    m_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    check();
}

SerFile SerFile::fromBytes(std::vector<uint8_t> bytes)
{
    SerFile file;
    file.m_bytes = std::move(bytes);
    file.check();
    return file;
}

void SerFile::check()
{
    const std::string error = SerHeader::parse(m_bytes.data(), m_bytes.size(), m_bytes.size(), m_header);
    if (!error.empty())
        throw std::runtime_error("Not a readable SER file: " + error);
}

const uint8_t* SerFile::frame(uint32_t index) const
{
    if (index >= m_header.frames)
        throw std::out_of_range("No frame " + std::to_string(index) + " in a SER file of " +
                                std::to_string(m_header.frames));
    return m_bytes.data() + SerWriter::c_headerSize + size_t{index} * m_header.frameBytes;
}

std::optional<int64_t> SerFile::frameTicks(uint32_t index) const
{
    if (!m_header.hasTrailer || index >= m_header.frames)
        return std::nullopt;
    const size_t at = SerWriter::c_headerSize + size_t{m_header.frames} * m_header.frameBytes + size_t{index} * 8;
    return get64(m_bytes.data() + at);
}

} // namespace kvcapture
