/*
 * Holds the answer to a large-block download as a byte vector. setBuffer stores a received body
 * whole, getBuffer puts a 4-byte length in front when serialising, and getData copies the payload
 * into a caller buffer that it may reallocate. A new body starts with a one-byte zero payload. A
 * received buffer that is non-null but empty replaces it with an empty payload.
 */
#include "protocol/bodies/config/ConfigDataDownloadExtResponseBody.h"

#include "base/utilities.h"

#include <cstring>

namespace kv {
namespace V2 {

ConfigDataDownloadExtResponseBody::ConfigDataDownloadExtResponseBody()
    : BaseBody(SohType::Cmd, BodyType::ConfigDataDownloadExt)
{
}

ConfigDataDownloadExtResponseBody::ConfigDataDownloadExtResponseBody(IOBufferPtr buffer)
    : ConfigDataDownloadExtResponseBody()
{
    ConfigDataDownloadExtResponseBody::setBuffer(buffer);
}

void ConfigDataDownloadExtResponseBody::getData(unsigned char*& data, size_t& length) const
{
    // Example with a 10-byte payload: a 4-byte buffer with length 4 is freed, a new 10-byte buffer
    // is returned, and length becomes 10. A 16-byte buffer is reused, and length becomes 10.
    const size_t size = m_payload.size();
    if (data == nullptr || length < size) {
        // The new buffer first: the caller's one survives a failed allocation.
        unsigned char* replacement = size ? new unsigned char[size] : nullptr;
        delete[] data;
        data = replacement;
    }
    length = size;
    if (size)
        std::memcpy(data, m_payload.data(), size);
}

void ConfigDataDownloadExtResponseBody::setData(const unsigned char* data, size_t length)
{
    if (data == nullptr)
        length = 0;
    // A null pointer with a non-zero length becomes an empty payload instead of a read through
    // null.
    m_payload.assign(data, data + length);
}

IOBufferPtr ConfigDataDownloadExtResponseBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(getBufferLength());
    // The prefix is the payload size cast to 32 bits.
    utl::copy::to(buffer->data, static_cast<uint32_t>(m_payload.size()));
    if (!m_payload.empty())
        std::memcpy(buffer->data + c_lengthFieldSize, m_payload.data(), m_payload.size());
    return buffer;
}

void ConfigDataDownloadExtResponseBody::setBuffer(const IOBufferPtr& buffer)
{
    // A missing buffer, or one without data, empties the payload instead of keeping the previous
    // one.
    if (!buffer || buffer->data == nullptr) {
        m_payload.clear();
        return;
    }
    setData(reinterpret_cast<const unsigned char*>(buffer->data), buffer->length);
}

size_t ConfigDataDownloadExtResponseBody::getBufferLength() const
{
    // 4 plus the payload size, e.g. 5 for a new body.
    return c_lengthFieldSize + m_payload.size();
}

std::string ConfigDataDownloadExtResponseBody::getMessageDataString() const
{
    return "";
}

} // namespace V2
} // namespace kv
