#pragma once

#include "image/IImageAlgorithm.h"

#include <cstddef>
#include <cstdint>

namespace kv {

// Restores plain rows of a GSENSE4040 frame: the sensor reads each row through
// eight column channels, and in the two-gain modes sends the high-gain and
// low-gain samples side by side. Splits the gain layers (high gain first),
// keeps the overscan columns at the end of each row when overscan is on, then
// cuts out and bins the user subframe in software.
class ImageAlgorithm4040Descrambler : public IImageAlgorithm {
public:
    explicit ImageAlgorithm4040Descrambler(IImageAlgorithmContext& ctx) : IImageAlgorithm(ctx) {}

    ImagePtr process(ImagePtr image) override;
    ImageExtPtr process(ImageExtPtr img) override;
    ImageExtPtr process_1x1(ImageExtPtr img);
    ImageExtPtr process_2x2(ImageExtPtr img);
    ImageExtPtr subframe(ImageExtPtr img);
    bool useOverscan(bool sync);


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
};

} // namespace kv
