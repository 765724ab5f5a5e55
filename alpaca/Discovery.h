#pragma once

// The Alpaca discovery responder: a datagram that starts "alpacadiscovery1"
// on UDP port 32227, on any interface, is answered to its sender with
// {"AlpacaPort":PORT}.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace kvalpaca {

constexpr uint16_t c_discoveryPort = 32227;

class Discovery {
public:
    explicit Discovery(int alpacaPort) : m_alpacaPort(alpacaPort) {}
    ~Discovery();

    // Opens the socket and starts answering; false (with `error`) when the port cannot be had.
    bool start(uint16_t port, std::string& error);
    void stop();

    // The answer to one datagram, empty when it is no discovery request.
    static std::string answer(const char* data, size_t length, int alpacaPort);

private:
    void run();

    int m_alpacaPort;
    int m_socket = -1;
    int m_wakePipe[2] = {-1, -1};
    std::thread m_thread;
};

} // namespace kvalpaca
