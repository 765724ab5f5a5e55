// kvcam capture run as a program against a virtual camera over loopback: the
// FITS files it writes are read back with cfitsio, checked with fitsverify and
// compared with the camera's test pattern; the previews are decoded with libpng.
#if defined(KVCAM_EXECUTABLE)

#include "capture/FitsHeader.h"
#include "capture/SerReader.h"
#include "support/ChildProcess.h"
#include "integration/JsonValue.h"
#include "unit/capture/FitsCheck.h"
#include "unit/capture/PngCheck.h"
#include "unit/capture/TempFolder.h"

#include "firmware/ConfigFile.h"
#include "firmware/TestPattern.h"
#include "firmware/VirtualCamera.h"
#include "protocol/frame/FrameTypes.h"
#include "udp/SimServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using capturetest::TempFolder;
using kvtest::ChildProcess;
using kvtest::JsonValue;

constexpr const char* c_address = "127.0.0.7";

// A CCD camera with a wheel, whose cooler settles at once and whose packets are small.
constexpr const char* c_ccd = R"(preset: Brisa
thermal: { ambient: 20, maxDelta: 35, coolingRate: 40, warmingRate: 40 }
filterWheel: { present: true, id: 56, slotMoveMs: 20 }
images: { packetPixels: 256 }
)";

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class KvcamCapture : public ::testing::Test {
protected:
    // `observer` sees each exchange after the camera answered it.
    using Observer = std::function<void(kvsim::VirtualCamera&, const kvsim::Exchange&)>;
    std::shared_ptr<kvsim::VirtualCamera> startCamera(const std::string& yaml, Observer observer = {})
    {
        m_camera = std::make_shared<kvsim::VirtualCamera>(kvsim::ConfigFile::parse(yaml));
        m_server = std::make_unique<kvsim::SimServer>(m_camera, c_address);
        if (observer)
            m_server->setObserver([camera = m_camera.get(), observer](const kvsim::Exchange& e) { observer(*camera, e); });
        m_server->start();
        return m_camera;
    }

    std::vector<std::string> withAddress(std::vector<std::string> arguments) const
    {
        arguments.insert(arguments.begin(), {"--address", c_address});
        return arguments;
    }

    Outcome kvcam(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout = 60000ms)
    {
        ChildProcess program(KVCAM_EXECUTABLE, withAddress(arguments), m_home.path());
        Outcome run;
        run.status = program.wait(timeout);
        run.out = program.out();
        run.err = program.err();
        if (run.status < 0)
            ADD_FAILURE() << "kvcam did not end within the time-out: " << run.out << run.err;
        return run;
    }

    // The JSON lines of the standard output: one object per file, then the summary.
    static std::vector<JsonValue> jsonLines(const std::string& text)
    {
        std::vector<JsonValue> lines;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) {
            try {
                lines.push_back(JsonValue::parse(line));
            } catch (const std::exception& e) {
                ADD_FAILURE() << "not JSON (" << e.what() << "): " << line;
            }
        }
        return lines;
    }

    // The file's HDUs, after fitsverify found neither an error nor a warning in it.
    static std::vector<fitstest::Hdu> verified(const std::string& path)
    {
        EXPECT_EQ(fitstest::fitsverifyProblems(path), "") << path;
        return fitstest::readFits(path);
    }

    TempFolder m_home;
    TempFolder m_files;
    std::shared_ptr<kvsim::VirtualCamera> m_camera;
    std::unique_ptr<kvsim::SimServer> m_server;
};

// The time of a DATE keyword's text.
std::chrono::system_clock::time_point utc(const std::string& text)
{
    const auto time = kvcapture::parseUtc(text);
    EXPECT_TRUE(time.has_value()) << "no UTC date and time: " << text;
    return time.value_or(std::chrono::system_clock::time_point{});
}

// A sequence of a CCD's subframe binned 2 x 2: each file passes fitsverify,
// holds the pattern of its exposure and the header of what was asked and what
// the camera reported; --json names the file, its statistics and its header.
TEST_F(KvcamCapture, WritesVerifiedFilesWithTheHeaderAndThePatternsPixels)
{
    startCamera(c_ccd);
    constexpr uint32_t left = 10, top = 20, width = 64, height = 48, bin = 2;
    const auto before = std::chrono::system_clock::now();
    const Outcome run = kvcam({"capture", "--count", "2", "--exposure", "0.05", "--subframe", "10,20,64,48", "--bin", "2",
                               "--cool", "-5", "--filter-names", "L,Red,Green", "--filter", "red", "--json", "--out",
                               m_files / "{frame}_{filter}_{n}.fits"});
    const auto after = std::chrono::system_clock::now();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "") << "--json prints no progress";

    const auto lines = jsonLines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const JsonValue& summary = lines[2]["summary"];
    EXPECT_EQ(summary["files"].number, 2);
    for (uint32_t n = 1; n <= 2; ++n) {
        SCOPED_TRACE("file " + std::to_string(n));
        const std::string path = m_files / ("light_Red_000" + std::to_string(n) + ".fits");
        const JsonValue& file = lines[n - 1];
        EXPECT_EQ(file["path"].string, path);
        EXPECT_EQ(summary["paths"][n - 1].string, path);
        EXPECT_EQ(file["image"]["width"].number, width);
        EXPECT_EQ(file["download"]["packetsReceived"].number, file["download"]["packetsExpected"].number);
        EXPECT_EQ(file["download"]["bytes"].number, 2 * width * height);

        const auto hdus = verified(path);
        ASSERT_EQ(hdus.size(), 1u);
        const fitstest::Hdu& hdu = hdus[0];
        EXPECT_EQ(hdu.text("BITPIX"), "16");
        EXPECT_EQ(hdu.text("BZERO"), "32768");
        ASSERT_EQ(hdu.axes, (std::vector<long>{width, height}));
        size_t differing = 0;
        uint16_t low = 65535, high = 0;
        for (uint32_t r = 0; r < height; ++r) {
            for (uint32_t c = 0; c < width; ++c) {
                const uint16_t expected = kvsim::TestPattern::binnedPixel((left + c) * bin, (top + r) * bin, bin, bin, n);
                differing += hdu.pixels[r * width + c] != expected;
                low = std::min(low, expected);
                high = std::max(high, expected);
            }
        }
        EXPECT_EQ(differing, 0u) << "pixels differ from the pattern of exposure " << n;
        EXPECT_EQ(file["image"]["min"].number, low);
        EXPECT_EQ(file["image"]["max"].number, high);

        const struct {
            const char* name;
            const char* value;
        } expected[] = {
            {"EXPTIME", "0.05"},       {"INSTRUME", "Brisa"},  {"SERIALNO", "BR694M-24011542"},
            {"FRAME", "Light"},        {"IMAGETYP", "Light Frame"}, {"FILTER", "Red"},
            {"SET-TEMP", "-5."},       {"XBINNING", "2"},      {"YBINNING", "2"},
            {"XPIXSZ", "9.08"},        {"YPIXSZ", "9.08"},     {"PIXSIZE1", "4.54"},
            {"PIXSIZE2", "4.54"},      {"XORGSUBF", "10"},     {"YORGSUBF", "20"},
            {"ROWORDER", "TOP-DOWN"},  {"TIMESYS", "UTC"},
        };
        for (const auto& e : expected) {
            EXPECT_EQ(hdu.text(e.name), e.value) << e.name;
            EXPECT_TRUE(file["header"].has(e.name)) << e.name;
        }
        EXPECT_EQ(file["header"]["FILTER"].string, "Red");
        EXPECT_EQ(file["header"]["XORGSUBF"].number, 10);
        EXPECT_NEAR(hdu.number("CCD-TEMP"), -5.0, 0.6);
        EXPECT_FALSE(hdu.text("READOUTM").empty());
        EXPECT_GT(hdu.number("EGAIN"), 0.0);
        EXPECT_FALSE(hdu.has("GAIN")) << "this CCD's gain is not adjustable";
        // The exposure started while kvcam ran; its mid-point is half the exposure later.
        const auto start = utc(hdu.text("DATE-OBS"));
        EXPECT_GE(start, before - 20ms);
        EXPECT_LE(start, after);
        const double half = std::chrono::duration<double>(utc(hdu.text("DATE-AVG")) - start).count();
        EXPECT_NEAR(half, 0.025, 0.011);
    }
    EXPECT_EQ(m_files.names(), (std::vector<std::string>{"light_Red_0001.fits", "light_Red_0002.fits"}));
}

// A GSENSE4040's HDR readout has a high-gain and a low-gain layer: each keeps
// its pixels and its gain, the second in an IMAGE extension.
TEST_F(KvcamCapture, KeepsBothGainLayers)
{
    startCamera("preset: BrisaCMOS\n");
    const Outcome run = kvcam({"capture", "--exposure", "0.05", "--subframe", "0,100,4096,8", "--gain", "200,100",
                               "--frame", "flat", "--out", m_files / "hdr.fits"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("4096 x 8 x 2 layers"), std::string::npos) << run.out;
    const auto hdus = verified(m_files / "hdr.fits");
    ASSERT_EQ(hdus.size(), 2u);
    for (uint32_t layer = 0; layer < 2; ++layer) {
        SCOPED_TRACE("layer " + std::to_string(layer));
        const fitstest::Hdu& hdu = hdus[layer];
        ASSERT_EQ(hdu.axes, (std::vector<long>{4096, 8}));
        size_t differing = 0;
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 4096; ++x)
                differing += hdu.pixels[y * 4096 + x] != kvsim::TestPattern::pixel(x, 100 + y, 1, layer);
        EXPECT_EQ(differing, 0u);
        EXPECT_EQ(hdu.text("GAIN"), layer ? "100" : "200");
        EXPECT_EQ(hdu.text("LAYER"), std::to_string(layer));
        EXPECT_EQ(hdu.text("NLAYERS"), "2");
        EXPECT_EQ(hdu.text("FRAME"), "Flat");
        EXPECT_EQ(hdu.text("YORGSUBF"), "100");
        EXPECT_EQ(hdu.text("INSTRUME"), "BrisaCMOS");
    }
    EXPECT_EQ(hdus[1].text("EXTNAME"), "LAYER1");
    EXPECT_FALSE(hdus[0].has("EXTNAME"));
}

// Files already there keep their contents: the counter moves past them.
TEST_F(KvcamCapture, TheCounterNeverOverwritesAFile)
{
    startCamera(c_ccd);
    for (const char* taken : {"dark_0001.fits", "dark_0003.fits", "sky.fits"})
        TempFolder::write(m_files / taken, "precious");
    const Outcome counted = kvcam({"capture", "--count", "3", "--frame", "dark", "--exposure", "0.01", "--subframe",
                                   "0,0,32,16", "--out", m_files / "{frame}_{n}.fits"});
    ASSERT_EQ(counted.status, 0) << counted.out << counted.err;
    // A progress line per frame, and the summary.
    for (const std::string& progress : std::vector<std::string>{"Frame 1/3  exposing", "Frame 2/3  downloaded", "MB/s",
                                                                "packets asked again",
                                                                "Frame 3/3  wrote " + m_files / "dark_0005.fits"})
        EXPECT_NE(counted.err.find(progress), std::string::npos) << progress << ": " << counted.err;
    for (const char* summary : {"Summary", "Files:", "3 of 3", "dark_0002.fits ... ", "dark_0005.fits", "Frame:", "Dark",
                                "Rate:", "frames/s"})
        EXPECT_NE(counted.out.find(summary), std::string::npos) << summary << ": " << counted.out;
    const Outcome plain = kvcam({"capture", "--count", "2", "--frame", "bias", "--subframe", "0,0,32,16", "--out",
                                 m_files / "sky.fits"});
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    EXPECT_EQ(m_files.names(), (std::vector<std::string>{"dark_0001.fits", "dark_0002.fits", "dark_0003.fits",
                                                         "dark_0004.fits", "dark_0005.fits", "sky.fits",
                                                         "sky_0002.fits", "sky_0003.fits"}));
    for (const char* kept : {"dark_0001.fits", "dark_0003.fits", "sky.fits"})
        EXPECT_EQ(TempFolder::read(m_files / kept), "precious") << kept;
    for (const char* made : {"dark_0002.fits", "dark_0004.fits", "dark_0005.fits", "sky_0002.fits", "sky_0003.fits"}) {
        const auto hdus = verified(m_files / made);
        ASSERT_EQ(hdus.size(), 1u) << made;
        EXPECT_EQ(hdus[0].text("FRAME"), made[0] == 'd' ? "Dark" : "Bias") << made;
    }
}

// Ctrl-C during the second exposure aborts it and ends kvcam with 130; the
// first file stays, nothing is left under another name, and the summary says
// what was written. SIGTERM and SIGHUP do the same, with their own status.
TEST_F(KvcamCapture, CtrlCAbortsTheExposureAndKeepsTheFilesWritten)
{
    const struct {
        int signal;
        int status;
        bool json;
    } cases[] = {{SIGINT, 130, false}, {SIGTERM, 143, true}, {SIGHUP, 129, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal);
        auto camera = startCamera(c_ccd);
        std::vector<std::string> arguments = {"capture", "--count", "3", "--exposure", "1", "--subframe", "0,0,32,16",
                                              "--out", m_files / "frame_{n}.fits"};
        if (c.json)
            arguments.push_back("--json");
        ChildProcess program(KVCAM_EXECUTABLE, withAddress(arguments), m_home.path());
        ASSERT_TRUE(program.started());
        // The first file is written before the second exposure starts.
        ASSERT_TRUE(camera->journal().waitForCount(kv::StartExposure, 2, 20000ms)) << program.err();
        program.signal(c.signal);
        EXPECT_EQ(program.wait(10000ms), c.status) << program.out() << program.err();
        EXPECT_NE(program.err().find("Interrupted: the exposure was aborted"), std::string::npos) << program.err();
        EXPECT_EQ(m_files.names(), std::vector<std::string>{"frame_0001.fits"}) << "no part-written file";
        const auto hdus = verified(m_files / "frame_0001.fits");
        ASSERT_EQ(hdus.size(), 1u);
        EXPECT_EQ(hdus[0].axes, (std::vector<long>{32, 16}));
        EXPECT_EQ(camera->sensor(0)->state, kv::ISensor::Idle);
        if (c.json) {
            const auto lines = jsonLines(program.out());
            ASSERT_EQ(lines.size(), 3u) << program.out();
            EXPECT_EQ(lines[1]["summary"]["files"].number, 1);
            EXPECT_EQ(lines[1]["summary"]["count"].number, 3);
            EXPECT_EQ(lines[1]["summary"]["paths"][0].string, m_files / "frame_0001.fits");
            EXPECT_GT(lines[1]["summary"]["framesPerSecond"].number, 0.0);
            EXPECT_EQ(lines[2]["error"].string, "Interrupted: the exposure was aborted");
        } else {
            for (const char* summary : {"Summary", "Files:", "1 of 3", "frame_0001.fits", "Rate:"})
                EXPECT_NE(program.out().find(summary), std::string::npos) << summary << ": " << program.out();
        }
        m_server->stop();
        std::remove((m_files / "frame_0001.fits").c_str());
    }
}

// A camera that stops sending the second image mid-way: kvcam ends with
// status 1 and the reason, the first file stays and the second has no name.
TEST_F(KvcamCapture, ALostDownloadLeavesNoFileOfIt)
{
    startCamera(c_ccd, [](kvsim::VirtualCamera& camera, const kvsim::Exchange& e) {
        if (e.request->length > 1 && e.request->data[1] == kv::StartExposure &&
            camera.journal().count(kv::StartExposure) == 2)
            camera.faults().silenceImagesAfter(3);
    });
    const Outcome run = kvcam({"capture", "--count", "3", "--exposure", "0.01", "--subframe", "0,0,64,48", "--out",
                               m_files / "frame_{n}.fits"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("kvcam: Downloading the image failed"), std::string::npos) << run.err;
    // The first download's figures are not the failed one's.
    EXPECT_EQ(run.err.find("12 of 12 packets"), std::string::npos) << run.err;
    EXPECT_EQ(m_files.names(), std::vector<std::string>{"frame_0001.fits"});
    EXPECT_EQ(verified(m_files / "frame_0001.fits").size(), 1u);
    // The summary still says what was written.
    EXPECT_NE(run.out.find("1 of 3"), std::string::npos) << run.out;
}

// The preview of the virtual camera's sky: a PNG that decodes, with a dark
// sky, stars that stand out, and no larger than asked; a colour sensor's
// preview is in colour and its file names the Bayer pattern.
TEST_F(KvcamCapture, PreviewShowsTheSky)
{
    struct Case {
        const char* camera;
        const char* subframe;
        const char* size;
        uint32_t width, height, channels;
    } cases[] = {
        {"preset: Brisa\nimage: sky\nimages: { sky: { starsPerMegapixel: 400 } }\n", "0,0,640,480", "320", 320, 240, 1},
        {"preset: VireoC\nimage: sky\nimages: { sky: { starsPerMegapixel: 400 } }\n", "0,0,640,480", "2048", 320, 240, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.camera);
        startCamera(c.camera);
        const std::string png = m_files / "look.png";
        const Outcome run = kvcam({"capture", "--exposure", "2", "--subframe", c.subframe, "--preview", png,
                                   "--preview-size", c.size, "--out", m_files / "sky_{n}.fits", "--json"});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const pngtest::Decoded decoded = pngtest::decode(png);
        ASSERT_TRUE(decoded.ok) << "the preview does not decode";
        EXPECT_EQ(decoded.width, c.width);
        EXPECT_EQ(decoded.height, c.height);
        EXPECT_EQ(decoded.channels, c.channels);
        std::vector<uint8_t> sorted = decoded.pixels;
        std::sort(sorted.begin(), sorted.end());
        const uint8_t median = sorted[sorted.size() / 2];
        EXPECT_GT(median, 20) << "the sky is not black";
        EXPECT_LT(median, 120) << "the sky is dark";
        EXPECT_GE(sorted.back(), 250) << "the brightest stars are white";
        EXPECT_GT(std::count_if(sorted.begin(), sorted.end(), [median](uint8_t v) { return v > median + 60; }), 10)
            << "stars stand out of the sky";
        const auto lines = jsonLines(run.out);
        ASSERT_FALSE(lines.empty());
        const std::string fits = lines[0]["path"].string;
        const auto hdus = verified(fits);
        ASSERT_EQ(hdus.size(), 1u);
        EXPECT_EQ(hdus[0].has("BAYERPAT"), c.channels == 3);
        if (c.channels == 3) {
            EXPECT_EQ(hdus[0].text("BAYERPAT"), "RGGB");
        }
        m_server->stop();
        std::remove(fits.c_str());
    }
}

// The README's example: the folders of --out and --preview are made as a
// capture program makes them; a path where no file can be written is refused
// before the camera exposes.
TEST_F(KvcamCapture, MakesMissingFoldersAndRefusesUnwritablePathsBeforeExposing)
{
    auto camera = startCamera(c_ccd);
    const Outcome made = kvcam({"capture", "--exposure", "0.01", "--subframe", "0,0,32,16", "--filter", "2", "--out",
                                m_files / "m42/{frame}_{filter}_{n}.fits", "--preview", m_files / "m42/look/last.png"});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    EXPECT_EQ(verified(m_files / "m42/light_2_0001.fits").size(), 1u);
    EXPECT_TRUE(pngtest::decode(m_files / "m42/look/last.png").ok);
    // Without --filter the wheel stays where it is (its first slot: each run's initialisation homes it), and
    // its filter names the folder before the exposure.
    const Outcome stayed = kvcam({"capture", "--exposure", "0.01", "--subframe", "0,0,32,16", "--filter-names",
                                  "L,R,G,B", "--out", m_files / "{filter}/{frame}_{n}.fits"});
    ASSERT_EQ(stayed.status, 0) << stayed.out << stayed.err;
    EXPECT_EQ(verified(m_files / "L/light_0001.fits").size(), 1u);

    // A file where a folder is wanted: refused before anything reaches the camera, or,
    // where a field names the folder, before the exposure.
    TempFolder::write(m_files / "plain", "a file");
    TempFolder::write(m_files / "light", "a file");
    TempFolder::write(m_files / "Busy", "a file");
    const struct {
        std::vector<std::string> options;
        int status;
        std::string message;
    } cases[] = {
        {{"--out", m_files / "plain/{n}.fits"}, 2, "--out: " + m_files / "plain is not a folder"},
        {{"--preview", m_files / "plain/last.png"}, 2, "--preview: " + m_files / "plain is not a folder"},
        {{"--out", m_files / "{frame}/{n}.fits"}, 1,
         "--out: Cannot make the folder " + m_files / "light: a file has that name; nothing was exposed"},
        {{"--filter-names", "Busy,R,G,B", "--out", m_files / "{filter}/{n}.fits"}, 1,
         "--out: Cannot make the folder " + m_files / "Busy: a file has that name; nothing was exposed"},
        {{"--out", m_files / "x.png"}, 2, "--out names FITS files: end it in .fits (or .fit, .fts), not '"},
        {{"--out", m_files / "frame_{n}"}, 2, "--out names FITS files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        camera->journal().clear();
        std::vector<std::string> arguments = {"capture", "--exposure", "0.01", "--subframe", "0,0,32,16"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const Outcome run = kvcam(arguments);
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE(run.err.find("kvcam: " + c.message), std::string::npos) << run.err;
        EXPECT_EQ(camera->journal().count(kv::StartExposure), 0u);
        if (c.status == 2) {
            EXPECT_EQ(camera->journal().size(), 0u) << "the camera was asked";
        }
    }
}

// {exposure} reads as the seconds people write, {date} and {time} as the
// exposure's start (DATE-OBS), not the moment the file is written.
TEST_F(KvcamCapture, FileNamesCarryTheExposureAndItsStart)
{
    startCamera(std::string(c_ccd) + "sensors: [{minExposure: 0.00002}]\n");
    const Outcome bias = kvcam({"capture", "--frame", "bias", "--subframe", "0,0,32,16", "--out",
                                m_files / "{frame}_{exposure}s_{n}.fits"});
    ASSERT_EQ(bias.status, 0) << bias.out << bias.err;
    EXPECT_EQ(m_files.names(), std::vector<std::string>{"bias_0.00002s_0001.fits"});

    // An exposure longer than a second starts in another second than its file is written.
    const Outcome timed = kvcam({"capture", "--exposure", "1.2", "--subframe", "0,0,32,16", "--json", "--out",
                                 m_files / "{date}T{time}_{exposure}s.fits"});
    ASSERT_EQ(timed.status, 0) << timed.out << timed.err;
    const auto lines = jsonLines(timed.out);
    ASSERT_EQ(lines.size(), 2u) << timed.out;
    const std::string start = lines[0]["header"]["DATE-OBS"].string;
    ASSERT_GE(start.size(), 19u) << start;
    // 2026-03-04T05:06:07.12 names 20260304T050607.
    std::string stamp = start.substr(0, 19);
    stamp.erase(std::remove(stamp.begin(), stamp.end(), '-'), stamp.end());
    stamp.erase(std::remove(stamp.begin(), stamp.end(), ':'), stamp.end());
    EXPECT_EQ(lines[0]["path"].string, m_files / (stamp + "_1.2s.fits"));
    EXPECT_GT(lines[1]["summary"]["framesPerSecond"].number, 0.0);
}

// A download that takes a while shows its time as it goes, and then its bytes and rate.
TEST_F(KvcamCapture, ShowsTheDownloadAsItGoes)
{
    // The camera answers slowly from the exposure's start on: the download waits for its answer.
    startCamera(c_ccd, [](kvsim::VirtualCamera& camera, const kvsim::Exchange& e) {
        if (e.request->length > 1 && e.request->data[1] == kv::StartExposure)
            camera.faults().delayAnswers(1300ms);
    });
    const Outcome run = kvcam({"capture", "--exposure", "0.01", "--subframe", "0,0,32,16", "--out",
                               m_files / "slow_{n}.fits"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("Frame 1/1  downloading  1."), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Frame 1/1  downloaded 1.02 kB in "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(" MB/s, 0 packets asked again in "), std::string::npos) << run.err;
}

// On a slow link, the lines during the download show the bytes so far, their share and their rate.
TEST_F(KvcamCapture, ShowsTheBytesOfASlowDownloadAsTheyCome)
{
    startCamera("preset: Brisa\nimages: { packetPixels: 256, linkRate: 40000 }\n");
    const Outcome run = kvcam({"capture", "--exposure", "0.01", "--subframe", "0,0,256,200", "--out",
                               m_files / "slow_link_{n}.fits"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::regex during(R"(Frame 1/1  downloading  [0-9.]+ s  [0-9.]+ kB \([0-9]+ %\) at [0-9.]+ MB/s)");
    EXPECT_TRUE(std::regex_search(run.err, during)) << run.err;
}

// What is wrong whatever the camera says ends kvcam with 2 before the camera is asked anything.
TEST_F(KvcamCapture, RefusesABadCommandLineBeforeAskingTheCamera)
{
    auto camera = startCamera(c_ccd);
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"--frame", "sky"}, "--frame takes light, dark, bias or flat, not 'sky'"},
        {{"--out", "{target}.fits"}, "--out: unknown field {target}"},
        {{"--out", "shots/"}, "names no file"},
        {{"--frame", "bias", "--exposure", "1"}, "a bias frame takes the sensor's shortest exposure"},
        {{"--count", "0"}, "--count takes"},
        {{"--subframe", "1,2,3"}, "--subframe takes LEFT,TOP,WIDTH,HEIGHT"},
        {{"--preview", "look.jpg"}, "--preview takes a file name ending in .png"},
        {{"--filter", "Red"}, "--filter takes a slot number, or a name with --filter-names"},
        {{"--cool", "-200"}, "--cool takes"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"capture"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const Outcome run = kvcam(arguments);
        EXPECT_EQ(run.status, 2) << c.message << ": " << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_EQ(camera->journal().entries().size(), 0u);
    EXPECT_TRUE(m_files.names().empty());
}

// kvcam video records a SER file: its header names the frames, each frame is
// the pattern of its exposure, and the trailer's times rise frame by frame.
TEST_F(KvcamCapture, VideoRecordsTheFramesToASerFile)
{
    startCamera(c_ccd);
    constexpr uint32_t width = 32, height = 16;
    const Outcome run = kvcam({"video", "--frames", "4", "--exposure", "0.01", "--subframe", "0,0,32,16", "--json",
                               "--out", m_files / "jupiter.ser"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto lines = jsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_EQ(lines[0]["summary"]["frames"].number, 4);
    EXPECT_EQ(lines[0]["summary"]["failed"].number, 0);
    EXPECT_GT(lines[0]["summary"]["framesPerSecond"].number, 0.0);
    EXPECT_EQ(m_files.names(), std::vector<std::string>{"jupiter.ser"});

    const kvcapture::SerFile file(m_files / "jupiter.ser");
    const kvcapture::SerHeader& header = file.header();
    ASSERT_EQ(header.frames, 4u);
    EXPECT_EQ(header.format.width, width);
    EXPECT_EQ(header.format.height, height);
    EXPECT_EQ(header.format.bitDepth, 16u);
    EXPECT_EQ(header.colorId, 0) << "a mono sensor";
    EXPECT_EQ(header.format.instrument, "Brisa");
    ASSERT_TRUE(header.hasTrailer);
    for (uint32_t n = 0; n < 4; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const uint8_t* pixels = file.frame(n);
        size_t differing = 0;
        for (uint32_t i = 0; i < width * height; ++i) {
            const uint16_t value = static_cast<uint16_t>(pixels[2 * i] | pixels[2 * i + 1] << 8);
            differing += value != kvsim::TestPattern::pixel(i % width, i / width, n + 1);
        }
        EXPECT_EQ(differing, 0u);
        if (n > 0) {
            EXPECT_GT(*file.frameTicks(n), *file.frameTicks(n - 1));
        }
    }
    EXPECT_EQ(header.utcTicks, *file.frameTicks(0));
}

// On an IMX sensor kvcam video lets the camera expose frame after frame: each
// SER frame is the camera's pattern of a later frame than the one before, and
// the camera is idle, out of continuous mode, once the recording ends.
TEST_F(KvcamCapture, VideoRecordsAContinuousRunOfAnImxWindow)
{
    auto camera = startCamera("preset: BrisaBC455\nsensors: [{ frameRateLimit: 100 }]\n");
    constexpr uint32_t left = 100, top = 40, width = 64, height = 20;
    constexpr uint32_t frames = 12;
    const Outcome run = kvcam({"video", "--frames", std::to_string(frames), "--exposure", "0.001", "--subframe",
                               "100,40,64,20", "--json", "--out", m_files / "saturn.ser"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto lines = jsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    const JsonValue& summary = lines[0]["summary"];
    EXPECT_TRUE(summary["continuous"].boolean) << run.out;
    EXPECT_EQ(summary["frames"].number, frames);
    EXPECT_EQ(summary["failed"].number, 0);

    const kvcapture::SerFile file(m_files / "saturn.ser");
    ASSERT_EQ(file.header().frames, frames);
    ASSERT_EQ(file.header().format.width, width);
    ASSERT_EQ(file.header().format.height, height);
    uint32_t number = 0;
    uint64_t gaps = 0;
    for (uint32_t n = 0; n < frames; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const uint8_t* pixels = file.frame(n);
        auto is = [&](uint32_t candidate) {
            for (uint32_t i = 0; i < width * height; ++i) {
                const uint16_t value = static_cast<uint16_t>(pixels[2 * i] | pixels[2 * i + 1] << 8);
                if (value != kvsim::TestPattern::pixel(left + i % width, top + i / width, candidate))
                    return false;
            }
            return true;
        };
        const uint32_t before = number;
        do
            ++number;
        while (number < before + 64 && !is(number));
        ASSERT_TRUE(is(number)) << "not the pattern of any frame after " << before;
        if (n > 0) {
            gaps += number - before - 1;
            EXPECT_GT(*file.frameTicks(n), *file.frameTicks(n - 1));
        }
    }
    EXPECT_EQ(summary["dropped"].number, double(gaps)) << "the frames skipped in the file are the dropped ones";
    EXPECT_EQ(camera->sensor(0)->state, kv::ISensor::Idle);
}

// A frame of a continuous run comes after its exposure: an exposure longer than
// the time-out is no failed frame.
TEST_F(KvcamCapture, VideoWaitsForAnExposureLongerThanTheTimeout)
{
    auto camera = startCamera("preset: BrisaBC455\n");
    const Outcome run = kvcam({"video", "--frames", "1", "--exposure", "1.6", "--timeout", "1", "--subframe",
                               "0,0,16,8", "--json", "--out", m_files / "long.ser"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto lines = jsonLines(run.out);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    EXPECT_EQ(lines[0]["summary"]["frames"].number, 1);
    EXPECT_EQ(lines[0]["summary"]["failed"].number, 0) << run.out << run.err;
}

// A signal ends an open-ended recording after the frame under way: the exposure
// is aborted and the file is whole, its header counting the frames its trailer dates.
TEST_F(KvcamCapture, VideoEndedBySignalLeavesACompleteFile)
{
    auto camera = startCamera(c_ccd);
    ChildProcess program(KVCAM_EXECUTABLE,
                         withAddress({"video", "--duration", "600", "--exposure", "0.2", "--subframe", "0,0,16,8",
                                      "--out", m_files / "moon.ser"}),
                         m_home.path());
    ASSERT_TRUE(program.started());
    // Some frames recorded (continuous mode: downloaded from the camera's run), then the signal.
    const auto deadline = std::chrono::steady_clock::now() + 20000ms;
    while (camera->sensor(0)->continuous.handedOut < 3 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(camera->sensor(0)->continuous.handedOut, 3u) << program.err();
    program.signal(SIGINT);
    EXPECT_EQ(program.wait(20000ms), 130) << program.out() << program.err();
    ASSERT_EQ(m_files.names(), std::vector<std::string>{"moon.ser"}) << "no part-written file";
    const kvcapture::SerFile file(m_files / "moon.ser");
    EXPECT_GE(file.header().frames, 2u);
    EXPECT_TRUE(file.header().hasTrailer);
    EXPECT_EQ(camera->sensor(0)->state, kv::ISensor::Idle);
    for (const char* summary : {"Summary", "Frames:", "Rate:", "moon.ser"})
        EXPECT_NE(program.out().find(summary), std::string::npos) << summary << ": " << program.out();
}

} // namespace

#endif
