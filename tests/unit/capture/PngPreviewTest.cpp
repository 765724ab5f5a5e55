#include "capture/PngPreview.h"

#include "unit/capture/PngCheck.h"
#include "unit/capture/TempFolder.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace {

using capturetest::TempFolder;
using kvcapture::ImagePlanes;
using kvcapture::PngPreview;

// A sky of 1000 with a little noise and one bright square star at (x, y).
std::vector<uint16_t> sky(uint32_t width, uint32_t height, uint32_t x, uint32_t y)
{
    std::vector<uint16_t> pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint16_t>(1000 + (i * 2654435761u >> 13) % 40);
    for (uint32_t dy = 0; dy < 8; ++dy)
        for (uint32_t dx = 0; dx < 8; ++dx)
            pixels[static_cast<size_t>(y + dy) * width + x + dx] = 30000;
    return pixels;
}

TEST(PngPreview, WritesAStretchedGreyImageThatDecodes)
{
    TempFolder folder;
    const std::vector<uint16_t> pixels = sky(120, 80, 40, 24);
    const std::string path = folder / "preview.png";
    PngPreview::write(path, ImagePlanes{pixels.data(), 120, 80, 1}, std::nullopt);
    const pngtest::Decoded png = pngtest::decode(path);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.width, 120u);
    EXPECT_EQ(png.height, 80u);
    EXPECT_EQ(png.channels, 1u);
    const std::set<uint8_t> shown(png.pixels.begin(), png.pixels.end());
    EXPECT_GT(shown.size(), 10u) << "the sky's noise shows";
    EXPECT_EQ(png.pixels[static_cast<size_t>(28) * 120 + 44], 255) << "the star is white";
    EXPECT_LT(png.pixels[0], 160) << "the sky is dark";
    // A newer preview replaces the older one.
    const std::vector<uint16_t> flat(120 * 80, 7);
    PngPreview::write(path, ImagePlanes{flat.data(), 120, 80, 1}, std::nullopt);
    EXPECT_EQ(pngtest::decode(path).pixels[0], 128);
    EXPECT_EQ(folder.names(), std::vector<std::string>{"preview.png"});
}

// Each 2 x 2 cell of a colour sensor is one RGB pixel, its colours where the
// pattern puts them: a frame red on the left and blue on the right shows so.
TEST(PngPreview, DebayersColourSensors)
{
    const uint32_t width = 64, height = 32;
    for (const std::string pattern : {"RGGB", "BGGR", "GRBG", "GBRG"}) {
        SCOPED_TRACE(pattern);
        const size_t red = pattern.find('R');
        const size_t blue = pattern.find('B');
        std::vector<uint16_t> pixels(static_cast<size_t>(width) * height);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                const size_t inCell = (y % 2) * 2 + x % 2;
                const bool left = x < width / 2;
                const bool lit = (left && inCell == red) || (!left && inCell == blue);
                pixels[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(lit ? 20000 : 500 + (x * 7 + y * 3) % 50);
            }
        }
        const PngPreview::Raster raster = PngPreview::render(ImagePlanes{pixels.data(), width, height, 1}, pattern);
        ASSERT_EQ(raster.channels, 3u);
        ASSERT_EQ(raster.width, width / 2);
        ASSERT_EQ(raster.height, height / 2);
        // Channel c of the left and the right half.
        auto mean = [&](int channel, bool left) {
            double sum = 0;
            for (uint32_t y = 0; y < raster.height; ++y)
                for (uint32_t x = left ? 0 : raster.width / 2; x < (left ? raster.width / 2 : raster.width); ++x)
                    sum += raster.pixels[(static_cast<size_t>(y) * raster.width + x) * 3 + static_cast<size_t>(channel)];
            return sum / (raster.height * raster.width / 2);
        };
        EXPECT_GT(mean(0, true), mean(0, false) + 100) << "red on the left";
        EXPECT_GT(mean(2, false), mean(2, true) + 100) << "blue on the right";
    }
}

TEST(PngPreview, ScalesLargeFramesDown)
{
    struct Case {
        uint32_t width, height, longest;
        uint32_t outWidth, outHeight;
    } cases[] = {
        {1000, 200, 250, 250, 50}, {1001, 10, 500, 334, 4}, {300, 200, 2048, 300, 200}, {40, 3000, 100, 2, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const std::vector<uint16_t> pixels = sky(c.width, c.height, 0, 0);
        const auto raster = PngPreview::render(ImagePlanes{pixels.data(), c.width, c.height, 1}, std::nullopt, c.longest);
        EXPECT_EQ(raster.width, c.outWidth);
        EXPECT_EQ(raster.height, c.outHeight);
        EXPECT_LE(std::max(raster.width, raster.height), c.longest);
        EXPECT_FALSE(PngPreview::encode(raster).empty());
    }
}

} // namespace
