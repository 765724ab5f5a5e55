#pragma once

#include "protocol/bodies/LayoutBody.h"

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Answer to ConfigControl and to ConfigControlExt: for the two status commands the
// flash protection status (Factory::IFactoryCamera::ConfigStatus).
class ConfigControlResponseBody : public LayoutBody<ConfigControlResponseBody> {
public:
    static constexpr size_t c_bodyLength = 1;

    // bodyType is ConfigControl or ConfigControlExt, the request answered.
    explicit ConfigControlResponseBody(BodyType bodyType = BodyType::ConfigControl)
        : LayoutBody(bodyType, "Response Data")
    {
    }
    explicit ConfigControlResponseBody(IOBufferPtr buffer, BodyType bodyType = BodyType::ConfigControl)
        : ConfigControlResponseBody(bodyType)
    {
        LayoutBody::setBuffer(buffer);
    }

    uint8_t getStatusRequest() const { return m_statusRequest; }
    void setStatusRequest(uint8_t status) { m_statusRequest = status; }

private:
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &ConfigControlResponseBody::m_statusRequest, "Status Request"));
    }

    uint8_t m_statusRequest = 0;
};

} // namespace V1
} // namespace kv
