#pragma once

#include "image/IImageAlgorithm.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace kv {

// Restores plain rows of a GSENSE2020 frame: the sensor reads each row through
// four column channels, and in the two-gain modes sends the high-gain and
// low-gain samples side by side. Splits the gain layers (high gain first), then
// cuts out and bins the user subframe in software. The sensor keeps one
// descrambler with a second frame buffer that alternates with the image's, so
// no frame is allocated per download.
class ImageAlgorithm2020Descrambler : public IImageAlgorithm {
public:
    explicit ImageAlgorithm2020Descrambler(IImageAlgorithmContext& ctx) : IImageAlgorithm(ctx) {}

    ImagePtr process(ImagePtr image) override;
    ImageExtPtr process(ImageExtPtr img) override;
    ImageExtPtr process_1x1(ImageExtPtr img);
    ImageExtPtr subframe(ImageExtPtr img);
    bool useOverscan(bool sync);
    void setScratchBuffer(ImageBufferPtr scratch) { m_pScratch = std::move(scratch); }
    ImageBufferPtr getScratchBuffer() const { return m_pScratch; }


    TSubframe getParentFrame() const { return m_parentFrame; }
    void setParentFrame(const TSubframe& frame) { m_parentFrame = frame; }
    TSubframe getHighGainFrame() const { return m_highGainFrame; }
    void setHiGainSubframe(const TSubframe& frame) { m_highGainFrame = frame; }
    TSubframe getLowGainFrame() const { return m_lowGainFrame; }
    void setLoGainSubframe(const TSubframe& frame) { m_lowGainFrame = frame; }
    unsigned getBinning() const { return m_binning; }
    void setBinning(unsigned binning) { m_binning = binning; }

private:
    TSubframe m_parentFrame{};
    TSubframe m_highGainFrame{};
    TSubframe m_lowGainFrame{};
    unsigned m_binning = 1;
    ImageBufferPtr m_pScratch;
};

} // namespace kv
