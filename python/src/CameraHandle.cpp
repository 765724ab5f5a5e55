/*
 * Wraps one library camera so that every call first takes a gateway lease through use() and holds
 * it for the length of the call. use() refuses once the camera or its gateway is closed. Calls
 * that need fresh data ask the camera for its status, wait on that promise with await, and only
 * then read the status. setExposing keeps one bit per sensor for exposures started through this
 * module. close marks the camera closed, then clears those bits and aborts the matching exposures
 * that are still running.
 */
#include "CameraHandle.h"

#include "client/CameraFacts.h"

#include <cctype>
#include <thread>

namespace kvpy {

// Sensor 0 is the main sensor; any other index reads the external sensor's state.
kv::ISensor::Status sensorState(const kv::ICamera::Status& status, uint32_t sensor)
{
    return sensor == 0 ? status.mainSensorState : status.extSensorState;
}

CameraHandle::CameraHandle(GatewayHandlePtr gateway, kv::ICameraPtr camera)
    : m_gateway(std::move(gateway)), m_camera(camera)
{
}

GatewayLease CameraHandle::use() const
{
    // The camera's own flag is checked before leasing, so a closed camera refuses calls even while
    // its gateway is still open.
    if (m_closed)
        throw ClosedError("the camera is closed");
    return m_gateway->lease();
}

void CameraHandle::initialize()
{
    const auto lease = use();
    if (!m_camera->initialize())
        throw CameraError("Camera " + serial() + " at " + address() + " did not initialise", kv::DeviceError,
                          "the camera did not initialise");
}

kv::ICamera::Info CameraHandle::info() const
{
    const auto lease = use();
    return m_camera->getInfo();
}

std::string CameraHandle::serial() const
{
    const auto lease = use();
    return kvclient::cameraSerial(m_camera);
}

std::string CameraHandle::address() const
{
    const auto lease = use();
    const std::string info = kvclient::connectionInfo(m_camera);
    const std::string address = kvclient::networkAddress(info);
    // When no network address can be taken from the connection text, the whole text is returned
    // instead.
    return address.empty() ? info : address;
}

kv::EEndpointType CameraHandle::connectionType() const
{
    const auto lease = use();
    return m_camera->getConnectionType();
}

kv::ICamera::Status CameraHandle::status()
{
    const auto lease = use();
    // getStatus is read only after the query's promise has completed, so the value returned is the
    // one just fetched.
    await(m_camera->queryStatus(), "Reading the camera's status");
    return m_camera->getStatus();
}

bool CameraHandle::capability(kv::ICamera::Capability capability) const
{
    const auto lease = use();
    return m_camera->getCapability(capability);
}

void CameraHandle::guide(kv::EPulseGuideDirection direction, uint32_t milliseconds, bool wait,
                         const InterruptCheck& interrupted)
{
    const auto lease = use();
    // Only the start of the pulse is awaited here; waiting for the pulse to finish, when asked, is
    // done below by polling.
    await(m_camera->pulseGuide(direction, milliseconds, false), "The guide pulse");
    if (!wait)
        return;
    const auto start = std::chrono::steady_clock::now();
    // The pulse length plus five seconds of slack: a 200 ms pulse gives up after 5.2 s.
    const double limit = milliseconds / 1000.0 + 5.0;
    for (;;) {
        await(m_camera->queryStatus(), "Reading the camera's status");
        if (m_camera->getStatus().pulseGuideStatus == 0)
            return;
        // Any exception from the check, such as KeyboardInterrupt, ends the wait and leaves
        // through this call.
        if (interrupted)
            interrupted();
        if (secondsSince(start) >= limit)
            throw WaitTimeout("The guide port still reports a pulse after " + std::to_string(limit) + " s");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void CameraHandle::setExposing(uint32_t index, bool exposing)
{
    // The index is masked to 0–31 so the shift stays defined; index 33 lands on bit 1. close looks
    // only at bits 0 and 1.
    const uint32_t bit = 1u << (index & 31u);
    if (exposing)
        m_exposing |= bit;
    else
        m_exposing &= ~bit;
}

void CameraHandle::close()
{
    // exchange lets exactly one caller past this point, even when two threads close at once.
    if (m_closed.exchange(true))
        return;
    const uint32_t exposing = m_exposing.exchange(0);
    if (exposing == 0 || m_gateway->closed())
        return;
    // An exposure this module started and nobody finished is not left running.
    try {
        // The lease comes straight from the gateway, because use() now throws with m_closed set.
        const auto lease = m_gateway->lease();
        await(m_camera->queryStatus(), "Reading the camera's status");
        const kv::ICamera::Status status = m_camera->getStatus();
        for (uint32_t index = 0; index < 2; ++index) {
            const kv::ISensor::Status state = sensorState(status, index);
            kv::ISensorPtr sensor = m_camera->getSensor(index);
            // Abort only sensors this module marked as exposing whose state shows an exposure
            // still in progress.
            if ((exposing & (1u << index)) && sensor && state != kv::ISensor::Idle &&
                state != kv::ISensor::ReadyToDownload && state != kv::ISensor::InvalidSensorState)
                await(sensor->abortExposure(), "Aborting the exposure");
        }
    } catch (const std::exception&) {
        // Closing goes on: the camera may be gone.
    }
}

} // namespace kvpy
