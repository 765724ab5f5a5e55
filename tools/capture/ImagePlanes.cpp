#include "capture/ImagePlanes.h"

#include <stdexcept>

namespace kvcapture {

ImagePlanes ImagePlanes::of(kv::IImage* image)
{
    if (!image)
        throw std::runtime_error("There is no image");
    ImagePlanes planes;
    const kv::TImageMetadata meta = image->getMetadata();
    planes.width = meta.width;
    planes.height = meta.height;
    planes.layers = 1;
    // Images with a layered record say so through the extended interface;
    // each layer has the size of the first.
    if (auto* ext = dynamic_cast<kv::IImageExt*>(image)) {
        const size_t count = ext->getLayerCount();
        if (count > 0) {
            const kv::TLayerMetadata first = ext->getLayerMetadata(0);
            planes.width = first.width;
            planes.height = first.height;
            planes.layers = static_cast<uint32_t>(count);
        }
    }
    planes.pixels = image->getBufferData();
    const size_t length = planes.pixels ? image->getBufferLength() : 0;
    if (planes.empty() || length < planes.planeSize() * planes.layers)
        throw std::runtime_error("The image holds " + std::to_string(length) + " pixels, not " +
                                 std::to_string(planes.layers) + " x " + std::to_string(planes.width) + " x " +
                                 std::to_string(planes.height));
    return planes;
}

} // namespace kvcapture
