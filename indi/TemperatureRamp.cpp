#include "TemperatureRamp.h"

#include <algorithm>
#include <cmath>

namespace kvindi {

void TemperatureRamp::start(double from, double target, double slope, Clock::time_point now)
{
    m_active = true;
    m_from = from;
    m_target = target;
    m_slope = std::max(0.0, slope);
    m_start = now;
}

double TemperatureRamp::setpointAt(Clock::time_point now) const
{
    if (m_slope <= 0.0)
        return m_target;
    const double minutes = std::chrono::duration<double>(now - m_start).count() / 60.0;
    const double step = m_slope * std::max(0.0, minutes);
    const double distance = m_target - m_from;
    if (std::fabs(distance) <= step)
        return m_target;
    return m_from + (distance < 0 ? -step : step);
}

bool TemperatureRamp::reached(Clock::time_point now) const
{
    return setpointAt(now) == m_target;
}

void TemperatureRamp::changeSlope(double slope, Clock::time_point now)
{
    if (!m_active) {
        m_slope = std::max(0.0, slope);
        return;
    }
    start(setpointAt(now), m_target, slope, now);
}

} // namespace kvindi
