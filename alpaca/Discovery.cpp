#include "Discovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvalpaca {

namespace {

constexpr char c_request[] = "alpacadiscovery1";

} // namespace

Discovery::~Discovery() { stop(); }

std::string Discovery::answer(const char* data, size_t length, int alpacaPort)
{
    const size_t n = sizeof c_request - 1;
    if (length < n || std::memcmp(data, c_request, n) != 0)
        return {};
    return "{\"AlpacaPort\":" + std::to_string(alpacaPort) + "}";
}

bool Discovery::start(uint16_t port, std::string& error)
{
    m_socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        error = std::string("no discovery socket: ") + std::strerror(errno);
        return false;
    }
    // Other Alpaca servers on this host answer on the same port.
    int yes = 1;
    ::setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    ::setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (::bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::pipe2(m_wakePipe, O_CLOEXEC) != 0) {
        error = "cannot answer discovery on UDP port " + std::to_string(port) + ": " + std::strerror(errno);
        ::close(m_socket);
        m_socket = -1;
        return false;
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

void Discovery::stop()
{
    if (m_thread.joinable()) {
        const char byte = 0;
        (void)!::write(m_wakePipe[1], &byte, 1);
        m_thread.join();
    }
    for (int* fd : {&m_socket, &m_wakePipe[0], &m_wakePipe[1]}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void Discovery::run()
{
    char buffer[1500];
    for (;;) {
        pollfd fds[2] = {{m_socket, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n =
            ::recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n <= 0)
            continue;
        const std::string reply = answer(buffer, static_cast<size_t>(n), m_alpacaPort);
        if (!reply.empty())
            ::sendto(m_socket, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
    }
}

} // namespace kvalpaca
