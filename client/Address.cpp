#include "client/Address.h"

#include "client/Text.h"

#include <arpa/inet.h>

#include <stdexcept>

namespace kvclient {

CameraAddress parseCameraAddress(const std::string& text, uint16_t defaultPort)
{
    const auto colon = text.find(':');
    CameraAddress address;
    address.ip = text.substr(0, colon);
    address.port = defaultPort;
    in_addr parsed{};
    if (address.ip.empty() || ::inet_pton(AF_INET, address.ip.c_str(), &parsed) != 1)
        throw std::invalid_argument("'" + text +
                                    "' is not a camera's IPv4 address (such as 192.168.0.50 or 192.168.0.50:6363)");
    if (parsed.s_addr == htonl(INADDR_ANY) || parsed.s_addr == htonl(INADDR_BROADCAST))
        throw std::invalid_argument("'" + address.ip +
                                    "' is not the address of one camera; give the camera's own address "
                                    "(leave the address out to look on every local network)");
    if (colon != std::string::npos) {
        const std::string port = text.substr(colon + 1);
        const unsigned long value = allDigits(port) && port.size() <= 5 ? std::stoul(port) : 0;
        if (value < 1 || value > 65535)
            throw std::invalid_argument("'" + text + "' has no port from 1 to 65535 after its colon");
        address.port = static_cast<uint16_t>(value);
    }
    return address;
}

} // namespace kvclient
