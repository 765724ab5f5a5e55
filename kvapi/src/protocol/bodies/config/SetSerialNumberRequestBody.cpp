/*
 * Carries a SetSerialNumber request as a four-byte body holding one unsigned 32-bit serial number
 * at offset 0.
 */
#include "protocol/bodies/config/SetSerialNumberRequestBody.h"

#include "base/utilities.h"

#include <sstream>

namespace kv {
namespace V1 {

SetSerialNumberRequestBody::SetSerialNumberRequestBody()
    : BaseBody(SohType::Cmd, BodyType::SetSerialNumber)
{
}

SetSerialNumberRequestBody::SetSerialNumberRequestBody(IOBufferPtr buffer)
    : SetSerialNumberRequestBody()
{
    SetSerialNumberRequestBody::setBuffer(buffer);
}

IOBufferPtr SetSerialNumberRequestBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    // All four bytes are written through utl::copy::to, which sets the byte order.
    utl::copy::to(buffer->data, m_serialNumber);
    return buffer;
}

void SetSerialNumberRequestBody::setBuffer(const IOBufferPtr& buffer)
{
    // Too short for the number: nothing is parsed.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    // Bytes after the first four are ignored.
    utl::copy::from(&m_serialNumber, buffer->data);
}

size_t SetSerialNumberRequestBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string SetSerialNumberRequestBody::getMessageDataString() const
{
    std::ostringstream out;
    out << "Request Data"
        << " | Sensor Serial Number: " << m_serialNumber;
    return out.str();
}

} // namespace V1
} // namespace kv
