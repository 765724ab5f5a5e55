#pragma once

// A gateway of the public interface over the stand-in FTDI libraries, with a
// fresh home (log level 5) per test.

#include <kvapi/kvapi.h>

#include "support/PromiseOutcome.h"
#include "unit/logging/LogFiles.h"
#include "usb/FtdiStandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace usbtest {

using promisetest::settle;

class UsbFixture : public ::testing::Test {
protected:
    void SetUp() override { logtest::writeFile(m_home.logDir() + "logging.conf", "logLevel = 2\n"); }
    void TearDown() override { releaseGateway(); }

    kv::IGateway* openGateway()
    {
        if (gateway == nullptr)
            gateway = getGateway();
        return gateway;
    }
    void releaseGateway()
    {
        if (gateway != nullptr)
            deleteGateway(gateway);
        gateway = nullptr;
    }
    // The day's log, complete once the gateway is released.
    std::string logText() const { return logtest::readFile(m_home.logDir() + logtest::utcDate() + ".log"); }

    // Discovery, then the USB camera at `index`, initialised.
    kv::ICamera* discoverAndInitialize(size_t expected = 1, uint32_t index = 0)
    {
        openGateway()->queryUSBCameras();
        EXPECT_EQ(gateway->getUSBCameraCount(), expected);
        kv::ICamera* camera = gateway->getUSBCamera(index);
        EXPECT_NE(camera, nullptr);
        if (camera != nullptr) {
            EXPECT_TRUE(camera->initialize());
        }
        return camera;
    }

    // Polls the camera until its main sensor is in `state`.
    static bool waitForState(kv::ICamera* camera, kv::ISensor::Status state,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (settle(camera->queryStatus()).status == kv::IPromise::Complete &&
                camera->getStatus().mainSensorState == state)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // A short exposure followed to ReadyToDownload (the download is the caller's).
    static void expose(kv::ICamera* camera, kv::ISensor* sensor, int readoutMode = 0)
    {
        kv::TExposureOptions options;
        options.duration = 0.01f;
        options.readoutMode = readoutMode;
        ASSERT_EQ(settle(sensor->startExposure(options)).status, kv::IPromise::Complete);
        ASSERT_TRUE(waitForState(camera, kv::ISensor::ReadyToDownload));
    }

    FtdiStandIn ftdi;
    kv::IGateway* gateway = nullptr;

private:
    logtest::TempHome m_home;
};

} // namespace usbtest
