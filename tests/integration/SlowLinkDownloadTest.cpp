// Downloads over slow and lossy links, through the public interface against a
// virtual camera on loopback: frames arrive whole at the rates of a Wi-Fi
// camera, only packets that are really missing are asked for again, a lost
// StartDownload answer does not lose the frame, and the statistics describe
// the download that just ended, failed or not.

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_download.h>

#include "firmware/Faults.h"
#include "firmware/Presets.h"
#include "firmware/TestPattern.h"
#include "firmware/VirtualCamera.h"
#include "support/CameraFixture.h"
#include "support/PromiseOutcome.h"
#include "udp/SimServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using kv::IPromise;
using kv::ISensor;
using promisetest::settle;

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

// A small frame of each download mode: 20 packets of a Brisa's CCD (message
// mode), the lines of an IMX455 window (stream mode, 3 packets a line).
struct Mode {
    const char* preset;
    kv::TSubframe window;
};
const Mode c_message{"Brisa", subframe(0, 0, 640, 100)};
const Mode c_stream{"BrisaBC455", subframe(0, 200, 3000, 20)};

class SlowLink : public kvtest::CameraFixture {
protected:
    bool waitForReady() { return waitForState(ISensor::ReadyToDownload, std::chrono::seconds(10)); }

    promisetest::Outcome exposeAndDownload(const kv::TSubframe& window)
    {
        EXPECT_EQ(settle(m_sensor->setSubframe(window)).status, IPromise::Complete);
        kv::TExposureOptions options;
        options.duration = 0.01f;
        EXPECT_EQ(settle(m_sensor->startExposure(options)).status, IPromise::Complete);
        EXPECT_TRUE(waitForReady());
        ++m_exposures;
        return settle(m_sensor->startDownload());
    }

    // Whether the sensor's image is the camera's test pattern of the window in the last exposure.
    bool imageIsThePattern(const kv::TSubframe& s)
    {
        kv::IImage* image = m_sensor->getImage();
        if (image == nullptr || image->getBufferData() == nullptr ||
            image->getBufferLength() != uint32_t(s.width) * uint32_t(s.height))
            return false;
        const uint16_t* pixels = image->getBufferData();
        for (uint32_t y = 0; y < uint32_t(s.height); ++y)
            for (uint32_t x = 0; x < uint32_t(s.width); ++x)
                if (pixels[y * uint32_t(s.width) + x] !=
                    kvsim::TestPattern::pixel(uint32_t(s.left) + x, uint32_t(s.top) + y, m_exposures))
                    return false;
        return true;
    }

    kv::TDownloadStatistics statistics()
    {
        kv::TDownloadStatistics s;
        EXPECT_TRUE(kv::getDownloadStatistics(m_sensor, s));
        return s;
    }

    uint32_t m_exposures = 0;
};

} // namespace

// Whatever the rate, the packets that come late are waited for, not asked
// for again; lost ones are asked for once each.
TEST_F(SlowLink, FramesArriveWholeAskingAgainOnlyForWhatWasLost)
{
    struct Case {
        double megabytesPerSecond; // 0: as fast as the host takes them
        double lost;               // fraction of image datagrams lost
        kvsim::ImageDropMode drop;
    };
    const Case cases[] = {
        {1, 0, kvsim::ImageDropMode::Random},       {3, 0, kvsim::ImageDropMode::Random},
        {5, 0, kvsim::ImageDropMode::Random},       {3, 0.05, kvsim::ImageDropMode::Random},
        {0, 0.3, kvsim::ImageDropMode::FirstSend}, {5, 0.3, kvsim::ImageDropMode::FirstSend},
    };
    for (const Mode* mode : {&c_message, &c_stream}) {
        start(mode->preset);
        if (HasFatalFailure())
            return;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(mode->preset) + " at " + std::to_string(c.megabytesPerSecond) + " MB/s, " +
                         std::to_string(int(c.lost * 100)) + " % lost");
            m_server->setLinkRate(c.megabytesPerSecond * 1e6);
            m_sim->faults().dropImageDatagrams(c.lost, c.drop);
            const uint64_t lostBefore = m_sim->imageDatagramsLost();
            const auto outcome = exposeAndDownload(mode->window);
            ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
            EXPECT_TRUE(imageIsThePattern(mode->window)) << "pixels differ from the test pattern";
            const kv::TDownloadStatistics s = statistics();
            EXPECT_TRUE(s.complete);
            EXPECT_EQ(s.packetsReceived, s.packetsExpected);
            EXPECT_LE(s.packetsRerequested, m_sim->imageDatagramsLost() - lostBefore)
                << s.requestRounds << " rounds, " << s.duplicates << " duplicates";
            if (c.lost == 0) {
                EXPECT_EQ(s.duplicates, 0u);
            }
        }
        stop();
        m_exposures = 0;
    }
}

// The camera carried out the StartDownload but its answer was lost: asking
// again is refused (the image has been handed out), yet the frame arrives.
TEST_F(SlowLink, LostStartDownloadAnswerStillGivesTheExactFrame)
{
    for (const Mode* mode : {&c_message, &c_stream}) {
        SCOPED_TRACE(mode->preset);
        start(mode->preset);
        if (HasFatalFailure())
            return;
        m_sim->faults().dropNextAnswers(1, kv::StartDownload);
        const auto outcome = exposeAndDownload(mode->window);
        ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
        EXPECT_TRUE(imageIsThePattern(mode->window)) << "pixels differ from the test pattern";
        const kv::TDownloadStatistics s = statistics();
        EXPECT_TRUE(s.complete);
        EXPECT_EQ(s.packetsReceived, s.packetsExpected);
        EXPECT_EQ(s.recoveredStartDownloads, 1u);
        EXPECT_LE(s.packetsRerequested, m_sim->imageDatagramsLost());
        stop();
        m_exposures = 0;
    }
}

// A download that fails is the one the statistics describe, not the one before.
TEST_F(SlowLink, StatisticsAfterAFailedDownloadDescribeIt)
{
    start(c_message.preset);
    ASSERT_EQ(exposeAndDownload(c_message.window).status, IPromise::Complete);
    ASSERT_TRUE(statistics().complete);

    // The camera refuses the next StartDownload.
    m_sim->faults().answerNextWith(kv::ImageNotAvailable, 1, kv::StartDownload);
    const auto refused = exposeAndDownload(c_message.window);
    EXPECT_EQ(refused.status, IPromise::Error);
    EXPECT_EQ(refused.code, kv::ImageNotAvailable);
    kv::TDownloadStatistics s = statistics();
    EXPECT_FALSE(s.complete);
    EXPECT_EQ(s.packetsReceived, 0u);
    EXPECT_EQ(s.bytes, 0u);

    // The camera falls silent after five packets: the statistics count them.
    m_sim->faults().silenceImagesAfter(5);
    const auto cut = exposeAndDownload(c_message.window);
    EXPECT_EQ(cut.status, IPromise::Error);
    s = statistics();
    EXPECT_FALSE(s.complete);
    EXPECT_EQ(s.packetsReceived, 5u);
    EXPECT_EQ(s.packetsExpected, 20u);
}
