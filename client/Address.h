#pragma once

// The address of one network camera, as a person types it.

#include <cstdint>
#include <string>

namespace kvclient {

// The port network cameras answer on.
constexpr uint16_t c_cameraPort = 6363;

struct CameraAddress {
    std::string ip;               // dotted IPv4
    uint16_t port = c_cameraPort;

    // "IP:PORT"
    std::string text() const { return ip + ":" + std::to_string(port); }
};

// "IP" or "IP:PORT". Throws std::invalid_argument, with a text naming what was
// given, for anything else, for a port outside 1 to 65535, and for 0.0.0.0 and
// 255.255.255.255, which are no one camera's address.
CameraAddress parseCameraAddress(const std::string& text, uint16_t defaultPort = c_cameraPort);

} // namespace kvclient
