#include "capture/AutoStretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace {

using kvcapture::AutoStretch;

TEST(AutoStretch, MidtonesTransferKeepsItsFixedPoints)
{
    for (const double m : {0.01, 0.1, 0.25, 0.5, 0.9}) {
        EXPECT_DOUBLE_EQ(AutoStretch::mtf(m, 0.0), 0.0);
        EXPECT_DOUBLE_EQ(AutoStretch::mtf(m, 1.0), 1.0);
        EXPECT_NEAR(AutoStretch::mtf(m, m), 0.5, 1e-12);
    }
    // The balance that maps x to y maps y back to x.
    EXPECT_NEAR(AutoStretch::mtf(AutoStretch::mtf(0.25, 0.03), 0.03), 0.25, 1e-12);
}

// A dark sky with noise and a few faint and bright stars: the sky shows as
// dark grey, a star a few sigma above it stands out, bright stars are white.
TEST(AutoStretch, ShowsFaintStarsOverTheSky)
{
    std::mt19937 random(7);
    std::normal_distribution<double> noise(1000.0, 20.0);
    std::vector<uint16_t> pixels(200 * 200);
    for (auto& p : pixels)
        p = static_cast<uint16_t>(std::lround(noise(random)));
    pixels[500] = 1100;   // a faint star, 5 sigma
    pixels[900] = 40000;  // a bright one
    pixels[1300] = 65535; // saturated
    const AutoStretch stretch = AutoStretch::of(pixels.data(), pixels.size());

    EXPECT_NEAR(stretch.median(), 1000.0, 2.0);
    EXPECT_NEAR(stretch.mad() * 1.4826, 20.0, 2.0);
    EXPECT_NEAR(stretch.shadows(), 1000.0 - 2.8 * 20.0, 6.0);
    EXPECT_NEAR(stretch(1000), 64, 3) << "the sky sits at a quarter of full scale";
    EXPECT_EQ(stretch(900), 0) << "below the shadows is black";
    EXPECT_GT(stretch(1100), stretch(1000) + 40) << "a faint star stands out of the sky";
    EXPECT_GE(stretch(40000), 250);
    EXPECT_EQ(stretch(65535), 255);
    // Monotonic: brighter never shows darker.
    for (uint32_t v = 1; v < 65536; ++v)
        ASSERT_GE(stretch(static_cast<uint16_t>(v)), stretch(static_cast<uint16_t>(v - 1))) << v;
}

// Frames with no spread to measure are never shown blank when they hold light.
TEST(AutoStretch, FramesWithoutSpreadAreNotBlank)
{
    struct Case {
        const char* name;
        std::vector<uint16_t> pixels;
        bool someLight;
    } cases[] = {
        {"one value", std::vector<uint16_t>(100, 1234), true},
        {"all zero", std::vector<uint16_t>(100, 0), false},
        {"flat with one star", [] {
             std::vector<uint16_t> p(100, 500);
             p[10] = 3000;
             return p;
         }(), true},
        {"two levels", [] {
             std::vector<uint16_t> p(100, 100);
             for (size_t i = 0; i < 40; ++i)
                 p[i] = 200;
             return p;
         }(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const AutoStretch stretch = AutoStretch::of(c.pixels.data(), c.pixels.size());
        std::set<int> shown;
        for (const uint16_t p : c.pixels)
            shown.insert(stretch(p));
        if (c.someLight)
            EXPECT_GT(*shown.rbegin(), 0);
        else
            EXPECT_EQ(*shown.rbegin(), 0);
    }
    // The star of a flat frame shows brighter than the frame.
    std::vector<uint16_t> flat(100, 500);
    flat[10] = 3000;
    const AutoStretch stretch = AutoStretch::of(flat.data(), flat.size());
    EXPECT_GT(stretch(3000), stretch(500));
    EXPECT_EQ(AutoStretch::of(nullptr, 0)(1000), 0);
}

} // namespace
