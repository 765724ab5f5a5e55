/*
 * Serializes the calibration-write request as the shared calibration block followed by one byte
 * holding the EEPROM-save flag.
 */
#include "protocol/bodies/sensor/SetSensorCalibrationRequestBody.h"

#include "base/utilities.h"

namespace kv {
namespace V1 {

SetSensorCalibrationRequestBody::SetSensorCalibrationRequestBody()
    : SensorCalibrationBody(BodyType::SetSensorCalibration, "Request Data")
{
}

SetSensorCalibrationRequestBody::SetSensorCalibrationRequestBody(IOBufferPtr buffer)
    : SetSensorCalibrationRequestBody()
{
    // The qualified call makes the constructor run this class's parser without virtual dispatch.
    SetSensorCalibrationRequestBody::setBuffer(buffer);
}

IOBufferPtr SetSensorCalibrationRequestBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    writeCalibration(buffer->data);
    // The save flag is the body's last byte, right after the calibration block.
    utl::copy::to(buffer->data + c_calibrationLength, m_saveToEeprom);
    return buffer;
}

void SetSensorCalibrationRequestBody::setBuffer(const IOBufferPtr& buffer)
{
    // Too short for the layout: nothing is parsed.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    readCalibration(buffer->data);
    // Reached only when the buffer holds at least c_bodyLength bytes, so the flag byte is present.
    utl::copy::from(&m_saveToEeprom, buffer->data + c_calibrationLength);
}

size_t SetSensorCalibrationRequestBody::getBufferLength() const
{
    return c_bodyLength;
}

} // namespace V1
} // namespace kv
