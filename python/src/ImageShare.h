#pragma once

// What keeps the pixels of a sensor's image valid while numpy arrays share
// them: the gateway (which owns the camera, its sensor and the image) stays in
// use, and the module refuses the sensor's next download, which would replace
// the image, for as long as a share is alive.

#include "GatewayHandle.h"

#include <cstdint>

namespace kvpy {

class ImageShare {
public:
    ImageShare(GatewayLease gateway, const uint16_t* pixels) : m_gateway(std::move(gateway)), m_pixels(pixels) {}
    const uint16_t* pixels() const { return m_pixels; }

private:
    GatewayLease m_gateway;
    const uint16_t* m_pixels;
};

} // namespace kvpy
