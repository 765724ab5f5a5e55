/*
 * Serialises and parses the two-byte flash-control request: a command byte at offset 0 and a
 * one-byte parameter at offset 1. It also builds a log line that names the command.
 */
#include "protocol/bodies/config/ConfigControlRequestBody.h"

#include "base/utilities.h"

#include <sstream>

namespace kv {
namespace V1 {

namespace {

// flashErasePartition has no name in the log.
const char* commandName(uint8_t command)
{
    // The raw byte is compared against the named constants, so an unknown value received from the
    // wire falls through to default instead of failing.
    switch (command) {
    case flashReadStatus: return "flashReadStatus";
    case flashWriteStatus: return "flashWriteStatus";
    case flashSectorErase: return "flashSectorErase";
    // Returns an empty string rather than null, so streaming the result into the log line is
    // always well defined.
    default: return "";
    }
}

} // namespace

ConfigControlRequestBody::ConfigControlRequestBody()
    : BaseBody(SohType::Cmd, BodyType::ConfigControl)
{
}

ConfigControlRequestBody::ConfigControlRequestBody(IOBufferPtr buffer)
    : ConfigControlRequestBody()
{
    ConfigControlRequestBody::setBuffer(buffer);
}

IOBufferPtr ConfigControlRequestBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    utl::copy::to(buffer->data + 0, m_command);
    utl::copy::to(buffer->data + 1, m_parameter);
    return buffer;
}

void ConfigControlRequestBody::setBuffer(const IOBufferPtr& buffer)
{
    // Too short for the layout: nothing is parsed.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    // Both bytes are read only after the length check, so a one-byte buffer leaves both command
    // and parameter untouched.
    utl::copy::from(&m_command, buffer->data + 0);
    utl::copy::from(&m_parameter, buffer->data + 1);
}

size_t ConfigControlRequestBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string ConfigControlRequestBody::getMessageDataString() const
{
    std::ostringstream out;
    out << "Request Data"
        << " | Command: " << commandName(m_command)
        << " | Parameter: " << static_cast<unsigned>(m_parameter);
    return out.str();
}

} // namespace V1
} // namespace kv
