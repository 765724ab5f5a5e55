// Continuous mode through the public interface (kvapi_stream.h) against a
// virtual camera on loopback: every frame equal to the test pattern of its
// frame number, frames the camera dropped seen as gaps and counted the same
// on both sides, the camera idle after the stream stops.

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_stream.h>

#include "firmware/Presets.h"
#include "firmware/TestPattern.h"
#include "firmware/VirtualCamera.h"
#include "support/CameraFixture.h"
#include "support/PromiseOutcome.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using kv::IPromise;
using kv::ISensor;
using kv::IVideoStream;
using promisetest::settle;

kv::TSubframe window(int left, int top, int width, int height, int bin = 1)
{
    kv::TSubframe s;
    s.left = left;
    s.top = top;
    s.width = width;
    s.height = height;
    s.binX = s.binY = bin;
    return s;
}

// The camera's image of the window in exposure `number`, row after row.
std::vector<uint16_t> expected(const kv::TSubframe& s, uint32_t number)
{
    const uint32_t b = uint32_t(s.binX);
    std::vector<uint16_t> pixels;
    pixels.reserve(size_t(s.width) * size_t(s.height));
    for (uint32_t y = 0; y < uint32_t(s.height); ++y)
        for (uint32_t x = 0; x < uint32_t(s.width); ++x)
            pixels.push_back(
                kvsim::TestPattern::binnedPixel((uint32_t(s.left) + x) * b, (uint32_t(s.top) + y) * b, b, b, number));
    return pixels;
}

std::vector<uint16_t> pixelsOf(kv::IImage* image)
{
    if (image == nullptr || image->getBufferData() == nullptr)
        return {};
    return std::vector<uint16_t>(image->getBufferData(), image->getBufferData() + image->getBufferLength());
}

class VideoStream : public kvtest::CameraFixture {
protected:
    void TearDown() override
    {
        if (m_stream)
            m_stream->release();
        kvtest::CameraFixture::TearDown();
    }

    kvsim::SensorState simSensor() { return *m_sim->sensor(0); }

    IVideoStream* m_stream = nullptr;
};

// An IMX455 window over UDP, plain and binned: the camera reads only the
// window, and every frame is the pattern of the number it carries.
TEST_F(VideoStream, ImxWindowFramesEqualThePatternOfTheirNumber)
{
    kvsim::CameraConfig config = kvsim::Presets::camera("BrisaBC455");
    config.sensors[0].frameRateLimit = 200;
    start(config);
    for (const kv::TSubframe w : {window(100, 50, 320, 24), window(40, 30, 100, 10, 2)}) {
        SCOPED_TRACE("bin " + std::to_string(w.binX));
        ASSERT_EQ(settle(m_sensor->setSubframe(w)).status, IPromise::Complete);
        kv::TStreamOptions options;
        options.exposure = 0.001f;
        m_stream = kv::startVideoStream(m_sensor, options);
        ASSERT_NE(m_stream, nullptr);
        uint64_t last = 0;
        for (int i = 0; i < 8; ++i) {
            kv::TStreamFrame frame;
            ASSERT_EQ(m_stream->nextFrame(frame, 5000), IVideoStream::Frame) << m_stream->getLastError();
            EXPECT_GT(frame.frameNumber, last);
            last = frame.frameNumber;
            const auto got = pixelsOf(frame.image);
            const auto want = expected(w, uint32_t(frame.frameNumber));
            size_t first = 0;
            while (first < std::min(got.size(), want.size()) && got[first] == want[first])
                ++first;
            EXPECT_TRUE(got == want) << "frame " << frame.frameNumber << " differs from its pattern: " << got.size()
                                     << " pixels for " << want.size() << ", first difference at " << first;
        }
        // The camera was given the window, unbinned, for the run.
        const kvsim::SubframeRecord read = simSensor().subframe;
        EXPECT_EQ(read.width, w.width * w.binX);
        EXPECT_EQ(read.height, w.height * w.binY);
        m_stream->release();
        m_stream = nullptr;
        const kvsim::SensorState after = simSensor();
        EXPECT_EQ(after.state, ISensor::Idle);
        EXPECT_FALSE(after.continuous.running);
        EXPECT_EQ(after.settings.at(ISensor::ContinuousExposure), 0);
    }
    // A single exposure afterwards reads the whole readout again.
    EXPECT_EQ(simSensor().subframe.width, 9632);
}

// The consumer is slower than the camera: the camera overwrites frames nobody
// asked for, and the gaps in the numbers are exactly what it counted.
TEST_F(VideoStream, FramesTheCameraDroppedAreGapsCountedAlikeOnBothSides)
{
    kvsim::CameraConfig config = kvsim::Presets::camera("BrisaBC455");
    config.sensors[0].frameRateLimit = 400;
    start(config);
    ASSERT_EQ(settle(m_sensor->setSubframe(window(0, 0, 64, 8))).status, IPromise::Complete);
    kv::TStreamOptions options;
    options.exposure = 0.0005f;
    m_stream = kv::startVideoStream(m_sensor, options);
    uint64_t gaps = 0, last = 0;
    for (int i = 0; i < 10; ++i) {
        kv::TStreamFrame frame;
        ASSERT_EQ(m_stream->nextFrame(frame, 5000), IVideoStream::Frame) << m_stream->getLastError();
        if (last != 0)
            gaps += frame.frameNumber - last - 1;
        last = frame.frameNumber;
        // Slower than the camera's 2.5 ms a frame, on purpose: the camera must drop.
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    const kv::TStreamStatistics stats = m_stream->getStatistics();
    m_stream->stop();
    EXPECT_EQ(stats.framesReceived, 10u);
    EXPECT_GT(gaps, 0u);
    EXPECT_EQ(stats.framesDropped, gaps);
    const kvsim::ContinuousCounts camera = simSensor().continuous;
    EXPECT_EQ(camera.handedOut, 10u);
    EXPECT_EQ(camera.dropped, gaps);
}

// Stopped in the middle of a run (from another thread while the consumer
// waits for a frame the camera is slow to finish): the camera is idle.
TEST_F(VideoStream, StopMidStreamLeavesTheCameraIdle)
{
    start(kvsim::Presets::camera("BrisaBC455"));
    ASSERT_EQ(settle(m_sensor->setSubframe(window(0, 0, 64, 8))).status, IPromise::Complete);
    kv::TStreamOptions options;
    options.exposure = 0.001f;
    m_stream = kv::startVideoStream(m_sensor, options);
    kv::TStreamFrame frame;
    ASSERT_EQ(m_stream->nextFrame(frame, 5000), IVideoStream::Frame) << m_stream->getLastError();
    EXPECT_TRUE(simSensor().continuous.running);
    m_sim->setFrameRateLimit(0);
    // A frame the consumer waits for while another thread stops the run.
    std::thread stopper([this] { m_stream->stop(); });
    const IVideoStream::Result result = m_stream->nextFrame(frame, 5000);
    stopper.join();
    EXPECT_TRUE(result == IVideoStream::Frame || result == IVideoStream::Stopped);
    EXPECT_EQ(m_stream->nextFrame(frame, 100), IVideoStream::Stopped);
    const kvsim::SensorState after = simSensor();
    EXPECT_EQ(after.state, ISensor::Idle);
    EXPECT_FALSE(after.continuous.running);
    // And it takes a single exposure again.
    kv::TExposureOptions single;
    single.duration = 0.001f;
    EXPECT_EQ(settle(m_sensor->startExposure(single)).status, IPromise::Complete);
}

} // namespace
