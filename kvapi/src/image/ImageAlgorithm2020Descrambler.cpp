/*
 * Turns a raw GSENSE2020 frame into plain layer rows using a scratch buffer set on the descrambler
 * beforehand. process validates the record and hands an unbinned frame to process_1x1, which
 * writes reordered rows into the scratch buffer and swaps it with the image's. subframe then
 * rebins from the image into the scratch and swaps again, so after each swap the scratch holds the
 * image's former buffer.
 */
#include "image/ImageAlgorithm2020Descrambler.h"

#include "image/GsenseDescramble.h"

#include <stdexcept>
#include <string>

namespace kv {

namespace {

constexpr size_t c_channels = 4;

} // namespace

ImagePtr ImageAlgorithm2020Descrambler::process(ImagePtr)
{
    // Only the ImageExt path is handled; the plain Image overload always throws.
    throw std::logic_error("Old Image interface not supported");
}

ImageExtPtr ImageAlgorithm2020Descrambler::process(ImageExtPtr img)
{
    if (!img)
        return img;
    const TImageMetadataV2& v2 = gsense::requireLayers(*img);
    if (v2.getLayer(0).getBinX() != 1)
        throw std::invalid_argument("Image was an unsupported binning (expected 1x1 or 2x2)");
    return process_1x1(img);
}

bool ImageAlgorithm2020Descrambler::useOverscan(bool sync)
{
    return gsense::useOverscan(m_ctx, sync);
}

ImageExtPtr ImageAlgorithm2020Descrambler::process_1x1(ImageExtPtr img)
{
    if (!img)
        return img;
    TImageMetadataV2& record = gsense::checkedRecord(img);
    if (!m_pScratch)
        throw std::runtime_error("Scratch buffer discarded before we were ready to use it");
    const size_t layers = record.getLayerCount();
    const size_t w = m_ctx.getInfo().pixelsX;
    // Each row splits into four equal chunks, one per channel, so the width must divide by four.
    if (w == 0 || w % c_channels != 0)
        throw std::invalid_argument("Sensor width must be a positive multiple of " + std::to_string(c_channels));
    // The GSENSE2020 sends no overscan columns; the setting does not change the order.
    (void)useOverscan(false);
    const size_t chunk = w / c_channels;
    const size_t h0 = record.getLayer(0).getHeight();
    // Raw row k holds layers * w samples; the high-gain layer fills the first h0 * w pixels of the
    // scratch and the low-gain layer the next h0 * w.
    const size_t pixels = h0 * layers * w;
    const ImageBufferPtr buffer = img->getBuffer();
    const size_t length = buffer && buffer->data ? buffer->length : 0;
    if (pixels > length)
        throw std::out_of_range("The image buffer is shorter than its metadata claims");
    const size_t scratchLength = m_pScratch->data ? m_pScratch->length : 0;
    if (pixels > scratchLength)
        throw std::out_of_range("The scratch buffer is smaller than the image");

    for (size_t i = 0; i < layers; ++i) {
        TLayerMetadata layer = img->getLayerMetadata(uint32_t(i));
        if (layer.width != w) {
            layer.width = uint32_t(w);
            img->setLayerMetadata(uint32_t(i), layer);
        }
    }
    if (pixels > 0) {
        const uint16_t* in = buffer->data;
        uint16_t* hi = m_pScratch->data;
        uint16_t* lo = hi + h0 * w;
        for (size_t k = 0; k < h0; ++k) {
            const uint16_t* p = in + k * layers * w;
            uint16_t* hr = hi + k * w;
            if (layers == 2) {
                uint16_t* lr = lo + k * w;
                // Example with w = 8 and one layer: raw samples p0..p7 become p0 p4 p1 p5 p2 p6 p3
                // p7. With two layers each group of eight samples holds four high-gain values,
                // then four low-gain ones.
                for (size_t b = 0; b < c_channels; ++b)
                    for (size_t i = 0; i < chunk; ++i) {
                        hr[b * chunk + i] = p[i * 2 * c_channels + b];
                        lr[b * chunk + i] = p[i * 2 * c_channels + c_channels + b];
                    }
            } else {
                for (size_t b = 0; b < c_channels; ++b)
                    for (size_t i = 0; i < chunk; ++i)
                        hr[b * chunk + i] = p[i * c_channels + b];
            }
        }
    }
    // The image now holds the reordered rows, and the scratch holds the raw buffer, which subframe
    // reuses as its destination.
    img->swap(m_pScratch);
    return subframe(img);
}

ImageExtPtr ImageAlgorithm2020Descrambler::subframe(ImageExtPtr img)
{
    const size_t layers = img->getLayerCount();
    gsense::SubframePlan plan;
    if (!gsense::planSubframe(m_ctx, *img, layers, plan))
        return img;
    if (!m_pScratch)
        throw std::runtime_error("Scratch buffer discarded before we were ready to use it");
    const ImageBufferPtr buffer = img->getBuffer();
    const size_t length = buffer && buffer->data ? buffer->length : 0;
    const size_t scratchLength = m_pScratch->data ? m_pScratch->length : 0;
    gsense::checkSubframe(plan, length, scratchLength);

    // Records are saved before the swap because updateLayers rewrites them; two slots suffice
    // because process_1x1 has already limited layers to one or two.
    TLayerMetadata before[2];
    for (size_t i = 0; i < layers; ++i)
        before[i] = img->getLayerMetadata(uint32_t(i));
    uint16_t* dst = m_pScratch->data;
    const uint16_t* src = length ? buffer->data : nullptr;
    // With an empty buffer no pixels move, yet the buffers still swap and the layers still take
    // the new size.
    if (dst && src) {
        gsense::rebin(plan, dst, src, layers);
    }
    img->swap(m_pScratch);
    gsense::updateLayers(*img, plan, before);
    return img;
}

} // namespace kv
