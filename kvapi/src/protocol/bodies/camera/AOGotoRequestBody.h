/*
 * Declares the four-byte AO move request as a LayoutBody. The table holds tip at offset 0 and tilt
 * at offset 2, each two bytes wide, and their end of 4 matches c_bodyLength.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Moves the adaptive-optics element to a position on its tip and tilt axes.
class AOGotoRequestBody : public LayoutBody<AOGotoRequestBody> {
public:
    static constexpr size_t c_bodyLength = 4;

    AOGotoRequestBody() : LayoutBody(BodyType::AOGoto, "Request Data") {}
    explicit AOGotoRequestBody(IOBufferPtr buffer) : AOGotoRequestBody() { LayoutBody::setBuffer(buffer); }

    uint16_t getTip() const { return m_tip; }
    uint16_t getTilt() const { return m_tilt; }
    void setTip(uint16_t tip) { m_tip = tip; }
    void setTilt(uint16_t tilt) { m_tilt = tilt; }

private:
    friend LayoutBody;
    static constexpr auto layout()
    {
        // Both fields are labelled, so both appear in the log line as numbers, tip first and then
        // tilt.
        return fields(
            field(0, 2, &AOGotoRequestBody::m_tip, "Tip"),
            field(2, 2, &AOGotoRequestBody::m_tilt, "Tilt"));
    }

    uint16_t m_tip = 0;
    uint16_t m_tilt = 0;
};

} // namespace V1
} // namespace kv
