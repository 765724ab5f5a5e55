#pragma once

#include "image/IImageAlgorithmContext.h"
#include "image/ImageExt.h"
#include "image/ImageMetadata.h"

#include <cstddef>
#include <cstdint>

namespace kv {
namespace gsense {

// The V2 record of a frame with one or two layers; std::invalid_argument otherwise.
TImageMetadataV2& checkedRecord(const ImageExtPtr& img);

// The software subframe and binning of a reordered GSENSE frame, its geometry
// taken once from the sensor and the image's layer 0.
struct SubframePlan {
    TSubframe requested;
    TSubframe actual;
    size_t srcW = 0;
    size_t srcLo = 0;
    size_t dstW = 0;
    size_t dstH = 0;
    size_t dstLo = 0;
    size_t layers = 0;
    bool average = false;
};

// False when the image stays as it is (asymmetric binning, or the camera
// already read the requested subframe).
bool planSubframe(IImageAlgorithmContext& ctx, ImageExt& img, size_t layers, SubframePlan& plan);
// Throws before any pixel is touched when the rebinning would read outside
// srcLength pixels or write outside dstLength pixels.
void checkSubframe(const SubframePlan& plan, size_t srcLength, size_t dstLength);
// Layers' size, binning and dark column after rebinning; each layer keeps its own dark column.
void updateLayers(ImageExt& result, const SubframePlan& plan, const TLayerMetadata* before);

// std::invalid_argument unless the camera subframe is unbinned.
void checkUnbinned(const TSubframe& actual);
// n x n sums clipped to 65535 (n = 2, 3, 4), averaged over n*n in Average mode.
template <int N>
void rebinBlocks(const TSubframe& requested, size_t srcW, size_t srcLo, size_t dstW, size_t dstLo, uint16_t* dst,
                 const uint16_t* src, size_t layers, bool average);
// One pixel every 2^(n-1) columns and rows.
void rebinSample(const TSubframe& requested, size_t srcW, size_t srcLo, size_t dstW, size_t dstLo, uint16_t* dst,
                 const uint16_t* src, size_t layers);
// The rebinning both descramblers share: n x n blocks for n = 2, 3, 4, samples otherwise.
void rebin(const SubframePlan& plan, uint16_t* dst, const uint16_t* src, size_t layers);
// The source step of rebinSample for a binning of n; std::invalid_argument when it has none.
size_t sampleStep(int n);

// The image's V2 record of one or two layers; throws std::invalid_argument
// with the descramblers' texts otherwise.
const TImageMetadataV2& requireLayers(const ImageExt& img);

// The sensor's UseOverscan setting; with `sync`, asked of the camera first.
bool useOverscan(IImageAlgorithmContext& ctx, bool sync);

extern template void rebinBlocks<2>(const TSubframe&, size_t, size_t, size_t, size_t, uint16_t*, const uint16_t*,
                                    size_t, bool);
extern template void rebinBlocks<3>(const TSubframe&, size_t, size_t, size_t, size_t, uint16_t*, const uint16_t*,
                                    size_t, bool);
extern template void rebinBlocks<4>(const TSubframe&, size_t, size_t, size_t, size_t, uint16_t*, const uint16_t*,
                                    size_t, bool);

} // namespace gsense
} // namespace kv
