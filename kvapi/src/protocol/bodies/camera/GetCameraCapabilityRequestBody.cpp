/*
 * Builds and parses the one-byte capability query, with the capability key in byte 0. setBuffer
 * keeps the current key when the payload is null or empty, so such a body keeps the default key of
 * 255. The log text names the key through mapCapabilityToString.
 */
#include "protocol/bodies/camera/GetCameraCapabilityRequestBody.h"

#include "base/utilities.h"
#include "protocol/bodies/camera/CameraStringMaps.h"

#include <sstream>

namespace kv {
namespace V1 {

GetCameraCapabilityRequestBody::GetCameraCapabilityRequestBody()
    : BaseBody(SohType::Cmd, BodyType::GetCameraCapability)
{
}

GetCameraCapabilityRequestBody::GetCameraCapabilityRequestBody(IOBufferPtr buffer)
    : GetCameraCapabilityRequestBody()
{
    GetCameraCapabilityRequestBody::setBuffer(buffer);
}

IOBufferPtr GetCameraCapabilityRequestBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    // The key is a single byte, so setKey has already cut the capability code to its low 8 bits
    // before it gets here.
    utl::copy::to(buffer->data, m_key);
    return buffer;
}

void GetCameraCapabilityRequestBody::setBuffer(const IOBufferPtr& buffer)
{
    // An empty payload leaves the key as it is.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    utl::copy::from(&m_key, buffer->data);
}

size_t GetCameraCapabilityRequestBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string GetCameraCapabilityRequestBody::getMessageDataString() const
{
    std::ostringstream out;
    out << "Request Data"
        << " | Capability: " << StringMaps::mapCapabilityToString(m_key);
    return out.str();
}

} // namespace V1
} // namespace kv
