// The faults a night brings to a virtual camera: a reboot, a pause of the link,
// bursts of loss and answers that come late, set in a test, at start and on
// kvsim's command line, on a clock the test moves.
#include "daemon/CommandLine.h"
#include "firmware/ManualClock.h"
#include "firmware/Presets.h"
#include "firmware/VirtualCamera.h"
#include "protocol/bodies/camera/FWGotoRequestBody.h"
#include "protocol/bodies/camera/SetCoolerRequestBody.h"
#include "protocol/bodies/sensor/SetSensorSettingsRequestBody.h"
#include "protocol/bodies/sensor/StartExposureRequestBody.h"
#include "unit/sim/SimFrames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kvsim;
using namespace std::chrono_literals;

namespace {

const auto c_status = [] { return simframes::request(kv::GetCameraStatus); };

bool answered(VirtualCamera& camera, const kv::IOBufferPtr& frame)
{
    const Reply reply = camera.receive(frame);
    return !reply.datagrams.empty() && static_cast<uint8_t>(reply.datagrams.back()->data[4]) == kv::Success;
}

struct NightFaults : ::testing::Test {
    ManualClockPtr clock = std::make_shared<ManualClock>();
    std::shared_ptr<VirtualCamera> camera = VirtualCamera::fromPreset("Brisa", clock);

    // What an application sets up for a night: cooler on at -10 C, the wheel
    // at slot 3, a gain of its own, and a long exposure running.
    void setUpTheNight()
    {
        ASSERT_TRUE(answered(*camera, simframes::request(kv::SetCooler, [](kv::Message& m) {
            auto body = simframes::body<kv::V1::SetCoolerRequestBody>(m);
            body->setIsEnabled(true);
            body->setSetpoint(-10.0f);
        })));
        ASSERT_TRUE(answered(*camera, simframes::request(kv::FWGoto, [](kv::Message& m) {
            simframes::body<kv::V1::FWGotoRequestBody>(m)->setPosition(3);
        })));
        ASSERT_TRUE(answered(*camera, simframes::request(kv::SetSensorSettings, [this](kv::Message& m) {
            auto body = simframes::body<kv::V1::SetSensorSettingsRequestBody>(m);
            body->setSetting(kv::ISensor::AnalogGain0);
            body->setValue(static_cast<uint16_t>(gain()));
        })));
        ASSERT_TRUE(answered(*camera, simframes::request(kv::StartExposure, [](kv::Message& m) {
            auto body = simframes::body<kv::V1::StartExposureRequestBody>(m);
            body->setDuration(600.0f);
            body->setIsLightFrame(true);
        })));
        clock->advance(5s);
        EXPECT_EQ(camera->sensor(0)->state, kv::ISensor::Exposing);
    }
    // A gain the sensor takes that is not the one it starts with.
    int gain() const
    {
        const SensorConfig& sensor = camera->config().sensors.front();
        for (int g : sensor.adjustableGains0)
            if (g != sensor.defaultGain0)
                return g;
        return sensor.defaultGain0 + 1;
    }
};

TEST_F(NightFaults, ARebootLosesWhatTheCameraHeldInRamAndKeepsItSilentMeanwhile)
{
    setUpTheNight();
    const float warm = camera->cooler().sensorTemperature;
    ASSERT_TRUE(camera->cooler().enabled);
    ASSERT_EQ(camera->filterWheel().position, 3u);
    const std::string serial = camera->serialText();

    camera->reboot(2s);
    EXPECT_EQ(camera->boots(), 1u);
    EXPECT_FALSE(camera->linkUp());
    const size_t heard = camera->journal().size();
    EXPECT_FALSE(answered(*camera, c_status()));
    clock->advance(1999ms);
    EXPECT_FALSE(answered(*camera, c_status()));
    EXPECT_EQ(camera->journal().size(), heard + 2); // heard by the front end, never answered
    clock->advance(1ms);
    EXPECT_TRUE(camera->linkUp());
    EXPECT_TRUE(answered(*camera, c_status()));

    const CoolerState cooler = camera->cooler();
    EXPECT_FALSE(cooler.enabled);
    EXPECT_EQ(cooler.setpoint, 0.0f);
    EXPECT_EQ(cooler.power, 0.0f);
    // The sensor warms from where it was; it does not jump to ambient.
    EXPECT_LT(cooler.sensorTemperature, warm + 2.5f);
    EXPECT_EQ(camera->filterWheel().position, 1u);
    const auto sensor = camera->sensor(0);
    ASSERT_TRUE(sensor.has_value());
    EXPECT_EQ(sensor->state, kv::ISensor::Idle);
    EXPECT_FALSE(sensor->lastExposure.has_value());
    EXPECT_EQ(sensor->settings.at(kv::ISensor::AnalogGain0), camera->config().sensors.front().defaultGain0);
    // What the camera keeps in its flash and EEPROM stays.
    EXPECT_EQ(camera->serialText(), serial);
}

TEST_F(NightFaults, APauseOfTheLinkKeepsTheCameraState)
{
    setUpTheNight();
    camera->pauseLink(1500ms);
    EXPECT_FALSE(camera->linkUp());
    EXPECT_FALSE(answered(*camera, c_status()));
    clock->advance(1500ms);
    EXPECT_TRUE(answered(*camera, c_status()));
    EXPECT_EQ(camera->boots(), 0u);
    EXPECT_TRUE(camera->cooler().enabled);
    EXPECT_EQ(camera->cooler().setpoint, -10.0f);
    EXPECT_EQ(camera->filterWheel().position, 3u);
    EXPECT_EQ(camera->sensor(0)->state, kv::ISensor::Exposing);
}

TEST_F(NightFaults, RebootAndPauseScheduledAtStartComeOnTime)
{
    CameraConfig config = Presets::camera("Brisa");
    config.faults.pauseAt = 2.0;
    config.faults.pauseSeconds = 1.0;
    config.faults.rebootAt = 10.0;
    config.faults.rebootSeconds = 0.5;
    auto scheduled = std::make_shared<VirtualCamera>(config, clock);
    struct Step {
        std::chrono::milliseconds advance;
        bool answers;
        uint32_t boots;
    };
    const Step steps[] = {
        {1999ms, true, 0}, {1ms, false, 0}, {999ms, false, 0}, {1ms, true, 0},
        {6999ms, true, 0}, {1ms, false, 1}, {499ms, false, 1}, {1ms, true, 1},
    };
    for (const Step& step : steps) {
        clock->advance(step.advance);
        SCOPED_TRACE(std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        clock->now().time_since_epoch()).count()) + " ms");
        EXPECT_EQ(answered(*scheduled, c_status()), step.answers);
        EXPECT_EQ(scheduled->boots(), step.boots);
    }
}

TEST_F(NightFaults, BurstsLoseTheFirstKOfEveryMDatagrams)
{
    struct Case {
        uint32_t lost;
        uint32_t every;
        std::string pattern; // over 12 answers: x lost, . answered
    };
    const Case cases[] = {
        {2, 5, "xx...xx...xx"},
        {1, 1, "xxxxxxxxxxxx"},
        {0, 4, "............"},
        {3, 4, "xxx.xxx.xxx."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lost) + " of " + std::to_string(c.every));
        camera->faults().loseBursts(c.lost, c.every);
        std::string pattern;
        for (int i = 0; i < 12; ++i)
            pattern += camera->receive(c_status()).datagrams.empty() ? 'x' : '.';
        EXPECT_EQ(pattern, c.pattern);
    }
    camera->faults().loseBursts(0, 0);
    EXPECT_TRUE(answered(*camera, c_status()));
}

TEST_F(NightFaults, LateAnswersLeaveLateAndTheOnesAfterThemOnTime)
{
    camera->faults().delayAnswers(5ms);
    camera->faults().delayNextAnswers(2, 2500ms);
    std::vector<std::chrono::milliseconds> delays;
    for (int i = 0; i < 4; ++i)
        delays.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(camera->receive(c_status()).delay));
    EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{2500ms, 2500ms, 5ms, 5ms}));
}

TEST(NightFaultsCommandLine, FlagsAndCommandsSetTheNightsFaults)
{
    const DaemonOptions options = CommandLine::parse(
        {"--reboot-at", "30:2.5", "--pause-at", "60.5:4", "--burst-loss", "3:50", "--late", "2:2500"});
    const FaultSettings& f = options.camera.faults;
    EXPECT_EQ(f.rebootAt, 30.0);
    EXPECT_EQ(f.rebootSeconds, 2.5);
    EXPECT_EQ(f.pauseAt, 60.5);
    EXPECT_EQ(f.pauseSeconds, 4.0);
    EXPECT_EQ(f.burstLoss, 3u);
    EXPECT_EQ(f.burstEvery, 50u);
    EXPECT_EQ(f.lateAnswers, 2u);
    EXPECT_EQ(f.lateAnswerDelay, 2500ms);
    EXPECT_EQ(CommandLine::parse({"--reboot-at", "5"}).camera.faults.rebootSeconds, 10.0);
    for (const char* bad : {"--burst-loss 5:3", "--burst-loss 3", "--pause-at 5", "--late 2", "--reboot-at -1"}) {
        SCOPED_TRACE(bad);
        std::string flag(bad);
        const auto blank = flag.find(' ');
        EXPECT_THROW(CommandLine::parse({flag.substr(0, blank), flag.substr(blank + 1)}), UsageError);
    }

    auto clock = std::make_shared<ManualClock>();
    auto camera = VirtualCamera::fromPreset("Brisa", clock);
    EXPECT_EQ(CommandLine::runCommand("late 1 3000", *camera), "the next 1 answers leave 3000 ms late");
    EXPECT_EQ(camera->receive(c_status()).delay, 3000ms);
    EXPECT_EQ(CommandLine::runCommand("burst-loss 1 2", *camera), "losing 1 datagrams of every 2");
    EXPECT_TRUE(camera->receive(c_status()).datagrams.empty());
    EXPECT_FALSE(camera->receive(c_status()).datagrams.empty());
    EXPECT_EQ(CommandLine::runCommand("burst-loss 0 0", *camera), "no more bursts of loss");
    EXPECT_EQ(CommandLine::runCommand("pause 0.25", *camera), "link paused for 0.25 s");
    EXPECT_FALSE(camera->linkUp());
    clock->advance(250ms);
    EXPECT_TRUE(camera->linkUp());
    EXPECT_EQ(CommandLine::runCommand("reboot 0.5", *camera), "rebooting: back in 0.5 s");
    EXPECT_EQ(camera->boots(), 1u);
    EXPECT_NE(CommandLine::runCommand("state", *camera).find("unreachable"), std::string::npos);
    clock->advance(500ms);
    EXPECT_NE(CommandLine::runCommand("state", *camera).find("rebooted 1 times"), std::string::npos);
    for (const char* bad : {"pause", "burst-loss 3", "burst-loss 4 3", "late 2", "reboot -2"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(CommandLine::runCommand(bad, *camera), UsageError);
    }
}

} // namespace
