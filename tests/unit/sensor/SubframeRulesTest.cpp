// Each sensor family's subframe rules over a described sensor: no camera.
#include "sensor/SubframeRules.h"

#include "unit/sensor/Subframes.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

using kv::TSubframe;
using subframetest::sub;
using kv::SubframeRules::SensorDescription;
namespace rules = kv::SubframeRules;

// Both axes get the same hardware binning limit, 1 by default; a test that needs different limits
// sets maxBinX and maxBinY afterwards.
SensorDescription sensor(uint32_t pixelsX, uint32_t pixelsY, uint32_t maxBin = 1, bool onChipBinning = false)
{
    SensorDescription d;
    d.pixelsX = pixelsX;
    d.pixelsY = pixelsY;
    d.maxBinX = d.maxBinY = maxBin;
    d.onChipBinning = onChipBinning;
    return d;
}

// One expectation per entry: the rule applied to in must give exactly out, and name labels the
// entry when it fails.
struct Case {
    const char* name;
    TSubframe in;
    TSubframe out;
};

using Rule = TSubframe (*)(TSubframe, const SensorDescription&);

// EXPECT_EQ, not ASSERT, so every entry runs even after one fails, and the entry's name is printed
// beside the two subframes.
void runCases(Rule rule, const SensorDescription& described, const std::vector<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(rule(c.in, described), c.out) << c.name;
}

TEST(SubframeRules, Gsense4040ReadsWholeUnbinnedRows)
{
    // The table shows the rule: left becomes 0, width the sensor's, binning 1, and top and height
    // are multiplied by binY, so top 100, height 500 at 2 x 2 become 200 and 1000; a width not
    // below the sensor's is kept as given.
    runCases(rules::gsense4040, sensor(4096, 4096),
             {
                 {"binned window", sub(100, 200, 1000, 500, 2, 2), sub(200, 0, 4096, 1000, 1, 1)},
                 {"full frame", sub(0, 0, 4096, 4096, 1, 1), sub(0, 0, 4096, 4096, 1, 1)},
                 {"only rows binned", sub(10, 5, 100, 20, 1, 3), sub(30, 0, 4096, 60, 1, 1)},
                 {"wider than the sensor stays", sub(0, 0, 5000, 10, 1, 1), sub(0, 0, 5000, 10, 1, 1)},
                 // Compared unsigned, a negative width is not "narrower".
                 {"negative width", sub(0, 0, -1, 10, 1, 1), sub(0, 0, -1, 10, 1, 1)},
                 {"rows times binning saturate", sub(INT_MAX, 0, 10, INT_MAX, 4, 4),
                  sub(INT_MAX, 0, 4096, INT_MAX, 1, 1)},
             });
}

TEST(SubframeRules, Gsense2020KeepsBinningTopAndHeightWithOnChipBinning)
{
    // With on-chip binning only the columns change (left 0, full width) and top, height and the 2
    // x 2 binning stay; without it the result is the GSENSE4040 one: 200, 0, 2048, 1000 unbinned.
    runCases(rules::gsense2020, sensor(2048, 2048, 1, true),
             {{"on-chip binning", sub(100, 200, 1000, 500, 2, 2), sub(100, 0, 2048, 500, 2, 2)}});
    runCases(rules::gsense2020, sensor(2048, 2048, 1, false),
             {{"without", sub(100, 200, 1000, 500, 2, 2), sub(200, 0, 2048, 1000, 1, 1)}});
}

TEST(SubframeRules, SoftwareBinningSplitsBetweenCameraAndHost)
{
    // With a camera limit of 2, a binning divisible by it is split: the camera bins by 2 and the
    // host's share multiplies top, left, width and height, so 4 x 4 turns (5, 10, 100, 50) into
    // (10, 20, 200, 100); 3 x 3 is not divisible, so the host takes all 3.
    runCases(rules::softwareBinning, sensor(1280, 1024, 2),
             {
                 {"4 x 4: 2 on the camera", sub(5, 10, 100, 50, 4, 4), sub(10, 20, 200, 100, 2, 2)},
                 {"3 x 3: all on the host", sub(5, 10, 100, 50, 3, 3), sub(15, 30, 300, 150, 1, 1)},
                 {"within the limit", sub(5, 10, 100, 50, 2, 1), sub(5, 10, 100, 50, 2, 1)},
                 // 8 / 2 = 4 is beyond the camera: it bins by its limit, the host by 4.
                 {"8 x 8", sub(5, 10, 100, 50, 8, 8), sub(20, 40, 400, 200, 2, 2)},
                 {"zero and negative binning", sub(5, 10, 100, 50, 0, -4), sub(5, 10, 100, 50, 0, -4)},
                 {"huge binning saturates", sub(0, 1, INT_MAX, 1, 3, 1), sub(0, 3, INT_MAX, 1, 1, 1)},
             });
    // A sensor that reports no hardware binning (or 1) bins everything on the host.
    for (const uint32_t limit : {1u, 0u})
        runCases(rules::softwareBinning, sensor(1280, 1024, limit),
                 {{"4 x 4 all on the host", sub(5, 10, 100, 50, 4, 4), sub(20, 40, 400, 200, 1, 1)}});
    // Each axis by its own limit.
    SensorDescription uneven = sensor(1280, 1024);
    // X allows 2 and Y allows 4: binX 4 is split and left and width double (10 to 20, 100 to 200),
    // while binY 4 fits the limit, so top and height stay.
    uneven.maxBinX = 2;
    uneven.maxBinY = 4;
    runCases(rules::softwareBinning, uneven, {{"uneven limits", sub(5, 10, 100, 50, 4, 4), sub(5, 20, 200, 50, 2, 4)}});
}

TEST(SubframeRules, Imx428WindowsOnTheEightPixelGrid)
{
    // Starts fall back to multiples of 8 and the extent grows to cover the window; with 3 x 3 the
    // host's factor comes first (10 to 30, 100 to 300), and the grid then gives 24 and 312.
    runCases(rules::imx428, sensor(3208, 2200, 2),
             {
                 {"off the grid", sub(3, 5, 10, 10, 1, 1), sub(0, 0, 16, 16, 1, 1)},
                 {"on the grid", sub(0, 0, 16, 8, 1, 1), sub(0, 0, 16, 8, 1, 1)},
                 {"edge on the grid gains a block", sub(8, 8, 8, 5, 1, 1), sub(8, 8, 16, 8, 1, 1)},
                 {"3 x 3 read unbinned", sub(10, 10, 100, 100, 3, 3), sub(24, 24, 312, 312, 1, 1)},
                 {"4 x 4 read 2 x 2", sub(10, 10, 100, 100, 4, 4), sub(16, 16, 208, 208, 2, 2)},
                 {"binning 5 untouched", sub(3, 5, 10, 10, 5, 5), sub(3, 5, 10, 10, 5, 5)},
                 {"binX 0 untouched", sub(3, 5, 10, 10, 0, 1), sub(3, 5, 10, 10, 0, 1)},
                 // The window stops at the sensor's last row instead of reaching past it.
                 {"bottom edge", sub(11, 0, 8, 2189, 1, 1), sub(8, 0, 16, 2192, 1, 1)},
                 {"starts before the sensor", sub(0, -5, 10, 8, 1, 1), sub(0, 0, 16, 16, 1, 1)},
                 {"larger than the sensor", sub(0, 0, INT_MAX, INT_MAX, 1, 1), sub(0, 0, 3208, 2200, 1, 1)},
                 {"starts past the sensor", sub(0, 4000, 10, 8, 1, 1), sub(0, 4000, 0, 16, 1, 1)},
             });
}

TEST(SubframeRules, Imx428Parts)
{
    // onImx428Grid has one form for a single value and one for a whole subframe; the subframe form
    // ignores binning, as the 3 x 3 case shows, and fails on a height of 9.
    EXPECT_TRUE(rules::onImx428Grid(0u));
    EXPECT_TRUE(rules::onImx428Grid(16u));
    EXPECT_FALSE(rules::onImx428Grid(15u));
    EXPECT_TRUE(rules::onImx428Grid(sub(8, 0, 16, 8, 3, 3)));
    EXPECT_FALSE(rules::onImx428Grid(sub(8, 0, 16, 9, 1, 1)));
    const SensorDescription imx428 = sensor(3208, 2200, 2);
    // Binning 4 uses the camera's 2 x 2 and the grid: before reframing 20, 20, 200, 200.
    EXPECT_EQ(rules::imx428Software(sub(10, 10, 100, 100, 4, 4), imx428), sub(16, 16, 208, 208, 2, 2));
    // A window already on the grid and within the sensor keeps its size and its 2 x 2 binning.
    EXPECT_EQ(rules::imx428Reframe(sub(0, 0, 16, 16, 2, 2), imx428), sub(0, 0, 16, 16, 2, 2));
    // The sensor's size bounds the window: a smaller sensor, a shorter window.
    EXPECT_EQ(rules::imx428Reframe(sub(0, 0, 100, 100, 1, 1), sensor(64, 48)), sub(0, 0, 64, 48, 1, 1));
}

TEST(SubframeRules, ScaledSaturates)
{
    // scaled works on the full product before saturating: INT_MAX times 4 over 2 is twice INT_MAX,
    // so the result is INT_MAX, and the bounds hold at both ends.
    EXPECT_EQ(rules::scaled(3, 4), 12);
    EXPECT_EQ(rules::scaled(INT_MAX, 2), INT_MAX);
    EXPECT_EQ(rules::scaled(INT_MIN, 2), INT_MIN);
    EXPECT_EQ(rules::scaled(INT_MAX, 4, 2), INT_MAX);
    EXPECT_EQ(rules::scaled(10, 3, 2), 15);
    EXPECT_EQ(rules::scaled(10, 3, 0), 30); // no divisor: the product
}

} // namespace
