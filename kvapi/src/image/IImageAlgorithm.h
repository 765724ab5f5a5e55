#pragma once

#include "image/IImageAlgorithmContext.h"
#include "image/Image.h"
#include "image/ImageExt.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

namespace kv {

// One step of the post-processing chain an image passes through after assembly.
class IImageAlgorithm {
public:
    explicit IImageAlgorithm(IImageAlgorithmContext& ctx) : m_ctx(ctx) {}
    virtual ~IImageAlgorithm() = default;
    IImageAlgorithm(const IImageAlgorithm&) = delete;
    IImageAlgorithm& operator=(const IImageAlgorithm&) = delete;

    virtual ImagePtr process(ImagePtr image) = 0;
    virtual ImageExtPtr process(ImageExtPtr image) = 0;

    IImageAlgorithmContext& getSensor() { return m_ctx; }

protected:
    // Checks an image and the source (camera) and target (user) subframes before
    // any pixel is touched; throws std::invalid_argument at the first failure.
    static void validate(const ImagePtr& src, const TSubframe& s, const TSubframe& t);
    // Runs process(ImagePtr) on a copy of the image part of `image` and wraps the
    // result in a new ImageExt with a V1 record and the input's start time.
    ImageExtPtr processAsExt(const ImageExtPtr& image);
    // A zeroed image of the target's size carrying the source's gain and exposure.
    static ImagePtr newTargetImage(const TSubframe& t, const TImageMetadata& source);
    // dst[i] = min(sums[i] / blockSize, 65535), truncated, for i < count.
    static void storeAverages(const uint32_t* sums, uint16_t* dst, size_t count, uint32_t blockSize);
    // dst[i] = min(sums[i], 65535), for i < count.
    static void storeClipped(const uint32_t* sums, uint16_t* dst, size_t count);

    IImageAlgorithmContext& m_ctx;
};

using IImageAlgorithmPtr = std::shared_ptr<IImageAlgorithm>;
using IImageAlgorithmList = std::list<IImageAlgorithmPtr>;

} // namespace kv
