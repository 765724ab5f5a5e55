/*
 * Defines the three-byte key/value option body: a one-byte key at offset 0 and a two-byte value at
 * offset 1. The log line starts with the label passed to the constructor and names the key through
 * mapCameraOptionToString.
 */
#include "protocol/bodies/camera/CameraOptionBody.h"

#include "base/utilities.h"
#include "protocol/bodies/camera/CameraStringMaps.h"

#include <sstream>

namespace kv {
namespace V1 {

// Only the pointer is kept, so the log line reads the caller's text each time it is built.
CameraOptionBody::CameraOptionBody(BodyType bodyType, const char* dataLabel)
    : BaseBody(SohType::Cmd, bodyType)
    , m_dataLabel(dataLabel)
{
}

IOBufferPtr CameraOptionBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    utl::copy::to(buffer->data + 0, m_key);
    // The value starts at offset 1, right after the one-byte key, so it is not aligned in the
    // buffer.
    utl::copy::to(buffer->data + 1, m_value);
    return buffer;
}

void CameraOptionBody::setBuffer(const IOBufferPtr& buffer)
{
    // Too short for the layout: nothing is parsed.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    utl::copy::from(&m_key, buffer->data + 0);
    utl::copy::from(&m_value, buffer->data + 1);
}

size_t CameraOptionBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string CameraOptionBody::getMessageDataString() const
{
    std::ostringstream out;
    out << m_dataLabel
        << " | Option: " << StringMaps::mapCameraOptionToString(m_key)
        << " | Value : " << m_value;
    return out.str();
}

} // namespace V1
} // namespace kv
