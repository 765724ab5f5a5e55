#include "sensor/StreamWindowContext.h"

#include "sensor/Sensor.h"

namespace kv {

StreamWindowContext::StreamWindowContext(Sensor& sensor, const TSubframe& window) : m_sensor(sensor), m_window(window)
{
}

TSubframe StreamWindowContext::getUserSubframe()
{
    TSubframe user = m_window;
    user.top = 0;
    user.left = 0;
    return user;
}

TSubframe StreamWindowContext::getCameraSubframe()
{
    TSubframe camera;
    camera.width = m_window.width * m_window.binX;
    camera.height = m_window.height * m_window.binY;
    camera.binX = 1;
    camera.binY = 1;
    return camera;
}

ISensor::SoftwareBinningMode StreamWindowContext::getSoftwareBinningMode()
{
    return m_sensor.getSoftwareBinningMode();
}

TExposureOptions StreamWindowContext::getLastExposureOptions()
{
    return m_sensor.getLastExposureOptions();
}

ISensor::Info StreamWindowContext::getInfo()
{
    return m_sensor.getInfo();
}

int StreamWindowContext::getSetting(ISensor::Setting setting)
{
    return m_sensor.getSetting(setting);
}

IPromisePtr StreamWindowContext::querySetting(ISensor::Setting setting)
{
    return m_sensor.querySetting(setting);
}

// A frame's own number and start time travel in its record; fetching the key
// text would cost an exchange per frame.
bool StreamWindowContext::hasMetadataKeys()
{
    return false;
}

IPromisePtr StreamWindowContext::queryMetadataKeys()
{
    return nullptr;
}

std::string StreamWindowContext::getMetadataKeys()
{
    return std::string();
}

} // namespace kv
