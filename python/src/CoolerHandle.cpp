#include "CoolerHandle.h"

namespace kvpy {

CoolerState CoolerHandle::state()
{
    const auto lease = m_camera->use();
    const kv::ICamera::Status status = m_camera->status();
    CoolerState s;
    s.enabled = m_tec->getEnabled();
    s.setpoint = m_tec->getSetpoint();
    s.power = status.coolerPower;
    s.sensorTemperature = status.sensorTemperature;
    s.heatSinkTemperature = status.heatSinkTemperature;
    return s;
}

void CoolerHandle::set(bool enable, float setpoint)
{
    const auto lease = m_camera->use();
    await(m_tec->setState(enable, setpoint), enable ? "Setting the cooler" : "Switching the cooler off");
}

void CoolerHandle::off()
{
    const auto lease = m_camera->use();
    set(false, m_tec->getSetpoint());
}

} // namespace kvpy
