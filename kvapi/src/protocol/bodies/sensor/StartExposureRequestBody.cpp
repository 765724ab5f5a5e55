/*
 * Writes and reads the six-byte StartExposure request: a 4-byte float duration at offset 0, the
 * flag byte at 4 and the readout-mode byte at 5. A buffer shorter than that is ignored on reading,
 * leaving the previous values. The log line decodes two of the flag bits into yes or no.
 */
#include "protocol/bodies/sensor/StartExposureRequestBody.h"

#include "base/utilities.h"
#include "protocol/bodies/StringMaps.h"

#include <sstream>

namespace kv {
namespace V1 {

StartExposureRequestBody::StartExposureRequestBody()
    : BaseBody(SohType::Cmd, BodyType::StartExposure)
{
}

StartExposureRequestBody::StartExposureRequestBody(IOBufferPtr buffer)
    : StartExposureRequestBody()
{
    StartExposureRequestBody::setBuffer(buffer);
}

IOBufferPtr StartExposureRequestBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    // The float goes out as its raw four bytes.
    utl::copy::to(buffer->data + 0, m_duration);
    // The whole flag byte is written, including the trigger-mode bit, which the log line below
    // leaves out.
    utl::copy::to(buffer->data + 4, m_exposureFlags);
    utl::copy::to(buffer->data + 5, m_readoutMode);
    return buffer;
}

void StartExposureRequestBody::setBuffer(const IOBufferPtr& buffer)
{
    // Too short for the layout: nothing is parsed.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    utl::copy::from(&m_duration, buffer->data + 0);
    utl::copy::from(&m_exposureFlags, buffer->data + 4);
    utl::copy::from(&m_readoutMode, buffer->data + 5);
}

size_t StartExposureRequestBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string StartExposureRequestBody::getMessageDataString() const
{
    std::ostringstream out;
    // The readout mode is cast to unsigned so a byte such as 2 prints as "2" instead of as a
    // character.
    out << "Request Data"
        << " | Exposure Duration: " << m_duration
        << " | Readout Mode: " << static_cast<unsigned>(m_readoutMode)
        << " | Light Frame: " << StringMaps::mapYesNo(getIsLightFrame())
        << " | Rbi Enabled: " << StringMaps::mapYesNo(getIsRbiEnabled());
    return out.str();
}

} // namespace V1
} // namespace kv
