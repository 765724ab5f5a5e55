#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace kv {

// Whether the device behind a transport answers: when it stopped, and when it
// answered again. The transport notes the outcome of its exchanges; whoever
// listens (the camera) hears each change on the thread of the exchange that
// made it, while that exchange may still hold its handler's and the
// transport's locks: a listener records and logs, it sends nothing.
class LinkPresence {
public:
    using Clock = std::chrono::system_clock;

    enum class Change { Away, Back };

    struct Snapshot {
        bool away = false;
        Clock::time_point awaySince{}; // the first request of the last absence left unanswered
        Clock::time_point backSince{}; // its first answer after that absence
        uint32_t absences = 0;
    };

    using Listener = std::function<void(Change, const Snapshot&)>;

    // Any answer, whatever its status. Without a lock while the device answers.
    void answered();
    // An exchange ended without any answer at all; `sentAt`: when its request first went out.
    void unanswered(Clock::time_point sentAt);

    Snapshot snapshot() const;
    void setListener(Listener listener);

private:
    void notify(Change change, const Snapshot& snapshot);

    std::atomic<bool> m_away{false};
    mutable std::mutex m_mutex; // a leaf: the listener runs outside it
    Snapshot m_state;
    Listener m_listener;
    std::mutex m_listenerMutex; // held while the listener runs, so that clearing it waits
};

} // namespace kv
