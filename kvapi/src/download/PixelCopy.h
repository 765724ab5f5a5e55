#pragma once

#include "base/utilities.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kv {

// `count` little-endian 16-bit pixels from received bytes (of any alignment)
// into a frame.
inline void copyPixels(uint16_t* dst, const uint8_t* src, size_t count)
{
    if (!utl::endian::is_big_endian()) {
        std::memcpy(dst, src, count * 2);
        return;
    }
    for (size_t i = 0; i < count; ++i)
        dst[i] = static_cast<uint16_t>(src[2 * i] | (src[2 * i + 1] << 8));
}

} // namespace kv
