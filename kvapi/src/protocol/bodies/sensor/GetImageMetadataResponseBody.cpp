/*
 * Keeps the image metadata as a std::string without zero bytes. getBuffer adds one terminating
 * zero, setBuffer stops at the first zero or at the end of the received bytes, and
 * getMessageDataString renders the separator bytes readably.
 */
#include "protocol/bodies/sensor/GetImageMetadataResponseBody.h"

#include <cstring>

namespace kv {
namespace V1 {

GetImageMetadataResponseBody::GetImageMetadataResponseBody()
    : BaseBody(SohType::Cmd, BodyType::GetImageMetadata)
{
}

GetImageMetadataResponseBody::GetImageMetadataResponseBody(IOBufferPtr buffer)
    : GetImageMetadataResponseBody()
{
    GetImageMetadataResponseBody::setBuffer(buffer);
}

IOBufferPtr GetImageMetadataResponseBody::getBuffer() const
{
    // Zero-filled: the last byte terminates the text.
    IOBufferPtr buffer = IOBuffer::newBuffer(getBufferLength());
    // size bytes fill all but the last byte of the size + 1 byte buffer.
    std::memcpy(buffer->data, m_metadata.data(), m_metadata.size());
    return buffer;
}

void GetImageMetadataResponseBody::setBuffer(const IOBufferPtr& buffer)
{
    // Unlike a short body elsewhere, a missing buffer clears the text instead of keeping it.
    if (!buffer || buffer->data == nullptr) {
        m_metadata.clear();
        return;
    }
    // Bounded by the received bytes: the camera's text need not be terminated.
    const void* terminator = std::memchr(buffer->data, '\0', buffer->length);
    // E.g. 10 received bytes with a zero at index 6 give a length of 6; with no zero, all 10 bytes
    // are kept.
    const size_t length = terminator ? static_cast<size_t>(static_cast<const char*>(terminator) - buffer->data)
                                     : buffer->length;
    m_metadata.assign(buffer->data, length);
}

size_t GetImageMetadataResponseBody::getBufferLength() const
{
    return m_metadata.size() + 1;
}

std::string GetImageMetadataResponseBody::getMessageDataString() const
{
    std::string text = m_metadata;
    // Only the two separator bytes change; every other byte, including other control bytes, is
    // copied as is.
    for (char& c : text) {
        if (c == '\x01')
            c = '=';
        else if (c == '\x02')
            c = ';';
    }
    return text;
}

void GetImageMetadataResponseBody::setMetadata(const std::string& text)
{
    // find returns npos when there is no zero, and substr(0, npos) keeps the whole text; e.g.
    // "a\0b" becomes "a".
    m_metadata = text.substr(0, text.find('\0'));
}

} // namespace V1
} // namespace kv
