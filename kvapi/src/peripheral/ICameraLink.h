#pragma once

#include <kvapi/kvapi.h>

#include "logging/LogMessage.h"

#include <memory>
#include <string>

namespace kv {

class Endpoint;

// What a component needs of the camera that owns it. The camera implements it;
// components reach their camera through it and never include the camera itself.
class ICameraLink {
public:
    virtual ~ICameraLink() = default;

    virtual std::shared_ptr<Endpoint> getEndpoint() = 0;
    virtual ICamera::Info getInfo() = 0;
    virtual ICamera::Status getStatus() = 0;
    virtual bool getCapability(ICamera::Capability capability) = 0;
    virtual IPromisePtr queryCapability(ICamera::Capability capability) = 0;
    virtual IPromisePtr queryStatus() = 0;

    // A line in the camera's log, when it has one and keeps the severity.
    virtual void log(logging::ELogSeverity severity, const std::string& text,
                     logging::EIndentLevel indent = logging::eNoIndent) = 0;
    // Logs the text at eERRORL1 and throws it as a std::runtime_error.
    [[noreturn]] virtual void fail(const std::string& text) = 0;
};

} // namespace kv
