/*
 * Declares the SetSerialNumber request as a LayoutBody with one four-byte field holding the
 * numeric serial number.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Writes the camera's serial number in its encoded (numeric) form.
class SetSerialNumberRequestBody : public LayoutBody<SetSerialNumberRequestBody> {
public:
    // Four bytes hold the full uint32_t range, 0 to 4294967295.
    static constexpr size_t c_bodyLength = 4;

    SetSerialNumberRequestBody() : LayoutBody(BodyType::SetSerialNumber, "Request Data") {}
    // Parses at construction; a buffer shorter than four bytes leaves the number at 0.
    explicit SetSerialNumberRequestBody(IOBufferPtr buffer) : SetSerialNumberRequestBody() { LayoutBody::setBuffer(buffer); }

    uint32_t getSerialNumber() const { return m_serialNumber; }
    void setSerialNumber(uint32_t serialNumber) { m_serialNumber = serialNumber; }

private:
    // Gives LayoutBody access to the private layout() and member.
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 4, &SetSerialNumberRequestBody::m_serialNumber, "Sensor Serial Number"));
    }

    uint32_t m_serialNumber = 0;
};

} // namespace V1
} // namespace kv
