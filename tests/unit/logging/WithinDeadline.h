#pragma once

// Code that might block for ever (opening a FIFO, say) runs in a forked child
// with a deadline, so that a hang is a test failure and not a hung suite.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

namespace logtest {

constexpr int c_stillRunning = -1;

// The exit status of `body` run in a child (an exception gives 99), or
// c_stillRunning when the child had not ended by the deadline; it is then
// killed. The body reports through its return value only.
inline int exitStatusWithin(const std::function<int()>& body,
                            std::chrono::milliseconds deadline = std::chrono::milliseconds(10000))
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -2;
    }
    if (pid == 0) {
        int status = 99;
        try {
            status = body();
        } catch (...) {
        }
        std::fflush(nullptr);
        ::_exit(status);
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return c_stillRunning;
        }
        ::poll(nullptr, 0, 10);
    }
}

} // namespace logtest
