#include "capture/SerReader.h"
#include "capture/SerWriter.h"

#include "unit/capture/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using capturetest::TempFolder;
using kvcapture::SerColor;
using kvcapture::SerFormat;
using kvcapture::SerWriter;

std::vector<uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int64_t read64(const std::vector<uint8_t>& bytes, size_t at)
{
    uint64_t v = 0;
    for (size_t i = 0; i < 8; ++i)
        v |= uint64_t{bytes.at(at + i)} << (8 * i);
    return static_cast<int64_t>(v);
}

int32_t read32(const std::vector<uint8_t>& bytes, size_t at)
{
    return static_cast<int32_t>(read64(std::vector<uint8_t>{bytes.at(at), bytes.at(at + 1), bytes.at(at + 2),
                                                            bytes.at(at + 3), 0, 0, 0, 0},
                                       0));
}

// 2026-12-13 21:30:15.25 UTC.
const SerWriter::Clock::time_point c_start =
    SerWriter::Clock::time_point(std::chrono::milliseconds(1797197415250LL));
constexpr int64_t c_startTicks = 639327942152500000LL;

TEST(SerWriter, TicksCountFromTheYearOne)
{
    EXPECT_EQ(SerWriter::ticks(SerWriter::Clock::time_point{}), 621355968000000000LL);
    EXPECT_EQ(SerWriter::ticks(c_start), c_startTicks);
}

TEST(SerWriter, HeaderHasTheFormatsLayout)
{
    SerFormat format;
    format.width = 640;
    format.height = 480;
    format.bitDepth = 12;
    format.color = SerColor::BayerRGGB;
    format.observer = "An observer";
    format.instrument = std::string(50, 'I'); // longer than its field
    format.telescope = "C14";
    const std::vector<uint8_t> h = SerWriter::header(format, 1000, 0x0102030405060708LL, c_startTicks);
    ASSERT_EQ(h.size(), 178u);
    // Little-endian fields at their offsets; bytes written out so that the
    // layout, not this file's own arithmetic, is what is checked.
    const std::vector<uint8_t> expected32 = {
        0, 0, 0, 0,       // LuID
        8, 0, 0, 0,       // ColorID: Bayer RGGB
        0, 0, 0, 0,       // little-endian pixels, as the readers expect
        0x80, 0x02, 0, 0, // width 640
        0xe0, 0x01, 0, 0, // height 480
        12, 0, 0, 0,      // bits per pixel
        0xe8, 0x03, 0, 0, // 1000 frames
    };
    EXPECT_EQ(std::string(h.begin(), h.begin() + 14), "LUCAM-RECORDER");
    EXPECT_EQ(std::vector<uint8_t>(h.begin() + 14, h.begin() + 42), expected32);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[42])), "An observer");
    EXPECT_EQ(std::string(h.begin() + 82, h.begin() + 122), std::string(40, 'I'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&h[122])), "C14");
    const std::vector<uint8_t> local = {8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(std::vector<uint8_t>(h.begin() + 162, h.begin() + 170), local);
    EXPECT_EQ(read64(h, 170), c_startTicks);
}

TEST(SerWriter, RecordingHoldsItsFramesAndTheirTimesInOrder)
{
    TempFolder folder;
    const std::string path = folder / "jupiter.ser";
    SerFormat format;
    format.width = 4;
    format.height = 2;
    SerWriter writer(path, format);
    ASSERT_EQ(writer.frameBytes(), 16u);
    std::vector<std::vector<uint16_t>> frames;
    for (uint16_t n = 0; n < 3; ++n) {
        std::vector<uint16_t> pixels(8);
        for (uint16_t i = 0; i < 8; ++i)
            pixels[i] = static_cast<uint16_t>(0x1000 * n + 0x0101 * i);
        writer.addFrame(pixels.data(), pixels.size() * 2, c_start + std::chrono::milliseconds(40 * n));
        frames.push_back(pixels);
    }
    // No file under its name while it records.
    EXPECT_EQ(folder.names().size(), 1u);
    EXPECT_NE(folder.names().at(0), "jupiter.ser");
    ASSERT_TRUE(writer.close());

    const std::vector<uint8_t> bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 178u + 3 * 16 + 3 * 8);
    EXPECT_EQ(read32(bytes, 38), 3);
    EXPECT_EQ(read32(bytes, 34), 16);
    EXPECT_EQ(read64(bytes, 170), c_startTicks);
    for (size_t n = 0; n < 3; ++n) {
        for (size_t i = 0; i < 8; ++i) {
            const size_t at = 178 + n * 16 + i * 2;
            EXPECT_EQ(bytes[at] | (bytes[at + 1] << 8), frames[n][i]) << "frame " << n << " pixel " << i;
        }
        EXPECT_EQ(read64(bytes, 178 + 48 + n * 8), c_startTicks + int64_t(n) * 400000);
    }

    // The reader finds the same.
    const kvcapture::SerFile file(path);
    EXPECT_EQ(file.header().frames, 3u);
    EXPECT_EQ(file.header().frameBytes, 16u);
    EXPECT_TRUE(file.header().hasTrailer);
    EXPECT_EQ(std::memcmp(file.frame(2), frames[2].data(), 16), 0);
    EXPECT_EQ(file.frameTicks(1), c_startTicks + 400000);
    EXPECT_THROW(file.frame(3), std::out_of_range);
}

TEST(SerReader, RefusesHeadersThatDoNotDescribeTheirFile)
{
    SerFormat format;
    format.width = 4;
    format.height = 2;
    struct Case {
        const char* name;
        size_t at;       // a field's offset, or 0 to leave the header as written
        int32_t value;
        size_t fileSize; // bytes after the header
        const char* says;
    };
    const Case cases[] = {
        {"frames beyond the end", 38, 3, 2 * 16, "do not fit"},
        {"negative frame count", 38, -1, 0, "frame count"},
        {"no width", 26, 0, 0, "0 x 2"},
        {"17 bits a pixel", 34, 17, 0, "pixel depth"},
        {"huge frame", 26, 0x7fffffff, 16, "do not fit"},
        {"wrong magic", 3, 0x21212121, 16, "LUCAM-RECORDER"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = SerWriter::header(format, 1, 0, 0);
        for (size_t i = 0; i < 4; ++i)
            bytes[c.at + i] = static_cast<uint8_t>(static_cast<uint32_t>(c.value) >> (8 * i));
        bytes.resize(bytes.size() + c.fileSize);
        kvcapture::SerHeader header;
        const std::string error = kvcapture::SerHeader::parse(bytes.data(), bytes.size(), bytes.size(), header);
        EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
        EXPECT_THROW(kvcapture::SerFile::fromBytes(bytes), std::runtime_error) << c.name;
    }
    // Short of a header.
    kvcapture::SerHeader header;
    const std::vector<uint8_t> few(100);
    EXPECT_FALSE(kvcapture::SerHeader::parse(few.data(), few.size(), few.size(), header).empty());
}

TEST(SerWriter, RecordingEndedWithoutCloseIsStillWholeUnderItsName)
{
    TempFolder folder;
    const std::string path = folder / "moon.ser";
    SerFormat format;
    format.width = 3;
    format.height = 1;
    format.bitDepth = 8;
    {
        SerWriter writer(path, format);
        const uint8_t pixels[3] = {1, 2, 3};
        writer.addFrame(pixels, 3, c_start);
    }
    const std::vector<uint8_t> bytes = readBytes(path);
    ASSERT_EQ(bytes.size(), 178u + 3 + 8);
    EXPECT_EQ(read32(bytes, 38), 1);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"moon.ser"});
}

TEST(SerWriter, RefusesWhatNoSerFileHolds)
{
    TempFolder folder;
    SerFormat format;
    format.width = 4;
    format.height = 2;
    format.bitDepth = 17;
    EXPECT_THROW(SerWriter(folder / "a.ser", format), std::invalid_argument);
    format.bitDepth = 16;
    format.height = 0;
    EXPECT_THROW(SerWriter(folder / "b.ser", format), std::invalid_argument);
    format.height = 2;
    SerWriter writer(folder / "c.ser", format);
    const std::vector<uint8_t> shortFrame(15);
    EXPECT_THROW(writer.addFrame(shortFrame.data(), shortFrame.size(), c_start), std::invalid_argument);
    EXPECT_EQ(writer.frames(), 0u);
    // Nothing but the recording was left behind by the refused ones.
    EXPECT_EQ(folder.names().size(), 1u);
}

TEST(SerWriter, NeverReplacesAFileOfItsName)
{
    TempFolder folder;
    const std::string path = folder / "saturn.ser";
    std::ofstream(path) << "earlier";
    SerFormat format;
    format.width = 1;
    format.height = 1;
    SerWriter writer(path, format);
    const uint16_t pixel = 7;
    writer.addFrame(&pixel, 2, c_start);
    EXPECT_FALSE(writer.close());
    EXPECT_EQ(readBytes(path).size(), 7u);
    ASSERT_TRUE(writer.nameAs(folder / "saturn-2.ser"));
    EXPECT_EQ(readBytes(folder / "saturn-2.ser").size(), 178u + 2 + 8);
    EXPECT_EQ(folder.names(), (std::vector<std::string>{"saturn-2.ser", "saturn.ser"}));
}

} // namespace
