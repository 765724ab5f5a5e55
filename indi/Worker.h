#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kvindi {

// One thread that runs the tasks handed to it, one after the other in the
// order given: the camera exchanges that may wait long (an exposure and its
// download, a status read queued behind one) run here instead of on INDI's
// event loop.
class Worker {
public:
    // `name` names the thread (15 characters are kept).
    explicit Worker(const std::string& name);
    // Runs what is still queued, then ends the thread.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Queues a task; callable from any thread, the worker's own included.
    void post(std::function<void()> task);
    // Returns once every task posted before has run. Not from the worker's own thread.
    void drain();
    // True when no task runs or waits.
    bool idle() const;

private:
    void run();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::deque<std::function<void()>> m_tasks;
    bool m_busy = false;
    bool m_stop = false;
    std::thread m_thread; // last: it starts once the members above exist
};

} // namespace kvindi
