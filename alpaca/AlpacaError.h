#pragma once

// The failures a device member reports: an Alpaca error number and its text,
// answered with HTTP 200 and the number in the body. A request the server
// cannot read at all (a missing or malformed value) is a BadRequest instead,
// answered with HTTP 400.

#include <stdexcept>
#include <string>

namespace kvalpaca {

namespace AlpacaErrors {
constexpr int NotImplemented = 0x400;
constexpr int InvalidValue = 0x401;
constexpr int ValueNotSet = 0x402;
constexpr int NotConnected = 0x407;
constexpr int InvalidOperation = 0x40B;
constexpr int ActionNotImplemented = 0x40C;
// What the camera or the library refused; the library's text says why.
constexpr int DriverError = 0x500;
} // namespace AlpacaErrors

class AlpacaError : public std::runtime_error {
public:
    AlpacaError(int number, const std::string& text) : std::runtime_error(text), m_number(number) {}
    int number() const { return m_number; }

private:
    int m_number;
};

class BadRequest : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kvalpaca
