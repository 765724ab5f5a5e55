#include "VideoRun.h"

namespace kvindi {

void VideoRun::stop()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_stopped = true;
}

bool VideoRun::stopped() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_stopped;
}

bool VideoRun::deliver(const std::function<void()>& hand)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_stopped)
        return false;
    hand();
    return true;
}

} // namespace kvindi
