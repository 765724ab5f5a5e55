#pragma once

// Decoding PNG files with libpng for the tests of the previews.

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pngtest {

struct Decoded {
    bool ok = false;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0; // 1 grey, 3 RGB, as stored
    std::vector<uint8_t> pixels;
};

inline Decoded decode(const std::string& path)
{
    Decoded d;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return d;
    d.channels = (image.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1;
    image.format = d.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    d.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, d.pixels.data(), 0, nullptr))
        return d;
    d.width = image.width;
    d.height = image.height;
    d.ok = true;
    return d;
}

} // namespace pngtest
