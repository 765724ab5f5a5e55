#include "firmware/TestPattern.h"

#include <algorithm>

namespace kvsim {

uint16_t TestPattern::binnedPixel(uint32_t x, uint32_t y, uint32_t binX, uint32_t binY, uint32_t exposure,
                                  unsigned layer)
{
    uint32_t sum = 0;
    for (uint32_t j = 0; j < binY; ++j)
        for (uint32_t i = 0; i < binX; ++i)
            sum += pixel(x + i, y + j, exposure, layer);
    return static_cast<uint16_t>(std::min<uint32_t>(sum, 0xFFFF));
}

void TestPattern::render(const RenderRequest& r, uint16_t* out)
{
    const uint32_t n = r.exposure.number;
    if (r.binX == 1 && r.binY == 1) {
        for (uint32_t row = 0; row < r.height; ++row, out += r.rowPitch())
            for (uint32_t col = 0; col < r.width; ++col)
                out[col] = pixel(r.x + col, r.y + row, n, r.layer);
        return;
    }
    for (uint32_t row = 0; row < r.height; ++row, out += r.rowPitch())
        for (uint32_t col = 0; col < r.width; ++col)
            out[col] = binnedPixel(r.x + col * r.binX, r.y + row * r.binY, r.binX, r.binY, n, r.layer);
}

} // namespace kvsim
