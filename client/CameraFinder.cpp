#include "client/CameraFinder.h"

#include "client/CameraFacts.h"
#include "client/Text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <tuple>

namespace kvclient {

namespace {

FoundCamera describe(kv::ICameraPtr camera)
{
    FoundCamera found;
    found.camera = camera;
    found.bus = camera->getConnectionType();
    found.serialNumber = camera->getInfo().serialNumber;
    if (found.bus == kv::Net)
        found.address = networkAddress(connectionInfo(camera));
    return found;
}

// The address as a number that sorts as the address does, and its port.
std::pair<uint32_t, uint32_t> addressKey(const std::string& address)
{
    const auto colon = address.find(':');
    in_addr parsed{};
    if (::inet_pton(AF_INET, address.substr(0, colon).c_str(), &parsed) != 1)
        return {0, 0};
    const uint32_t port = colon == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(address.substr(colon + 1)));
    return {ntohl(parsed.s_addr), port};
}

bool listedBefore(const FoundCamera& a, const FoundCamera& b)
{
    // USB, then USB3, then the networks.
    const auto busRank = [](kv::EEndpointType bus) { return bus == kv::USB ? 0 : bus == kv::USB3 ? 1 : 2; };
    const int busA = busRank(a.bus);
    const int busB = busRank(b.bus);
    return std::make_tuple(busA, addressKey(a.address), a.serialNumber) <
           std::make_tuple(busB, addressKey(b.address), b.serialNumber);
}

} // namespace

std::vector<FoundCamera> findCameras(kv::IGateway& gateway, bool usb, bool network)
{
    std::vector<FoundCamera> found;
    if (usb) {
        gateway.queryUSBCameras();
        for (size_t i = 0, n = gateway.getUSBCameraCount(); i < n; ++i)
            if (kv::ICameraPtr c = gateway.getUSBCamera(static_cast<uint32_t>(i)))
                found.push_back(describe(c));
    }
    if (network) {
        gateway.queryNetCameras();
        for (size_t i = 0, n = gateway.getNetCameraCount(); i < n; ++i)
            if (kv::ICameraPtr c = gateway.getNetCamera(static_cast<uint32_t>(i)))
                found.push_back(describe(c));
    }
    sortCameras(found);
    return found;
}

void sortCameras(std::vector<FoundCamera>& cameras)
{
    std::stable_sort(cameras.begin(), cameras.end(), listedBefore);
}

std::vector<FoundCamera> findCameraAt(kv::IGateway& gateway, const CameraAddress& address)
{
    gateway.queryNetCamera(address.ip.c_str(), address.port);
    const kv::ICameraPtr wanted = gateway.getNetCamera(address.ip.c_str(), address.port);
    // Taken again by its index, which is how the gateway prepares it for use.
    for (size_t i = 0, n = wanted ? gateway.getNetCameraCount() : 0; i < n; ++i)
        if (gateway.getNetCamera(static_cast<uint32_t>(i)) == wanted)
            return {describe(wanted)};
    return {};
}

std::string whereText(const CameraChoice& choice)
{
    return choice.address ? "at " + choice.address->text() : "on USB or the local networks";
}

std::vector<FoundCamera> findCameras(kv::IGateway& gateway, const CameraChoice& choice)
{
    return choice.address ? findCameraAt(gateway, *choice.address) : findCameras(gateway, true, true);
}

FoundCamera chooseCamera(const std::vector<FoundCamera>& found, const CameraChoice& given)
{
    CameraChoice choice = given;
    // For a lasting change the serial, where given, names the camera.
    if (choice.lasting && !choice.serial.empty())
        choice.index = -1;
    const std::string where = whereText(choice);
    if (found.empty())
        throw ChoiceError(ChoiceError::NoneAnswered, "No camera answered " + where);
    if (choice.index >= 0 && choice.lasting && found.size() > 1)
        throw ChoiceError(ChoiceError::IndexNotEnough,
                          std::to_string(found.size()) + " cameras answered " + where + " and camera " +
                              std::to_string(choice.index) +
                              " of their list may be another one on the next look; name it by serial or address");
    if (choice.index >= 0) {
        if (static_cast<size_t>(choice.index) >= found.size())
            throw ChoiceError(ChoiceError::NoSuchIndex, "There is no camera " + std::to_string(choice.index) + ": " +
                                                            std::to_string(found.size()) + " found " + where);
        return found[static_cast<size_t>(choice.index)];
    }
    if (!choice.serial.empty()) {
        const bool number = allDigits(choice.serial);
        for (const auto& f : found) {
            if (number) {
                if (std::to_string(f.serialNumber) == choice.serial)
                    return f;
                continue;
            }
            // The serial text needs the sensors, which initialisation reads; a
            // camera that does not initialise hides none of the others.
            if (f.camera->initialize() && sameTextIgnoringCase(cameraSerial(f.camera), choice.serial))
                return f;
        }
        throw ChoiceError(ChoiceError::NoSuchSerial, "No camera with serial " + choice.serial + " answered " + where);
    }
    if (found.size() > 1)
        throw ChoiceError(ChoiceError::SeveralAnswered,
                          std::to_string(found.size()) + " cameras answered " + where + "; choose one");
    return found.front();
}

} // namespace kvclient
