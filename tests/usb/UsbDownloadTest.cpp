// Images over USB and USB3 through the public interface: packets over the USB
// byte stream, whole frames over USB3, and the GSENSE2020 frame read raw and
// descrambled; with the faults a raw read must survive.

#include "usb/UsbFixture.h"

#include "firmware/TestPattern.h"
#include "protocol/frame/FrameTypes.h"

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

using kv::IPromise;
using usbtest::settle;
using usbtest::UsbFixture;
using clock_type = std::chrono::steady_clock;

constexpr uint32_t c_gsense = 2048; // GSENSE2020 columns and rows

class UsbDownload : public UsbFixture {
protected:
    // The camera's image after exposure `exposure`, as the application sees it.
    static std::vector<uint16_t> pixels(kv::ISensor* sensor, size_t count)
    {
        kv::IImage* image = sensor->getImage();
        if (image == nullptr || image->getBufferData() == nullptr || image->getBufferLength() < count)
            return {};
        return std::vector<uint16_t>(image->getBufferData(), image->getBufferData() + count);
    }

    // Pixels of a full GSENSE2020 frame that differ from the pattern of `exposure`;
    // layers stacked, high gain first.
    static size_t gsenseDifferences(const std::vector<uint16_t>& image, const std::vector<unsigned>& layers,
                                    uint32_t exposure)
    {
        if (image.size() != layers.size() * c_gsense * c_gsense)
            return SIZE_MAX;
        size_t differing = 0;
        for (size_t l = 0; l < layers.size(); ++l)
            for (uint32_t y = 0; y < c_gsense; ++y)
                for (uint32_t x = 0; x < c_gsense; ++x)
                    differing += image[(l * c_gsense + y) * c_gsense + x] !=
                                 kvsim::TestPattern::pixel(x, y, exposure, layers[l]);
        return differing;
    }

    kv::ICamera* gsenseCamera()
    {
        ftdi.usb3.control("add usb3:BrisaBC2020,serial=KV3002020");
        kv::ICamera* camera = discoverAndInitialize();
        if (camera != nullptr)
            sensor = camera->getSensor(0);
        EXPECT_NE(sensor, nullptr);
        return sensor ? camera : nullptr;
    }

    kv::ISensor* sensor = nullptr;
};

// One raw read brings the frame; descrambled it is the camera's pattern, in
// the HDR mode as two layers, in the one-layer modes as the layer it shows.
TEST_F(UsbDownload, Gsense2020FrameReadRawEqualsThePatternAfterDescrambling)
{
    kv::ICamera* camera = gsenseCamera();
    ASSERT_NE(camera, nullptr);
    const struct Case {
        const char* name;
        int readoutMode;
        std::vector<unsigned> layers;
    } cases[] = {
        {"HDR, two layers", 0, {0, 1}},
        {"High Gain, one layer", 1, {0}},
        {"Low Gain, one layer", 2, {1}},
    };
    uint32_t exposure = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expose(camera, sensor, c.readoutMode);
        ++exposure;
        const auto outcome = settle(sensor->startDownload());
        ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
        EXPECT_EQ(gsenseDifferences(pixels(sensor, c.layers.size() * c_gsense * c_gsense), c.layers, exposure), 0u);
    }
}

// In continuous mode every download is the next exposure's frame.
TEST_F(UsbDownload, Gsense2020ContinuousModeDownloadsEachFrame)
{
    kv::ICamera* camera = gsenseCamera();
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(settle(sensor->setSetting(kv::ISensor::ContinuousExposure, 1)).status, IPromise::Complete);
    EXPECT_EQ(sensor->getSetting(kv::ISensor::ContinuousExposure), 1);
    for (uint32_t exposure = 1; exposure <= 2; ++exposure) {
        SCOPED_TRACE(exposure);
        expose(camera, sensor, 0);
        const auto outcome = settle(sensor->startDownload());
        ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
        EXPECT_EQ(gsenseDifferences(pixels(sensor, 2 * c_gsense * c_gsense), {0, 1}, exposure), 0u);
    }
}

// A length in the camera's header that does not fit the image is refused
// before anything is read into it; a frame that comes up short fails the
// download instead of leaving the last frame's pixels as the new image.
TEST_F(UsbDownload, Gsense2020RefusesAnOversizedLengthAndAShortFrame)
{
    kv::ICamera* camera = gsenseCamera();
    ASSERT_NE(camera, nullptr);
    const struct Case {
        const char* name;
        const char* fault;
        const char* error;
    } cases[] = {
        {"oversized", "frame-length KV3002020 4294967200", "larger than the image buffer"},
        {"one byte more than the image holds", "frame-length KV3002020 16777217", "larger than the image buffer"},
        {"short", "short-reads KV3002020 1 65536", "Short read from the USB3 pipe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expose(camera, sensor, 0);
        ftdi.usb3.control(c.fault);
        const auto outcome = settle(sensor->startDownload());
        EXPECT_EQ(outcome.status, IPromise::Error);
        EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
        // What the camera sent of that frame is not mistaken for an answer for long.
        bool answered = false;
        for (int attempt = 0; attempt < 3 && !answered; ++attempt)
            answered = settle(camera->queryStatus()).status == IPromise::Complete;
        EXPECT_TRUE(answered);
    }
}

// Other cameras download in message mode: packets over the USB byte stream,
// one whole frame (GetFrameRequest) over USB3.
TEST_F(UsbDownload, MessageModeCameraOnEitherBus)
{
    const struct Case {
        const char* name;
        bool usb3;
    } cases[] = {{"USB packets", false}, {"USB3 whole frame", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        releaseGateway();
        ftdi.usb.control("reset");
        ftdi.usb3.control("reset");
        (c.usb3 ? ftdi.usb3 : ftdi.usb).control(c.usb3 ? "add usb3:Brisa" : "add usb:Brisa");
        kv::ICamera* camera = discoverAndInitialize();
        ASSERT_NE(camera, nullptr);
        kv::ISensor* ccd = camera->getSensor(0);
        ASSERT_NE(ccd, nullptr);
        kv::TSubframe window;
        window.top = 50;
        window.left = 100;
        window.width = 300;
        window.height = 120;
        ASSERT_EQ(settle(ccd->setSubframe(window)).status, IPromise::Complete);
        expose(camera, ccd);
        const auto outcome = settle(ccd->startDownload());
        ASSERT_EQ(outcome.status, IPromise::Complete) << outcome.error;
        const std::vector<uint16_t> image = pixels(ccd, 300 * 120);
        ASSERT_EQ(image.size(), 300u * 120u);
        size_t differing = 0;
        for (uint32_t y = 0; y < 120; ++y)
            for (uint32_t x = 0; x < 300; ++x)
                differing += image[y * 300 + x] != kvsim::TestPattern::pixel(100 + x, 50 + y, 1);
        EXPECT_EQ(differing, 0u);
    }
}

// Unplugged while the frame is on its way: the download fails in bounded time
// and the next discovery removes the camera without leaking its handle.
TEST_F(UsbDownload, UnplugDuringADownload)
{
    const struct Case {
        const char* name;
        bool usb3;
        const char* entry;
        const char* serial;
    } cases[] = {
        {"USB packets", false, "add usb:Brisa,serial=FT7000KVA", "FT7000KVA"},
        {"USB3 raw frame", true, "add usb3:BrisaBC2020,serial=KV3007000", "KV3007000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        releaseGateway();
        ftdi.usb.control("reset");
        ftdi.usb3.control("reset");
        usbtest::StandInLibrary& lib = c.usb3 ? ftdi.usb3 : ftdi.usb;
        lib.control(c.entry);
        kv::ICamera* camera = discoverAndInitialize();
        ASSERT_NE(camera, nullptr);
        kv::ISensor* target = camera->getSensor(0);
        ASSERT_NE(target, nullptr);
        expose(camera, target);
        lib.control(std::string("delay-images ") + c.serial + " 400");
        const std::string requests = std::string("requests ") + c.serial + " " + std::to_string(kv::StartDownload);
        auto download = std::async(std::launch::async, [target] { return settle(target->startDownload()); });
        ASSERT_TRUE(lib.waitFor(requests, 1));
        const auto unplugged = clock_type::now();
        lib.control(std::string("unplug ") + c.serial);
        ASSERT_EQ(download.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_LT(clock_type::now() - unplugged, std::chrono::seconds(3));
        EXPECT_EQ(download.get().status, IPromise::Error);
        gateway->queryUSBCameras();
        EXPECT_EQ(gateway->getUSBCameraCount(), 0u);
        EXPECT_EQ(lib.query(std::string("handles ") + c.serial), 0) << "handle leaked";
    }
}

} // namespace
