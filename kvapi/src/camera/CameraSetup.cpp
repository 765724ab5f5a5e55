// The camera's set-up: reading what it is and creating its sensors and
// components. Part of class Camera (it fills the camera's own slots under its
// values mutex); kept apart from the requests and answers.
#include "camera/Camera.h"

#include "camera/AO.h"
#include "camera/Capabilities.h"
#include "camera/FW.h"
#include "camera/TEC.h"
#include "logging/DebugSettings.h"
#include "sensor/Sensor.h"
#include "sensor/Sensor2020BSI.h"
#include "sensor/Sensor4040.h"
#include "sensor/Sensor455.h"
#include "sensor/Sensor461.h"
#include "transport/Comm.h"

#include <algorithm>
#include <stdexcept>

namespace kv {

namespace {

constexpr size_t c_errorTextLength = 255;

// The CMOS families have sensor classes of their own; the IMX cameras' by firmware generation.
SensorPtr makeSensor(uint8_t id, ICamera::Model model, ICameraLink& camera, Comm& comm)
{
    switch (model) {
    case ICamera::BrisaCMOS: return std::make_shared<Sensor4040>(id, model, camera, comm);
    case ICamera::BrisaBC2020: return std::make_shared<Sensor2020BSI>(id, model, camera, comm);
    case ICamera::BrisaBC455: return IMX455::make_shared(id, model, camera, comm);
    case ICamera::BrisaBC461: return IMX461::make_shared(id, model, camera, comm);
    default: return std::make_shared<Sensor>(id, model, camera, comm);
    }
}

} // namespace

IPromise::Status Camera::waitAndRelease(IPromisePtr promise, std::string* error)
{
    if (promise == nullptr) {
        return IPromise::Error;
    }
    const IPromise::Status outcome = promise->wait();
    if (error != nullptr) {
        char text[c_errorTextLength] = {};
        size_t length = sizeof(text);
        promise->getLastError(text, length);
        error->assign(text, length);
    }
    promise->release();
    return outcome;
}

bool Camera::initialize()
{
    if (!getConnection()) {
        setConnection(true);
    }
    if (getState() == ICamera::Ready) {
        return true;
    }
    const Info info = getInfo();
    log(logging::eINFO, "Initializing camera w/ S/N: " + std::to_string(info.serialNumber));
    setState(ICamera::Initializing);

    try {
        std::string error;
        if (waitAndRelease(queryStatus(), &error) != IPromise::Complete) {
            fail(error);
        }

        const auto defaults = Capabilities::c_defaultCapabilities.find(info.model);
        if (defaults != Capabilities::c_defaultCapabilities.end()) {
            std::lock_guard<std::mutex> lock(m_valuesMutex);
            m_capabilities = defaults->second;
        }

        if (info.firmwareRevision >= Capabilities::c_minFWCapabilityQueries) {
            // Fan, cooler, the two temperatures and adaptive optics are never asked.
            for (uint32_t key = eSupportsFilterWheel; key <= eSupportsMetadataKeys; ++key) {
                waitAndRelease(queryCapability(static_cast<Capability>(key)));
            }
        }

        if (getCapability(eSupportsWiFi)) {
            if (waitAndRelease(queryNetworkSettings(), &error) != IPromise::Complete) {
                fail(error);
            }
        }

        if (info.numberOfSensors != 0) {
            initializeSensors(info.numberOfSensors);
        }

        waitAndRelease(queryCameraOption(eCameraOptionPlatform));

        if (waitAndRelease(queryCapability(eSupportsPeripheralInfo)) == IPromise::Complete) {
            if (waitAndRelease(queryPeripheralInfo()) != IPromise::Complete) {
                log(logging::eINFO, "GetPeripheralInfo failed: ignoring non-primary peripherals.");
            }
        } else {
            log(logging::eINFO, "GetPeripheralInfo not supported by this camera. Please update your firmware.");
        }

        initializeTec();
        initializeFW();
        initializeAO();
    } catch (const std::runtime_error& e) {
        log(logging::eERRORL1, std::string("Failed to initialize camera\n") + e.what() + "\n");
        return false;
    }
    setState(ICamera::Ready);
    return true;
}

void Camera::initializeSensors(size_t count)
{
    const CommPtr comm = getComm();
    if (!comm) {
        fail("Could not register Sensors with communicator.");
    }
    const SensorList existing = getSensors();
    if (existing.size() == count) {
        for (const SensorPtr& sensor : existing) {
            sensor->initialize();
        }
        return;
    }
    for (const SensorPtr& sensor : existing) {
        comm->unregisterHandler(sensor.get());
    }
    const size_t limited = std::min<size_t>(count, 2);
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        m_sensors.clear();
        m_sensors.resize(limited);
    }
    const ICamera::Model model = getInfo().model;
    for (size_t i = 0; i < limited; ++i) {
        try {
            const SensorPtr sensor = makeSensor(static_cast<uint8_t>(i), model, *this, getCommRef());
            comm->registerHandler(sensor.get());
            {
                std::lock_guard<std::mutex> lock(m_valuesMutex);
                m_sensors[i] = sensor;
            }
            sensor->initialize();
        } catch (const std::runtime_error& e) {
            fail("Could not Initialize Sensor " + std::to_string(i) + "/" + std::to_string(limited) + "\n" +
                 e.what());
        }
    }
}

template <class Component>
std::shared_ptr<Component> Camera::installComponent(std::shared_ptr<Component>& slot, const char* name,
                                                    const std::string& noComm, bool renew)
{
    const CommPtr comm = getComm();
    if (!comm) {
        fail(noComm);
    }
    std::shared_ptr<Component> old;
    {
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        old = slot;
    }
    if (old && !renew) {
        return old;
    }
    if (old) {
        comm->unregisterHandler(old.get());
        std::lock_guard<std::mutex> lock(m_valuesMutex);
        slot.reset();
    }
    std::shared_ptr<Component> made;
    try {
        made = std::make_shared<Component>(*this);
        {
            std::lock_guard<std::mutex> lock(m_valuesMutex);
            slot = made;
        }
        comm->registerHandler(made.get());
    } catch (const std::runtime_error& e) {
        fail(std::string("Could not initialize ") + name + " \n" + e.what());
    }
    // The old one lives until here, when its last exchange is surely over.
    return made;
}

void Camera::initializeTec()
{
    // A new cooler each time: the camera may have rebooted into another state.
    const TECPtr tec = installComponent(m_pTec, "TEC", "Could not initialize TEC \n" + std::string(c_noComm), true);

    const Info info = getInfo();
    bool supported = true;
    switch (info.model) {
    case ICamera::Brisa:
        supported = info.firmwareRevision > 22;
        break;
    case ICamera::BrisaCMOS:
        supported = info.firmwareRevision > 4;
        break;
    case ICamera::MTC:
        supported = info.firmwareRevision > 5;
        break;
    case ICamera::Vireo:
    case ICamera::VireoE:
    case ICamera::VireoC:
        return;
    default:
        break;
    }
    tec->setSupportsGetCoolerStatus(supported);
    waitAndRelease(tec->queryStatus());
    // What the camera runs its cooler at is what a reboot would have to put back.
    tec->keepReportedAsWish();
}

void Camera::initializeFW()
{
    const FWPtr fw = installComponent(m_pFW, "FW", "Could not initialize FW \n" + std::string(c_noComm), false);
    waitAndRelease(fw->initialize());
    for (const V1::TPeripheralInfo& peripheral : getPeripherals()) {
        if (peripheral.type == V1::PeripheralType::FilterWheel) {
            fw->registerChild(peripheral);
        }
    }
}

void Camera::initializeAO()
{
    const AOPtr ao = installComponent(m_pAO, "AO", "Could not register AO with communicator.", false);
    waitAndRelease(ao->initialize());
}

} // namespace kv
