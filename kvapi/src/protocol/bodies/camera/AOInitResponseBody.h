/*
 * Declares the AO init answer as a one-byte LayoutBody. Its single field is the model byte at
 * offset 0, logged by name, and the accessors convert it to and from IAO::Model.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"
#include "protocol/bodies/camera/CameraStringMaps.h"

#include <kvapi/kvapi.h>

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Answer to AOInit: the model of the adaptive-optics unit found.
class AOInitResponseBody : public LayoutBody<AOInitResponseBody> {
public:
    static constexpr size_t c_bodyLength = 1;

    AOInitResponseBody() : LayoutBody(BodyType::AOInit, "Response Data") {}
    explicit AOInitResponseBody(IOBufferPtr buffer) : AOInitResponseBody() { LayoutBody::setBuffer(buffer); }

    IAO::Model getModel() const { return static_cast<IAO::Model>(m_model); }
    void setModel(IAO::Model value) { m_model = static_cast<uint8_t>(value); }

private:
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &AOInitResponseBody::m_model, "AO Model", &StringMaps::mapAOModelToString));
    }

    // Starts at 255, past the three named models, so a body that has not been parsed logs
    // "InvalidAOModel".
    uint8_t m_model = 255;
};

} // namespace V1
} // namespace kv
