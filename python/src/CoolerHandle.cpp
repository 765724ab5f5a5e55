/*
 * Reaches the camera's thermoelectric cooler through the library's TEC object, with each call
 * holding the camera's lease so a closed camera refuses it. state() refreshes the camera status
 * and then reads the cooler values through getCoolerState.
 */
#include "CoolerHandle.h"

#include <kvapi/kvapi_cooler.h>

namespace kvpy {

std::shared_ptr<CoolerHandle> CoolerHandle::of(const CameraHandlePtr& camera)
{
    const auto lease = camera->use();
    kv::TCoolerState cooler;
    // A cooler state that cannot be read, or one not marked present, counts as no cooler.
    if (!kv::getCoolerState(&camera->camera(), cooler) || !cooler.present)
        return nullptr;
    kv::ITECPtr tec = camera->camera().getTEC();
    return tec ? std::make_shared<CoolerHandle>(camera, tec) : nullptr;
}

CoolerState CoolerHandle::state()
{
    const auto lease = m_camera->use();
    // The status query refreshes what getCoolerState reads. That function's result is not checked
    // here.
    m_camera->status();
    kv::TCoolerState cooler;
    kv::getCoolerState(&m_camera->camera(), cooler);
    CoolerState s;
    // An unknown state leaves enabled as None, and setpoint is filled only while the cooler is on.
    if (cooler.state != kv::CoolerStateUnknown)
        s.enabled = cooler.state == kv::CoolerOn;
    if (cooler.state == kv::CoolerOn)
        s.setpoint = cooler.setpoint;
    s.reported = cooler.reported;
    s.power = cooler.power;
    s.sensorTemperature = cooler.sensorTemperature;
    s.heatSinkTemperature = cooler.heatSinkTemperature;
    return s;
}

void CoolerHandle::set(bool enable, float setpoint)
{
    const auto lease = m_camera->use();
    await(m_tec->setState(enable, setpoint), enable ? "Setting the cooler" : "Switching the cooler off");
}

void CoolerHandle::off()
{
    // Switching off passes the cooler's current setpoint back with enable false.
    const auto lease = m_camera->use();
    set(false, m_tec->getSetpoint());
}

} // namespace kvpy
