#pragma once

#include "image/IImageAlgorithm.h"

namespace kv {

// The last step of a chain on cameras that keep key/value metadata: asks the
// camera for the keys of the image just read and attaches them to it.
class ImageAlgorithmGetMetadataKeys : public IImageAlgorithm {
public:
    using IImageAlgorithm::IImageAlgorithm;

    // Plain images carry no keys.
    ImagePtr process(ImagePtr image) override;
    // The same image, with the keys when the exchange completed.
    ImageExtPtr process(ImageExtPtr image) override;
};

} // namespace kv
