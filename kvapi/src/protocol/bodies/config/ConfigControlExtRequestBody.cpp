/*
 * Serialises and parses the extended flash-control request as its packed 5-byte record: a command
 * byte followed by a 32-bit parameter stored in network byte order. getBuffer and setBuffer copy
 * the record raw. getParameter and setParameter convert between host order and the stored
 * big-endian bytes. Callers therefore work with host values, while the wire carries the most
 * significant byte first.
 */
#include "protocol/bodies/config/ConfigControlExtRequestBody.h"

#include <cstring>
#include <sstream>

namespace kv {
namespace V2 {

ConfigControlExtRequestBody::ConfigControlExtRequestBody()
    : BaseBody(SohType::Cmd, BodyType::ConfigControlExt)
{
}

ConfigControlExtRequestBody::ConfigControlExtRequestBody(IOBufferPtr buffer)
    : ConfigControlExtRequestBody()
{
    ConfigControlExtRequestBody::setBuffer(buffer);
}

uint32_t ConfigControlExtRequestBody::getParameter() const
{
    unsigned char bytes[4];
    // The packed member is copied into a local before memcpy, so no pointer to the unaligned field
    // is ever formed.
    const uint32_t stored = m_request.m_parameter;
    std::memcpy(bytes, &stored, sizeof bytes);
    // Reassembles the value from the stored bytes, most significant first. For example, stored
    // bytes 00 00 01 02 give 258 on any host.
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

void ConfigControlExtRequestBody::setParameter(uint32_t parameter)
{
    // Byte by byte, so that the order in memory is the network order on any host.
    const unsigned char bytes[4] = {static_cast<unsigned char>(parameter >> 24),
                                    static_cast<unsigned char>(parameter >> 16),
                                    static_cast<unsigned char>(parameter >> 8),
                                    static_cast<unsigned char>(parameter)};
    uint32_t stored = 0;
    std::memcpy(&stored, bytes, sizeof bytes);
    m_request.m_parameter = stored;
}

IOBufferPtr ConfigControlExtRequestBody::getBuffer() const
{
    // The packed record is sent byte for byte with no conversion, because the parameter is already
    // stored in network order.
    return IOBuffer::newBuffer(reinterpret_cast<const char*>(&m_request), c_bodyLength);
}

void ConfigControlExtRequestBody::setBuffer(const IOBufferPtr& buffer)
{
    // Too short for the record: nothing is parsed; bytes after it are ignored.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    // Raw copy: the parameter keeps the byte order it was sent in, and getParameter decodes it.
    std::memcpy(&m_request, buffer->data, c_bodyLength);
}

size_t ConfigControlExtRequestBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string ConfigControlExtRequestBody::getMessageDataString() const
{
    std::ostringstream out;
    out << "Request Data"
        << " | Command: " << static_cast<unsigned>(m_request.m_command)
        << " | Parameter: " << getParameter();
    return out.str();
}

} // namespace V2
} // namespace kv
