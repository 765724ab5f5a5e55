/*
 * Carries the one-byte memory address of a ReadMemoryWord request, written and read at byte 0 of
 * the body.
 */
#include "protocol/bodies/config/ReadMemoryWordRequestBody.h"

#include "base/utilities.h"

#include <sstream>

namespace kv {
namespace V1 {

ReadMemoryWordRequestBody::ReadMemoryWordRequestBody()
    : BaseBody(SohType::Cmd, BodyType::ReadMemoryWord)
{
}

ReadMemoryWordRequestBody::ReadMemoryWordRequestBody(IOBufferPtr buffer)
    : ReadMemoryWordRequestBody()
{
    ReadMemoryWordRequestBody::setBuffer(buffer);
}

IOBufferPtr ReadMemoryWordRequestBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    // The address fills the single body byte.
    utl::copy::to(buffer->data, m_address);
    return buffer;
}

void ReadMemoryWordRequestBody::setBuffer(const IOBufferPtr& buffer)
{
    // A null or empty buffer leaves the current address unchanged.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    utl::copy::from(&m_address, buffer->data);
}

size_t ReadMemoryWordRequestBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string ReadMemoryWordRequestBody::getMessageDataString() const
{
    std::ostringstream out;
    out << "Request Data"
        << " | Address: " << static_cast<unsigned>(m_address);
    return out.str();
}

} // namespace V1
} // namespace kv
