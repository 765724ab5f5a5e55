#pragma once

#include <cstdint>

namespace kvsim {

// Values the camera gives the pixels outside the image area. No test-pattern
// pixel (12 bits) takes them, so a test sees where every pixel came from.
struct MarginValues {
    static constexpr uint16_t c_outOfBandLeft = 0xF0B1;
    static constexpr uint16_t c_outOfBandRight = 0xF0B2;
    static constexpr uint16_t c_outOfBandTop = 0xF0B3;
    static constexpr uint16_t c_outOfBandBottom = 0xF0B4;
    static constexpr uint16_t c_overscanLeft = 0xF051;
    static constexpr uint16_t c_overscanRight = 0xF052;
    static constexpr uint16_t c_overscanTop = 0xF053;
    static constexpr uint16_t c_overscanBottom = 0xF054;
    // The GSENSE4040's overscan columns, and the overscan samples the host drops.
    static constexpr uint16_t c_gsenseOverscan = 0xF055;
    static constexpr uint16_t c_gsenseDiscarded = 0xF0DD;
    // Each byte of the injector's padding before the pixels of a streamed packet.
    static constexpr uint8_t c_injectorPadding = 0xEE;
};

} // namespace kvsim
