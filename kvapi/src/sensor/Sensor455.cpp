/*
 * Builds the three IMX455 generations. V1 and V2 share one geometry except the full width, and V3
 * adds a Disconnect that is sent on request and on destruction.
 */
#include "sensor/Sensor455.h"

namespace kv {
namespace IMX455 {

namespace {

SensorIMX::Geometry geometry(uint32_t maxPixelsX)
{
    return {maxPixelsX, 6388, 28, 4, 0, 0, 24, 0, 4, 4};
}

} // namespace

V1::Sensor::Sensor(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm)
    : SensorIMX(sensorId, cameraModel, camera, comm, geometry(9616), imxReadoutModes())
{
}

V2::Sensor::Sensor(uint8_t sensorId, ICamera::Model cameraModel, ICameraLink& camera, Comm& comm)
    : SensorIMX(sensorId, cameraModel, camera, comm, geometry(9632), imxReadoutModes())
{
}

// V1 and V2 inherit the SensorIMX disconnect, which sends nothing; only V3 waits for a Disconnect
// here.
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

} // namespace IMX455
} // namespace kv
