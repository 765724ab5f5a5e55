// Image download through the public interface against a virtual camera on
// loopback: getGateway, ICamera, ISensor, IPromise and IImage only, then the
// camera's journal. The virtual camera renders a test pattern a test can
// recompute pixel for pixel.

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_async.h>
#include <kvapi/kvapi_download.h>

#include "firmware/Faults.h"
#include "firmware/ManualClock.h"
#include "firmware/Presets.h"
#include "firmware/TestPattern.h"
#include "firmware/VirtualCamera.h"
#include "inprocess/InProcessCamera.h"
#include "sensor/Sensor.h"
#include "support/CameraFixture.h"
#include "support/PromiseOutcome.h"
#include "udp/SimServer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using kv::IPromise;
using kv::ISensor;
using promisetest::settle;

class DownloadEndToEnd : public kvtest::CameraFixture {
protected:
    // A firmware revision of 0 keeps the preset's.
    void start(const std::string& preset, uint16_t firmware = 0)
    {
        kvsim::CameraConfig config = kvsim::Presets::camera(preset);
        if (firmware != 0)
            config.firmwareRevision = firmware;
        kvtest::CameraFixture::start(config);
    }
    using kvtest::CameraFixture::start;

    // One exposure of the subframe, followed to ReadyToDownload, then downloaded.
    promisetest::Outcome exposeAndDownload(const kv::TSubframe& subframe)
    {
        EXPECT_EQ(settle(m_sensor->setSubframe(subframe)).status, IPromise::Complete);
        kv::TExposureOptions options;
        options.duration = 0.01f;
        EXPECT_EQ(settle(m_sensor->startExposure(options)).status, IPromise::Complete);
        EXPECT_TRUE(waitForState(ISensor::ReadyToDownload, std::chrono::seconds(10)));
        return settle(m_sensor->startDownload());
    }

    // The camera's image of the subframe in exposure `exposure`, row after row;
    // a binned subframe counts in binned pixels.
    static std::vector<uint16_t> expected(const kv::TSubframe& s, uint32_t exposure)
    {
        const uint32_t bx = uint32_t(s.binX), by = uint32_t(s.binY);
        std::vector<uint16_t> pixels;
        pixels.reserve(size_t(s.width) * s.height);
        for (uint32_t y = 0; y < uint32_t(s.height); ++y)
            for (uint32_t x = 0; x < uint32_t(s.width); ++x)
                pixels.push_back(kvsim::TestPattern::binnedPixel((uint32_t(s.left) + x) * bx,
                                                                 (uint32_t(s.top) + y) * by, bx, by, exposure));
        return pixels;
    }

    std::vector<uint16_t> image()
    {
        kv::IImage* image = m_sensor->getImage();
        if (image == nullptr || image->getBufferData() == nullptr)
            return {};
        return std::vector<uint16_t>(image->getBufferData(), image->getBufferData() + image->getBufferLength());
    }

    size_t packetRequests() { return m_sim->journal().requestedPackets().size(); }
};

kv::TSubframe subframe(int left, int top, int width, int height, int bin = 1)
{
    kv::TSubframe s;
    s.binX = s.binY = bin;
    s.left = left;
    s.top = top;
    s.width = width;
    s.height = height;
    return s;
}

} // namespace

TEST_F(DownloadEndToEnd, BrisaCcdFrameEqualsTheTestPattern)
{
    start("Brisa");
    const kv::TSubframe full = subframe(0, 0, 2750, 2200);
    const auto outcome = exposeAndDownload(full);
    ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
    const kv::TImageMetadata metadata = m_sensor->getImage()->getMetadata();
    EXPECT_EQ(metadata.width, 2750u);
    EXPECT_EQ(metadata.height, 2200u);
    EXPECT_TRUE(image() == expected(full, 1)) << "pixels differ from the test pattern";
}

TEST_F(DownloadEndToEnd, BinnedSubframesArriveAsTheCameraBinsThem)
{
    start("Brisa");
    uint32_t exposure = 0;
    for (const kv::TSubframe& s : {subframe(10, 20, 200, 150, 2), subframe(3, 5, 101, 77, 3)}) {
        SCOPED_TRACE(s.binX);
        const auto outcome = exposeAndDownload(s);
        ++exposure;
        ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
        const kv::TImageMetadata metadata = m_sensor->getImage()->getMetadata();
        EXPECT_EQ(metadata.width, uint32_t(s.width));
        EXPECT_EQ(metadata.height, uint32_t(s.height));
        EXPECT_TRUE(image() == expected(s, exposure)) << "pixels differ from the test pattern";
    }
}

TEST_F(DownloadEndToEnd, FramesArriveWholeThroughLossAndNoise)
{
    struct Case {
        const char* name;
        void (*faults)(kvsim::Faults&);
        bool asksAgain;
    };
    const Case cases[] = {
        {"a tenth lost on its first send",
         [](kvsim::Faults& f) { f.dropImageDatagrams(0.1, kvsim::ImageDropMode::FirstSend); }, true},
        {"a fifth lost at random, first sends and later ones alike",
         [](kvsim::Faults& f) { f.dropImageDatagrams(0.2); }, true},
        {"duplicated, reordered, foreign and cut-short datagrams",
         [](kvsim::Faults& f) {
             f.duplicateImageDatagrams(0.1);
             f.reorderImageDatagrams(0.1);
             f.foreignImageDatagrams(0.1);
             f.truncatedImageDatagrams(0.1);
         },
         false},
    };
    start("Brisa");
    // A frame that is no whole number of packets.
    const kv::TSubframe part = subframe(100, 50, 333, 301);
    uint32_t exposure = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_sim->faults().clear();
        c.faults(m_sim->faults());
        const size_t requestsBefore = packetRequests();
        const auto outcome = exposeAndDownload(part);
        ++exposure;
        ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
        EXPECT_TRUE(image() == expected(part, exposure)) << "pixels differ from the test pattern";
        EXPECT_EQ(packetRequests() > requestsBefore, c.asksAgain);
    }
}

TEST_F(DownloadEndToEnd, CameraThatFallsSilentFailsTheDownloadNamingWhatIsMissing)
{
    start("Brisa");
    m_sim->faults().silenceImagesAfter(5);
    const auto outcome = exposeAndDownload(subframe(0, 0, 640, 100));
    EXPECT_EQ(outcome.status, IPromise::Error);
    // 64000 pixels in packets of 3200: 5 arrived, 15 never do.
    EXPECT_EQ(outcome.error, "Failed to retrieve all packets. Got=5, Expected=20, Missing=5-19");
    EXPECT_EQ(m_sensor->getImage(), nullptr);

    // The camera speaks again: the next download is whole.
    m_sim->faults().clear();
    const auto next = exposeAndDownload(subframe(0, 0, 640, 100));
    ASSERT_EQ(next.status, IPromise::Complete) << next.error;
    EXPECT_TRUE(image() == expected(subframe(0, 0, 640, 100), 2));
}

// The same download through the in-process transport, on the camera's own clock.
TEST(DownloadInProcess, FrameEqualsTheTestPattern)
{
    auto clock = std::make_shared<kvsim::ManualClock>();
    kvsim::InProcessCamera wired(std::make_shared<kvsim::VirtualCamera>(kvsim::Presets::camera("Brisa"), clock));
    ASSERT_TRUE(wired.camera->initialize());
    kv::Sensor& sensor = *wired.camera->getSensors().front();
    kv::TExposureOptions options;
    options.duration = 0.01f;
    ASSERT_EQ(settle(sensor.startExposure(options)).status, IPromise::Complete);
    clock->advance(std::chrono::seconds(3));
    wired.sim->faults().dropImageDatagrams(0.1, kvsim::ImageDropMode::FirstSend);
    const auto outcome = settle(sensor.startDownload());
    ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
    kv::IImage* image = sensor.getImage();
    ASSERT_EQ(image->getBufferLength(), 2750u * 2200u);
    size_t differing = 0;
    for (uint32_t y = 0; y < 2200; ++y)
        for (uint32_t x = 0; x < 2750; ++x)
            differing += image->getBufferData()[y * 2750 + x] != kvsim::TestPattern::pixel(x, y, 1);
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(sensor.getDownloadStatistics().packetsRerequested, 0u);
}

// IMX455: the camera streams its whole readout; only the lines of the user's
// window are asked for, and the host cuts and bins them.
TEST_F(DownloadEndToEnd, ImxWindowArrivesCutAndBinnedAskingOnlyForItsLines)
{
    start("BrisaBC455");
    uint32_t exposure = 0;
    for (const int bin : {1, 2}) {
        SCOPED_TRACE("binned " + std::to_string(bin));
        const kv::TSubframe window = subframe(100, 50, 300, 20, bin);
        const size_t before = m_sim->journal().requestedPackets().size();
        const auto outcome = exposeAndDownload(window);
        ++exposure;
        ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
        {
            const auto got = image();
            const auto want = expected(window, exposure);
            size_t first = 0;
            while (first < std::min(got.size(), want.size()) && got[first] == want[first])
                ++first;
            EXPECT_TRUE(got == want) << "pixels differ from the test pattern: sizes " << got.size() << " "
                                     << want.size() << " first difference at " << first << ": "
                                     << (first < got.size() ? got[first] : 0) << " vs "
                                     << (first < want.size() ? want[first] : 0) << " w "
                                     << m_sensor->getImage()->getMetadata().width;
        }
        // Three packets a line; the optical area starts 4 lines down.
        const auto requested = m_sim->journal().requestedPackets();
        ASSERT_EQ(requested.size(), before + 1);
        EXPECT_EQ(requested.back().first, 3u * (4 + 50 * bin));
        EXPECT_EQ(requested.back().second, 3u * 20 * bin);
        kv::TDownloadStatistics statistics;
        ASSERT_TRUE(kv::getDownloadStatistics(m_sensor, statistics));
        EXPECT_TRUE(statistics.complete);
        EXPECT_EQ(statistics.packetsReceived, 3u * 20 * bin);
        EXPECT_EQ(statistics.requestRounds, 1u);
    }
}

// The IMX classes the camera chooses by model and firmware revision, beyond
// the IMX455 of today's firmware: the readout's geometry differs (width,
// optical top, packets per line). Full readouts: the few the table needs.
TEST_F(DownloadEndToEnd, EveryImxGenerationDeliversTheWindowAskingOnlyForItsLines)
{
    struct Case {
        const char* preset;
        uint16_t firmware;
        uint32_t opticalTop;
        uint32_t packetsPerLine;
    };
    const Case cases[] = {
        {"BrisaBC455", 25, 4, 3}, {"BrisaBC461", 25, 15, 4}, {"BrisaBC461", 30, 15, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " firmware " + std::to_string(c.firmware));
        start(c.preset, c.firmware);
        if (HasFatalFailure())
            return;
        const kv::TSubframe window = subframe(4000, 30, 250, 6, 2);
        const auto outcome = exposeAndDownload(window);
        ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
        EXPECT_TRUE(image() == expected(window, 1)) << "pixels differ from the test pattern";
        const auto requested = m_sim->journal().requestedPackets();
        ASSERT_EQ(requested.size(), 1u);
        EXPECT_EQ(requested.back().first, c.packetsPerLine * (c.opticalTop + 30 * 2));
        EXPECT_EQ(requested.back().second, c.packetsPerLine * 6 * 2);
        stop();
    }
}

TEST_F(DownloadEndToEnd, ImxWindowArrivesWholeThroughLoss)
{
    start("BrisaBC455");
    const kv::TSubframe window = subframe(0, 1000, 9576, 40);
    m_sim->faults().dropImageDatagrams(0.05, kvsim::ImageDropMode::FirstSend);
    m_sim->faults().duplicateImageDatagrams(0.05);
    m_sim->faults().reorderImageDatagrams(0.05);
    const auto outcome = exposeAndDownload(window);
    ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
    EXPECT_TRUE(image() == expected(window, 1)) << "pixels differ from the test pattern";
    kv::TDownloadStatistics statistics;
    ASSERT_TRUE(kv::getDownloadStatistics(m_sensor, statistics));
    EXPECT_GT(statistics.packetsRerequested, 0u);
    EXPECT_GT(statistics.requestRounds, 1u);
}

// A GSENSE4040 frame leaves the camera in its readout order, gain layers side
// by side, and reaches the application as two plain layers.
TEST_F(DownloadEndToEnd, GsenseFrameArrivesDescrambled)
{
    start("BrisaCMOS");
    const auto outcome = exposeAndDownload(subframe(0, 100, 4096, 8));
    ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
    const std::vector<uint16_t> pixels = image();
    ASSERT_EQ(pixels.size(), 2u * 4096 * 8);
    size_t differing = 0;
    for (uint32_t layer = 0; layer < 2; ++layer)
        for (uint32_t y = 0; y < 8; ++y)
            for (uint32_t x = 0; x < 4096; ++x)
                differing += pixels[(layer * 8 + y) * 4096 + x] != kvsim::TestPattern::pixel(x, 100 + y, 1, layer);
    EXPECT_EQ(differing, 0u);
}

namespace {

kvsim::CameraConfig withMetadataKeys(const std::string& preset)
{
    kvsim::CameraConfig config = kvsim::Presets::camera(preset);
    config.capabilities[kv::ICamera::eSupportsMetadataKeys] = true;
    return config;
}

// The keys the camera attaches to the image it just read.
void expectKeys(kv::IImage* plain)
{
    auto* image = dynamic_cast<kv::V2::IImage*>(plain);
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->hasMetadataKeys());
    kv::V2::IImage::IMetadataKey* exposure = image->getMetadataKey("ExposureTime");
    ASSERT_NE(exposure, nullptr);
    EXPECT_NEAR(exposure->asDouble(), 0.01, 1e-3);
    EXPECT_NE(image->getMetadataKey("Serial"), nullptr);
}

} // namespace

// The keys are fetched by an exchange run while the download's own exchange is
// still being handled: it must complete, not wait on itself.
TEST_F(DownloadEndToEnd, MetadataKeysArriveWithTheImageInBothIoModes)
{
    start(withMetadataKeys("Brisa"));
    if (HasFatalFailure())
        return;
    auto* io = dynamic_cast<kv::IAsyncIOHandler*>(m_camera);
    ASSERT_NE(io, nullptr);
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        io->setAsync(async);
        const size_t before = m_sim->journal().count(kv::GetImageMetadata);
        const auto outcome = exposeAndDownload(subframe(0, 0, 64, 16));
        ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
        expectKeys(m_sensor->getImage());
        EXPECT_EQ(m_sim->journal().count(kv::GetImageMetadata), before + 1);
    }
}

// The same where asynchronous mode has a worker of its own, as on a USB bridge:
// the nested exchange runs at once on that worker.
TEST(DownloadInProcess, MetadataKeysArriveWithTheImageInBothIoModes)
{
    auto clock = std::make_shared<kvsim::ManualClock>();
    kvsim::InProcessCamera wired(std::make_shared<kvsim::VirtualCamera>(withMetadataKeys("Brisa"), clock));
    ASSERT_TRUE(wired.camera->initialize());
    kv::Sensor& sensor = *wired.camera->getSensors().front();
    kv::TSubframe window;
    window.width = 64;
    window.height = 16;
    window.binX = window.binY = 1;
    ASSERT_EQ(settle(sensor.setSubframe(window)).status, IPromise::Complete);
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        wired.comm->setAsyncIO(async);
        kv::TExposureOptions options;
        options.duration = 0.01f;
        ASSERT_EQ(settle(sensor.startExposure(options)).status, IPromise::Complete);
        clock->advance(std::chrono::seconds(3));
        const auto outcome = settle(sensor.startDownload());
        ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
        expectKeys(sensor.getImage());
    }
}

namespace {

size_t residentKilobytes()
{
    // Freed memory malloc still holds is not growth.
    malloc_trim(0);
    FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long size = 0, resident = 0;
    if (statm != nullptr) {
        if (std::fscanf(statm, "%lu %lu", &size, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * size_t(sysconf(_SC_PAGESIZE)) / 1024;
}

size_t threadCount()
{
    size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks))
            count += entry->d_name[0] != '.';
        closedir(tasks);
    }
    return count;
}

} // namespace

// Fifty downloads under 5 % loss: every image whole, memory and threads flat.
TEST_F(DownloadEndToEnd, FiftyDownloadsUnderLossKeepMemoryAndThreadsFlat)
{
    start("Brisa");
    m_sim->faults().dropImageDatagrams(0.05);
    const kv::TSubframe part = subframe(40, 30, 320, 240);
    size_t residentAfterWarmUp = 0;
    size_t threadsAfterWarmUp = 0;
    for (uint32_t exposure = 1; exposure <= 50; ++exposure) {
        const auto outcome = exposeAndDownload(part);
        ASSERT_EQ(outcome.status, IPromise::Complete) << "download " << exposure << ": " << outcome.error;
        ASSERT_TRUE(image() == expected(part, exposure)) << "download " << exposure;
        if (exposure == 5) {
            residentAfterWarmUp = residentKilobytes();
            threadsAfterWarmUp = threadCount();
        }
    }
    EXPECT_EQ(threadCount(), threadsAfterWarmUp);
#if defined(__SANITIZE_ADDRESS__)
    // ASan's quarantine keeps freed blocks resident; its leak check covers this build.
    (void)residentAfterWarmUp;
#else
    // A leak of one frame per download would add 50 x 150 kB.
    EXPECT_LT(residentKilobytes(), residentAfterWarmUp + 4096);
#endif
}
