/*
 * Shared steps of the GSENSE descramblers once their channels are reordered: checking the image's
 * V2 record, planning a software subframe and binning from the sensor's user and camera subframes,
 * bounds-checking that plan against both buffers, rebinning pixels into a second buffer and
 * rewriting the layer metadata. A caller runs planSubframe, then checkSubframe before any pixel
 * moves, then rebin into the other buffer, and updateLayers last with the layer records it saved
 * before swapping buffers.
 */
#include "image/GsenseDescramble.h"

#include <algorithm>
#include <stdexcept>

namespace kv {
namespace gsense {

namespace {

bool sameSubframe(const TSubframe& a, const TSubframe& b)
{
    return a.top == b.top && a.left == b.left && a.width == b.width && a.height == b.height && a.binX == b.binX &&
           a.binY == b.binY;
}

const char* const c_outOfRange = "The subframe lies outside the image buffer";

} // namespace

TImageMetadataV2& checkedRecord(const ImageExtPtr& img)
{
    // Each failure throws std::invalid_argument, so a caller only ever receives a V2 record of one
    // or two layers; the version is tested before the cast, and the cast result is tested too.
    const IImageMetadataPtr record = img->getImageMetadata();
    if (!record)
        throw std::invalid_argument("No metadata provided with the image");
    if (record->getVersion() != IImageMetadata::V2)
        throw std::invalid_argument("Metadata version was not compatible with this algorithm");
    auto* v2 = dynamic_cast<TImageMetadataV2*>(record.get());
    if (!v2)
        throw std::invalid_argument("Image metadata was not a valid V2 structure");
    if (v2->getLayerCount() != 1 && v2->getLayerCount() != 2)
        throw std::invalid_argument("Layer count does not meet requirement of 2 layers");
    return *v2;
}

bool planSubframe(IImageAlgorithmContext& ctx, ImageExt& img, size_t layers, SubframePlan& plan)
{
    plan.actual = ctx.getCameraSubframe();
    plan.requested = ctx.getUserSubframe();
    const TSubframe& r = plan.requested;
    // Unequal x and y binning, or a camera subframe equal to the request, returns false with only
    // actual and requested filled in, and the image is used as it is.
    if (r.binX != r.binY || sameSubframe(plan.actual, r))
        return false;
    checkUnbinned(plan.actual);
    if (r.left < 0 || r.width < 0 || r.height < 0)
        throw std::out_of_range(c_outOfRange);
    if (r.binX < 1)
        throw std::invalid_argument("Requested binning must be at least 1");
    const TLayerMetadata layer0 = img.getLayerMetadata(0);
    // Source geometry comes from layer 0 alone: srcW is its row width and srcLo its pixel count,
    // which is also the stride between layers. Example: a 2048 x 2048 layer and a 512 x 512
    // request give srcLo 4194304 and dstLo 262144.
    plan.srcW = layer0.width;
    plan.srcLo = size_t(layer0.height) * layer0.width;
    plan.dstW = size_t(r.width);
    plan.dstH = size_t(r.height);
    plan.dstLo = plan.dstW * plan.dstH;
    plan.layers = layers;
    // Any other mode makes rebinBlocks keep clipped sums; rebinSample ignores this flag.
    plan.average = ctx.getSoftwareBinningMode() == ISensor::Average;
    return true;
}

void checkUnbinned(const TSubframe& actual)
{
    if (actual.binX != 1)
        throw std::invalid_argument("Software binning needs an unbinned camera subframe, but the camera binned it " +
                                    std::to_string(actual.binX) + "x");
}

size_t sampleStep(int n)
{
    // Example: n = 1 gives a step of 1 (a plain crop), n = 5 gives 16 and n = 16 gives 32768.
    if (n < 1 || n > 16)
        throw std::invalid_argument("Requested binning must be between 1 and 16");
    return size_t(1) << (n - 1);
}

void checkSubframe(const SubframePlan& plan, size_t srcLength, size_t dstLength)
{
    if (plan.dstW == 0 || plan.dstH == 0)
        return;
    const int n = plan.requested.binX;
    // For n = 2 to 4 a destination pixel covers an n x n block at stride n; for other n it is one
    // sample at stride sampleStep(n). The request's left is in binned units, hence the
    // multiplication.
    const size_t step = n >= 2 && n <= 4 ? size_t(n) : sampleStep(n);
    const size_t block = n >= 2 && n <= 4 ? size_t(n) : 1;
    const size_t left = size_t(plan.requested.left) * size_t(n);
    // The last block of the last row: inside its row and inside its layer.
    const size_t lastColumn = left + (plan.dstW - 1) * step + block - 1;
    const size_t lastRow = (plan.dstH - 1) * step + block - 1;
    // Example: n = 2, left 10 and dstW 100 give a source left of 20 and lastColumn 20 + 99 * 2 + 1
    // = 219, so srcW must exceed 219. The row test keeps the last row inside one layer, and the
    // last two tests keep every layer inside both buffers.
    if (lastColumn >= plan.srcW || (lastRow + 1) * plan.srcW > plan.srcLo || plan.srcLo * plan.layers > srcLength ||
        plan.dstLo * plan.layers > dstLength)
        throw std::out_of_range(c_outOfRange);
}

void updateLayers(ImageExt& result, const SubframePlan& plan, const TLayerMetadata* before)
{
    const int n = plan.requested.binX;
    for (size_t i = 0; i < plan.layers; ++i) {
        TLayerMetadata layer = before[i];
        layer.width = uint32_t(plan.dstW);
        layer.height = uint32_t(plan.dstH);
        layer.binX = uint32_t(n);
        layer.binY = uint32_t(n);
        // The dark column is shifted right by n - 1: 40 becomes 20 for n = 2 and 10 for n = 3.
        layer.darkCol = before[i].darkCol >> (n - 1);
        result.setLayerMetadata(uint32_t(i), layer);
    }
}

template <int N>
void rebinBlocks(const TSubframe& requested, size_t srcW, size_t srcLo, size_t dstW, size_t dstLo, uint16_t* dst,
                 const uint16_t* src, size_t layers, bool average)
{
    // Destination row y reads source rows y * N to y * N + N - 1, counted from the layer's first
    // row; only the column start moves, by left times N.
    const size_t dstH = size_t(requested.height);
    const size_t left = size_t(requested.left) * N;
    for (size_t l = 0; l < layers; ++l) {
        const uint16_t* in = src + l * srcLo + left;
        uint16_t* out = dst + l * dstLo;
        for (size_t y = 0; y < dstH; ++y) {
            const uint16_t* rows[N];
            for (int k = 0; k < N; ++k)
                rows[k] = in + (y * N + size_t(k)) * srcW;
            uint16_t* o = out + y * dstW;
            for (size_t x = 0; x < dstW; ++x) {
                // A 32-bit sum holds at most 16 values of 65535, so it cannot wrap. Example: a 2 x
                // 2 block of 40000 sums to 160000, stored as 65535, or averaged with a shift of 2
                // back to 40000; 3 x 3 blocks need a true division by 9.
                uint32_t sum = 0;
                for (int k = 0; k < N; ++k)
                    for (int m = 0; m < N; ++m)
                        sum += rows[k][x * N + size_t(m)];
                if (average)
                    sum = N == 3 ? sum / 9 : sum >> (N == 2 ? 2 : 4);
                o[x] = uint16_t(std::min<uint32_t>(sum, 65535u));
            }
        }
    }
}

template void rebinBlocks<2>(const TSubframe&, size_t, size_t, size_t, size_t, uint16_t*, const uint16_t*, size_t,
                             bool);
template void rebinBlocks<3>(const TSubframe&, size_t, size_t, size_t, size_t, uint16_t*, const uint16_t*, size_t,
                             bool);
template void rebinBlocks<4>(const TSubframe&, size_t, size_t, size_t, size_t, uint16_t*, const uint16_t*, size_t,
                             bool);

void rebinSample(const TSubframe& requested, size_t srcW, size_t srcLo, size_t dstW, size_t dstLo, uint16_t* dst,
                 const uint16_t* src, size_t layers)
{
    const size_t step = sampleStep(requested.binX);
    const size_t dstH = size_t(requested.height);
    const size_t left = size_t(requested.left) * size_t(requested.binX);
    for (size_t l = 0; l < layers; ++l) {
        const uint16_t* in = src + l * srcLo + left;
        uint16_t* out = dst + l * dstLo;
        for (size_t y = 0; y < dstH; ++y) {
            // Example: with n = 5, destination pixel x = 2 of row y = 1 reads source row 16,
            // column left + 32.
            const uint16_t* row = in + y * step * srcW;
            uint16_t* o = out + y * dstW;
            for (size_t x = 0; x < dstW; ++x)
                o[x] = row[x * step];
        }
    }
}

void rebin(const SubframePlan& plan, uint16_t* dst, const uint16_t* src, size_t layers)
{
    // Checked here as well, so a caller that skips planSubframe still cannot rebin a frame the
    // camera already binned.
    checkUnbinned(plan.actual);
    switch (plan.requested.binX) {
    case 2:
        rebinBlocks<2>(plan.requested, plan.srcW, plan.srcLo, plan.dstW, plan.dstLo, dst, src, layers, plan.average);
        break;
    case 3:
        rebinBlocks<3>(plan.requested, plan.srcW, plan.srcLo, plan.dstW, plan.dstLo, dst, src, layers, plan.average);
        break;
    case 4:
        rebinBlocks<4>(plan.requested, plan.srcW, plan.srcLo, plan.dstW, plan.dstLo, dst, src, layers, plan.average);
        break;
    default:
        // Binnings of 1 and 5 to 16 are sampled; any other value throws from sampleStep.
        rebinSample(plan.requested, plan.srcW, plan.srcLo, plan.dstW, plan.dstLo, dst, src, layers);
        break;
    }
}

const TImageMetadataV2& requireLayers(const ImageExt& img)
{
    const IImageMetadataPtr record = img.getImageMetadata();
    // The same conditions as checkedRecord with the descramblers' own messages, returning a const
    // record.
    if (!record || record->getVersion() != IImageMetadata::V2)
        throw std::invalid_argument("Image did not contain V2 metadata");
    const auto* v2 = dynamic_cast<const TImageMetadataV2*>(record.get());
    if (!v2)
        throw std::invalid_argument("Image did not contain valid V2 metadata");
    if (v2->getLayerCount() == 0 || v2->getLayerCount() >= 3)
        throw std::invalid_argument("Invalid number of layers in the image");
    return *v2;
}

bool useOverscan(IImageAlgorithmContext& ctx, bool sync)
{
    if (sync) {
        // With sync, the query's promise is waited on and released before the cached value is
        // read; a null promise skips the wait and the last known value is returned.
        if (IPromisePtr promise = ctx.querySetting(ISensor::UseOverscan)) {
            promise->wait();
            promise->release();
        }
    }
    return ctx.getSetting(ISensor::UseOverscan) != 0;
}

} // namespace gsense
} // namespace kv
