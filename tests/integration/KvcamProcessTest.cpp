// kvcam run as a program against kvsim run as a program, as a person at a
// terminal (or a script with --json) would.
#if defined(KVCAM_EXECUTABLE) && defined(KVSIM_EXECUTABLE)

#include "Bitstream.h"
#include "support/KvsimProcess.h"
#include "integration/JsonValue.h"
#include "integration/PrivateNetwork.h"

#include "firmware/ConfigFile.h"
#include "firmware/TestPattern.h"
#include "firmware/VirtualCamera.h"
#include "protocol/frame/FrameTypes.h"
#include "udp/SimServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

namespace {

using namespace std::chrono_literals;
using kvtest::ChildProcess;
using kvtest::JsonValue;

constexpr const char* c_address = "127.0.0.6";

// A BC455 whose cooler and wheel move fast enough for a test.
constexpr const char* c_camera = R"(preset: BrisaBC455
thermal: { ambient: 20, maxDelta: 35, coolingRate: 40, warmingRate: 40 }
filterWheel: { present: true, id: 56, slotMoveMs: 40, children: [48] }
)";

using Outcome = kvtest::ProgramRun;

// A window at (left, top) of width x height binned pixels, bin x bin each.
struct Window {
    uint32_t left, top, width, height, bin;
};

// kvcam's report of an image against the test pattern of a camera's first
// exposure over the window: size, binning, offsets and the pixels' min, max
// and mean.
void expectPatternImage(const JsonValue& image, const Window& w)
{
    uint32_t low = 65535, high = 0;
    double sum = 0;
    for (uint32_t r = 0; r < w.height; ++r)
        for (uint32_t c = 0; c < w.width; ++c) {
            const uint16_t v = kvsim::TestPattern::binnedPixel((w.left + c) * w.bin, (w.top + r) * w.bin, w.bin, w.bin, 1);
            low = std::min<uint32_t>(low, v);
            high = std::max<uint32_t>(high, v);
            sum += v;
        }
    EXPECT_EQ(image["width"].number, w.width);
    EXPECT_EQ(image["height"].number, w.height);
    EXPECT_EQ(image["binX"].number, w.bin);
    EXPECT_EQ(image["binY"].number, w.bin);
    EXPECT_EQ(image["offsetX"].number, w.left);
    EXPECT_EQ(image["offsetY"].number, w.top);
    EXPECT_EQ(image["min"].number, low);
    EXPECT_EQ(image["max"].number, high);
    EXPECT_NEAR(image["mean"].number, sum / (w.width * w.height), 1e-6);
}

// Code points of UTF-8 text; -1 for a byte that starts no well-formed sequence
// (overlong forms, surrogates and values past U+10FFFF included).
std::vector<long> codePoints(const std::string& text)
{
    std::vector<long> points;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        long point = length == 1 ? byte : length == 2 ? (byte & 0x1F) : length == 3 ? (byte & 0x0F) : (byte & 0x07);
        bool whole = length != 0 && i + length <= text.size();
        for (size_t k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        static const long c_least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (whole && (point < c_least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)))
            whole = false;
        points.push_back(whole ? point : -1);
        i += whole ? length : 1;
    }
    return points;
}

bool isUtf8(const std::string& text)
{
    for (const long point : codePoints(text))
        if (point < 0)
            return false;
    return true;
}

// What a terminal would act on in text that is otherwise UTF-8: control
// characters (C0 but the line end, DEL, C1) and bytes that are not UTF-8.
std::string terminalHazards(const std::string& text)
{
    std::string found;
    for (const long point : codePoints(text))
        if (point < 0 || (point < 0x20 && point != '\n') || (point >= 0x7F && point < 0xA0))
            found += (found.empty() ? "" : " ") + std::to_string(point);
    return found;
}

class KvcamProcess : public kvtest::KvsimProcessFixture {
protected:
    KvcamProcess() : KvsimProcessFixture(c_address, "kvcam-home-") {}

    void SetUp() override
    {
        KvsimProcessFixture::SetUp();
        m_config = m_home + "/camera.yml";
        std::ofstream(m_config) << c_camera;
    }

    // The camera of the test's file, or of these kvsim options.
    void startCamera(std::vector<std::string> camera = {})
    {
        if (camera.empty())
            camera = {"--config", m_config};
        KvsimProcessFixture::startCamera(camera);
    }

    Outcome kvcam(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout = 30000ms)
    {
        return runProgram(KVCAM_EXECUTABLE, arguments, timeout);
    }

    // kvcam at the virtual camera's address.
    Outcome at(std::vector<std::string> arguments, std::chrono::milliseconds timeout = 30000ms)
    {
        arguments.insert(arguments.begin(), {"--address", c_address});
        return kvcam(arguments, timeout);
    }

    static JsonValue json(const Outcome& run)
    {
        EXPECT_TRUE(isUtf8(run.out)) << "JSON text must be UTF-8: " << run.out;
        try {
            return JsonValue::parse(run.out);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not JSON (" << e.what() << "): " << run.out;
            return JsonValue();
        }
    }

    // The camera of the test's file, as it reads.
    kvsim::CameraConfig fileCamera() const { return kvsim::ConfigFile::parse(c_camera); }

    // A virtual camera in this process instead of kvsim, where the test sees
    // every request and sets faults while kvcam runs; `observer` sees each
    // exchange after the camera answered it.
    using Observer = std::function<void(kvsim::VirtualCamera&, const kvsim::Exchange&)>;
    std::shared_ptr<kvsim::VirtualCamera> startCameraHere(const kvsim::CameraConfig& config, Observer observer = {})
    {
        auto camera = std::make_shared<kvsim::VirtualCamera>(config);
        m_server = std::make_unique<kvsim::SimServer>(camera, c_address);
        if (observer)
            m_server->setObserver([camera = camera.get(), observer](const kvsim::Exchange& e) { observer(*camera, e); });
        m_server->start();
        return camera;
    }

    // kvcam at the camera's address, left running.
    std::unique_ptr<ChildProcess> startAt(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {"--address", c_address});
        return std::make_unique<ChildProcess>(KVCAM_EXECUTABLE, arguments, m_home);
    }

    std::string m_config;
    std::unique_ptr<kvsim::SimServer> m_server;
};

TEST_F(KvcamProcess, ShowsTheCameraFoundItsIdentityStatusAndSensor)
{
    startCamera();
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> expected;
    } cases[] = {
        {{"list"}, {"1 camera found at 127.0.0.6:6363", "127.0.0.6:6363", "BrisaBC455", "BC455M-000123-07", " 30"}},
        {{"info"}, {"Model:", "BrisaBC455", "Serial:", "BC455M-000123-07", "Firmware revision:", "30", "IMX455"}},
        {{"status"}, {"Sensor 0:", "Idle", "Sensor temperature:", "Guide port:", "idle"}},
        {{"capabilities"}, {"Guide port:", "yes", "Metadata keys:"}},
        {{"network"}, {"Address:", "127.0.0.6:6363", "Wi-Fi:"}},
        {{"sensor"}, {"IMX455", "9576 x 6380", "0  High Gain", "1  Low Gain", "6300 (default 300)"}},
        {{"wheel"}, {"FW7-MX", "Positions:", "7", "address 1", "FW5-MX"}},
    };
    for (const auto& c : cases) {
        const Outcome run = at(c.arguments);
        EXPECT_EQ(run.status, 0) << c.arguments[0] << ": " << run.out << run.err;
        for (const auto& text : c.expected)
            EXPECT_NE(run.out.find(text), std::string::npos) << c.arguments[0] << " lacks '" << text << "': " << run.out;
    }
}

TEST_F(KvcamProcess, JsonOutputParsesAndCarriesTheValues)
{
    startCamera();
    const JsonValue list = json(at({"list", "--json"}));
    ASSERT_TRUE(list.has("cameras"));
    ASSERT_EQ(list["cameras"].items.size(), 1u);
    EXPECT_EQ(list["cameras"][0]["serial"].string, "BC455M-000123-07");
    EXPECT_EQ(list["cameras"][0]["address"].string, "127.0.0.6:6363");
    EXPECT_EQ(list["cameras"][0]["firmwareRevision"].number, 30);

    const JsonValue info = json(at({"info", "--json"}));
    EXPECT_EQ(info["model"].string, "BrisaBC455");
    EXPECT_EQ(info["sensors"].number, 1);

    const JsonValue status = json(at({"--json", "status"}));
    EXPECT_EQ(status["mainSensorState"].string, "Idle");
    EXPECT_EQ(status["sensorTemperature"].kind, JsonValue::Number);
    EXPECT_EQ(status["pulseGuideStatus"].number, 0);

    const JsonValue sensor = json(at({"sensor", "--json"}));
    EXPECT_EQ(sensor["model"].string, "IMX455");
    EXPECT_EQ(sensor["pixelsX"].number, 9576);
    ASSERT_EQ(sensor["readoutModes"].items.size(), 6u);
    EXPECT_EQ(sensor["readoutModes"][1].string, "Low Gain");
    EXPECT_EQ(sensor["gains"]["adcGain0"]["values"].items.size(), 28u);
    EXPECT_EQ(sensor["gains"]["adcGain0"]["default"].number, 300);

    const JsonValue capabilities = json(at({"capabilities", "--json"}));
    EXPECT_TRUE(capabilities["capabilities"]["eSupportsGuidePort"].boolean);
    EXPECT_TRUE(capabilities["capabilities"]["eSupportsSoftwareBinMode"].boolean);

    // The camera chosen by its serial, as text in any case or as the number.
    EXPECT_EQ(json(at({"--serial", "bc455m-000123-07", "info", "--json"}))["serialNumber"].number, 8065031);
    EXPECT_EQ(json(at({"--serial", "8065031", "info", "--json"}))["serial"].string, "BC455M-000123-07");

    // A failure is JSON too, on the standard output, with the exit status 1;
    // what the user typed arrives escaped.
    const Outcome missing = kvcam({"--address", "127.0.0.9", "info", "--json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(json(missing)["error"].string, "No camera answered at 127.0.0.9:6363");
    const Outcome odd = at({"--serial", "A\"B\\C\t", "info", "--json"});
    EXPECT_EQ(odd.status, 1);
    EXPECT_EQ(json(odd)["error"].string, "No camera with serial A\"B\\C\t answered at 127.0.0.6:6363");
}

TEST_F(KvcamProcess, CoolsToTheSetPointAndFailsWhereTheCoolerCannotReach)
{
    startCamera();
    const Outcome cool = at({"cool", "5", "--settle", "0.3", "--json"});
    ASSERT_EQ(cool.status, 0) << cool.out << cool.err;
    const JsonValue done = json(cool);
    EXPECT_TRUE(done["settled"].boolean);
    EXPECT_NEAR(done["sensorTemperature"].number, 5.0, 0.5);
    EXPECT_EQ(done["setpoint"].number, 5);

    // A new process reads the cooler state back from the camera.
    const JsonValue status = json(at({"status", "--json"}));
    EXPECT_TRUE(status["coolerEnabled"].boolean);
    EXPECT_EQ(status["setpoint"].number, 5);
    EXPECT_NEAR(status["sensorTemperature"].number, 5.0, 0.5);

    // 35 degrees below ambient is as far as this cooler goes.
    const Outcome stalled = at({"cool", "-30", "--stall", "1"});
    EXPECT_EQ(stalled.status, 1) << stalled.out << stalled.err;
    EXPECT_NE(stalled.err.find("the cooler cannot reach -30.0 °C"), std::string::npos) << stalled.err;
    EXPECT_NE(stalled.err.find("holds at -15.0 °C"), std::string::npos) << stalled.err;

    const Outcome off = at({"cool", "off"});
    EXPECT_EQ(off.status, 0) << off.err;
    EXPECT_FALSE(json(at({"status", "--json"}))["coolerEnabled"].boolean);
}

TEST_F(KvcamProcess, MovesTheWheelAndSendsAGuidePulse)
{
    startCamera();
    const Outcome move = at({"wheel", "4", "--json"});
    ASSERT_EQ(move.status, 0) << move.out << move.err;
    const JsonValue wheel = json(move);
    EXPECT_EQ(wheel["position"].number, 4);
    EXPECT_EQ(wheel["status"].string, "FWIdle");
    EXPECT_EQ(wheel["slots"].number, 7);
    ASSERT_EQ(wheel["children"].items.size(), 1u);
    EXPECT_EQ(wheel["children"][0]["model"].string, "FW5-MX");

    const Outcome text = at({"wheel", "6"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.err.find("The wheel is at position 6"), std::string::npos) << text.err;

    const Outcome guide = at({"guide", "north", "150", "--json"});
    ASSERT_EQ(guide.status, 0) << guide.out << guide.err;
    const JsonValue pulse = json(guide);
    EXPECT_EQ(pulse["direction"].string, "north");
    EXPECT_GE(pulse["seconds"].number, 0.1);
}

TEST_F(KvcamProcess, MovesTheAdaptiveOpticsAndWaitsUntilTheyHaveSettled)
{
    startCamera({"--model", "BrisaBC461"});
    const Outcome show = at({"ao", "--json"});
    ASSERT_EQ(show.status, 0) << show.out << show.err;
    EXPECT_EQ(json(show)["model"].string, "TTX");
    EXPECT_EQ(json(show)["limits"]["maxX"].number, 4095);

    const Outcome move = at({"ao", "3000", "1000", "--json"});
    ASSERT_EQ(move.status, 0) << move.out << move.err;
    const JsonValue moved = json(move);
    EXPECT_EQ(moved["status"].string, "Idle");
    EXPECT_EQ(moved["x"].number, 3000);
    EXPECT_EQ(moved["y"].number, 1000);
    EXPECT_EQ(at({"ao", "center", "--json"}).status, 0);

    const Outcome outside = at({"ao", "5000", "0"});
    EXPECT_EQ(outside.status, 2);
    EXPECT_NE(outside.err.find("X takes a whole number from 0 to 4095, not 5000"), std::string::npos) << outside.err;
}

TEST_F(KvcamProcess, ExposureReachesReadyToDownloadAndAborts)
{
    startCamera();
    const Outcome expose = at({"expose", "0.3", "--mode", "low gain", "--no-download", "--json"});
    ASSERT_EQ(expose.status, 0) << expose.out << expose.err;
    const JsonValue exposure = json(expose);
    EXPECT_EQ(exposure["state"].string, "ReadyToDownload");
    EXPECT_EQ(exposure["readoutMode"].number, 1);
    EXPECT_GE(exposure["seconds"].number, 0.3);
    EXPECT_EQ(json(at({"status", "--json"}))["mainSensorState"].string, "ReadyToDownload");

    const Outcome started = at({"expose", "30", "--no-wait"});
    EXPECT_EQ(started.status, 0) << started.err;
    const Outcome abort = at({"abort", "--json"});
    EXPECT_EQ(abort.status, 0) << abort.out << abort.err;
    EXPECT_EQ(json(abort)["state"].string, "Idle");

    const Outcome text = at({"expose", "0.2", "--no-download"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.err.find("ReadyToDownload after"), std::string::npos) << text.err;
}

// A CCD camera's window of 64 x 48 binned 2 x 2 at (10, 20), cut into packets of
// 256 pixels: kvcam downloads it and reports the pattern's pixels and what the
// download cost, through loss and duplicates.
TEST_F(KvcamProcess, ExposeDownloadsTheImageAndShowsItsStatistics)
{
    constexpr uint32_t width = 64, height = 48;
    constexpr uint32_t packets = (width * height + 255) / 256;

    struct Case {
        const char* name;
        double drop;       // lost on their first send only
        double duplicate;
        bool asked;        // packets must have been asked for again
    } cases[] = {
        {"clean", 0.0, 0.0, false},
        {"first sends lost", 0.3, 0.0, true},
        {"duplicates", 0.0, 0.5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvsim::CameraConfig config = kvsim::ConfigFile::parse("preset: Brisa\nimages: { packetPixels: 256 }\n");
        config.faults.dropImageDatagrams = c.drop;
        config.faults.imageDropMode = kvsim::ImageDropMode::FirstSend;
        config.faults.duplicateImageDatagrams = c.duplicate;
        startCameraHere(config);
        ASSERT_EQ(at({"subframe", "10", "20", "64", "48", "--bin", "2"}).status, 0);

        const Outcome run = at({"expose", "0.05", "--json"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const JsonValue result = json(run);
        EXPECT_EQ(result["state"].string, "ReadyToDownload");
        const JsonValue& image = result["image"];
        expectPatternImage(image, {10, 20, width, height, 2});
        EXPECT_EQ(image["pixels"].number, width * height);

        const JsonValue& download = result["download"];
        EXPECT_EQ(download["packetsExpected"].number, packets);
        EXPECT_EQ(download["packetsReceived"].number, packets);
        EXPECT_EQ(download["bytes"].number, 2 * width * height);
        EXPECT_GT(download["durationMicroseconds"].number, 0);
        EXPECT_EQ(download["megabytesPerSecond"].kind, JsonValue::Number);
        EXPECT_TRUE(download["complete"].boolean);
        for (const char* key : {"duplicates", "discarded", "packetsRerequested", "requestRounds"})
            EXPECT_EQ(download[key].kind, JsonValue::Number) << key;
        if (c.asked) {
            EXPECT_GT(download["packetsRerequested"].number, 0);
            EXPECT_GE(download["requestRounds"].number, 1);
        } else {
            EXPECT_EQ(download["packetsRerequested"].number, 0);
        }
        if (c.duplicate > 0)
            EXPECT_GT(download["duplicates"].number, 0);
        else
            EXPECT_EQ(download["duplicates"].number, 0);
        m_server->stop();
    }

    // As people read it: the camera's second exposure.
    startCamera({"--model", "Brisa"});
    ASSERT_EQ(at({"subframe", "10", "20", "64", "48", "--bin", "2"}).status, 0);
    const Outcome text = at({"expose", "0.05"});
    ASSERT_EQ(text.status, 0) << text.out << text.err;
    for (const char* expected : {"Image", "Size:", "64 x 48 at (10, 20)", "Binning:", "2 x 2", "Pixels:", "3072",
                                 "Min / max / mean:", "Download", "Packets:", "received", "Duplicates:", "Discarded:",
                                 "Asked again:", "rounds", "Bytes:", "6.14 kB", "Duration:", "ms", "Rate:", "MB/s"})
        EXPECT_NE(text.out.find(expected), std::string::npos) << "lacks '" << expected << "': " << text.out;
}

// An IMX455 camera streams its readout; kvcam shows the user's window, cut
// and binned on the host, and the packets of its lines only.
TEST_F(KvcamProcess, ExposeDownloadsAnImxWindowInStreamMode)
{
    constexpr uint32_t height = 48, bin = 2;
    startCamera({"--model", "BrisaBC455"});
    // The library holds an IMX window, so it is given with the exposure.
    const Outcome run = at({"expose", "0.05", "--subframe", "100,50,64,48", "--bin", "2", "--json"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const JsonValue result = json(run);
    expectPatternImage(result["image"], {100, 50, 64, height, bin});
    // Three packets per readout line, for the window's binned lines only.
    const JsonValue& download = result["download"];
    EXPECT_EQ(download["packetsExpected"].number, 3 * height * bin);
    EXPECT_EQ(download["packetsReceived"].number, 3 * height * bin);
    EXPECT_EQ(download["requestRounds"].number, 1);
    EXPECT_TRUE(download["complete"].boolean);
}

// A download the library gives up ends kvcam with status 1 and the reason;
// --no-download leaves the image in the camera.
TEST_F(KvcamProcess, FailedDownloadExitsNonZeroWithTheReason)
{
    kvsim::CameraConfig config = kvsim::ConfigFile::parse("preset: Brisa\nimages: { packetPixels: 256 }\n");
    config.faults.imageSilenceAfter = 3;
    startCameraHere(config);
    ASSERT_EQ(at({"subframe", "0", "0", "64", "48"}).status, 0);

    const Outcome text = at({"expose", "0.05"});
    EXPECT_EQ(text.status, 1) << text.out << text.err;
    EXPECT_NE(text.err.find("kvcam: Downloading the image failed: Failed to retrieve all packets. Got=3, Expected=12"),
              std::string::npos)
        << text.err;
    EXPECT_EQ(text.out.find("Min / max / mean"), std::string::npos) << text.out;

    const Outcome asJson = at({"expose", "0.05", "--json"});
    EXPECT_EQ(asJson.status, 1) << asJson.out << asJson.err;
    EXPECT_EQ(json(asJson)["error"].string.rfind("Downloading the image failed: Failed to retrieve all packets.", 0), 0u)
        << asJson.out;

    const Outcome kept = at({"expose", "0.05", "--no-download", "--json"});
    ASSERT_EQ(kept.status, 0) << kept.out << kept.err;
    EXPECT_FALSE(json(kept).has("image"));
    EXPECT_EQ(json(at({"status", "--json"}))["mainSensorState"].string, "ReadyToDownload");
}

TEST_F(KvcamProcess, SetsAndReadsSensorSettingsAndTheSubframe)
{
    startCamera({"--model", "Brisa"});
    const Outcome set = at({"setting", "FanSpeed", "2", "--json"});
    ASSERT_EQ(set.status, 0) << set.out << set.err;
    EXPECT_EQ(json(set)["FanSpeed"].number, 2);
    EXPECT_EQ(json(at({"setting", "fanspeed", "--json"}))["FanSpeed"].number, 2);

    // A CCD camera keeps the window it was given for the next program.
    const Outcome subframe = at({"subframe", "100", "200", "1024", "512", "--bin", "2", "--json"});
    ASSERT_EQ(subframe.status, 0) << subframe.out << subframe.err;
    const JsonValue region = json(subframe)["requested"];
    EXPECT_EQ(region["left"].number, 100);
    EXPECT_EQ(region["top"].number, 200);
    EXPECT_EQ(region["binX"].number, 2);
    const JsonValue kept = json(at({"subframe", "--json"}))["subframe"];
    EXPECT_EQ(kept["left"].number, 100);
    EXPECT_EQ(kept["width"].number, 1024);
    EXPECT_EQ(kept["binX"].number, 2);

    // The window counts binned pixels: the whole sensor binned 2 x 2 is half as wide and high.
    const Outcome full = at({"subframe", "full", "--bin", "2", "--json"});
    ASSERT_EQ(full.status, 0) << full.out << full.err;
    EXPECT_EQ(json(full)["requested"]["width"].number, 1375);
    EXPECT_EQ(json(full)["requested"]["height"].number, 1100);
    EXPECT_EQ(at({"subframe", "0", "0", "1376", "10", "--bin", "2"}).status, 2);
}

// An IMX455 camera reads its whole sensor and the program that downloads cuts
// the window: a window set by `kvcam subframe` would end with kvcam, so it is
// refused with the way to give it, and the camera is not asked to change.
TEST_F(KvcamProcess, SubframeOnAnImxCameraPointsToTheExposuresWindow)
{
    auto camera = startCameraHere(kvsim::ConfigFile::parse("preset: BrisaBC455\n"));
    const Outcome refused = at({"subframe", "100", "200", "1024", "512", "--bin", "2"});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("a window set here would end with kvcam; give it with the exposure: kvcam expose "
                               "SECONDS --subframe 100,200,1024,512 --bin 2"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(camera->journal().count(kv::SetSubframe) + camera->journal().count(kv::SetSubframeExt), 0u);

    // Showing it, or asking for the whole sensor unbinned, says what the camera reads.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"subframe", "--json"},
                                                       std::vector<std::string>{"subframe", "full", "--json"}}) {
        const Outcome shown = at(arguments);
        ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
        EXPECT_EQ(json(shown)["subframe"]["width"].number, 9632) << "margins included";
        EXPECT_TRUE(json(shown)["windowWithTheExposure"].boolean);
    }
    EXPECT_NE(at({"subframe"}).out.find("kvcam expose --subframe"), std::string::npos);
}

TEST_F(KvcamProcess, FailuresExitNonZeroWithAClearMessage)
{
    startCamera();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{"--address", "127.0.0.9", "status"}, 1, "kvcam: No camera answered at 127.0.0.9:6363"},
        {{"--address", c_address, "wheel", "9"}, 1, "Position 9 is outside 1 to 7 of this wheel"},
        {{"--address", c_address, "cool", "-60"}, 1, "outside this sensor's range, -35 to 25 °C"},
        {{"--address", c_address, "ao"}, 1,
         "Camera BC455M-000123-07 has an adaptive-optics port (kvcam capabilities), but no unit answers on it"},
        {{"--address", c_address, "--sensor", "1", "sensor"}, 1, "has no sensor 1"},
        {{"frobnicate"}, 2, "Unknown command 'frobnicate'"},
        {{"status", "--warp"}, 2, "Unknown option --warp for status"},
        {{"cool"}, 2, "cool takes SETPOINT|off"},
        {{"cool", "cold"}, 2, "SETPOINT takes a number, not 'cold'"},
        {{"guide", "up", "100"}, 2, "DIRECTION is north, south, east or west"},
        {{"--address", "camera.local", "list"}, 2, "--address: 'camera.local' is not a camera's IPv4 address"},
        {{"--address", "0.0.0.0", "status"}, 2, "--address: '0.0.0.0' is not the address of one camera"},
        {{"--address", "255.255.255.255:6363", "list"}, 2, "'255.255.255.255' is not the address of one camera"},
        {{}, 2, "Usage: kvcam"},
    };
    for (const auto& c : cases) {
        const Outcome run = kvcam(c.arguments);
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.back();
        EXPECT_EQ(run.status, c.status) << shown << ": " << run.out << run.err;
        EXPECT_NE((run.err + run.out).find(c.message), std::string::npos) << shown << ": " << run.out << run.err;
    }
}

TEST_F(KvcamProcess, WritesTheLibraryLogAtTheLevelAsked)
{
    startCamera();
    const Outcome run = at({"--log", "3", "info"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::string log;
    for (const auto& entry : std::filesystem::directory_iterator(m_home + "/.kvapi/logs"))
        if (entry.path().extension() == ".log")
            log += (std::ostringstream() << std::ifstream(entry.path()).rdbuf()).str();
    EXPECT_NE(log.find("Initializing camera w/ S/N: 8065031"), std::string::npos) << log.substr(0, 2000);
    EXPECT_EQ(at({"--log", "9", "info"}).status, 2);
}

TEST_F(KvcamProcess, HelpForTheProgramAndEachCommand)
{
    const Outcome help = kvcam({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* command : {"list", "info", "status", "capabilities", "network", "cool", "wheel", "ao", "guide",
                                "sensor", "setting", "subframe", "expose", "abort"}) {
        EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos) << command;
        const Outcome one = kvcam({command, "--help"});
        EXPECT_EQ(one.status, 0) << command;
        EXPECT_NE(one.out.find(std::string("Usage: kvcam [options] ") + command), std::string::npos) << one.out;
    }
    EXPECT_NE(kvcam({"cool", "--help"}).out.find("--tolerance DEGREES"), std::string::npos);
    EXPECT_NE(kvcam({"help", "expose"}).out.find("--mode N|NAME"), std::string::npos);
    // It says what it does today: USB cameras are found, and capture's --json prints lines.
    EXPECT_EQ(help.out.find("Not available yet"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("look on USB, USB3 and every local network"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("capture: one object per line, each file's and then the summary"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("143 by SIGTERM"), std::string::npos) << help.out;
}

// Ctrl-C ends kvcam whatever it waits for: discovery, initialisation, an
// exchange with a camera that does not answer, or the abort it sends itself.
TEST_F(KvcamProcess, CtrlCEndsTheProgramWithStatus130WhateverItWaitsFor)
{
    enum class Fault { None, Silent, SilentAfterDiscovery, LossyAfterDiscovery, SilentAfterStart };
    constexpr uint8_t any = 255;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        Fault fault;
        uint8_t body;       // Ctrl-C once the camera has received this many requests of this body type,
        size_t requests;
        const char* output; // or once kvcam has printed this
        int interrupts;
        std::string message;
    } cases[] = {
        {"discovering a silent camera", {"status"}, Fault::Silent, any, 1, nullptr, 1, "Interrupted"},
        {"initialising a camera fallen silent", {"info", "--json"}, Fault::SilentAfterDiscovery, any, 2, nullptr, 1,
         "Interrupted"},
        {"status of a camera that loses most answers", {"status"}, Fault::LossyAfterDiscovery, any, 4, nullptr, 1,
         "Interrupted"},
        {"following an exposure", {"expose", "30"}, Fault::None, any, 0, "Exposing", 1,
         "Interrupted: the exposure was aborted"},
        {"twice, following an exposure whose camera fell silent", {"expose", "30", "--json"}, Fault::SilentAfterStart,
         kv::StartExposure, 1, nullptr, 2, "Interrupted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kvsim::CameraConfig config = fileCamera();
        config.faults.silent = c.fault == Fault::Silent;
        auto camera = startCameraHere(config, [fault = c.fault](kvsim::VirtualCamera& here, const kvsim::Exchange& e) {
            // Discovery, or the start of the exposure, is answered; what follows is not, or seldom.
            if (fault == Fault::SilentAfterDiscovery ||
                (fault == Fault::SilentAfterStart && e.request->length > 1 && e.request->data[1] == kv::StartExposure))
                here.faults().setSilent(true);
            if (fault == Fault::LossyAfterDiscovery)
                here.faults().dropAnswers(0.8);
        });
        auto program = startAt(c.arguments);
        ASSERT_TRUE(program->started());
        if (c.output) {
            ASSERT_TRUE(program->waitForOutput(c.output, 20000ms)) << program->out() << program->err();
        } else if (c.body == any) {
            ASSERT_TRUE(camera->journal().waitForCount(c.requests, 20000ms));
        } else {
            ASSERT_TRUE(camera->journal().waitForCount(c.body, c.requests, 20000ms));
        }
        for (int i = 0; i < c.interrupts; ++i)
            program->signal(SIGINT);

        const int status = program->wait(5000ms);
        const Outcome run{status, program->out(), program->err()};
        EXPECT_EQ(run.status, 130) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (std::find(c.arguments.begin(), c.arguments.end(), "--json") != c.arguments.end()) {
            const JsonValue answer = json(run);
            EXPECT_TRUE(answer.has("error") && answer["error"].string.rfind("Interrupted", 0) == 0) << run.out;
        }
        if (c.fault == Fault::None) {
            EXPECT_EQ(camera->sensor(0)->state, kv::ISensor::Idle);
        }
        m_server->stop();
    }
}

// What is wrong whatever the camera says is refused before kvcam sends it anything.
TEST_F(KvcamProcess, TheWholeCommandLineIsCheckedBeforeTheCameraIsAsked)
{
    auto camera = startCameraHere(fileCamera());
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"cool", "-5", "--stall", "abc"}, "--stall takes a number, not 'abc'"},
        {{"cool", "-5", "--tolerance", "0"}, "--tolerance takes a number from 0.01 to 50, not 0"},
        {{"cool", "off", "--timeout", "never"}, "--timeout takes a number, not 'never'"},
        {{"cool", "abc"}, "SETPOINT takes a number, not 'abc'"},
        {{"ao", "3000", "1000", "--timeout=0"}, "--timeout takes a number from 0.1 to 600, not 0"},
        {{"ao", "left", "1000"}, "X takes a whole number, not 'left'"},
        {{"ao", "middle"}, "ao takes X and Y, or 'center'"},
        {{"expose", "-1"}, "SECONDS takes a number from 0 to 86400, not -1"},
        {{"expose", "1", "--timeout", "0"}, "--timeout takes a number from 1 to 86400, not 0"},
        {{"expose", "1", "--subframe", "1,2,3"}, "--subframe takes LEFT,TOP,WIDTH,HEIGHT"},
        {{"expose", "1", "--subframe", "0,0,0,5"}, "WIDTH takes a whole number from 1"},
        {{"wheel", "0"}, "POSITION takes a whole number from 1 to 1000, not 0"},
        {{"wheel", "2", "--timeout", "-3"}, "--timeout takes a number from 1 to 3600, not -3"},
        {{"setting", "Warp"}, "Unknown setting 'Warp'"},
        {{"setting", "FanSpeed", "fast"}, "VALUE takes a whole number, not 'fast'"},
        {{"subframe", "0", "0", "-5", "10"}, "WIDTH takes a whole number from 1"},
        {{"subframe", "full", "--bin", "0"}, "--bin takes a whole number from 1 to 255, not 0"},
        {{"subframe", "10", "20"}, "subframe takes LEFT TOP WIDTH HEIGHT, or 'full'"},
        {{"guide", "north", "0"}, "MILLISECONDS takes a whole number from 1 to 60000, not 0"},
    };
    for (const auto& c : cases) {
        const Outcome run = at(c.arguments);
        const std::string shown = c.arguments[0] + " " + c.arguments[1];
        EXPECT_EQ(run.status, 2) << shown << ": " << run.out << run.err;
        EXPECT_NE(run.err.find("kvcam: " + c.message), std::string::npos) << shown << ": " << run.err;
        EXPECT_NE(run.err.find("Usage: kvcam [options] " + c.arguments[0]), std::string::npos) << shown << ": " << run.err;
        EXPECT_EQ(camera->journal().size(), 0u) << shown << ": the camera was asked before the refusal";
        camera->journal().clear();
    }
}

// A value the sensor does not take is refused with the value and the range
// the library says, before the camera is asked; where the library says no
// range, the message names the value the camera refused.
TEST_F(KvcamProcess, RefusedValuesNameTheValueAndTheRange)
{
    struct Case {
        const char* preset;
        std::vector<std::string> arguments;
        int status;
        std::string message;
        uint8_t unsent; // a request that must not have reached the camera (255: none)
    } cases[] = {
        {"Brisa", {"expose", "0"}, 1, "An exposure of 0 s is shorter than this sensor takes: at least 0.0001 s",
         kv::StartExposure},
        {"Brisa", {"expose", "0.00001"}, 1, "An exposure of 0.00001 s is shorter than this sensor takes: at least 0.0001 s",
         kv::StartExposure},
        {"Brisa", {"expose", "0", "--subframe", "0,0,64,48"}, 1, "An exposure of 0 s is shorter than this sensor takes",
         kv::SetSubframe},
        {"BrisaBC455", {"expose", "0.00001"}, 1,
         "An exposure of 0.00001 s is shorter than this sensor takes: at least 0.00002 s", kv::StartExposure},
        {"Brisa", {"expose", "1", "--bin", "9"}, 2, "--bin 9 is more than this sensor bins: at most 4 x 4",
         kv::SetSubframe},
        {"Brisa", {"subframe", "0", "0", "10", "10", "--bin", "5x1"}, 2, "--bin 5x1 is more than this sensor bins",
         kv::SetSubframe},
        {"Brisa", {"expose", "1", "--mode", "Bogus"}, 2,
         "--mode takes a readout mode's number or name (0 Normal, 1 Fast Mode, 2 Internal IR LED, 3 Circular Buffer, "
         "4 Flash Mode), not 'Bogus'",
         kv::StartExposure},
        {"Brisa", {"expose", "1", "--mode", "5"}, 2, "--mode takes a readout mode's number or name", kv::StartExposure},
        {"Brisa", {"expose", "5000"}, 1,
         "Starting the exposure failed: the camera refused an exposure of 5000 s in readout mode 0 (Normal) (", 255},
        {"Brisa", {"setting", "FanSpeed", "5000"}, 1, "Setting FanSpeed failed: the camera refused the value 5000 (", 255},
        {"Brisa", {"setting", "FanSpeed", "70000"}, 2, "VALUE takes a whole number from 0 to 65535, not 70000",
         kv::SetSensorSettings},
        {"BrisaBC455", {"setting", "AnalogGain0", "123"}, 1,
         "AnalogGain0 takes one of the gains 100, 125, 150, 175, 200, 225, 250, 275, 300, 325, 350, 400, 450, 500, 600, "
         "700, 800, 900, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 5000, 6000, 6300 (kvcam sensor lists them), not 123",
         kv::SetSensorSettings},
        {"BrisaBC455", {"capture", "--gain", "123", "--cool", "0", "--exposure", "0.01", "--subframe", "0,0,32,16"}, 1,
         "The sensor takes the gains 100, 125, 150, 175, 200, 225, 250, 275, 300, 325, 350, 400, 450, 500, 600, 700, 800, "
         "900, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 5000, 6000, 6300 (kvcam sensor lists them), not 123",
         kv::StartExposure},
        {"Brisa", {"ao"}, 1,
         "Camera BR694M-24011542 has an adaptive-optics port (kvcam capabilities), but no unit answers on it: it "
         "reports the model UnknownAOModel",
         255},
    };
    for (const auto& c : cases) {
        std::string shown = c.preset;
        for (const auto& a : c.arguments)
            shown += " " + a;
        SCOPED_TRACE(shown);
        auto camera = startCameraHere(kvsim::ConfigFile::parse(std::string("preset: ") + c.preset + "\n"));
        const Outcome run = at(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.err.find("kvcam: " + c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Encountered an API error (7) Client Error :: Invalid Parameter\n"), std::string::npos)
            << "the camera's bare refusal: " << run.err;
        if (c.unsent != 255) {
            EXPECT_EQ(camera->journal().count(c.unsent), 0u) << "the camera was asked";
        }
        // Nothing of the capture was set in motion.
        EXPECT_EQ(camera->journal().count(kv::SetCooler), 0u);
        m_server->stop();
    }
    // What the camera reports of its adaptive optics agrees with the message.
    startCameraHere(kvsim::ConfigFile::parse("preset: Brisa\n"));
    EXPECT_TRUE(json(at({"capabilities", "--json"}))["capabilities"]["eSupportsAdaptiveOptics"].boolean);
}

// SIGTERM (a time-out, systemd) and SIGHUP (a closed terminal) stop kvcam as
// Ctrl-C does: the exposure is aborted, and the exit status names the signal.
TEST_F(KvcamProcess, SigtermAndSighupAbortTheExposureAsCtrlCDoes)
{
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGTERM, 143}, {SIGHUP, 129}, {SIGINT, 130}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        auto camera = startCameraHere(fileCamera());
        auto program = startAt({"expose", "30"});
        ASSERT_TRUE(program->waitForOutput("Exposing", 20000ms)) << program->out() << program->err();
        program->signal(c.signal);
        EXPECT_EQ(program->wait(5000ms), c.status) << program->out() << program->err();
        EXPECT_NE(program->err().find("Interrupted: the exposure was aborted"), std::string::npos) << program->err();
        EXPECT_EQ(camera->journal().count(kv::AbortExposure), 1u);
        EXPECT_EQ(camera->sensor(0)->state, kv::ISensor::Idle);
        m_server->stop();
    }
}

// A camera busy with an exposure refuses other commands; the message says
// what may be running and the command, for this camera, that ends it.
TEST_F(KvcamProcess, ABusyCameraNamesTheExposureAndHowToAbortIt)
{
    startCameraHere(fileCamera());
    ASSERT_EQ(at({"expose", "30", "--no-wait"}).status, 0);
    const std::string hint =
        "Device is Busy and cannot comply. An exposure may still be running: `kvcam --address 127.0.0.6 abort` ends it";
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"setting", "FanSpeed", "50"}, std::vector<std::string>{"expose", "1"},
          std::vector<std::string>{"subframe", "full"}}) {
        SCOPED_TRACE(arguments[0]);
        const Outcome busy = at(arguments);
        EXPECT_EQ(busy.status, 1) << busy.out << busy.err;
        EXPECT_NE(busy.err.find(hint), std::string::npos) << busy.err;
    }
    const Outcome asJson = at({"setting", "FanSpeed", "50", "--json"});
    EXPECT_NE(json(asJson)["error"].string.find(hint), std::string::npos) << asJson.out;
    // The command the hint names does it.
    ASSERT_EQ(at({"abort"}).status, 0);
    EXPECT_EQ(at({"setting", "FanSpeed", "50"}).status, 0);
}

// With --json every failure is JSON on the standard output, command-line errors included.
TEST_F(KvcamProcess, CommandLineErrorsAreJsonToo)
{
    startCameraHere(fileCamera());
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"--json", "frobnicate"}, "Unknown command 'frobnicate'"},
        {{"status", "--warp", "--json"}, "Unknown option --warp for status"},
        {{"--json", "expose", "-1"}, "SECONDS takes a number from 0 to 86400, not -1"},
        {{"--address", c_address, "--json", "expose", "1", "--mode", "Bogus"}, "--mode takes a readout mode's number"},
    };
    for (const auto& c : cases) {
        const Outcome run = kvcam(c.arguments);
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        EXPECT_EQ(json(run)["error"].string.rfind(c.message, 0), 0u) << run.out;
    }
}

// Commands that change a camera for good name it by serial or address when
// several answer: a camera that answers late moves the others' numbers.
TEST_F(KvcamProcess, LastingChangesNameTheCameraBySerialOrAddress)
{
    if (!kvtest::inPrivateNetwork()) {
        kvtest::runInPrivateNetwork();
        return;
    }
    auto first = std::make_shared<kvsim::VirtualCamera>(kvsim::ConfigFile::parse("preset: Brisa\n"));
    kvsim::CameraConfig other = kvsim::ConfigFile::parse("preset: Brisa\n");
    other.serialNumber = first->info().serialNumber + 1;
    auto second = std::make_shared<kvsim::VirtualCamera>(other);
    kvsim::SimServer firstServer(first, "127.0.0.6");
    kvsim::SimServer secondServer(second, "127.0.0.8");
    firstServer.start();
    secondServer.start();
    const std::string secondSerial = std::to_string(second->info().serialNumber);
    const std::string firmware = m_home + "/brisa.bit";
    kvtest::writeFile(firmware, kvtest::makeBitstream(kvtest::BitstreamLayout()));

    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    } cases[] = {
        {{"--camera", "1", "factory", "flash-status"}, 2,
         "kvcam: 2 cameras answered on USB or the local networks and camera 1 of their list may be another one on the "
         "next look; name it by serial or address (--serial S or --address IP; kvcam list shows them)"},
        {{"--camera", "1", "firmware", firmware, "--yes"}, 2, "name it by serial or address"},
        {{"factory", "flash-status"}, 1,
         "2 cameras answered on USB or the local networks; choose one with --serial S or --address IP"},
        {{"--serial", secondSerial, "--camera", "0", "factory", "flash-status"}, 0, ""},
        {{"--address", "127.0.0.8", "factory", "flash-status"}, 0, ""},
        {{"--camera", "1", "info"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[c.arguments.size() > 2 ? 2 : 0]);
        first->journal().clear();
        second->journal().clear();
        const Outcome run = kvcam(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        const size_t changes = first->journal().count(kv::ConfigControl) + second->journal().count(kv::ConfigControl);
        EXPECT_EQ(changes, c.status == 0 && c.arguments.back() == "flash-status" ? 1u : 0u);
        if (c.status == 0 && c.arguments.back() == "flash-status") {
            EXPECT_EQ(second->journal().count(kv::ConfigControl), 1u) << "the second camera was named";
        }
    }
}

// The camera's texts are the camera's: JSON carries them escaped as valid
// UTF-8, text mode shows their control characters without sending them to
// the terminal.
TEST_F(KvcamProcess, CameraTextIsValidJsonAndHarmlessText)
{
    kvsim::CameraConfig config = fileCamera();
    config.capabilities[kv::ICamera::eSupportsWiFi] = true;
    const std::string ssid = "Dome\x1b]0;owned\x07\r\n\xff\xfe" "caf\xc3\xa9\xc2\x9b\x9b\xe2\x82";
    const std::string passphrase = "p\"a\\s\x01\x7f\xed\xa0\x80\xc0\xaf!";
    config.wifi.ssid = ssid;
    config.wifi.password = passphrase;
    startCameraHere(config);

    const Outcome asJson = at({"network", "--show-passphrase", "--json"});
    ASSERT_EQ(asJson.status, 0) << asJson.out << asJson.err;
    EXPECT_EQ(terminalHazards(asJson.out), "") << asJson.out;
    const JsonValue network = json(asJson);
    const std::string shownSsid = network["ssid"].string;
    // Characters arrive as they were; bytes that are not UTF-8 as U+FFFD.
    EXPECT_EQ(shownSsid.rfind("Dome\x1b]0;owned\x07\r\n\xef\xbf\xbd", 0), 0u) << shownSsid;
    EXPECT_NE(shownSsid.find("caf\xc3\xa9\xc2\x9b\xef\xbf\xbd"), std::string::npos) << shownSsid;
    EXPECT_TRUE(isUtf8(shownSsid));
    const std::string shownPassphrase = network["passphrase"].string;
    EXPECT_EQ(shownPassphrase.rfind("p\"a\\s\x01\x7f\xef\xbf\xbd", 0), 0u) << shownPassphrase;
    EXPECT_EQ(shownPassphrase.substr(shownPassphrase.size() - 1), "!");
    EXPECT_TRUE(isUtf8(shownPassphrase));

    const Outcome asText = at({"network", "--show-passphrase"});
    ASSERT_EQ(asText.status, 0) << asText.out << asText.err;
    EXPECT_EQ(terminalHazards(asText.out + asText.err), "") << asText.out << asText.err;
    EXPECT_NE(asText.out.find("Dome\\x1b]0;owned\\x07\\x0d\\x0a\\xff\\xfecaf\xc3\xa9\\xc2\\x9b\\x9b"), std::string::npos)
        << asText.out;
    EXPECT_NE(asText.out.find("p\"a\\s\\x01\\x7f"), std::string::npos) << asText.out;
}

// Discovery on every network broadcasts on every interface: only inside a
// private network, where loopback is the only one.
// An imaging program and a monitor on one host: a second program uses the
// camera while the first follows its cooler, and two discover it at once.
TEST_F(KvcamProcess, TwoProgramsUseOneCameraAtOnce)
{
    // A cooler slow enough to be followed for the whole test.
    std::ofstream(m_config) << "preset: BrisaBC455\n"
                               "thermal: { ambient: 20, maxDelta: 35, coolingRate: 0.5, warmingRate: 40 }\n";
    startCamera();
    ChildProcess cooling(KVCAM_EXECUTABLE, {"--address", c_address, "cool", "-10"}, m_home);
    ASSERT_TRUE(cooling.waitForOutput("Cooling to", 30000ms)) << cooling.out() << cooling.err();

    const Outcome status = at({"status", "--json"});
    ASSERT_EQ(status.status, 0) << status.out << status.err;
    EXPECT_TRUE(json(status)["coolerEnabled"].boolean);
    EXPECT_EQ(json(status)["setpoint"].number, -10);

    // Two discoveries at the same moment, each while the cooler is followed.
    for (int round = 0; round < 3; ++round) {
        ChildProcess info(KVCAM_EXECUTABLE, {"--address", c_address, "info"}, m_home);
        ChildProcess list(KVCAM_EXECUTABLE, {"--address", c_address, "list", "--json"}, m_home);
        EXPECT_EQ(info.wait(30000ms), 0) << info.out() << info.err();
        EXPECT_NE(info.out().find("BC455M-000123-07"), std::string::npos) << info.out();
        ASSERT_EQ(list.wait(30000ms), 0) << list.out() << list.err();
        const JsonValue found = JsonValue::parse(list.out());
        ASSERT_EQ(found["cameras"].items.size(), 1u) << list.out();
        EXPECT_EQ(found["cameras"][0]["address"].string, "127.0.0.6:6363");
    }

    // The first program heard its camera all along: it is still following the cooler.
    ASSERT_EQ(cooling.wait(0ms), -1) << cooling.out() << cooling.err();
    cooling.signal(SIGINT);
    EXPECT_EQ(cooling.wait(10000ms), 130) << cooling.out() << cooling.err();
    EXPECT_EQ(cooling.err().find("answer"), std::string::npos) << cooling.err();
}

TEST_F(KvcamProcess, ListsTheCamerasOfEveryNetworkInAPrivateNetwork)
{
    if (!kvtest::inPrivateNetwork()) {
        kvtest::runInPrivateNetwork();
        return;
    }
    startCamera();
    const Outcome list = kvcam({"list", "--json"});
    ASSERT_EQ(list.status, 0) << list.out << list.err;
    const JsonValue found = json(list);
    ASSERT_EQ(found["cameras"].items.size(), 1u);
    EXPECT_EQ(found["cameras"][0]["address"].string, "127.0.0.6:6363");
    EXPECT_EQ(found["cameras"][0]["serial"].string, "BC455M-000123-07");
    EXPECT_EQ(kvcam({"--all", "info"}).status, 0);
}

#ifdef KVSIM_FTDI_DIR
// With the stand-in FTDI libraries on its library path, kvcam lists the
// cameras behind USB and USB3 bridges beside the network one, and --serial
// picks a USB3 camera for any command, a download included.
TEST_F(KvcamProcess, ListsUsbCamerasBesideNetworkOnesAndPicksOneBySerial)
{
    if (!kvtest::inPrivateNetwork()) {
        kvtest::runInPrivateNetwork();
        return;
    }
    startCamera();
    // Only kvcam's environment needs them: this process loaded no FTDI library.
    ::setenv("LD_LIBRARY_PATH", KVSIM_FTDI_DIR, 1);
    ::setenv("KVSIM_FTDI_DEVICES", "usb:Brisa,serial=FT5000KVA;usb3:BrisaBC2020,serial=KV3005000", 1);
    const Outcome list = kvcam({"list", "--json"});
    ASSERT_EQ(list.status, 0) << list.out << list.err;
    const JsonValue found = json(list);
    ASSERT_EQ(found["cameras"].items.size(), 3u) << list.out;
    EXPECT_EQ(found["cameras"][0]["model"].string, "Brisa");
    EXPECT_EQ(found["cameras"][0]["connection"].string, "USB");
    EXPECT_EQ(found["cameras"][1]["model"].string, "BrisaBC2020");
    EXPECT_EQ(found["cameras"][1]["connection"].string, "USB3");
    // Each on the bus it is on.
    EXPECT_EQ(found["cameras"][0]["address"].string, "USB: sn=FT5000KVA");
    EXPECT_EQ(found["cameras"][1]["address"].string, "USB3: sn=KV3005000");
    EXPECT_EQ(found["cameras"][2]["address"].string, "127.0.0.6:6363");
    const Outcome text = kvcam({"list"});
    ASSERT_EQ(text.status, 0) << text.out << text.err;
    EXPECT_NE(text.out.find("  USB3: sn=KV3005000  "), std::string::npos) << text.out;
    const std::string serial = found["cameras"][1]["serial"].string;
    for (const auto& command : std::vector<std::vector<std::string>>{{"status"}, {"expose", "0.01"}}) {
        std::vector<std::string> arguments{"--serial", serial};
        arguments.insert(arguments.end(), command.begin(), command.end());
        const Outcome run = kvcam(arguments);
        EXPECT_EQ(run.status, 0) << command[0] << ": " << run.out << run.err;
    }
    ::unsetenv("KVSIM_FTDI_DEVICES");
    ::unsetenv("LD_LIBRARY_PATH");

    // kvsim starts a program with a camera behind a USB3 bridge.
    ChildProcess presented(KVSIM_EXECUTABLE,
                           {"--usb3", "--model", "BrisaBC2020", "--usb-serial", "KV3006000", "--", KVCAM_EXECUTABLE,
                            "list", "--json"},
                           m_home);
    ASSERT_EQ(presented.wait(30000ms), 0) << presented.out() << presented.err();
    const JsonValue listed = json(Outcome{0, presented.out(), presented.err()});
    ASSERT_EQ(listed["cameras"].items.size(), 2u) << presented.out();
    EXPECT_EQ(listed["cameras"][0]["model"].string, "BrisaBC2020");
    EXPECT_EQ(listed["cameras"][0]["address"].string, "USB3: sn=KV3006000") << presented.out();
}
#endif

} // namespace

#endif
