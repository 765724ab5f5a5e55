#pragma once

#include <kvapi/kvapi.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvcapture {

// The pixels of a downloaded image as planes of width x height, one per gain
// layer, one after the other. A view: the pixels belong to the image (or to
// whoever else gave them) and stay valid only as long as it does.
struct ImagePlanes {
    const uint16_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t layers = 0;

    size_t planeSize() const { return static_cast<size_t>(width) * height; }
    const uint16_t* plane(uint32_t layer) const { return pixels + layer * planeSize(); }
    bool empty() const { return pixels == nullptr || planeSize() == 0 || layers == 0; }

    // The image's planes as its record and buffer describe them; throws
    // std::runtime_error when the buffer does not hold them.
    static ImagePlanes of(kv::IImage* image);
};

} // namespace kvcapture
