#pragma once

#include "protocol/bodies/LayoutBody.h"

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Moves the filter wheel to a slot (wire numbering, see the filter wheel component).
class FWGotoRequestBody : public LayoutBody<FWGotoRequestBody> {
public:
    static constexpr size_t c_bodyLength = 1;

    FWGotoRequestBody() : LayoutBody(BodyType::FWGoto, "Request Data") {}
    explicit FWGotoRequestBody(IOBufferPtr buffer) : FWGotoRequestBody() { LayoutBody::setBuffer(buffer); }

    uint8_t getPosition() const { return m_position; }
    void setPosition(uint8_t value) { m_position = value; }

private:
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &FWGotoRequestBody::m_position, "New FW Position"));
    }

    uint8_t m_position = 0;
};

} // namespace V1
} // namespace kv
