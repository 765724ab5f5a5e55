// The CMOS sensor classes against the virtual camera: which class a camera
// gets, the IMX geometry, subframes, gains and what the sensors send.
#include "sensor/Sensor2020BSI.h"
#include "sensor/Sensor4040.h"
#include "sensor/Sensor455.h"
#include "sensor/Sensor461.h"
#include "unit/protocol/HexBytes.h"
#include "support/SensorRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using kv::IPromise;
using kv::ISensor;
using sensortest::Rig;
using sensortest::settle;

// Loads the named preset and sets the firmware revision only when `firmware` is nonzero, so
// `preset("BrisaBC455", 30)` gives revision 30 and `preset("BrisaBC455")` keeps the preset's own.
// `flag` is written to every sensor in the config even when it is 0, which replaces whatever flag
// the preset carried.
kvsim::CameraConfig preset(const std::string& name, uint16_t firmware = 0, uint8_t flag = 0)
{
    kvsim::CameraConfig config = kvsim::Presets::camera(name);
    if (firmware != 0)
        config.firmwareRevision = firmware;
    for (auto& sensor : config.sensors)
        sensor.flag = flag;
    return config;
}

// Sets all six window fields explicitly; a width and height of 0 are passed through as given, and
// the subframe test relies on the sensor treating them as "the whole optical area".
kv::TSubframe sub(int left, int top, int width, int height, int binX, int binY)
{
    kv::TSubframe s;
    s.left = left;
    s.top = top;
    s.width = width;
    s.height = height;
    s.binX = binX;
    s.binY = binY;
    return s;
}

// Returns the hex of the most recent journal entry of that body type, or an empty string when none
// was sent, so a comparison against an expected frame fails instead of reading past an empty list.
std::string lastFrame(Rig& rig, kv::BodyType type)
{
    const auto entries = rig.sim->journal().entries(type);
    return entries.empty() ? std::string() : hexbytes::toHex(entries.back().bytes);
}

// A sensor of a chosen class on the rig's camera, outside the camera's own set-up.
template <class S>
struct Own {
    // Builds S as sensor 0 of the camera's reported model and registers it with the comm so
    // replies reach it. `comm` is declared before `sensor`, so it is bound first, and the
    // destructor unregisters the handler before `sensor` itself is destroyed.
    explicit Own(Rig& rig) : comm(*rig.comm), sensor(0, rig.camera->getInfo().model, *rig.camera, *rig.comm)
    {
        comm.registerHandler(&sensor);
    }
    ~Own() { comm.unregisterHandler(&sensor); }
    S* operator->() { return &sensor; }
    kv::Comm& comm;
    S sensor;
};

// Revision picks the class within a chip: for BC455, 27 gives V1, 28 and 29 give V2, and 30 gives
// V3. BC461 at 31 also gives V3, and presets with revision 0 keep their default.
TEST(CmosSensor, EachCameraGetsTheClassOfItsSensorAndFirmware)
{
    struct Case {
        const char* preset;
        uint16_t firmware;
        const std::type_info& type;
    };
    const Case cases[] = {
        {"BrisaBC455", 27, typeid(kv::IMX455::V1::Sensor)}, {"BrisaBC455", 28, typeid(kv::IMX455::V2::Sensor)},
        {"BrisaBC455", 29, typeid(kv::IMX455::V2::Sensor)}, {"BrisaBC455", 30, typeid(kv::IMX455::V3::Sensor)},
        {"BrisaBC461", 27, typeid(kv::IMX461::V1::Sensor)}, {"BrisaBC461", 28, typeid(kv::IMX461::V2::Sensor)},
        {"BrisaBC461", 31, typeid(kv::IMX461::V3::Sensor)}, {"BrisaCMOS", 0, typeid(kv::Sensor4040)},
        {"BrisaBC2020", 0, typeid(kv::Sensor2020BSI)},      {"Brisa", 0, typeid(kv::Sensor)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " firmware " + std::to_string(c.firmware));
        Rig rig(preset(c.preset, c.firmware));
        ASSERT_TRUE(rig.camera->initialize());
        ISensor* sensor = rig.camera->getSensor(0);
        ASSERT_NE(sensor, nullptr);
        // `typeid` on the dereferenced polymorphic pointer yields the dynamic class, so a subclass
        // of the expected type would fail here too.
        EXPECT_EQ(typeid(*sensor), c.type);
    }
}

// Each row checks the optical window against the full readout. For example, IMX455 V1 without
// overscan is 9560 x 6380 at (52, 4) inside 9616 x 6388. With overscan it is 9584 x 6388 at (28,
// 0), and the full image size stays 9616 * 6388 pixels.
TEST(CmosSensor, ImxGeometryWithAndWithoutOverscan)
{
    struct Case {
        const char* name;
        const char* preset;
        std::function<std::unique_ptr<kv::SensorIMX>(Rig&)> make;
        bool overscan;
        uint32_t width, height, left, top, fullWidth, fullHeight;
    };
    // These sensors are built directly rather than through `initialize`, so each one is registered
    // by hand at the start of its case and unregistered before the rig and sensor go out of scope.
    const auto v1 = [](Rig& rig) {
        return std::make_unique<kv::IMX455::V1::Sensor>(0, kv::ICamera::BrisaBC455, *rig.camera, *rig.comm);
    };
    const auto v2 = [](Rig& rig) {
        return std::make_unique<kv::IMX455::V2::Sensor>(0, kv::ICamera::BrisaBC455, *rig.camera, *rig.comm);
    };
    const auto v461 = [](Rig& rig) {
        return std::make_unique<kv::IMX461::V2::Sensor>(0, kv::ICamera::BrisaBC461, *rig.camera, *rig.comm);
    };
    const Case cases[] = {
        {"IMX455 V1", "BrisaBC455", v1, false, 9560, 6380, 52, 4, 9616, 6388},
        {"IMX455 V1 with overscan", "BrisaBC455", v1, true, 9584, 6388, 28, 0, 9616, 6388},
        {"IMX455 V2", "BrisaBC455", v2, false, 9576, 6380, 52, 4, 9632, 6388},
        {"IMX461 V2", "BrisaBC461", v461, false, 11664, 8750, 76, 15, 11808, 8860},
        {"IMX461 V2 with overscan", "BrisaBC461", v461, true, 11760, 8860, 28, 0, 11808, 8860},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.preset);
        std::unique_ptr<kv::SensorIMX> sensor = c.make(rig);
        rig.comm->registerHandler(sensor.get());
        // The overscan setting must have settled before the getters are read, because width,
        // height and offsets all depend on it.
        EXPECT_EQ(settle(sensor->setSetting(ISensor::UseOverscan, c.overscan ? 1 : 0)).status, IPromise::Complete);
        EXPECT_EQ(sensor->getWidth(), c.width);
        EXPECT_EQ(sensor->getHeight(), c.height);
        EXPECT_EQ(sensor->getOffsetLeft(), c.left);
        EXPECT_EQ(sensor->getOffsetTop(), c.top);
        EXPECT_EQ(sensor->getFullImageSize(), c.fullWidth * c.fullHeight);
        EXPECT_EQ(sensor->getInfo().pixelsX, c.width);
        // `maxBinX` is 4 in every row, whatever the chip or overscan.
        EXPECT_EQ(sensor->getInfo().maxBinX, 4u);
        // An exposure reads the whole sensor from the optical area's corner.
        kv::TExposureOptions exposure;
        exposure.duration = 1.0f;
        EXPECT_EQ(settle(sensor->startExposure(exposure)).status, IPromise::Complete);
        // After an exposure the camera window starts at the optical offset but spans the full
        // readout width and height.
        const kv::TSubframe camera = sensor->getCameraSubframe();
        EXPECT_EQ(camera.left, int(c.left));
        EXPECT_EQ(camera.top, int(c.top));
        EXPECT_EQ(camera.width, int(c.fullWidth));
        EXPECT_EQ(camera.height, int(c.fullHeight));
        rig.comm->unregisterHandler(sensor.get());
    }
}

TEST(CmosSensor, ImxSubframeAsksForTheWholeReadoutAndKeepsTheUsersWindow)
{
    Rig rig("BrisaBC455");
    ASSERT_TRUE(rig.camera->initialize());
    auto* sensor = dynamic_cast<kv::SensorIMX*>(rig.camera->getSensor(0));
    ASSERT_NE(sensor, nullptr);
    // A width and height of 0 ask for the whole optical area; the window sent to the camera covers
    // the whole readout regardless of the user's corner.
    ASSERT_EQ(settle(sensor->setSubframe(sub(10, 20, 0, 0, 0, 0))).status, IPromise::Complete);
    // Full readout 9632 x 6388 at bin 1 x 1, MTU 9014.
    EXPECT_EQ(lastFrame(rig, kv::SetSubframeExt),
              "a5 2b 00 00 00 10 00 00 00 00 00 00 00 a0 25 f4 18 01 01 36 23 00 00 34 12");
    // The user's window keeps the requested corner (10, 20) but takes the default optical size
    // 9576 x 6380 at bin 1.
    const kv::TSubframe user = sensor->getUserSubframe();
    EXPECT_EQ(user.left, 10);
    EXPECT_EQ(user.top, 20);
    EXPECT_EQ(user.width, 9576);
    EXPECT_EQ(user.height, 6380);
    EXPECT_EQ(user.binX, 1);
    EXPECT_EQ(user.binY, 1);
}

// Every CMOS class refuses bin 2 x 1 with `InvalidParameter` and its own message text.
TEST(CmosSensor, AsymmetricBinningIsRefusedWithoutSendingAnything)
{
    struct Case {
        const char* preset;
        const char* text;
    };
    const Case cases[] = {
        {"BrisaBC455", "BC455 does not support asymmetric binning."},
        {"BrisaBC461", "BC455 does not support asymmetric binning."},
        {"BrisaCMOS", "BC4040 and BC4040BSI do not support asymmetric binning."},
        {"BrisaBC2020", "BC2020 does not support asymmetric binning."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preset);
        Rig rig(c.preset);
        ASSERT_TRUE(rig.camera->initialize());
        // The journal size is taken after `initialize`, so initialisation traffic is excluded and
        // any growth would mean the refused subframe reached the camera.
        const size_t before = rig.sim->journal().size();
        const auto outcome = settle(rig.camera->getSensor(0)->setSubframe(sub(0, 0, 100, 100, 2, 1)));
        EXPECT_EQ(outcome.status, IPromise::Error);
        EXPECT_EQ(outcome.code, kv::InvalidParameter);
        EXPECT_EQ(outcome.error, c.text);
        EXPECT_EQ(rig.sim->journal().size(), before);
    }
}

// `count` is in/out: on entry it is the buffer's capacity, on return the table's size. The buffer
// is pre-filled with -1 so writes beyond the 32-entry table would show.
TEST(CmosSensor, GainTablesAndModelNamesPerChip)
{
    Rig rig461("BrisaBC461");
    ASSERT_TRUE(rig461.camera->initialize());
    ISensor* imx461 = rig461.camera->getSensor(0);
    std::vector<int> gains(40, -1);
    uint32_t count = uint32_t(gains.size());
    imx461->getAdjustableGains(ISensor::AdjustableGainMode(0), gains.data(), count);
    ASSERT_EQ(count, 32u);
    EXPECT_EQ(gains[0], 100);
    EXPECT_EQ(gains[1], 125);
    EXPECT_EQ(gains[30], 6000);
    EXPECT_EQ(gains[31], 6300);
    EXPECT_EQ(gains[32], -1); // nothing past the table
    EXPECT_EQ(imx461->getAdjustableGainCount(ISensor::AdjustableGainMode(1)), 32u);
    // Mode 0 defaults to gain 300 and mode 1 to 100, though both tables have 32 entries.
    EXPECT_EQ(imx461->getDefaultAdjustableGain(ISensor::AdjustableGainMode(0)), 300u);
    EXPECT_EQ(imx461->getDefaultAdjustableGain(ISensor::AdjustableGainMode(1)), 100u);
    EXPECT_EQ(dynamic_cast<kv::Sensor*>(imx461)->getModelName(kv::ICamera::BrisaBC461), "461");
    // Room for two: two written, the table's size reported.
    std::vector<int> two(2, -1);
    // With capacity 2 only two entries are written, yet `count` comes back as 32, so a caller can
    // learn the needed size from a short buffer.
    count = 2;
    imx461->getAdjustableGains(ISensor::AdjustableGainMode(0), two.data(), count);
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(two[1], 125);

    Rig rig455("BrisaBC455");
    ASSERT_TRUE(rig455.camera->initialize());
    // The IMX455 table holds 28 entries against the IMX461's 32.
    EXPECT_EQ(rig455.camera->getSensor(0)->getAdjustableGainCount(ISensor::AdjustableGainMode(0)), 28u);
}

// The reported length includes the terminating zero: six newline-separated names plus one byte.
TEST(CmosSensor, ReadoutModesEndWithTheirTerminatingZero)
{
    Rig rig("BrisaBC455");
    ASSERT_TRUE(rig.camera->initialize());
    std::string text(200, 'x');
    size_t length = text.size();
    rig.camera->getSensor(0)->getReadoutModes(&text[0], length);
    const std::string expected = "High Gain\nLow Gain\nHigh Gain Alternating\nLow Gain Alternating\n"
                                 "High Gain Continuous\nLow Gain Continuous";
    ASSERT_EQ(length, expected.size() + 1);
    EXPECT_EQ(text.substr(0, length), expected + std::string(1, '\0'));
    // With a 4-byte buffer the test checks only that `length` stays 4.
    length = 4;
    rig.camera->getSensor(0)->getReadoutModes(&text[0], length);
    EXPECT_EQ(length, 4u);
}

TEST(CmosSensor, ImxInitialisationLearnsTheInjectorAndSendsTheImageChannels)
{
    // Flags 0 and 2 are tried; a nonzero flag makes the sensor report an injector padding of 6,
    // and 0 gives none.
    for (const uint8_t flag : {uint8_t(0), uint8_t(2)}) {
        SCOPED_TRACE("sensor flag " + std::to_string(flag));
        Rig rig(preset("BrisaBC455", 0, flag));
        ASSERT_TRUE(rig.camera->initialize());
        auto* sensor = dynamic_cast<kv::SensorIMX*>(rig.camera->getSensor(0));
        ASSERT_NE(sensor, nullptr);
        EXPECT_EQ(sensor->getInjectorPadding(), flag ? 6 : 0);
        // Before any window is chosen the user gets the whole optical area.
        const kv::TSubframe user = sensor->getUserSubframe();
        EXPECT_EQ(user.left, 0);
        EXPECT_EQ(user.top, 0);
        EXPECT_EQ(user.width, 9576);
        EXPECT_EQ(user.height, 6380);
        EXPECT_EQ(user.binX, 1);
        // Header, 16 body bytes, a pad byte.
        ASSERT_TRUE(rig.sim->journal().waitForCount(kv::SetImageChannels, 1, std::chrono::seconds(5)));
        const auto frames = rig.sim->journal().entries(kv::SetImageChannels);
        ASSERT_EQ(frames.size(), 1u);
        // 26 bytes are a 9-byte header, 16 body bytes and one pad byte. Only the header's hex, 26
        // characters, is compared, then the pad byte at index 25 must be zero.
        ASSERT_EQ(frames[0].bytes->length, 26u);
        EXPECT_EQ(hexbytes::toHex(frames[0].bytes).substr(0, 26), "a5 33 00 00 00 10 00 00 00");
        EXPECT_EQ(frames[0].bytes->data[25], 0);
    }
}

// Firmware 30 sends no Disconnect while running and exactly one when the camera object is
// destroyed by `reset`.
TEST(CmosSensor, NewestImxFirmwareIsToldWhenTheSensorGoes)
{
    Rig rig(preset("BrisaBC455", 30));
    ASSERT_TRUE(rig.camera->initialize());
    EXPECT_EQ(rig.sim->journal().count(kv::Disconnect), 0u);
    rig.camera.reset();
    EXPECT_EQ(rig.sim->journal().count(kv::Disconnect), 1u);
}

// At revision 29, one below the newest, destroying the camera sends no Disconnect at all.
TEST(CmosSensor, OlderImxFirmwareGetsNoDisconnect)
{
    Rig rig(preset("BrisaBC455", 29));
    ASSERT_TRUE(rig.camera->initialize());
    rig.camera.reset();
    EXPECT_EQ(rig.sim->journal().count(kv::Disconnect), 0u);
}

} // namespace
