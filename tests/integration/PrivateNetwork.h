#pragma once

// Tests that broadcast on every interface run only inside a private network
// namespace, where loopback is the only network. The test re-executes itself,
// filtered to itself, in a child that made such a namespace; where none can be
// made the test skips.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kvtest {

constexpr const char* c_privateNetworkVariable = "KVAPI_TEST_PRIVATE_NETWORK";
constexpr int c_noPrivateNetwork = 77;
// The exit status of a test that, inside the private network, found what it needs missing.
constexpr int c_skippedInPrivateNetwork = 78;
// Set to make every process of the suite share the host's network (and take turns).
constexpr const char* c_sharedNetworkVariable = "KVAPI_TEST_SHARED_NETWORK";

inline bool inPrivateNetwork()
{
    return std::getenv(c_privateNetworkVariable) != nullptr;
}

namespace detail {

// System calls only: this runs between fork and exec.
inline bool configureLoopback(const char* extraAddress)
{
    const int sock = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0) {
        return false;
    }
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(sock, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    ok = ok && ::ioctl(sock, SIOCSIFFLAGS, &request) == 0;
    if (ok && extraAddress != nullptr) {
        // A second address on loopback stands for a second interface.
        ifreq alias{};
        std::strncpy(alias.ifr_name, "lo:1", IFNAMSIZ - 1);
        auto* address = reinterpret_cast<sockaddr_in*>(&alias.ifr_addr);
        address->sin_family = AF_INET;
        ok = ::inet_pton(AF_INET, extraAddress, &address->sin_addr) == 1 && ::ioctl(sock, SIOCSIFADDR, &alias) == 0;
    }
    ::close(sock);
    return ok;
}

inline bool writeFile(const char* path, const std::string& text)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

// A user namespace of its own lets a process without privileges make a
// network namespace; it keeps its user and group ids there.
inline bool unshareAsUser()
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        return false;
    }
    const std::string user = std::to_string(uid) + " " + std::to_string(uid) + " 1\n";
    const std::string group = std::to_string(gid) + " " + std::to_string(gid) + " 1\n";
    writeFile("/proc/self/uid_map", user);
    writeFile("/proc/self/setgroups", "deny\n");
    writeFile("/proc/self/gid_map", group);
    return true;
}

} // namespace detail

// Puts the whole process, and the programs it starts, in a network namespace
// of its own, where loopback with its 127.x addresses and every port is the
// process's alone: tests then run side by side, and beside another copy of
// the suite. Where no namespace can be made, the processes that share the
// host's network take turns through a lock held until they end. Runs before
// main, while the process has one thread. True when isolated.
inline bool enterOwnNetwork()
{
    if (inPrivateNetwork()) {
        return true; // a test re-run by runInPrivateNetwork, in the namespace made for it
    }
    if (std::getenv(c_sharedNetworkVariable) == nullptr) {
        const int original = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (::unshare(CLONE_NEWNET) == 0 || detail::unshareAsUser()) {
            if (detail::configureLoopback(nullptr)) {
                if (original >= 0) {
                    ::close(original);
                }
                return true;
            }
            // A namespace without loopback is no use: back to the host's.
            if (original < 0 || ::setns(original, CLONE_NEWNET) != 0) {
                std::fprintf(stderr, "cannot bring loopback up in a private network namespace\n");
                std::_Exit(1);
            }
        }
        if (original >= 0) {
            ::close(original);
        }
    }
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                             "/kvapi-integration-tests.lock";
    // Kept open for the life of the process; closed on exec so that the
    // programs it starts do not hold the lock beyond it.
    const int lock = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock >= 0) {
        ::fchmod(lock, 0666);
        while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    return false;
}

// Runs the current test in a private network namespace. `extraAddress`, when
// given, is added to loopback there as a second interface.
inline void runInPrivateNetwork(const char* extraAddress = nullptr)
{
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    const std::string self = "/proc/self/exe";
    // Everything the child needs is made before the fork: between fork and
    // exec only system calls are safe.
    const std::string marker = std::string(c_privateNetworkVariable) + "=1";
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.push_back(*entry);
    }
    environment.push_back(const_cast<char*>(marker.c_str()));
    environment.push_back(nullptr);
    char* const arguments[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), nullptr};

    const pid_t child = ::fork();
    ASSERT_GE(child, 0) << "fork failed";
    if (child == 0) {
        if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            ::_exit(c_noPrivateNetwork);
        }
        if (!detail::configureLoopback(extraAddress)) {
            ::_exit(c_noPrivateNetwork);
        }
        ::execve(self.c_str(), arguments, environment.data());
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the test died inside the private network";
    if (WEXITSTATUS(status) == c_noPrivateNetwork) {
        GTEST_SKIP() << "no private network namespace can be made here (needs root or unprivileged user "
                        "namespaces); this test broadcasts on every interface and runs only inside one";
    }
    if (WEXITSTATUS(status) == c_skippedInPrivateNetwork) {
        GTEST_SKIP() << "skipped inside the private network (the reason is above)";
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the test failed inside the private network (its output is above)";
}

// Ends a test run by runInPrivateNetwork, from inside the private network, as
// skipped: says why and leaves the process at once.
[[noreturn]] inline void skipInPrivateNetwork(const std::string& why)
{
    std::fprintf(stderr, "SKIPPED inside the private network: %s\n", why.c_str());
    std::fflush(nullptr);
    std::_Exit(c_skippedInPrivateNetwork);
}

} // namespace kvtest
