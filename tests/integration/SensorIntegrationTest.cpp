// Sensors through the public interface against virtual cameras on loopback:
// getGateway, ICamera, ISensor and IPromise only, then the camera's journal.

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_factory.h>

#include "firmware/Presets.h"
#include "firmware/VirtualCamera.h"
#include "support/CameraFixture.h"
#include "support/PromiseOutcome.h"
#include "unit/protocol/HexBytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

namespace {

using kv::IPromise;
using kv::ISensor;

using promisetest::Outcome;
using promisetest::settle;

// A virtual camera on 127.0.0.2 and an initialised ICamera for it.
class SensorOverUdp : public kvtest::CameraFixture {};

TEST_F(SensorOverUdp, ExposureReachesReadyToDownload)
{
    start("Brisa");
    ISensor* sensor = m_camera->getSensor(0);
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->getInfo().model, ISensor::ICX694);

    kv::TSubframe subframe;
    subframe.top = 100;
    subframe.left = 200;
    subframe.width = 256;
    subframe.height = 128;
    // The subframe is queried back after it is set, so the width checked below has made a round
    // trip through the camera.
    ASSERT_EQ(settle(sensor->setSubframe(subframe)).status, IPromise::Complete);
    ASSERT_EQ(settle(sensor->querySubframe()).status, IPromise::Complete);
    EXPECT_EQ(sensor->getSubframe().width, 256);

    kv::TExposureOptions options;
    options.duration = 0.05f;
    ASSERT_EQ(settle(sensor->startExposure(options)).status, IPromise::Complete);
    // waitForState polls sensor 0 for up to five seconds; a 0.05 s exposure should reach
    // ReadyToDownload well within that.
    EXPECT_TRUE(waitForState(0, ISensor::ReadyToDownload, std::chrono::seconds(5)));
    ASSERT_TRUE(m_sim->sensor(0).has_value());
    // The virtual camera's own sensor record confirms a single exposure was started, not only the
    // client's state.
    EXPECT_EQ(m_sim->sensor(0)->exposureCount, 1u);

    // Abort drops the image and the sensor is idle again.
    ASSERT_EQ(settle(sensor->abortExposure()).status, IPromise::Complete);
    EXPECT_TRUE(waitForState(0, ISensor::Idle, std::chrono::seconds(2)));
}

// Appending a second preset to the Brisa configuration gives the camera exactly two sensors, so
// index 1 is the KAF8300 and index 2 must come back null.
TEST_F(SensorOverUdp, TwoSensorsEachAnswerForThemselves)
{
    auto config = kvsim::Presets::camera("Brisa");
    config.sensors.push_back(kvsim::Presets::sensor("KAF8300"));
    start(config);
    ISensor* first = m_camera->getSensor(0);
    ISensor* second = m_camera->getSensor(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(m_camera->getSensor(2), nullptr);
    EXPECT_EQ(first->getInfo().model, ISensor::ICX694);
    EXPECT_EQ(second->getInfo().model, ISensor::KAF8300);
    EXPECT_EQ(second->getSensorId(), 1u);
    // The second sensor starts with its preset's full width, 3448, before any subframe is set; the
    // first sensor's full width is 2750.
    EXPECT_EQ(second->getSubframe().width, 3448);

    kv::TSubframe small;
    small.width = small.height = 64;
    ASSERT_EQ(settle(second->setSubframe(small)).status, IPromise::Complete);
    // Only sensor 1's subframe changes in the virtual camera; sensor 0 keeps its full 2750
    // columns, so the request was routed by sensor id.
    EXPECT_EQ(m_sim->sensor(1)->subframe.width, 64);
    EXPECT_EQ(m_sim->sensor(0)->subframe.width, 2750);
    kv::TExposureOptions options;
    options.duration = 0.02f;
    // A dark frame on sensor 1 must leave sensor 0's exposure count at zero.
    options.isLightFrame = false;
    ASSERT_EQ(settle(second->startExposure(options)).status, IPromise::Complete);
    EXPECT_TRUE(waitForState(1, ISensor::ReadyToDownload, std::chrono::seconds(5)));
    EXPECT_EQ(m_sim->sensor(0)->exposureCount, 0u);
}

TEST_F(SensorOverUdp, ValuesACameraCannotTakeFailThroughThePromise)
{
    start("Brisa");
    ISensor* sensor = m_camera->getSensor(0);
    ASSERT_NE(sensor, nullptr);
    kv::TSubframe empty;
    kv::TSubframe tooLarge;
    tooLarge.width = 4000;
    tooLarge.height = 100;
    kv::TSubframe negative;
    negative.left = -10;
    negative.width = negative.height = 10;
    kv::TExposureOptions tooShort;
    tooShort.duration = -1.0f;
    kv::TExposureOptions noSuchMode;
    noSuchMode.duration = 1.0f;
    noSuchMode.readoutMode = 1000;

    struct Case {
        const char* name;
        kv::IPromise* promise;
    };
    // Every request is issued before any promise is settled, so all nine are outstanding at once;
    // the loop below then settles them in order and tags each failure with its name.
    const Case cases[] = {
        {"empty subframe", sensor->setSubframe(empty)},
        {"subframe larger than the sensor", sensor->setSubframe(tooLarge)},
        {"negative offset", sensor->setSubframe(negative)},
        {"setting value out of range", sensor->setSetting(ISensor::UseOverscan, 2)},
        {"setting 16", sensor->setSetting(ISensor::SettingCount, 1)},
        {"setting 17", sensor->setSetting(static_cast<ISensor::Setting>(17), 1)},
        {"software bin mode 2", sensor->setSetting(ISensor::SoftwareBinMode, 2)},
        {"negative duration", sensor->startExposure(tooShort)},
        {"readout mode 1000", sensor->startExposure(noSuchMode)},
    };
    for (const Case& c : cases) {
        const Outcome outcome = settle(c.promise);
        EXPECT_EQ(outcome.status, IPromise::Error) << c.name;
        EXPECT_EQ(outcome.code, kv::InvalidParameter) << c.name;
        // A rejected value must fail with InvalidParameter and a non-empty message, not just a
        // bare status.
        EXPECT_FALSE(outcome.error.empty()) << c.name;
    }
    // The rejected requests must leave the camera untouched: no exposure counted, the full
    // 2750-column subframe and UseOverscan still 0.
    EXPECT_EQ(m_sim->sensor(0)->exposureCount, 0u);
    EXPECT_EQ(m_sim->sensor(0)->subframe.width, 2750);
    EXPECT_EQ(sensor->getSetting(ISensor::UseOverscan), 0);
}

TEST_F(SensorOverUdp, Imx455NeverAsksForTheLegacyCalibration)
{
    start("BrisaBC455");
    ISensor* sensor = m_camera->getSensor(0);
    ASSERT_NE(sensor, nullptr);
    EXPECT_EQ(sensor->getInfo().model, ISensor::IMX455);
    // The IMX455 never sends GetSensorCalibration, yet getCalibration still answers with a fixed
    // value.
    EXPECT_EQ(m_sim->journal().count(kv::GetSensorCalibration), 0u);
    EXPECT_EQ(sensor->getCalibration(ISensor::EGain, 0), 2147483647u);
    // The ADC gain of this preset offers 28 steps with a default of 300; 600 is accepted while 601
    // is refused with InvalidParameter.
    EXPECT_EQ(sensor->getAdjustableGainCount(ISensor::eAdjustableADCGain0), 28u);
    EXPECT_EQ(sensor->getDefaultAdjustableGain(ISensor::eAdjustableADCGain0), 300u);
    ASSERT_EQ(settle(sensor->setSetting(ISensor::AnalogGain0, 600)).status, IPromise::Complete);
    EXPECT_EQ(sensor->getSetting(ISensor::AnalogGain0), 600);
    EXPECT_EQ(settle(sensor->setSetting(ISensor::AnalogGain0, 601)).code, kv::InvalidParameter);
}

TEST_F(SensorOverUdp, VireoEHasASingleReadoutMode)
{
    start("VireoE");
    ISensor* sensor = m_camera->getSensor(0);
    ASSERT_NE(sensor, nullptr);
    char modes[64] = {};
    // length goes in as the buffer size and must come back as the count written; had it stayed 64,
    // the string would keep trailing zero bytes and not equal "Normal".
    size_t length = sizeof(modes);
    sensor->getReadoutModes(modes, length);
    EXPECT_EQ(std::string(modes, length), "Normal");
}

TEST_F(SensorOverUdp, FactoryCalibrationWrites)
{
    start("Brisa");
    // The factory interface is reached by dynamic_cast, which yields null if the sensor object
    // does not implement it.
    auto* sensor = dynamic_cast<kv::Factory::IFactorySensor*>(m_camera->getSensor(0));
    ASSERT_NE(sensor, nullptr);
    kv::ISensor::Calibration calibration = sensor->getCalibration();
    calibration.adcOffsets[0] = -5;
    ASSERT_EQ(settle(sensor->SetCalibration(calibration, false)).status, IPromise::Complete);
    // Exactly one SetSensorCalibration frame must have been sent for the single write.
    const auto writes = m_sim->journal().entries(kv::SetSensorCalibration);
    ASSERT_EQ(writes.size(), 1u);
    // Body bytes 6 and 7: the offset word of channel 0.
    const std::string frame = hexbytes::toHex(writes.front().bytes);
    // In the hex string each byte takes three characters, so 9 * 3 skips the nine bytes before the
    // body and 6 * 3 skips body bytes 0 to 5; five characters cover bytes 6 and 7.
    EXPECT_EQ(frame.substr(9 * 3 + 6 * 3, 5), "05 01") << frame;
    EXPECT_EQ(m_sim->sensor(0)->calibration.adcOffsets[0], -5);

    // A single calibration entry can be set and read back by type and channel as well as the whole
    // block.
    ASSERT_EQ(settle(sensor->setCalibration(ISensor::TestPatternMode, 0, 1)).status, IPromise::Complete);
    EXPECT_EQ(sensor->getCalibration(ISensor::TestPatternMode, 0), 1u);
    EXPECT_EQ(settle(sensor->SetShutter(kv::CloseShutter)).status, IPromise::Complete);
}

} // namespace
