/*
 * Tests ImageAlgorithm455, which crops a camera readout to the user subframe, can bin it square by
 * 2, 3 or 4, and writes the result back into the same ImageExt. reference455 restates the crop and
 * the binning as direct loops. Random geometries, rows cut short at the end of the buffer,
 * in-place versus new output buffers, refused binnings and subframes outside the buffers are each
 * checked against it or against exact exception texts. Each test builds AlgorithmFrames with a
 * camera frame and a user frame, constructs the algorithm from them, then processes a one-layer
 * readout.
 */
#include "image/ImageAlgorithm455.h"
#include "image/ImageMetadata.h"
#include "unit/image/AlgorithmFrames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kv;
using kvtest::AlgorithmFrames;
using kvtest::frame;

namespace {

// A readout as the camera sends it: one V2 layer as wide as the readout.
ImageExtPtr readout(const std::vector<uint16_t>& pixels, uint32_t width, uint32_t height)
{
    auto image = std::make_shared<ImageExt>(ImageBuffer::newBuffer(pixels.data(), pixels.size()));
    auto record = std::make_shared<TImageMetadataV2>();
    kv::TLayerMetadata layer;
    layer.width = width;
    layer.height = height;
    layer.binX = 1;
    layer.binY = 1;
    layer.darkCol = 77;
    record->setLayers({TImageMetadataV2::TLayerMetadata(layer)});
    image->setImageMetadata(record);
    return image;
}

std::vector<uint16_t> firstPixels(const ImageExtPtr& image, size_t count)
{
    const ImageBufferPtr b = image->getBuffer();
    // Takes at most count pixels, fewer if the buffer is shorter, so a short result fails on its
    // length instead of being read past its end.
    return std::vector<uint16_t>(b->data, b->data + std::min(count, b->length));
}

// The reframing and binning as the plain loops of their description.
std::vector<uint16_t> reference455(const std::vector<uint16_t>& src, const TSubframe& k, const TSubframe& u,
                                   ISensor::SoftwareBinningMode mode)
{
    // Output is u.width x u.height; unbinned pixels whose source index falls past src stay zero.
    std::vector<uint16_t> out(size_t(u.width * u.height), 0);
    const int n = u.binX;
    if (n == 1) {
        for (int r = 0; r < u.height; ++r)
            for (int c = 0; c < u.width; ++c) {
                // Unbinned, the user offsets add to the camera margins in source pixels: k.left 2
                // and u.left 3 make column 0 read source column 5.
                const size_t at = size_t((k.top + u.top + r) * k.width + k.left + u.left + c);
                if (at < src.size())
                    out[size_t(r * u.width + c)] = src[at];
            }
        return out;
    }
    for (int y = 0; y < u.height; ++y)
        for (int x = 0; x < u.width; ++x) {
            // Binned, the user offsets are in binned units and scaled by n, while the camera
            // margins stay in source pixels. With n 2, k.left 1 and u.left 3, block 0 starts at
            // column 7.
            const int base = (u.top * n + k.top + y * n) * k.width + u.left * n + k.left + x * n;
            uint32_t sum = 0;
            for (int a = 0; a < n; ++a)
                for (int b = 0; b < n; ++b)
                    sum += src.at(size_t(base + a * k.width + b));
            // Average divides by n*n and truncates; both modes clamp to 65535, which only
            // SumAndClip can exceed.
            if (mode == ISensor::Average)
                sum /= uint32_t(n * n);
            out[size_t(y * u.width + x)] = uint16_t(std::min<uint32_t>(sum, 65535));
        }
    return out;
}

TEST(ImageAlgorithm455, MatchesThePlainLoopOnRandomGeometries)
{
    std::mt19937 rng(461);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 300; ++round) {
        // The binning factor cycles through 1, 2, 3 and 4 over the rounds.
        const int n = 1 + round % 4;
        // K: margins before the image area, the full readout width and height.
        const TSubframe k = frame(pick(0, 6), pick(0, 6), pick(20, 60), pick(20, 50));
        // Image area after the margins. The window is picked inside it in binned units, so every
        // block fits.
        const int areaW = k.width - k.left, areaH = k.height - k.top;
        const int uw = pick(1, areaW / n), uh = pick(1, areaH / n);
        const TSubframe u = frame(pick(0, areaW / n - uw), pick(0, areaH / n - uh), uw, uh, n, n);
        // Odd rounds use the full 16-bit range so SumAndClip sums clip; even rounds stay small.
        std::uniform_int_distribution<int> value(0, round % 2 ? 65535 : 1000);
        std::vector<uint16_t> src(size_t(k.width * k.height));
        for (auto& p : src)
            p = uint16_t(value(rng));
        for (auto mode : {ISensor::SumAndClip, ISensor::Average}) {
            SCOPED_TRACE(round);
            AlgorithmFrames frames;
            frames.camera = k;
            frames.user = u;
            frames.mode = mode;
            ImageAlgorithm455 algorithm(frames);
            const ImageExtPtr image = readout(src, uint32_t(k.width), uint32_t(k.height));
            // The same image comes back, resized to the user window.
            ASSERT_EQ(algorithm.process(image), image);
            ASSERT_EQ(image->getBuffer()->length, size_t(uw * uh));
            ASSERT_EQ(firstPixels(image, size_t(uw * uh)), reference455(src, k, u, mode));
            const kv::TLayerMetadata layer = image->getLayerMetadata(0);
            EXPECT_EQ(layer.width, uint32_t(uw));
            EXPECT_EQ(layer.height, uint32_t(uh));
            EXPECT_EQ(layer.binX, uint32_t(n));
            EXPECT_EQ(layer.binY, uint32_t(n));
            // Unlike the 4040 binning test, the dark column is carried through unchanged.
            EXPECT_EQ(layer.darkCol, 77u);
        }
    }
}

TEST(ImageAlgorithm455, AveragesFourPixelsByShifting)
{
    AlgorithmFrames frames;
    frames.camera = frame(0, 0, 2, 2);
    frames.user = frame(0, 0, 1, 1, 2, 2);
    frames.mode = ISensor::Average;
    ImageAlgorithm455 algorithm(frames);
    // 1+2+3+4 = 10, and 10 shifted right by two is 2.
    const ImageExtPtr image = readout({1, 2, 3, 4}, 2, 2);
    algorithm.process(image);
    EXPECT_EQ(image->getBuffer()->data[0], 2);
}

TEST(ImageAlgorithm455, OneByOneShortensRowsAtTheEndOfTheBuffer)
{
    AlgorithmFrames frames;
    frames.camera = frame(0, 0, 10, 10);
    frames.user = frame(5, 7, 5, 3);
    // Only 85 of the 100 readout pixels exist, holding 1 to 85, so the window's reads from index
    // 85 on have no source.
    std::vector<uint16_t> src(85);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint16_t(i + 1);
    ImageAlgorithm455 algorithm(frames);
    const ImageExtPtr image = readout(src, 10, 10);
    algorithm.process(image);
    // Row 7 is whole, row 8 ends after 0 pixels (index 85), row 9 is past the end.
    EXPECT_EQ(firstPixels(image, 15), (std::vector<uint16_t>{76, 77, 78, 79, 80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// A window inside the readout's rows is compacted in the frame itself; one
// that runs past a row (or a result longer than the buffer) gets its own.
TEST(ImageAlgorithm455, ReframesInPlaceOnlyWhereNoUnreadPixelIsOverwritten)
{
    // rowLength is the width put in the record, which can differ from the camera width; inPlace
    // says whether the output must keep the input's buffer.
    struct Case {
        const char* name;
        uint32_t rowLength;
        TSubframe user;
        size_t pixels;
        bool inPlace;
    };
    // Camera margins of 2 columns and 1 row in a 20 x 12 readout.
    const TSubframe k = frame(2, 1, 20, 12);
    // With rowLength 12, the window's columns 5 to 14 cross the row end. The short-buffer case
    // asks for 18 x 11 = 198 pixels from a 100-pixel buffer.
    const std::vector<Case> cases = {
        {"1x1 window inside the rows", 20, frame(3, 2, 10, 6), 240, true},
        {"1x1 window past a row of the record", 12, frame(3, 2, 10, 6), 240, false},
        {"1x1 result longer than a short buffer", 20, frame(0, 0, 18, 11), 100, false},
        {"2x2 inside the rows", 20, frame(1, 1, 5, 4, 2, 2), 240, true},
        {"4x4 inside the rows", 20, frame(0, 0, 4, 2, 4, 4), 240, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlgorithmFrames frames;
        frames.camera = k;
        frames.user = c.user;
        std::vector<uint16_t> src(c.pixels);
        for (size_t i = 0; i < src.size(); ++i)
            src[i] = uint16_t(i * 7 + 1);
        const ImageExtPtr image = readout(src, c.rowLength, 12);
        const uint16_t* before = image->getBuffer()->data;
        ImageAlgorithm455 algorithm(frames);
        algorithm.process(image);
        const size_t pixels = size_t(c.user.width * c.user.height);
        // Comparing data pointers tells in-place output from a new buffer.
        EXPECT_EQ(image->getBuffer()->data == before, c.inPlace);
        ASSERT_EQ(image->getBuffer()->length, pixels);
        // The binned reference strides by the camera width and the unbinned one by the record's
        // rowLength, which is what the test expects each path to use.
        if (c.user.binX > 1)
            EXPECT_EQ(firstPixels(image, pixels), reference455(src, k, c.user, ISensor::SumAndClip));
        else
            EXPECT_EQ(firstPixels(image, pixels),
                      reference455(src, frame(k.left, k.top, int(c.rowLength), 12), c.user, ISensor::SumAndClip));
    }
}

TEST(ImageAlgorithm455, RefusesWhatItCannotDo)
{
    struct Case {
        const char* name;
        TSubframe user;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"binning 5", frame(0, 0, 2, 2, 5, 5), "Unsupported binning factor: 5"},
        {"binning 2 x 1", frame(0, 0, 2, 2, 2, 1), "BC455 currently only supports square binning"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlgorithmFrames frames;
        frames.camera = frame(0, 0, 20, 20);
        frames.user = c.user;
        ImageAlgorithm455 algorithm(frames);
        try {
            algorithm.process(readout(std::vector<uint16_t>(400), 20, 20));
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    // The legacy Image overload throws runtime_error with its own text.
    AlgorithmFrames frames;
    frames.camera = frame(0, 0, 20, 20);
    frames.user = frames.camera;
    ImageAlgorithm455 algorithm(frames);
    try {
        algorithm.process(std::make_shared<Image>());
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Legacy version of ImageAlgorithm455::process() not supported");
    }
}

// Subframes whose reads or writes would leave the buffers.
TEST(ImageAlgorithm455, ReadsAndWritesOutsideTheBuffersAreRefused)
{
    struct Case {
        const char* name;
        TSubframe camera;     // when the algorithm is made
        TSubframe cameraNow;  // irrelevant to the scratch size already allocated
        TSubframe user;
        size_t pixels;
    };
    const TSubframe k = frame(2, 2, 20, 20);
    // In the 2x2 case, the last block's last pixel is row 19, column 19, which is index 399 of a
    // 399-pixel buffer. In the 3x3 case, the columns reach 22 of a 20-wide row. The scratch cases
    // ask for 400 or 121 pixels from a 4 x 4 camera frame fixed at construction.
    const std::vector<Case> cases = {
        {"2x2, buffer shorter than the last block", k, k, frame(0, 0, 9, 9, 2, 2), 399},
        {"3x3, subframe past the readout", k, k, frame(1, 0, 6, 6, 3, 3), 400},
        {"4x4, negative left", k, k, frame(-1, 0, 2, 2, 4, 4), 400},
        {"1x1, negative top", k, k, frame(0, -3, 2, 2), 400},
        {"1x1, more pixels than the scratch array", frame(0, 0, 4, 4), k, frame(0, 0, 20, 20), 400},
        {"2x2, more pixels than the scratch array", frame(0, 0, 4, 4), k, frame(0, 0, 11, 11, 2, 2), 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlgorithmFrames frames;
        frames.camera = c.camera;
        frames.user = c.user;
        ImageAlgorithm455 algorithm(frames);
        // The camera frame changes after construction, so the refusal must come from the sizes
        // taken when the algorithm was made.
        frames.camera = c.cameraNow;
        const ImageExtPtr image = readout(std::vector<uint16_t>(c.pixels, 9), 20, 20);
        try {
            algorithm.process(image);
            ADD_FAILURE() << "no failure";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "The subframe lies outside the image buffer");
        }
        // A refused call leaves the buffer at its original length.
        EXPECT_EQ(image->getBuffer()->length, c.pixels);
    }
}

} // namespace
