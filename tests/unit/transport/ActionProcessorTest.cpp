/*
 * Checks ActionProcessor as a single worker that runs queued actions one at a time and in queue
 * order. It must keep going after an action throws, and on shutdown it lets the running action end
 * while dropping the ones still queued. Signal lets the test thread wait, with a deadline, for a
 * point reached on the worker, so a hang fails after c_deadline instead of blocking. Other tests
 * stop the worker first and then drive the queue by hand through nextAction and dequeueAction.
 */
#include "transport/ActionProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace kv;
using Clock = std::chrono::steady_clock;

namespace {

// A one-shot flag to wait on with a deadline.
class Signal {
public:
    void set()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
        m_cv.notify_all();
    }
    bool waitFor(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate form returns true at once for a set that happened before the wait, and it
        // ignores spurious wakeups. On timeout it returns the flag, which is false if it is still
        // unset.
        return m_cv.wait_for(lock, timeout, [this] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

constexpr std::chrono::seconds c_deadline{10};

} // namespace

TEST(ActionProcessor, RunsActionsOneAtATimeInOrder)
{
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    Signal done;
    ActionProcessor processor; // declared last: joined before the state its actions use
    constexpr int count = 200;
    for (int i = 0; i < count; ++i) {
        processor.queueAction([&, i] {
            // fetch_add returns the count from before this action entered, so any nonzero value
            // means another action was running at the same moment.
            if (running.fetch_add(1) != 0) {
                overlapped = true;
            }
            {
                std::lock_guard<std::mutex> lock(mutex);
                order.push_back(i);
            }
            running.fetch_sub(1);
            if (i == count - 1) {
                done.set();
            }
        });
    }
    ASSERT_TRUE(done.waitFor(c_deadline));
    EXPECT_FALSE(overlapped);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(order.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(ActionProcessor, ShutdownFinishesTheRunningActionAndDiscardsQueuedOnes)
{
    Signal started;
    Signal proceed;
    std::atomic<bool> firstFinished{false};
    std::atomic<bool> secondRan{false};
    ActionProcessor processor;
    processor.queueAction([&] {
        started.set();
        proceed.waitFor(c_deadline);
        firstFinished = true;
    });
    processor.queueAction([&] { secondRan = true; });
    ASSERT_TRUE(started.waitFor(c_deadline));
    // While the first action waits on proceed, the second cannot have run, so the queue is not
    // empty.
    EXPECT_TRUE(processor.hasAction());

    std::thread releaser([&] {
        // Let the running action go only once shutdown has begun.
        const auto until = Clock::now() + c_deadline;
        // Spins until isActive turns false, which shutdown must cause before it waits for the
        // running action. The deadline bounds the loop if that never happens.
        while (processor.isActive() && Clock::now() < until) {
            std::this_thread::yield();
        }
        proceed.set();
    });
    processor.shutdown();
    releaser.join();

    EXPECT_TRUE(firstFinished);
    EXPECT_FALSE(secondRan);
    EXPECT_FALSE(processor.hasAction());
    EXPECT_FALSE(processor.isActive());
}

TEST(ActionProcessor, QueueAccessors)
{
    ActionProcessor processor;
    processor.shutdown(); // nothing runs: the accessors see the queue as it is
    EXPECT_FALSE(processor.hasAction());
    EXPECT_FALSE(static_cast<bool>(processor.nextAction()));
    processor.dequeueAction(); // harmless on an empty queue

    int value = 0;
    processor.queueAction([&] { value = 1; });
    processor.queueAction([&] { value = 2; });
    ASSERT_TRUE(processor.hasAction());
    // nextAction returns the front action without removing it, so each call must be paired with
    // dequeueAction to reach the next one.
    processor.nextAction()();
    EXPECT_EQ(value, 1);
    processor.dequeueAction();
    processor.nextAction()();
    EXPECT_EQ(value, 2);
    processor.dequeueAction();
    EXPECT_FALSE(processor.hasAction());
}

TEST(ActionProcessor, SurvivesAThrowingAction)
{
    Signal done;
    ActionProcessor processor;
    processor.queueAction([] { throw std::runtime_error("boom"); });
    processor.queueAction([&] { done.set(); });
    EXPECT_TRUE(done.waitFor(c_deadline));
}

// An action that starts another and waits for it (an exchange begun inside the
// dispatch of another) gets it run at once instead of queued behind itself.
TEST(ActionProcessor, RunOrQueueFromTheWorkerRunsAtOnce)
{
    Signal done;
    std::atomic<bool> nestedRan{false};
    std::atomic<bool> nestedOnWorker{false};
    std::atomic<bool> outsideOnWorker{true};
    ActionProcessor processor;
    // Read on the test thread, so it must come out false; it starts true so that a missing write
    // also fails.
    outsideOnWorker = processor.isWorkerThread();
    processor.runOrQueue([&] {
        Signal nested;
        processor.runOrQueue([&] {
            nestedOnWorker = processor.isWorkerThread();
            nestedRan = true;
            nested.set();
        });
        // Queued, the nested action could not run before this one returns.
        if (nested.waitFor(std::chrono::milliseconds(0)))
            done.set();
    });
    ASSERT_TRUE(done.waitFor(c_deadline));
    EXPECT_TRUE(nestedRan);
    EXPECT_TRUE(nestedOnWorker);
    EXPECT_FALSE(outsideOnWorker);
}
