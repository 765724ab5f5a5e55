/*
 * Checks scrambleGsense, which reorders a plain frame (layers stacked, each row followed by its
 * overscan) into the order the camera delivers it. It also covers the geometry check and pixel
 * counts the scrambler relies on, and withOverscan, which builds plain frames with overscan
 * samples. Small hand-ordered frames pin down the exact order, and full-width geometries check
 * where each channel starts and the frame sizes. Property tests over many geometries check that
 * each pixel is sent once and stays in its row, and that overscan values survive scrambling. Bad
 * geometries and wrongly sized buffers must throw std::invalid_argument.
 */
#include "firmware/GsenseScrambler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

using namespace kvsim;

namespace {

using Pixels = std::vector<uint16_t>;

// Builds a geometry field by field, including shapes narrower than a real sensor that the factory
// functions do not make. discarded is the value written into dropped overscan slots.
GsenseGeometry narrow(GsenseModel model, unsigned columns, unsigned rows, unsigned layers, bool overscan = false,
                      unsigned mode = 0, uint16_t discarded = 0)
{
    GsenseGeometry g;
    g.model = model;
    g.columns = columns;
    g.rows = rows;
    g.layers = layers;
    g.overscan = overscan;
    g.readoutMode = mode;
    g.discarded = discarded;
    return g;
}

// Consecutive values from first, wrapping past 65535 because the elements are uint16_t.
Pixels range(uint16_t first, unsigned count)
{
    Pixels p(count);
    std::iota(p.begin(), p.end(), first);
    return p;
}

// Concatenates the parts in order.
Pixels cat(std::initializer_list<Pixels> parts)
{
    Pixels all;
    for (const Pixels& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

const auto G4040 = GsenseModel::Gsense4040;
const auto G2020 = GsenseModel::Gsense2020;

// Frames small enough to order by hand: each channel reads columns/channels
// adjacent columns, one sample per channel per step.
struct Golden {
    const char* name;
    GsenseGeometry geometry;
    // plain is the input in layer-major order, and delivered is the exact output expected.
    Pixels plain;
    Pixels delivered;
};

TEST(GsenseScrambler, HandMadeFramesInDeliveryOrder)
{
    // d16 is the 16 dropped samples that follow each layer's kept overscan, holding the 9999
    // discarded value these cases use.
    const Pixels d16(16, 9999);
    // With 16 columns over 8 channels, each channel holds 2 columns, so the first step sends every
    // channel's first column (0, 2 ... 14) and the second step the rest. With two layers, row 0
    // high goes out, then row 0 low, before row 1. With overscan, each layer's 16 kept samples
    // follow the image of both layers. For one layer in mode 2 the dropped 16 come before the kept
    // 16; otherwise they come after.
    const std::vector<Golden> cases = {
        {"4040 one layer, two columns per channel", narrow(G4040, 16, 1, 1), range(0, 16),
         {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
        {"4040 two layers, high and low samples side by side", narrow(G4040, 8, 2, 2),
         cat({range(10, 8), range(20, 8), range(30, 8), range(40, 8)}),
         cat({range(10, 8), range(30, 8), range(20, 8), range(40, 8)})},
        {"4040 two layers with overscan", narrow(G4040, 8, 1, 2, true, 0, 9999),
         cat({range(0, 8), range(100, 16), range(200, 8), range(300, 16)}),
         cat({range(0, 8), range(200, 8), range(100, 16), d16, range(300, 16), d16})},
        {"4040 two layers with overscan, mode 2", narrow(G4040, 8, 1, 2, true, 2, 9999),
         cat({range(0, 8), range(100, 16), range(200, 8), range(300, 16)}),
         cat({range(0, 8), range(200, 8), range(100, 16), d16, range(300, 16), d16})},
        {"4040 one layer with overscan, mode 0", narrow(G4040, 8, 2, 1, true, 0, 9999),
         cat({range(0, 8), range(100, 16), range(10, 8), range(200, 16)}),
         cat({range(0, 8), range(100, 16), d16, range(10, 8), range(200, 16), d16})},
        {"4040 one layer with overscan, mode 1", narrow(G4040, 8, 1, 1, true, 1, 9999),
         cat({range(0, 8), range(100, 16)}), cat({range(0, 8), range(100, 16), d16})},
        {"4040 one layer with overscan, mode 2 sends the kept half second", narrow(G4040, 8, 2, 1, true, 2, 9999),
         cat({range(0, 8), range(100, 16), range(10, 8), range(200, 16)}),
         cat({range(0, 8), d16, range(100, 16), range(10, 8), d16, range(200, 16)})},
        {"2020 one layer, two columns per channel", narrow(G2020, 8, 1, 1), range(0, 8),
         {0, 2, 4, 6, 1, 3, 5, 7}},
        {"2020 two layers", narrow(G2020, 4, 2, 2), cat({range(0, 4), range(4, 4), range(10, 4), range(14, 4)}),
         {0, 1, 2, 3, 10, 11, 12, 13, 4, 5, 6, 7, 14, 15, 16, 17}},
        {"2020 two layers, two columns per channel", narrow(G2020, 8, 1, 2), cat({range(0, 8), range(10, 8)}),
         {0, 2, 4, 6, 10, 12, 14, 16, 1, 3, 5, 7, 11, 13, 15, 17}},
    };
    for (const Golden& c : cases) {
        SCOPED_TRACE(c.name);
        // Checks the case itself first, so a miscounted plain frame fails here instead of as a
        // confusing order mismatch.
        ASSERT_EQ(c.plain.size(), c.geometry.plainPixels());
        EXPECT_EQ(scrambleGsense(c.geometry, c.plain), c.delivered);
    }
}

// Full rows: channel b reads columns 512*b onwards.
TEST(GsenseScrambler, FullRowsStartWithColumnZeroOfEachChannel)
{
    {
        // 4096 columns over 8 channels give 512 each, so channel b starts at column 512b. The low
        // layer's row 0 starts at 4096 because one row without overscan is 4096 wide.
        const auto g = GsenseGeometry::gsense4040(1, 2, false);
        Pixels plain(g.plainPixels(), 60000);
        for (unsigned b = 0; b < 8; ++b) {
            plain[512 * b] = uint16_t(b);             // high row 0
            plain[4096 + 512 * b] = uint16_t(8 + b);  // low row 0
        }
        const Pixels out = scrambleGsense(g, plain);
        // The first step sends column 0 of every high channel and then of every low one, so the
        // markers arrive as 0 to 15 and filler follows.
        EXPECT_EQ(Pixels(out.begin(), out.begin() + 16), range(0, 16));
        EXPECT_EQ(out[16], 60000);
    }
    {
        // 2048 columns over 4 channels again put channel b at column 512b; columns 512b and 512b +
        // 1 go out in the first two steps.
        const auto g = GsenseGeometry::gsense2020(1, 1);
        Pixels plain(g.plainPixels(), 60000);
        for (unsigned b = 0; b < 4; ++b) {
            plain[512 * b] = uint16_t(b);
            plain[512 * b + 1] = uint16_t(4 + b);
        }
        const Pixels out = scrambleGsense(g, plain);
        EXPECT_EQ(Pixels(out.begin(), out.begin() + 8), range(0, 8));
    }
    {
        // The last sample of a 4040 one-layer row is channel 7's last column.
        const auto g = GsenseGeometry::gsense4040(1, 1, true, 2);
        // withOverscan appends 16 bias samples of 50000 to the row, and the last one is changed to
        // 50015 to mark the end of the kept half.
        Pixels plain = withOverscan(g, range(0, 4096), OverscanValues::Bias, 50000);
        plain[4096 + 15] = 50015;
        const Pixels out = scrambleGsense(g, plain);
        ASSERT_EQ(out.size(), 4096u + 32u);
        EXPECT_EQ(out[4095], 4095);
        // In mode 2 with one layer, the 16 dropped samples come first and read 0 here; the kept
        // half fills 4112 to 4127.
        EXPECT_EQ(out[4096 + 15], 0);   // dropped half first in mode 2
        EXPECT_EQ(out[4096 + 16], 50000);
        EXPECT_EQ(out[4096 + 31], 50015);
    }
}

struct Shape {
    GsenseGeometry geometry;
    size_t plain;
    size_t delivered;
};

TEST(GsenseScrambler, GeometriesTheCamerasRead)
{
    // Sizes are layers * rows * row width. Plain rows carry 16 overscan samples and delivered rows
    // 32 (16 kept, 16 dropped), so the narrow 8-column, 3-row, 2-layer case gives 2 * 3 * 24 plain
    // and 3 * 2 * 40 delivered.
    const std::vector<Shape> shapes = {
        {GsenseGeometry::gsense4040(4096, 2, false), 2u * 4096 * 4096, 2u * 4096 * 4096},
        {GsenseGeometry::gsense4040(4096, 2, true), 2u * 4096 * 4112, 2u * 4096 * 4128},
        {GsenseGeometry::gsense4040(4096, 1, true, 2), 4096u * 4112, 4096u * 4128},
        {GsenseGeometry::gsense4040(10, 1, false), 10u * 4096, 10u * 4096},
        {GsenseGeometry::gsense2020(2048, 2), 2u * 2048 * 2048, 2u * 2048 * 2048},
        {GsenseGeometry::gsense2020(7, 1), 7u * 2048, 7u * 2048},
        {narrow(G4040, 8, 3, 2, true), 2u * 3 * 24, 3u * 2 * 40},
        {narrow(G2020, 4, 1, 1), 4u, 4u},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(::testing::Message() << s.geometry.columns << " x " << s.geometry.rows << " x "
                                          << s.geometry.layers << " overscan " << s.geometry.overscan);
        EXPECT_NO_THROW(checkGsenseGeometry(s.geometry));
        EXPECT_EQ(s.geometry.plainPixels(), s.plain);
        EXPECT_EQ(s.geometry.scrambledPixels(), s.delivered);
    }
}

TEST(GsenseScrambler, RefusesGeometriesTheCamerasCannotRead)
{
    // Layers must be 1 or 2, rows and columns nonzero, and columns a multiple of the channel count
    // and no wider than the sensor. Only the Gsense4040 may carry overscan.
    const std::vector<GsenseGeometry> bad = {
        GsenseGeometry::gsense4040(16, 0, false),
        GsenseGeometry::gsense4040(16, 3, false),
        GsenseGeometry::gsense4040(0, 1, false),
        GsenseGeometry::gsense2020(0, 2),
        narrow(G4040, 0, 1, 1),
        narrow(G4040, 12, 1, 1),     // not a multiple of 8 channels
        narrow(G2020, 6, 1, 1),      // not a multiple of 4 channels
        narrow(G4040, 4104, 1, 1),   // wider than the sensor
        narrow(G2020, 2052, 1, 1),
        narrow(G2020, 8, 1, 1, true),   // the GSENSE2020 sends no overscan
    };
    for (const GsenseGeometry& g : bad) {
        SCOPED_TRACE(::testing::Message() << g.columns << " x " << g.rows << " x " << g.layers);
        EXPECT_THROW(checkGsenseGeometry(g), std::invalid_argument);
        EXPECT_THROW(scrambleGsense(g, Pixels(8)), std::invalid_argument);
    }
}

TEST(GsenseScrambler, RefusesBuffersOfTheWrongSize)
{
    const auto g = narrow(G4040, 8, 2, 2, true);
    const Pixels plain(g.plainPixels());
    Pixels out(g.scrambledPixels());
    EXPECT_THROW(scrambleGsense(g, Pixels(g.plainPixels() - 1)), std::invalid_argument);
    EXPECT_THROW(scrambleGsense(g, Pixels(g.plainPixels() + 1)), std::invalid_argument);
    // The pointer form checks the output length and rejects a null output pointer.
    EXPECT_THROW(scrambleGsense(g, plain.data(), plain.size(), out.data(), out.size() - 1), std::invalid_argument);
    EXPECT_THROW(scrambleGsense(g, plain.data(), plain.size(), nullptr, out.size()), std::invalid_argument);
    // withOverscan expects the image without overscan, layers * rows * columns pixels, so a buffer
    // already at plain size is refused.
    EXPECT_THROW(withOverscan(g, Pixels(g.plainPixels()), OverscanValues::Bias), std::invalid_argument);
    EXPECT_NO_THROW(scrambleGsense(g, plain.data(), plain.size(), out.data(), out.size()));
}

// Builds 28 geometries. For each layer count there is every mode with and without overscan, in a
// 64-column Gsense4040 and a full-width 2-row one, plus a narrow and a full 2020 without overscan.
// discarded is 65535 so that a dropped sample never equals a pixel index.
std::vector<GsenseGeometry> propertyGeometries()
{
    std::vector<GsenseGeometry> all;
    for (unsigned layers : {1u, 2u}) {
        for (unsigned mode : {0u, 1u, 2u})
            for (bool overscan : {false, true}) {
                all.push_back(narrow(G4040, 64, 5, layers, overscan, mode, 65535));
                all.push_back(GsenseGeometry::gsense4040(2, layers, overscan, mode));
                all.back().discarded = 65535;
            }
        all.push_back(narrow(G2020, 32, 6, layers, false, 0, 65535));
        all.push_back(GsenseGeometry::gsense2020(3, layers));
        all.back().discarded = 65535;
    }
    return all;
}

// Every plain pixel, overscan included, is sent exactly once; the rest are the
// dropped overscan samples.
TEST(GsenseScrambler, SendsEveryPixelExactlyOnce)
{
    for (const GsenseGeometry& g : propertyGeometries()) {
        SCOPED_TRACE(::testing::Message() << g.columns << " x " << g.rows << " x " << g.layers << " overscan "
                                          << g.overscan << " mode " << g.readoutMode);
        // Pixel indices are used as values, so the frame must stay below 65535, the discarded
        // marker, for each value to identify exactly one plain pixel.
        ASSERT_LT(g.plainPixels(), 65535u);
        const Pixels plain = range(0, unsigned(g.plainPixels()));   // each pixel its own value
        const Pixels out = scrambleGsense(g, plain);
        ASSERT_EQ(out.size(), g.scrambledPixels());
        std::vector<unsigned> seen(plain.size(), 0);
        size_t dropped = 0;
        for (uint16_t v : out) {
            if (v == g.discarded)
                ++dropped;
            else
                ++seen.at(v);
        }
        EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](unsigned n) { return n == 1; }));
        // Each overscanned row drops 16 samples per layer.
        EXPECT_EQ(dropped, g.overscan ? size_t(g.rows) * g.layers * 16 : 0u);
        // Every delivered row carries only that sensor row's pixels.
        const size_t layerSize = size_t(g.rows) * g.plainRowWidth();
        for (unsigned k = 0; k < g.rows; ++k)
            for (size_t n = 0; n < g.scrambledRowLength(); ++n) {
                const uint16_t v = out[k * g.scrambledRowLength() + n];
                if (v != g.discarded) {
                    // v % layerSize removes the layer offset, and dividing by the plain row width
                    // gives the sensor row the pixel came from.
                    EXPECT_EQ((v % layerSize) / g.plainRowWidth(), k);
                }
            }
    }
}

TEST(GsenseScrambler, OverscanValuesCanDifferFromEveryImageValue)
{
    // A fixed seed keeps the random images reproducible.
    std::mt19937 random(7);
    for (const GsenseGeometry& g : propertyGeometries()) {
        if (!g.overscan)
            continue;
        SCOPED_TRACE(::testing::Message() << g.columns << " x " << g.layers << " mode " << g.readoutMode);
        Pixels image(size_t(g.layers) * g.rows * g.columns);
        std::uniform_int_distribution<unsigned> value(0, 65535);
        for (uint16_t& p : image)
            p = uint16_t(value(random));
        const std::set<uint16_t> imageValues(image.begin(), image.end());

        // DistinctFromImage picks overscan values absent from the image, with no two neighbours
        // equal, so each one can be traced in the output.
        const Pixels plain = withOverscan(g, image, OverscanValues::DistinctFromImage);
        ASSERT_EQ(plain.size(), g.plainPixels());
        const unsigned w = g.plainRowWidth();
        for (size_t row = 0; row < size_t(g.layers) * g.rows; ++row) {
            EXPECT_TRUE(std::equal(image.begin() + row * g.columns, image.begin() + (row + 1) * g.columns,
                                   plain.begin() + row * w));
            for (unsigned j = 0; j < 16; ++j) {
                EXPECT_EQ(imageValues.count(plain[row * w + g.columns + j]), 0u);
                if (j > 0) {
                    EXPECT_NE(plain[row * w + g.columns + j], plain[row * w + g.columns + j - 1]);
                }
            }
        }
        // The delivered frame keeps those values where the overscan goes.
        const Pixels out = scrambleGsense(g, plain);
        // Start of the last delivered row. Each layer's 32 overscan slots follow both layers'
        // image pixels, and the kept 16 shift by 16 when one layer in mode 2 puts the dropped half
        // first.
        const size_t rowStart = g.scrambledRowLength() * (g.rows - 1);
        const unsigned kept = g.layers == 1 && g.readoutMode == 2 ? 16 : 0;
        for (unsigned l = 0; l < g.layers; ++l)
            for (unsigned j = 0; j < 16; ++j)
                EXPECT_EQ(out[rowStart + size_t(g.layers) * g.columns + 32 * l + kept + j],
                          plain[(size_t(l) * g.rows + g.rows - 1) * w + g.columns + j]);
    }
}

TEST(GsenseScrambler, BiasOverscanAndImagesUsingEveryValue)
{
    const auto g = narrow(G4040, 8, 1, 1, true);
    const Pixels plain = withOverscan(g, range(0, 8), OverscanValues::Bias, 333);
    EXPECT_EQ(plain, cat({range(0, 8), Pixels(16, 333)}));

    GsenseGeometry full = GsenseGeometry::gsense4040(16, 1, true);
    Pixels image(size_t(16) * 4096);
    // 16 rows of 4096 make 65536 pixels, so the wrapping iota uses every uint16_t value and leaves
    // none for distinct overscan; Bias needs no free value.
    std::iota(image.begin(), image.end(), 0);   // wraps: all 65536 values
    EXPECT_THROW(withOverscan(full, image, OverscanValues::DistinctFromImage), std::invalid_argument);
    EXPECT_NO_THROW(withOverscan(full, image, OverscanValues::Bias));

    full.overscan = false;
    // Without overscan there is nothing to add, and the image comes back unchanged.
    EXPECT_EQ(withOverscan(full, image, OverscanValues::DistinctFromImage), image);
}

} // namespace
