#pragma once

// A camera as the module holds it: the library's camera, reached only while
// its gateway is open and the camera has not been closed.

#include "GatewayHandle.h"
#include "Promises.h"

#include <kvapi/kvapi.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace kvpy {

class CameraHandle {
public:
    CameraHandle(GatewayHandlePtr gateway, kv::ICameraPtr camera);

    // The gateway for one call on this camera; ClosedError when the camera or
    // its gateway is closed.
    GatewayLease use() const;
    kv::ICamera& camera() const { return *m_camera; }

    // Brings the camera to Ready (status, capabilities, sensors, accessories).
    void initialize();
    kv::ICamera::Info info() const;
    std::string serial() const;
    // "IP:PORT" of a network camera, the library's own text otherwise.
    std::string address() const;
    kv::EEndpointType connectionType() const;
    // Asks for the camera's status and returns it.
    kv::ICamera::Status status();
    bool capability(kv::ICamera::Capability capability) const;

    // Starts a guide pulse of `milliseconds`; with `wait`, returns once the
    // guide port reports no pulse.
    void guide(kv::EPulseGuideDirection direction, uint32_t milliseconds, bool wait, const InterruptCheck& interrupted);

    // Sensor `index` began an exposure through this module, or ended it.
    void setExposing(uint32_t index, bool exposing);
    // Aborts what this module started and has not ended, then refuses every
    // further call. Closing twice does nothing.
    void close();
    bool closed() const { return m_closed; }

private:
    GatewayHandlePtr m_gateway;
    kv::ICameraPtr m_camera;
    std::atomic<bool> m_closed{false};
    std::atomic<uint32_t> m_exposing{0}; // one bit per sensor
};

using CameraHandlePtr = std::shared_ptr<CameraHandle>;

// The sensor's state in a camera status.
kv::ISensor::Status sensorState(const kv::ICamera::Status& status, uint32_t sensor);

} // namespace kvpy
