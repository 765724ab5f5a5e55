/*
 * Declares GetSensorInfoResponseBody as a LayoutBody. A private field table maps each wire offset
 * and width to a member and a log label, and LayoutBody uses that table to read, write and log the
 * 30-byte body. Getters convert the stored bytes to the public enums and to bool, and setters
 * narrow them back. Several fields carry a StringMaps function that turns the raw code into text
 * for the log.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"
#include "protocol/bodies/sensor/SensorStringMaps.h"
#include "protocol/bodies/StringMaps.h"

#include <kvapi/kvapi.h>

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Answer to GetSensorInfo: the sensor's geometry, colour filter, cooler range and limits.
class GetSensorInfoResponseBody : public LayoutBody<GetSensorInfoResponseBody> {
public:
    // This is the sum of the table's widths: the last field starts at 26 and is 4 bytes wide.
    static constexpr size_t c_bodyLength = 30;

    GetSensorInfoResponseBody() : LayoutBody(BodyType::GetSensorInfo, "Response Data") {}
    explicit GetSensorInfoResponseBody(IOBufferPtr buffer) : GetSensorInfoResponseBody() { LayoutBody::setBuffer(buffer); }

    // The camera's own code; the sensor translates it by camera model.
    uint8_t getSensorModel() const { return m_sensorModel; }
    // Pixel counts are two-byte fields, so each axis holds at most 65535.
    uint16_t getPixelsX() const { return m_pixelsX; }
    uint16_t getPixelsY() const { return m_pixelsY; }
    uint8_t getReadoutChannelCount() const { return m_readoutChannelCount; }
    // There is no range check, so any byte becomes an EFilterType, including codes the enum does
    // not name.
    EFilterType getFilterType() const { return static_cast<EFilterType>(m_filterType); }
    EFrameType getFrameType() const { return static_cast<EFrameType>(m_frameType); }
    // The four-byte floats are returned as stored, with no unit conversion.
    float getPixelSizeX() const { return m_pixelSizeX; }
    float getPixelSizeY() const { return m_pixelSizeY; }
    // Any nonzero byte reads as true, while setHasRbiPreflash stores only 0 or 1.
    bool getHasRbiPreflash() const { return m_hasRbiPreflash != 0; }
    uint8_t getReserved() const { return m_reserved; }
    // Each cooler limit is a signed byte, so its range is -128 to 127.
    int8_t getCoolerSetpointMin() const { return m_coolerSetpointMin; }
    int8_t getCoolerSetpointMax() const { return m_coolerSetpointMax; }
    // The bin limits are single bytes, so each is at most 255.
    uint8_t getMaxBinX() const { return m_maxBinX; }
    uint8_t getMaxBinY() const { return m_maxBinY; }
    // The minimum exposure is in seconds, as its log label says.
    float getMinExposureDuration() const { return m_minExposureDuration; }
    float getExposurePrecision() const { return m_exposurePrecision; }

    void setSensorModel(uint8_t model) { m_sensorModel = model; }
    void setPixelsX(uint16_t pixels) { m_pixelsX = pixels; }
    void setPixelsY(uint16_t pixels) { m_pixelsY = pixels; }
    void setReadoutChannelCount(uint8_t count) { m_readoutChannelCount = count; }
    // Only the low 8 bits of the enum value are stored.
    void setFilterType(EFilterType filterType) { m_filterType = static_cast<uint8_t>(filterType); }
    void setFrameType(EFrameType frameType) { m_frameType = static_cast<uint8_t>(frameType); }
    void setPixelSizeX(float size) { m_pixelSizeX = size; }
    void setPixelSizeY(float size) { m_pixelSizeY = size; }
    void setHasRbiPreflash(bool hasRbi) { m_hasRbiPreflash = hasRbi ? 1 : 0; }
    void setReserved(uint8_t reserved) { m_reserved = reserved; }
    void setCoolerSetpointMin(int8_t celsius) { m_coolerSetpointMin = celsius; }
    void setCoolerSetpointMax(int8_t celsius) { m_coolerSetpointMax = celsius; }
    void setMaxBinX(uint8_t bin) { m_maxBinX = bin; }
    void setMaxBinY(uint8_t bin) { m_maxBinY = bin; }
    void setMinExposureDuration(float seconds) { m_minExposureDuration = seconds; }
    void setExposurePrecision(float seconds) { m_exposurePrecision = seconds; }

private:
    friend LayoutBody;
    // The entries are not in offset order. The reserved byte (17) and the precision (22) are
    // listed last with no label, and the hand-written log line leaves them out as well.
    static constexpr auto layout()
    {
        return fields(
            field(0, 1, &GetSensorInfoResponseBody::m_sensorModel, "SensorModel", &StringMaps::mapSensorModelToString),
            field(1, 2, &GetSensorInfoResponseBody::m_pixelsX, "Dimensions(X)"),
            field(3, 2, &GetSensorInfoResponseBody::m_pixelsY, "Dimensions(Y)"),
            field(5, 1, &GetSensorInfoResponseBody::m_readoutChannelCount, "Readout Modes"),
            field(6, 1, &GetSensorInfoResponseBody::m_filterType, "Filter type", &StringMaps::mapFilterTypeToString),
            field(7, 1, &GetSensorInfoResponseBody::m_frameType, "FrameType", &StringMaps::mapFrameTypeToString),
            field(8, 4, &GetSensorInfoResponseBody::m_pixelSizeX, "Pixel Size(X)"),
            field(12, 4, &GetSensorInfoResponseBody::m_pixelSizeY, "Pixel Size(Y)"),
            field(16, 1, &GetSensorInfoResponseBody::m_hasRbiPreflash, "Has Rbi", &StringMaps::mapLowerYesNo),
            field(18, 1, &GetSensorInfoResponseBody::m_coolerSetpointMin, "Cooler Min"),
            field(19, 1, &GetSensorInfoResponseBody::m_coolerSetpointMax, "Cooler Max"),
            field(20, 1, &GetSensorInfoResponseBody::m_maxBinX, "Max Bin(X)"),
            field(21, 1, &GetSensorInfoResponseBody::m_maxBinY, "Max Bin(Y)"),
            field(26, 4, &GetSensorInfoResponseBody::m_minExposureDuration, "Min Exp (sec)"),
            field(17, 1, &GetSensorInfoResponseBody::m_reserved, nullptr),
            field(22, 4, &GetSensorInfoResponseBody::m_exposurePrecision, nullptr));
    }

    // Every field defaults to zero, so a body that was never parsed reads as a 0 by 0 sensor.
    uint8_t m_sensorModel = 0;
    uint16_t m_pixelsX = 0;
    uint16_t m_pixelsY = 0;
    uint8_t m_readoutChannelCount = 0;
    uint8_t m_filterType = 0;
    uint8_t m_frameType = 0;
    float m_pixelSizeX = 0.0f;
    float m_pixelSizeY = 0.0f;
    // The field is kept as a raw byte so the exact value the camera sent is kept; the getter
    // reduces it to a bool.
    uint8_t m_hasRbiPreflash = 0;
    uint8_t m_reserved = 0;
    int8_t m_coolerSetpointMin = 0;
    int8_t m_coolerSetpointMax = 0;
    uint8_t m_maxBinX = 0;
    uint8_t m_maxBinY = 0;
    // On the wire the precision comes first.
    float m_minExposureDuration = 0.0f;
    float m_exposurePrecision = 0.0f;
};

} // namespace V1
} // namespace kv
