/*
 * Drives a VirtualCamera through encoded request frames while a shared ManualClock controls
 * simulated time, and checks how the cooler, filter wheel, adaptive optics, guide port, shutter
 * and sensor exposure change as the clock is advanced. Each test builds the camera with make, from
 * a preset name or an edited CameraConfig, so the camera shares the fixture's clock and nothing
 * moves until clock->advance is called. Requests go out through send or query, which wrap the
 * simframes request and response helpers. For calls these tests make without a frame, such as
 * starting an exposure, camera->inspect reaches the Firmware directly.
 */
#include "firmware/ManualClock.h"
#include "firmware/Presets.h"
#include "firmware/VirtualCamera.h"
#include "protocol/bodies/camera/AOGetStatusResponseBody.h"
#include "protocol/bodies/camera/AOGotoRequestBody.h"
#include "protocol/bodies/camera/FWGetStatusResponseBody.h"
#include "protocol/bodies/camera/FWGotoRequestBody.h"
#include "protocol/bodies/camera/PulseGuideRequestBody.h"
#include "protocol/bodies/camera/SetCoolerRequestBody.h"
#include "protocol/bodies/camera/ShutterControlRequestBody.h"
#include "unit/sim/SimFrames.h"

#include <gtest/gtest.h>

#include <kvapi/kvapi_factory.h>

using namespace kvsim;
using namespace std::chrono_literals;

namespace {

// Everything that evolves, driven by a manual clock through real request frames.
struct FirmwareTime : ::testing::Test {
    // Every camera that make builds shares this clock, so a single advance moves all simulated
    // time.
    ManualClockPtr clock = std::make_shared<ManualClock>();
    std::shared_ptr<VirtualCamera> camera;

    // Replaces any earlier camera; the guide pulse test relies on this to switch firmware
    // revisions partway through.
    void make(const std::string& preset) { camera = VirtualCamera::fromPreset(preset, clock); }
    void make(const CameraConfig& config) { camera = std::make_shared<VirtualCamera>(config, clock); }

    kv::EStatusCode send(kv::BodyType type, const simframes::Fill& fill = {}, unsigned sensor = 0)
    {
        // fill lets the caller set body fields before the frame is encoded; sensor picks which
        // sensor the request addresses.
        const Reply reply = camera->receive(simframes::request(type, fill, sensor));
        // Byte 4 of the first reply datagram holds the status code. A reply with no datagrams maps
        // to InvalidStatus, so tests can tell it apart from any real status.
        return reply.datagrams.empty() ? kv::InvalidStatus
                                       : static_cast<kv::EStatusCode>(static_cast<uint8_t>(reply.datagrams[0]->data[4]));
    }
    template <class T>
    std::shared_ptr<T> query(kv::BodyType type)
    {
        // query expects a reply: at(0) throws if the camera sent none, which fails the test rather
        // than reading past the end.
        const Reply reply = camera->receive(simframes::request(type));
        return simframes::response(type, reply.datagrams.at(0))->getTypedBody<T>();
    }
    kv::EStatusCode setCooler(bool on, float setpoint)
    {
        // The lambda captures by reference, and send runs it before setCooler returns, so the
        // captured arguments are still alive when it runs.
        return send(kv::SetCooler, [&](kv::Message& m) {
            auto body = simframes::body<kv::V1::SetCoolerRequestBody>(m);
            body->setIsEnabled(on);
            body->setSetpoint(setpoint);
        });
    }
    kv::EStatusCode gotoSlot(uint8_t slot)
    {
        return send(kv::FWGoto, [&](kv::Message& m) { simframes::body<kv::V1::FWGotoRequestBody>(m)->setPosition(slot); });
    }
    kv::IFW::Status wheelStatus()
    {
        return query<kv::V1::FWGetStatusResponseBody>(kv::FWGetStatus)->getStatus();
    }
    // With abort set, the request cancels the running pulse on that direction's axis; the tests
    // pass 0 as the duration in that case.
    kv::EStatusCode pulse(kv::EPulseGuideDirection direction, uint32_t ms, bool abort = false)
    {
        return send(kv::PulseGuide, [&](kv::Message& m) {
            auto body = simframes::body<kv::V1::PulseGuideRequestBody>(m);
            body->setGuideDirection(direction);
            body->setGuideDuration(ms);
            body->setAbort(abort);
        });
    }
};

TEST_F(FirmwareTime, CoolerPullsDownAtItsRateHoldsAtTheSetpointAndWarmsWhenOff)
{
    // Traced: 0.5 C/s for 10 s takes the sensor from 20 C down to 15 C at full power. From there,
    // 25 more degrees take 50 s, so the 60 s advance reaches and then holds -10 C.
    make("Brisa"); // ambient 20 C, 45 C below at most, 0.5 C/s down, 0.3 C/s up
    ASSERT_EQ(setCooler(true, -10.0f), kv::Success);
    clock->advance(10s);
    CoolerState state = camera->cooler();
    EXPECT_FLOAT_EQ(state.sensorTemperature, 15.0f);
    EXPECT_FLOAT_EQ(state.power, 100.0f);
    clock->advance(60s);
    state = camera->cooler();
    EXPECT_FLOAT_EQ(state.sensorTemperature, -10.0f);
    // Holding 30 C below ambient out of a 45 C maximum draws 100 * 30 / 45, about 66.7 % power,
    // and the heat sink sits 0.06 C per percent of power above ambient.
    EXPECT_NEAR(state.power, 100.0f * 30.0f / 45.0f, 0.01f);
    EXPECT_NEAR(state.heatSinkTemperature, 20.0f + 0.06f * state.power, 0.01f);
    // status() reports the same temperature through the GetCameraStatus path, equal within float
    // rounding.
    EXPECT_NEAR(camera->status().sensorTemperature, -10.0f, 1e-4f);

    ASSERT_EQ(setCooler(false, -10.0f), kv::Success);
    clock->advance(10s);
    state = camera->cooler();
    // With the cooler off, the sensor warms at 0.3 C/s, so -10 + 3 = -7 C after 10 s, and power
    // drops to 0.
    EXPECT_FLOAT_EQ(state.sensorTemperature, -7.0f);
    EXPECT_FLOAT_EQ(state.power, 0.0f);
}

TEST_F(FirmwareTime, SetpointBeyondTheCoolersReachStopsAtItsLimitAtFullPower)
{
    make("Brisa");
    ASSERT_EQ(setCooler(true, -45.0f), kv::Success);
    clock->advance(3600s);
    const CoolerState state = camera->cooler();
    // The 20 C ambient minus the 45 C limit gives a floor of -25 C, well short of the -45 C
    // setpoint, so power stays at 100.
    EXPECT_FLOAT_EQ(state.sensorTemperature, -25.0f);
    EXPECT_FLOAT_EQ(state.power, 100.0f);
}

TEST_F(FirmwareTime, FilterWheelIsBusyForEachSlotMovedForwardThenIdle)
{
    make("Brisa"); // FW8-8300, 250 ms per slot
    // Moving from slot 1 to slot 4 covers 3 slots, 750 ms at 250 ms each; the checks at 740 ms and
    // 760 ms fall on either side of that end.
    ASSERT_EQ(gotoSlot(4), kv::Success);         // 3 slots on from 1
    EXPECT_EQ(wheelStatus(), kv::IFW::FWBusy);
    // A second goto while the wheel is moving is refused, and the first move still ends on
    // schedule.
    EXPECT_EQ(gotoSlot(5), kv::DeviceBusy);
    clock->advance(740ms);
    EXPECT_EQ(wheelStatus(), kv::IFW::FWBusy);
    clock->advance(20ms);
    EXPECT_EQ(wheelStatus(), kv::IFW::FWIdle);
    // The wheel only turns forward, so going from 4 to 2 passes 5, 6, 7, 8 and 1: six slots or
    // 1500 ms, bracketed by the checks at 1490 ms and 1510 ms.
    ASSERT_EQ(gotoSlot(2), kv::Success);         // once round: 6 slots
    clock->advance(1490ms);
    EXPECT_EQ(wheelStatus(), kv::IFW::FWBusy);
    clock->advance(20ms);
    EXPECT_EQ(wheelStatus(), kv::IFW::FWIdle);
    EXPECT_EQ(camera->filterWheel().position, 2u);
}

TEST_F(FirmwareTime, FilterWheelInitialisationFindsTheFirstSlot)
{
    make("Brisa"); // FW8-8300, 250 ms per slot
    ASSERT_EQ(gotoSlot(4), kv::Success);
    clock->advance(1s);
    ASSERT_EQ(wheelStatus(), kv::IFW::FWIdle);
    // FWInit completes at once: the position reads 1 and the wheel is idle without any clock
    // advance.
    ASSERT_EQ(send(kv::FWInit), kv::Success);
    EXPECT_EQ(camera->filterWheel().position, 1u);
    EXPECT_EQ(wheelStatus(), kv::IFW::FWIdle);
    // Even in the middle of a move.
    ASSERT_EQ(gotoSlot(3), kv::Success);
    // Sent while the goto to slot 3 is still running, FWInit cancels that move instead of being
    // refused with DeviceBusy the way a second goto is.
    ASSERT_EQ(send(kv::FWInit), kv::Success);
    EXPECT_EQ(camera->filterWheel().position, 1u);
    EXPECT_EQ(wheelStatus(), kv::IFW::FWIdle);
}

TEST_F(FirmwareTime, AdaptiveOpticsSettlesAfterEachMove)
{
    make("BrisaCMOS"); // TT8: 0 to 4095, 5 ms plus 10 us per step
    ASSERT_EQ(send(kv::AOGoto, [](kv::Message& m) {
                  auto body = simframes::body<kv::V1::AOGotoRequestBody>(m);
                  // Tip 3048 is 1000 steps from the 2048 center, so the move settles after 5 ms +
                  // 1000 * 10 us = 15 ms, between the 14 ms and 16 ms checks.
                  body->setTip(3048); // 1000 steps from the center
                  body->setTilt(2048);
              }),
              kv::Success);
    EXPECT_EQ(query<kv::V1::AOGetStatusResponseBody>(kv::AOGetStatus)->getStatus(), kv::IAO::Busy);
    clock->advance(14ms);
    EXPECT_EQ(query<kv::V1::AOGetStatusResponseBody>(kv::AOGetStatus)->getStatus(), kv::IAO::Busy);
    clock->advance(2ms);
    EXPECT_EQ(query<kv::V1::AOGetStatusResponseBody>(kv::AOGetStatus)->getStatus(), kv::IAO::Idle);
    EXPECT_EQ(camera->adaptiveOptics().tip, 3048);
}

TEST_F(FirmwareTime, GuidePulsesSetTheirAxisBitForTheirDuration)
{
    make("Brisa"); // firmware 21: per-axis status
    // North and South drive the Y busy bit and East and West the X bit: the 200 ms East pulse ends
    // first, leaving only Y busy after 250 ms.
    ASSERT_EQ(pulse(kv::North, 500), kv::Success);
    ASSERT_EQ(pulse(kv::East, 200), kv::Success);
    EXPECT_EQ(camera->status().pulseGuideStatus, kv::PulseGuideStatus::c_xBusy | kv::PulseGuideStatus::c_yBusy);
    clock->advance(250ms);
    EXPECT_EQ(camera->status().pulseGuideStatus, kv::PulseGuideStatus::c_yBusy);
    // An abort on South clears the North pulse that is still running, because both use the Y axis.
    ASSERT_EQ(pulse(kv::South, 0, true), kv::Success); // abort the Y axis
    EXPECT_EQ(camera->status().pulseGuideStatus, 0u);
    // Durations above GuidePort::c_maxDurationMs are refused.
    EXPECT_EQ(pulse(kv::West, GuidePort::c_maxDurationMs + 1), kv::InvalidParameter);

    CameraConfig old = Presets::camera("Brisa");
    // With the older revision a North pulse reports c_xBusy, the one shared bit, rather than
    // c_yBusy.
    old.firmwareRevision = 10; // protocol revision 3: one busy bit for both axes
    make(old);
    ASSERT_EQ(pulse(kv::North, 500), kv::Success);
    EXPECT_EQ(camera->status().pulseGuideStatus, kv::PulseGuideStatus::c_xBusy);
}

TEST_F(FirmwareTime, ShutterReportsItsMovesAndIsBusyDuringExposures)
{
    make("Brisa"); // 50 ms per move
    auto action = [this](kv::ShutterActions a) {
        return send(kv::ShutterControl,
                    [&](kv::Message& m) { simframes::body<kv::V1::ShutterControlRequestBody>(m)->setAction(a); });
    };
    EXPECT_EQ(camera->status().shutterStatus, kv::ShutterClosed);
    // Opening takes one 50 ms move, and a Close is refused with DeviceBusy until that move ends;
    // the 60 ms advance covers it.
    ASSERT_EQ(action(kv::OpenShutter), kv::Success);
    EXPECT_EQ(camera->status().shutterStatus, kv::ShutterOpening);
    EXPECT_EQ(action(kv::CloseShutter), kv::DeviceBusy);
    clock->advance(60ms);
    EXPECT_EQ(camera->status().shutterStatus, kv::ShutterOpen);
    // Exercising is still under way 150 ms later and has finished, with the shutter closed, by 210
    // ms.
    ASSERT_EQ(action(kv::ExcerciseShutter), kv::Success);
    clock->advance(150ms);
    EXPECT_EQ(camera->status().shutterStatus, kv::ShutterExercising);
    clock->advance(60ms);
    EXPECT_EQ(camera->status().shutterStatus, kv::ShutterClosed);
    // Action values past the defined ones are refused.
    EXPECT_EQ(action(static_cast<kv::ShutterActions>(4)), kv::InvalidParameter);

    // inspect hands the lambda the Firmware and the clock's current time, so the test can start an
    // exposure directly on sensor 0.
    camera->inspect([](Firmware& f, TimePoint now) {
        ExposureRequest dark;
        dark.duration = 1.0f;
        dark.lightFrame = false;
        ASSERT_EQ(f.sensor(0)->startExposure(dark, now), kv::Success);
    });
    EXPECT_EQ(action(kv::OpenShutter), kv::DeviceBusy);
    // Shutter actions are refused while the exposure runs, and a dark frame never opens the
    // shutter.
    EXPECT_EQ(camera->status().shutterStatus, kv::ShutterClosed); // a dark frame keeps it shut
}

// The sensor's state machine, as GetCameraStatus reports it.
TEST_F(FirmwareTime, ExposureRunsThroughItsPhasesInRealTime)
{
    CameraConfig config = Presets::camera("Brisa");
    // The KAF8300 preset replaces the main sensor so that the RBI pre-flash phase can be
    // exercised.
    config.sensors[0] = Presets::sensor("KAF8300"); // with RBI pre-flash
    make(config);
    auto start = [this](ExposureRequest request) {
        kv::EStatusCode status = kv::InvalidStatus;
        // status starts as InvalidStatus so that a lambda which never ran cannot pass as Success.
        camera->inspect([&](Firmware& f, TimePoint now) { status = f.sensor(0)->startExposure(request, now); });
        return status;
    };
    ExposureRequest request;
    request.duration = 2.0f;
    request.rbiPreflash = true; // 400 ms and 3 flushes of 10 ms
    ASSERT_EQ(start(request), kv::Success);
    // Readout of 3448 x 2574 at 4 Mpx/s: about 2.22 s.
    struct Step {
        std::chrono::milliseconds after;
        kv::ISensor::Status state;
    };
    // Each after value is added to the clock, so the states are checked at 0, 420, 440, 500, 2450,
    // 2490, 2540, 4740 and 4790 ms. Those times cover 430 ms of pre-flash, a 50 ms shutter open,
    // the 2 s exposure, a 50 ms close and about 2.22 s of readout, with each check just inside or
    // just past a phase boundary.
    const Step steps[] = {{0ms, kv::ISensor::PreShutter},   {420ms, kv::ISensor::PreShutter},
                          {20ms, kv::ISensor::DoShutterOpen}, {60ms, kv::ISensor::Exposing},
                          {1950ms, kv::ISensor::Exposing},  {40ms, kv::ISensor::DoShutterClose},
                          {50ms, kv::ISensor::Reading},     {2200ms, kv::ISensor::Reading},
                          {50ms, kv::ISensor::ReadyToDownload}};
    for (const Step& step : steps) {
        clock->advance(step.after);
        EXPECT_EQ(camera->status().mainSensorState, step.state) << "after another " << step.after.count() << " ms";
    }
    // AbortExposure sent from ReadyToDownload returns the sensor to Idle.
    EXPECT_EQ(send(kv::AbortExposure), kv::Success);
    EXPECT_EQ(camera->status().mainSensorState, kv::ISensor::Idle);

    request.rbiPreflash = false;
    ASSERT_EQ(start(request), kv::Success);
    // A second start while the first is running is refused, and the final count shows it is not
    // counted.
    EXPECT_EQ(start(request), kv::DeviceBusy);
    request.externalTrigger = true;
    ASSERT_EQ(send(kv::AbortExposure), kv::Success);
    ASSERT_EQ(start(request), kv::Success);
    // With externalTrigger set, the sensor stays in Trigger through the whole 10 s and only starts
    // exposing after trigger(0).
    clock->advance(10s);
    EXPECT_EQ(camera->status().mainSensorState, kv::ISensor::Trigger);
    camera->trigger(0);
    clock->advance(100ms);
    EXPECT_EQ(camera->status().mainSensorState, kv::ISensor::Exposing);
    // Three starts succeeded: the pre-flash run, the plain run and the triggered one. The refused
    // start adds nothing.
    EXPECT_EQ(camera->sensor(0)->exposureCount, 3u);
}

TEST_F(FirmwareTime, ExposureRequestsOutsideTheSensorsRangeAreRefused)
{
    make("BrisaBC455");
    struct Case {
        float duration;
        uint8_t readoutMode;
        bool rbi;
        kv::EStatusCode status;
    };
    // Zero, 4000 s and NaN durations are refused, readout mode 5 is accepted while mode 6 is not,
    // and RBI pre-flash is reported as unsupported on this sensor.
    const Case cases[] = {
        {1.0f, 0, false, kv::Success},          {0.0f, 0, false, kv::InvalidParameter},
        {4000.0f, 0, false, kv::InvalidParameter}, {NAN, 0, false, kv::InvalidParameter},
        {1.0f, 5, false, kv::Success},           {1.0f, 6, false, kv::InvalidParameter},
        {1.0f, 0, true, kv::FeatureNotSupported},
    };
    for (const Case& c : cases) {
        camera->inspect([&](Firmware& f, TimePoint now) {
            ExposureRequest request;
            request.duration = c.duration;
            request.readoutMode = c.readoutMode;
            request.rbiPreflash = c.rbi;
            EXPECT_EQ(f.sensor(0)->startExposure(request, now), c.status) << c.duration << " s, mode " << int(c.readoutMode);
            // Aborting after every case leaves no image, so startDownload reports
            // ImageNotAvailable and the next case starts from a sensor that is not busy.
            f.sensor(0)->abortExposure(now);
            EXPECT_EQ(f.sensor(0)->startDownload(now), kv::ImageNotAvailable);
        });
    }
}

TEST_F(FirmwareTime, SensorSettingsSubframeAndCalibrationCheckTheirRanges)
{
    make("BrisaBC455");
    camera->inspect([](Firmware& f, TimePoint now) {
        VirtualSensor& s = *f.sensor(0);
        uint16_t value = 0;
        ASSERT_EQ(s.getSetting(kv::ISensor::AnalogGain0, value), kv::Success);
        // AnalogGain0 reads back 300 by default. 6300 is accepted but 301 is refused, so the check
        // is not a plain minimum-to-maximum range.
        EXPECT_EQ(value, 300);
        EXPECT_EQ(s.setSetting(kv::ISensor::AnalogGain0, 6300, now), kv::Success);
        EXPECT_EQ(s.setSetting(kv::ISensor::AnalogGain0, 301, now), kv::InvalidParameter);
        EXPECT_EQ(s.setSetting(kv::ISensor::UseOverscan, 2, now), kv::InvalidParameter);
        // SettingCount itself is refused by both setSetting and getSetting.
        EXPECT_EQ(s.setSetting(kv::ISensor::SettingCount, 0, now), kv::InvalidParameter);
        EXPECT_EQ(s.getSetting(kv::ISensor::SettingCount, value), kv::InvalidParameter);

        SubframeRecord sub;
        sub.x = 4000; // binned pixels: the window ends at column 2 * (4000 + 816) = 9632
        sub.width = 816;
        sub.height = 100;
        sub.binX = sub.binY = 2;
        EXPECT_EQ(s.setSubframe(sub, now), kv::Success);
        sub.width = 817; // one binned column past the edge
        EXPECT_EQ(s.setSubframe(sub, now), kv::InvalidParameter);
        sub.width = 10;
        sub.binX = 5;
        EXPECT_EQ(s.setSubframe(sub, now), kv::InvalidParameter);
        EXPECT_EQ(s.subframe().x, 4000);

        kv::ISensor::Calibration calibration;
        EXPECT_EQ(s.getCalibration(calibration), kv::FeatureNotSupported); // CMOS: no legacy record
        // Per-item calibration still works on this sensor: entry 1 of EGain stores 1234 and reads
        // it back.
        EXPECT_EQ(s.setCalibration(kv::ISensor::EGain, 1, 1234, now), kv::Success);
        uint32_t stored = 0;
        EXPECT_EQ(s.getCalibration(kv::ISensor::EGain, 1, stored), kv::Success);
        EXPECT_EQ(stored, 1234u);
        EXPECT_EQ(s.getCalibration(kv::ISensor::CalibrationCount, 0, stored), kv::InvalidParameter);

        ExposureRequest exposure;
        exposure.duration = 5.0f;
        // While an exposure runs, setting and subframe changes are refused with DeviceBusy, even
        // with values that would otherwise pass.
        ASSERT_EQ(s.startExposure(exposure, now), kv::Success);
        EXPECT_EQ(s.setSetting(kv::ISensor::AnalogGain0, 300, now), kv::DeviceBusy);
        sub.binX = 2;
        EXPECT_EQ(s.setSubframe(sub, now), kv::DeviceBusy);
    });
}

} // namespace
