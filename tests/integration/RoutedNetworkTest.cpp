// A camera on a network the host reaches only through a route, found by its
// address: by the library, and by kvcam as a person would run it.
#if defined(KVCAM_EXECUTABLE) && defined(KVSIM_EXECUTABLE)

#include "support/CameraFixture.h"
#include "support/ChildProcess.h"
#include "integration/PrivateNetwork.h"

#include <kvapi/kvapi.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using kvtest::ChildProcess;

constexpr const char* c_camera = "10.88.0.5";

// The program's path, from PATH or the system's own folders; empty when none holds it.
std::string findProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream folders(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':'))
        if (!folder.empty() && ::access((folder + "/" + name).c_str(), X_OK) == 0)
            return folder + "/" + name;
    return "";
}

std::string networkOf(const std::string& pid)
{
    struct stat info {};
    const std::string path = "/proc/" + pid + "/ns/net";
    return ::stat(path.c_str(), &info) == 0 ? std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) : "";
}

// A network namespace beside the test's, joined to it by a veth pair: the
// test's end is 10.77.0.1/24, the far end 10.77.0.2/24 and also holds the
// camera's network, 10.88.0.0/24, which the test reaches by a route through
// 10.77.0.2. Neither network is a local network of the other side.
class FarNetwork {
public:
    FarNetwork() { m_problem = build(); }

    // Why the network could not be made; empty when it stands.
    const std::string& problem() const { return m_problem; }

    // kvsim answering on the camera's address in the far network.
    std::unique_ptr<ChildProcess> startCamera(const std::string& model)
    {
        return kvtest::startKvsim(m_nsenter, {"--net=" + m_namespace, KVSIM_EXECUTABLE, "--model", model}, c_camera);
    }

private:
    // Empty when it went well, else what the command said.
    static std::string run(const std::string& program, const std::vector<std::string>& arguments)
    {
        ChildProcess child(program, arguments);
        const int status = child.wait(10s);
        if (status == 0)
            return "";
        std::string line = program;
        for (const auto& argument : arguments)
            line += " " + argument;
        return line + " ended with " + std::to_string(status) + ": " + child.err() + child.out();
    }

    std::string build()
    {
        const std::string ip = findProgram("ip");
        m_nsenter = findProgram("nsenter");
        const std::string unshare = findProgram("unshare");
        if (ip.empty() || m_nsenter.empty() || unshare.empty())
            return "a routed network needs ip (iproute2), nsenter and unshare (util-linux)";

        // A process that holds the far network while the test runs.
        m_holder = std::make_unique<ChildProcess>(unshare, std::vector<std::string>{"--net", "sleep", "3600"});
        const std::string pid = std::to_string(m_holder->pid());
        const std::string ours = networkOf("self");
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (networkOf(pid) == ours || networkOf(pid).empty()) {
            if (m_holder->wait(0ms) >= 0 || std::chrono::steady_clock::now() >= deadline)
                return "no second network namespace can be made here: " + m_holder->err();
            ::usleep(1000);
        }
        m_namespace = "/proc/" + pid + "/ns/net";

        struct Step {
            bool far; // run in the far network
            std::vector<std::string> arguments;
        };
        const Step steps[] = {
            {false, {"link", "add", "kvnear", "type", "veth", "peer", "name", "kvfar", "netns", pid}},
            {false, {"addr", "add", "10.77.0.1/24", "dev", "kvnear"}},
            {false, {"link", "set", "kvnear", "up"}},
            {true, {"addr", "add", "10.77.0.2/24", "dev", "kvfar"}},
            {true, {"addr", "add", "10.88.0.5/24", "dev", "kvfar"}},
            {true, {"link", "set", "kvfar", "up"}},
            {false, {"route", "add", "10.88.0.0/24", "via", "10.77.0.2"}},
        };
        for (const Step& step : steps) {
            std::vector<std::string> arguments = step.arguments;
            std::string program = ip;
            if (step.far) {
                arguments.insert(arguments.begin(), {"--net=" + m_namespace, ip});
                program = m_nsenter;
            }
            if (std::string failed = run(program, arguments); !failed.empty())
                return "the routed network cannot be made here: " + failed;
        }
        return "";
    }

    std::string m_problem;
    std::string m_nsenter;
    std::string m_namespace;
    std::unique_ptr<ChildProcess> m_holder;
};

// The library's query for the camera's address finds it and nothing else;
// the camera then works like any other.
void libraryFindsTheCamera()
{
    kv::IGateway* gateway = getGateway();
    ASSERT_NE(gateway, nullptr);
    gateway->queryNetCamera(c_camera, 6363);
    EXPECT_EQ(gateway->getNetCameraCount(), 1u);
    kv::ICamera* camera = gateway->getNetCamera(c_camera, 6363u);
    if (camera != nullptr) {
        EXPECT_EQ(camera->getInfo().model, kv::ICamera::BrisaBC455);
        EXPECT_TRUE(camera->initialize());
        EXPECT_EQ(kvtest::settle(camera->queryStatus()), kv::IPromise::Complete);
    } else {
        ADD_FAILURE() << "no camera at " << c_camera;
    }
    deleteGateway(gateway);
}

// A camera on no local network, reached through a route, is found by its
// address: by the library, and by kvcam run as a person would.
TEST(RoutedNetwork, CameraBehindARouteIsFoundByItsAddress)
{
    if (!kvtest::inPrivateNetwork()) {
        kvtest::runInPrivateNetwork();
        return;
    }
    std::string problem;
    {
        FarNetwork far;
        problem = far.problem();
        if (problem.empty()) {
            const auto kvsim = far.startCamera("BrisaBC455");
            ASSERT_TRUE(kvsim);
            logtest::TempHome home;
            libraryFindsTheCamera();

            ChildProcess kvcam(KVCAM_EXECUTABLE, {"--address", c_camera, "status"}, home.path());
            EXPECT_EQ(kvcam.wait(30s), 0) << kvcam.out() << kvcam.err();
            EXPECT_NE(kvcam.out().find("Sensor 0:"), std::string::npos) << kvcam.out() << kvcam.err();
        }
    }
    if (!problem.empty())
        kvtest::skipInPrivateNetwork(problem);
}

} // namespace

#endif
