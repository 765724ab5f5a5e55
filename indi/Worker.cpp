#include "Worker.h"

#include <pthread.h>

namespace kvindi {

Worker::Worker(const std::string& name)
    : m_thread([this] { run(); })
{
    pthread_setname_np(m_thread.native_handle(), name.substr(0, 15).c_str());
}

Worker::~Worker()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void Worker::post(std::function<void()> task)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_all();
}

void Worker::drain()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_tasks.empty() && !m_busy; });
}

bool Worker::idle() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tasks.empty() && !m_busy;
}

void Worker::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
        if (m_tasks.empty())
            return; // stopping, and nothing left to run
        std::function<void()> task = std::move(m_tasks.front());
        m_tasks.pop_front();
        m_busy = true;
        lock.unlock();
        task();
        task = nullptr; // what it holds goes before the worker counts as idle
        lock.lock();
        m_busy = false;
        m_done.notify_all();
    }
}

} // namespace kvindi
