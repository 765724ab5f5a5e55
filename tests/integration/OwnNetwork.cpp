// Every process of the integration tests (ctest runs one per test) enters a
// network namespace of its own before main.
#include "integration/PrivateNetwork.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <string>

namespace {

[[maybe_unused]] const bool s_ownNetwork = kvtest::enterOwnNetwork();

bool sameNetwork(pid_t a, pid_t b)
{
    struct stat first {};
    struct stat second {};
    const std::string pathA = "/proc/" + std::to_string(a) + "/ns/net";
    const std::string pathB = "/proc/" + std::to_string(b) + "/ns/net";
    return ::stat(pathA.c_str(), &first) == 0 && ::stat(pathB.c_str(), &second) == 0 &&
           first.st_ino == second.st_ino && first.st_dev == second.st_dev;
}

// Whether this process could have made a network namespace.
bool namespaceCanBeMade()
{
    const pid_t child = ::fork();
    if (child == 0) {
        const bool made = ::unshare(CLONE_NEWNET) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0;
        ::_exit(made ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The test processes of two suites, or of one suite under ctest -j, each
// have their own loopback: their virtual cameras and discoveries never meet.
TEST(OwnNetwork, EveryTestProcessHasALoopbackOfItsOwn)
{
    if (sameNetwork(::getpid(), ::getppid())) {
        if (std::getenv(kvtest::c_sharedNetworkVariable) != nullptr || !namespaceCanBeMade()) {
            GTEST_SKIP() << "no network namespace can be made here: the tests take turns instead";
        }
        FAIL() << "the test process shares the network of the program that started it";
    }
    // Its loopback is up, and port 6363 is free on it.
    const int sock = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sock, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(6363);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0) << std::strerror(errno);
    ::close(sock);
}

} // namespace
