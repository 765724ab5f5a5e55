#include "transport/LinkPresence.h"

#include <utility>

namespace kv {

void LinkPresence::answered()
{
    if (!m_away.load()) {
        return;
    }
    Snapshot snapshot;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_state.away) {
            return;
        }
        m_state.away = false;
        m_state.backSince = Clock::now();
        m_away.store(false);
        snapshot = m_state;
    }
    notify(Change::Back, snapshot);
}

void LinkPresence::unanswered(Clock::time_point sentAt)
{
    Snapshot snapshot;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state.away) {
            return;
        }
        m_state.away = true;
        m_state.awaySince = sentAt;
        ++m_state.absences;
        m_away.store(true);
        snapshot = m_state;
    }
    notify(Change::Away, snapshot);
}

LinkPresence::Snapshot LinkPresence::snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

void LinkPresence::setListener(Listener listener)
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    m_listener = std::move(listener);
}

void LinkPresence::notify(Change change, const Snapshot& snapshot)
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    if (m_listener) {
        m_listener(change, snapshot);
    }
}

} // namespace kv
