/*
 * Bins the camera's readout into the user subframe's coarser binning, with extended images sent
 * through processAsExt. The plain path validates both subframes, refuses equal binnings, then for
 * each output row sums fx-by-fy blocks into a row of 32-bit accumulators. Blocks at the right and
 * bottom edges are cut short at the readout's width and height. Each finished row of sums goes to
 * storeAverages or storeClipped, depending on the context's software binning mode.
 */
#include "image/ImageAlgorithmSoftwareBin.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace kv {

ImageExtPtr ImageAlgorithmSoftwareBin::process(ImageExtPtr image)
{
    return processAsExt(image);
}

ImagePtr ImageAlgorithmSoftwareBin::process(ImagePtr src)
{
    const TSubframe s = m_ctx.getCameraSubframe();
    const TSubframe t = m_ctx.getUserSubframe();
    validate(src, s, t);
    if (s.binX == t.binX && s.binY == t.binY)
        throw std::invalid_argument("target subframe's binning must not equal source subframe's binning");

    const ImageBufferPtr source = src->getBuffer();
    ImagePtr result = newTargetImage(t, src->getMetadata());
    // Integer ratio of target to source binning: camera bin 1 and user bin 2 give fx = 2, so each
    // output pixel sums a 2x2 block of readout pixels.
    const int64_t fx = t.binX / s.binX;
    const int64_t fy = t.binY / s.binY;
    const int64_t w = s.width;
    const int64_t h = s.height;
    // Every block reads inside the readout, so a buffer that holds it suffices.
    if (w * h > int64_t(source->length))
        throw std::out_of_range("An index was out of range binning the image");

    const int64_t tw = t.width;
    // Ceiling of h / fy, capped at the target height: h = 10 and fy = 4 give 3 rows, and the last
    // one covers readout rows 8 and 9 only.
    const int64_t rows = std::min<int64_t>(t.height, (h + fy - 1) / fy);
    const int64_t cols = std::min<int64_t>(tw, (w + fx - 1) / fx);
    // Columns whose block lies wholly inside the row; at most one more is clipped.
    const int64_t fullCols = std::min<int64_t>(cols, w / fx);
    const bool average = m_ctx.getSoftwareBinningMode() == ISensor::Average;
    const uint32_t blockSize = uint32_t(fx * fy);
    const uint16_t* in = source->data;
    uint16_t* out = result->getBuffer()->data;

    // One accumulator per output column, zeroed at the start of each output row.
    std::vector<uint32_t> sums(size_t(cols), 0);
    for (int64_t v = 0; v < rows; ++v) {
        std::fill(sums.begin(), sums.end(), 0u);
        const int64_t y0 = v * fy;
        // Clips the last block row at the readout's height.
        const int64_t y1 = std::min(y0 + fy, h);
        for (int64_t y = y0; y < y1; ++y) {
            const uint16_t* row = in + y * w;
            uint32_t* acc = sums.data();
            // Pairs are summed inline for the common 2x binning, which avoids the inner loop.
            if (fx == 2) {
                for (int64_t u = 0; u < fullCols; ++u)
                    acc[u] += uint32_t(row[2 * u]) + row[2 * u + 1];
            } else {
                for (int64_t u = 0; u < fullCols; ++u) {
                    uint32_t sum = 0;
                    for (int64_t i = 0; i < fx; ++i)
                        sum += row[u * fx + i];
                    acc[u] += sum;
                }
            }
            // The clipped column reads from u * fx to the row's end: w = 10 and fx = 4 give
            // fullCols = 2 and cols = 3, and column 2 sums x = 8 and 9.
            for (int64_t u = fullCols; u < cols; ++u) {
                uint32_t sum = 0;
                for (int64_t x = u * fx; x < w; ++x)
                    sum += row[x];
                acc[u] += sum;
            }
        }
        // blockSize is the full fx * fy, and it is passed for the clipped edge blocks as well.
        if (average)
            storeAverages(sums.data(), out + v * tw, size_t(cols), blockSize);
        else
            storeClipped(sums.data(), out + v * tw, size_t(cols));
    }
    return result;
}

} // namespace kv
