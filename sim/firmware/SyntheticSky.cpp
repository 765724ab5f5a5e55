#include "firmware/SyntheticSky.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace kvsim {

namespace {

constexpr uint32_t c_noiseBits = 20;
constexpr uint32_t c_noiseMask = (1u << c_noiseBits) - 1;

// Standard normal deviates, drawn once for every sky.
const std::vector<float>& noiseTable()
{
    static const std::vector<float> table = [] {
        std::vector<float> t(size_t(1) << c_noiseBits);
        std::mt19937_64 random(0x5EEDu);
        std::normal_distribution<float> normal(0.0f, 1.0f);
        for (float& v : t)
            v = normal(random);
        return t;
    }();
    return table;
}

uint64_t mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

} // namespace

SyntheticSky::SyntheticSky(const SkyConfig& config) : m_config(config) {}

std::vector<SyntheticSky::Star> SyntheticSky::stars(uint32_t width, uint32_t height)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (width != m_fieldWidth || height != m_fieldHeight) {
        std::mt19937_64 random(m_config.seed);
        std::uniform_real_distribution<float> u(0.0f, 1.0f);
        const auto count = static_cast<size_t>(m_config.starsPerMegapixel * width * height / 1e6);
        m_field.clear();
        m_field.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            Star s;
            s.x = u(random) * static_cast<float>(width);
            s.y = u(random) * static_cast<float>(height);
            // Counts rise toward faint stars: brightness falls off as a power law of rank.
            s.rate = static_cast<float>(m_config.brightestStar / std::pow(1.0 + static_cast<double>(i), 1.2));
            m_field.push_back(s);
        }
        m_fieldWidth = width;
        m_fieldHeight = height;
    }
    return m_field;
}

void SyntheticSky::render(const RenderRequest& r, uint16_t* out)
{
    if (r.width == 0 || r.height == 0)
        return;
    const double seconds = std::max(0.0, static_cast<double>(r.exposure.request.duration));
    const bool light = r.exposure.request.lightFrame;
    const double gain = m_config.gain * (r.layer == 1 ? m_config.lowGainFactor : 1.0);
    const float background = static_cast<float>((light ? m_config.skyRate * seconds : 0.0) +
                                                m_config.darkCurrent * seconds);
    const float read2 = static_cast<float>(m_config.readNoise * m_config.readNoise);
    const float sigma0 = std::sqrt(read2 + background);
    const float toCounts = static_cast<float>(1.0 / gain);
    const float bias = static_cast<float>(m_config.bias);
    const uint32_t fullWidth = r.width * r.binX;
    const uint32_t fullHeight = r.height * r.binY;

    // Stars touching the region, with their stamps.
    const float sigma = static_cast<float>(m_config.fwhm / 2.3548);
    const float reach = std::ceil(3.5f * sigma);
    struct Active {
        Star star;
        float electrons; // this exposure
    };
    std::vector<Active> active;
    if (light && r.sensor) {
        const uint32_t fieldW = std::max<uint32_t>(r.sensor->pixelsX, r.x + fullWidth);
        const uint32_t fieldH = std::max<uint32_t>(r.sensor->pixelsY, r.y + fullHeight);
        for (const Star& s : stars(fieldW, fieldH)) {
            if (s.x + reach < r.x || s.x - reach > r.x + fullWidth || s.y + reach < r.y ||
                s.y - reach > r.y + fullHeight)
                continue;
            active.push_back({s, static_cast<float>(s.rate * seconds)});
        }
    }
    const float norm = 1.0f / (2.0f * 3.14159265f * sigma * sigma);
    const float inv2s2 = 1.0f / (2.0f * sigma * sigma);

    const std::vector<float>& noise = noiseTable();
    const uint64_t exposureKey = mix(m_config.seed ^ (uint64_t(r.exposure.number) << 20) ^ (uint64_t(r.layer) << 52));
    std::vector<float> line(fullWidth);
    std::vector<float> stars(fullWidth);
    std::vector<uint32_t> sum(r.width);
    for (uint32_t row = 0; row < fullHeight; ++row) {
        const uint32_t y = r.y + row;
        std::fill(stars.begin(), stars.end(), 0.0f);
        for (const Active& a : active) {
            const float dy = static_cast<float>(y) + 0.5f - a.star.y;
            if (std::fabs(dy) > reach)
                continue;
            const auto first = static_cast<int64_t>(std::max(0.0f, a.star.x - reach - r.x));
            const auto last = std::min<int64_t>(fullWidth - 1, static_cast<int64_t>(a.star.x + reach - r.x));
            for (int64_t c = first; c <= last; ++c) {
                const float dx = static_cast<float>(r.x + c) + 0.5f - a.star.x;
                stars[c] += a.electrons * norm * std::exp(-(dx * dx + dy * dy) * inv2s2);
            }
        }
        const uint32_t offset = static_cast<uint32_t>(mix(exposureKey + y));
        const uint32_t shotOffset = static_cast<uint32_t>(mix(exposureKey ^ (uint64_t(y) << 32)));
        for (uint32_t c = 0; c < fullWidth; ++c) {
            float electrons = background + sigma0 * noise[(offset + c) & c_noiseMask];
            if (stars[c] > 0.0f)
                electrons += stars[c] + std::sqrt(stars[c]) * noise[(shotOffset + c) & c_noiseMask];
            line[c] = std::min(65535.0f, std::max(0.0f, bias + electrons * toCounts));
        }
        if (r.binX == 1 && r.binY == 1) {
            uint16_t* o = out + size_t(row) * r.rowPitch();
            for (uint32_t c = 0; c < fullWidth; ++c)
                o[c] = static_cast<uint16_t>(line[c]);
            continue;
        }
        if (row % r.binY == 0)
            std::fill(sum.begin(), sum.end(), 0u);
        for (uint32_t c = 0; c < fullWidth; ++c)
            sum[c / r.binX] += static_cast<uint32_t>(line[c]);
        if (row % r.binY == r.binY - 1) {
            uint16_t* o = out + size_t(row / r.binY) * r.rowPitch();
            for (uint32_t c = 0; c < r.width; ++c)
                o[c] = static_cast<uint16_t>(std::min<uint32_t>(sum[c], 0xFFFF));
        }
    }
}

} // namespace kvsim
