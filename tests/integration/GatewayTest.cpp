#include "support/CameraFixture.h"
#include "support/ChildProcess.h"
#include "PrivateNetwork.h"
#include "protocol/frame/UsbEndpoint.h"
#include "sensor/Sensor.h"
#include "transport/Usb3Comm.h"
#include "transport/UsbComm.h"

#include <kvapi/kvapi.h>

#include <gtest/gtest.h>

#include "unit/logging/WithinDeadline.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using namespace kv;
using kvtest::SimCamera;
using kvtest::noSensor;

namespace {

// Addresses of their own, away from those other suites use.
constexpr const char* c_first = "127.0.7.2";
constexpr const char* c_second = "127.0.7.3";

using GatewayDiscovery = kvtest::GatewayFixture;

} // namespace

TEST(GatewayLifetime, UseCountKeepsOneGatewayUntilTheLastDelete)
{
    logtest::TempHome home;
    kv::UDPController::get().setDiscoveryWindow(kvtest::c_shortDiscoveryMs);
    SimCamera sim(noSensor("Brisa", 21), c_first);

    IGateway* first = getGateway();
    IGateway* second = getGateway();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    first->queryNetCamera(c_first, 6363);
    ASSERT_EQ(first->getNetCameraCount(), 1u);

    // Pointers other than the live gateway change nothing.
    deleteGateway(nullptr);
    int other = 0;
    deleteGateway(reinterpret_cast<IGateway*>(&other));
    deleteGateway(first);
    // Still the same gateway, with the camera it found.
    IGateway* third = getGateway();
    EXPECT_EQ(third, first);
    EXPECT_EQ(third->getNetCameraCount(), 1u);
    deleteGateway(third);
    deleteGateway(second);

    // The count reached zero: a new gateway knows no camera.
    IGateway* fresh = getGateway();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->getNetCameraCount(), 0u);
    EXPECT_EQ(fresh->getCommProtocolVersion(), 20u);
    deleteGateway(fresh);
    kv::UDPController::get().setDiscoveryWindow(kv::UDPController::c_defaultDiscoveryWindowMs);
}

TEST_F(GatewayDiscovery, OneCameraIsFoundAndLookedUpByIndexAddressAndSerial)
{
    SimCamera sim(noSensor("Brisa", 21), c_first);
    const uint32_t serial = sim.camera->info().serialNumber;

    gateway->queryNetCamera(c_first, 6363);
    ASSERT_EQ(gateway->getNetCameraCount(), 1u);
    EXPECT_EQ(gateway->getUSBCameraCount(), 0u);

    ICamera* byIndex = gateway->getNetCamera(0u);
    ASSERT_NE(byIndex, nullptr);
    EXPECT_EQ(gateway->getNetCamera(1u), nullptr);
    EXPECT_EQ(gateway->getNetCamera(c_first, 6363u), byIndex);
    EXPECT_EQ(gateway->getNetCamera(c_first, 6364u), nullptr);
    EXPECT_EQ(gateway->getNetCamera(nullptr, 6363u), nullptr);

    const ICamera::Info info = byIndex->getInfo();
    EXPECT_EQ(info.serialNumber, serial);
    EXPECT_EQ(info.model, ICamera::Brisa);
    EXPECT_EQ(info.firmwareRevision, 21u);
    EXPECT_EQ(info.numberOfSensors, 0u);
    EXPECT_EQ(info.wifiFirmwareRevision, 0u); // discovery does not carry it over
    EXPECT_EQ(byIndex->getConnectionType(), Net);

    const TConnectionDetails details = gateway->getCameraConnectionDetails(serial);
    EXPECT_EQ(details.serialNumber, serial);
    EXPECT_EQ(details.endpointType, Net);
    EXPECT_EQ(details.index, 0u);
    EXPECT_EQ(gateway->getCamera(details), byIndex);

    const TConnectionDetails none = gateway->getCameraConnectionDetails(serial + 1);
    EXPECT_EQ(none.serialNumber, 0u);
    EXPECT_EQ(none.endpointType, InvalidEndpoint);
    TConnectionDetails unknown;
    unknown.serialNumber = serial + 1;
    EXPECT_EQ(gateway->getCamera(unknown), nullptr);

    releaseGateway();
    const std::string log = logText();
    EXPECT_NE(log.find("[] Adding: " + std::string(c_first)), std::string::npos) << log;
    EXPECT_NE(log.find("Querying UDP camera"), std::string::npos);
    EXPECT_NE(log.find("Initializing WiFi Camera"), std::string::npos);
}

TEST_F(GatewayDiscovery, CamerasAskedForByAddressAreRegisteredInTheOrderAsked)
{
    kvsim::CameraConfig second = noSensor("BrisaCMOS", 6);
    SimCamera a(noSensor("Brisa", 21), c_first);
    SimCamera b(second, c_second);

    // Only the camera at the address is registered, though both hear the
    // broadcast on its network.
    gateway->queryNetCamera(c_second, 6363);
    ASSERT_EQ(gateway->getNetCameraCount(), 1u);
    EXPECT_TRUE(a.camera->journal().waitForCount(GetCameraInfo, 1, std::chrono::seconds(5)));
    EXPECT_EQ(gateway->getNetCamera(c_first, 6363u), nullptr);

    gateway->queryNetCamera(c_first, 6363);
    ASSERT_EQ(gateway->getNetCameraCount(), 2u);
    EXPECT_EQ(gateway->getNetCamera(1u), gateway->getNetCamera(c_first, 6363u));
    ICamera* first = gateway->getNetCamera(c_first, 6363u);
    ICamera* other = gateway->getNetCamera(c_second, 6363u);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(other, nullptr);
    EXPECT_NE(first, other);
    EXPECT_EQ(first->getInfo().serialNumber, a.camera->info().serialNumber);
    EXPECT_EQ(other->getInfo().model, ICamera::BrisaCMOS);

    const TConnectionDetails details = gateway->getCameraConnectionDetails(b.camera->info().serialNumber);
    EXPECT_EQ(details.endpointType, Net);
    EXPECT_EQ(gateway->getNetCamera(static_cast<uint32_t>(details.index)), other);
}

TEST_F(GatewayDiscovery, SecondAnswerOfOneCameraRegistersNoSecondCamera)
{
    SimCamera sim(noSensor("Brisa", 21), c_first);
    gateway->queryNetCamera(c_first, 6363);
    ICamera* camera = gateway->getNetCamera(0u);
    ASSERT_NE(camera, nullptr);

    gateway->queryNetCamera(c_first, 6363);
    // Each query asks the camera itself and its network's broadcast.
    EXPECT_TRUE(sim.camera->journal().waitForCount(GetCameraInfo, 4, std::chrono::seconds(5)));
    EXPECT_EQ(gateway->getNetCameraCount(), 1u);
    EXPECT_EQ(gateway->getNetCamera(0u), camera);
}

// A camera that answers later than the discovery window, but within the wait
// for any answer, is found by its address. kvsim holds its answers back.
TEST_F(GatewayDiscovery, SlowCameraIsFoundByItsAddress)
{
    const auto kvsim = kvtest::startKvsim(KVSIM_EXECUTABLE, {"--model", "Brisa", "--delay", "1500"}, c_first);
    ASSERT_TRUE(kvsim);
    gateway->queryNetCamera(c_first, 6363);
    ASSERT_EQ(gateway->getNetCameraCount(), 1u);
    ICamera* camera = gateway->getNetCamera(c_first, 6363u);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->getInfo().model, ICamera::Brisa);
}

TEST_F(GatewayDiscovery, DebugControlSwitchesTheLog)
{
    auto* control = dynamic_cast<IDebugControl*>(gateway);
    ASSERT_NE(control, nullptr);
    EXPECT_TRUE(control->hasDebugSetting(IDebugControl::Enable));
    EXPECT_FALSE(control->hasDebugSetting(static_cast<IDebugControl::Setting>(1)));
    EXPECT_EQ(control->getDebugSetting(IDebugControl::Enable), 1); // logging.conf asked for level 5
    control->setDebugSetting(IDebugControl::Enable, 0);
    EXPECT_EQ(control->getDebugSetting(IDebugControl::Enable), 0);
    control->setDebugSetting(IDebugControl::Enable, 4);
    EXPECT_EQ(control->getDebugSetting(IDebugControl::Enable), 1);
    EXPECT_EQ(control->getDebugSetting(static_cast<IDebugControl::Setting>(7)), 0);
}

// Debug directories: one per camera, named by its serial text; the camera and each
// of its sensors get the gateway's debug settings.
TEST_F(GatewayDiscovery, DebugSettingsPrepareADirectoryPerCameraAndReachItsSensors)
{
    kvsim::CameraConfig config = kvsim::Presets::camera("BrisaBC455");
    SimCamera sim(config, c_first);
    ICamera* camera = discoverAndInitialize(c_first);
    ASSERT_NE(camera, nullptr);
    char serial[64] = {};
    size_t length = sizeof(serial);
    camera->getSerial(serial, length);
    const std::string name(serial, length);
    ASSERT_NE(name, "UNINITIALIZED");

    gateway->initFitsDebugSettings();

    bool found = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home().path()))
        found = found || (entry.is_directory() && entry.path().filename() == name);
    EXPECT_TRUE(found) << "no directory " << name << " under " << home().path();
    auto* impl = dynamic_cast<kv::Camera*>(camera);
    ASSERT_NE(impl, nullptr);
    auto* sensor = dynamic_cast<kv::Sensor*>(camera->getSensor(0));
    ASSERT_NE(sensor, nullptr);
    EXPECT_NE(sensor->getDebugSettings(), nullptr);
    EXPECT_EQ(sensor->getDebugSettings(), impl->getLogger());
}

// --- home folders the library cannot use ------------------------------------

namespace {

// A gateway found the camera at c_first: the library works without its files.
bool findsTheCamera()
{
    IGateway* gateway = getGateway();
    gateway->queryNetCamera(c_first, 6363);
    const bool found = gateway->getNetCameraCount() == 1;
    gateway->initFitsDebugSettings();
    deleteGateway(gateway);
    return found;
}

std::vector<std::string> entriesBelow(const std::string& root)
{
    std::vector<std::string> entries;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, error))
        entries.push_back(entry.path().string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

} // namespace

TEST(GatewayHome, UnusableHomeIsSaidOnceAndTheLibraryWorksWithoutItsFiles)
{
    struct Case {
        const char* name;
        // Prepares the scratch folder and returns the HOME to use.
        std::function<std::string(const std::string&)> home;
    };
    const Case cases[] = {
        {"device", [](const std::string&) { return std::string("/dev/null"); }},
        {"proc", [](const std::string&) { return std::string("/proc/self"); }},
        {"a file",
         [](const std::string& scratch) {
             logtest::writeFile(scratch + "/home", "a file");
             return scratch + "/home";
         }},
        {"longer than PATH_MAX", [](const std::string& scratch) { return scratch + "/" + std::string(PATH_MAX, 'h'); }},
        {"logs folder is a file",
         [](const std::string& scratch) {
             logtest::writeFile(scratch + "/.kvapi/logs", "a file");
             return scratch;
         }},
    };
    kv::UDPController::get().setDiscoveryWindow(kvtest::c_shortDiscoveryMs);
    SimCamera sim(noSensor("Brisa", 21), c_first);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logtest::TempHome scratch;
        ::setenv("HOME", c.home(scratch.path()).c_str(), 1);
        const auto before = entriesBelow(scratch.path());
        ::testing::internal::CaptureStderr();
        bool found = false;
        EXPECT_NO_THROW(found = findsTheCamera());
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(found);
        EXPECT_EQ(said.rfind("kvapi: ", 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(entriesBelow(scratch.path()), before);
    }
    kv::UDPController::get().setDiscoveryWindow(kv::UDPController::c_defaultDiscoveryWindowMs);
}

// FIFOs and symbolic links where the library's files belong. Each case runs in
// a forked child with a deadline: opening a FIFO waits for the other end for
// ever. The child never starts the log writer: the writer's registry lock may
// have been held by a thread of the parent at the fork.
TEST(GatewayHome, FilesThatAreNotFilesNeitherBlockNorAreCreated)
{
    struct Case {
        const char* name;
        const char* path;   // below HOME
        const char* target; // for a symbolic link, below HOME; null for a FIFO
        const char* level;  // logging.conf, when the case does not replace it
    };
    const std::string day = "/.kvapi/logs/" + logtest::utcDate() + ".log";
    const Case cases[] = {
        {"FIFO as logging.conf", "/.kvapi/logs/logging.conf", nullptr, nullptr},
        {"FIFO as net.yml", "/.kvapi/net.yml", nullptr, nullptr},
        {"FIFO as the day log", day.c_str(), nullptr, "logLevel = 2\n"},
        {"dangling link as logging.conf", "/.kvapi/logs/logging.conf", "/elsewhere.conf", nullptr},
        {"dangling link as the day log", day.c_str(), "/elsewhere.log", "logLevel = 2\n"},
    };
    kv::UDPController::get().setDiscoveryWindow(kvtest::c_shortDiscoveryMs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logtest::TempHome home;
        const std::string path = home.path() + c.path;
        std::filesystem::create_directories(home.logDir());
        if (c.level != nullptr)
            logtest::writeFile(home.logDir() + "logging.conf", c.level);
        if (c.target != nullptr)
            std::filesystem::create_symlink(home.path() + c.target, path);
        else
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

        // The camera starts in the child: a fork copies only the thread
        // that calls it, so the parent has no thread of its own to lose.
        const int status = logtest::exitStatusWithin([] {
            SimCamera sim(noSensor("Brisa", 21), c_first);
            return findsTheCamera() ? 0 : 1;
        });
        EXPECT_EQ(status, 0) << (status == logtest::c_stillRunning ? "blocked" : "");
        if (c.target != nullptr) {
            EXPECT_FALSE(std::filesystem::exists(home.path() + c.target));
            EXPECT_TRUE(std::filesystem::is_symlink(path));
        } else {
            EXPECT_TRUE(std::filesystem::is_fifo(path));
        }
    }
    kv::UDPController::get().setDiscoveryWindow(kv::UDPController::c_defaultDiscoveryWindowMs);
}

// --- full discovery: only inside a private network ------------------------

TEST_F(GatewayDiscovery, SilentCamerasAreRemovedByTheNextQuery)
{
    if (!kvtest::inPrivateNetwork()) {
        kvtest::runInPrivateNetwork();
        return;
    }
    SimCamera a(noSensor("Brisa", 21), c_first);
    SimCamera b(noSensor("BrisaCMOS", 6), c_second);
    SimCamera c(noSensor("MTC", 7), "127.0.7.4");
    gateway->queryNetCameras();
    ASSERT_EQ(gateway->getNetCameraCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        kvtest::shortenWaits(gateway->getNetCamera(i));
    }
    ICamera* survivor = gateway->getNetCamera("127.0.7.4", 6363u);

    // Two in a row fall silent: one pass removes both, the third stays.
    a.camera->faults().setSilent(true);
    b.camera->faults().setSilent(true);
    const auto start = std::chrono::steady_clock::now();
    gateway->queryNetCameras();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(gateway->getNetCameraCount(), 1u);
    EXPECT_EQ(gateway->getNetCamera(0u), survivor);
    EXPECT_EQ(gateway->getNetCamera(c_first, 6363u), nullptr);
    // Each remaining camera was checked once: one query of its identity per pass.
    EXPECT_EQ(c.camera->journal().count(GetCameraInfo), 3u);

    // A camera that answers again is registered anew.
    a.camera->faults().setSilent(false);
    gateway->queryNetCamera(nullptr, 0); // a full query, connection check included
    EXPECT_EQ(gateway->getNetCameraCount(), 2u);
    EXPECT_NE(gateway->getNetCamera(c_first, 6363u), nullptr);
}

// Without FTDI's libraries (the suite runs without the stand-ins on its path)
// USB discovery says so and finds nothing, and a camera's own transport
// refuses to open a device instead of calling a library that is not there.
TEST_F(GatewayDiscovery, WithoutFtdiLibrariesUsbFindsNothingAndNothingOpens)
{
    for (const char* name : {"libftd2xx.so", "libftd3xx.so"}) {
        if (void* present = dlopen(name, RTLD_NOW | RTLD_LOCAL)) {
            dlclose(present);
            GTEST_SKIP() << name << " is installed on this machine";
        }
    }
    gateway->queryUSBCameras();
    EXPECT_EQ(gateway->getUSBCameraCount(), 0u);

    kv::UsbComm usb(nullptr);
    kv::Usb3Comm usb3(nullptr);
    EXPECT_FALSE(usb.isEnabled());
    EXPECT_FALSE(usb3.isEnabled());
    auto endpoint = std::make_shared<kv::UsbEndpoint>(0, 0, kv::UsbEndpoint::noHandle(), "FT1234XYA");
    EXPECT_THROW(usb.openDevice(endpoint), std::runtime_error);
    endpoint->setType(kv::USB3);
    EXPECT_THROW(usb3.openDevice(endpoint), std::runtime_error);
    EXPECT_FALSE(endpoint->getIsInitialized());
    unsigned char bytes[12] = {};
    size_t length = sizeof bytes;
    EXPECT_THROW(usb3.readRaw(endpoint, bytes, length), std::runtime_error);

    releaseGateway();
    const std::string log = logText();
    EXPECT_NE(log.find("FTD2XX library not loaded"), std::string::npos);
    EXPECT_NE(log.find("FTD3XX library not loaded"), std::string::npos);
}
