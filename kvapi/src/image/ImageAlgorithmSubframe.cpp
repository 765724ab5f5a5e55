/*
 * Cuts the user subframe out of the camera's readout, with extended images sent through
 * processAsExt. Readout modes flagged as 8-bit are first widened by upscaleBitDepth into a new
 * 16-bit image, so everything after that sees one uint16_t per pixel. With equal binnings, tw
 * pixels of each row are copied from the offset (ox, oy). Otherwise fx-by-fy blocks are summed
 * starting at the readout's origin, without the user offset, and each row of sums is stored as
 * averages or clipped sums.
 */
#include "image/ImageAlgorithmSubframe.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace kv {

namespace {

const char* const c_reframeOutOfRange = "An index was out of range reframing the image";

} // namespace

// Readout modes 6, 7 and 8 are the only ones treated as one byte per pixel.
bool ImageAlgorithmSubframe::is8BitReadoutMode(int mode)
{
    return mode == 6 || mode == 7 || mode == 8;
}

ImageExtPtr ImageAlgorithmSubframe::process(ImageExtPtr image)
{
    return processAsExt(image);
}

ImagePtr ImageAlgorithmSubframe::process(ImagePtr src)
{
    // The widening happens before the subframes are read, so the bounds checks below measure the
    // 16-bit buffer.
    if (is8BitReadoutMode(int(m_ctx.getLastExposureOptions().readoutMode)))
        src = upscaleBitDepth(src);
    const TSubframe s = m_ctx.getCameraSubframe();
    const TSubframe t = m_ctx.getUserSubframe();
    validate(src, s, t);

    const ImageBufferPtr source = src->getBuffer();
    ImagePtr result = newTargetImage(t, src->getMetadata());
    const uint16_t* in = source->data;
    uint16_t* out = result->getBuffer()->data;
    const int64_t length = int64_t(source->length);
    const int64_t tw = t.width;
    const int64_t th = t.height;
    const int64_t w = s.width;

    if (s.binX == t.binX && s.binY == t.binY) {
        // The window's offset inside the readout, in readout pixels: with bin 1, t.left = 100 and
        // s.left = 40 give ox = 60.
        const int64_t ox = int64_t(t.left) * t.binX - s.left;
        const int64_t oy = int64_t(t.top) * t.binY - s.top;
        // Rows run forward, so the first row's start and the last row's end bound them all.
        if (oy * w + ox < 0 || (th - 1 + oy) * w + ox + tw > length)
            throw std::out_of_range(c_reframeOutOfRange);
        // Output row r comes from readout row r + oy, and readout rows are w pixels apart.
        for (int64_t r = 0; r < th; ++r)
            std::memcpy(out + r * tw, in + (r + oy) * w + ox, size_t(tw) * sizeof(uint16_t));
        return result;
    }

    // Binned blocks start at the source origin; the last one read ends here.
    const int64_t fx = t.binX / s.binX;
    const int64_t fy = t.binY / s.binY;
    // The last row read is th * fy - 1, and it ends at column tw * fx: th = 2, fy = 2, w = 10, tw
    // = 5 and fx = 2 need 3 * 10 + 10 = 40 pixels.
    if ((th * fy - 1) * w + tw * fx > length)
        throw std::out_of_range(c_reframeOutOfRange);

    const bool average = m_ctx.getSoftwareBinningMode() == ISensor::Average;
    const uint32_t blockSize = uint32_t(fx * fy);
    // One accumulator per output column, zeroed for each output row.
    std::vector<uint32_t> sums(size_t(tw), 0);
    for (int64_t r = 0; r < th; ++r) {
        std::fill(sums.begin(), sums.end(), 0u);
        for (int64_t j = 0; j < fy; ++j) {
            const uint16_t* row = in + (r * fy + j) * w;
            // Pairs are summed inline for 2x binning, without the inner loop.
            if (fx == 2) {
                for (int64_t q = 0; q < tw; ++q)
                    sums[size_t(q)] += uint32_t(row[2 * q]) + row[2 * q + 1];
            } else {
                for (int64_t q = 0; q < tw; ++q) {
                    uint32_t sum = 0;
                    for (int64_t i = 0; i < fx; ++i)
                        sum += row[q * fx + i];
                    sums[size_t(q)] += sum;
                }
            }
        }
        // An average of 16-bit pixels never exceeds 65535: the clip changes nothing.
        if (average)
            storeAverages(sums.data(), out + r * tw, size_t(tw), blockSize);
        else
            storeClipped(sums.data(), out + r * tw, size_t(tw));
    }
    return result;
}

ImagePtr ImageAlgorithmSubframe::upscaleBitDepth(ImagePtr src)
{
    const TSubframe s = m_ctx.getCameraSubframe();
    validate(src, s, m_ctx.getUserSubframe());
    const ImageBufferPtr source = src->getBuffer();
    // The source must hold exactly n 16-bit elements, and only its first n bytes are read as
    // pixels.
    const size_t n = size_t(s.width) * size_t(s.height);
    if (source->length != n)
        throw std::invalid_argument("target buffer must be half the size of the source buffer");

    auto buffer = ImageBuffer::newUninitialized(n);
    // Distinct arrays: without saying so the byte reads may alias the writes.
    const uint8_t* __restrict bytes = reinterpret_cast<const uint8_t*>(source->data);
    uint16_t* __restrict out = buffer->data;
    // Each byte is zero-extended into one 16-bit pixel, so values stay in 0..255.
    for (size_t i = 0; i < n; ++i)
        out[i] = bytes[i];

    // The geometry comes from the camera subframe. Only eGain and exposureDuration are carried
    // over from the source metadata.
    const TImageMetadata from = src->getMetadata();
    TImageMetadata m;
    m.width = uint32_t(s.width);
    m.height = uint32_t(s.height);
    m.offsetX = uint32_t(s.left);
    m.offsetY = uint32_t(s.top);
    m.binX = uint32_t(s.binX);
    m.binY = uint32_t(s.binY);
    m.eGain = from.eGain;
    m.exposureDuration = from.exposureDuration;
    auto result = std::make_shared<Image>();
    result->setBuffer(buffer);
    result->setMetadata(m);
    return result;
}

} // namespace kv
