#pragma once

// The server's devices, numbered from 0 per type in the order they were
// added: cameras as the finder orders them at start, those found later after
// them. Devices are only ever added, so a number keeps naming one device.

#include "CameraDevice.h"
#include "FilterWheelDevice.h"

#include <memory>
#include <mutex>
#include <vector>

namespace kvalpaca {

class DeviceList {
public:
    std::shared_ptr<CameraDevice> camera(size_t number) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return number < m_cameras.size() ? m_cameras[number] : nullptr;
    }
    std::shared_ptr<FilterWheelDevice> wheel(size_t number) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return number < m_wheels.size() ? m_wheels[number] : nullptr;
    }
    std::vector<std::shared_ptr<CameraDevice>> cameras() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_cameras;
    }
    std::vector<std::shared_ptr<FilterWheelDevice>> wheels() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_wheels;
    }
    void add(std::shared_ptr<CameraDevice> camera)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cameras.push_back(std::move(camera));
    }
    void add(std::shared_ptr<FilterWheelDevice> wheel)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wheels.push_back(std::move(wheel));
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_wheels.clear();
        m_cameras.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<CameraDevice>> m_cameras;
    std::vector<std::shared_ptr<FilterWheelDevice>> m_wheels;
};

} // namespace kvalpaca
