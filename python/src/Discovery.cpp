#include "Discovery.h"

#include <algorithm>
#include <cctype>

namespace kvpy {

std::vector<kv::ICameraPtr> findCameras(kv::IGateway& gateway, bool usb, bool network)
{
    std::vector<kv::ICameraPtr> found;
    if (usb) {
        gateway.queryUSBCameras();
        for (size_t i = 0, n = gateway.getUSBCameraCount(); i < n; ++i)
            if (kv::ICameraPtr c = gateway.getUSBCamera(static_cast<uint32_t>(i)))
                found.push_back(c);
    }
    if (network) {
        gateway.queryNetCameras();
        for (size_t i = 0, n = gateway.getNetCameraCount(); i < n; ++i)
            if (kv::ICameraPtr c = gateway.getNetCamera(static_cast<uint32_t>(i)))
                found.push_back(c);
    }
    return found;
}

kv::ICameraPtr findCameraAt(kv::IGateway& gateway, const std::string& address, uint16_t port)
{
    gateway.queryNetCamera(address.c_str(), port);
    const kv::ICameraPtr wanted = gateway.getNetCamera(address.c_str(), port);
    // Taken again by its index, which prepares it for use.
    for (size_t i = 0, n = wanted ? gateway.getNetCameraCount() : 0; i < n; ++i)
        if (gateway.getNetCamera(static_cast<uint32_t>(i)) == wanted)
            return wanted;
    return nullptr;
}

CameraHandlePtr findBySerial(const std::vector<CameraHandlePtr>& cameras, const std::string& serial)
{
    const bool number =
        !serial.empty() && std::all_of(serial.begin(), serial.end(), [](unsigned char c) { return std::isdigit(c); });
    for (const auto& camera : cameras) {
        if (number) {
            if (std::to_string(camera->info().serialNumber) == serial)
                return camera;
            continue;
        }
        try {
            camera->initialize();
        } catch (const CameraError&) {
            continue; // one camera that does not answer hides none of the others
        }
        if (sameTextIgnoringCase(camera->serial(), serial))
            return camera;
    }
    return nullptr;
}

} // namespace kvpy
