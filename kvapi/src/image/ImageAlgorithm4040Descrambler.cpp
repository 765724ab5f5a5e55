#include "image/ImageAlgorithm4040Descrambler.h"

#include "image/GsenseDescramble.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace kv {

namespace {

constexpr size_t c_channels = 8;
constexpr size_t c_overscanColumns = 16;
constexpr size_t c_overscanSamples = 32;
constexpr uint32_t c_overscanLateMode = 2;

} // namespace

ImagePtr ImageAlgorithm4040Descrambler::process(ImagePtr)
{
    throw std::logic_error("Old Image interface not supported");
}

ImageExtPtr ImageAlgorithm4040Descrambler::process(ImageExtPtr img)
{
    if (!img)
        return img;
    const IImageMetadataPtr record = img->getImageMetadata();
    if (!record || record->getVersion() != IImageMetadata::V2)
        throw std::invalid_argument("Image did not contain V2 metadata");
    const auto* v2 = dynamic_cast<const TImageMetadataV2*>(record.get());
    if (!v2)
        throw std::invalid_argument("Image did not contain valid V2 metadata");
    if (v2->getLayerCount() == 0 || v2->getLayerCount() >= 3)
        throw std::invalid_argument("Invalid number of layers in the image");
    switch (v2->getLayer(0).getBinX()) {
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

bool ImageAlgorithm4040Descrambler::useOverscan(bool)
{
    return m_ctx.getSetting(ISensor::UseOverscan) != 0;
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

    const std::vector<uint16_t> copy(buffer->data, buffer->data + h0 * inRow);
    const uint16_t* in = copy.data();
    uint16_t* hi = buffer->data;
    uint16_t* lo = buffer->data + h0 * rowW;
    const size_t skip = layers == 1 && m_ctx.getLastExposureOptions().readoutMode == c_overscanLateMode
                            ? c_overscanColumns
                            : 0;
    for (size_t k = 0; k < h0; ++k) {
        const uint16_t* p = in + k * inRow;
        uint16_t* hr = hi + k * rowW;
        if (layers == 2) {
            uint16_t* lr = lo + k * rowW;
            for (size_t b = 0; b < c_channels; ++b)
                for (size_t i = 0; i < chunk; ++i) {
                    hr[b * chunk + i] = p[i * 2 * c_channels + b];
                    lr[b * chunk + i] = p[i * 2 * c_channels + c_channels + b];
                }
            if (overscan) {
                const uint16_t* o = p + chunk * 2 * c_channels;
                std::memcpy(hr + w, o, c_overscanColumns * sizeof(uint16_t));
                std::memcpy(lr + w, o + c_overscanSamples, c_overscanColumns * sizeof(uint16_t));
            }
        } else {
            for (size_t b = 0; b < c_channels; ++b)
                for (size_t i = 0; i < chunk; ++i)
                    hr[b * chunk + i] = p[i * c_channels + b];
            if (overscan)
                std::memcpy(hr + w, p + w + skip, c_overscanColumns * sizeof(uint16_t));
        }
    }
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
        switch (plan.requested.binX) {
        case 2:
            rebin2x2(plan.requested, plan.actual, plan.srcW, plan.srcLo, plan.dstW, plan.dstLo, dst, src, layers);
            break;
        case 3:
            rebin3x3(plan.requested, plan.actual, plan.srcW, plan.srcLo, plan.dstW, plan.dstLo, dst, src, layers);
            break;
        case 4:
            rebin4x4(plan.requested, plan.actual, plan.srcW, plan.srcLo, plan.dstW, plan.dstLo, dst, src, layers);
            break;
        default:
            rebin1x1(plan.requested, plan.actual, plan.srcW, plan.srcLo, plan.dstW, plan.dstLo, dst, src, layers);
            break;
        }
    }
    gsense::updateLayers(*result, plan, before);
    return result;
}

void ImageAlgorithm4040Descrambler::rebin1x1(const TSubframe& requested, const TSubframe& actual, size_t srcW,
                                             size_t srcLo, size_t dstW, size_t dstLo, uint16_t* dst,
                                             const uint16_t* src, size_t layers)
{
    gsense::checkUnbinned(actual);
    gsense::rebinSample(requested, srcW, srcLo, dstW, dstLo, dst, src, layers);
}

void ImageAlgorithm4040Descrambler::rebin2x2(const TSubframe& requested, const TSubframe& actual, size_t srcW,
                                             size_t srcLo, size_t dstW, size_t dstLo, uint16_t* dst,
                                             const uint16_t* src, size_t layers)
{
    gsense::checkUnbinned(actual);
    gsense::rebinBlocks<2>(requested, srcW, srcLo, dstW, dstLo, dst, src, layers,
                           m_ctx.getSoftwareBinningMode() == ISensor::Average);
}

void ImageAlgorithm4040Descrambler::rebin3x3(const TSubframe& requested, const TSubframe& actual, size_t srcW,
                                             size_t srcLo, size_t dstW, size_t dstLo, uint16_t* dst,
                                             const uint16_t* src, size_t layers)
{
    gsense::checkUnbinned(actual);
    gsense::rebinBlocks<3>(requested, srcW, srcLo, dstW, dstLo, dst, src, layers,
                           m_ctx.getSoftwareBinningMode() == ISensor::Average);
}

void ImageAlgorithm4040Descrambler::rebin4x4(const TSubframe& requested, const TSubframe& actual, size_t srcW,
                                             size_t srcLo, size_t dstW, size_t dstLo, uint16_t* dst,
                                             const uint16_t* src, size_t layers)
{
    gsense::checkUnbinned(actual);
    gsense::rebinBlocks<4>(requested, srcW, srcLo, dstW, dstLo, dst, src, layers,
                           m_ctx.getSoftwareBinningMode() == ISensor::Average);
}

} // namespace kv
