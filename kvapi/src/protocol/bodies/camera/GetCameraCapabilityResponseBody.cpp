/*
 * Encodes and decodes the three-byte capability answer: byte 0 is the capability key, bytes 1 and
 * 2 a 16-bit flag. The flag is stored as a bool, so parsing folds any nonzero value to true and
 * writing emits only 1 or 0.
 */
#include "protocol/bodies/camera/GetCameraCapabilityResponseBody.h"

#include "base/utilities.h"
#include "protocol/bodies/camera/CameraStringMaps.h"

#include <sstream>

namespace kv {
namespace V1 {

GetCameraCapabilityResponseBody::GetCameraCapabilityResponseBody()
    : BaseBody(SohType::Cmd, BodyType::GetCameraCapability)
{
}

GetCameraCapabilityResponseBody::GetCameraCapabilityResponseBody(IOBufferPtr buffer)
    : GetCameraCapabilityResponseBody()
{
    GetCameraCapabilityResponseBody::setBuffer(buffer);
}

IOBufferPtr GetCameraCapabilityResponseBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    utl::copy::to(buffer->data + 0, m_key);
    // Widened to 16 bits so the flag fills both bytes 1 and 2 of the layout.
    utl::copy::to(buffer->data + 1, static_cast<uint16_t>(m_value ? 1 : 0));
    return buffer;
}

void GetCameraCapabilityResponseBody::setBuffer(const IOBufferPtr& buffer)
{
    // Too short for the layout: nothing is parsed.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    // A temporary is needed because the wire field is two bytes wide while m_value is a bool; a
    // wire value of 2, for example, still reads as enabled.
    uint16_t value = 0;
    utl::copy::from(&m_key, buffer->data + 0);
    utl::copy::from(&value, buffer->data + 1);
    m_value = value != 0;
}

size_t GetCameraCapabilityResponseBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string GetCameraCapabilityResponseBody::getMessageDataString() const
{
    std::ostringstream out;
    out << "Response Data"
        << " | Capability: " << StringMaps::mapCapabilityToString(m_key)
        << " | Enabled: " << StringMaps::mapYesNo(m_value);
    return out.str();
}

} // namespace V1
} // namespace kv
