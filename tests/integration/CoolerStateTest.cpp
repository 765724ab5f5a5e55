// One answer for a camera's cooler, through the public interface: whether the
// camera has one, whether it is on (or unknown where the firmware does not say),
// its set-point and power, for every model and the firmware revisions either
// side of the one from which the camera reports its cooler's state.
#include "support/CameraFixture.h"

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_cooler.h>

#include <gtest/gtest.h>

#include <string>

using namespace kv;
using kvtest::SimCamera;
using kvtest::noSensor;
using kvtest::settle;

namespace {

constexpr const char* c_address = "127.0.7.40";

using CoolerState = kvtest::GatewayFixture;

const char* stateName(ECoolerState state)
{
    switch (state) {
    case CoolerOff: return "off";
    case CoolerOn: return "on";
    default: return "unknown";
    }
}

TCoolerState coolerOf(ICamera* camera)
{
    TCoolerState state;
    EXPECT_TRUE(getCoolerState(camera, state));
    return state;
}

} // namespace

TEST_F(CoolerState, OneAnswerPerModelAndFirmware)
{
    struct Case {
        const char* preset;
        uint16_t firmware;
        bool hasCooler;
        bool reportsState; // the firmware answers GetCoolerState
    };
    const Case cases[] = {
        {"Brisa", 21, true, false},      {"Brisa", 22, true, false},       {"Brisa", 23, true, true},
        {"BrisaCMOS", 4, true, false},   {"BrisaCMOS", 5, true, true},     {"MTC", 5, true, false},
        {"MTC", 6, true, true},          {"BrisaBC2020", 12, true, true},  {"BrisaBC455", 30, true, true},
        {"BrisaBC455", 27, true, true},  {"BrisaBC461", 30, true, true},   {"Vireo", 2, false, false},
        {"VireoE", 3, false, false},     {"VireoC", 1, false, false},
    };
    releaseGateway();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " firmware " + std::to_string(c.firmware));
        SimCamera sim(noSensor(c.preset, c.firmware), c_address);

        gateway = getGateway();
        ICamera* camera = discoverAndInitialize(c_address);
        ASSERT_NE(camera, nullptr);
        TCoolerState cooler = coolerOf(camera);
        EXPECT_EQ(cooler.present, c.hasCooler);
        EXPECT_EQ(camera->getCapability(ICamera::eSupportsCooler), c.hasCooler);
        EXPECT_NE(camera->getTEC(), nullptr); // on every camera, as applications rely on

        // Switched off, as a camera starts: no power, and off only where the camera says so.
        ASSERT_EQ(settle(camera->queryStatus()), IPromise::Complete);
        cooler = coolerOf(camera);
        EXPECT_EQ(cooler.power, 0.0f);
        EXPECT_EQ(camera->getStatus().coolerPower, 0.0f);
        EXPECT_STREQ(stateName(cooler.state), c.reportsState ? "off" : "unknown");
        EXPECT_EQ(cooler.reported, c.reportsState);
        if (!c.hasCooler) {
            releaseGateway();
            continue;
        }

        ITEC* tec = camera->getTEC();
        ASSERT_EQ(settle(tec->setState(true, -8.0f)), IPromise::Complete);
        ASSERT_EQ(settle(camera->queryStatus()), IPromise::Complete);
        cooler = coolerOf(camera);
        EXPECT_STREQ(stateName(cooler.state), "on");
        EXPECT_FALSE(cooler.reported);
        EXPECT_EQ(cooler.setpoint, -8.0f);
        // Pulling down from ambient: full power, the same in the status and the cooler.
        EXPECT_FLOAT_EQ(cooler.power, 100.0f);
        EXPECT_EQ(tec->getCoolerPower(), camera->getStatus().coolerPower);
        EXPECT_EQ(cooler.power, camera->getStatus().coolerPower);
        releaseGateway();

        // Another program (or this one after a restart) meets the cooler running.
        gateway = getGateway();
        camera = discoverAndInitialize(c_address);
        ASSERT_NE(camera, nullptr);
        ASSERT_EQ(settle(camera->queryStatus()), IPromise::Complete);
        cooler = coolerOf(camera);
        tec = camera->getTEC();
        ASSERT_NE(tec, nullptr);
        EXPECT_STREQ(stateName(cooler.state), c.reportsState ? "on" : "unknown");
        EXPECT_EQ(cooler.reported, c.reportsState);
        EXPECT_EQ(cooler.setpoint, c.reportsState ? -8.0f : 0.0f);
        EXPECT_EQ(tec->getEnabled(), c.reportsState);
        EXPECT_EQ(tec->getSetpoint(), cooler.setpoint);
        EXPECT_FLOAT_EQ(cooler.power, 100.0f);
        EXPECT_TRUE(sim.camera->cooler().enabled);
        releaseGateway();
    }
}

TEST_F(CoolerState, SwitchedOffByThisProcessIsOffWithoutASetPoint)
{
    SimCamera sim(noSensor("Brisa", 21), c_address);
    ICamera* camera = discoverAndInitialize(c_address);
    ASSERT_NE(camera, nullptr);
    ITEC* tec = camera->getTEC();
    ASSERT_NE(tec, nullptr);
    ASSERT_EQ(settle(tec->setState(true, -8.0f)), IPromise::Complete);
    ASSERT_EQ(settle(tec->setState(false, -8.0f)), IPromise::Complete);
    ASSERT_EQ(settle(camera->queryStatus()), IPromise::Complete);
    const TCoolerState cooler = coolerOf(camera);
    EXPECT_STREQ(stateName(cooler.state), "off");
    EXPECT_FALSE(cooler.reported);
    EXPECT_EQ(cooler.setpoint, 0.0f);
    EXPECT_EQ(cooler.power, 0.0f);
    EXPECT_NEAR(cooler.sensorTemperature, 20.0f, 0.5f);
    EXPECT_FALSE(sim.camera->cooler().enabled);
}

TEST_F(CoolerState, NoAnswerForWhatIsNotACameraOfThisLibrary)
{
    TCoolerState cooler;
    cooler.present = true;
    EXPECT_FALSE(getCoolerState(nullptr, cooler));
    EXPECT_TRUE(cooler.present); // left as it was

    // A camera found but not yet initialised has no cooler to speak of.
    SimCamera sim(noSensor("BrisaBC455", 30), c_address);
    gateway->queryNetCamera(c_address, 6363);
    ICamera* camera = gateway->getNetCamera(c_address, 6363);
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(getCoolerState(camera, cooler));
    EXPECT_FALSE(cooler.present);
    EXPECT_EQ(cooler.state, CoolerStateUnknown);
}
