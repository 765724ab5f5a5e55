#pragma once

#include "protocol/bodies/LayoutBody.h"

#include <kvapi/kvapi_factory.h>

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// One flash-control command: read or write the protection status, erase a sector or
// the partition. The camera reads the command back from the sent frame through the
// buffer constructor when the answer arrives.
class ConfigControlRequestBody : public LayoutBody<ConfigControlRequestBody> {
public:
    static constexpr size_t c_bodyLength = 2;

    ConfigControlRequestBody() : LayoutBody(BodyType::ConfigControl, "Request Data") {}
    explicit ConfigControlRequestBody(IOBufferPtr buffer) : ConfigControlRequestBody() { LayoutBody::setBuffer(buffer); }

    ConfigControlCommand getCommand() const { return static_cast<ConfigControlCommand>(m_command); }
    void setCommand(ConfigControlCommand command) { m_command = static_cast<uint8_t>(command); }
    uint8_t getParameter() const { return m_parameter; }
    void setParameter(uint8_t parameter) { m_parameter = parameter; }

private:
    friend LayoutBody;
    // flashErasePartition has no name in the log.
    static const char* commandName(uint32_t command);
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &ConfigControlRequestBody::m_command, "Command", &ConfigControlRequestBody::commandName),
            field(1, 1, &ConfigControlRequestBody::m_parameter, "Parameter"));
    }

    uint8_t m_command = 0;
    uint8_t m_parameter = 0;
};

} // namespace V1
} // namespace kv
