/*
 * Drives the kvapi camera library against simulated cameras on a loopback address and checks both
 * sides: what the library's objects report, and what the simulator's journal recorded on the wire.
 * Each test starts a SimCamera, finds it through the gateway fixture, usually initialises it, then
 * exercises one part: capability tables by firmware level, factory options and text getters,
 * silence and refused answers, and the cooler, filter wheel, adaptive optics and guide port.
 * requestByte reads request payload bytes from journal entries; pollUntil repeats a status query
 * until the library's state catches up. Tests that inspect the log first release the gateway, and
 * the last two tests call getters and exchanges from several threads at once.
 */
#include "support/CameraFixture.h"

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_factory.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace kv;
using kvtest::SimCamera;
using kvtest::noSensor;
using kvtest::settle;

namespace {

// Every test puts its simulated camera on this one address and reaches it on port 6363.
constexpr const char* c_address = "127.0.7.12";

// The key byte of a capability query (after the 4-byte preamble and the
// 5-byte request header).
uint8_t requestByte(const kvsim::JournalEntry& entry, size_t offset)
{
    // The payload starts at byte 9 of the request. For an adaptive-optics move, offsets 0 and 1
    // land on bytes 9 and 10, the low and high byte of the tip.
    return static_cast<uint8_t>(entry.bytes->data[9 + offset]);
}

// Polls the camera until `done` holds or two seconds have passed.
template <typename Query, typename Done>
bool pollUntil(Query query, Done done)
{
    // The loop has no pause between queries: each pass settles one query and retries immediately
    // until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        // done() is checked only after a query completed, so state left over from a failed
        // exchange is never judged.
        if (settle(query()) == IPromise::Complete && done()) {
            return true;
        }
    }
    // A timeout returns false, and the caller's EXPECT_TRUE turns that into a failure.
    return false;
}

using CameraInitialize = kvtest::GatewayFixture;
using CameraComponents = kvtest::GatewayFixture;

} // namespace

TEST_F(CameraInitialize, Firmware17KeepsTheDefaultCapabilityTable)
{
    SimCamera sim(noSensor("Brisa", 17), c_address);
    gateway->queryNetCamera(c_address, 6363);
    // The fixture gives each test a fresh gateway, so the only camera queried is at index 0.
    ICamera* camera = gateway->getNetCamera(0u);
    ASSERT_NE(camera, nullptr);
    // Before any initialisation: software binning always, nothing else yet.
    EXPECT_TRUE(camera->getCapability(ICamera::eSupportsSoftwareBinMode));
    EXPECT_FALSE(camera->getCapability(ICamera::eSupportsFan));

    ASSERT_TRUE(camera->initialize());
    const std::vector<ICamera::Capability> expectedTrue = {
        ICamera::eSupportsFan,        ICamera::eSupportsCooler,       ICamera::eSupportsCoolerTemp,
        ICamera::eSupportsHeatSinkTemp, ICamera::eSupportsAdaptiveOptics, ICamera::eSupportsFilterWheel,
        ICamera::eSupportsGuidePort,  ICamera::eSupportsWiFi,         ICamera::eSupportsDefogHeater,
        ICamera::eSupportsSensorGainOffset, ICamera::eSupportsShutter, ICamera::eSupportsInputVoltage,
        ICamera::eSupportsOverscan,   ICamera::eSupportsOnChipBinning};
    // Every key from 0 up to CameraCapabilityCount is checked. A capability missing from
    // expectedTrue, including any later addition to the enum, must read false.
    for (uint32_t key = 0; key < ICamera::CameraCapabilityCount; ++key) {
        const auto capability = static_cast<ICamera::Capability>(key);
        const bool expected =
            std::find(expectedTrue.begin(), expectedTrue.end(), capability) != expectedTrue.end();
        EXPECT_EQ(camera->getCapability(capability), expected) << "capability " << key;
    }
    // Only the peripheral-information probe asks, and this firmware does not know it.
    const auto queries = sim.camera->journal().entries(GetCameraCapability);
    // The journal holds a single capability query, so firmware 17 asked for none of the individual
    // keys.
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(requestByte(queries[0], 0), ICamera::eSupportsPeripheralInfo);
    // Wi-Fi is supported by default: the settings were read.
    const TNetworkSettings wifi = camera->getNetworkSettings();
    EXPECT_EQ(std::string(wifi.ssid, wifi.ssidLength), "BRISA-24011542");
    // Ready: a second call sends nothing.
    const size_t before = sim.camera->journal().size();
    EXPECT_TRUE(camera->initialize());
    EXPECT_EQ(sim.camera->journal().size(), before);

    releaseGateway();
    // The log is read only after the gateway has been released.
    const std::string log = logText();
    EXPECT_NE(log.find("Initializing camera w/ S/N: " + std::to_string(sim.camera->info().serialNumber)),
              std::string::npos);
    EXPECT_NE(log.find("GetPeripheralInfo not supported by this camera. Please update your firmware."),
              std::string::npos);
}

TEST_F(CameraInitialize, Firmware18AsksForCapabilities5To21)
{
    kvsim::CameraConfig config = noSensor("Brisa", 18);
    // The camera's own answers differ from the default table.
    config.capabilities[ICamera::eSupportsWiFi] = false;
    config.capabilities[ICamera::eSupportsMetadataKeys] = true;
    SimCamera sim(config, c_address);
    ICamera* camera = discoverAndInitialize(c_address);
    ASSERT_NE(camera, nullptr);

    const auto queries = sim.camera->journal().entries(GetCameraCapability);
    // The probe comes last, after the per-key queries.
    ASSERT_EQ(queries.size(), 18u); // 17 keys, then the peripheral-information probe
    // Keys are expected in ascending order from queries[0]: eSupportsFilterWheel maps to index 0,
    // and so on up to index 16 for eSupportsMetadataKeys.
    for (uint8_t key = ICamera::eSupportsFilterWheel; key <= ICamera::eSupportsMetadataKeys; ++key) {
        EXPECT_EQ(requestByte(queries[key - ICamera::eSupportsFilterWheel], 0), key);
    }
    EXPECT_EQ(requestByte(queries[17], 0), ICamera::eSupportsPeripheralInfo);
    EXPECT_FALSE(camera->getCapability(ICamera::eSupportsWiFi));
    EXPECT_TRUE(camera->getCapability(ICamera::eSupportsMetadataKeys));
    // Never asked: fan to adaptive optics keep the defaults.
    EXPECT_TRUE(camera->getCapability(ICamera::eSupportsFan));
    // Wi-Fi was answered false, so the network settings are never read.
    EXPECT_EQ(sim.camera->journal().count(GetNetwork), 0u);
    EXPECT_EQ(sim.camera->journal().count(GetPeripheralInfo), 1u);
}

TEST_F(CameraInitialize, OptionsSerialAndConnectionText)
{
    SimCamera sim(noSensor("Brisa", 21), c_address);
    gateway->queryNetCamera(c_address, 6363);
    // Options, serial and connection text belong to the factory interface; a null cast would fail
    // the assertion below.
    auto* camera = dynamic_cast<Factory::IFactoryCamera*>(gateway->getNetCamera(0u));
    ASSERT_NE(camera, nullptr);
    // This value comes back both before any query and after the failed query below, so it stands
    // for an option with nothing stored.
    EXPECT_EQ(camera->getCameraOption(Factory::IFactoryCamera::eCameraOptionHasShutter), 2147483647);
    // Not initialised: the application opens the connection itself.
    EXPECT_FALSE(camera->getConnection());
    // The connection must be opened by hand because no initialize has run.
    camera->setConnection(true);
    EXPECT_TRUE(camera->getConnection());

    EXPECT_EQ(settle(camera->queryCameraOption(Factory::IFactoryCamera::eCameraOptionHasShutter)),
              IPromise::Complete);
    EXPECT_EQ(camera->getCameraOption(Factory::IFactoryCamera::eCameraOptionHasShutter), 1);
    // A negative option value round-trips unchanged.
    EXPECT_EQ(settle(camera->setCameraOption(Factory::IFactoryCamera::eCameraOptionsOEMFlags, -3)),
              IPromise::Complete);
    EXPECT_EQ(camera->getCameraOption(Factory::IFactoryCamera::eCameraOptionsOEMFlags), -3);
    // An option the camera does not have: the error fails the promise, nothing is stored.
    std::string error;
    EStatusCode code = Success;
    // The optional pointers receive the error text and the status code of the failed exchange.
    EXPECT_EQ(settle(camera->queryCameraOption(Factory::IFactoryCamera::eCameraOptionPlatform), &error, &code),
              IPromise::Error);
    EXPECT_EQ(code, InvalidParameter);
    EXPECT_EQ(error, "Encountered an API error (7)\nClient Error :: Invalid Parameter");
    EXPECT_EQ(camera->getCameraOption(Factory::IFactoryCamera::eCameraOptionPlatform), 2147483647);

    // Without sensors the serial text is "UNINITIALIZED"; a short buffer gets its start.
    char serial[5];
    // Filling with 'x' shows which bytes getSerial actually wrote.
    std::memset(serial, 'x', sizeof(serial));
    size_t length = sizeof(serial);
    camera->getSerial(serial, length);
    // A five-byte buffer gets the first five characters with no terminator, and the length stays
    // 5.
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::string(serial, 5), "UNINI");
    char full[32];
    length = sizeof(full);
    camera->getSerial(full, length);
    // With room to spare, the length shrinks to the 13 characters of the text and a NUL follows
    // them.
    EXPECT_EQ(std::string(full, length), "UNINITIALIZED");
    EXPECT_EQ(full[length], '\0');

    char connection[64];
    size_t connectionLength = sizeof(connection);
    camera->getConnectionInfo(connection, connectionLength);
    // Unlike getSerial, the connection length is left at the buffer size, so the text is read up
    // to its NUL.
    EXPECT_EQ(connectionLength, sizeof(connection));
    EXPECT_NE(std::string(connection).find(c_address), std::string::npos) << connection;
    camera->setConnection(false);
    EXPECT_FALSE(camera->getConnection());
}

TEST_F(CameraInitialize, CameraThatFallsSilentFailsInBoundedTime)
{
    SimCamera sim(noSensor("Brisa", 21), c_address);
    gateway->queryNetCamera(c_address, 6363);
    ICamera* camera = gateway->getNetCamera(0u);
    ASSERT_NE(camera, nullptr);
    // Shorter waits keep the five status sends within the three-second bound checked below.
    kvtest::shortenWaits(camera);
    sim.camera->faults().setSilent(true);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(camera->initialize());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // Five sends of the status query, then the camera gave up.
    EXPECT_EQ(sim.camera->journal().count(GetCameraStatus), 5u);
    // The application's pointer stays valid until the next query removes the camera.
    EXPECT_EQ(camera->getInfo().model, ICamera::Brisa);
    // A failed initialise leaves no cooler object, while the camera's basic info stays readable.
    EXPECT_EQ(camera->getTEC(), nullptr);
    // The failed camera stays registered.
    EXPECT_EQ(gateway->getNetCameraCount(), 1u);

    // Answering again, it initialises.
    sim.camera->faults().setSilent(false);
    // The same pointer can initialise successfully once the simulator answers again.
    EXPECT_TRUE(camera->initialize());

    releaseGateway();
    const std::string log = logText();
    EXPECT_NE(log.find("Failed to initialize camera\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Rx Timeout: no response received for packet 'Camera::queryStatus'"), std::string::npos);
}

TEST_F(CameraInitialize, SensorThatCannotBeInitializedFailsTheCameraCleanly)
{
    // This preset has a sensor, unlike the noSensor configurations, so initialise reaches the
    // sensor-information query.
    SimCamera sim(kvsim::Presets::camera("Brisa"), c_address);
    ICamera* camera = nullptr;
    gateway->queryNetCamera(c_address, 6363);
    camera = gateway->getNetCamera(0u);
    ASSERT_NE(camera, nullptr);
    // Only the next sensor-information answer is refused; the next initialize gets real answers.
    sim.camera->faults().answerNextWith(DeviceBusy, 1, GetSensorInfo);
    EXPECT_FALSE(camera->initialize());
    // Answering again, the camera initialises with its sensor.
    EXPECT_TRUE(camera->initialize());
    ASSERT_NE(camera->getSensor(0), nullptr);
    EXPECT_EQ(camera->getSensor(0)->getInfo().model, ISensor::ICX694);
    // The preset has one sensor; index 1 is null.
    EXPECT_EQ(camera->getSensor(1), nullptr);
    releaseGateway();
    EXPECT_NE(logText().find("Could not Initialize Sensor 0/1\nCould not query Sensor information\r\n"),
              std::string::npos);
}

// --- components -----------------------------------------------------------

TEST_F(CameraComponents, CoolerSetpointRoundTripAndStatusCopiedIn)
{
    SimCamera sim(noSensor("Brisa", 23), c_address); // Brisa firmware above 22 answers the cooler state
    ICamera* camera = discoverAndInitialize(c_address);
    ASSERT_NE(camera, nullptr);
    ITEC* tec = camera->getTEC();
    ASSERT_NE(tec, nullptr);
    // Initialise asked for the cooler state once, and it reports the cooler off with a zero
    // setpoint.
    EXPECT_EQ(sim.camera->journal().count(GetCoolerState), 1u);
    EXPECT_FALSE(tec->getEnabled());
    EXPECT_EQ(tec->getSetpoint(), 0.0f);

    // setState stores the requested values locally before the exchange finishes.
    IPromisePtr promise = tec->setState(true, -10.5f);
    // Stored at once, before the camera has answered.
    EXPECT_TRUE(tec->getEnabled());
    EXPECT_EQ(tec->getSetpoint(), -10.5f);
    ASSERT_EQ(settle(promise), IPromise::Complete);
    EXPECT_TRUE(sim.camera->cooler().enabled);
    EXPECT_FLOAT_EQ(sim.camera->cooler().setpoint, -10.5f);

    ASSERT_EQ(settle(camera->queryStatus()), IPromise::Complete);
    const ICamera::Status status = camera->getStatus();
    // The cooler getters return the figures copied from the last camera status.
    EXPECT_EQ(tec->getSensorThermopileTemperature(), status.sensorTemperature);
    EXPECT_EQ(tec->getHeatSinkThermopileTemperature(), status.heatSinkTemperature);
    EXPECT_EQ(tec->getCoolerPower(), status.coolerPower);
    EXPECT_GT(status.heatSinkTemperature, 0.0f);
    EXPECT_NEAR(status.inputVoltage, 12.0f, 0.05f); // two-byte encoding on the wire

    // A refused request fails its promise; the requested values stay.
    sim.camera->faults().answerNextWith(DeviceBusy, 1, SetCooler);
    std::string error;
    EStatusCode code = Success;
    // The camera refuses, yet the requested values were already stored and stay: the cooler object
    // reads false and 5.0 while the simulator still has the cooler on.
    EXPECT_EQ(settle(tec->setState(false, 5.0f), &error, &code), IPromise::Error);
    EXPECT_EQ(code, DeviceBusy);
    EXPECT_EQ(error, "Encountered an API error (129)\nDevice Error :: Device is Busy and cannot comply");
    EXPECT_FALSE(tec->getEnabled());
    EXPECT_EQ(tec->getSetpoint(), 5.0f);
    EXPECT_TRUE(sim.camera->cooler().enabled); // the camera kept its state
    // The status of a refused status query leaves the stored status as it was.
    sim.camera->faults().answerNextWith(DeviceBusy, 1, GetCameraStatus);
    EXPECT_EQ(settle(camera->queryStatus()), IPromise::Error);
    // The refused query leaves the earlier status untouched.
    EXPECT_EQ(camera->getStatus().heatSinkTemperature, status.heatSinkTemperature);
}

TEST_F(CameraComponents, CoolerStateIsNotAskedOfFirmwareThatDoesNotAnswerIt)
{
    // Firmware 22 is not asked for the cooler state while 23 is, so the cut lies between them; the
    // cooler object exists either way.
    SimCamera sim(noSensor("Brisa", 22), c_address);
    ICamera* camera = discoverAndInitialize(c_address);
    ASSERT_NE(camera, nullptr);
    ASSERT_NE(camera->getTEC(), nullptr);
    EXPECT_EQ(sim.camera->journal().count(GetCoolerState), 0u);
}

TEST_F(CameraComponents, FilterWheelMoveIsTrackedToIdleAndChildWheelsComeFromTheInventory)
{
    kvsim::CameraConfig config = noSensor("Brisa", 21);
    config.filterWheel.slotMoveMs = 20;
    config.filterWheel.hardwareId = 65;         // FW8-8300
    config.filterWheel.children = {48, 140};    // FW5-MX, BFW-12
    SimCamera sim(config, c_address);
    ICamera* camera = discoverAndInitialize(c_address);
    ASSERT_NE(camera, nullptr);
    auto* fw = dynamic_cast<IFWExtended*>(camera->getFW());
    ASSERT_NE(fw, nullptr);
    EXPECT_EQ(fw->getModel(), IFW::FW8_8300);
    EXPECT_EQ(fw->getSlots(), 8u);
    EXPECT_EQ(fw->getPosition(), 0);

    // The count includes the main wheel as child 0, which has the main wheel's 8 slots; indexes 1
    // and 2 are the configured children.
    ASSERT_EQ(fw->getChildCount(), 3u);
    EXPECT_EQ(fw->getChildModel(1), IFW::FW5_MX);
    EXPECT_EQ(fw->getChildModel(2), IFW::BFW12);
    // Index 3 is past the last child, and these calls return their out-of-range values rather than
    // failing.
    EXPECT_EQ(fw->getChildModel(3), IFW::InvalidFWModel);
    EXPECT_EQ(fw->getChildSlots(0), 8u);
    EXPECT_EQ(fw->getChildSlots(2), 12u);
    EXPECT_EQ(fw->getChildSlots(3), 4294967295u);
    EXPECT_STREQ(fw->getModelName(0), "FW8-8300");
    EXPECT_STREQ(fw->getModelName(1), "FW5-MX");
    // Index 5 is out of range for names too.
    EXPECT_STREQ(fw->getModelName(5), "Unknown FW");

    // The promise completes once the move command is answered, not when the wheel arrives.
    ASSERT_EQ(settle(fw->setPosition(3)), IPromise::Complete);
    const auto moves = sim.camera->journal().entries(FWGoto);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(requestByte(moves[0], 0), 4); // the wire counts from 1
    EXPECT_EQ(fw->getPosition(), 0);        // not before the wheel has settled
    // Status is polled until the wheel reports position 3 and idle. The 20 ms per slot means this
    // takes several queries.
    EXPECT_TRUE(pollUntil([&] { return fw->queryStatus(); },
                          [&] { return fw->getPosition() == 3 && fw->getStatus() == IFW::FWIdle; }));
    // The simulator keeps the one-based wire value, so position 3 is stored as 4.
    EXPECT_EQ(sim.camera->filterWheel().position, 4u);
}

TEST_F(CameraComponents, AdaptiveOpticsLimitsAndMoves)
{
    struct Case {
        IAO::Model model;
        int16_t x, y;
        uint16_t tip, tilt; // as sent
    };
    // The TT8 rows are sent as given, with -1 going out as its 16-bit two's complement, 65535. The
    // TTX rows are sent as converted values.
    const Case cases[] = {
        {IAO::TTX, 4095, 0, 2303, 1792},
        {IAO::TTX, 2048, 2100, 2048, 2054},
        {IAO::TT8, 100, 200, 100, 200},
        {IAO::TT8, -1, 0, 65535, 0},
    };
    // Each case starts its own simulated camera at the same address.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " (" << c.x << ", " << c.y << ")");
        kvsim::CameraConfig config = noSensor("Brisa", 21);
        config.adaptiveOptics.model = c.model;
        SimCamera sim(config, c_address);
        gateway->queryNetCamera(c_address, 6363);
        ICamera* camera = gateway->getNetCamera(c_address, 6363u);
        ASSERT_NE(camera, nullptr);
        ASSERT_TRUE(camera->initialize());
        IAO* ao = camera->getAO();
        ASSERT_NE(ao, nullptr);
        EXPECT_EQ(ao->getModel(), c.model);
        // The outputs start at impossible values, with minimum above maximum, so the checks prove
        // getLimits wrote all four.
        size_t tipMin = 1, tipMax = 0, tiltMin = 1, tiltMax = 0;
        ao->getLimits(tipMin, tipMax, tiltMin, tiltMax);
        EXPECT_EQ(tipMin, 0u);
        EXPECT_EQ(tipMax, 4095u);
        EXPECT_EQ(tiltMin, 0u);
        EXPECT_EQ(tiltMax, 4095u);

        // The unit may refuse a value out of its range; what was sent is what counts here.
        settle(ao->setPosition(c.x, c.y));
        const auto moves = sim.camera->journal().entries(AOGoto);
        ASSERT_EQ(moves.size(), 1u);
        // Two payload bytes are joined little-endian; << binds tighter than |. For -1 the bytes
        // 0xFF and 0xFF give 65535.
        EXPECT_EQ(requestByte(moves[0], 0) | requestByte(moves[0], 1) << 8, c.tip);
        EXPECT_EQ(requestByte(moves[0], 2) | requestByte(moves[0], 3) << 8, c.tilt);
        int16_t x = 0, y = 0;
        ao->getPosition(x, y);
        // getPosition gives back the requested coordinates, not the converted values that went
        // out.
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(settle(ao->queryStatus()), IPromise::Complete);
        EXPECT_NE(ao->getStatus(), IAO::InvalidAOStatus);

        // Start afresh for the next case: another gateway, another camera.
        releaseGateway();
        gateway = getGateway();
    }
}

TEST_F(CameraComponents, GuidePulsesSetTheirAxisBusyBits)
{
    SimCamera sim(noSensor("Brisa", 21), c_address);
    ICamera* camera = discoverAndInitialize(c_address);
    ASSERT_NE(camera, nullptr);

    // A 500 ms north pulse with the abort flag clear.
    ASSERT_EQ(settle(camera->pulseGuide(North, 500, false)), IPromise::Complete);
    const auto pulses = sim.camera->journal().entries(PulseGuide);
    ASSERT_EQ(pulses.size(), 1u);
    EXPECT_EQ(requestByte(pulses[0], 0), 0);   // North
    EXPECT_EQ(requestByte(pulses[0], 1), 0xF4); // 500, little-endian
    EXPECT_EQ(requestByte(pulses[0], 2), 0x01);
    ASSERT_EQ(settle(camera->queryStatus()), IPromise::Complete);
    // A north pulse sets only the y-axis busy bit.
    EXPECT_EQ(camera->getStatus().pulseGuideStatus & PulseGuideStatus::c_yBusy, PulseGuideStatus::c_yBusy);
    EXPECT_EQ(camera->getStatus().pulseGuideStatus & PulseGuideStatus::c_xBusy, 0u);

    ASSERT_EQ(settle(camera->pulseGuide(East, 500, false)), IPromise::Complete);
    ASSERT_EQ(settle(camera->queryStatus()), IPromise::Complete);
    // Adding an east pulse sets the x-axis bit, so both bits are now set.
    EXPECT_EQ(camera->getStatus().pulseGuideStatus, uint32_t(PulseGuideStatus::c_xBusy | PulseGuideStatus::c_yBusy));

    // Aborting ends the pulses.
    ASSERT_EQ(settle(camera->pulseGuide(North, 0, true)), IPromise::Complete);
    ASSERT_EQ(settle(camera->pulseGuide(East, 0, true)), IPromise::Complete);
    ASSERT_EQ(settle(camera->queryStatus()), IPromise::Complete);
    EXPECT_EQ(camera->getStatus().pulseGuideStatus, 0u);
}

TEST_F(CameraComponents, GuidePulseOnACameraWithoutGuidePortSendsNothing)
{
    SimCamera sim(noSensor("MTC", 7), c_address);
    ICamera* camera = discoverAndInitialize(c_address);
    ASSERT_NE(camera, nullptr);
    std::string error;
    EStatusCode code = Success;
    // The request fails inside the library: the promise gets FeatureNotSupported and the journal
    // shows no pulse sent.
    EXPECT_EQ(settle(camera->pulseGuide(South, 100, false), &error, &code), IPromise::Error);
    EXPECT_EQ(code, FeatureNotSupported);
    EXPECT_EQ(error, "Guide Port not supported by this camera");
    EXPECT_EQ(sim.camera->journal().count(PulseGuide), 0u);
}

TEST_F(CameraComponents, GettersOnOneThreadWhileAnotherExchanges)
{
    kvsim::CameraConfig config = noSensor("Brisa", 23);
    config.adaptiveOptics.model = IAO::TT8;
    config.adaptiveOptics.settleMs = 0; // never busy when the next move comes
    config.adaptiveOptics.stepMicroseconds = 0;
    config.filterWheel.slotMoveMs = 1;
    SimCamera sim(config, c_address);
    ICamera* camera = discoverAndInitialize(c_address);
    ASSERT_NE(camera, nullptr);
    ITEC* tec = camera->getTEC();
    IFW* fw = camera->getFW();
    IAO* ao = camera->getAO();
    ASSERT_TRUE(tec != nullptr && fw != nullptr && ao != nullptr);

    std::atomic<bool> done{false};
    std::atomic<size_t> reads{0};
    // The reader calls getters in a loop while the main thread exchanges; the sum is discarded and
    // only the count of reads is kept.
    std::thread reader([&] {
        while (!done.load()) {
            const ICamera::Status status = camera->getStatus();
            float sum = status.sensorTemperature + tec->getSensorThermopileTemperature() + tec->getSetpoint();
            int16_t x = 0, y = 0;
            ao->getPosition(x, y);
            sum += static_cast<float>(x + fw->getPosition() + static_cast<int>(ao->getStatus()));
            sum += camera->getCapability(ICamera::eSupportsWiFi) ? 1.0f : 0.0f;
            (void)sum;
            reads.fetch_add(1);
        }
    });
    // Each round sets the setpoint to -5 - i, so the last round, i = 19, leaves -24.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(settle(camera->queryStatus()), IPromise::Complete);
        EXPECT_EQ(settle(tec->setState(true, -5.0f - i)), IPromise::Complete);
        EXPECT_EQ(settle(ao->setPosition(static_cast<int16_t>(100 + i), 200)), IPromise::Complete);
        EXPECT_EQ(settle(ao->queryStatus()), IPromise::Complete);
        EXPECT_EQ(settle(fw->queryStatus()), IPromise::Complete);
        EXPECT_EQ(settle(camera->queryCapability(ICamera::eSupportsWiFi)), IPromise::Complete);
    }
    done.store(true);
    reader.join();
    // At least one read must have overlapped the exchanges.
    EXPECT_GT(reads.load(), 0u);
    EXPECT_EQ(tec->getSetpoint(), -24.0f);
}

// An application's threads each drive a component of one camera at the same time
// (a status poll, the cooler, the wheel): they share the camera's socket, and every
// request is sent once and answered by its own answer.
TEST_F(CameraComponents, ComponentsExchangeFromSeveralThreadsAtOnce)
{
    kvsim::CameraConfig config = noSensor("Brisa", 23);
    config.filterWheel.slotMoveMs = 1;
    SimCamera sim(config, c_address);
    ICamera* camera = discoverAndInitialize(c_address);
    ASSERT_NE(camera, nullptr);
    ITEC* tec = camera->getTEC();
    IFW* fw = camera->getFW();
    ASSERT_TRUE(tec != nullptr && fw != nullptr);
    // The counts are taken after initialise, which already sent status queries, so only this
    // test's requests are measured.
    const size_t statusBefore = sim.camera->journal().count(GetCameraStatus);
    const size_t fwBefore = sim.camera->journal().count(FWGetStatus);

    constexpr int c_rounds = 50;
    std::atomic<int> failed{0};
    // Each thread counts failed exchanges in the shared atomic.
    auto loop = [&](const std::function<IPromisePtr()>& exchange) {
        for (int i = 0; i < c_rounds; ++i) {
            if (settle(exchange()) != IPromise::Complete)
                ++failed;
        }
    };
    std::thread poller([&] { loop([&] { return camera->queryStatus(); }); });
    std::thread cooler([&] { loop([&] { return tec->setState(true, -5.0f); }); });
    // The main thread is the third caller, driving the wheel status while the two threads run.
    loop([&] { return fw->queryStatus(); });
    poller.join();
    cooler.join();

    EXPECT_EQ(failed.load(), 0);
    // Exactly c_rounds requests of each kind arrived: none was lost or sent twice. The cooler
    // count is absolute because initialise sent no SetCooler.
    EXPECT_EQ(sim.camera->journal().count(GetCameraStatus), statusBefore + c_rounds);
    EXPECT_EQ(sim.camera->journal().count(SetCooler), size_t(c_rounds));
    EXPECT_EQ(sim.camera->journal().count(FWGetStatus), fwBefore + c_rounds);
    EXPECT_EQ(tec->getSetpoint(), -5.0f);
}
