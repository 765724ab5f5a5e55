// Live video of a GSENSE2020 over the stand-in USB3 library: each frame, read
// raw and descrambled, is the test pattern of the number the camera stamped
// it with; stopping leaves the camera idle.

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_stream.h>

#include "firmware/TestPattern.h"
#include "usb/UsbFixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using kv::IPromise;
using kv::IVideoStream;
using usbtest::settle;

constexpr uint32_t c_gsense = 2048;

class UsbVideoStream : public usbtest::UsbFixture {};

TEST_F(UsbVideoStream, Gsense2020FramesEqualThePatternOfTheirNumber)
{
    ftdi.usb3.control("add usb3:BrisaBC2020,serial=KV3002021");
    kv::ICamera* camera = discoverAndInitialize();
    ASSERT_NE(camera, nullptr);
    kv::ISensor* sensor = camera->getSensor(0);
    ASSERT_NE(sensor, nullptr);
    kv::TStreamOptions options;
    options.exposure = 0.001f;
    options.readoutMode = 1; // "High Gain": one layer
    IVideoStream* stream = kv::startVideoStream(sensor, options);
    ASSERT_NE(stream, nullptr);
    uint64_t last = 0;
    for (int i = 0; i < 3; ++i) {
        kv::TStreamFrame frame;
        ASSERT_EQ(stream->nextFrame(frame, 5000), IVideoStream::Frame) << stream->getLastError();
        EXPECT_GT(frame.frameNumber, last);
        last = frame.frameNumber;
        ASSERT_NE(frame.image, nullptr);
        ASSERT_GE(frame.image->getBufferLength(), c_gsense * c_gsense);
        const uint16_t* pixels = frame.image->getBufferData();
        size_t differing = 0;
        for (uint32_t y = 0; y < c_gsense; ++y)
            for (uint32_t x = 0; x < c_gsense; ++x)
                differing += pixels[size_t(y) * c_gsense + x] !=
                             kvsim::TestPattern::pixel(x, y, uint32_t(frame.frameNumber), 0);
        EXPECT_EQ(differing, 0u) << "frame " << frame.frameNumber;
    }
    const kv::TStreamStatistics stats = stream->getStatistics();
    EXPECT_EQ(stats.framesReceived, 3u);
    EXPECT_EQ(stats.framesFailed, 0u);
    stream->release();
    ASSERT_EQ(settle(camera->queryStatus()).status, IPromise::Complete);
    EXPECT_EQ(camera->getStatus().mainSensorState, kv::ISensor::Idle);
    EXPECT_EQ(sensor->getSetting(kv::ISensor::ContinuousExposure), 0);
}

} // namespace
