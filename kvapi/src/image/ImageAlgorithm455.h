#pragma once

#include "image/IImageAlgorithm.h"

#include <cstddef>
#include <cstdint>

namespace kv {

// Cuts the user subframe out of a full IMX455/IMX461 readout and bins it square,
// in place where the window allows it, so no second full frame is allocated
// per image; the buffer's length becomes the result's.
class ImageAlgorithm455 : public IImageAlgorithm {
public:
    // Allocates the scratch array for the camera subframe at this moment.
    explicit ImageAlgorithm455(IImageAlgorithmContext& ctx);
    ~ImageAlgorithm455() override;

    ImagePtr process(ImagePtr image) override;
    ImageExtPtr process(ImageExtPtr img) override;

private:
    void initScratchBuffer();
    // The image's own buffer when inPlace and the result fits it, else a new array.
    uint16_t* allocateOutput(const ImageBufferPtr& buffer, size_t pixels, bool inPlace);
    void process_1x1(const ImageExtPtr& img);
    void process_2x2(const ImageExtPtr& img);
    void process_3x3(const ImageExtPtr& img);
    void process_4x4(const ImageExtPtr& img);
    template <int N>
    void processBinned(const ImageExtPtr& img);
    void finish(const ImageExtPtr& img, bool binned);

    TSubframe m_userFrame;
    TSubframe m_cameraFrame;
    uint16_t* m_pScratch = nullptr;
    size_t m_scratchSize = 0;
    size_t m_outputSize = 0;
    bool m_inPlace = false;
};

} // namespace kv
