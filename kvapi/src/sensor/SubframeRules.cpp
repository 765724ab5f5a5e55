#include "sensor/SubframeRules.h"

#include <algorithm>
#include <limits>

namespace kv {

namespace SubframeRules {

namespace {

int32_t saturate(int64_t value)
{
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// Whole rows, read from the first column.
void wholeRows(TSubframe& r, uint32_t sensorWidth)
{
    if (static_cast<uint32_t>(r.width) < sensorWidth)
        r.width = static_cast<int32_t>(sensorWidth);
    r.left = 0;
}

// No binning on the camera: binned rows become the unbinned rows they cover.
void unbinned(TSubframe& r)
{
    r.binX = 1;
    if (r.binY != 1) {
        r.top = scaled(r.top, r.binY);
        r.height = scaled(r.height, r.binY);
        r.binY = 1;
    }
}

// Splits one axis' binning between the camera (at most `limit`) and the host,
// whose remaining factor must divide the user's binning.
void splitBinning(int32_t& bin, int32_t& size, int32_t& offset, uint32_t limit)
{
    // A sensor that reports no limit still reads unbinned.
    const int64_t mx = std::max<uint32_t>(limit, 1);
    if (bin <= mx)
        return;
    if (mx > 1 && bin % mx == 0) {
        if (bin / mx <= mx) {
            size = scaled(size, static_cast<int32_t>(mx));
            offset = scaled(offset, static_cast<int32_t>(mx));
            bin = static_cast<int32_t>(bin / mx);
        } else {
            // bin / mx is beyond what the camera bins: it bins by its limit.
            size = scaled(size, bin, static_cast<int32_t>(mx));
            offset = scaled(offset, bin, static_cast<int32_t>(mx));
            bin = static_cast<int32_t>(mx);
        }
        return;
    }
    size = scaled(size, bin);
    offset = scaled(offset, bin);
    bin = 1;
}

// The binned extent of one axis that fits between the window's start and the
// sensor's edge.
int32_t fitted(uint32_t extent, int32_t start, int32_t bin, uint32_t sensorPixels)
{
    const uint64_t used = std::min<uint64_t>(static_cast<uint64_t>(start) * bin, sensorPixels);
    const uint64_t available = sensorPixels - used;
    return static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(extent) * bin, available) / bin);
}

} // namespace

int32_t scaled(int32_t a, int32_t b)
{
    return saturate(static_cast<int64_t>(a) * b);
}

int32_t scaled(int32_t a, int32_t b, int32_t divisor)
{
    if (divisor == 0)
        return scaled(a, b);
    return saturate(static_cast<int64_t>(a) * b / divisor);
}

TSubframe gsense4040(TSubframe r, const SensorDescription& sensor)
{
    wholeRows(r, sensor.pixelsX);
    unbinned(r);
    return r;
}

TSubframe gsense2020(TSubframe r, const SensorDescription& sensor)
{
    wholeRows(r, sensor.pixelsX);
    if (!sensor.onChipBinning)
        unbinned(r);
    return r;
}

TSubframe softwareBinning(TSubframe r, const SensorDescription& sensor)
{
    splitBinning(r.binX, r.width, r.left, sensor.maxBinX);
    splitBinning(r.binY, r.height, r.top, sensor.maxBinY);
    return r;
}

TSubframe imx428(TSubframe subframe, const SensorDescription& sensor)
{
    switch (subframe.binX) {
    case 1:
    case 2: return imx428Reframe(subframe, sensor);
    case 3:
    case 4: return imx428Software(subframe, sensor);
    default: return subframe;
    }
}

TSubframe imx428Software(TSubframe s, const SensorDescription& sensor)
{
    const int32_t dx = s.binX == 3 ? 1 : 2;
    const int32_t dy = s.binY == 3 ? 1 : 2;
    TSubframe r = s;
    r.binX = dx;
    r.binY = dy;
    r.top = scaled(s.top, s.binY, dy);
    r.left = scaled(s.left, s.binX, dx);
    r.width = scaled(s.width, s.binX, dx);
    r.height = scaled(s.height, s.binY, dy);
    return imx428Reframe(r, sensor);
}

bool onImx428Grid(uint32_t pixel)
{
    return pixel % c_imx428Grid == 0;
}

bool onImx428Grid(const TSubframe& s)
{
    return onImx428Grid(static_cast<uint32_t>(s.top)) && onImx428Grid(static_cast<uint32_t>(s.left)) &&
           onImx428Grid(static_cast<uint32_t>(s.width)) && onImx428Grid(static_cast<uint32_t>(s.height));
}

TSubframe imx428Reframe(TSubframe r, const SensorDescription& sensor)
{
    if (onImx428Grid(r))
        return r;
    constexpr uint32_t B = c_imx428Grid;
    // Unsigned arithmetic as the camera does it; a window starting before the
    // sensor wraps and is pulled back to 0 below.
    uint32_t top = static_cast<uint32_t>(r.top);
    uint32_t left = static_cast<uint32_t>(r.left);
    const uint32_t right = left + static_cast<uint32_t>(r.width);
    const uint32_t bottom = top + static_cast<uint32_t>(r.height);
    top -= top % B;
    left -= left % B;
    // An edge already on the grid still gains one block.
    const uint32_t width = (B - right % B) + (right - left);
    const uint32_t height = (B - bottom % B) + (bottom - top);
    r.binX = std::max(r.binX, 1);
    r.binY = std::max(r.binY, 1);
    r.top = std::max(static_cast<int32_t>(top), 0);
    r.left = std::max(static_cast<int32_t>(left), 0);
    // The window ends at the sensor's edge rather than past it.
    r.width = fitted(width, r.left, r.binX, sensor.pixelsX);
    r.height = fitted(height, r.top, r.binY, sensor.pixelsY);
    return r;
}

} // namespace SubframeRules

} // namespace kv
