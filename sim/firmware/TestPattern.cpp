#include "firmware/TestPattern.h"

#include <algorithm>

namespace kvsim {

namespace {

#if defined(__x86_64__) && defined(__GNUC__)
#define KVSIM_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KVSIM_VECTOR_CLONES
#endif

// One row of pixel(), its row's part of the hash computed once: a continuous
// run renders every frame while the application waits for it.
KVSIM_VECTOR_CLONES
void renderRow(uint32_t x, uint32_t rowKey, uint32_t width, uint16_t* out)
{
    for (uint32_t col = 0; col < width; ++col) {
        uint32_t h = (x + col) * 0x9E3779B1u ^ rowKey;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        h *= 0x297A2D39u;
        h ^= h >> 15;
        out[col] = static_cast<uint16_t>(h & TestPattern::c_mask);
    }
}

} // namespace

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
            renderRow(r.x, TestPattern::rowKey(r.y + row, n, r.layer), r.width, out);
        return;
    }
    for (uint32_t row = 0; row < r.height; ++row, out += r.rowPitch())
        for (uint32_t col = 0; col < r.width; ++col)
            out[col] = binnedPixel(r.x + col * r.binX, r.y + row * r.binY, r.binX, r.binY, n, r.layer);
}

} // namespace kvsim
