/*
 * Defines the one-byte AO init answer: the model byte is written at offset 0 and read back only
 * from a payload of at least one byte. The log line names the model through mapAOModelToString.
 */
#include "protocol/bodies/camera/AOInitResponseBody.h"

#include "base/utilities.h"
#include "protocol/bodies/camera/CameraStringMaps.h"

#include <sstream>

namespace kv {
namespace V1 {

AOInitResponseBody::AOInitResponseBody()
    : BaseBody(SohType::Cmd, BodyType::AOInit)
{
}

AOInitResponseBody::AOInitResponseBody(IOBufferPtr buffer)
    : AOInitResponseBody()
{
    // The qualified call runs this class's own parsing rather than a virtual override.
    AOInitResponseBody::setBuffer(buffer);
}

IOBufferPtr AOInitResponseBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    utl::copy::to(buffer->data, m_model);
    return buffer;
}

void AOInitResponseBody::setBuffer(const IOBufferPtr& buffer)
{
    // An empty payload leaves the field as it is.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    utl::copy::from(&m_model, buffer->data);
}

size_t AOInitResponseBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string AOInitResponseBody::getMessageDataString() const
{
    std::ostringstream out;
    // Model 1 logs as "Response Data | AO Model: TT8"; codes of 3 and above log "InvalidAOModel".
    out << "Response Data" << " | AO Model: " << StringMaps::mapAOModelToString(m_model);
    return out.str();
}

} // namespace V1
} // namespace kv
