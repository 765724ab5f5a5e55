/*
 * Declares the shutter-control request as a one-field LayoutBody: the action byte at offset 0, one
 * byte long, with "Shutter Action" as its log label.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"

#include <kvapi/kvapi_factory.h>

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Drives the mechanical shutter: initialise, open, close or exercise.
class ShutterControlRequestBody : public LayoutBody<ShutterControlRequestBody> {
public:
    static constexpr size_t c_bodyLength = 1;

    ShutterControlRequestBody() : LayoutBody(BodyType::ShutterControl, "Request Data") {}
    explicit ShutterControlRequestBody(IOBufferPtr buffer) : ShutterControlRequestBody() { LayoutBody::setBuffer(buffer); }

    // The action is kept as a raw byte, so a received value that matches no ShutterActions
    // enumerator is stored unchanged.
    ShutterActions getAction() const { return static_cast<ShutterActions>(m_action); }
    void setAction(ShutterActions value) { m_action = static_cast<uint8_t>(value); }

private:
    friend LayoutBody;
    // LayoutBody reads this offset and size table, which is why it is declared a friend.
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &ShutterControlRequestBody::m_action, "Shutter Action"));
    }

    uint8_t m_action = 0;
};

} // namespace V1
} // namespace kv
