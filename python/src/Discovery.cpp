/*
 * Lists the cameras the gateway finds on USB and on the network, looks one up by network address,
 * and picks one from a list by serial. A serial made only of digits is compared with the numeric
 * serial in each camera's info. Any other text is compared, ignoring case, with the serial text,
 * and each camera tried must be initialised first.
 */
#include "Discovery.h"

#include <cctype>

namespace kvpy {

namespace {

std::string upper(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool allDigits(const std::string& text)
{
    // An empty string is not a number, so it takes the text path in findBySerial.
    if (text.empty())
        return false;
    for (const char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace

std::vector<kv::ICameraPtr> findCameras(kv::IGateway& gateway, bool usb, bool network)
{
    std::vector<kv::ICameraPtr> found;
    if (usb) {
        // Each query runs before the counts are read; null entries are skipped.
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
    // With no camera at the address, n is 0 and the loop is skipped, so null is returned.
    const kv::ICameraPtr wanted = gateway.getNetCamera(address.c_str(), port);
    // Taken again by its index, which prepares it for use.
    for (size_t i = 0, n = wanted ? gateway.getNetCameraCount() : 0; i < n; ++i)
        if (gateway.getNetCamera(static_cast<uint32_t>(i)) == wanted)
            return wanted;
    return nullptr;
}

CameraHandlePtr findBySerial(const std::vector<CameraHandlePtr>& cameras, const std::string& serial)
{
    const bool number = allDigits(serial);
    for (const auto& camera : cameras) {
        if (number) {
            // The comparison is on decimal text, so "007" never matches serial 7.
            if (std::to_string(camera->info().serialNumber) == serial)
                return camera;
            continue;
        }
        try {
            camera->initialize();
        } catch (const CameraError&) {
            continue; // one camera that does not answer hides none of the others
        }
        // Both sides are upper-cased, so "abc1" matches "ABC1".
        if (upper(camera->serial()) == upper(serial))
            return camera;
    }
    return nullptr;
}

} // namespace kvpy
