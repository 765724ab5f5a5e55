#pragma once

#include "capture/ImagePlanes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvcapture {

// A quick look at an image: 8 bits a channel with an automatic stretch
// (AutoStretch, per colour channel), colour sensors debayered (each 2 x 2
// cell of the pattern one RGB pixel), frames larger than the longest side
// allowed scaled down by averaging whole blocks. The first gain layer is shown.
class PngPreview {
public:
    struct Raster {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t channels = 1; // 1 grey, 3 RGB
        std::vector<uint8_t> pixels; // rows top down, channels interleaved
    };

    // `bayer` is the pattern of the image's first 2 x 2 cell ("RGGB", "GRBG",
    // "GBRG", "BGGR") for a colour sensor, empty for a monochrome one.
    static Raster render(const ImagePlanes& image, const std::optional<std::string>& bayer, uint32_t longestSide = 2048);

    // The raster as a PNG file's bytes; throws std::runtime_error when libpng fails.
    static std::vector<unsigned char> encode(const Raster& raster);

    // Renders and writes the preview under `path` through a temporary name
    // (AtomicFile), replacing an older preview of that name.
    static void write(const std::string& path, const ImagePlanes& image, const std::optional<std::string>& bayer,
                      uint32_t longestSide = 2048);
};

} // namespace kvcapture
