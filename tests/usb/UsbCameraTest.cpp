// Cameras behind the stand-in USB and USB3 bridges: initialised and driven
// through the public interface, and what the transports do when the cable,
// the bridge or the camera fails.

#include "usb/UsbFixture.h"

#include "protocol/frame/FrameTypes.h"

#include <chrono>
#include <future>
#include <string>

namespace {

using kv::IPromise;
using usbtest::settle;
using usbtest::StandInLibrary;
using usbtest::UsbFixture;
using clock_type = std::chrono::steady_clock;

// One camera on each bus; the USB serial has the bridge pattern, so that
// discovery's memory of devices found before is part of what is tested.
struct Bus {
    const char* name;
    StandInLibrary usbtest::FtdiStandIn::*library;
    const char* entry;
    const char* serial;
    long readTimeoutMs; // what discovery sets on the answer path
};

const Bus c_buses[] = {
    {"USB", &usbtest::FtdiStandIn::usb, "usb:Brisa,serial=FT4711KVA", "FT4711KVA", 200},
    {"USB3", &usbtest::FtdiStandIn::usb3, "usb3:BrisaBC2020,serial=KV3004711", "KV3004711", 500},
};

class UsbCamera : public UsbFixture {
protected:
    StandInLibrary& lib(const Bus& bus) { return ftdi.*bus.library; }

    kv::ICamera* start(const Bus& bus)
    {
        releaseGateway();
        ftdi.usb.control("reset");
        ftdi.usb3.control("reset");
        lib(bus).control(std::string("add ") + bus.entry);
        return discoverAndInitialize();
    }
};

TEST_F(UsbCamera, InitialisesCoolsAndExposesOnEitherBus)
{
    for (const Bus& bus : c_buses) {
        SCOPED_TRACE(bus.name);
        kv::ICamera* camera = start(bus);
        ASSERT_NE(camera, nullptr);
        ASSERT_NE(camera->getTEC(), nullptr);
        EXPECT_EQ(settle(camera->getTEC()->setState(true, -10.0f)).status, IPromise::Complete);
        EXPECT_TRUE(camera->getTEC()->getEnabled());
        EXPECT_FLOAT_EQ(camera->getTEC()->getSetpoint(), -10.0f);
        ASSERT_NE(camera->getSensor(0), nullptr);
        expose(camera, camera->getSensor(0));
        // Every exchange found its camera: none took a second try.
        EXPECT_EQ(lib(bus).query(std::string("cycles ") + bus.serial), 0);
    }
}

// A camera's own transport, opened by serial, reads with the time-outs
// discovery sets, so that no read waits for ever.
TEST_F(UsbCamera, OwnTransportReadsWithDiscoverysTimeouts)
{
    for (const Bus& bus : c_buses) {
        SCOPED_TRACE(bus.name);
        ASSERT_NE(start(bus), nullptr);
        EXPECT_EQ(lib(bus).query(std::string("handles ") + bus.serial), 1);
        EXPECT_EQ(lib(bus).query(std::string("read-timeout ") + bus.serial), bus.readTimeoutMs);
    }
}

TEST_F(UsbCamera, HeaderArrivingLateFailsTheExchangeAndTheNextOneWorks)
{
    for (const Bus& bus : c_buses) {
        SCOPED_TRACE(bus.name);
        kv::ICamera* camera = start(bus);
        ASSERT_NE(camera, nullptr);
        lib(bus).control(std::string("delay ") + bus.serial + " 600");
        const auto late = settle(camera->queryStatus());
        EXPECT_EQ(late.status, IPromise::Error);
        EXPECT_EQ(late.error, "Failed to retrieve header");
        EXPECT_EQ(settle(camera->queryStatus()).status, IPromise::Complete);
    }
    releaseGateway();
    EXPECT_NE(logText().find("USB Receive error: timeout during wait for data."), std::string::npos);
}

// A write the bridge refuses fails its exchange at once, with a text, instead
// of leaving the waiter to the promise's time-out.
TEST_F(UsbCamera, FailedWriteFailsTheExchangeAtOnce)
{
    for (const Bus& bus : c_buses) {
        SCOPED_TRACE(bus.name);
        kv::ICamera* camera = start(bus);
        ASSERT_NE(camera, nullptr);
        lib(bus).control(std::string("fail-writes ") + bus.serial + " 1");
        const auto started = clock_type::now();
        const auto failed = settle(camera->queryStatus());
        EXPECT_LT(clock_type::now() - started, std::chrono::seconds(2));
        EXPECT_EQ(failed.status, IPromise::Error);
        EXPECT_NE(failed.error.find("Could not send message via USB"), std::string::npos) << failed.error;
        EXPECT_EQ(settle(camera->queryStatus()).status, IPromise::Complete);
    }
}

TEST_F(UsbCamera, Status32RestartsTheDeviceAndTheNextExchangeWorks)
{
    const Bus& bus = c_buses[1];
    kv::ICamera* camera = start(bus);
    ASSERT_NE(camera, nullptr);
    lib(bus).control(std::string("fail-reads ") + bus.serial + " 32 1");
    const auto failed = settle(camera->queryStatus());
    EXPECT_EQ(failed.status, IPromise::Error);
    EXPECT_EQ(failed.error, "USB Comm Error: 32");
    // Closed and opened again: still one handle.
    EXPECT_EQ(lib(bus).query(std::string("handles ") + bus.serial), 1);
    EXPECT_EQ(settle(camera->queryStatus()).status, IPromise::Complete);
}

// A restart whose re-open fails leaves the device closed: later exchanges fail
// at once instead of writing to the handle that was closed.
TEST_F(UsbCamera, RestartThatCannotReopenLeavesTheDeviceClosed)
{
    const Bus& bus = c_buses[1];
    kv::ICamera* camera = start(bus);
    ASSERT_NE(camera, nullptr);
    lib(bus).control(std::string("fail-reads ") + bus.serial + " 32 1");
    lib(bus).control(std::string("fail-opens ") + bus.serial + " 1");
    EXPECT_EQ(settle(camera->queryStatus()).status, IPromise::Error);
    EXPECT_EQ(lib(bus).query(std::string("handles ") + bus.serial), 0);
    const auto started = clock_type::now();
    const auto next = settle(camera->queryStatus());
    EXPECT_LT(clock_type::now() - started, std::chrono::seconds(2));
    EXPECT_EQ(next.status, IPromise::Error);
    EXPECT_NE(next.error.find("not open"), std::string::npos) << next.error;
}

// Unplugged in the middle of an exchange: the exchange fails in bounded time,
// the next discovery removes the camera and closes its device, and the camera
// is found again once it is plugged back in.
TEST_F(UsbCamera, UnplugDuringAnExchangeThenPlugBackIn)
{
    for (const Bus& bus : c_buses) {
        SCOPED_TRACE(bus.name);
        kv::ICamera* camera = start(bus);
        ASSERT_NE(camera, nullptr);
        const std::string requests = std::string("requests ") + bus.serial + " " + std::to_string(kv::GetCameraStatus);
        const long before = lib(bus).query(requests);
        lib(bus).control(std::string("delay ") + bus.serial + " 300");
        auto exchange = std::async(std::launch::async, [camera] { return settle(camera->queryStatus()); });
        ASSERT_TRUE(lib(bus).waitFor(requests, before + 1));
        const auto unplugged = clock_type::now();
        lib(bus).control(std::string("unplug ") + bus.serial);
        ASSERT_EQ(exchange.wait_for(std::chrono::seconds(3)), std::future_status::ready);
        EXPECT_LT(clock_type::now() - unplugged, std::chrono::seconds(2));
        EXPECT_EQ(exchange.get().status, IPromise::Error);

        const auto checked = clock_type::now();
        gateway->queryUSBCameras();
        EXPECT_LT(clock_type::now() - checked, std::chrono::seconds(3));
        EXPECT_EQ(gateway->getUSBCameraCount(), 0u);
        EXPECT_EQ(lib(bus).query(std::string("handles ") + bus.serial), 0) << "handle leaked";

        lib(bus).control(std::string("plug ") + bus.serial);
        gateway->queryUSBCameras();
        ASSERT_EQ(gateway->getUSBCameraCount(), 1u);
        kv::ICamera* again = gateway->getUSBCamera(0);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(again->initialize());
        EXPECT_EQ(settle(again->queryStatus()).status, IPromise::Complete);
    }
}

} // namespace
