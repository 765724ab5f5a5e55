#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kvindi {

// A request to stop one piece of work (an exposure), which the thread doing
// it checks between its steps and can wait on instead of sleeping.
class Cancellation {
public:
    using Clock = std::chrono::steady_clock;

    void cancel();
    bool cancelled() const;
    // Waits until `deadline` or until cancelled; true when cancelled.
    bool waitUntil(Clock::time_point deadline) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_cancelled = false;
};

} // namespace kvindi
