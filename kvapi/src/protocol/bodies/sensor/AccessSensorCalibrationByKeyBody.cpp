/*
 * Defines the conversions of the calibration-by-key body template. The body is six bytes: the key
 * at byte 0, the sub-key at byte 1 and a four-byte value at byte 2. The template arguments change
 * only the body type passed to BaseBody and the log title. The member definitions live in this
 * file, so other files can use only the three combinations explicitly instantiated at its end.
 */
#include "protocol/bodies/sensor/AccessSensorCalibrationByKeyBody.h"

#include "base/utilities.h"

#include <sstream>

namespace kv {
namespace V1 {

template <BodyType B, bool IsRequest>
AccessSensorCalibrationByKeyBody<B, IsRequest>::AccessSensorCalibrationByKeyBody()
    : BaseBody(SohType::Cmd, B)
{
}

template <BodyType B, bool IsRequest>
AccessSensorCalibrationByKeyBody<B, IsRequest>::AccessSensorCalibrationByKeyBody(IOBufferPtr buffer)
    : AccessSensorCalibrationByKeyBody()
{
    // The qualified call binds to this class's setBuffer, so parsing does not depend on virtual
    // dispatch during construction.
    AccessSensorCalibrationByKeyBody::setBuffer(buffer);
}

template <BodyType B, bool IsRequest>
IOBufferPtr AccessSensorCalibrationByKeyBody<B, IsRequest>::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    // Byte positions 0, 1 and 2 fit the 1 + 1 + 4 byte layout of c_bodyLength.
    utl::copy::to(buffer->data + 0, m_key);
    utl::copy::to(buffer->data + 1, m_subkey);
    utl::copy::to(buffer->data + 2, m_value);
    return buffer;
}

template <BodyType B, bool IsRequest>
void AccessSensorCalibrationByKeyBody<B, IsRequest>::setBuffer(const IOBufferPtr& buffer)
{
    // Too short for the layout: nothing is parsed.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    // Fields are read in the same order and at the same offsets as getBuffer writes them, so the
    // conversion round-trips.
    utl::copy::from(&m_key, buffer->data + 0);
    utl::copy::from(&m_subkey, buffer->data + 1);
    utl::copy::from(&m_value, buffer->data + 2);
}

template <BodyType B, bool IsRequest>
size_t AccessSensorCalibrationByKeyBody<B, IsRequest>::getBufferLength() const
{
    return c_bodyLength;
}

template <BodyType B, bool IsRequest>
std::string AccessSensorCalibrationByKeyBody<B, IsRequest>::getMessageDataString() const
{
    std::ostringstream out;
    // The title is built from both template arguments; e.g. SetHiddenSensorSetting with IsRequest
    // true gives "SetSensorCalibrationRequestBody".
    out << (B == GetHiddenSensorSetting ? "GetSensorCalibration" : "SetSensorCalibration")
        << (IsRequest ? "Request" : "Response") << "Body"
        << " | Key: " << static_cast<unsigned>(m_key)
        << " | SubKey: " << static_cast<unsigned>(m_subkey)
        << " | Value: " << m_value;
    return out.str();
}

// Emits code for the three combinations that have aliases in the header.
template class AccessSensorCalibrationByKeyBody<GetHiddenSensorSetting, false>;
template class AccessSensorCalibrationByKeyBody<SetHiddenSensorSetting, true>;
template class AccessSensorCalibrationByKeyBody<SetHiddenSensorSetting, false>;

} // namespace V1
} // namespace kv
