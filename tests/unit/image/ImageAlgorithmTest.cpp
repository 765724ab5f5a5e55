/*
 * Tests ImageAlgorithmSubframe and ImageAlgorithmSoftwareBin, which turn a camera readout into the
 * user's subframe by cropping, binning or both, on the plain Image interface and through the
 * ImageExt wrapper. One table checks each argument check, its text and its order against both
 * algorithms. Reference loops for the subframe and the binning are then compared with the
 * algorithms on random geometries, with separate tests for 8-bit readouts, clipping and averaging,
 * edge blocks and reads past the buffer. imageOf and pixelsOf move pixels into and out of an Image
 * with fixed gain and exposure, so metadata carried through can be checked.
 */
#include "unit/image/AlgorithmFrames.h"
#include "image/ImageAlgorithmSoftwareBin.h"
#include "image/ImageAlgorithmSubframe.h"
#include "image/ImageMetadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kv;
using kvtest::AlgorithmFrames;
using kvtest::frame;

namespace {

// The fixed gain and exposure let tests see them copied into the result's metadata.
ImagePtr imageOf(std::vector<uint16_t> pixels, float gain = 1.5f, float exposure = 2.5f)
{
    auto image = std::make_shared<Image>();
    image->setBuffer(ImageBuffer::newBuffer(pixels.data(), pixels.size()));
    TImageMetadata m;
    m.eGain = gain;
    m.exposureDuration = exposure;
    image->setMetadata(m);
    return image;
}

std::vector<uint16_t> pixelsOf(const ImagePtr& image)
{
    const ImageBufferPtr b = image->getBuffer();
    return std::vector<uint16_t>(b->data, b->data + b->length);
}

std::vector<uint16_t> randomPixels(std::mt19937& rng, size_t count, uint16_t maximum = 65535)
{
    std::uniform_int_distribution<int> value(0, maximum);
    std::vector<uint16_t> pixels(count);
    for (auto& p : pixels)
        p = uint16_t(value(rng));
    return pixels;
}

// Returns the invalid_argument text, or "no failure"; any other exception type propagates and
// fails the test.
template <typename Algorithm>
std::string failureOf(AlgorithmFrames& frames, const ImagePtr& image)
{
    Algorithm algorithm(frames);
    try {
        algorithm.process(image);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "no failure";
}

// --- Validation ----------------------------------------------------------------

enum class Input { Good, NoImage, NoBuffer, NoContents };

struct ValidationCase {
    const char* name;
    TSubframe source;
    TSubframe target;
    Input input;
    const char* text;
};

// A valid pair, an 8 x 6 readout binned to 4 x 3 at 2x2; each case breaks one field of it.
const TSubframe c_src = frame(0, 0, 8, 6);
const TSubframe c_dst = frame(0, 0, 4, 3, 2, 2);

// Copy of f with one int field, named by member pointer, replaced.
TSubframe with(TSubframe f, int TSubframe::*field, int value)
{
    f.*field = value;
    return f;
}

// "wider" with left 1, width 4 and bin 2 needs (1+4)*2 = 10 columns of an 8-wide source, and
// "taller" needs (1+3)*2 = 8 of 6 rows. "x not a multiple" asks for bin 3 over a source bin of 2.
const std::vector<ValidationCase> c_validationCases = {
    {"no image", c_src, c_dst, Input::NoImage, "source image cannot be null"},
    {"no buffer", c_src, c_dst, Input::NoBuffer, "source image buffer cannot be null"},
    {"no pixels", c_src, c_dst, Input::NoContents, "source image buffer contents cannot be null"},
    {"source top", with(c_src, &TSubframe::top, -1), c_dst, Input::Good, "source top must be >=0"},
    {"source left", with(c_src, &TSubframe::left, -1), c_dst, Input::Good, "source left must be >=0"},
    {"source width", with(c_src, &TSubframe::width, 0), c_dst, Input::Good, "source width must be >0"},
    {"source height", with(c_src, &TSubframe::height, 0), c_dst, Input::Good, "source height must be >0"},
    {"source binX", with(c_src, &TSubframe::binX, 0), c_dst, Input::Good, "source binX must be >0"},
    {"source binY", with(c_src, &TSubframe::binY, 0), c_dst, Input::Good, "source binY must be >0"},
    {"target top", c_src, with(c_dst, &TSubframe::top, -1), Input::Good, "target top must be >=0"},
    {"target left", c_src, with(c_dst, &TSubframe::left, -1), Input::Good, "target left must be >=0"},
    {"target width", c_src, with(c_dst, &TSubframe::width, 0), Input::Good, "target width must be >0"},
    {"target height", c_src, with(c_dst, &TSubframe::height, 0), Input::Good, "target height must be >0"},
    {"target binX", c_src, with(c_dst, &TSubframe::binX, 0), Input::Good, "target binX must be >0"},
    {"target binY", c_src, with(c_dst, &TSubframe::binY, 0), Input::Good, "target binY must be >0"},
    {"wider", c_src, frame(1, 0, 4, 3, 2, 2), Input::Good, "target subframe wider than source"},
    {"taller", c_src, frame(0, 1, 4, 3, 2, 2), Input::Good, "target subframe taller than source"},
    {"x-binning below", frame(0, 0, 8, 6, 2, 1), frame(0, 0, 4, 3, 1, 2), Input::Good,
     "target x-binning must be greater or equal to source subframe."},
    {"y-binning below", frame(0, 0, 8, 6, 1, 2), frame(0, 0, 4, 3, 2, 1), Input::Good,
     "target y-binning must be greater or equal to source subframe."},
    {"x not a multiple", frame(0, 0, 8, 6, 2, 1), frame(0, 0, 4, 2, 3, 2), Input::Good,
     "target subframe's x-binning must be an integer multiple of the source subframe's x-binning"},
    {"y not a multiple", frame(0, 0, 8, 6, 1, 2), frame(0, 0, 4, 3, 2, 3), Input::Good,
     "target subframe's y-binning must be an integer multiple of the source subframe's y-binning"},
    // Order: the source before the target, the extent before the binning.
    {"source before target", with(c_src, &TSubframe::width, 0), with(c_dst, &TSubframe::top, -1), Input::Good,
     "source width must be >0"},
    {"zero source binning is not divided by", with(c_src, &TSubframe::binX, 0), frame(0, 0, 4, 3, 3, 2),
     Input::Good, "source binX must be >0"},
    {"wider before binning", frame(0, 0, 8, 6, 2, 1), frame(0, 0, 8, 3, 3, 2), Input::Good,
     "target subframe wider than source"},
    {"wider before taller", c_src, frame(1, 1, 4, 3, 2, 2), Input::Good, "target subframe wider than source"},
    // Products of large fields must not wrap into a pass.
    {"huge target", c_src, frame(0, 0, 2147483647, 3, 2147483647, 2), Input::Good,
     "target subframe wider than source"},
};

// NoBuffer is an Image without a buffer and NoContents one with an empty ImageBuffer; Good is 48
// pixels, the 8 x 6 readout.
ImagePtr inputFor(Input input)
{
    switch (input) {
    case Input::NoImage:
        return nullptr;
    case Input::NoBuffer:
        return std::make_shared<Image>();
    case Input::NoContents: {
        auto image = std::make_shared<Image>();
        image->setBuffer(std::make_shared<ImageBuffer>());
        return image;
    }
    case Input::Good:
        break;
    }
    return imageOf(std::vector<uint16_t>(48, 1));
}

TEST(ImageAlgorithmValidation, EachCheckAndItsTextInOrder)
{
    for (const auto& c : c_validationCases) {
        SCOPED_TRACE(c.name);
        AlgorithmFrames frames;
        frames.camera = c.source;
        frames.user = c.target;
        EXPECT_EQ(failureOf<ImageAlgorithmSubframe>(frames, inputFor(c.input)), c.text);
        EXPECT_EQ(failureOf<ImageAlgorithmSoftwareBin>(frames, inputFor(c.input)), c.text);
        // Readout mode 7, an 8-bit mode, must neither skip nor reorder the checks.
        frames.readoutMode = 7;
        EXPECT_EQ(failureOf<ImageAlgorithmSubframe>(frames, inputFor(c.input)), c.text);
    }
}

// Equal binning passes the shared checks; only SoftwareBin refuses it.
TEST(ImageAlgorithmValidation, SoftwareBinRefusesEqualBinning)
{
    AlgorithmFrames frames;
    frames.camera = frame(0, 0, 8, 6, 2, 2);
    frames.user = frame(0, 0, 4, 3, 2, 2);
    EXPECT_EQ(failureOf<ImageAlgorithmSoftwareBin>(frames, imageOf(std::vector<uint16_t>(48))),
              "target subframe's binning must not equal source subframe's binning");
}

// --- 8-bit readouts ------------------------------------------------------------

TEST(ImageAlgorithmSubframe, EightBitModes)
{
    // Of modes 0 to 11, only 6, 7 and 8 count as 8-bit.
    for (int mode = 0; mode < 12; ++mode)
        EXPECT_EQ(ImageAlgorithmSubframe::is8BitReadoutMode(mode), mode >= 6 && mode <= 8) << mode;
}

TEST(ImageAlgorithmSubframe, UpscaleTakesOneBytePerPixel)
{
    AlgorithmFrames frames;
    frames.camera = frame(0, 0, 4, 2);
    frames.user = frames.camera;
    frames.readoutMode = 7;
    // Each word holds two pixels, low byte first, so 0x0201 gives 1 then 2. Eight pixels use the
    // first four words; the buffer still has one word per pixel.
    const std::vector<uint16_t> packed = {0x0201, 0x0403, 0x0605, 0x0807, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    ImageAlgorithmSubframe algorithm(frames);
    const ImagePtr result = algorithm.process(imageOf(packed));
    EXPECT_EQ(pixelsOf(result), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(result->getMetadata().width, 4u);
    EXPECT_EQ(result->getMetadata().height, 2u);
    EXPECT_FLOAT_EQ(result->getMetadata().eGain, 1.5f);

    // Four words for eight pixels is refused.
    EXPECT_EQ(failureOf<ImageAlgorithmSubframe>(frames, imageOf({1, 2, 3, 4})),
              "target buffer must be half the size of the source buffer");
    // Mode 5 is not 8-bit, so the same words pass through unchanged.
    frames.readoutMode = 5;
    EXPECT_EQ(pixelsOf(ImageAlgorithmSubframe(frames).process(imageOf(packed))), packed);
}

// --- Software subframe ---------------------------------------------------------

TEST(ImageAlgorithmSubframe, CutsRowsAtTheTargetOffset)
{
    std::mt19937 rng(13);
    const auto source = randomPixels(rng, 100 * 100);
    AlgorithmFrames frames;
    frames.camera = frame(0, 0, 100, 100);
    // Both frames are unbinned, so offset 10,20 is in source pixels.
    frames.user = frame(10, 20, 50, 50);
    const ImagePtr result = ImageAlgorithmSubframe(frames).process(imageOf(source));
    const auto out = pixelsOf(result);
    ASSERT_EQ(out.size(), 2500u);
    for (int r = 0; r < 50; ++r)
        for (int c = 0; c < 50; ++c)
            ASSERT_EQ(out[size_t(r * 50 + c)], source[size_t((r + 20) * 100 + 10 + c)]) << r << "," << c;
    const TImageMetadata m = result->getMetadata();
    EXPECT_EQ(m.offsetX, 10u);
    EXPECT_EQ(m.offsetY, 20u);
    EXPECT_FLOAT_EQ(m.exposureDuration, 2.5f);
}

// The subframe as a plain loop, index by index.
std::vector<uint16_t> referenceSubframe(const std::vector<uint16_t>& src, const TSubframe& s, const TSubframe& t,
                                        ISensor::SoftwareBinningMode mode)
{
    // Output is t.width x t.height; src.at makes a reference read past the end throw instead of
    // passing.
    std::vector<uint16_t> out(size_t(t.width * t.height), 0);
    const int w = s.width;
    if (s.binX == t.binX && s.binY == t.binY) {
        // With equal binning the source offset is the target offset times its binning minus the
        // readout's offset: left 3 at bin 2 under readout left 4 starts at column 2.
        const int ox = t.left * t.binX - s.left;
        const int oy = t.top * t.binY - s.top;
        for (int r = 0; r < t.height; ++r)
            for (int c = 0; c < t.width; ++c)
                out[size_t(r * t.width + c)] = src.at(size_t((r + oy) * w + ox + c));
        return out;
    }
    // With different binning, blocks of fx x fy start at the buffer origin, and neither offset
    // moves them.
    const int fx = t.binX / s.binX;
    const int fy = t.binY / s.binY;
    for (int r = 0; r < t.height; ++r)
        for (int q = 0; q < t.width; ++q) {
            uint32_t sum = 0;
            for (int i = 0; i < fx; ++i)
                for (int j = 0; j < fy; ++j)
                    sum += src.at(size_t((r * fy + j) * w + q * fx + i));
            out[size_t(r * t.width + q)] =
                uint16_t(mode == ISensor::Average ? sum / uint32_t(fx * fy) : std::min<uint32_t>(sum, 65535));
        }
    return out;
}

TEST(ImageAlgorithmSubframe, MatchesThePlainLoopOnRandomGeometries)
{
    std::mt19937 rng(2026);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    int binned = 0;
    for (int round = 0; round < 400; ++round) {
        // Source binning is 1 or 2 per axis. Every third round keeps the target binning equal; the
        // others multiply it by fx and fy, never both 1.
        const int sbx = pick(1, 2), sby = pick(1, 2);
        const TSubframe s = frame(pick(0, 5), pick(0, 5), pick(4, 40), pick(4, 30), sbx, sby);
        const bool same = round % 3 == 0;
        const int fx = same ? 1 : pick(1, 4);
        const int fy = same ? 1 : (fx == 1 ? pick(2, 4) : pick(1, 4));
        const int tbx = sbx * fx, tby = sby * fy;
        // Inside the readout in both the binned and the offset sense.
        int tw, th, tl, tt;
        if (same) {
            // Offsets in source pixels are left x binning minus the readout's left.
            const int lo = (s.left + tbx - 1) / tbx, up = (s.top + tby - 1) / tby;
            tw = pick(1, s.width - (lo * tbx - s.left));
            th = pick(1, s.height - (up * tby - s.top));
            tl = pick(lo, (s.width - tw + s.left) / tbx);
            tt = pick(up, (s.height - th + s.top) / tby);
        } else {
            tw = pick(1, std::max(1, s.width / fx));
            th = pick(1, std::max(1, s.height / fy));
            // Binned targets stay within the readout's far edge, measured in target units.
            tl = pick(0, std::max(0, ((s.width + s.left) * sbx) / tbx - tw));
            tt = pick(0, std::max(0, ((s.height + s.top) * sby) / tby - th));
        }
        const TSubframe t = frame(tl, tt, tw, th, tbx, tby);
        binned += same ? 0 : 1;
        for (auto mode : {ISensor::SumAndClip, ISensor::Average}) {
            AlgorithmFrames frames;
            frames.camera = s;
            frames.user = t;
            frames.mode = mode;
            // Bright frames make the sums clip.
            const auto src = randomPixels(rng, size_t(s.width * s.height), round % 2 ? 65535 : 300);
            SCOPED_TRACE(round);
            ASSERT_EQ(pixelsOf(ImageAlgorithmSubframe(frames).process(imageOf(src))),
                      referenceSubframe(src, s, t, mode));
        }
    }
    // Makes sure the random picks took the binned path in over 100 rounds.
    EXPECT_GT(binned, 100);
}

TEST(ImageAlgorithmSubframe, BinsTwoByTwoFromTheOrigin)
{
    AlgorithmFrames frames;
    frames.camera = frame(0, 0, 4, 2);
    frames.user = frame(1, 0, 1, 1, 2, 2);
    // The left block of 40000s sums to 160000, which clips to 65535 and averages to 40000. Target
    // left 1 does not shift the block from the origin.
    const std::vector<uint16_t> src = {40000, 40000, 1, 1, 40000, 40000, 1, 1};
    EXPECT_EQ(pixelsOf(ImageAlgorithmSubframe(frames).process(imageOf(src))), std::vector<uint16_t>{65535});
    frames.mode = ISensor::Average;
    EXPECT_EQ(pixelsOf(ImageAlgorithmSubframe(frames).process(imageOf(src))), std::vector<uint16_t>{40000});
}

// Subframes the checks let through but whose reads fall outside the buffer.
TEST(ImageAlgorithmSubframe, ReadsOutsideTheBufferAreRefused)
{
    struct Case {
        const char* name;
        TSubframe source;
        TSubframe target;
        size_t pixels;
    };
    // With 99 pixels, rows 5 to 9 need index 99. Target left 0 under readout left 5 is a source
    // offset of -5. Seven 2-wide blocks in a 10-wide row reach column 13, so row 9 reads index 103
    // of 100.
    const std::vector<Case> cases = {
        {"same binning, buffer shorter than its rows", frame(0, 0, 10, 10), frame(0, 5, 10, 5), 99},
        {"same binning, target left of the readout", frame(5, 0, 10, 10), frame(0, 0, 5, 5), 100},
        {"binned, buffer shorter than the blocks", frame(0, 0, 10, 10), frame(0, 0, 5, 5, 2, 2), 99},
        // Blocks start at the origin, so a readout's left margin lets the last row run past the end.
        {"binned, readout with a left margin", frame(5, 0, 10, 10), frame(0, 0, 7, 5, 2, 2), 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AlgorithmFrames frames;
        frames.camera = c.source;
        frames.user = c.target;
        ImageAlgorithmSubframe algorithm(frames);
        try {
            algorithm.process(imageOf(std::vector<uint16_t>(c.pixels, 7)));
            ADD_FAILURE() << "no failure";
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ(e.what(), "An index was out of range reframing the image");
        }
    }
}

// --- Software binning ----------------------------------------------------------

// The binning as the plain loop of its description.
std::vector<uint16_t> referenceBin(const std::vector<uint16_t>& src, const TSubframe& s, const TSubframe& t,
                                   ISensor::SoftwareBinningMode mode)
{
    // Walks blocks from the origin. Edge blocks are clipped at W and H, but Average still divides
    // by the full fx*fy, and the walk stops once t.width blocks of a row or t.height rows are
    // written.
    std::vector<uint16_t> out(size_t(t.width * t.height), 0);
    const int fx = t.binX / s.binX, fy = t.binY / s.binY, W = s.width, H = s.height;
    int v = 0, y = 0;
    while (y < H) {
        int u = 0, x = 0;
        while (x < W) {
            uint32_t sum = 0;
            for (int row = y; row < std::min(y + fy, H); ++row)
                for (int col = x; col < std::min(x + fx, W); ++col)
                    sum += src.at(size_t(W * row + col));
            if (mode == ISensor::Average)
                sum /= uint32_t(fx * fy);
            out.at(size_t(t.width * v + u)) = uint16_t(std::min<uint32_t>(sum, 65535));
            if (++u >= t.width)
                break;
            x += fx;
        }
        if (++v >= t.height)
            break;
        y += fy;
    }
    return out;
}

TEST(ImageAlgorithmSoftwareBin, MatchesThePlainLoopOnRandomGeometries)
{
    std::mt19937 rng(455);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int round = 0; round < 400; ++round) {
        const int sbx = pick(1, 2), sby = pick(1, 2);
        const TSubframe s = frame(pick(0, 4), pick(0, 4), pick(1, 37), pick(1, 29), sbx, sby);
        int fx = pick(1, 5), fy = pick(1, 5);
        if (fx == 1 && fy == 1)
            fx = 2;
        const int tbx = sbx * fx, tby = sby * fy;
        // Targets from well inside the readout to as large as the checks allow.
        const int maxW = std::max(1, ((s.width + s.left) * sbx) / tbx), maxH = std::max(1, ((s.height + s.top) * sby) / tby);
        // Skips readouts too small for even one target pixel, which the checks would refuse.
        if ((s.width + s.left) * sbx < tbx || (s.height + s.top) * sby < tby)
            continue;
        const int tw = pick(1, maxW), th = pick(1, maxH);
        const TSubframe t = frame(pick(0, maxW - tw), pick(0, maxH - th), tw, th, tbx, tby);
        for (auto mode : {ISensor::SumAndClip, ISensor::Average}) {
            AlgorithmFrames frames;
            frames.camera = s;
            frames.user = t;
            frames.mode = mode;
            const auto src = randomPixels(rng, size_t(s.width * s.height), round % 2 ? 65535 : 200);
            SCOPED_TRACE(round);
            const ImagePtr result = ImageAlgorithmSoftwareBin(frames).process(imageOf(src));
            ASSERT_EQ(pixelsOf(result), referenceBin(src, s, t, mode));
            ASSERT_EQ(result->getMetadata().binX, uint32_t(tbx));
            ASSERT_EQ(result->getMetadata().width, uint32_t(tw));
        }
    }
}

TEST(ImageAlgorithmSoftwareBin, ClippedEdgeBlockIsStillDividedByTheFullBlock)
{
    // 5 x 4 at left 1 into 3 x 2 binned 2 x 2: the third block holds only column 4.
    AlgorithmFrames frames;
    frames.camera = frame(1, 0, 5, 4);
    frames.user = frame(0, 0, 3, 2, 2, 2);
    frames.mode = ISensor::Average;
    std::vector<uint16_t> src(20);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint16_t(8 * (i + 1));
    const auto out = pixelsOf(ImageAlgorithmSoftwareBin(frames).process(imageOf(src)));
    // Rows 0-1 of column 4: 40 + 80; rows 2-3: 120 + 160.
    EXPECT_EQ(out[2], (40 + 80) / 4);
    EXPECT_EQ(out[5], (120 + 160) / 4);
    // The first block is whole: columns 0-1 of rows 0-1.
    EXPECT_EQ(out[0], (8 + 16 + 48 + 56) / 4);
}

// Blocks of equal pixels average to that pixel for every block size, powers of two or not.
TEST(ImageAlgorithmSoftwareBin, AverageOfEqualPixelsIsExact)
{
    for (int f : {2, 3, 5, 7, 16, 31}) {
        for (uint16_t value : {uint16_t(0), uint16_t(1), uint16_t(9), uint16_t(40961), uint16_t(65534), uint16_t(65535)}) {
            AlgorithmFrames frames;
            frames.camera = frame(0, 0, f * 3, f);
            frames.user = frame(0, 0, 3, 1, f, f);
            frames.mode = ISensor::Average;
            std::vector<uint16_t> src(size_t(f * f * 3), value);
            // One pixel lowered by one makes the block average value - 1/(f*f), which truncates to
            // value - 1. The largest sum, 961 x 65535, stays within 32 bits.
            src[0] = uint16_t(value ? value - 1 : 0);
            const auto out = pixelsOf(ImageAlgorithmSoftwareBin(frames).process(imageOf(src)));
            EXPECT_EQ(out, (std::vector<uint16_t>{uint16_t(value ? value - 1 : 0), value, value}))
                << f << " " << value;
        }
    }
}

TEST(ImageAlgorithmSoftwareBin, BufferShorterThanTheReadoutIsRefused)
{
    AlgorithmFrames frames;
    frames.camera = frame(0, 0, 10, 10);
    frames.user = frame(0, 0, 5, 5, 2, 2);
    ImageAlgorithmSoftwareBin algorithm(frames);
    try {
        // 99 pixels for a 10 x 10 readout; the last block read needs index 99.
        algorithm.process(imageOf(std::vector<uint16_t>(99, 1)));
        ADD_FAILURE() << "no failure";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "An index was out of range binning the image");
    }
}

// --- The ImageExt wrapper ------------------------------------------------------

TEST(ImageAlgorithmWrapper, GivesANewImageWithARecordOfTheResult)
{
    AlgorithmFrames frames;
    frames.camera = frame(0, 0, 4, 4);
    frames.user = frame(0, 0, 2, 2, 2, 2);
    std::vector<uint16_t> src(16, 3);
    auto input = std::make_shared<ImageExt>(ImageBuffer::newBuffer(src.data(), src.size()));
    const auto start = ImageExt::TimePoint(std::chrono::seconds(1700000000));
    input->setStartTimestamp(start, false);

    // Each algorithm on the ImageExt path: a null input gives a null output. Otherwise the result
    // is a new one-layer image of 2x2 sums, 4 x 3 = 12, with the input's start time and an
    // expStartOffset flag of true, although the input set it false. The input's pixels stay
    // untouched.
    const std::vector<std::function<ImageExtPtr(ImageExtPtr)>> algorithms = {
        [&](ImageExtPtr i) { return ImageAlgorithmSoftwareBin(frames).process(i); },
        [&](ImageExtPtr i) { return ImageAlgorithmSubframe(frames).process(i); },
    };
    for (const auto& run : algorithms) {
        EXPECT_EQ(run(nullptr), nullptr);
        const ImageExtPtr out = run(input);
        ASSERT_NE(out, nullptr);
        EXPECT_NE(out, input);
        EXPECT_EQ(pixelsOf(out), std::vector<uint16_t>(4, 12));
        EXPECT_EQ(out->getLayerCount(), 1u);
        EXPECT_EQ(out->getMetadata().width, 2u);
        EXPECT_EQ(out->getMetadata().height, 2u);
        EXPECT_EQ(out->getStartTimestamp(), start);
        EXPECT_TRUE(out->getUseExpStartOffset());
        EXPECT_EQ(pixelsOf(input), src);
    }
}

} // namespace
