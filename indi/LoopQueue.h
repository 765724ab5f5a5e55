#pragma once

#include <functional>
#include <mutex>
#include <vector>

namespace kvindi {

// Tasks for the thread of INDI's event loop, handed over from the driver's
// workers: the loop watches `fd()` (IEAddCallback) and calls `runPending()`
// when it turns readable. Every property of the driver is read and changed
// on that one thread, so the workers never touch one.
class LoopQueue {
public:
    LoopQueue();
    ~LoopQueue();
    LoopQueue(const LoopQueue&) = delete;
    LoopQueue& operator=(const LoopQueue&) = delete;

    // Readable while tasks wait.
    int fd() const { return m_fd; }
    // Queues a task; callable from any thread.
    void post(std::function<void()> task);
    // Runs the tasks queued so far, in the order posted; those they post
    // themselves wait for the next call. On the loop's thread.
    void runPending();

private:
    int m_fd = -1;
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_tasks;
};

} // namespace kvindi
