#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kvalpaca {

// A downloaded image, copied out of the library (whose buffer the sensor's
// next download frees) so that any number of clients read it at once. Shared
// and never changed once made. Kept column after column, the order ImageArray
// gives: an answer is then the image's own bytes, sent as they lie.
struct CapturedImage {
    // Layer after layer, each column (top to bottom) after column; not cleared
    // when made, as the copy fills it whole.
    std::unique_ptr<uint16_t[]> pixels;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t layers = 1;
    std::optional<std::string> bayer; // the first 2 x 2 cell's pattern on a colour sensor
    uint64_t number = 0;              // counts the server's images from 1

    const uint16_t* layer(uint32_t index) const
    {
        return pixels.get() + static_cast<size_t>(index) * width * height;
    }
};

} // namespace kvalpaca
