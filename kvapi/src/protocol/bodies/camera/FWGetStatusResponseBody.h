/*
 * Declares the filter wheel status answer as a one-field layout: byte 0 holds the status code,
 * which mapFWStatusToString names in log text. LayoutBody reads the private layout through the
 * friend declaration.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"
#include "protocol/bodies/camera/CameraStringMaps.h"

#include <kvapi/kvapi.h>

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Answer to FWGetStatus: idle, busy or error.
class FWGetStatusResponseBody : public LayoutBody<FWGetStatusResponseBody> {
public:
    static constexpr size_t c_bodyLength = 1;

    FWGetStatusResponseBody() : LayoutBody(BodyType::FWGetStatus, "Response Data") {}
    explicit FWGetStatusResponseBody(IOBufferPtr buffer) : FWGetStatusResponseBody() { LayoutBody::setBuffer(buffer); }

    // The raw byte is cast without a range check, so an unknown wire code yields an IFW::Status
    // outside its named values.
    IFW::Status getStatus() const { return static_cast<IFW::Status>(m_status); }
    void setStatus(IFW::Status value) { m_status = static_cast<uint8_t>(value); }

private:
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &FWGetStatusResponseBody::m_status, "Filter Wheel Status", &StringMaps::mapFWStatusToString));
    }

    uint8_t m_status = 0;
};

} // namespace V1
} // namespace kv
