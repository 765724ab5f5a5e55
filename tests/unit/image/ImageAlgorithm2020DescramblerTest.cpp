/*
 * Tests ImageAlgorithm2020Descrambler on GSENSE2020 frames built in memory. A plain frame of
 * random or patterned values is scrambled by scrambleGsense, wrapped with V2 layer metadata, and
 * run through process with a scratch buffer. Round trips must restore the plain pixels. A 2×2
 * binned user subframe must crop and sum each layer and rewrite that layer's metadata. Each bad
 * input must throw one fixed exception type and text. The context is an AlgorithmFrames whose
 * camera and user subframes cover the full 2048-column rows.
 */
#include "firmware/GsenseScrambler.h"
#include "image/ImageAlgorithm2020Descrambler.h"
#include "image/ImageMetadata.h"
#include "TableNames.h"
#include "unit/image/AlgorithmFrames.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace kv;
using kvtest::AlgorithmFrames;
using kvtest::frame;

namespace {

constexpr uint32_t c_columns = 2048;

// Builds an image over the given pixels with one V2 layer record per layer: 2048 wide, of the
// given height and binned binX in both axes. darkCol differs per layer (64, 72, ...), so a test
// can tell each layer's record was rewritten on its own.
ImageExtPtr gsenseImage(const std::vector<uint16_t>& pixels, uint32_t layers, uint32_t height, uint32_t binX = 1)
{
    auto image = std::make_shared<ImageExt>(ImageBuffer::newBuffer(pixels.data(), pixels.size()));
    auto record = std::make_shared<TImageMetadataV2>();
    TImageMetadataV2::TLayerMetadataList list;
    for (uint32_t i = 0; i < layers; ++i) {
        kv::TLayerMetadata layer;
        layer.width = c_columns;
        layer.height = height;
        layer.binX = binX;
        layer.binY = binX;
        layer.darkCol = 64 + 8 * i;
        list.push_back(TImageMetadataV2::TLayerMetadata(layer));
    }
    record->setLayers(list);
    image->setImageMetadata(record);
    return image;
}

AlgorithmFrames sensor2020(uint32_t rows, uint32_t readoutMode)
{
    AlgorithmFrames ctx;
    ctx.pixelsX = c_columns;
    ctx.readoutMode = readoutMode;
    ctx.overscan = 1;    // the GSENSE2020 sends none, whatever the setting
    ctx.camera = frame(0, 0, int(c_columns), int(rows));
    ctx.user = ctx.camera;
    return ctx;
}

struct RoundTrip {
    const char* what;
    unsigned layers;
    unsigned readoutMode;
};

void PrintTo(const RoundTrip& c, std::ostream* out)
{
    *out << c.what;
}

// Runs one round trip per RoundTrip value; PrintTo names each instance by its text.
class Descrambler2020RoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(Descrambler2020RoundTrip, RestoresThePlainFramePixelForPixel)
{
    const RoundTrip c = GetParam();
    const unsigned rows = 3;
    const auto g = kvsim::GsenseGeometry::gsense2020(rows, c.layers);
    // The seed depends on the layer count, so every run repeats its values while each layer count
    // gets a different frame.
    std::mt19937 rng(29 + c.layers);
    std::uniform_int_distribution<int> value(0, 65535);
    std::vector<uint16_t> plain(g.plainPixels());
    for (auto& p : plain)
        p = uint16_t(value(rng));
    ImageExtPtr img = gsenseImage(kvsim::scrambleGsense(g, plain), c.layers, rows);

    AlgorithmFrames ctx = sensor2020(rows, c.readoutMode);
    ImageAlgorithm2020Descrambler descrambler(ctx);
    // The scratch buffer holds exactly as many pixels as the plain frame.
    descrambler.setScratchBuffer(ImageBuffer::newBuffer(plain.size()));
    ImageExtPtr out = descrambler.process(img);

    // process hands back the same image object, with the descrambled pixels in its buffer.
    ASSERT_EQ(out, img);
    const ImageBufferPtr b = out->getBuffer();
    ASSERT_GE(b->length, plain.size());
    // Only the first plain.size() values are compared, since the buffer may be longer.
    EXPECT_EQ(std::vector<uint16_t>(b->data, b->data + plain.size()), plain);
}

INSTANTIATE_TEST_SUITE_P(LayersModes, Descrambler2020RoundTrip,
                         ::testing::Values(RoundTrip{"one layer", 1, 0}, RoundTrip{"one layer in mode 2", 1, 2},
                                           RoundTrip{"two layers", 2, 0}, RoundTrip{"two layers in mode 2", 2, 2},
                                           RoundTrip{"two layers in mode 5", 2, 5}),
                         kvtest::ByWhat());

TEST(Descrambler2020, FirstEightValuesOfAOneLayerFrameFillTwoColumnsOfEachChannel)
{
    // One row: the values 0 to 7 at the start, zero after.
    std::vector<uint16_t> in(c_columns, 0);
    for (uint16_t v = 0; v < 8; ++v)
        in[v] = v;
    AlgorithmFrames ctx = sensor2020(1, 0);
    ImageAlgorithm2020Descrambler descrambler(ctx);
    descrambler.setScratchBuffer(ImageBuffer::newBuffer(c_columns));
    ImageExtPtr out = descrambler.process(gsenseImage(in, 1, 1));
    const uint16_t* p = out->getBuffer()->data;
    // Value v lands in channel v % 4, whose columns start every 512, at column v / 4. So 0 to 3
    // sit at columns 0, 512, 1024 and 1536, and 4 to 7 sit one column to the right.
    for (uint16_t b = 0; b < 4; ++b) {
        EXPECT_EQ(p[512 * b], b);
        EXPECT_EQ(p[512 * b + 1], b + 4);
    }
}

TEST(Descrambler2020, SubframeSwapsTheBuffersTwiceAndBinsEachLayer)
{
    const uint32_t rows = 4;
    const auto g = kvsim::GsenseGeometry::gsense2020(rows, 2);
    std::vector<uint16_t> plain(g.plainPixels());
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint16_t(i % 977);
    ImageExtPtr img = gsenseImage(kvsim::scrambleGsense(g, plain), 2, rows);
    const uint16_t* readInto = img->getBuffer()->data;
    AlgorithmFrames ctx = sensor2020(rows, 0);
    // A user subframe at binned column 100, 8 wide and 2 high, binned 2×2. Its first output pixel
    // sums plain rows 0 and 1 at columns 200 and 201, and each layer yields 8 × 2 = 16 values. All
    // values stay below 977, so four of them never reach the clip.
    ctx.user = frame(100, 0, 8, 2, 2, 2);
    ImageAlgorithm2020Descrambler descrambler(ctx);
    descrambler.setScratchBuffer(ImageBuffer::newBuffer(plain.size()));
    const uint16_t* scratch = descrambler.getScratchBuffer()->data;

    ImageExtPtr out = descrambler.process(img);

    ASSERT_EQ(out, img);
    // Both data pointers are unchanged: swapping the two buffers twice leaves each where it began.
    EXPECT_EQ(out->getBuffer()->data, readInto);
    EXPECT_EQ(descrambler.getScratchBuffer()->data, scratch);
    const uint16_t* p = out->getBuffer()->data;
    for (size_t layer = 0; layer < 2; ++layer) {
        const size_t lo = layer * rows * c_columns;
        const uint32_t sum = plain[lo + 200] + plain[lo + 201] + plain[lo + c_columns + 200] +
                             plain[lo + c_columns + 201];
        EXPECT_EQ(p[layer * 16], sum) << "layer " << layer;
        const kv::TLayerMetadata meta = out->getLayerMetadata(uint32_t(layer));
        EXPECT_EQ(meta.width, 8u);
        EXPECT_EQ(meta.height, 2u);
        EXPECT_EQ(meta.binX, 2u);
        // darkCol halves with 2× binning: 64 becomes 32 and 72 becomes 36.
        EXPECT_EQ(meta.darkCol, (64u + 8u * layer) >> 1) << "layer " << layer;
    }
}

struct Invalid {
    const char* name;
    std::function<void(AlgorithmFrames&, ImageExtPtr&, ImageAlgorithm2020Descrambler&)> setup;
    // kind names the catch clause that must see the exception.
    int kind;    // 0 invalid_argument, 1 out_of_range, 2 runtime_error
    const char* text;
};

TEST(Descrambler2020, RefusesBadInputsWithClearTexts)
{
    using D = ImageAlgorithm2020Descrambler;
    const std::vector<Invalid> cases = {
        {"V1 record",
         [](AlgorithmFrames&, ImageExtPtr& img, D&) { img->setImageMetadata(std::make_shared<TImageMetadataV1>()); },
         0, "Image did not contain V2 metadata"},
        {"three layers",
         [](AlgorithmFrames&, ImageExtPtr& img, D&) {
             img = gsenseImage(std::vector<uint16_t>(3 * c_columns), 3, 1);
         },
         0, "Invalid number of layers in the image"},
        {"camera binned 2x2",
         [](AlgorithmFrames&, ImageExtPtr& img, D&) { img = gsenseImage(std::vector<uint16_t>(c_columns), 1, 1, 2); },
         0, "Image was an unsupported binning (expected 1x1 or 2x2)"},
        {"no scratch buffer", [](AlgorithmFrames&, ImageExtPtr&, D& d) { d.setScratchBuffer(nullptr); }, 2,
         "Scratch buffer discarded before we were ready to use it"},
        {"scratch buffer too small",
         [](AlgorithmFrames&, ImageExtPtr&, D& d) { d.setScratchBuffer(ImageBuffer::newBuffer(c_columns)); }, 1,
         "The scratch buffer is smaller than the image"},
        {"buffer shorter than the rows",
         [](AlgorithmFrames&, ImageExtPtr& img, D&) {
             // One pixel short of two full rows of 2048.
             img = gsenseImage(std::vector<uint16_t>(2 * c_columns - 1), 1, 2);
         },
         1, "The image buffer is shorter than its metadata claims"},
        {"binned camera subframe",
         [](AlgorithmFrames& ctx, ImageExtPtr&, D&) {
             // A camera subframe binned 2× cannot be binned again in software.
             ctx.camera.binX = 2;
             ctx.user = frame(0, 0, 16, 1, 2, 2);
         },
         0, "Software binning needs an unbinned camera subframe, but the camera binned it 2x"},
        {"subframe right of the row",
         [](AlgorithmFrames& ctx, ImageExtPtr&, D&) { ctx.user = frame(1020, 0, 5, 1, 2, 2); }, 1,
         "The subframe lies outside the image buffer"},
    };
    for (const Invalid& c : cases) {
        // Each case starts from a valid one-layer frame of two rows, all 7s, with a scratch buffer
        // of matching size; setup then breaks one thing.
        AlgorithmFrames ctx = sensor2020(2, 0);
        ImageExtPtr img = gsenseImage(std::vector<uint16_t>(2 * c_columns, 7), 1, 2);
        ImageAlgorithm2020Descrambler descrambler(ctx);
        descrambler.setScratchBuffer(ImageBuffer::newBuffer(2 * c_columns));
        c.setup(ctx, img, descrambler);
        try {
            // If process returns without throwing, the case is recorded as a failure and the loop
            // goes on to the next case.
            descrambler.process(img);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(c.kind, 1) << c.name;
            EXPECT_STREQ(e.what(), c.text) << c.name;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(c.kind, 0) << c.name;
            EXPECT_STREQ(e.what(), c.text) << c.name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(c.kind, 2) << c.name;
            EXPECT_STREQ(e.what(), c.text) << c.name;
        }
    }
}

} // namespace
