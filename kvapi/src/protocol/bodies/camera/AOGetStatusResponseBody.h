/*
 * Declares the AO status answer as a one-byte LayoutBody. Its layout table puts m_status at offset
 * 0 and logs it by name, and the accessors convert between that byte and IAO::Status.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"
#include "protocol/bodies/camera/CameraStringMaps.h"

#include <kvapi/kvapi.h>

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Answer to AOGetStatus: idle, busy or error.
class AOGetStatusResponseBody : public LayoutBody<AOGetStatusResponseBody> {
public:
    static constexpr size_t c_bodyLength = 1;

    AOGetStatusResponseBody() : LayoutBody(BodyType::AOGetStatus, "Response Data") {}
    explicit AOGetStatusResponseBody(IOBufferPtr buffer) : AOGetStatusResponseBody() { LayoutBody::setBuffer(buffer); }

    // The cast does not check the range, so an unknown byte comes back as an IAO::Status with no
    // named value.
    IAO::Status getStatus() const { return static_cast<IAO::Status>(m_status); }
    void setStatus(IAO::Status value) { m_status = static_cast<uint8_t>(value); }

private:
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &AOGetStatusResponseBody::m_status, "AO Status", &StringMaps::mapAOStatusToString));
    }

    // Starts at 0, which logs as "AOIdle" until a payload is parsed.
    uint8_t m_status = 0;
};

} // namespace V1
} // namespace kv
