/*
 * Defines the one-byte AO status answer: getBuffer writes m_status at offset 0. setBuffer reads it
 * back from a payload of at least c_bodyLength bytes. The log line names the status through
 * mapAOStatusToString.
 */
#include "protocol/bodies/camera/AOGetStatusResponseBody.h"

#include "base/utilities.h"
#include "protocol/bodies/camera/CameraStringMaps.h"

#include <sstream>

namespace kv {
namespace V1 {

AOGetStatusResponseBody::AOGetStatusResponseBody()
    : BaseBody(SohType::Cmd, BodyType::AOGetStatus)
{
}

AOGetStatusResponseBody::AOGetStatusResponseBody(IOBufferPtr buffer)
    : AOGetStatusResponseBody()
{
    // The qualified call runs this class's own setBuffer rather than a virtual override.
    AOGetStatusResponseBody::setBuffer(buffer);
}

IOBufferPtr AOGetStatusResponseBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    utl::copy::to(buffer->data, m_status);
    return buffer;
}

void AOGetStatusResponseBody::setBuffer(const IOBufferPtr& buffer)
{
    // An empty payload leaves the field as it is.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    utl::copy::from(&m_status, buffer->data);
}

size_t AOGetStatusResponseBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string AOGetStatusResponseBody::getMessageDataString() const
{
    std::ostringstream out;
    // A status of 2 logs as "Response Data | AO Status: AOError". Codes of 3 and above print
    // "InvalidAOStatus".
    out << "Response Data" << " | AO Status: " << StringMaps::mapAOStatusToString(m_status);
    return out.str();
}

} // namespace V1
} // namespace kv
