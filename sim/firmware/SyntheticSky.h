#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "firmware/ImageSource.h"

namespace kvsim {

// A deterministic star field: stars with a Gaussian point-spread function over
// a flat sky background, on a bias, with read noise and shot noise. Star and
// sky flux scale with the exposure time; dark frames hold neither. The same
// exposure renders the same pixels. Noise comes from a table drawn once.
class SyntheticSky : public ImageSource {
public:
    explicit SyntheticSky(const SkyConfig& config = SkyConfig());

    void render(const RenderRequest& request, uint16_t* out) override;
    std::string name() const override { return "sky"; }

    struct Star {
        float x;
        float y;
        float rate; // electrons per second
    };
    // The stars of a sensor of that size, brightest first.
    std::vector<Star> stars(uint32_t width, uint32_t height);
    const SkyConfig& config() const { return m_config; }

private:
    const SkyConfig m_config;
    std::mutex m_mutex; // guards the cached field
    uint32_t m_fieldWidth = 0;
    uint32_t m_fieldHeight = 0;
    std::vector<Star> m_field;
};

} // namespace kvsim
