#pragma once

// The failures the module reports, each becoming its own Python exception.

#include <kvapi/kvapi.h>

#include <stdexcept>
#include <string>

namespace kvpy {

// The camera or the library refused or failed an operation: its status code
// (InvalidStatus when it named none) and its text.
class CameraError : public std::runtime_error {
public:
    CameraError(const std::string& what, kv::EStatusCode code, std::string text)
        : std::runtime_error(what), m_code(code), m_text(std::move(text))
    {
    }
    kv::EStatusCode code() const { return m_code; }
    const std::string& text() const { return m_text; }

private:
    kv::EStatusCode m_code;
    std::string m_text;
};

// An argument outside what the camera takes, found before it was asked. It
// reaches Python as the camera's own refusal of a parameter does.
class ArgumentError : public CameraError {
public:
    explicit ArgumentError(const std::string& what)
        : CameraError(what, kv::InvalidParameter, kv::errors::getErrorString(kv::InvalidParameter))
    {
    }
};

// A call on a gateway or camera that was closed.
class ClosedError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A download that would free the pixels an array still shares.
class SharedImageError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A wait of the module's own that ran out.
class WaitTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace kvpy
