// net.yml read at the gateway's construction: the SetNetworkConfig broadcasts
// it makes, inside a private network namespace only.
#include "support/CameraFixture.h"
#include "LoopbackPeer.h"
#include "PrivateNetwork.h"
#include "UdpClient.h"

#include "gateway/NetworkManager.h"
#include "protocol/frame/NetEndpoint.h"
#include "unit/protocol/HexBytes.h"

#include <kvapi/kvapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

using namespace kv;
using kvtest::SimCamera;

namespace {

// The virtual camera starts on c_camera; the net.yml files assign c_assigned to it by serial, and
// the tests check that it moves there.
constexpr const char* c_camera = "127.0.7.22";
constexpr const char* c_assigned = "127.0.7.30";

// A camera that hears broadcasts to every network, as the frames are sent.

class NetworkConfigFile : public ::testing::Test {
protected:
    // Outside a private network SetUp builds nothing: IN_PRIVATE_NETWORK in each test body then
    // reruns the test inside one and returns, so the camera and server are only needed in that
    // inner run.
    void SetUp() override
    {
        if (!kvtest::inPrivateNetwork()) {
            return;
        }
        kvsim::CameraConfig config = kvsim::Presets::camera("Brisa");
        camera = std::make_shared<kvsim::VirtualCamera>(config);
        server = std::make_unique<kvsim::SimServer>(camera, c_camera);
        server->setBroadcastAddress("255.255.255.255");
        server->start();
        // The test files name this camera by the serial it reports, so an empty serial would leave
        // the configuration without it.
        serial = camera->serialText();
        ASSERT_FALSE(serial.empty());
    }

    void writeConfig(const std::string& text)
    {
        // net.yml goes under the temporary home's .kvapi directory, where getGateway reads it at
        // construction. The logging configuration is written next to the log file that logText
        // reads, so the gateway's messages can be checked.
        logtest::writeFile(home.path() + "/.kvapi/net.yml", text);
        logtest::writeFile(home.logDir() + "logging.conf", "logLevel = 2\n");
    }

    // Sends a frame no camera takes and waits until the camera has heard it;
    // the frames sent before it arrived on the same socket first. Returns
    // how many configuration frames came before it.
    size_t framesBeforeMarker()
    {
        // The marker is built with the same makeBody and makeFrame as the gateway's frames, so the
        // camera journals it under SetNetworkConfig together with them.
        NetworkManager::Device marker;
        marker.serialNumber = "MARKER";
        marker.macAddress = "00:00:00:00:00:00";
        const auto frame = NetworkManager::makeFrame(NetworkManager::makeBody(marker), V1None);
        UDPComm comm;
        EXPECT_TRUE(comm.writeRawUnbound(frame.data(), frame.size(),
                                         std::make_shared<NetEndpoint>("255.255.255.255", 6363, 0),
                                         kvtest::ipv4("127.0.0.1")));
        // Only a frame equal in length and every byte counts as the marker, so a configuration
        // frame is never taken for it.
        const auto isMarker = [&frame](const kvsim::JournalEntry& entry) {
            return entry.bytes->length == frame.size() && std::memcmp(entry.bytes->data, frame.data(), frame.size()) == 0;
        };
        size_t before = 0;
        // waitFor repeats the scan until the marker shows up. The count is reset on each pass so
        // earlier passes add nothing; for example, two configuration frames and then the marker
        // give 2.
        EXPECT_TRUE(kvtest::waitFor([&] {
            before = 0;
            for (const auto& entry : camera->journal().entries(SetNetworkConfig)) {
                if (isMarker(entry)) {
                    return true;
                }
                ++before;
            }
            return false;
        }));
        return before;
    }

    // The log file is named by the current UTC date inside the home's log directory.
    std::string logText() const { return logtest::readFile(home.logDir() + logtest::utcDate() + ".log"); }

    logtest::TempHome home;
    kvsim::VirtualCameraPtr camera;
    std::unique_ptr<kvsim::SimServer> server;
    std::string serial;
};

// IN_PRIVATE_NETWORK goes first in a test body. Outside the private network it hands `extra` to
// runInPrivateNetwork, which reruns the test there, and returns. Inside, it does nothing and the
// test goes on; any code placed before it would run in both runs.
#define IN_PRIVATE_NETWORK(extra)                                                                                      \
    if (!kvtest::inPrivateNetwork()) {                                                                                 \
        kvtest::runInPrivateNetwork(extra);                                                                            \
        return;                                                                                                        \
    }

} // namespace

TEST_F(NetworkConfigFile, NamedCameraTakesTheAddressFromEveryInterface)
{
    IN_PRIVATE_NETWORK("127.0.0.9");
    writeConfig("gateway: 127.0.0.1\n"
                "subnet_mask: 255.0.0.0\n"
                "devices:\n"
                "  - serial: " + serial + "\n"
                "    ip: " + c_assigned + "\n"
                "    mac: 00:11:22:33:44:55\n"
                "  - serial: OTHER-1\n"
                "    ip: 127.0.7.31\n"
                "    mac: 00:11:22:33:44:56\n"
                "    gateway: 192.0.2.1\n");
    // Building the gateway reads net.yml and broadcasts the frames; the marker that follows counts
    // them.
    IGateway* gateway = getGateway();
    ASSERT_NE(gateway, nullptr);
    // Two interfaces: the camera's frame twice; the other camera's gateway is no host address.
    EXPECT_EQ(framesBeforeMarker(), 2u);
    // The assignment joins the device entry's MAC with the root gateway and subnet mask from the
    // file.
    const auto assignment = camera->networkAssignment();
    ASSERT_TRUE(assignment.has_value());
    EXPECT_EQ(assignment->mac, (std::array<uint8_t, 6>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}));
    EXPECT_EQ(assignment->gateway, (std::array<uint8_t, 4>{127, 0, 0, 1}));
    EXPECT_EQ(assignment->subnetMask, (std::array<uint8_t, 4>{255, 0, 0, 0}));
    // The server moves its socket only after it handles the frame, so the test waits for the new
    // address.
    ASSERT_TRUE(kvtest::waitFor([&] { return server->address() == c_assigned; }));

    // The camera answers from its new address.
    UdpClient client("127.0.0.1", 0);
    // The answer's source shows the camera now answers from c_assigned on port 6363.
    client.send(hexbytes::fromHex("a5 00 00 00 00 00 00 00 00"), c_assigned, 6363);
    const auto answer = client.receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->source, std::string(c_assigned) + ":6363");

    deleteGateway(gateway);
    // The invalid gateway of the second device was logged when the file was read at the gateway's
    // construction.
    EXPECT_NE(logText().find("[ERROR] Network Config: Gateway IP address is not valid '192.0.2.1'"),
              std::string::npos)
        << logText();
}

TEST_F(NetworkConfigFile, FilesThatSendNothing)
{
    IN_PRIVATE_NETWORK(nullptr);
    struct Case {
        const char* name;
        std::string text;
        const char* logged;
    };
    // "only a root gateway" names no device; "no gateway anywhere" has a device that gets no
    // gateway from anywhere; "port is text" makes loading fail. A null `logged` means no log text
    // is checked.
    const Case cases[] = {
        {"only a root gateway", "gateway: 127.0.0.1\n", nullptr},
        {"no gateway anywhere",
         "devices:\n  - {serial: " + serial + ", ip: " + c_assigned + ", mac: '00:11:22:33:44:55'}\n",
         "Network Config: Gateway IP address is not valid ''"},
        {"port is text",
         "gateway: 127.0.0.1\ndevices:\n  - {serial: " + serial + ", ip: " + c_assigned +
             ", mac: '00:11:22:33:44:55', port: abc}\n",
         "[DEBUG] Failed to load network config: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The journal is cleared so that framesBeforeMarker counts only the frames of this case.
        camera->journal().clear();
        writeConfig(c.text);
        IGateway* gateway = getGateway();
        ASSERT_NE(gateway, nullptr);
        EXPECT_EQ(framesBeforeMarker(), 0u);
        deleteGateway(gateway);
        if (c.logged != nullptr) {
            EXPECT_NE(logText().find(c.logged), std::string::npos) << logText();
        }
    }
    // None of the three files led the camera to record an assignment.
    EXPECT_FALSE(camera->networkAssignment().has_value());
}

TEST_F(NetworkConfigFile, ShortMacAddressReachesTheApplication)
{
    IN_PRIVATE_NETWORK(nullptr);
    writeConfig("gateway: 127.0.0.1\n"
                "devices:\n"
                "  - {serial: FIRST-1, ip: 127.0.7.40, mac: '00:11:22:33:44:55'}\n"
                "  - {serial: " + serial + ", ip: " + c_assigned + ", mac: '00:11:22'}\n");
    // The short MAC makes getGateway throw, but the device listed before it had already been
    // broadcast, as the marker count shows.
    EXPECT_THROW(getGateway(), std::invalid_argument);
    // The camera before the bad one was sent; the named camera got nothing.
    EXPECT_EQ(framesBeforeMarker(), 1u);
    EXPECT_FALSE(camera->networkAssignment().has_value());

    // Nothing was kept: with the file mended a gateway starts.
    writeConfig("gateway: 127.0.0.1\n");
    IGateway* gateway = getGateway();
    ASSERT_NE(gateway, nullptr);
    // The mended file names no devices, so the new gateway has no network cameras.
    EXPECT_EQ(gateway->getNetCameraCount(), 0u);
    deleteGateway(gateway);
}

TEST(NetworkConfigHome, WithoutHomeTheFileIsReadFromTheWorkingDirectory)
{
    IN_PRIVATE_NETWORK(nullptr);
    logtest::TempHome home;
    kvsim::CameraConfig config = kvsim::Presets::camera("Brisa");
    auto camera = std::make_shared<kvsim::VirtualCamera>(config);
    kvsim::SimServer server(camera, c_camera);
    server.setBroadcastAddress("255.255.255.255");
    server.start();
    logtest::writeFile(home.path() + "/net.yml",
                       "gateway: 127.0.0.1\ndevices:\n  - {serial: " + camera->serialText() + ", ip: " + c_assigned +
                           ", mac: '00:11:22:33:44:55'}\n");
    // The working directory is restored right after getGateway and before any ASSERT, so a failed
    // check cannot leave the process in the temporary home.
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(home.path());
    ::unsetenv("HOME");
    IGateway* gateway = getGateway();
    std::filesystem::current_path(previous);
    ASSERT_NE(gateway, nullptr);
    // The frame reaches the camera asynchronously after the gateway broadcasts it, so the test
    // polls for the assignment.
    EXPECT_TRUE(kvtest::waitFor([&] { return camera->networkAssignment().has_value(); }));
    deleteGateway(gateway);
}

TEST(VirtualCameraNetworkConfig, NamedCameraAnswersFromTheAssignedAddress)
{
    // Unicast to the camera itself: no broadcast, so no private network needed.
    auto camera = std::make_shared<kvsim::VirtualCamera>(kvsim::Presets::camera("Brisa"));
    kvsim::SimServer server(camera, "127.0.7.50");
    server.start();
    NetworkManager::Device device;
    device.serialNumber = camera->serialText();
    device.macAddress = "00:11:22:33:44:55";
    device.ipAddress = "127.0.7.51";
    device.gateway = "127.0.0.1";
    device.subnet = "255.0.0.0";
    const auto frame = NetworkManager::makeFrame(NetworkManager::makeBody(device), V1None);
    // Port 0 lets the client take any free port on 127.0.0.1.
    UdpClient client("127.0.0.1", 0);

    // A frame naming another camera is heard and ignored.
    NetworkManager::Device other = device;
    other.serialNumber = "BR694M-00000001";
    const auto foreign = NetworkManager::makeFrame(NetworkManager::makeBody(other), V1None);
    client.send(IOBuffer::newBuffer(reinterpret_cast<const char*>(foreign.data()), foreign.size()), "127.0.7.50");
    // The test waits until the foreign frame has been journaled; otherwise the unchanged address
    // would prove nothing, since the frame might not have arrived yet.
    ASSERT_TRUE(camera->journal().waitForCount(SetNetworkConfig, 1, std::chrono::seconds(2)));
    EXPECT_FALSE(camera->networkAssignment().has_value());
    EXPECT_EQ(server.address(), "127.0.7.50");

    client.send(IOBuffer::newBuffer(reinterpret_cast<const char*>(frame.data()), frame.size()), "127.0.7.50");
    ASSERT_TRUE(kvtest::waitFor([&] { return server.address() == "127.0.7.51"; }));
    // The test sends to port 6363 on the new address; its answer comes back from 127.0.7.51.
    client.send(hexbytes::fromHex("a5 00 00 00 00 00 00 00 00"), "127.0.7.51", 6363);
    const auto answer = client.receive();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->source, "127.0.7.51:6363");
    // The old address is free again.
    kvtest::LoopbackPeer old("127.0.7.50", 6363);
    EXPECT_TRUE(old.ok());
}

TEST(VirtualCameraNetworkConfig, AddressesItWouldRefuseAtStartAreNotTaken)
{
    // A port of its own: the camera's address is the only thing that may move.
    auto camera = std::make_shared<kvsim::VirtualCamera>(kvsim::Presets::camera("Brisa"));
    // Port 0 lets the system pick a port; server.port() reads it after start.
    kvsim::SimServer server(camera, "127.0.7.52", 0);
    server.start();
    const uint16_t port = server.port();
    const std::string where = "127.0.7.52:" + std::to_string(port);
    UdpClient client("127.0.0.1", 0);
    // Each address is first shown to be one a SimServer refuses at start, then sent to the running
    // camera in a configuration frame.
    for (const char* refused : {"127.0.0.1", "0.0.0.0", "224.0.0.1"}) {
        SCOPED_TRACE(refused);
        kvsim::SimServer other(std::make_shared<kvsim::VirtualCamera>(kvsim::Presets::camera("Brisa")), refused, 0);
        EXPECT_THROW(other.start(), std::runtime_error);

        NetworkManager::Device device;
        device.serialNumber = camera->serialText();
        device.macAddress = "00:11:22:33:44:55";
        device.ipAddress = refused;
        device.gateway = "127.0.0.1";
        device.subnet = "255.0.0.0";
        const auto frame = NetworkManager::makeFrame(NetworkManager::makeBody(device), V1None);
        client.send(IOBuffer::newBuffer(reinterpret_cast<const char*>(frame.data()), frame.size()), "127.0.7.52",
                    port);
        // One server thread takes datagrams in order: the answer to the next
        // request comes after the frame was dealt with.
        client.send(hexbytes::fromHex("a5 00 00 00 00 00 00 00 00"), "127.0.7.52", port);
        const auto answer = client.receive();
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(answer->source, where);
        EXPECT_EQ(server.address(), "127.0.7.52");
    }
    // The camera still records an assignment, even though its address never moved.
    EXPECT_TRUE(camera->networkAssignment().has_value());
}
