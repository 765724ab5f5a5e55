/*
 * Declares the calibration-by-key body template as a LayoutBody. The body type and direction are
 * template arguments, and both take part in choosing c_title. layout() lists the key, sub-key and
 * value with their byte offsets and widths, which LayoutBody reads through the friend declaration.
 * The aliases at the end name the three combinations that the .cpp instantiates.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"

#include <kvapi/kvapi.h>

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Key, sub-key and value of one hidden calibration value: the answer to
// GetHiddenSensorSetting (B = 37, response) and both directions of
// SetHiddenSensorSetting (B = 38).
template <BodyType B, bool IsRequest>
class AccessSensorCalibrationByKeyBody : public LayoutBody<AccessSensorCalibrationByKeyBody<B, IsRequest>> {
public:
    // 1 byte of key + 1 byte of sub-key + 4 bytes of value.
    static constexpr size_t c_bodyLength = 6;

    AccessSensorCalibrationByKeyBody() : LayoutBody<AccessSensorCalibrationByKeyBody>(B, c_title) {}
    explicit AccessSensorCalibrationByKeyBody(IOBufferPtr buffer) : AccessSensorCalibrationByKeyBody()
    {
        LayoutBody<AccessSensorCalibrationByKeyBody>::setBuffer(buffer);
    }

    // The raw byte is cast without any check, so any value 0 to 255 comes back as a
    // CalibrationKey, listed or not.
    ISensor::CalibrationKey getKey() const { return static_cast<ISensor::CalibrationKey>(m_key); }
    uint8_t getSubKey() const { return m_subkey; }
    uint32_t getValue() const { return m_value; }
    // Narrowed to uint8_t, so only a key below 256 survives the round trip unchanged.
    void setKey(ISensor::CalibrationKey key) { m_key = static_cast<uint8_t>(key); }
    void setSubKey(uint8_t subkey) { m_subkey = subkey; }
    void setValue(uint32_t value) { m_value = value; }

private:
    // Lets LayoutBody call the private layout() and reach the members.
    friend LayoutBody<AccessSensorCalibrationByKeyBody>;
    // Chosen at compile time; e.g. GetHiddenSensorSetting with IsRequest false gives
    // "GetSensorCalibrationResponseBody".
    static constexpr const char* c_title = B == GetHiddenSensorSetting
        ? (IsRequest ? "GetSensorCalibrationRequestBody" : "GetSensorCalibrationResponseBody")
        : (IsRequest ? "SetSensorCalibrationRequestBody" : "SetSensorCalibrationResponseBody");
    static constexpr auto layout()
    {
        // Offsets 0, 1 and 2 with widths 1, 1 and 4 add up to c_bodyLength.
        return fields(
            field(0, 1, &AccessSensorCalibrationByKeyBody::m_key, "Key"),
            field(1, 1, &AccessSensorCalibrationByKeyBody::m_subkey, "SubKey"),
            field(2, 4, &AccessSensorCalibrationByKeyBody::m_value, "Value"));
    }

    uint8_t m_key = 0;
    uint8_t m_subkey = 0;
    uint32_t m_value = 0;
};

using GetSensorCalibrationByKeyResponseBody = AccessSensorCalibrationByKeyBody<GetHiddenSensorSetting, false>;
using SetSensorCalibrationByKeyRequestBody = AccessSensorCalibrationByKeyBody<SetHiddenSensorSetting, true>;
using SetSensorCalibrationByKeyResponseBody = AccessSensorCalibrationByKeyBody<SetHiddenSensorSetting, false>;

} // namespace V1
} // namespace kv
