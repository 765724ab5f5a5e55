#pragma once

// Virtual cameras on their own loopback addresses, a fresh home per test and
// the gateway of the public interface: several cameras for the camera and
// gateway tests (GatewayFixture), one camera with its sensor for the sensor,
// download and video tests (CameraFixture).

#include <kvapi/kvapi.h>

#include "camera/Camera.h"
#include "firmware/Presets.h"
#include "firmware/VirtualCamera.h"
#include "transport/UDPComm.h"
#include "transport/UDPController.h"
#include "udp/SimServer.h"
#include "unit/logging/LogFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kvtest {

// Short waits for exchanges with cameras that are meant to stay silent; the
// answers of live cameras on loopback take microseconds.
constexpr int c_shortResponseMs = 100;
constexpr int c_shortDiscoveryMs = 200;

// A preset with no sensor: sensor set-up is not part of these tests.
inline kvsim::CameraConfig noSensor(const std::string& preset, uint16_t firmware)
{
    kvsim::CameraConfig config = kvsim::Presets::camera(preset);
    config.sensors.clear();
    config.firmwareRevision = firmware;
    return config;
}

struct SimCamera {
    SimCamera(const kvsim::CameraConfig& config, const std::string& address)
        : camera(std::make_shared<kvsim::VirtualCamera>(config)), server(camera, address)
    {
        server.start();
    }
    kvsim::VirtualCameraPtr camera;
    kvsim::SimServer server;
};

// The library's transport of a camera handed out through the public interface:
// only to shorten its waits.
inline void shortenWaits(kv::ICamera* camera, int ms = c_shortResponseMs)
{
    auto* impl = dynamic_cast<kv::Camera*>(camera);
    ASSERT_NE(impl, nullptr);
    const auto comm = std::dynamic_pointer_cast<kv::UDPComm>(impl->getComm());
    ASSERT_TRUE(comm);
    comm->setResponseTimeout(ms);
}

// Waits on a promise the application got and releases it.
inline kv::IPromise::Status settle(kv::IPromisePtr promise, std::string* error = nullptr,
                                   kv::EStatusCode* code = nullptr)
{
    if (promise == nullptr) {
        return kv::IPromise::InvalidFuture;
    }
    const kv::IPromise::Status status = promise->wait();
    if (error != nullptr) {
        char text[256] = {};
        size_t length = sizeof(text);
        promise->getLastError(text, length);
        error->assign(text, length);
    }
    if (code != nullptr) {
        *code = promise->getAPIStatusCode();
    }
    promise->release();
    return status;
}

// A fresh home (log at level 2: DEBUG and above), a short discovery window and the gateway.
class GatewayFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        logtest::writeFile(m_home.logDir() + "logging.conf", "logLevel = 2\n");
        kv::UDPController::get().setDiscoveryWindow(c_shortDiscoveryMs);
        gateway = getGateway();
        ASSERT_NE(gateway, nullptr);
    }
    void TearDown() override
    {
        releaseGateway();
        kv::UDPController::get().setDiscoveryWindow(kv::UDPController::c_defaultDiscoveryWindowMs);
    }

    // Destroys the gateway (the log is complete afterwards).
    void releaseGateway()
    {
        if (gateway != nullptr) {
            deleteGateway(gateway);
            gateway = nullptr;
        }
    }

    // The day's log, read after releaseGateway().
    std::string logText() const { return logtest::readFile(m_home.logDir() + logtest::utcDate() + ".log"); }
    const logtest::TempHome& home() const { return m_home; }

    // One camera found by address and initialised.
    kv::ICamera* discoverAndInitialize(const char* address)
    {
        gateway->queryNetCamera(address, 6363);
        kv::ICamera* camera = gateway->getNetCamera(address, 6363);
        EXPECT_NE(camera, nullptr);
        if (camera != nullptr) {
            EXPECT_TRUE(camera->initialize());
        }
        return camera;
    }

    kv::IGateway* gateway = nullptr;

private:
    logtest::TempHome m_home;
};

// One virtual camera on `c_cameraAddress`, found through the gateway of the
// public interface and initialised, with its first sensor and a fresh home.
// start() and stop() may follow each other within a test. `Base` is
// ::testing::Test or a ::testing::TestWithParam.
template <class Base = ::testing::Test>
class CameraFixtureOf : public Base {
protected:
    static constexpr const char* c_cameraAddress = "127.0.0.2";

    void start(const kvsim::CameraConfig& config)
    {
        m_sim = std::make_shared<kvsim::VirtualCamera>(config);
        m_server = std::make_unique<kvsim::SimServer>(m_sim, c_cameraAddress);
        m_server->start();
        m_gateway = getGateway();
        ASSERT_NE(m_gateway, nullptr);
        m_gateway->queryNetCamera(c_cameraAddress, kvsim::SimServer::c_defaultPort);
        m_camera = m_gateway->getNetCamera(c_cameraAddress, kvsim::SimServer::c_defaultPort);
        ASSERT_NE(m_camera, nullptr);
        ASSERT_TRUE(m_camera->initialize());
        m_sensor = m_camera->getSensor(0);
        if (!config.sensors.empty()) {
            ASSERT_NE(m_sensor, nullptr);
        }
    }
    void start(const std::string& preset) { start(kvsim::Presets::camera(preset)); }

    // The gateway first (it drops the camera), then the virtual camera.
    void stop()
    {
        if (m_gateway != nullptr) {
            deleteGateway(m_gateway);
        }
        m_gateway = nullptr;
        m_camera = nullptr;
        m_sensor = nullptr;
        if (m_server) {
            m_server->stop();
        }
        m_server.reset();
    }

    void TearDown() override { stop(); }

    // Polls the camera status until the sensor reports `state`; false at the deadline.
    bool waitForState(uint32_t sensorId, kv::ISensor::Status state, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (settle(m_camera->queryStatus()) == kv::IPromise::Complete) {
                const kv::ICamera::Status status = m_camera->getStatus();
                if ((sensorId == 0 ? status.mainSensorState : status.extSensorState) == state) {
                    return true;
                }
            }
            // Pace the polling; the deadline bounds the wait.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    bool waitForState(kv::ISensor::Status state, std::chrono::milliseconds timeout)
    {
        return waitForState(0, state, timeout);
    }

    logtest::TempHome m_home;
    kvsim::VirtualCameraPtr m_sim;
    std::unique_ptr<kvsim::SimServer> m_server;
    kv::IGateway* m_gateway = nullptr;
    kv::ICamera* m_camera = nullptr;
    kv::ISensor* m_sensor = nullptr;
};

using CameraFixture = CameraFixtureOf<>;

} // namespace kvtest
