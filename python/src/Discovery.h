#pragma once

// Finding cameras through the gateway: on USB and every local network, at one
// address, or by serial number.

#include "CameraHandle.h"

#include <string>
#include <vector>

namespace kvpy {

// Every camera that answers, USB first, then the networks.
std::vector<kv::ICameraPtr> findCameras(kv::IGateway& gateway, bool usb, bool network);

// The camera at the address, or null when none answered there.
kv::ICameraPtr findCameraAt(kv::IGateway& gateway, const std::string& address, uint16_t port);

// Among `cameras`, the one with that serial: its number, or its text (which
// needs the camera initialised); null when none has it.
CameraHandlePtr findBySerial(const std::vector<CameraHandlePtr>& cameras, const std::string& serial);

} // namespace kvpy
