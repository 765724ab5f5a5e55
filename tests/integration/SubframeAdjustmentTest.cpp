#include "sensor/SensorIMX428SubframeAdjustment.h"
#include "sensor/SensorSubframeAdjustments.h"
#include "integration/SensorRig.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <typeinfo>

namespace kv {
inline bool operator==(const TSubframe& a, const TSubframe& b)
{
    return a.top == b.top && a.left == b.left && a.width == b.width && a.height == b.height && a.binX == b.binX &&
           a.binY == b.binY;
}
inline std::ostream& operator<<(std::ostream& out, const TSubframe& s)
{
    return out << "{top " << s.top << ", left " << s.left << ", width " << s.width << ", height " << s.height
               << ", bin " << s.binX << "x" << s.binY << "}";
}
} // namespace kv

namespace {

using kv::TSubframe;
using sensortest::Rig;

TSubframe sub(int32_t top, int32_t left, int32_t width, int32_t height, int32_t binX, int32_t binY)
{
    TSubframe s;
    s.top = top;
    s.left = left;
    s.width = width;
    s.height = height;
    s.binX = binX;
    s.binY = binY;
    return s;
}

// The rules themselves are tested over described sensors (unit/sensor/
// SubframeRulesTest); here each camera's sensor gets its family's adjustment,
// which reads the sensor's description as the camera reported it.
TEST(SubframeAdjustment, EachSensorGetsItsFamilysRulesOverItsOwnDescription)
{
    struct Case {
        const char* preset;
        bool (*isExpected)(kv::ISensorSubframeAdjustment*);
        bool onChipBinning;
        TSubframe in;
        TSubframe out;
    };
    const Case cases[] = {
        // ICX694: as asked.
        {"Brisa", [](kv::ISensorSubframeAdjustment* a) { return dynamic_cast<kv::SensorDefaultSubframeAdjustment*>(a) != nullptr; },
         false, sub(-1, 5, 0, 70000, 0, 9), sub(-1, 5, 0, 70000, 0, 9)},
        // GSENSE4040, 4096 wide: whole unbinned rows.
        {"BrisaCMOS", [](kv::ISensorSubframeAdjustment* a) { return dynamic_cast<kv::SensorGSENSE4040SubframeAdjustment*>(a) != nullptr; },
         false, sub(100, 200, 1000, 500, 2, 2), sub(200, 0, 4096, 1000, 1, 1)},
        // GSENSE2020, 2048 wide, with on-chip binning.
        {"BrisaBC2020", [](kv::ISensorSubframeAdjustment* a) { return dynamic_cast<kv::SensorGSENSE2020SubframeAdjustment*>(a) != nullptr; },
         true, sub(100, 200, 1000, 500, 2, 2), sub(100, 0, 2048, 500, 2, 2)},
        // P1300, bins 2 x 2 itself.
        {"Vireo", [](kv::ISensorSubframeAdjustment* a) { return dynamic_cast<kv::SoftwareBinningSubframeAdjustment*>(a) != nullptr; },
         false, sub(5, 10, 100, 50, 4, 4), sub(10, 20, 200, 100, 2, 2)},
        // IMX428, 3208 x 2200: on the grid, ending at the sensor's last row.
        {"MTC", [](kv::ISensorSubframeAdjustment* a) { return dynamic_cast<kv::SensorIMX428SubframeAdjustment*>(a) != nullptr; },
         false, sub(11, 0, 8, 2189, 1, 1), sub(8, 0, 16, 2192, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        Rig rig(c.preset);
        Rig::OwnSensor sensor(rig, 0);
        sensor->initialize();
        const kv::ISensorSubframeAdjustmentPtr adjustment = kv::ISensorSubframeAdjustment::getAdjustment(*sensor);
        ASSERT_TRUE(c.isExpected(adjustment.get())) << typeid(*adjustment).name();
        EXPECT_EQ(&adjustment->getSensor(), &*sensor);
        adjustment->setOnChipBinning(c.onChipBinning);
        EXPECT_EQ(adjustment->hasOnChipBinning(), c.onChipBinning);
        EXPECT_EQ(adjustment->adjust(c.in), c.out);
    }
}

TEST(SubframeAdjustment, SoftwareBinningReadsTheLimitTheSensorReports)
{
    auto config = kvsim::Presets::camera("Vireo");
    config.sensors[0].maxBinX = config.sensors[0].maxBinY = 1;
    Rig rig(config);
    Rig::OwnSensor sensor(rig, 0);
    sensor->initialize();
    kv::SoftwareBinningSubframeAdjustment adjustment(*sensor);
    EXPECT_EQ(adjustment.adjust(sub(5, 10, 100, 50, 4, 4)), sub(20, 40, 400, 200, 1, 1));
}

TEST(SubframeAdjustment, Imx428PartsReadTheSensor)
{
    Rig rig("MTC");
    Rig::OwnSensor sensor(rig, 0);
    sensor->initialize();
    kv::SensorIMX428SubframeAdjustment adjustment(*sensor);
    EXPECT_TRUE(adjustment.pixelOnBoundary(16));
    EXPECT_FALSE(adjustment.subframeOnBoundary(sub(8, 0, 16, 9, 1, 1)));
    EXPECT_EQ(adjustment.adjust_software(sub(10, 10, 100, 100, 4, 4)), sub(16, 16, 208, 208, 2, 2));
    EXPECT_EQ(adjustment.adjust_hardware(sub(0, 0, 100, 100, 1, 1)), sub(0, 0, 104, 104, 1, 1));
    TSubframe larger = sub(0, 0, INT_MAX, INT_MAX, 1, 1);
    adjustment.reframe(larger);
    EXPECT_EQ(larger, sub(0, 0, 3208, 2200, 1, 1));
}

} // namespace
