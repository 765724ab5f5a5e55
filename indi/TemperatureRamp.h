#pragma once

#include <chrono>

namespace kvindi {

// The cooler's set-point on its way to a target, moved no faster than a
// given rate so that the sensor is never cooled or warmed faster than it
// takes. The camera only knows its set-point and drives toward it at full
// power, so the driver hands it the intermediate values.
class TemperatureRamp {
public:
    using Clock = std::chrono::steady_clock;

    // Starts at `from` (the set-point in force, or the sensor's temperature
    // when the cooler was off) toward `target`, at most `slope` degrees per
    // minute; 0 is no limit.
    void start(double from, double target, double slope, Clock::time_point now);
    // The set-point to hand the camera at `now`.
    double setpointAt(Clock::time_point now) const;
    // True once the set-point has reached the target.
    bool reached(Clock::time_point now) const;
    // A new slope from `now` on, continuing from where the ramp is.
    void changeSlope(double slope, Clock::time_point now);
    void stop() { m_active = false; }

    bool active() const { return m_active; }
    double target() const { return m_target; }
    double slope() const { return m_slope; }

private:
    bool m_active = false;
    double m_from = 0.0;
    double m_target = 0.0;
    double m_slope = 0.0;
    Clock::time_point m_start{};
};

} // namespace kvindi
