#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kvcapture {

// An automatic screen stretch of 16-bit pixels to 8 bits that shows faint
// stars: the shadows are clipped 2.8 normalised MADs below the median, and a
// midtones transfer function puts the median (the sky) at a quarter of full
// scale, the way image processing programs stretch a linear frame for display.
// A frame without spread (every pixel alike) is shown linearly.
class AutoStretch {
public:
    // From the pixels' statistics; `count` may be 0 (everything black).
    static AutoStretch of(const uint16_t* pixels, size_t count);

    uint8_t operator()(uint16_t value) const { return m_table[value]; }

    double median() const { return m_median; }
    double mad() const { return m_mad; }       // median absolute deviation
    double shadows() const { return m_shadows; } // pixel value shown black
    double white() const { return m_white; }    // pixel value shown white
    double midtones() const { return m_midtones; } // balance, 0 to 1

    // The midtones transfer function: 0, m and 1 go to 0, 0.5 and 1.
    static double mtf(double m, double x);

private:
    double m_median = 0.0;
    double m_mad = 0.0;
    double m_shadows = 0.0;
    double m_white = 65535.0;
    double m_midtones = 0.5;
    std::vector<uint8_t> m_table = std::vector<uint8_t>(65536, 0);
};

} // namespace kvcapture
