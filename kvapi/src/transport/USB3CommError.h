#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kv {

// A USB3 pipe failure with the library's status (32 makes the transport
// restart the device).
class USB3CommError : public std::exception {
public:
    USB3CommError(uint32_t status, bool retry)
        : m_message("USB Comm Error: " + std::to_string(status)), m_retry(retry), m_status(status)
    {
    }
    const char* what() const noexcept override { return m_message.c_str(); }
    uint32_t getStatus() const { return m_status; }
    bool getRetry() const { return m_retry; }

private:
    std::string m_message;
    bool m_retry;
    uint32_t m_status;
};

} // namespace kv
