/*
 * Checks the GSENSE4040 descrambler by scrambling known frames with the simulator's scrambler and
 * expecting process() to restore them. It covers one and two layers, with and without overscan,
 * and several readout modes. gsenseImage builds an ImageExt whose V2 record holds equal layers,
 * and sensor4040 builds the matching sensor context; each test pairs the two, constructs the
 * descrambler from the context and calls process. Further tests cover how the first values spread
 * over both layers, software binning of a subframe with its dark column scaled, the exception type
 * and text of each refused input, and when useOverscan asks the camera.
 */
#include "firmware/GsenseScrambler.h"
#include "image/ImageAlgorithm4040Descrambler.h"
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

// Row width of every frame here. The 4095 in the invalid cases is one short of it and not a
// multiple of 8.
constexpr uint32_t c_columns = 4096;

// Every layer gets the same size, and binX sets both binning fields. The dark column differs per
// layer, 100 for layer 0 and 120 for layer 1, so a test can tell which layer's value came through.
ImageExtPtr gsenseImage(const std::vector<uint16_t>& pixels, uint32_t layers, uint32_t width, uint32_t height,
                        uint32_t binX = 1)
{
    auto image = std::make_shared<ImageExt>(ImageBuffer::newBuffer(pixels.data(), pixels.size()));
    auto record = std::make_shared<TImageMetadataV2>();
    TImageMetadataV2::TLayerMetadataList list;
    for (uint32_t i = 0; i < layers; ++i) {
        kv::TLayerMetadata layer;
        layer.width = width;
        layer.height = height;
        layer.binX = binX;
        layer.binY = binX;
        layer.darkCol = 100 + 20 * i;
        list.push_back(TImageMetadataV2::TLayerMetadata(layer));
    }
    record->setLayers(list);
    image->setImageMetadata(record);
    return image;
}

std::vector<uint16_t> randomPixels(size_t count, uint32_t seed)
{
    // A fixed seed makes each round-trip frame reproducible; the round-trip test passes 13 plus
    // the layer count.
    std::mt19937 rng(seed);
    // Leaves values free for the overscan columns.
    std::uniform_int_distribution<int> value(0, 60000);
    std::vector<uint16_t> pixels(count);
    for (auto& p : pixels)
        p = uint16_t(value(rng));
    return pixels;
}

// The camera window and the user window are the same rows x 4096 frame. Without a subframe, the
// round-trip test expects the image back unbinned and in place.
AlgorithmFrames sensor4040(uint32_t rows, bool overscan, uint32_t readoutMode)
{
    AlgorithmFrames ctx;
    ctx.pixelsX = c_columns;
    ctx.overscan = overscan ? 1 : 0;
    ctx.readoutMode = readoutMode;
    ctx.camera = frame(0, 0, int(c_columns), int(rows));
    ctx.user = ctx.camera;
    return ctx;
}

// One round-trip case; what names it in gtest output through PrintTo and ByWhat.
struct RoundTrip {
    const char* what;
    unsigned layers;
    bool overscan;
    unsigned readoutMode;
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const RoundTrip& c, std::ostream* out)
{
    *out << c.what;
}

class Descrambler4040RoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(Descrambler4040RoundTrip, RestoresThePlainFramePixelForPixel)
{
    const RoundTrip c = GetParam();
    const unsigned rows = 5;
    // The plain frame is the random image plus overscan values distinct from image pixels, so a
    // misplaced overscan column changes the comparison. It is scrambled for geometry g and wrapped
    // with the input width of 4096.
    const auto g = kvsim::GsenseGeometry::gsense4040(rows, c.layers, c.overscan, c.readoutMode);
    const std::vector<uint16_t> image = randomPixels(size_t(c.layers) * rows * c_columns, 13 + c.layers);
    const std::vector<uint16_t> plain = kvsim::withOverscan(g, image, kvsim::OverscanValues::DistinctFromImage);
    ImageExtPtr img = gsenseImage(kvsim::scrambleGsense(g, plain), c.layers, c_columns, rows);

    AlgorithmFrames ctx = sensor4040(rows, c.overscan, c.readoutMode);
    ImageAlgorithm4040Descrambler descrambler(ctx);
    ImageExtPtr out = descrambler.process(img);

    // Descrambling reuses the given image. The buffer may be longer than the plain frame, so only
    // its first plain.size() values are compared.
    ASSERT_EQ(out, img);
    const ImageBufferPtr b = out->getBuffer();
    ASSERT_GE(b->length, plain.size());
    EXPECT_EQ(std::vector<uint16_t>(b->data, b->data + plain.size()), plain);
    // Each layer's width must become the geometry's plain row width, not the 4096 the input record
    // claimed.
    for (uint32_t i = 0; i < c.layers; ++i) {
        EXPECT_EQ(out->getLayerMetadata(i).width, g.plainRowWidth()) << "layer " << i;
        EXPECT_EQ(out->getLayerMetadata(i).height, rows) << "layer " << i;
    }
}

// Both layer counts with and without overscan, plus readout modes 2 and 3, each instance named
// from its what field.
INSTANTIATE_TEST_SUITE_P(LayersOverscanModes, Descrambler4040RoundTrip,
                         ::testing::Values(RoundTrip{"one layer", 1, false, 0},
                                           RoundTrip{"one layer with overscan", 1, true, 0},
                                           RoundTrip{"one layer with overscan in mode 2", 1, true, 2},
                                           RoundTrip{"one layer in mode 2", 1, false, 2},
                                           RoundTrip{"two layers", 2, false, 0},
                                           RoundTrip{"two layers with overscan", 2, true, 0},
                                           RoundTrip{"two layers with overscan in mode 2", 2, true, 2},
                                           RoundTrip{"two layers in mode 3", 2, false, 3}),
                         kvtest::ByWhat());

TEST(Descrambler4040, FirstSixteenValuesOfATwoLayerFrameSpreadOverBothLayers)
{
    // Two one-row layers, zero except for the values 0 to 15 at the start of the scrambled stream.
    std::vector<uint16_t> in(size_t(2) * c_columns, 0);
    for (uint16_t v = 0; v < 16; ++v)
        in[v] = v;
    AlgorithmFrames ctx = sensor4040(1, false, 0);
    ImageAlgorithm4040Descrambler descrambler(ctx);
    ImageExtPtr out = descrambler.process(gsenseImage(in, 2, c_columns, 1));
    const uint16_t* p = out->getBuffer()->data;
    // Values 0 to 7 land 512 columns apart in layer 0, and 8 to 15 at the same columns of layer 1,
    // which starts at 4096. For example, value 3 sits at index 1536 and value 11 at 4096 + 1536 =
    // 5632.
    for (uint16_t b = 0; b < 8; ++b) {
        EXPECT_EQ(p[512 * b], b);
        EXPECT_EQ(p[c_columns + 512 * b], b + 8);
    }
}

TEST(Descrambler4040, SubframeBinsEachLayerAndKeepsItsDarkColumn)
{
    const uint32_t rows = 4;
    std::vector<uint16_t> plain(size_t(2) * rows * c_columns);
    for (size_t i = 0; i < plain.size(); ++i)
        plain[i] = uint16_t(i % 1000);
    const auto g = kvsim::GsenseGeometry::gsense4040(rows, 2, false);
    AlgorithmFrames ctx = sensor4040(rows, false, 0);
    ctx.mode = ISensor::Average;
    // The user window starts at binned column 100, which is source column 200, and is 8 wide and 2
    // tall at 2x2 with averaging.
    ctx.user = frame(100, 0, 8, 2, 2, 2);
    ImageExtPtr img = gsenseImage(kvsim::scrambleGsense(g, plain), 2, c_columns, rows);
    ImageAlgorithm4040Descrambler descrambler(ctx);
    ImageExtPtr out = descrambler.process(img);

    // Binning yields a new image holding 8 x 2 pixels for each of the two layers, 32 in all.
    ASSERT_NE(out, img);
    ASSERT_EQ(out->getBuffer()->length, size_t(8 * 2 * 2));
    const uint16_t* p = out->getBuffer()->data;
    for (size_t layer = 0; layer < 2; ++layer) {
        const size_t lo = layer * rows * c_columns;
        // The first output pixel of a layer is the 2x2 block at columns 200-201 of its rows 0-1,
        // averaged by a right shift of two. Layer 1's output starts at index 16.
        const uint32_t sum = plain[lo + 200] + plain[lo + 201] + plain[lo + c_columns + 200] +
                             plain[lo + c_columns + 201];
        EXPECT_EQ(p[layer * 16], sum >> 2) << "layer " << layer;
        const kv::TLayerMetadata meta = out->getLayerMetadata(uint32_t(layer));
        EXPECT_EQ(meta.width, 8u);
        EXPECT_EQ(meta.height, 2u);
        EXPECT_EQ(meta.binX, 2u);
        EXPECT_EQ(meta.binY, 2u);
        // The dark column is halved with the binning: 100 becomes 50 for layer 0 and 120 becomes
        // 60 for layer 1.
        EXPECT_EQ(meta.darkCol, (100u + 20u * layer) >> 1) << "layer " << layer;
    }
}

// setup either changes the default context or replaces the image. outOfRange picks the exception
// type expected, text is the exact message, and direct1x1 calls process_1x1 instead of process.
struct Invalid {
    const char* name;
    std::function<void(AlgorithmFrames&, ImageExtPtr&)> setup;
    bool outOfRange;
    const char* text;
    bool direct1x1 = false;
};

TEST(Descrambler4040, RefusesBadInputsWithClearTexts)
{
    // The default is a valid one-layer image of two 4096-wide rows. For "right of the row", binned
    // start 2040 is source column 4080, and 10 binned columns need 20 source columns, reaching
    // 4100 of 4096.
    const std::vector<Invalid> cases = {
        {"no record", [](AlgorithmFrames&, ImageExtPtr& img) { img->setImageMetadata(nullptr); }, false,
         "Image did not contain V2 metadata"},
        {"V1 record",
         [](AlgorithmFrames&, ImageExtPtr& img) { img->setImageMetadata(std::make_shared<TImageMetadataV1>()); },
         false, "Image did not contain V2 metadata"},
        {"three layers",
         [](AlgorithmFrames&, ImageExtPtr& img) {
             img = gsenseImage(std::vector<uint16_t>(3 * c_columns), 3, c_columns, 1);
         },
         false, "Invalid number of layers in the image"},
        {"camera binned 2x2",
         [](AlgorithmFrames&, ImageExtPtr& img) {
             // A 2x2 camera binning has its own message; any other factor, such as 3x3, gets the
             // general binning text.
             img = gsenseImage(std::vector<uint16_t>(c_columns), 1, c_columns, 1, 2);
         },
         false, "GSENSE4040 images binned 2x2 by the camera are not supported"},
        {"camera binned 3x3",
         [](AlgorithmFrames&, ImageExtPtr& img) {
             img = gsenseImage(std::vector<uint16_t>(c_columns), 1, c_columns, 1, 3);
         },
         false, "Image was an unsupported binning (expected 1x1 or 2x2)"},
        {"V1 record to process_1x1",
         [](AlgorithmFrames&, ImageExtPtr& img) { img->setImageMetadata(std::make_shared<TImageMetadataV1>()); },
         false, "Metadata version was not compatible with this algorithm", true},
        {"sensor width", [](AlgorithmFrames& ctx, ImageExtPtr&) { ctx.pixelsX = 4095; }, false,
         "Sensor width must be a positive multiple of 8"},
        {"binned camera subframe",
         [](AlgorithmFrames& ctx, ImageExtPtr&) {
             // The camera binned the readout while the user asks for software binning on top of
             // it.
             ctx.camera.binX = 2;
             ctx.user = frame(0, 0, 16, 1, 2, 2);
         },
         false, "Software binning needs an unbinned camera subframe, but the camera binned it 2x"},
        {"buffer shorter than the rows",
         [](AlgorithmFrames&, ImageExtPtr& img) {
             // One pixel short of the two rows the record claims.
             img = gsenseImage(std::vector<uint16_t>(2 * c_columns - 1), 1, c_columns, 2);
         },
         true, "The image buffer is shorter than its metadata claims"},
        {"subframe right of the row",
         [](AlgorithmFrames& ctx, ImageExtPtr&) { ctx.user = frame(2040, 0, 10, 1, 2, 2); }, true,
         "The subframe lies outside the image buffer"},
        {"subframe below the layer",
         [](AlgorithmFrames& ctx, ImageExtPtr&) { ctx.user = frame(0, 0, 4, 2, 2, 2); }, true,
         "The subframe lies outside the image buffer"},
    };
    for (const Invalid& c : cases) {
        AlgorithmFrames ctx = sensor4040(2, false, 0);
        ImageExtPtr img = gsenseImage(std::vector<uint16_t>(2 * c_columns, 7), 1, c_columns, 2);
        // Only this case needs a three-row layer, so that the two binned rows it asks for, four
        // source rows, overrun by exactly one.
        if (std::string(c.name) == "subframe below the layer")
            img = gsenseImage(std::vector<uint16_t>(3 * c_columns, 7), 1, c_columns, 3);
        c.setup(ctx, img);
        ImageAlgorithm4040Descrambler descrambler(ctx);
        // Both exception types are caught, so a message thrown as the wrong type fails on the
        // outOfRange flag instead of leaving the loop.
        try {
            if (c.direct1x1)
                descrambler.process_1x1(img);
            else
                descrambler.process(img);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(c.outOfRange) << c.name;
            EXPECT_STREQ(e.what(), c.text) << c.name;
        } catch (const std::invalid_argument& e) {
            EXPECT_FALSE(c.outOfRange) << c.name;
            EXPECT_STREQ(e.what(), c.text) << c.name;
        }
    }
}

TEST(Descrambler4040, OldImageInterfaceIsRefused)
{
    AlgorithmFrames ctx = sensor4040(1, false, 0);
    ImageAlgorithm4040Descrambler descrambler(ctx);
    // The plain ImagePtr overload is refused with logic_error; a null pointer is enough to show
    // it.
    EXPECT_THROW(descrambler.process(ImagePtr()), std::logic_error);
}

} // namespace

namespace {

// Overscan is read from the sensor as last known, or asked of the camera first.
TEST(Descrambler4040, UseOverscanAsksTheCameraOnlyWhenToldTo)
{
    // settingQueries counts camera queries and must be 1 only when sync is true. The result
    // follows frames.overscan either way.
    for (const int overscan : {0, 1}) {
        for (const bool sync : {false, true}) {
            SCOPED_TRACE("overscan " + std::to_string(overscan) + (sync ? ", asked of the camera" : ""));
            AlgorithmFrames frames;
            frames.overscan = overscan;
            ImageAlgorithm4040Descrambler descrambler(frames);
            EXPECT_EQ(descrambler.useOverscan(sync), overscan != 0);
            EXPECT_EQ(frames.settingQueries, sync ? 1 : 0);
        }
    }
}

} // namespace
