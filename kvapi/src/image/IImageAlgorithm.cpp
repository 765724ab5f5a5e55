/*
 * Helpers the post-processing steps share: validating an image with its source and target
 * subframes, bridging the ImageExt interface to a step that handles only plain images, storing
 * 32-bit block sums as clipped or averaged 16-bit pixels, and creating the target image a binning
 * step writes into.
 */
#include "image/IImageAlgorithm.h"

#include "image/ImageMetadata.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace kv {

namespace {

void requireSubframe(const TSubframe& f, const char* which)
{
    // Fields are checked in a fixed order and the first failure throws, its message starting with
    // `which`, for example "target width must be >0".
    const std::string name(which);
    if (f.top < 0)
        throw std::invalid_argument(name + " top must be >=0");
    if (f.left < 0)
        throw std::invalid_argument(name + " left must be >=0");
    if (f.width < 1)
        throw std::invalid_argument(name + " width must be >0");
    if (f.height < 1)
        throw std::invalid_argument(name + " height must be >0");
    if (f.binX < 1)
        throw std::invalid_argument(name + " binX must be >0");
    if (f.binY < 1)
        throw std::invalid_argument(name + " binY must be >0");
}

} // namespace

void IImageAlgorithm::validate(const ImagePtr& src, const TSubframe& s, const TSubframe& t)
{
    if (!src)
        throw std::invalid_argument("source image cannot be null");
    const ImageBufferPtr buffer = src->getBuffer();
    if (!buffer)
        throw std::invalid_argument("source image buffer cannot be null");
    if (!buffer->data)
        throw std::invalid_argument("source image buffer contents cannot be null");
    requireSubframe(s, "source");
    requireSubframe(t, "target");
    // 64 bits: the products of 32-bit fields must not wrap into a pass.
    using W = int64_t;
    // Extents compare in unbinned pixels: a source of width 100 at left 0 with binX 1 reaches 100,
    // and a target of width 30 at left 10 with binX 2 reaches 80 and passes.
    if ((W(s.width) + s.left) * s.binX < (W(t.width) + t.left) * t.binX)
        throw std::invalid_argument("target subframe wider than source");
    if ((W(s.height) + s.top) * s.binY < (W(t.height) + t.top) * t.binY)
        throw std::invalid_argument("target subframe taller than source");
    if (t.binX < s.binX)
        throw std::invalid_argument("target x-binning must be greater or equal to source subframe.");
    if (t.binY < s.binY)
        throw std::invalid_argument("target y-binning must be greater or equal to source subframe.");
    // Example: a source binX of 2 and a target binX of 3 pass the test above but fail here.
    if (t.binX % s.binX != 0)
        throw std::invalid_argument(
            "target subframe's x-binning must be an integer multiple of the source subframe's x-binning");
    if (t.binY % s.binY != 0)
        throw std::invalid_argument(
            "target subframe's y-binning must be an integer multiple of the source subframe's y-binning");
}

ImageExtPtr IImageAlgorithm::processAsExt(const ImageExtPtr& image)
{
    if (!image)
        return nullptr;
    // The image part is copied into a new Image, so process() works on its own copy rather than on
    // the caller's ImageExt.
    auto copy = std::make_shared<Image>();
    *copy = static_cast<const Image&>(*image);
    ImagePtr result = process(copy);
    // The result's metadata is read before its contents move into the ImageExt, then attached
    // again as a V1 record.
    const TImageMetadata metadata = result->getMetadata();
    auto ext = std::make_shared<ImageExt>(std::move(*result));
    ext->setImageMetadata(std::make_shared<TImageMetadataV1>(metadata));
    ext->setStartTimestamp(image->getStartTimestamp(), true);
    return ext;
}

void IImageAlgorithm::storeAverages(const uint32_t* __restrict sums, uint16_t* __restrict dst, size_t count,
                                    uint32_t blockSize)
{
    // A blockSize of 0 also passes this test; it leaves shift at 0, so sums are only clipped.
    // Example: blockSize 4 gives shift 2.
    if ((blockSize & (blockSize - 1)) == 0) {
        int shift = 0;
        while ((1u << shift) < blockSize)
            ++shift;
        for (size_t i = 0; i < count; ++i)
            dst[i] = uint16_t(std::min<uint32_t>(sums[i] >> shift, 65535u));
    } else if (blockSize < 32768) {
        // A division per pixel does not vectorise. Below this size every sum of
        // 16-bit pixels fits 31 bits, and (sum + 0.5) / blockSize lies at least
        // 0.5 / blockSize from an integer, far more than the product's rounding
        // error, so the truncated product is the exact quotient.
        const double reciprocal = 1.0 / double(blockSize);
        for (size_t i = 0; i < count; ++i) {
            // Example: blockSize 9 and a sum of 90 give 90.5 / 9 = 10.06, truncated to 10.
            const auto q = int32_t((double(int32_t(sums[i])) + 0.5) * reciprocal);
            dst[i] = uint16_t(std::min<int32_t>(q, 65535));
        }
    } else {
        // Larger blocks divide directly, since the 31-bit bound the faster path depends on no
        // longer holds for their sums.
        for (size_t i = 0; i < count; ++i)
            dst[i] = uint16_t(std::min<uint32_t>(sums[i] / blockSize, 65535u));
    }
}

void IImageAlgorithm::storeClipped(const uint32_t* __restrict sums, uint16_t* __restrict dst, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        dst[i] = uint16_t(std::min<uint32_t>(sums[i], 65535u));
}

ImagePtr IImageAlgorithm::newTargetImage(const TSubframe& t, const TImageMetadata& source)
{
    auto image = std::make_shared<Image>();
    // The pixel count is the target's width times height in size_t; offsets come from the target's
    // left and top, and gain and exposure are the only values taken from the source.
    image->setBuffer(ImageBuffer::newBuffer(size_t(t.width) * size_t(t.height)));
    TImageMetadata m;
    m.width = uint32_t(t.width);
    m.height = uint32_t(t.height);
    m.offsetX = uint32_t(t.left);
    m.offsetY = uint32_t(t.top);
    m.binX = uint32_t(t.binX);
    m.binY = uint32_t(t.binY);
    m.eGain = source.eGain;
    m.exposureDuration = source.exposureDuration;
    image->setMetadata(m);
    return image;
}

} // namespace kv
