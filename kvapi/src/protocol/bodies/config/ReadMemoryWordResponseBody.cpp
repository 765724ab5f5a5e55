/*
 * Carries the 16-bit word of a ReadMemoryWord answer as a two-byte body at offset 0, with a text
 * form for logging.
 */
#include "protocol/bodies/config/ReadMemoryWordResponseBody.h"

#include "base/utilities.h"

#include <sstream>

namespace kv {
namespace V1 {

ReadMemoryWordResponseBody::ReadMemoryWordResponseBody()
    : BaseBody(SohType::Cmd, BodyType::ReadMemoryWord)
{
}

ReadMemoryWordResponseBody::ReadMemoryWordResponseBody(IOBufferPtr buffer)
    : ReadMemoryWordResponseBody()
{
    // Parses at construction, so the body holds the received word when a full buffer is given.
    ReadMemoryWordResponseBody::setBuffer(buffer);
}

IOBufferPtr ReadMemoryWordResponseBody::getBuffer() const
{
    // Two bytes: exactly one 16-bit word.
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    utl::copy::to(buffer->data, m_data.data);
    return buffer;
}

void ReadMemoryWordResponseBody::setBuffer(const IOBufferPtr& buffer)
{
    // Too short for the word: nothing is parsed.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    // Only the first two bytes are read; any extra bytes are ignored.
    utl::copy::from(&m_data.data, buffer->data);
}

size_t ReadMemoryWordResponseBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string ReadMemoryWordResponseBody::getMessageDataString() const
{
    std::ostringstream out;
    // The word is written with the stream's default formatting, as a decimal number.
    out << "Response Data"
        << " | Data: " << m_data.data;
    return out.str();
}

} // namespace V1
} // namespace kv
