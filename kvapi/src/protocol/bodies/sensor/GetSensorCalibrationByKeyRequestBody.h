/*
 * Declares the key request as a LayoutBody whose two-entry field table drives parsing, serialising
 * and logging, and stores the typed key as a single byte.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"

#include <kvapi/kvapi.h>

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Asks for one hidden (key-addressed) calibration value: a key and an index within it.
class GetSensorCalibrationByKeyRequestBody : public LayoutBody<GetSensorCalibrationByKeyRequestBody> {
public:
    static constexpr size_t c_bodyLength = 2;

    GetSensorCalibrationByKeyRequestBody() : LayoutBody(BodyType::GetHiddenSensorSetting, "GetSensorCaibrationByKey") {}
    explicit GetSensorCalibrationByKeyRequestBody(IOBufferPtr buffer) : GetSensorCalibrationByKeyRequestBody() { LayoutBody::setBuffer(buffer); }

    // Any byte converts to a CalibrationKey without a check, so key codes the enum does not name
    // are passed through.
    ISensor::CalibrationKey getKey() const { return static_cast<ISensor::CalibrationKey>(m_key); }
    uint8_t getSubKey() const { return m_subkey; }
    // Only the key's low 8 bits are kept.
    void setKey(ISensor::CalibrationKey key) { m_key = static_cast<uint8_t>(key); }
    void setSubKey(uint8_t subkey) { m_subkey = subkey; }

private:
    friend LayoutBody;
    static constexpr auto layout()
    {
        // Each entry gives the offset, the width in bytes, the member and the log label, and the
        // two widths add up to c_bodyLength.
        return fields(
            field(0, 1, &GetSensorCalibrationByKeyRequestBody::m_key, "Key"),
            field(1, 1, &GetSensorCalibrationByKeyRequestBody::m_subkey, "SubKey"));
    }

    uint8_t m_key = 0;
    uint8_t m_subkey = 0;
};

} // namespace V1
} // namespace kv
