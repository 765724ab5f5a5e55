#include "Interrupt.h"

#include "Json.h"
#include "Report.h"
#include "Session.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

namespace kvcam {

namespace {

// Time the work has to stop by itself after the first signal, in milliseconds.
std::atomic<long> g_grace{700};

constexpr char c_message[] = "kvcam: Interrupted\n";
constexpr char c_jsonMessage[] = "{\"error\":\"Interrupted\"}\n";

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free,
              "the signal handler uses these atomics");

// The signals that stop the program as Ctrl-C does.
constexpr int c_signals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> g_outputClaimed{false};
std::atomic<int> g_interrupts{0};
// The first of them that came.
std::atomic<int> g_signal{0};
bool g_json = false;
// The file setPendingFile names, readable from the signal handler.
char g_pending[4096] = {};
std::atomic<bool> g_hasPending{false};

// Async-signal-safe: unlink(2) only.
void removePending()
{
    if (g_hasPending)
        ::unlink(g_pending);
}

// Guarded by g_closingMutex.
std::string g_closing;
std::mutex g_closingMutex;

// Wakes the watching thread: 'i' for a signal, 'd' when the work is done.
int g_wake[2] = {-1, -1};

void writeAll(int fd, const char* text, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

void wake(char why)
{
    const int saved = errno;
    if (::write(g_wake[1], &why, 1) < 0) {
        // The pipe is full: the watcher wakes anyway.
    }
    errno = saved;
}

// Async-signal-safe: write(2) only.
void sayInterrupted()
{
    if (g_json)
        writeAll(STDOUT_FILENO, c_jsonMessage, sizeof c_jsonMessage - 1);
    // A progress line may be open on the terminal.
    if (::isatty(STDERR_FILENO) == 1)
        writeAll(STDERR_FILENO, "\r\033[K", 4);
    writeAll(STDERR_FILENO, c_message, sizeof c_message - 1);
}

void onInterrupt(int number)
{
    int none = 0;
    g_signal.compare_exchange_strong(none, number);
    if (g_interrupts.fetch_add(1) > 0) {
        if (claimOutput())
            sayInterrupted();
        removePending();
        ::_exit(interruptedStatus());
    }
    g_interrupted = true;
    wake('i');
}

// Not from a signal handler: the watcher or the work prints it.
void writeClosingOutput()
{
    std::string text;
    {
        // The work may have stopped anywhere, even with the lock held.
        std::unique_lock<std::mutex> lock(g_closingMutex, std::try_to_lock);
        if (!lock.owns_lock())
            return;
        text.swap(g_closing);
    }
    if (!text.empty()) {
        std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }
}

} // namespace

void setPendingFile(const std::string& path)
{
    g_hasPending = false;
    if (path.empty() || path.size() >= sizeof g_pending)
        return;
    std::memcpy(g_pending, path.c_str(), path.size() + 1);
    g_hasPending = true;
}

void setGrace(std::chrono::milliseconds grace)
{
    g_grace = static_cast<long>(grace.count());
}

bool claimOutput()
{
    return !g_outputClaimed.exchange(true);
}

int interruptedStatus()
{
    const int number = g_signal.load();
    return 128 + (number ? number : SIGINT);
}

void setClosingOutput(const std::string& text)
{
    std::lock_guard<std::mutex> lock(g_closingMutex);
    g_closing = text;
}

void printClosingOutput()
{
    writeClosingOutput();
}

void abandon(int status, const std::string& message)
{
    if (claimOutput()) {
        writeClosingOutput();
        if (g_json) {
            Json error = Json::object();
            error["error"] = message;
            std::printf("%s\n", error.dump().c_str());
        }
        std::fflush(stdout);
        if (::isatty(STDERR_FILENO) == 1)
            writeAll(STDERR_FILENO, "\r\033[K", 4);
        std::fprintf(stderr, "kvcam: %s\n", printable(message).c_str());
        std::fflush(stderr);
    }
    removePending();
    ::_exit(status);
}

int runInterruptible(const std::function<int()>& work, bool json)
{
    g_json = json;
    if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return work();

    // The signals are taken on this thread only: the work and the threads
    // the library starts from it inherit the blocked mask, so no system call
    // of theirs ends early with EINTR.
    sigset_t interrupt;
    sigset_t previous;
    sigemptyset(&interrupt);
    for (const int number : c_signals)
        sigaddset(&interrupt, number);
    pthread_sigmask(SIG_BLOCK, &interrupt, &previous);
    std::atomic<bool> done{false};
    int status = 1;
    std::thread worker([&] {
        try {
            status = work();
        } catch (...) {
            status = 1;
        }
        done = true;
        wake('d');
    });
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    // One handler at a time: a second signal finds the first one's number.
    action.sa_mask = interrupt;
    for (const int number : c_signals)
        ::sigaction(number, &action, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline{};
    bool interrupted = false;
    while (!done) {
        if (g_interrupted && !interrupted) {
            interrupted = true;
            deadline = Clock::now() + std::chrono::milliseconds(g_grace.load());
        }
        int timeout = -1;
        if (interrupted) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            timeout = static_cast<int>(left);
        }
        pollfd wakeUp{g_wake[0], POLLIN, 0};
        ::poll(&wakeUp, 1, timeout);
        char drained[16];
        while (::read(g_wake[0], drained, sizeof drained) > 0) {
        }
    }
    if (!done && claimOutput()) {
        // The work is still inside the library: the process ends around it,
        // without running destructors under its feet.
        writeClosingOutput();
        std::fflush(stdout);
        sayInterrupted();
        removePending();
        ::_exit(interruptedStatus());
    }
    // Done, or printing its own result: that takes no exchange.
    worker.join();
    return g_interrupted ? interruptedStatus() : status;
}

} // namespace kvcam
