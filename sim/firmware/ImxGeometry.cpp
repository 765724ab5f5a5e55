#include "firmware/ImxGeometry.h"

#include "firmware/MarginValues.h"

#include <algorithm>

namespace kvsim {

std::optional<ImxGeometry> ImxGeometry::of(const std::string& sensorName, uint16_t firmwareRevision)
{
    const bool second = firmwareRevision >= c_secondReadoutRevision;
    ImxGeometry g;
    if (sensorName == "IMX455") {
        g.maxPixelsX = second ? 9632 : 9616;
        g.maxPixelsY = 6388;
        g.oobLeft = 28, g.oobRight = 4, g.oobTop = 0, g.oobBottom = 0;
        g.overscanLeft = 24, g.overscanRight = 0, g.overscanTop = 4, g.overscanBottom = 4;
        g.lineOffset = second ? 3216 : 3200;
        g.packetsPerLine = 3;
        return g;
    }
    if (sensorName == "IMX461") {
        g.maxPixelsX = second ? 11808 : 11680;
        g.maxPixelsY = second ? 8860 : 8742;
        g.oobLeft = 28, g.oobRight = 20, g.oobTop = 0, g.oobBottom = 0;
        g.overscanLeft = 48, g.overscanRight = 48, g.overscanTop = 15, g.overscanBottom = 95;
        g.lineOffset = second ? 3952 : 3200;
        g.packetsPerLine = second ? 3 : 4;
        return g;
    }
    return std::nullopt;
}

std::optional<uint16_t> ImxGeometry::marginValue(uint32_t x, uint32_t y) const
{
    if (x < oobLeft)
        return MarginValues::c_outOfBandLeft;
    if (x >= maxPixelsX - oobRight)
        return MarginValues::c_outOfBandRight;
    if (y < oobTop)
        return MarginValues::c_outOfBandTop;
    if (y >= maxPixelsY - oobBottom)
        return MarginValues::c_outOfBandBottom;
    if (x < oobLeft + overscanLeft)
        return MarginValues::c_overscanLeft;
    if (x >= maxPixelsX - oobRight - overscanRight)
        return MarginValues::c_overscanRight;
    if (y < oobTop + overscanTop)
        return MarginValues::c_overscanTop;
    if (y >= maxPixelsY - oobBottom - overscanBottom)
        return MarginValues::c_overscanBottom;
    return std::nullopt;
}

uint32_t ImxGeometry::packetPixels(uint32_t k, uint32_t width) const
{
    if (k >= packetsPerLine)
        return 0;
    const uint32_t first = packetColumn(k);
    if (first >= width)
        return 0;
    const uint32_t end = k + 1 == packetsPerLine ? width : std::min(width, first + lineOffset);
    return end - first;
}

uint32_t ImxGeometry::largestPacket(uint32_t width) const
{
    uint32_t largest = 0;
    for (uint32_t k = 0; k < packetsPerLine; ++k)
        largest = std::max(largest, packetPixels(k, width));
    return largest;
}

} // namespace kvsim
