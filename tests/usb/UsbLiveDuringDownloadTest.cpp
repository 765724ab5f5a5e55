// A USB camera stays live while an image comes over a slow link: a status
// read answers from what was last read, and a guide pulse is written at once
// and reaches the camera between the image's packets. Over USB its answer
// comes between two packet frames; over USB3 the image is one frame, so the
// answer can only follow it, and in asynchronous mode the exchange finishes
// on the worker once the download has let it go.

#include "usb/UsbFixture.h"

#include <kvapi/kvapi_async.h>

#include "camera/Camera.h"
#include "firmware/TestPattern.h"
#include "protocol/frame/FrameTypes.h"
#include "transport/Comm.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using kv::IPromise;
using usbtest::settle;
using usbtest::UsbFixture;
using SteadyTime = std::chrono::steady_clock;

template <class T>
bool running(std::future<T>& task)
{
    return task.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
}

class UsbLiveDuringDownload : public UsbFixture {};

TEST_F(UsbLiveDuringDownload, StatusFromWhatWasLastReadAndTheGuidePulseReachesTheCamera)
{
    const struct Case {
        const char* name;
        bool usb3;
        bool async;
        double linkRate;     // bytes per second of image data
        bool answeredDuring; // the pulse's promise completes before the image
    } cases[] = {
        // 400 packet frames of 1000 bytes in about 1.3 s.
        {"USB packets", false, false, 300e3, true},
        {"USB packets, asynchronous", false, true, 300e3, false},
        // One frame of 400 kB, read at once: it must come within the pipe's time-out.
        {"USB3 whole frame", true, false, 1.2e6, false},
    };
    const std::string file = std::string(std::getenv("HOME")) + "/slow.yml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        releaseGateway();
        ftdi.usb.control("reset");
        ftdi.usb3.control("reset");
        std::ofstream(file) << "preset: Brisa\nimages: { packetPixels: 500, linkRate: " << c.linkRate << " }\n";
        usbtest::StandInLibrary& lib = c.usb3 ? ftdi.usb3 : ftdi.usb;
        const std::string serial = c.usb3 ? "KV3000777" : "FT0777KVA";
        lib.control(std::string(c.usb3 ? "add usb3:" : "add usb:") + file + ",serial=" + serial);
        kv::ICamera* camera = discoverAndInitialize();
        ASSERT_NE(camera, nullptr);
        kv::ISensor* ccd = camera->getSensor(0);
        ASSERT_NE(ccd, nullptr);
        const kv::CommPtr comm = dynamic_cast<kv::Camera&>(*camera).getComm();
        ASSERT_TRUE(comm);
        kv::TSubframe window;
        window.left = 100;
        window.top = 200;
        window.width = 500;
        window.height = 400;
        ASSERT_EQ(settle(ccd->setSubframe(window)).status, IPromise::Complete);
        expose(camera, ccd);
        dynamic_cast<kv::IAsyncIOHandler&>(*camera).setAsync(c.async);
        const auto requests = [&](uint8_t bodyType) {
            return lib.query("requests " + serial + " " + std::to_string(bodyType));
        };

        auto download = std::async(std::launch::async, [ccd] { return settle(ccd->startDownload()); });
        const auto deadline = SteadyTime::now() + std::chrono::seconds(5);
        while (!comm->isDownloading() && SteadyTime::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_TRUE(comm->isDownloading());

        const long statusReads = requests(kv::GetCameraStatus);
        EXPECT_EQ(settle(camera->queryStatus()).status, IPromise::Complete);
        EXPECT_TRUE(running(download)) << "the status read waited for the image";
        EXPECT_EQ(requests(kv::GetCameraStatus), statusReads) << "the status read went to the camera";

        auto pulse = std::async(std::launch::async,
                                [camera] { return settle(camera->pulseGuide(kv::North, 100, false)); });
        EXPECT_TRUE(lib.waitFor("requests " + serial + " " + std::to_string(kv::PulseGuide), 1));
        EXPECT_TRUE(running(download)) << "the pulse reached the camera after the image";
        if (c.answeredDuring) {
            EXPECT_EQ(pulse.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            EXPECT_TRUE(running(download)) << "the pulse's answer waited for the image";
        }
        const auto downloaded = download.get();
        ASSERT_EQ(downloaded.status, IPromise::Complete) << downloaded.error;
        const auto pulsed = pulse.get();
        EXPECT_EQ(pulsed.status, IPromise::Complete) << pulsed.error;

        kv::IImage* image = ccd->getImage();
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->getBufferLength(), 500u * 400u);
        size_t differing = 0;
        for (uint32_t y = 0; y < 400; ++y)
            for (uint32_t x = 0; x < 500; ++x)
                differing += image->getBufferData()[y * 500 + x] != kvsim::TestPattern::pixel(100 + x, 200 + y, 1);
        EXPECT_EQ(differing, 0u);
        // The link is free again: the next status read asks the camera.
        EXPECT_EQ(settle(camera->queryStatus()).status, IPromise::Complete);
        EXPECT_EQ(requests(kv::GetCameraStatus), statusReads + 1);
        dynamic_cast<kv::IAsyncIOHandler&>(*camera).setAsync(false);
    }
}

// The GSENSE2020 frame is read raw, header first: an answer the camera sends
// before the frame is told from the frame's header and goes to its request.
TEST_F(UsbLiveDuringDownload, Gsense2020RawFrameLetsAnAnswerBeforeItPass)
{
    const std::string file = std::string(std::getenv("HOME")) + "/ao.yml";
    std::ofstream(file) << "preset: BrisaBC2020\nadaptiveOptics: { model: TT8 }\n";
    const std::string serial = "KV3002021";
    ftdi.usb3.control("add usb3:" + file + ",serial=" + serial);
    kv::ICamera* camera = discoverAndInitialize();
    ASSERT_NE(camera, nullptr);
    kv::ISensor* sensor = camera->getSensor(0);
    ASSERT_NE(sensor, nullptr);
    const kv::CommPtr comm = dynamic_cast<kv::Camera&>(*camera).getComm();
    expose(camera, sensor, 1); // one layer, high gain
    // The frame leaves the camera a while after the StartDownload answer.
    ftdi.usb3.control("delay-images " + serial + " 300");
    auto download = std::async(std::launch::async, [sensor] { return settle(sensor->startDownload()); });
    const auto deadline = SteadyTime::now() + std::chrono::seconds(5);
    while (!comm->isDownloading() && SteadyTime::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_TRUE(comm->isDownloading());

    const auto moved = settle(camera->getAO()->setPosition(2100, 2000));
    EXPECT_EQ(moved.status, IPromise::Complete) << moved.error;
    EXPECT_TRUE(running(download)) << "the move's answer waited for the image";
    const auto downloaded = download.get();
    ASSERT_EQ(downloaded.status, IPromise::Complete) << downloaded.error;
    kv::IImage* image = sensor->getImage();
    ASSERT_NE(image, nullptr);
    constexpr uint32_t c_side = 2048;
    ASSERT_GE(image->getBufferLength(), size_t(c_side) * c_side);
    size_t differing = 0;
    for (uint32_t y = 0; y < c_side; ++y)
        for (uint32_t x = 0; x < c_side; ++x)
            differing += image->getBufferData()[y * c_side + x] != kvsim::TestPattern::pixel(x, y, 1, 0);
    EXPECT_EQ(differing, 0u);
}

} // namespace
