#include "image/ImageAlgorithm4040Descrambler.h"

#include "image/GsenseDescramble.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kv {

namespace {

constexpr size_t c_channels = 8;
constexpr size_t c_overscanColumns = 16;
constexpr size_t c_overscanSamples = 32;
constexpr uint32_t c_overscanLateMode = 2;

// Eight channel groups of eight values each, `stride` apart from `in`: value b of
// group g goes to out[b * chunk + g]. A transpose, done in registers where possible.
inline void spreadGroups(const uint16_t* in, size_t stride, uint16_t* out, size_t chunk)
{
#if defined(__SSE2__)
    const auto load = [&](size_t g) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + g * stride)); };
    const __m128i r0 = load(0), r1 = load(1), r2 = load(2), r3 = load(3);
    const __m128i r4 = load(4), r5 = load(5), r6 = load(6), r7 = load(7);
    const __m128i t0 = _mm_unpacklo_epi16(r0, r1), t1 = _mm_unpackhi_epi16(r0, r1);
    const __m128i t2 = _mm_unpacklo_epi16(r2, r3), t3 = _mm_unpackhi_epi16(r2, r3);
    const __m128i t4 = _mm_unpacklo_epi16(r4, r5), t5 = _mm_unpackhi_epi16(r4, r5);
    const __m128i t6 = _mm_unpacklo_epi16(r6, r7), t7 = _mm_unpackhi_epi16(r6, r7);
    const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
    const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
    const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
    const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
    const auto store = [&](size_t b, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b * chunk), v); };
    store(0, _mm_unpacklo_epi64(u0, u4));
    store(1, _mm_unpackhi_epi64(u0, u4));
    store(2, _mm_unpacklo_epi64(u1, u5));
    store(3, _mm_unpackhi_epi64(u1, u5));
    store(4, _mm_unpacklo_epi64(u2, u6));
    store(5, _mm_unpackhi_epi64(u2, u6));
    store(6, _mm_unpacklo_epi64(u3, u7));
    store(7, _mm_unpackhi_epi64(u3, u7));
#else
    for (size_t b = 0; b < 8; ++b)
        for (size_t g = 0; g < 8; ++g)
            out[b * chunk + g] = in[g * stride + b];
#endif
}

// One row's image columns: group i of `stride` values holds, from `first` on, one
// value of column i of each of the eight channels.
inline void spreadRow(const uint16_t* in, size_t stride, uint16_t* out, size_t chunk)
{
    size_t i = 0;
    for (; i + 8 <= chunk; i += 8)
        spreadGroups(in + i * stride, stride, out + i, chunk);
    for (; i < chunk; ++i)
        for (size_t b = 0; b < c_channels; ++b)
            out[b * chunk + i] = in[i * stride + b];
}

// Rows laid out high 0, low 0, high 1, low 1, ... become high 0..h0-1 then low
// 0..h0-1, each row moved once along the cycles of that permutation.
void unshuffleRows(uint16_t* rows, size_t h0, size_t rowW, uint16_t* spare)
{
    const size_t count = 2 * h0;
    const size_t bytes = rowW * sizeof(uint16_t);
    // Where the row that belongs at position i is now.
    const auto from = [h0](size_t i) { return i < h0 ? 2 * i : 2 * (i - h0) + 1; };
    std::vector<bool> placed(count, false);
    for (size_t start = 0; start < count; ++start) {
        if (placed[start])
            continue;
        placed[start] = true;
        if (from(start) == start)
            continue;
        std::memcpy(spare, rows + start * rowW, bytes);
        size_t i = start;
        for (size_t j = from(i); j != start; j = from(i)) {
            std::memcpy(rows + i * rowW, rows + j * rowW, bytes);
            placed[j] = true;
            i = j;
        }
        std::memcpy(rows + i * rowW, spare, bytes);
    }
}

} // namespace

ImagePtr ImageAlgorithm4040Descrambler::process(ImagePtr)
{
    throw std::logic_error("Old Image interface not supported");
}

ImageExtPtr ImageAlgorithm4040Descrambler::process(ImageExtPtr img)
{
    if (!img)
        return img;
    const TImageMetadataV2& v2 = gsense::requireLayers(*img);
    switch (v2.getLayer(0).getBinX()) {
    case 1:
        return process_1x1(img);
    case 2:
        return process_2x2(img);
    default:
        throw std::invalid_argument("Image was an unsupported binning (expected 1x1 or 2x2)");
    }
}

ImageExtPtr ImageAlgorithm4040Descrambler::process_2x2(ImageExtPtr)
{
    // The camera's 2x2-binned readout order is not known, so such frames are refused.
    throw std::invalid_argument("GSENSE4040 images binned 2x2 by the camera are not supported");
}

bool ImageAlgorithm4040Descrambler::useOverscan(bool sync)
{
    return gsense::useOverscan(m_ctx, sync);
}

ImageExtPtr ImageAlgorithm4040Descrambler::process_1x1(ImageExtPtr img)
{
    if (!img)
        return img;
    TImageMetadataV2& record = gsense::checkedRecord(img);
    const size_t layers = record.getLayerCount();
    const size_t w = m_ctx.getInfo().pixelsX;
    if (w == 0 || w % c_channels != 0)
        throw std::invalid_argument("Sensor width must be a positive multiple of " + std::to_string(c_channels));
    const bool overscan = useOverscan(false);
    const size_t chunk = w / c_channels;
    // Overscan columns follow each row's image columns, so rows with overscan are wider.
    const size_t rowW = w + (overscan ? c_overscanColumns : 0);
    const size_t inRow = layers * (w + (overscan ? c_overscanSamples : 0));
    const size_t h0 = record.getLayer(0).getHeight();
    const ImageBufferPtr buffer = img->getBuffer();
    const size_t length = buffer && buffer->data ? buffer->length : 0;
    if (h0 * inRow > length)
        throw std::out_of_range("The image buffer is shorter than its metadata claims");

    for (size_t i = 0; i < layers; ++i) {
        TLayerMetadata layer = img->getLayerMetadata(uint32_t(i));
        if (layer.width != rowW) {
            layer.width = uint32_t(rowW);
            img->setLayerMetadata(uint32_t(i), layer);
        }
    }
    if (h0 == 0)
        return subframe(img);

    // In place: output row k never starts past input row k, so each input row is
    // saved before it is overwritten. Two layers are first written as high and low
    // row k side by side, then the rows are unshuffled into the two layers.
    std::vector<uint16_t> saved(inRow);
    uint16_t* out = buffer->data;
    const size_t skip = layers == 1 && m_ctx.getLastExposureOptions().readoutMode == c_overscanLateMode
                            ? c_overscanColumns
                            : 0;
    for (size_t k = 0; k < h0; ++k) {
        std::memcpy(saved.data(), buffer->data + k * inRow, inRow * sizeof(uint16_t));
        const uint16_t* p = saved.data();
        uint16_t* hr = out + k * layers * rowW;
        if (layers == 2) {
            uint16_t* lr = hr + rowW;
            spreadRow(p, 2 * c_channels, hr, chunk);
            spreadRow(p + c_channels, 2 * c_channels, lr, chunk);
            if (overscan) {
                const uint16_t* o = p + chunk * 2 * c_channels;
                std::memcpy(hr + w, o, c_overscanColumns * sizeof(uint16_t));
                std::memcpy(lr + w, o + c_overscanSamples, c_overscanColumns * sizeof(uint16_t));
            }
        } else {
            spreadRow(p, c_channels, hr, chunk);
            if (overscan)
                std::memcpy(hr + w, p + w + skip, c_overscanColumns * sizeof(uint16_t));
        }
    }
    if (layers == 2)
        unshuffleRows(out, h0, rowW, saved.data());
    return subframe(img);
}

ImageExtPtr ImageAlgorithm4040Descrambler::subframe(ImageExtPtr img)
{
    const size_t layers = img->getLayerCount();
    gsense::SubframePlan plan;
    if (!gsense::planSubframe(m_ctx, *img, layers, plan))
        return img;
    const ImageBufferPtr buffer = img->getBuffer();
    const size_t length = buffer && buffer->data ? buffer->length : 0;
    const size_t dstLength = plan.dstLo * layers;
    gsense::checkSubframe(plan, length, dstLength);

    TLayerMetadata before[2];
    for (size_t i = 0; i < layers; ++i)
        before[i] = img->getLayerMetadata(uint32_t(i));
    auto result = std::make_shared<ImageExt>(ImageBuffer::newBuffer(dstLength));
    result->setImageMetadata(img->getImageMetadata());
    result->setStartTimestamp(img->getStartTimestamp(), true);
    uint16_t* dst = result->getBuffer()->data;
    const uint16_t* src = length ? buffer->data : nullptr;
    if (dst && src) {
        gsense::rebin(plan, dst, src, layers);
    }
    gsense::updateLayers(*result, plan, before);
    return result;
}

} // namespace kv
