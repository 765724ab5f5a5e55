/*
 * Supplies the IMX461 chip's adjustable gain table and default gains, and the geometry each of its
 * three generations is built with.
 */
#include "sensor/Sensor461.h"

#include <algorithm>
#include <vector>

namespace kv {
namespace IMX461 {

namespace {

SensorIMX::Geometry geometry(uint32_t maxPixelsX, uint32_t maxPixelsY)
{
    return {maxPixelsX, maxPixelsY, 28, 20, 0, 0, 48, 48, 15, 95};
}

// Built once, on the first call: 12 steps from 100 to 375, 8 from 300 to 1000, 11 from 1000 to
// 6000, then 6300. That gives 32 entries in the order listed.
const std::vector<int>& gainList()
{
    static const std::vector<int> list = [] {
        std::vector<int> g;
        for (int v = 100; v <= 375; v += 25)
            g.push_back(v);
        for (int v = 300; v <= 1000; v += 100)
            g.push_back(v);
        for (int v = 1000; v <= 6000; v += 500)
            g.push_back(v);
        g.push_back(6300);
        return g;
    }();
    return list;
}

} // namespace

uint32_t Chip::getAdjustableGainCount(AdjustableGainMode)
{
    return static_cast<uint32_t>(gainList().size());
}

// A null `gains` still sets count to the full size, so a caller can ask for the size first. With
// room 10, ten gains are copied and count becomes 32.
void Chip::getAdjustableGains(AdjustableGainMode, int* gains, uint32_t& count)
{
    // count comes in as the room in `gains`; never write past it.
    const uint32_t room = gains != nullptr ? count : 0;
    const std::vector<int>& list = gainList();
    count = static_cast<uint32_t>(list.size());
    std::copy(list.begin(), list.begin() + std::min<size_t>(room, list.size()), gains);
}

uint32_t Chip::getDefaultAdjustableGain(AdjustableGainMode mode)
{
    // The mode is clamped to 0 or 1: mode 0 and any negative mode give 300, and any mode from 1 up
    // gives 100.
    return std::clamp(static_cast<int>(mode), 0, 1) == 0 ? 300 : 100;
}

V1::Sensor::Sensor(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm)
    : Chip(sensorId, cameraModel, camera, comm, geometry(11680, 8742), imxReadoutModes())
{
}

V2::Sensor::Sensor(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm)
    : Chip(sensorId, cameraModel, camera, comm, geometry(11808, 8860), imxReadoutModes())
{
}

V3::Sensor::~Sensor()
{
    disconnectAndWait();
}

IPromisePtr V3::Sensor::disconnect()
{
    return sendDisconnect();
}

std::shared_ptr<kv::Sensor> make_shared(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm)
{
    return makeForRevision<V1::Sensor, V2::Sensor, V3::Sensor>(sensorId, cameraModel, camera, comm);
}

} // namespace IMX461
} // namespace kv
