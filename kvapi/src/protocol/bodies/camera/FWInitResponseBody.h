/*
 * Declares the FWInit answer as a single-byte layout whose one field, the model id, is rendered in
 * hex by mapHex.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"
#include "protocol/bodies/StringMaps.h"

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Answer to FWInit: the hardware model id of the filter wheel found.
class FWInitResponseBody : public LayoutBody<FWInitResponseBody> {
public:
    static constexpr size_t c_bodyLength = 1;

    FWInitResponseBody() : LayoutBody(BodyType::FWInit, "Response Data") {}
    explicit FWInitResponseBody(IOBufferPtr buffer) : FWInitResponseBody() { LayoutBody::setBuffer(buffer); }

    uint8_t getModel() const { return m_model; }
    void setModel(uint8_t value) { m_model = value; }

private:
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &FWInitResponseBody::m_model, "Filter Wheel HW Model ID", &StringMaps::mapHex));
    }

    // Starts at 255 rather than 0 and stays so until a payload of at least one byte is parsed or
    // setModel is called.
    uint8_t m_model = 255;
};

} // namespace V1
} // namespace kv
