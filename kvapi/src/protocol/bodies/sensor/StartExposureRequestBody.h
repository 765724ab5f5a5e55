/*
 * Declares the StartExposure request as a fixed six-byte layout: a float duration, a flag byte and
 * a readout-mode byte. The three flag bits share one byte, and the boolean setters change their
 * bit in place through setFlag so the other bits keep their values. LayoutBody reads the private
 * layout() table as a friend, which pairs each member with its byte offset and width.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Starts an exposure: duration, frame kind and readout mode.
class StartExposureRequestBody : public LayoutBody<StartExposureRequestBody> {
public:
    // 4 bytes of duration plus one flag byte plus one readout-mode byte.
    static constexpr size_t c_bodyLength = 6;
    // Bits of m_exposureFlags; several can be set at once, e.g. a light frame with RBI preflash
    // gives 0x05.
    static constexpr uint8_t c_lightFrameBit = 0x01;
    static constexpr uint8_t c_triggerModeBit = 0x02;
    static constexpr uint8_t c_rbiPreflashBit = 0x04;

    StartExposureRequestBody() : LayoutBody(BodyType::StartExposure, "Request Data") {}
    explicit StartExposureRequestBody(IOBufferPtr buffer) : StartExposureRequestBody() { LayoutBody::setBuffer(buffer); }

    std::string getMessageDataString() const override;

    float getDuration() const { return m_duration; }
    void setDuration(float seconds) { m_duration = seconds; }
    // Each flag setter changes only its own bit.
    bool getIsLightFrame() const { return (m_exposureFlags & c_lightFrameBit) != 0; }
    void setIsLightFrame(bool light) { setFlag(c_lightFrameBit, light); }
    bool getIsTriggerMode() const { return (m_exposureFlags & c_triggerModeBit) != 0; }
    void setIsTriggerMode(bool trigger) { setFlag(c_triggerModeBit, trigger); }
    bool getIsRbiEnabled() const { return (m_exposureFlags & c_rbiPreflashBit) != 0; }
    void setIsRbiEnabled(bool rbi) { setFlag(c_rbiPreflashBit, rbi); }
    uint8_t getExposureFlags() const { return m_exposureFlags; }
    // The readout-mode index.
    uint8_t getReadoutChannels() const { return m_readoutMode; }
    void setReadoutChannels(uint8_t mode) { m_readoutMode = mode; }

private:
    // Lets the LayoutBody base reach the private layout() table.
    friend LayoutBody;
    static constexpr auto layout()
    {
        // The flag byte has no label, unlike the two other fields.
        return fields(
            field(0, 4, &StartExposureRequestBody::m_duration, "Exposure Duration"),
            field(4, 1, &StartExposureRequestBody::m_exposureFlags, nullptr),
            field(5, 1, &StartExposureRequestBody::m_readoutMode, "Readout Mode"));
    }

    // Clears or sets one bit: with flags 0x05, setFlag(0x01, false) gives 0x05 & ~0x01 = 0x04. The
    // cast is needed because ~bit promotes to int.
    void setFlag(uint8_t bit, bool on) { m_exposureFlags = static_cast<uint8_t>(on ? (m_exposureFlags | bit) : (m_exposureFlags & ~bit)); }

    float m_duration = 0.0f;
    uint8_t m_exposureFlags = 0;
    uint8_t m_readoutMode = 0;
};

} // namespace V1
} // namespace kv
