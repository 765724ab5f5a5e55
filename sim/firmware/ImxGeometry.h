#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kvsim {

// The full readout of the IMX455 and IMX461: the optical area framed by
// out-of-band columns and rows, then overscan, and how a line is cut into
// streamed packets. The firmware revision chooses the readout width.
struct ImxGeometry {
    uint32_t maxPixelsX = 0;
    uint32_t maxPixelsY = 0;
    uint32_t oobLeft = 0, oobRight = 0, oobTop = 0, oobBottom = 0;
    uint32_t overscanLeft = 0, overscanRight = 0, overscanTop = 0, overscanBottom = 0;
    uint32_t lineOffset = 0;     // pixels between the first columns of a line's packets
    uint32_t packetsPerLine = 0;

    // Firmware revisions from which the wider readout is sent.
    static constexpr uint16_t c_secondReadoutRevision = 28;

    // Empty for a sensor that is neither IMX455 nor IMX461.
    static std::optional<ImxGeometry> of(const std::string& sensorName, uint16_t firmwareRevision);

    // First column and row of the image area.
    uint32_t imageLeft() const { return oobLeft + overscanLeft; }
    uint32_t imageTop() const { return oobTop + overscanTop; }
    uint32_t imageWidth() const { return maxPixelsX - oobLeft - oobRight - overscanLeft - overscanRight; }
    uint32_t imageHeight() const { return maxPixelsY - oobTop - oobBottom - overscanTop - overscanBottom; }

    // The margin value of readout pixel (x, y); empty inside the image area.
    // Out-of-band columns come first, then out-of-band rows, overscan columns, overscan rows.
    std::optional<uint16_t> marginValue(uint32_t x, uint32_t y) const;

    // First column and pixel count of packet k of a line `width` pixels wide:
    // each packet starts lineOffset after the one before, the last one runs to
    // the line's end. Zero pixels for a packet past the line.
    uint32_t packetColumn(uint32_t k) const { return k * lineOffset; }
    uint32_t packetPixels(uint32_t k, uint32_t width) const;
    // The largest packet of such a line, in pixels.
    uint32_t largestPacket(uint32_t width) const;
};

} // namespace kvsim
