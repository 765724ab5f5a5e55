#pragma once

#include "firmware/ImageSource.h"

namespace kvsim {

// Pixels a test recomputes: every sensor pixel is a hash of its column, row,
// exposure number and layer, in 12 bits, so that sums of up to 16 binned pixels
// never clip and no pattern pixel takes a margin value (MarginValues).
class TestPattern : public ImageSource {
public:
    static constexpr uint16_t c_mask = 0x0FFF;

    // Sensor pixel (x, y) of the image area in exposure `exposure` (1 for a sensor's first).
    static uint16_t pixel(uint32_t x, uint32_t y, uint32_t exposure, unsigned layer = 0)
    {
        uint32_t h = x * 0x9E3779B1u ^ rowKey(y, exposure, layer);
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        h *= 0x297A2D39u;
        h ^= h >> 15;
        return static_cast<uint16_t>(h & c_mask);
    }
    // The part of a pixel's hash that is the same along its row.
    static uint32_t rowKey(uint32_t y, uint32_t exposure, unsigned layer)
    {
        return (y + 0x7F4A7C15u) * 0x85EBCA77u ^ (exposure + 1) * 0xC2B2AE3Du ^ (layer + 1) * 0x27D4EB2Fu;
    }
    // The camera's binned pixel whose first sensor pixel is (x, y): the sum of
    // binX x binY sensor pixels, clipped to 65535.
    static uint16_t binnedPixel(uint32_t x, uint32_t y, uint32_t binX, uint32_t binY, uint32_t exposure,
                                unsigned layer = 0);

    void render(const RenderRequest& request, uint16_t* out) override;
    std::string name() const override { return "pattern"; }
};

} // namespace kvsim
