/*
 * Packs and unpacks the two-byte request that names one key-addressed calibration value, with the
 * key byte at offset 0 and the sub-key byte at offset 1. getBuffer writes both bytes into a new
 * buffer, and setBuffer reads them back from the same offsets. The log line prints both bytes as
 * numbers.
 */
#include "protocol/bodies/sensor/GetSensorCalibrationByKeyRequestBody.h"

#include "base/utilities.h"

#include <sstream>

namespace kv {
namespace V1 {

GetSensorCalibrationByKeyRequestBody::GetSensorCalibrationByKeyRequestBody()
    : BaseBody(SohType::Cmd, BodyType::GetHiddenSensorSetting)
{
}

GetSensorCalibrationByKeyRequestBody::GetSensorCalibrationByKeyRequestBody(IOBufferPtr buffer)
    : GetSensorCalibrationByKeyRequestBody()
{
    // A null or one-byte buffer leaves both the key and the sub-key at their default of 0.
    GetSensorCalibrationByKeyRequestBody::setBuffer(buffer);
}

IOBufferPtr GetSensorCalibrationByKeyRequestBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    utl::copy::to(buffer->data + 0, m_key);
    utl::copy::to(buffer->data + 1, m_subkey);
    return buffer;
}

void GetSensorCalibrationByKeyRequestBody::setBuffer(const IOBufferPtr& buffer)
{
    // Too short for the layout: nothing is parsed.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    utl::copy::from(&m_key, buffer->data + 0);
    utl::copy::from(&m_subkey, buffer->data + 1);
}

size_t GetSensorCalibrationByKeyRequestBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string GetSensorCalibrationByKeyRequestBody::getMessageDataString() const
{
    std::ostringstream out;
    // The casts make each byte print as a number, so a key of 7 shows as 7 and not as a control
    // character.
    out << "GetSensorCaibrationByKey"
        << " | Key: " << static_cast<unsigned>(m_key)
        << " | SubKey: " << static_cast<unsigned>(m_subkey);
    return out.str();
}

} // namespace V1
} // namespace kv
