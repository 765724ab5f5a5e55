/*
 * Serialises and parses the one-byte status answer to a flash-control request and formats it for
 * the log. The body type is passed in rather than fixed, so one class serves as the answer to both
 * the plain and the extended request.
 */
#include "protocol/bodies/config/ConfigControlResponseBody.h"

#include "base/utilities.h"

#include <sstream>

namespace kv {
namespace V1 {

ConfigControlResponseBody::ConfigControlResponseBody(BodyType bodyType)
    : BaseBody(SohType::Cmd, bodyType)
{
}

ConfigControlResponseBody::ConfigControlResponseBody(IOBufferPtr buffer, BodyType bodyType)
    : ConfigControlResponseBody(bodyType)
{
    ConfigControlResponseBody::setBuffer(buffer);
}

IOBufferPtr ConfigControlResponseBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    utl::copy::to(buffer->data, m_statusRequest);
    return buffer;
}

void ConfigControlResponseBody::setBuffer(const IOBufferPtr& buffer)
{
    // A null or short buffer leaves the status at its previous value, which is 0 for a new body.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    utl::copy::from(&m_statusRequest, buffer->data);
}

size_t ConfigControlResponseBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string ConfigControlResponseBody::getMessageDataString() const
{
    std::ostringstream out;
    out << "Response Data"
        << " | Status Request: " << static_cast<unsigned>(m_statusRequest);
    return out.str();
}

} // namespace V1
} // namespace kv
