#include "firmware/PlanetSource.h"

#include <algorithm>
#include <cmath>

namespace kvsim {

namespace {

uint64_t mix(uint64_t h)
{
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return h;
}

// Uniform in [0, 1) from a hash.
double unit(uint64_t h)
{
    return double(mix(h) >> 11) * (1.0 / 9007199254740992.0);
}

// A standard normal deviate from two hashes (Box-Muller).
double normal(uint64_t a, uint64_t b)
{
    const double u = std::max(unit(a), 1e-12);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * unit(b));
}

} // namespace

PlanetSource::PlanetSource() : PlanetSource(Config()) {}

PlanetSource::PlanetSource(const Config& config) : m_config(config) {}

PlanetSource::Frame PlanetSource::frame(uint32_t number, uint32_t width, uint32_t height) const
{
    Frame f;
    const double n = double(number);
    // Drifts from the centre, and comes back in from the other side once it leaves.
    const double spanX = double(width) + 2 * m_config.radius;
    const double spanY = double(height) + 2 * m_config.radius;
    f.x = std::fmod(double(width) / 2 + m_config.radius + m_config.driftX * n, spanX) - m_config.radius;
    f.y = std::fmod(double(height) / 2 + m_config.radius + m_config.driftY * n, spanY) - m_config.radius;
    // The seeing: a shift of the whole disc and a blur, both new every frame.
    f.x += m_config.seeing * normal(number * 4 + 1, number * 4 + 2);
    f.y += m_config.seeing * normal(number * 4 + 3, number * 4 + 4);
    f.blur = 0.3 + m_config.seeing * std::fabs(normal(number * 4 + 5, number * 4 + 6));
    return f;
}

double PlanetSource::signal(double x, double y, const Frame& f) const
{
    const double R = m_config.radius;
    const double dx = x - f.x, dy = y - f.y;
    const double r = std::sqrt(dx * dx + dy * dy);
    // The limb, softened by the blur.
    const double edge = 0.5 * std::erfc((r - R) / (1.4142135623730951 * f.blur));
    if (edge < 1e-4)
        return 0.0;
    const double rr = std::min(r / R, 1.0);
    const double mu = std::sqrt(1.0 - rr * rr);
    // Limb darkening, cloud bands by latitude and a spot; fine detail fades with the blur.
    const double latitude = dy / R;
    const double fade = std::exp(-0.5 * std::pow(f.blur * 12.0 / R, 2));
    double surface = 1.0 + 0.18 * fade * std::sin(latitude * 12.0) + 0.06 * fade * std::sin(latitude * 31.0 + 1.0);
    const double sx = (dx - 0.25 * R) / (0.16 * R), sy = (dy - 0.32 * R) / (0.09 * R);
    surface -= 0.25 * fade * std::exp(-0.5 * (sx * sx + sy * sy));
    return m_config.brightness * edge * (0.35 + 0.65 * mu) * surface;
}

void PlanetSource::render(const RenderRequest& request, uint16_t* out)
{
    const SensorConfig& sensor = *request.sensor;
    const Frame f = frame(request.exposure.number, sensor.pixelsX, sensor.pixelsY);
    // Dark frames see no planet; the light scales with the exposure against 10 ms.
    const double light = request.exposure.request.lightFrame
                             ? std::clamp(double(request.exposure.request.duration) / 0.01, 0.0, 100.0)
                             : 0.0;
    const uint64_t seed = uint64_t(request.exposure.number) << 40 | uint64_t(request.layer) << 38;
    for (uint32_t row = 0; row < request.height; ++row) {
        uint16_t* line = out + size_t(row) * request.rowPitch();
        for (uint32_t column = 0; column < request.width; ++column) {
            double sum = 0.0;
            for (uint32_t by = 0; by < request.binY; ++by)
                for (uint32_t bx = 0; bx < request.binX; ++bx) {
                    const double x = double(request.x + column * request.binX + bx);
                    const double y = double(request.y + row * request.binY + by);
                    sum += signal(x, y, f) * light;
                }
            const uint64_t at = seed ^ (uint64_t(request.y + row) << 19) ^ (request.x + column);
            sum += m_config.bias * request.binX * request.binY + m_config.readNoise * normal(at, at ^ 0x9E3779B97F4A7C15ull);
            line[column] = static_cast<uint16_t>(std::clamp(sum, 0.0, 65535.0));
        }
    }
}

} // namespace kvsim
