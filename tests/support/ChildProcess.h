#pragma once

// A program run as a child process, its standard output and error kept in
// files, for tests that drive kvsim and kvcam as a person would.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace kvtest {

class ChildProcess {
public:
    enum class Input { None, Pipe };
    // Group::Own puts the child and whatever it starts in a process group of
    // their own, which `stopGroup` ends as a whole.
    enum class Group { Shared, Own };

    // `home`, when given, replaces HOME in the child's environment. With
    // Input::Pipe the child reads what `type` writes.
    ChildProcess(const std::string& program, std::vector<std::string> arguments, const std::string& home = "",
                 Input input = Input::None, Group group = Group::Shared)
        : m_ownGroup(group == Group::Own)
    {
        const std::string stem = ::testing::TempDir() + "child-" + std::to_string(::getpid()) + "-" + std::to_string(s_count++);
        m_out = stem + ".out";
        m_err = stem + ".err";
        arguments.insert(arguments.begin(), program);
        std::vector<char*> argv;
        for (auto& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (home.empty() || std::string(*entry).rfind("HOME=", 0) != 0)
                variables.emplace_back(*entry);
        if (!home.empty())
            variables.push_back("HOME=" + home);
        std::vector<char*> envp;
        for (auto& v : variables)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        int pipeEnds[2] = {-1, -1};
        if (input == Input::Pipe && ::pipe2(pipeEnds, O_CLOEXEC) != 0)
            return;
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls from here to exec. The child dies
            // with the test, so a crashed test leaves no camera running, and
            // it closes every descriptor it inherits (a lock held by whoever
            // started the tests among them).
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent || (m_ownGroup && ::setpgid(0, 0) != 0))
                ::_exit(127);
            const int in = pipeEnds[0] >= 0 ? pipeEnds[0] : ::open("/dev/null", O_RDONLY);
            const int out = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
                ::_exit(127);
            ::close_range(3, ~0U, 0);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (m_ownGroup && m_pid > 0)
            ::setpgid(m_pid, m_pid); // either side may run first
        if (pipeEnds[0] >= 0) {
            ::close(pipeEnds[0]);
            m_input = pipeEnds[1];
        }
    }
    ~ChildProcess()
    {
        if (m_input >= 0)
            ::close(m_input);
        if (m_pid > 0 && m_ownGroup)
            ::kill(-m_pid, SIGKILL);
        if (m_pid > 0 && !m_exited) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        std::remove(m_out.c_str());
        std::remove(m_err.c_str());
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // The exit status (128 + signal when killed), or -1 when still running at the deadline.
    int wait(std::chrono::milliseconds timeout)
    {
        if (m_exited)
            return m_status;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_exited = true;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                break;
            ::poll(nullptr, 0, 10);
        }
        return -1;
    }
    void signal(int number) { ::kill(m_pid, number); }

    // Asks the child's group to end, waits until every process of it has
    // gone (killing what is left at the deadline) and gives the child's exit
    // status. Processes the child started hold sockets and files that the
    // next test may need.
    int stopGroup(std::chrono::milliseconds timeout)
    {
        if (m_pid <= 0 || !m_ownGroup)
            return -1;
        ::kill(-m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const int status = wait(timeout);
        while (::kill(-m_pid, 0) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(-m_pid, SIGKILL);
                wait(std::chrono::milliseconds(1000));
                break;
            }
            ::poll(nullptr, 0, 10);
        }
        return status;
    }
    void type(const std::string& line)
    {
        const std::string text = line + "\n";
        if (m_input < 0 || ::write(m_input, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ADD_FAILURE() << "cannot write to the child's input";
    }

    std::string out() const { return read(m_out); }
    std::string err() const { return read(m_err); }

    // True once the standard output or error holds the text, false at the
    // deadline or when the child ends without having written it.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // Whether it has ended is asked before the output is read, so
            // text written just before the end is still found.
            const bool ended = wait(std::chrono::milliseconds(0)) >= 0;
            if (out().find(text) != std::string::npos || err().find(text) != std::string::npos)
                return true;
            if (ended || std::chrono::steady_clock::now() >= deadline)
                return false;
            ::poll(nullptr, 0, 10);
        }
    }

private:
    static std::string read(const std::string& path)
    {
        std::ifstream file(path);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

    static inline int s_count = 0;
    pid_t m_pid = -1;
    bool m_ownGroup = false;
    bool m_exited = false;
    int m_status = -1;
    int m_input = -1;
    std::string m_out;
    std::string m_err;
};

// A virtual camera as its own process answering on `address`, or null with a
// test failure said when it does not come up.
inline std::unique_ptr<ChildProcess> startKvsim(const std::string& program, std::vector<std::string> options,
                                                const std::string& address)
{
    options.insert(options.end(), {"--address", address, "--no-stdin", "--quiet"});
    auto kvsim = std::make_unique<ChildProcess>(program, options);
    if (!kvsim->started() || !kvsim->waitForOutput("answering on", std::chrono::seconds(10))) {
        ADD_FAILURE() << "kvsim did not start: " << kvsim->out() << kvsim->err();
        return nullptr;
    }
    return kvsim;
}

// A virtual camera as its own process that takes run-time commands on its
// standard input (faults, "state") and says what it does, or null with a test
// failure said when it does not come up.
inline std::unique_ptr<ChildProcess> startObservedKvsim(const std::string& program, std::vector<std::string> options,
                                                        const std::string& address)
{
    options.insert(options.end(), {"--address", address});
    auto kvsim = std::make_unique<ChildProcess>(program, options, "", ChildProcess::Input::Pipe);
    if (!kvsim->started() || !kvsim->waitForOutput("answering on", std::chrono::seconds(10))) {
        ADD_FAILURE() << "kvsim did not start: " << kvsim->out() << kvsim->err();
        return nullptr;
    }
    return kvsim;
}

} // namespace kvtest
