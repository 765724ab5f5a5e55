/*
 * Drives the simulated camera's fault injection, request journal, presets and YAML camera
 * descriptions through their public calls, with a ManualClock so time moves only when a test
 * advances it. Faults are set on a camera, requests built by simframes go through receive(), and
 * each test reads the returned datagrams, their status byte or the journal. The preset test passes
 * every preset through the library's serial decoder. The config tests check both the parsed values
 * and the exact error text for each refused input.
 */
#include "KVSerialNumbers/SerialNumbers.h"
#include "firmware/ConfigFile.h"
#include "firmware/ManualClock.h"
#include "firmware/Presets.h"
#include "firmware/VirtualCamera.h"
#include "unit/protocol/HexBytes.h"
#include "unit/logging/WithinDeadline.h"
#include "unit/sim/SimFrames.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>

using namespace kvsim;
using namespace std::chrono_literals;

namespace {

// Each call builds a separate camera with its own clock, so no fault or journal entry carries over
// between tests.
std::shared_ptr<VirtualCamera> brisa()
{
    return VirtualCamera::fromPreset("Brisa", std::make_shared<ManualClock>());
}

// Called at each use, so each receive() gets the frame simframes::request builds on that call.
const auto c_info = [] { return simframes::request(kv::GetCameraInfo); };
const auto c_status = [] { return simframes::request(kv::GetCameraStatus); };

// Byte 4 of an answer holds its status. The last datagram is read because stray datagrams, when
// set, come before the answer.
uint8_t statusOf(const Reply& reply)
{
    return static_cast<uint8_t>(reply.datagrams.back()->data[4]);
}

TEST(Faults, RefusesTheNextRequestsWithoutCarryingThemOut)
{
    auto camera = brisa();
    // Two refusals with BadChecksum: they are spent by the next two requests of any body type, the
    // info request and then the status request, and the third request gets Success.
    camera->faults().answerNextWith(kv::BadChecksum, 2);
    // What is no request does not use up a refusal.
    EXPECT_TRUE(camera->receive(hexbytes::fromHex("6b 76 73 69 6d 20 68 65 6c 6c 6f")).datagrams.empty());
    EXPECT_EQ(hexbytes::toHex(camera->receive(c_info()).datagrams.at(0)), "a5 00 01 00 09 00 00 00 00 00");
    EXPECT_EQ(statusOf(camera->receive(c_status())), kv::BadChecksum);
    EXPECT_EQ(statusOf(camera->receive(c_info())), kv::Success);

    // Only requests of one body type.
    camera->faults().answerNextWith(kv::DeviceBusy, 1, kv::GetCameraStatus);
    EXPECT_EQ(statusOf(camera->receive(c_info())), kv::Success);
    EXPECT_EQ(statusOf(camera->receive(c_status())), kv::DeviceBusy);
    EXPECT_EQ(statusOf(camera->receive(c_status())), kv::Success);
}

TEST(Faults, SilenceAndLossKeepTheJournal)
{
    auto camera = brisa();
    // Silence gives no answer at all. Dropping with fraction 1.0 loses every answer. The journal
    // still counts all three requests, unanswered ones included.
    camera->faults().setSilent(true);
    EXPECT_TRUE(camera->receive(c_info()).datagrams.empty());
    camera->faults().setSilent(false);
    camera->faults().dropAnswers(1.0);
    EXPECT_TRUE(camera->receive(c_info()).datagrams.empty());
    camera->faults().clear();
    EXPECT_EQ(camera->receive(c_info()).datagrams.size(), 1u);
    EXPECT_EQ(camera->journal().count(kv::GetCameraInfo), 3u);
}

TEST(Faults, LossIsTheFractionAskedAndRepeatsWithItsSeed)
{
    // Each call starts a fresh Faults from the same settings and asks for 4000 decisions, so the
    // pattern depends only on the seed.
    auto lost = [](uint64_t seed) {
        FaultSettings settings;
        settings.dropAnswers = 0.25;
        settings.seed = seed;
        Faults faults(settings);
        std::vector<bool> pattern;
        for (int i = 0; i < 4000; ++i)
            pattern.push_back(faults.decide(kv::GetCameraStatus).dropAnswer);
        return pattern;
    };
    const auto first = lost(7);
    EXPECT_EQ(first, lost(7));
    EXPECT_NE(first, lost(8));
    const auto count = std::count(first.begin(), first.end(), true);
    // A quarter of 4000 is 1000; the bounds allow 100 either way for the random draw.
    EXPECT_GT(count, 900);
    EXPECT_LT(count, 1100);
}

TEST(Faults, StrayDatagramsComeBeforeTheAnswerAndAreNoValidFrame)
{
    auto camera = brisa();
    // One foreign and two truncated datagrams, then the answer: four in all, with the answer last
    // at index 3.
    camera->faults().sendForeignBefore(1);
    camera->faults().sendTruncatedBefore(2);
    camera->faults().delayAnswers(30ms);
    const Reply reply = camera->receive(c_info());
    ASSERT_EQ(reply.datagrams.size(), 4u);
    // The delay is reported in the Reply for the caller to apply; receive() itself returns it
    // without waiting on the manual clock.
    EXPECT_EQ(reply.delay, 30ms);
    EXPECT_NE(static_cast<uint8_t>(reply.datagrams[0]->data[0]), kv::Cmd);
    const auto& answer = reply.datagrams[3];
    // Datagrams 1 and 2 are shorter prefixes of the real answer, yet neither passes validation as
    // a GetCameraInfo answer.
    for (int i = 1; i <= 2; ++i) {
        const auto& cut = reply.datagrams[i];
        EXPECT_LT(cut->length, answer->length);
        EXPECT_TRUE(std::equal(cut->data, cut->data + cut->length, answer->data));
        EXPECT_FALSE(simframes::response(kv::GetCameraInfo, cut)->validate());
    }
    EXPECT_TRUE(simframes::response(kv::GetCameraInfo, answer)->validate());
}

TEST(Journal, RecordsBytesTimeAndSourceAndWaitsWithADeadline)
{
    auto clock = std::make_shared<ManualClock>();
    auto camera = VirtualCamera::fromPreset("Brisa", clock);
    const TimePoint before = clock->now();
    // The source is stored as given, and the time is the clock's at receipt, so advancing 5 s
    // between requests shows up exactly in the entries.
    camera->receive(c_info(), "127.0.0.1:6363");
    clock->advance(5s);
    camera->receive(simframes::request(kv::AbortExposure, {}, 0), "127.0.0.1:6363");
    const auto entries = camera->journal().entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(hexbytes::toHex(entries[0].bytes), "a5 00 00 00 00 00 00 00 00");
    EXPECT_EQ(entries[0].source, "127.0.0.1:6363");
    EXPECT_EQ(entries[0].time, before);
    EXPECT_EQ(entries[1].time - entries[0].time, 5s);
    EXPECT_EQ(entries[1].bodyType(), kv::AbortExposure);

    // Only two entries exist, so a count of 3 cannot be reached and the wait gives up after 10 ms.
    EXPECT_FALSE(camera->journal().waitForCount(3, 10ms));
    // Another thread sends the status request while this one waits on the journal for that body
    // type; join comes after so the camera outlives the thread.
    std::thread late([&] { camera->receive(c_status()); });
    EXPECT_TRUE(camera->journal().waitForCount(kv::GetCameraStatus, 1, 5000ms));
    late.join();
}

TEST(Journal, DropsTheOldestBeyondItsCapacity)
{
    // Capacity 2: recording a third entry drops the first, and bodyType reads the byte after the
    // preamble, here 1, 2 and 3.
    Journal journal(2);
    for (uint8_t type : {1, 2, 3})
        journal.record({TimePoint(), hexbytes::fromHex(std::string("a5 0") + char('0' + type)), ""});
    const auto entries = journal.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].bodyType(), 2);
    EXPECT_EQ(entries[1].bodyType(), 3);
}

// Every preset is a camera the library can identify: its serial text names
// its model, and its sensor's model byte means a sensor for that model. No two
// presets share a serial, which is what picks one camera among several.
TEST(Presets, EveryPresetIsAConsistentCamera)
{
    const auto names = Presets::names();
    for (const char* required : {"Brisa", "BrisaCMOS", "BrisaBC2020", "BrisaBC455", "BrisaBC461"})
        EXPECT_NE(std::find(names.begin(), names.end(), required), names.end()) << required;
    std::map<uint32_t, std::string> serials;
    for (const auto& name : names) {
        const CameraConfig config = Presets::camera(name);
        // emplace refuses a duplicate key, and the failure message names the preset that already
        // holds that serial.
        const auto taken = serials.emplace(config.serialNumber, name);
        EXPECT_TRUE(taken.second) << name << " has the serial of " << taken.first->second;
        ASSERT_FALSE(config.sensors.empty()) << name;
        // The sensor model comes from the camera model and the first sensor's model byte, and must
        // be one the library knows.
        const auto sensor = kv::GetSensorModel(config.model, config.sensors[0].modelId);
        EXPECT_NE(sensor, kv::ISensor::InvalidSensorModel) << name;
        const auto decoder = kv::SerialDecoderFactory::create(config.model, sensor, config.serialNumber);
        ASSERT_TRUE(decoder) << name;
        kv::ICamera::Model model;
        kv::ISensor::Model fromText;
        // Turning the decoder's text back into a descriptor must give the same camera model and
        // sensor model, closing the round trip.
        EXPECT_TRUE(kv::ISerialDecoder::getCameraDescriptor(decoder->to_string(), model, fromText)) << name;
        EXPECT_EQ(model, config.model) << name;
        EXPECT_EQ(fromText, sensor) << name;
        EXPECT_EQ(config.capabilities.size(), static_cast<size_t>(kv::ICamera::CameraCapabilityCount)) << name;
    }
    EXPECT_THROW(Presets::camera("Nikon"), std::invalid_argument);
    // Preset names are matched regardless of letter case, and an unknown name throws
    // std::invalid_argument.
    EXPECT_EQ(Presets::camera("brisabc455").model, kv::ICamera::BrisaBC455);
}

TEST(ConfigFile, ChangesThePresetItStartsFrom)
{
    // The text starts from the BrisaBC455 preset; each key replaces only what it names, and a
    // sensor entry may itself start from a sensor preset.
    const CameraConfig c = ConfigFile::parse(R"(
preset: BrisaBC455
serial: BC455C-000321-09
firmware: 28
sensors:
  - pixels: [6000, 4000]
    maxBin: 2
  - preset: ICX694
capabilities: { eSupportsWiFi: true, eSupportsFan: false }
options: { 0: 0 }
wifi: { ssid: dome, mode: WPA2 }
filterWheel: { id: 140, children: [48, 56] }
adaptiveOptics: { model: TT8 }
thermal: { ambient: 5 }
faults: { dropAnswers: 0.5, answerDelayMs: 20, status: DeviceBusy, statusCount: 3 }
)");
    EXPECT_EQ(c.model, kv::ICamera::BrisaBC455);
    EXPECT_EQ(c.serialNumber, ConfigFile::serialFromText("BC455C-000321-09"));
    EXPECT_EQ(c.firmwareRevision, 28);
    ASSERT_EQ(c.sensors.size(), 2u);
    // The first sensor keeps the preset sensor's name even though its pixel count and binning
    // limit are overridden.
    EXPECT_EQ(c.sensors[0].name, "IMX455"); // from the preset's sensor
    EXPECT_EQ(c.sensors[0].pixelsX, 6000);
    EXPECT_EQ(c.sensors[0].maxBinY, 2);
    EXPECT_EQ(c.sensors[1].modelId, 2);
    EXPECT_TRUE(c.capabilities.at(kv::ICamera::eSupportsWiFi));
    EXPECT_FALSE(c.capabilities.at(kv::ICamera::eSupportsFan));
    EXPECT_EQ(c.options, (std::map<uint8_t, int16_t>{{0, 0}}));
    EXPECT_EQ(c.wifi.mode, kv::WPA2);
    EXPECT_EQ(c.filterWheel.hardwareId, 140);
    EXPECT_EQ(c.filterWheel.children, (std::vector<uint8_t>{48, 56}));
    EXPECT_EQ(c.adaptiveOptics.model, kv::IAO::TT8);
    EXPECT_FLOAT_EQ(c.thermal.ambient, 5.0f);
    EXPECT_DOUBLE_EQ(c.faults.dropAnswers, 0.5);
    EXPECT_EQ(c.faults.answerDelay, 20ms);
    EXPECT_EQ(c.faults.status, kv::DeviceBusy);
    EXPECT_EQ(c.faults.statusCount, 3u);
}

TEST(ConfigFile, RefusesWhatDescribesNoCamera)
{
    // Each text fails in a different way (unknown name, bad type, out of range, malformed YAML),
    // and each must throw std::runtime_error.
    for (const char* text : {"preset: Nikon", "serial: XX-1", "capabilities: { eSupportsTeleport: true }",
                             "sensors: 3", "sensors: [{ pixels: [0, 10] }]", "firmware: many", "- 1\n- 2",
                             "faults: { status: Sleepy }", "wifi: { mode: WPA9 }", "filterWheel: { id: 300 }",
                             "sensors: [{ coolerSetpoint: [-200, 10] }]", "{ unbalanced"}) {
        EXPECT_THROW(ConfigFile::parse(text), std::runtime_error) << text;
    }
    EXPECT_THROW(ConfigFile::load("/nonexistent/camera.yml"), std::runtime_error);
    EXPECT_EQ(ConfigFile::serialFromText("808386602"), 808386602u);
    // A serial is accepted both as a plain number and as printed text, and both forms give the
    // same number; this text is the serial the network test's Brisa camera answers to.
    EXPECT_EQ(ConfigFile::serialFromText("BR694M-24011542"), 808386602u);
    // A status may also be given by its number.
    EXPECT_EQ(ConfigFile::statusFromName("129"), kv::DeviceBusy);
}

TEST(ConfigFile, RefusesValuesOutOfRangeNamingTheKeyTheValueAndTheRange)
{
    struct Case {
        const char* text;
        const char* message;
    };
    // Each message names the key's full dotted path, its range, and the value exactly as written,
    // so '2.0', '.nan' and '0x10' appear verbatim; 'sensors' takes either a count from 1 to 2 or a
    // list.
    const Case cases[] = {
        {"faults: { foreignBefore: 4294967295 }",
         "'faults.foreignBefore' takes a whole number from 0 to 100, not '4294967295'"},
        {"faults: { truncatedBefore: -1 }", "'faults.truncatedBefore' takes a whole number from 0 to 100, not '-1'"},
        {"faults: { answerDelayMs: 4294967295 }",
         "'faults.answerDelayMs' takes a whole number from 0 to 60000, not '4294967295'"},
        {"faults: { answerDelayMs: -1 }", "'faults.answerDelayMs' takes a whole number from 0 to 60000, not '-1'"},
        {"faults: { dropAnswers: 2.0 }", "'faults.dropAnswers' takes a number from 0 to 1, not '2.0'"},
        {"faults: { dropAnswers: -1 }", "'faults.dropAnswers' takes a number from 0 to 1, not '-1'"},
        {"faults: { dropImageDatagrams: .nan }", "'faults.dropImageDatagrams' takes a number from 0 to 1, not '.nan'"},
        {"faults: { statusCount: 4294967295 }",
         "'faults.statusCount' takes a whole number from 0 to 1073741824, not '4294967295'"},
        {"faults: { statusBodyType: 256 }", "'faults.statusBodyType' takes a whole number from 0 to 255, not '256'"},
        {"faults: { seed: -1 }", "'faults.seed' takes a whole number from 0 to 18446744073709551615, not '-1'"},
        {"sensors: 0", "'sensors' takes a whole number from 1 to 2, not '0'"},
        {"sensors: []", "'sensors' lists 1 or 2 sensors, not 0"},
        {"firmware: -1", "'firmware' takes a whole number from 0 to 65535, not '-1'"},
        {"shutterMoveMs: 4294967295", "'shutterMoveMs' takes a whole number from 0 to 60000, not '4294967295'"},
        {"inputVoltage: .inf", "'inputVoltage' takes a number from 0 to 48, not '.inf'"},
        {"thermal: { ambient: .nan }", "'thermal.ambient' takes a number from -40 to 60, not '.nan'"},
        {"thermal: { coolingRate: -1 }", "'thermal.coolingRate' takes a number from 0 to 1000, not '-1'"},
        {"filterWheel: { slotMoveMs: 4294967295 }",
         "'filterWheel.slotMoveMs' takes a whole number from 0 to 60000, not '4294967295'"},
        {"filterWheel: { children: [-1] }", "'filterWheel.children' takes a whole number from 0 to 255, not '-1'"},
        {"adaptiveOptics: { settleMs: -1 }", "'adaptiveOptics.settleMs' takes a whole number from 0 to 60000, not '-1'"},
        {"sensors: [{ pixels: [100000, 10] }]", "'sensors.pixels' takes a whole number from 1 to 16384, not '100000'"},
        {"sensors: [{ readoutModes: 0 }]", "'sensors.readoutModes' takes a whole number from 1 to 16, not '0'"},
        {"sensors: [{ maxExposure: 1e9 }]", "'sensors.maxExposure' takes a number from 1e-06 to 86400, not '1e9'"},
        {"sensors: [{ pixelRate: 0x10 }]", "'sensors.pixelRate' takes a number from 1 to 10000000000, not '0x10'"},
        {"options: { 0: 40000 }", "'options' takes a whole number from -32768 to 32767, not '40000'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A parse that succeeds is reported as a failure; the error text must match exactly,
        // prefix included.
        try {
            ConfigFile::parse(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("Invalid camera description: ") + c.message);
        }
    }
    // The limits themselves are taken.
    const CameraConfig c = ConfigFile::parse("faults: { foreignBefore: 100, dropAnswers: 1, answerDelayMs: 60000, "
                                             "seed: 18446744073709551615 }\nsensors: 2\nthermal: { ambient: -40 }");
    EXPECT_EQ(c.faults.foreignBefore, 100u);
    EXPECT_DOUBLE_EQ(c.faults.dropAnswers, 1.0);
    EXPECT_EQ(c.faults.answerDelay, 60000ms);
    EXPECT_EQ(c.faults.seed, 18446744073709551615ull);
    EXPECT_EQ(c.sensors.size(), 2u);
    EXPECT_FLOAT_EQ(c.thermal.ambient, -40.0f);
}

TEST(ConfigFile, ReadsABoundedAmount)
{
    // A device without end: read without bound it would never finish, so in a
    // child with a deadline and, where no sanitizer reserves the address
    // space, a cap on its memory.
    const int status = logtest::exitStatusWithin([] {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // 512u << 20 is 536870912 bytes, far above the 1048576-byte read limit, so only a read
        // that ignores the limit runs into it.
        const rlimit cap{512u << 20, 512u << 20};
        ::setrlimit(RLIMIT_AS, &cap);
#endif
        try {
            ConfigFile::load("/dev/zero");
        } catch (const std::runtime_error& e) {
            // Exit codes tell the parent what happened: 0 for the expected message, 2 for another
            // runtime_error, 1 if loading returned at all.
            return std::string(e.what()).find("/dev/zero: larger than 1048576 bytes") == std::string::npos ? 2 : 0;
        }
        return 1;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
