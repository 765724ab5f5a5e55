/*
 * Serialises and parses the one-byte shutter action of a shutter-control command and formats it
 * for the log. The buffer constructor first runs the default one, which sets the frame type, and
 * then reads the byte, so a buffer that is too short leaves the action at 0.
 */
#include "protocol/bodies/camera/ShutterControlRequestBody.h"

#include "base/utilities.h"

#include <sstream>

namespace kv {
namespace V1 {

ShutterControlRequestBody::ShutterControlRequestBody()
    : BaseBody(SohType::Cmd, BodyType::ShutterControl)
{
}

ShutterControlRequestBody::ShutterControlRequestBody(IOBufferPtr buffer)
    : ShutterControlRequestBody()
{
    // The qualified call runs this class's parser directly, without virtual dispatch.
    ShutterControlRequestBody::setBuffer(buffer);
}

IOBufferPtr ShutterControlRequestBody::getBuffer() const
{
    // The body is always exactly c_bodyLength (1) byte: the action alone.
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    utl::copy::to(buffer->data, m_action);
    return buffer;
}

void ShutterControlRequestBody::setBuffer(const IOBufferPtr& buffer)
{
    // An empty payload leaves the field as it is.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    utl::copy::from(&m_action, buffer->data);
}

size_t ShutterControlRequestBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string ShutterControlRequestBody::getMessageDataString() const
{
    std::ostringstream out;
    // Cast to unsigned so the byte prints as a number, e.g. 2, rather than as a character.
    out << "Request Data" << " | Shutter Action: " << static_cast<unsigned>(m_action);
    return out.str();
}

} // namespace V1
} // namespace kv
