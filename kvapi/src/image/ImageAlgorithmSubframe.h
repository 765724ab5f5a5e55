#pragma once

#include "image/IImageAlgorithm.h"

namespace kv {

// Cuts the user subframe out of the camera's readout, binning in software where
// the user asked for more than the camera did; 8-bit readouts are widened first.
class ImageAlgorithmSubframe : public IImageAlgorithm {
public:
    using IImageAlgorithm::IImageAlgorithm;

    ImagePtr process(ImagePtr src) override;
    ImageExtPtr process(ImageExtPtr image) override;
    // One 16-bit pixel per byte of the first half of the buffer.
    virtual ImagePtr upscaleBitDepth(ImagePtr src);

    static bool is8BitReadoutMode(int mode);
};

} // namespace kv
