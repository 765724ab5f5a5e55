#include "LoopQueue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace kvindi {

LoopQueue::LoopQueue()
    : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (m_fd < 0)
        throw std::runtime_error("cannot make the event loop's task descriptor");
}

LoopQueue::~LoopQueue()
{
    ::close(m_fd);
}

void LoopQueue::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    const uint64_t one = 1;
    if (::write(m_fd, &one, sizeof one) < 0) {
        // The counter is full: the loop has a wake-up pending anyway.
    }
}

void LoopQueue::runPending()
{
    uint64_t count = 0;
    if (::read(m_fd, &count, sizeof count) < 0) {
        // Nothing signalled: a task of the last round posted before it ran.
    }
    std::vector<std::function<void()>> tasks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks)
        task();
}

} // namespace kvindi
