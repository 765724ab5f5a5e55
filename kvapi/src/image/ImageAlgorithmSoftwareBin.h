#pragma once

#include "image/IImageAlgorithm.h"

namespace kv {

// Bins the camera's readout from its origin into the user subframe's binning:
// blocks at the right and bottom edges are clipped to the readout.
class ImageAlgorithmSoftwareBin : public IImageAlgorithm {
public:
    using IImageAlgorithm::IImageAlgorithm;

    ImagePtr process(ImagePtr src) override;
    ImageExtPtr process(ImageExtPtr image) override;
};

} // namespace kv
