/*
 * Declares the camera identity answer as a five-field layout spanning ten bytes with no gaps: 1 +
 * 4 + 2 + 2 + 1. The model byte maps to ICamera::Model through casts in getModel and
 * setCameraVariant; the other fields pass through unchanged.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"
#include "protocol/bodies/camera/CameraStringMaps.h"

#include <kvapi/kvapi.h>

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Answer to GetCameraInfo: the camera's identity. Discovery parses it straight from a
// datagram through the buffer constructor.
class GetCameraInfoResponseBody : public LayoutBody<GetCameraInfoResponseBody> {
public:
    static constexpr size_t c_bodyLength = 10;

    GetCameraInfoResponseBody() : LayoutBody(BodyType::GetCameraInfo, "Response Data") {}
    // A buffer shorter than ten bytes leaves every field at its zero default, so the fields alone
    // do not tell a short datagram from a zero-filled one.
    explicit GetCameraInfoResponseBody(IOBufferPtr buffer) : GetCameraInfoResponseBody() { LayoutBody::setBuffer(buffer); }

    // The model byte is cast without validation; an unknown code gives an ICamera::Model outside
    // the named values, and the log map falls back for it.
    ICamera::Model getModel() const { return static_cast<ICamera::Model>(m_model); }
    uint32_t getSerialNumber() const { return m_serialNumber; }
    uint16_t getFirmwareRevision() const { return m_firmwareRevision; }
    uint16_t getWifiFirmwareRevision() const { return m_wifiFirmwareRevision; }
    uint8_t getSensorCount() const { return m_sensorCount; }

    // Stores only the low byte of the model code, matching the one-byte wire field.
    void setCameraVariant(ICamera::Model model) { m_model = static_cast<uint8_t>(model); }
    void setSerialNumber(uint32_t serialNumber) { m_serialNumber = serialNumber; }
    void setFirmwareRevision(uint16_t revision) { m_firmwareRevision = revision; }
    void setWifiFirmwareRevision(uint16_t revision) { m_wifiFirmwareRevision = revision; }
    void setSensorCount(uint8_t count) { m_sensorCount = count; }

private:
    friend LayoutBody;
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &GetCameraInfoResponseBody::m_model, "ModelNumber", &StringMaps::mapCameraModelToString),
            field(1, 4, &GetCameraInfoResponseBody::m_serialNumber, "Serial Number"),
            field(5, 2, &GetCameraInfoResponseBody::m_firmwareRevision, "Firmware Revision"),
            field(7, 2, &GetCameraInfoResponseBody::m_wifiFirmwareRevision, "Wifi FIrmware Revision"),
            field(9, 1, &GetCameraInfoResponseBody::m_sensorCount, "Sensor Count"));
    }

    uint8_t m_model = 0;
    uint32_t m_serialNumber = 0;
    uint16_t m_firmwareRevision = 0;
    uint16_t m_wifiFirmwareRevision = 0;
    uint8_t m_sensorCount = 0;
};

} // namespace V1
} // namespace kv
