// Discovery of cameras behind the stand-in USB (D2XX) and USB3 (D3XX) bridges,
// through the public interface.

#include "usb/UsbFixture.h"

#include "protocol/frame/FrameTypes.h"

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace {

using usbtest::UsbFixture;
using UsbDiscovery = UsbFixture;

TEST_F(UsbDiscovery, FindsOneOrMoreCamerasOnEitherBus)
{
    const struct Case {
        const char* name;
        std::vector<std::string> usb, usb3;
        std::vector<kv::ICamera::Model> models; // in the order found: USB first
    } cases[] = {
        {"one USB", {"usb:Brisa"}, {}, {kv::ICamera::Brisa}},
        {"one USB3", {}, {"usb3:BrisaBC2020"}, {kv::ICamera::BrisaBC2020}},
        {"one of each", {"usb:Brisa"}, {"usb3:BrisaBC2020"}, {kv::ICamera::Brisa, kv::ICamera::BrisaBC2020}},
        {"two of each",
         {"usb:Brisa", "usb:BrisaCMOS"},
         {"usb3:BrisaBC2020", "usb3:Brisa"},
         {kv::ICamera::Brisa, kv::ICamera::BrisaCMOS, kv::ICamera::BrisaBC2020, kv::ICamera::Brisa}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ftdi.usb.control("reset");
        ftdi.usb3.control("reset");
        for (const std::string& entry : c.usb)
            ftdi.usb.control("add " + entry);
        for (const std::string& entry : c.usb3)
            ftdi.usb3.control("add " + entry);
        openGateway()->queryUSBCameras();
        ASSERT_EQ(gateway->getUSBCameraCount(), c.models.size());
        EXPECT_EQ(gateway->getNetCameraCount(), 0u);
        for (size_t i = 0; i < c.models.size(); ++i) {
            kv::ICamera* camera = gateway->getUSBCamera(static_cast<uint32_t>(i));
            ASSERT_NE(camera, nullptr);
            EXPECT_EQ(camera->getInfo().model, c.models[i]) << "camera " << i;
        }
        releaseGateway();
    }
}

// Second channels of two-channel bridges, other vendors' devices and devices
// already found are left alone; a serial without the bridge pattern is found.
TEST_F(UsbDiscovery, SkipsSecondChannelsOtherVendorsAndDevicesFoundBefore)
{
    ftdi.usb.control("add usb:other,id=0x04036001,serial=FTOTHERA");
    ftdi.usb.control("add usb:Brisa,serial=FT1234XYA");
    ftdi.usb.control("add usb:Brisa,serial=FT1234XYB");
    ftdi.usb.control("add usb:Brisa,serial=CAM01");
    ftdi.usb.control("add usb:Brisa,serial=CAM02B");
    ftdi.usb3.control("add usb3:other,id=0x04036030,serial=OTHER3");
    ftdi.usb3.control("add usb3:BrisaBC2020,serial=KV3000009");
    openGateway()->queryUSBCameras();
    EXPECT_EQ(gateway->getUSBCameraCount(), 3u); // FT1234XYA, CAM01, KV3000009
    // A second discovery registers no camera twice.
    gateway->queryUSBCameras();
    EXPECT_EQ(gateway->getUSBCameraCount(), 3u);
    // Only the camera nodes were opened.
    EXPECT_EQ(ftdi.usb.query("requests FT1234XYB 0"), 0);
    EXPECT_EQ(ftdi.usb.query("requests CAM02B 0"), 0);
    EXPECT_EQ(ftdi.usb3.query("cycles OTHER3"), 0);
    releaseGateway();
    const std::string log = logText();
    EXPECT_NE(log.find("Querying USB cameras"), std::string::npos);
    EXPECT_NE(log.find("Querying USB3 cameras"), std::string::npos);
    EXPECT_NE(log.find("Device found: ID=1, Loc="), std::string::npos);
    EXPECT_NE(log.find("SN=FT1234XYA"), std::string::npos);
    EXPECT_NE(log.find("Ignoring Device: 4036030"), std::string::npos);
    EXPECT_NE(log.find("Successfully initialized device with S/N: KV3000009"), std::string::npos);
}

TEST_F(UsbDiscovery, Usb3CameraIsReportedAsUsbAndFoundByItsDetails)
{
    ftdi.usb3.control("add usb3:BrisaBC2020");
    openGateway()->queryUSBCameras();
    ASSERT_EQ(gateway->getUSBCameraCount(), 1u);
    const uint32_t serial = gateway->getUSBCamera(0)->getInfo().serialNumber;
    const kv::TConnectionDetails details = gateway->getCameraConnectionDetails(serial);
    EXPECT_EQ(details.endpointType, kv::USB);
    EXPECT_EQ(details.index, 0u);
    EXPECT_EQ(gateway->getCamera(details), gateway->getUSBCamera(0));
}

// A device that does not answer discovery is closed again and registers
// nothing; discovery never touches a device this process holds open.
TEST_F(UsbDiscovery, SilentDevicesAreClosedAndOpenDevicesLeftAlone)
{
    ftdi.usb3.control("add usb3:BrisaBC2020,serial=KV3OPEN");
    ftdi.usb3.control("add usb3:other,id=0x12345678,serial=OTHER3");
    ftdi.usb.control("add usb:Brisa,serial=FTMUTE1A,mute");
    ftdi.usb3.control("add usb3:Brisa,serial=KV3MUTE,mute");
    ASSERT_NE(discoverAndInitialize(), nullptr);
    ASSERT_EQ(ftdi.usb3.query("handles KV3OPEN"), 1);
    gateway->queryUSBCameras();
    EXPECT_EQ(gateway->getUSBCameraCount(), 1u);
    EXPECT_EQ(ftdi.usb3.query("cycles KV3OPEN"), 0);
    EXPECT_EQ(ftdi.usb3.query("handles KV3OPEN"), 1);
    EXPECT_EQ(ftdi.usb.query("handles FTMUTE1A"), 0);
    EXPECT_EQ(ftdi.usb3.query("handles KV3MUTE"), 0);
    // The open camera still answers.
    EXPECT_EQ(usbtest::settle(gateway->getUSBCamera(0)->queryStatus()).status, kv::IPromise::Complete);
}

// A device unplugged while discovery waits for its answer ends that discovery
// in bounded time, registers nothing, keeps no handle, and is found once it is
// back.
TEST_F(UsbDiscovery, UnplugDuringDiscoveryEndsItInBoundedTime)
{
    const struct Case {
        const char* name;
        usbtest::StandInLibrary usbtest::FtdiStandIn::*library;
        const char* entry;
        const char* serial;
    } cases[] = {
        {"USB", &usbtest::FtdiStandIn::usb, "add usb:Brisa,serial=FT8000KVA", "FT8000KVA"},
        {"USB3", &usbtest::FtdiStandIn::usb3, "add usb3:BrisaBC2020,serial=KV3008000", "KV3008000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        usbtest::StandInLibrary& lib = ftdi.*c.library;
        ftdi.usb.control("reset");
        ftdi.usb3.control("reset");
        lib.control(c.entry);
        lib.control(std::string("delay ") + c.serial + " 300");
        kv::IGateway* g = openGateway();
        auto discovery = std::async(std::launch::async, [g] { g->queryUSBCameras(); });
        ASSERT_TRUE(lib.waitFor(std::string("requests ") + c.serial + " " + std::to_string(kv::GetCameraInfo), 1));
        const auto unplugged = std::chrono::steady_clock::now();
        lib.control(std::string("unplug ") + c.serial);
        ASSERT_EQ(discovery.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_LT(std::chrono::steady_clock::now() - unplugged, std::chrono::seconds(3));
        EXPECT_EQ(gateway->getUSBCameraCount(), 0u);
        EXPECT_EQ(lib.query(std::string("handles ") + c.serial), 0);
        // Plugged in again, the device that never answered is tried again.
        lib.control(std::string("plug ") + c.serial);
        gateway->queryUSBCameras();
        EXPECT_EQ(gateway->getUSBCameraCount(), 1u);
        releaseGateway();
    }
}

} // namespace
