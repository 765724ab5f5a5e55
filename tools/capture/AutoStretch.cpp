#include "capture/AutoStretch.h"

#include <algorithm>
#include <cmath>

namespace kvcapture {

namespace {

constexpr double c_shadowClip = -2.8;   // in normalised MADs from the median
constexpr double c_background = 0.25;   // where the median is shown
constexpr double c_madToSigma = 1.4826; // MAD of a normal distribution to its sigma

// The median of a histogram of `count` values.
double histogramMedian(const std::vector<uint64_t>& histogram, size_t count)
{
    const uint64_t half = (count + 1) / 2;
    uint64_t seen = 0;
    for (size_t v = 0; v < histogram.size(); ++v) {
        seen += histogram[v];
        if (seen >= half)
            return static_cast<double>(v);
    }
    return 0.0;
}

} // namespace

double AutoStretch::mtf(double m, double x)
{
    if (x <= 0.0)
        return 0.0;
    if (x >= 1.0)
        return 1.0;
    if (m <= 0.0)
        return 1.0;
    if (m >= 1.0)
        return 0.0;
    return (m - 1.0) * x / ((2.0 * m - 1.0) * x - m);
}

AutoStretch AutoStretch::of(const uint16_t* pixels, size_t count)
{
    AutoStretch s;
    if (!pixels || count == 0)
        return s;
    // Exact statistics of 16-bit values through histograms.
    std::vector<uint64_t> histogram(65536, 0);
    uint16_t low = pixels[0];
    uint16_t high = pixels[0];
    for (size_t i = 0; i < count; ++i) {
        ++histogram[pixels[i]];
        low = std::min(low, pixels[i]);
        high = std::max(high, pixels[i]);
    }
    s.m_median = histogramMedian(histogram, count);
    std::vector<uint64_t> deviations(65536, 0);
    for (size_t v = 0; v < histogram.size(); ++v)
        if (histogram[v])
            deviations[static_cast<size_t>(std::fabs(static_cast<double>(v) - s.m_median))] += histogram[v];
    s.m_mad = histogramMedian(deviations, count);
    s.m_white = high;

    const double range = static_cast<double>(high) - low;
    if (range <= 0.0) {
        // One value everywhere: mid grey, so the preview is seen to hold something.
        std::fill(s.m_table.begin(), s.m_table.end(), static_cast<uint8_t>(high ? 128 : 0));
        s.m_shadows = low;
        return s;
    }
    s.m_shadows = std::max<double>(low, s.m_median + c_shadowClip * c_madToSigma * s.m_mad);
    const double span = s.m_white - s.m_shadows;
    const double background = span > 0.0 ? (s.m_median - s.m_shadows) / span : 0.0;
    // Without a spread around the median (MAD 0), a linear view of the range.
    s.m_midtones = background > 0.0 && s.m_mad > 0.0 ? mtf(c_background, background) : 0.5;
    if (!(span > 0.0)) {
        s.m_shadows = low;
    }
    const double from = s.m_shadows;
    const double width = s.m_white - from;
    for (size_t v = 0; v < s.m_table.size(); ++v) {
        const double x = (static_cast<double>(v) - from) / width;
        s.m_table[v] = static_cast<uint8_t>(std::lround(255.0 * mtf(s.m_midtones, x)));
    }
    return s;
}

} // namespace kvcapture
