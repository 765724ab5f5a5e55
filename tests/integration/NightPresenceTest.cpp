// A night with a network camera, through the public interface: the camera reboots,
// its link pauses, it answers garbage or a status that means nothing for the
// request. The library says when the camera stopped answering and when it came
// back, notices a reboot by the camera's own state, makes its cached values the
// camera's real ones and sets again what the application had set.
#include "support/CameraFixture.h"

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_cooler.h>
#include <kvapi/kvapi_presence.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace kv;
using kvtest::SimCamera;
using kvtest::settle;

namespace {

// Each a waits of its own per send; five sends: half a second without an answer.
constexpr int c_responseMs = 100;
constexpr auto c_deadline = std::chrono::seconds(15);

struct Events {
    std::mutex mutex;
    std::vector<EPresenceEvent> seen;
    std::vector<std::string> details;

    static void record(ICamera*, EPresenceEvent event, const TPresence& presence, void* context)
    {
        auto* self = static_cast<Events*>(context);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->seen.push_back(event);
        self->details.emplace_back(presence.detail);
    }
    std::vector<EPresenceEvent> list()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    std::string detail(EPresenceEvent event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (size_t i = 0; i < seen.size(); ++i) {
            if (seen[i] == event) {
                return details[i];
            }
        }
        return "";
    }
};

TPresence presenceOf(ICamera* camera)
{
    TPresence presence;
    EXPECT_TRUE(getPresence(camera, presence));
    return presence;
}

// Polls the camera's status, as an application does through the night, until
// `done` holds; false at the deadline.
bool pollStatusUntil(ICamera* camera, const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + c_deadline;
    while (std::chrono::steady_clock::now() < deadline) {
        settle(camera->queryStatus());
        if (done()) {
            return true;
        }
    }
    return false;
}

// A camera whose firmware reports its cooler (firmware above 22), with a filter wheel.
kvsim::CameraConfig brisa(uint16_t firmware = 23)
{
    kvsim::CameraConfig config = kvsim::Presets::camera("Brisa");
    config.firmwareRevision = firmware;
    config.filterWheel.slotMoveMs = 1;
    return config;
}

// A gain the sensor takes that is not the one it starts with.
int otherGain(const kvsim::CameraConfig& config)
{
    const kvsim::SensorConfig& sensor = config.sensors.front();
    for (int gain : sensor.adjustableGains0) {
        if (gain != sensor.defaultGain0) {
            return gain;
        }
    }
    return sensor.defaultGain0 + 1;
}

class NightPresence : public kvtest::GatewayFixture {
protected:
    // Cooler on at -10 C, the wheel at slot 3, a gain of its own, a long exposure.
    void setUpTheNight(ICamera* camera, int gain)
    {
        kvtest::shortenWaits(camera, c_responseMs);
        ASSERT_TRUE(setPresenceCallback(camera, &Events::record, &events));
        ASSERT_EQ(settle(camera->getTEC()->setState(true, -10.0f)), IPromise::Complete);
        IFW* wheel = camera->getFW();
        ASSERT_NE(wheel, nullptr);
        ASSERT_EQ(settle(wheel->setPosition(2)), IPromise::Complete);
        ISensor* sensor = camera->getSensor(0);
        ASSERT_EQ(settle(sensor->setSetting(ISensor::AnalogGain0, gain)), IPromise::Complete);
        TExposureOptions exposure;
        exposure.duration = 600.0f;
        ASSERT_EQ(settle(sensor->startExposure(exposure)), IPromise::Complete);
    }
    Events events;
};

TEST_F(NightPresence, ARebootIsNoticedWhenTheCameraComesBackAndWhatWasSetIsSetAgain)
{
    const kvsim::CameraConfig config = brisa();
    SimCamera sim(config, "127.0.9.2");
    ICamera* camera = discoverAndInitialize("127.0.9.2");
    ASSERT_NE(camera, nullptr);
    const int gain = otherGain(config);
    setUpTheNight(camera, gain);
    const size_t homings = sim.camera->journal().count(FWInit);

    // Away for longer than an exchange waits with its resends.
    sim.camera->reboot(std::chrono::milliseconds(800));
    ASSERT_TRUE(pollStatusUntil(camera, [&] { return presenceOf(camera).reboots == 1; }));

    TPresence presence = presenceOf(camera);
    EXPECT_TRUE(presence.answering);
    EXPECT_EQ(presence.absences, 1u);
    EXPECT_GT(presence.awaySinceMicroseconds, 0u);
    EXPECT_GE(presence.backSinceMicroseconds, presence.awaySinceMicroseconds + 500000);
    EXPECT_GT(presence.lastRebootMicroseconds, 0u);
    EXPECT_FALSE(presence.restorePending);
    EXPECT_EQ(events.list(), (std::vector<EPresenceEvent>{CameraAway, CameraBack, CameraRebooted, CameraRestored}));
    EXPECT_NE(events.detail(CameraRebooted).find("its cooler is off (set on at -10.0 C)"), std::string::npos)
        << events.detail(CameraRebooted);
    EXPECT_NE(events.detail(CameraRebooted).find("sensor 0 setting 13 reads"), std::string::npos);

    // The camera runs again as the application had it.
    const kvsim::CoolerState cooler = sim.camera->cooler();
    EXPECT_TRUE(cooler.enabled);
    EXPECT_EQ(cooler.setpoint, -10.0f);
    EXPECT_EQ(sim.camera->filterWheel().position, 3u);
    EXPECT_EQ(sim.camera->sensor(0)->settings.at(ISensor::AnalogGain0), gain);
    // The wheel was homed first: it is at slot 1 after a power cycle.
    EXPECT_EQ(sim.camera->journal().count(FWInit), homings + 1);

    // And the library says what the camera has.
    TCoolerState state;
    ASSERT_TRUE(getCoolerState(camera, state));
    EXPECT_EQ(state.state, CoolerOn);
    EXPECT_EQ(state.setpoint, -10.0f);
    EXPECT_EQ(camera->getSensor(0)->getSetting(ISensor::AnalogGain0), gain);
    IFW* wheel = camera->getFW();
    const auto deadline = std::chrono::steady_clock::now() + c_deadline;
    while (wheel->getPosition() != 2 && std::chrono::steady_clock::now() < deadline) {
        settle(wheel->queryStatus());
    }
    EXPECT_EQ(wheel->getPosition(), 2);

    releaseGateway();
    const std::string log = logText();
    EXPECT_NE(log.find("Camera BR694M-24011542 (127.0.9.2) stopped answering"), std::string::npos);
    EXPECT_NE(log.find("Camera BR694M-24011542 (127.0.9.2) answers again after "), std::string::npos);
    EXPECT_NE(log.find("Camera BR694M-24011542 (127.0.9.2) rebooted: "), std::string::npos);
    EXPECT_NE(log.find("Camera BR694M-24011542 (127.0.9.2) restored: cooler on at -10.0 C, filter wheel slot 3, "
                       "sensor 0: 1 setting"),
              std::string::npos);
}

TEST_F(NightPresence, WithoutAutomaticRestoringTheLibraryReportsTheCamerasRealStateUntilAskedToRestore)
{
    const kvsim::CameraConfig config = brisa();
    SimCamera sim(config, "127.0.9.3");
    ICamera* camera = discoverAndInitialize("127.0.9.3");
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(setAutoRestore(camera, false));
    const int gain = otherGain(config);
    setUpTheNight(camera, gain);
    const size_t coolerSets = sim.camera->journal().count(SetCooler);

    sim.camera->reboot(std::chrono::milliseconds(800));
    ASSERT_TRUE(pollStatusUntil(camera, [&] { return presenceOf(camera).reboots == 1; }));
    TPresence presence = presenceOf(camera);
    EXPECT_TRUE(presence.restorePending);
    EXPECT_FALSE(presence.autoRestore);
    EXPECT_EQ(events.list(), (std::vector<EPresenceEvent>{CameraAway, CameraBack, CameraRebooted}));

    // Nothing is labelled with values the camera no longer has.
    TCoolerState cooler;
    ASSERT_TRUE(getCoolerState(camera, cooler));
    EXPECT_EQ(cooler.state, CoolerOff);
    EXPECT_TRUE(cooler.reported);
    EXPECT_FALSE(camera->getTEC()->getEnabled());
    EXPECT_EQ(camera->getFW()->getPosition(), 0);
    EXPECT_EQ(camera->getSensor(0)->getSetting(ISensor::AnalogGain0), config.sensors.front().defaultGain0);
    EXPECT_EQ(sim.camera->journal().count(SetCooler), coolerSets);
    // Polling on changes nothing and tells of no second reboot.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(settle(camera->queryStatus()), IPromise::Complete);
    }
    EXPECT_EQ(presenceOf(camera).reboots, 1u);

    ASSERT_TRUE(restoreCamera(camera));
    EXPECT_FALSE(presenceOf(camera).restorePending);
    EXPECT_TRUE(sim.camera->cooler().enabled);
    EXPECT_EQ(sim.camera->cooler().setpoint, -10.0f);
    EXPECT_EQ(sim.camera->filterWheel().position, 3u);
    EXPECT_EQ(sim.camera->sensor(0)->settings.at(ISensor::AnalogGain0), gain);
    EXPECT_EQ(events.list().back(), CameraRestored);
}

TEST_F(NightPresence, AShortRebootIsToldByACoolerThatNoLongerCools)
{
    // A reboot shorter than an exchange's wait: the camera never seems away.
    struct Case {
        uint16_t firmware;
        const char* sign; // what the log names
    };
    const Case cases[] = {
        {21, "its cooler draws no power though it was set on at -10.0 C"}, // firmware that does not report its cooler
        {23, "its cooler is off (set on at -10.0 C)"},
    };
    releaseGateway();
    for (const Case& c : cases) {
        SCOPED_TRACE("firmware " + std::to_string(c.firmware));
        kvsim::CameraConfig config = brisa(c.firmware);
        config.thermal.coolingRate = 1000.0f; // at the set-point at once
        SimCamera sim(config, "127.0.9.4");
        gateway = getGateway();
        ICamera* camera = discoverAndInitialize("127.0.9.4");
        ASSERT_NE(camera, nullptr);
        kvtest::shortenWaits(camera, c_responseMs);
        Events seen;
        ASSERT_TRUE(setPresenceCallback(camera, &Events::record, &seen));
        ASSERT_EQ(settle(camera->getTEC()->setState(true, -10.0f)), IPromise::Complete);
        ASSERT_TRUE(pollStatusUntil(camera, [&] { return camera->getStatus().sensorTemperature < -9.5f; }));
        ASSERT_GT(camera->getStatus().coolerPower, 0.0f);

        sim.camera->reboot(std::chrono::milliseconds(20));
        ASSERT_TRUE(pollStatusUntil(camera, [&] { return presenceOf(camera).reboots == 1; }));
        EXPECT_EQ(presenceOf(camera).absences, 0u);
        EXPECT_NE(seen.detail(CameraRebooted).find(c.sign), std::string::npos) << seen.detail(CameraRebooted);
        EXPECT_EQ(seen.list().back(), CameraRestored);
        EXPECT_TRUE(sim.camera->cooler().enabled);
        EXPECT_EQ(sim.camera->cooler().setpoint, -10.0f);
        releaseGateway();
    }
}

TEST_F(NightPresence, APauseOfTheLinkIsAnAbsenceAndNoReboot)
{
    const kvsim::CameraConfig config = brisa();
    SimCamera sim(config, "127.0.9.5");
    ICamera* camera = discoverAndInitialize("127.0.9.5");
    ASSERT_NE(camera, nullptr);
    setUpTheNight(camera, otherGain(config));
    const size_t coolerSets = sim.camera->journal().count(SetCooler);

    sim.camera->pauseLink(std::chrono::milliseconds(800));
    ASSERT_TRUE(pollStatusUntil(camera, [&] {
        const TPresence presence = presenceOf(camera);
        return presence.absences == 1 && presence.answering;
    }));
    // One more exchange: the camera was looked at after it came back.
    ASSERT_EQ(settle(camera->queryStatus()), IPromise::Complete);
    EXPECT_EQ(events.list(), (std::vector<EPresenceEvent>{CameraAway, CameraBack}));
    EXPECT_EQ(presenceOf(camera).reboots, 0u);
    EXPECT_EQ(sim.camera->journal().count(SetCooler), coolerSets);
    EXPECT_EQ(sim.camera->sensor(0)->state, ISensor::Exposing);

    releaseGateway();
    const std::string log = logText();
    EXPECT_NE(log.find("Camera BR694M-24011542 (127.0.9.5) is as it was before it stopped answering"),
              std::string::npos)
        << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
}

TEST_F(NightPresence, TheApplicationAsksWhetherTheCameraRebooted)
{
    const kvsim::CameraConfig config = brisa();
    SimCamera sim(config, "127.0.9.6");
    ICamera* camera = discoverAndInitialize("127.0.9.6");
    ASSERT_NE(camera, nullptr);
    const int gain = otherGain(config);
    setUpTheNight(camera, gain);
    EXPECT_TRUE(checkCamera(camera));
    EXPECT_EQ(presenceOf(camera).reboots, 0u);

    sim.camera->reboot(std::chrono::milliseconds(1));
    const auto deadline = std::chrono::steady_clock::now() + c_deadline;
    while (!sim.camera->linkUp() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(checkCamera(camera));
    EXPECT_EQ(presenceOf(camera).reboots, 1u);
    EXPECT_EQ(sim.camera->sensor(0)->settings.at(ISensor::AnalogGain0), gain);
    EXPECT_TRUE(sim.camera->cooler().enabled);
    EXPECT_EQ(events.list(), (std::vector<EPresenceEvent>{CameraRebooted, CameraRestored}));
}

TEST_F(NightPresence, WhatArrivedInsteadOfAnAnswerIsSaid)
{
    kvsim::CameraConfig config = brisa();
    config.sensors.clear();
    SimCamera sim(config, "127.0.9.7");
    ICamera* camera = discoverAndInitialize("127.0.9.7");
    ASSERT_NE(camera, nullptr);
    kvtest::shortenWaits(camera, c_responseMs);

    struct Case {
        std::function<void(kvsim::Faults&)> fault;
        std::string error;
        bool away;
    };
    const Case cases[] = {
        {[](kvsim::Faults& f) { f.setSilent(true); },
         "Rx Timeout: no response received for packet 'Camera::queryStatus'", true},
        // Garbage only: bytes that are no frame in place of every answer.
        {[](kvsim::Faults& f) {
             f.sendForeignBefore(1);
             f.dropAnswers(1.0);
         },
         "No valid response received for packet 'Camera::queryStatus': 5 datagrams came that were no answer to "
         "it; the last, 18 bytes: 6b 76 73 69 6d 3a 20 6e 6f 74 20 61 20 66 72 61 ...",
         false},
        // A status byte that means nothing for a status query.
        {[](kvsim::Faults& f) { f.answerNextWith(ImageNotAvailable, 1, GetCameraStatus); },
         "Encountered an API error (130)\nUnexpected status 130 in the answer to GetCameraStatus: "
         "a5 06 01 00 82 00 00 00 00 00",
         false},
        {[](kvsim::Faults& f) { f.answerNextWith(static_cast<EStatusCode>(77), 1, GetCameraStatus); },
         "Encountered an API error (77)\nUnexpected status 77 in the answer to GetCameraStatus: "
         "a5 06 01 00 4d 00 00 00 00 00",
         false},
        // A status a status query can get keeps its name.
        {[](kvsim::Faults& f) { f.answerNextWith(DeviceBusy, 1, GetCameraStatus); },
         "Encountered an API error (129)\nDevice Error :: Device is Busy and cannot comply", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const uint32_t absences = presenceOf(camera).absences;
        c.fault(sim.camera->faults());
        std::string error;
        EXPECT_EQ(settle(camera->queryStatus(), &error), IPromise::Error);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(presenceOf(camera).absences, absences + (c.away ? 1u : 0u));
        sim.camera->faults().clear();
        ASSERT_EQ(settle(camera->queryStatus()), IPromise::Complete);
        EXPECT_TRUE(presenceOf(camera).answering);
    }
}

TEST_F(NightPresence, AnAnswerThatComesLateIsNotTakenForTheNextRequestsAnswer)
{
    SimCamera sim(brisa(), "127.0.9.8");
    ICamera* camera = discoverAndInitialize("127.0.9.8");
    ASSERT_NE(camera, nullptr);
    kvtest::shortenWaits(camera, c_responseMs);

    // The first answer comes after the wait: the request sent again gets the next one.
    sim.camera->faults().delayNextAnswers(1, std::chrono::milliseconds(3 * c_responseMs / 2));
    ASSERT_EQ(settle(camera->queryStatus()), IPromise::Complete);
    EXPECT_EQ(camera->getStatus().mainSensorState, ISensor::Idle);
    // Wait until the late one has come too.
    ASSERT_TRUE(sim.server.sentCount() > 0);
    const uint64_t sent = sim.server.sentCount();
    const auto deadline = std::chrono::steady_clock::now() + c_deadline;
    while (sim.server.sentCount() < sent + 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(sim.server.sentCount(), sent + 1);

    // The camera's state changes; the next status says so, not the stale answer.
    sim.camera->inspect([](kvsim::Firmware& firmware, kvsim::TimePoint now) { firmware.cooler().set(true, -10.0f, now); });
    ASSERT_GT(sim.camera->status().coolerPower, 0.0f);
    ASSERT_EQ(settle(camera->queryStatus()), IPromise::Complete);
    EXPECT_GT(camera->getStatus().coolerPower, 0.0f);
}

} // namespace
