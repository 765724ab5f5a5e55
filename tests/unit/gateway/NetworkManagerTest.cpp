/*
 * Tests both sides of NetworkManager. In one, a device's MAC, addresses and serial become a
 * fixed-size configuration frame. In the other, a YAML file of devices is read, with each device
 * inheriting the root gateway and subnet. Parse errors are seen only through isValid and a DEBUG
 * log line. File tests write the text into a temporary home, build a manager on it, then read back
 * the devices and the finished log.
 */
#include "gateway/NetworkManager.h"
#include "logging/Logger.h"
#include "transport/UDPComm.h"
#include "unit/logging/LogFiles.h"
#include "unit/logging/WithinDeadline.h"
#include "unit/protocol/HexBytes.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>
#include <string>

using namespace kv;

namespace {

// Wraps the body in a frame with V1None and renders it as hex, for comparison with a hand-written
// dump.
std::string frameHex(const NetworkManager::Device& device)
{
    const auto frame = NetworkManager::makeFrame(NetworkManager::makeBody(device), V1None);
    return hexbytes::toHex(IOBuffer::newBuffer(reinterpret_cast<const char*>(frame.data()), frame.size()));
}

// Reads the file the way the gateway does; the transport only sends, and
// nothing is sent here.
struct Parsed {
    // The file is written before the manager is built, since its constructor does the reading. Log
    // level 2 keeps DEBUG lines, where load failures appear.
    explicit Parsed(const std::string& text)
    {
        logtest::writeFile(home.path() + "/net.yml", text);
        logger = logtest::startLog(home.logDir(), 2); // DEBUG and above
        manager = std::make_unique<NetworkManager>(home.path() + "/net.yml", comm, logger);
    }
    // Finishes the log and returns its text; call it only after the manager has read the file.
    std::string log() { return logtest::finish(*logger); }

    logtest::TempHome home;
    UDPComm comm;
    KVAPILoggerPtr logger;
    std::unique_ptr<NetworkManager> manager;
};

} // namespace

TEST(NetworkConfigFrame, SixtyBytesWithTheSerialCutTo32)
{
    NetworkManager::Device device;
    // Only the first 32 of the 40 characters reach the frame: A to Z, then 0 to 5.
    device.serialNumber = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789wxyz"; // 40 characters
    device.macAddress = "00-1a-2B-3c-4D-5e";
    device.ipAddress = "192.168.42.10";
    device.gateway = "192.168.42.1";
    device.subnet = "255.255.255.0";
    // After the nine-byte header come the MAC, then IP, gateway and subnet at 4 bytes each, then
    // the 32-byte serial. MAC hex digits are accepted in either case.
    EXPECT_EQ(frameHex(device),
              "a5 31 00 00 00 32 00 00 00 "
              "00 1a 2b 3c 4d 5e c0 a8 2a 0a c0 a8 2a 01 ff ff ff 00 "
              "41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 51 52 53 54 55 56 57 58 59 5a 30 31 32 33 34 35 "
              "00");

    // A text that is no address gives all bits set; a short serial is zero-filled.
    device.serialNumber = "BR";
    // "camera" and the empty subnet are not addresses, so each becomes ff ff ff ff. The pair "zz"
    // gives 00, and the gateway keeps its earlier value.
    device.ipAddress = "camera";
    device.subnet = "";
    device.macAddress = "zz:01:02:03:04:05";
    EXPECT_EQ(frameHex(device),
              "a5 31 00 00 00 32 00 00 00 "
              "00 01 02 03 04 05 ff ff ff ff c0 a8 2a 01 ff ff ff ff "
              "42 52 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
              "00");
}

TEST(NetworkConfigFrame, ShortMacAddressIsRefused)
{
    NetworkManager::Device device;
    // One hex digit short, so makeBody throws invalid_argument before building any body.
    device.macAddress = "00:11:22:33:44:5";
    try {
        NetworkManager::makeBody(device);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Expected MAC address string to be 18 bytes long. e.g. '00:00:00:00:00:00'");
    }
}

TEST(NetworkConfigFile, ReadsDevicesWithTheirDefaults)
{
    // The first device takes the root gateway and subnet and the default port 6363. The second
    // device's own port, gateway and subnet override them.
    Parsed parsed("gateway: 10.1.1.1\n"
                  "subnet_mask: 255.0.0.0\n"
                  "devices:\n"
                  "  - serial: BR694M-24011542\n"
                  "    ip: 10.1.1.20\n"
                  "    mac: 00:11:22:33:44:55\n"
                  "  - serial: BC455M-000123-07\n"
                  "    ip: 10.2.2.20\n"
                  "    mac: 00:11:22:33:44:56\n"
                  "    port: 7000\n"
                  "    gateway: 10.2.2.1\n"
                  "    subnet_mask: 255.255.0.0\n");
    ASSERT_TRUE(parsed.manager->isValid());
    const auto& devices = parsed.manager->getDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].serialNumber, "BR694M-24011542");
    EXPECT_EQ(devices[0].gateway, "10.1.1.1");
    EXPECT_EQ(devices[0].subnet, "255.0.0.0");
    EXPECT_EQ(devices[0].listeningPort, 6363);
    EXPECT_EQ(devices[1].gateway, "10.2.2.1");
    EXPECT_EQ(devices[1].subnet, "255.255.0.0");
    EXPECT_EQ(devices[1].listeningPort, 7000);
}

TEST(NetworkConfigFile, ValidityOfFiles)
{
    struct Case {
        const char* name;
        const char* text;
        bool valid;
        size_t devices;
    };
    // An empty file, or one with no devices, is valid with no devices. One bad device (a text
    // port, a port above 65535, a missing mac) makes the whole file invalid, and no device is
    // kept.
    const Case cases[] = {
        {"only a root gateway", "gateway: 127.0.0.1\n", true, 0},
        {"empty file", "", true, 0},
        {"no gateway anywhere", "devices:\n  - {serial: A, ip: 1.2.3.4, mac: '00:11:22:33:44:55'}\n", true, 1},
        {"port is text", "devices:\n  - {serial: A, ip: 1.2.3.4, mac: '00:11:22:33:44:55', port: abc}\n", false, 0},
        {"port too large", "devices:\n  - {serial: A, ip: 1.2.3.4, mac: '00:11:22:33:44:55', port: 70000}\n", false,
         0},
        {"missing mac", "devices:\n  - {serial: A, ip: 1.2.3.4}\n", false, 0},
        {"devices not a list", "devices: 3\n", false, 0},
        {"syntax error", "devices: [\n", false, 0},
        {"root not a mapping", "- a\n- b\n", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parsed parsed(c.text);
        EXPECT_EQ(parsed.manager->isValid(), c.valid);
        EXPECT_EQ(parsed.manager->getDevices().size(), c.devices);
        const std::string log = parsed.log();
        // The DEBUG failure line must appear exactly when the file is invalid.
        EXPECT_EQ(log.find("[DEBUG] Failed to load network config: ") != std::string::npos, !c.valid) << log;
    }
}

TEST(NetworkConfigFile, OnlyARegularFileOfBoundedSizeIsRead)
{
    // In a child with a deadline: opening a FIFO for reading waits for a writer for ever.
    {
        logtest::TempHome home;
        const std::string path = home.path() + "/net.yml";
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        // The child exits 0 when the manager rejects the FIFO; a hang would overrun the deadline
        // instead.
        EXPECT_EQ(logtest::exitStatusWithin([&] {
                      UDPComm comm;
                      NetworkManager manager(path, comm, nullptr);
                      return manager.isValid() ? 1 : 0;
                  }),
                  0);
    }
    // A valid document, only far longer than any host's list of cameras.
    Parsed large("gateway: 127.0.0.1\n" + std::string(NetworkManager::c_maxFileBytes, '#') + "\n");
    EXPECT_FALSE(large.manager->isValid());
    EXPECT_NE(large.log().find("[DEBUG] Failed to load network config: "), std::string::npos);

    // A missing file is no error and is not logged.
    logtest::TempHome home;
    UDPComm comm;
    auto logger = logtest::startLog(home.logDir(), 2);
    // No file was written at this path, so the manager stays invalid.
    NetworkManager missing(home.path() + "/net.yml", comm, logger);
    EXPECT_FALSE(missing.isValid());
    EXPECT_EQ(logtest::finish(*logger).find("network config"), std::string::npos);
}
