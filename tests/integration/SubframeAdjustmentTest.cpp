/*
 * Checks the subframe adjustment each camera's sensor gets and the limits that adjustment reads
 * from the sensor. A Rig stands up a camera from a preset name or an edited preset config,
 * OwnSensor hands out one of its sensors, and that sensor is initialized before any adjustment is
 * made from it. getAdjustment picks the class by the sensor's family, and each case compares
 * adjust's output with an expected subframe built by sub.
 */
#include "sensor/SensorIMX428SubframeAdjustment.h"
#include "sensor/SensorSubframeAdjustments.h"
#include "support/SensorRig.h"
#include "unit/sensor/Subframes.h"

#include <gtest/gtest.h>

#include <climits>
#include <typeinfo>

namespace {

using kv::TSubframe;
using subframetest::sub;
using sensortest::Rig;

// Tests the dynamic type through dynamic_cast; taking the address of an instantiation lets each
// table row name the class it expects.
template <class Adjustment>
bool is(kv::ISensorSubframeAdjustment* adjustment)
{
    return dynamic_cast<Adjustment*>(adjustment) != nullptr;
}

// The rules themselves are tested over described sensors (unit/sensor/
// SubframeRulesTest); here each camera's sensor gets its family's adjustment,
// which reads the sensor's description as the camera reported it.
TEST(SubframeAdjustment, EachSensorGetsItsFamilysRulesOverItsOwnDescription)
{
    struct Case {
        const char* preset;
        // Points at an is<> instantiation naming the adjustment class expected for the preset.
        bool (*isExpected)(kv::ISensorSubframeAdjustment*);
        bool onChipBinning;
        TSubframe in;
        TSubframe out;
    };
    const Case cases[] = {
        // ICX694: as asked.
        {"Brisa", &is<kv::SensorDefaultSubframeAdjustment>, false,
         sub(-1, 5, 0, 70000, 0, 9), sub(-1, 5, 0, 70000, 0, 9)},
        // GSENSE4040, 4096 wide: whole unbinned rows.
        {"BrisaCMOS", &is<kv::SensorGSENSE4040SubframeAdjustment>, false,
         sub(100, 200, 1000, 500, 2, 2), sub(200, 0, 4096, 1000, 1, 1)},
        // GSENSE2020, 2048 wide, with on-chip binning.
        {"BrisaBC2020", &is<kv::SensorGSENSE2020SubframeAdjustment>, true,
         sub(100, 200, 1000, 500, 2, 2), sub(100, 0, 2048, 500, 2, 2)},
        // P1300, bins 2 x 2 itself.
        {"Vireo", &is<kv::SoftwareBinningSubframeAdjustment>, false,
         sub(5, 10, 100, 50, 4, 4), sub(10, 20, 200, 100, 2, 2)},
        // IMX428, 3208 x 2200: on the grid, ending at the sensor's last row.
        {"MTC", &is<kv::SensorIMX428SubframeAdjustment>, false,
         sub(11, 0, 8, 2189, 1, 1), sub(8, 0, 16, 2192, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        Rig rig(c.preset);
        Rig::OwnSensor sensor(rig, 0);
        sensor->initialize();
        const kv::ISensorSubframeAdjustmentPtr adjustment = kv::ISensorSubframeAdjustment::getAdjustment(*sensor);
        // On a mismatch, typeid of the object names the class that was actually returned.
        ASSERT_TRUE(c.isExpected(adjustment.get())) << typeid(*adjustment).name();
        // The adjustment refers to the very sensor it was made from, not to a copy.
        EXPECT_EQ(&adjustment->getSensor(), &*sensor);
        // Set before adjust, since the expected output of the BrisaBC2020 row depends on on-chip
        // binning being on.
        adjustment->setOnChipBinning(c.onChipBinning);
        EXPECT_EQ(adjustment->hasOnChipBinning(), c.onChipBinning);
        EXPECT_EQ(adjustment->adjust(c.in), c.out);
    }
}

TEST(SubframeAdjustment, SoftwareBinningReadsTheLimitTheSensorReports)
{
    auto config = kvsim::Presets::camera("Vireo");
    // With the reported binning limit lowered to 1, a 4 × 4 request is unbinned by scaling every
    // coordinate by 4. So (5, 10, 100, 50) becomes (20, 40, 400, 200) at 1 × 1.
    config.sensors[0].maxBinX = config.sensors[0].maxBinY = 1;
    Rig rig(config);
    Rig::OwnSensor sensor(rig, 0);
    sensor->initialize();
    // Built directly rather than through getAdjustment, so this class is checked whatever the
    // factory would pick.
    kv::SoftwareBinningSubframeAdjustment adjustment(*sensor);
    EXPECT_EQ(adjustment.adjust(sub(5, 10, 100, 50, 4, 4)), sub(20, 40, 400, 200, 1, 1));
}

TEST(SubframeAdjustment, Imx428PartsReadTheSensor)
{
    Rig rig("MTC");
    Rig::OwnSensor sensor(rig, 0);
    sensor->initialize();
    // Its parts are called one by one here, each reading the sensor's own description.
    kv::SensorIMX428SubframeAdjustment adjustment(*sensor);
    EXPECT_TRUE(adjustment.pixelOnBoundary(16));
    EXPECT_FALSE(adjustment.subframeOnBoundary(sub(8, 0, 16, 9, 1, 1)));
    EXPECT_EQ(adjustment.adjust_software(sub(10, 10, 100, 100, 4, 4)), sub(16, 16, 208, 208, 2, 2));
    EXPECT_EQ(adjustment.adjust_hardware(sub(0, 0, 100, 100, 1, 1)), sub(0, 0, 104, 104, 1, 1));
    TSubframe larger = sub(0, 0, INT_MAX, INT_MAX, 1, 1);
    // reframe clips in place; a subframe of INT_MAX × INT_MAX comes back as the sensor's full 3208
    // × 2200.
    adjustment.reframe(larger);
    EXPECT_EQ(larger, sub(0, 0, 3208, 2200, 1, 1));
}

} // namespace
