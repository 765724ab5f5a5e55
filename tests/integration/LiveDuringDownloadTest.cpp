// A camera stays live while an image downloads over a slow link: from a second
// thread, status reads answer from what was last read without waiting for the
// image, and guide commands reach the virtual camera between the image's
// packets. Public interface, plus the transport's download marker to know
// when the download has the link.

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_download.h>

#include "camera/Camera.h"
#include "firmware/Presets.h"
#include "firmware/TestPattern.h"
#include "firmware/VirtualCamera.h"
#include "support/CameraFixture.h"
#include "support/PromiseOutcome.h"
#include "transport/Comm.h"
#include "udp/SimServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using kv::IPromise;
using kv::ISensor;
using promisetest::settle;
using SteadyTime = std::chrono::steady_clock;

struct Mode {
    const char* name;
    const char* preset;
    kv::TSubframe window;
    uint32_t packetPixels; // 0: the preset's
    double linkRate;       // bytes per second: the window takes about 1.5 s
};

void PrintTo(const Mode& m, std::ostream* out)
{
    *out << m.name;
}

kv::TSubframe subframe(int left, int top, int width, int height)
{
    kv::TSubframe s;
    s.binX = s.binY = 1;
    s.left = left;
    s.top = top;
    s.width = width;
    s.height = height;
    return s;
}

const Mode c_modes[] = {
    // 400 packets of 1000 bytes: one every 3.3 ms.
    {"message mode", "Brisa", subframe(100, 200, 500, 400), 500, 300e3},
    // 3 datagrams of 6448 bytes a line, 60 lines: one every 8 ms.
    {"stream mode", "BrisaBC455", subframe(0, 100, 9576, 60), 0, 800e3},
};

class LiveDuringDownload : public kvtest::CameraFixtureOf<::testing::TestWithParam<Mode>> {
protected:
    void SetUp() override
    {
        const Mode& mode = GetParam();
        kvsim::CameraConfig config = kvsim::Presets::camera(mode.preset);
        if (mode.packetPixels != 0)
            config.images.packetPixels = mode.packetPixels;
        config.images.linkRate = mode.linkRate;
        config.filterWheel.present = true;
        config.adaptiveOptics.model = kv::IAO::TT8;
        start(config);
        if (HasFatalFailure())
            return;
        auto* camera = dynamic_cast<kv::Camera*>(m_camera);
        ASSERT_NE(camera, nullptr);
        m_comm = camera->getComm();
        ASSERT_TRUE(m_comm);
    }

    // Exposes the window and waits until the image is ready in the camera.
    void expose()
    {
        ASSERT_EQ(settle(m_sensor->setSubframe(GetParam().window)).status, IPromise::Complete);
        kv::TExposureOptions options;
        options.duration = 0.01f;
        ASSERT_EQ(settle(m_sensor->startExposure(options)).status, IPromise::Complete);
        ++m_exposures;
        if (!waitForState(ISensor::ReadyToDownload, std::chrono::seconds(10)))
            FAIL() << "the exposure never became ready";
    }

    // The download on a thread of its own, until the library has the link.
    void startDownload()
    {
        m_download = std::async(std::launch::async, [this] {
            const promisetest::Outcome outcome = settle(m_sensor->startDownload());
            m_downloadEnded = SteadyTime::now();
            return outcome;
        });
        const auto deadline = SteadyTime::now() + std::chrono::seconds(10);
        while (!m_comm->isDownloading() && SteadyTime::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_TRUE(m_comm->isDownloading());
    }

    bool downloadRunning() { return m_download.wait_for(std::chrono::seconds(0)) == std::future_status::timeout; }

    // Waits for the download and checks its image, the last exposure's, pixel for pixel.
    void expectExactImage()
    {
        const promisetest::Outcome outcome = m_download.get();
        ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
        const kv::TSubframe& s = GetParam().window;
        std::vector<uint16_t> want;
        for (uint32_t y = 0; y < uint32_t(s.height); ++y)
            for (uint32_t x = 0; x < uint32_t(s.width); ++x)
                want.push_back(kvsim::TestPattern::binnedPixel(uint32_t(s.left) + x, uint32_t(s.top) + y, 1, 1, m_exposures));
        kv::IImage* image = m_sensor->getImage();
        ASSERT_NE(image, nullptr);
        const std::vector<uint16_t> got(image->getBufferData(), image->getBufferData() + image->getBufferLength());
        EXPECT_TRUE(got == want) << "pixels differ from the test pattern";
    }

    kv::CommPtr m_comm;
    std::future<promisetest::Outcome> m_download;
    SteadyTime::time_point m_downloadEnded{};
    uint32_t m_exposures = 0; // the test pattern changes with each
};

TEST_P(LiveDuringDownload, StatusReadsAnswerFromWhatWasLastReadWhileTheImageComes)
{
    expose();
    ASSERT_FALSE(HasFatalFailure());
    struct Read {
        const char* name;
        uint8_t bodyType;
        std::function<kv::IPromisePtr()> query;
    };
    const Read reads[] = {
        {"camera status", kv::GetCameraStatus, [&] { return m_camera->queryStatus(); }},
        {"wheel position", kv::FWGetStatus, [&] { return m_camera->getFW()->queryStatus(); }},
        {"adaptive optics", kv::AOGetStatus, [&] { return m_camera->getAO()->queryStatus(); }},
    };
    const kv::ICamera::Status before = m_camera->getStatus();
    startDownload();
    ASSERT_FALSE(HasFatalFailure());
    for (const Read& read : reads) {
        SCOPED_TRACE(read.name);
        const size_t asked = m_sim->journal().count(read.bodyType);
        EXPECT_EQ(settle(read.query()).status, IPromise::Complete);
        EXPECT_TRUE(downloadRunning()) << "the read waited for the image";
        EXPECT_EQ(m_sim->journal().count(read.bodyType), asked) << "the read went to the camera";
    }
    EXPECT_EQ(m_camera->getStatus().mainSensorState, before.mainSensorState);
    EXPECT_EQ(m_camera->getStatus().sensorTemperature, before.sensorTemperature);
    expectExactImage();

    // With the link free again, a status read asks the camera.
    const size_t asked = m_sim->journal().count(kv::GetCameraStatus);
    EXPECT_EQ(settle(m_camera->queryStatus()).status, IPromise::Complete);
    EXPECT_EQ(m_sim->journal().count(kv::GetCameraStatus), asked + 1);
    EXPECT_EQ(m_camera->getStatus().mainSensorState, ISensor::Idle);
}

// A program shows a large download's progress: the sensor's statistics count the
// bytes placed so far, and grow, while the image is still coming.
TEST_P(LiveDuringDownload, StatisticsCountTheBytesSoFarWhileTheImageComes)
{
    expose();
    ASSERT_FALSE(HasFatalFailure());
    startDownload();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint64_t> seen;
    while (downloadRunning()) {
        kv::TDownloadStatistics now;
        ASSERT_TRUE(kv::getDownloadStatistics(m_sensor, now));
        if (now.bytes > 0 && !now.complete) {
            EXPECT_GT(now.durationMicroseconds, 0u);
            if (seen.empty() || seen.back() != now.bytes)
                seen.push_back(now.bytes);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    expectExactImage();
    kv::TDownloadStatistics last;
    ASSERT_TRUE(kv::getDownloadStatistics(m_sensor, last));
    EXPECT_TRUE(last.complete);
    const kv::TSubframe& s = GetParam().window;
    EXPECT_GE(last.bytes, 2ull * uint64_t(s.width) * uint64_t(s.height));
    ASSERT_GE(seen.size(), 2u) << "no figures while the image came";
    EXPECT_LT(seen.back(), last.bytes);
}

TEST_P(LiveDuringDownload, GuideCommandsReachTheCameraBetweenTheImagesPackets)
{
    expose();
    ASSERT_FALSE(HasFatalFailure());
    struct Command {
        const char* name;
        uint8_t bodyType;
        std::function<kv::IPromisePtr()> send;
    };
    const Command commands[] = {
        {"guide pulse", kv::PulseGuide, [&] { return m_camera->pulseGuide(kv::North, 200, false); }},
        {"adaptive optics move", kv::AOGoto, [&] { return m_camera->getAO()->setPosition(2100, 2000); }},
    };
    startDownload();
    ASSERT_FALSE(HasFatalFailure());
    std::vector<SteadyTime::time_point> arrivals;
    for (const Command& command : commands) {
        SCOPED_TRACE(command.name);
        const auto outcome = settle(command.send());
        EXPECT_EQ(outcome.status, IPromise::Complete) << outcome.error;
        EXPECT_TRUE(downloadRunning()) << "the command waited for the image";
        const auto received = m_sim->journal().entries(command.bodyType);
        ASSERT_EQ(received.size(), 1u);
        arrivals.push_back(received.front().time);
    }
    expectExactImage();
    for (const SteadyTime::time_point& arrival : arrivals)
        EXPECT_LT(arrival, m_downloadEnded) << "a command reached the camera after the image";
}

// Answers to a request sent during a download are taken apart from the image
// and checked like any answer: a copy cut short is passed over, a request the
// camera got damaged is sent again.
TEST_P(LiveDuringDownload, GuidePulseSurvivesAMangledAnswerOrRequest)
{
    struct Fault {
        const char* name;
        std::function<void(kvsim::Faults&)> set;
        size_t sends;
    };
    const Fault faults[] = {
        {"a cut-short copy before the answer", [](kvsim::Faults& f) { f.sendTruncatedBefore(1); }, 1},
        {"the camera got a damaged request", [](kvsim::Faults& f) { f.answerNextWith(kv::BadChecksum, 1, kv::PulseGuide); },
         2},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        expose();
        ASSERT_FALSE(HasFatalFailure());
        startDownload();
        ASSERT_FALSE(HasFatalFailure());
        const size_t before = m_sim->journal().count(kv::PulseGuide);
        fault.set(m_sim->faults());
        const auto outcome = settle(m_camera->pulseGuide(kv::East, 100, false));
        m_sim->faults().sendTruncatedBefore(0);
        EXPECT_EQ(outcome.status, IPromise::Complete) << outcome.error;
        EXPECT_TRUE(downloadRunning()) << "the pulse waited for the image";
        EXPECT_EQ(m_sim->journal().count(kv::PulseGuide), before + fault.sends);
        expectExactImage();
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LiveDuringDownload, ::testing::ValuesIn(c_modes),
                         [](const ::testing::TestParamInfo<Mode>& param) {
                             return std::string(param.param.preset == std::string("Brisa") ? "Message" : "Stream");
                         });

} // namespace
