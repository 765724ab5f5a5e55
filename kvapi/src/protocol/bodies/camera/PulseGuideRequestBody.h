/*
 * Declares the pulse-guide request as a LayoutBody. Its field table in layout() gives each
 * member's offset, width and label, plus a string-mapping function for direction and abort. The
 * accessors convert the direction between the enum and its stored byte.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"
#include "protocol/bodies/camera/CameraStringMaps.h"

#include <kvapi/kvapi.h>

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Starts a guide pulse on one axis, or aborts the running one.
class PulseGuideRequestBody : public LayoutBody<PulseGuideRequestBody> {
public:
    // 1 + 4 + 1 bytes, with the last field at offset 5.
    static constexpr size_t c_bodyLength = 6;

    PulseGuideRequestBody() : LayoutBody(BodyType::PulseGuide, "Request Data") {}
    explicit PulseGuideRequestBody(IOBufferPtr buffer) : PulseGuideRequestBody() { LayoutBody::setBuffer(buffer); }

    // Any stored byte is cast, including ones with no matching enumerator.
    EPulseGuideDirection getGuideDirection() const
    {
        return static_cast<EPulseGuideDirection>(m_guideDirection);
    }
    uint32_t getGuideDuration() const { return m_guideDuration; }
    bool getAbort() const { return m_abort; }
    void setGuideDirection(EPulseGuideDirection direction) { m_guideDirection = static_cast<uint8_t>(direction); }
    void setGuideDuration(uint32_t duration) { m_guideDuration = duration; }
    void setAbort(bool abort) { m_abort = abort; }

private:
    // Grants the base class access to the private layout().
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &PulseGuideRequestBody::m_guideDirection, "Direction", &StringMaps::mapPulseGuideDirectionToString),
            field(1, 4, &PulseGuideRequestBody::m_guideDuration, "Duration"),
            field(5, 1, &PulseGuideRequestBody::m_abort, "Abort", &StringMaps::mapYesNo));
    }

    // Kept as a byte so the stored value matches the 1-byte wire field.
    uint8_t m_guideDirection = 0;
    uint32_t m_guideDuration = 0;
    bool m_abort = false;
};

} // namespace V1
} // namespace kv
