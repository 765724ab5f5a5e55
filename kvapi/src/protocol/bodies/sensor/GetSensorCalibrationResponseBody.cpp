/*
 * Builds the GetSensorCalibration answer on the shared 18-byte calibration layout and labels its
 * log line "Response Data".
 */
#include "protocol/bodies/sensor/GetSensorCalibrationResponseBody.h"

namespace kv {
namespace V1 {

GetSensorCalibrationResponseBody::GetSensorCalibrationResponseBody()
    : SensorCalibrationBody(BodyType::GetSensorCalibration, "Response Data")
{
}

GetSensorCalibrationResponseBody::GetSensorCalibrationResponseBody(IOBufferPtr buffer)
    : GetSensorCalibrationResponseBody()
{
    // A buffer shorter than 18 bytes leaves every calibration value at zero.
    SensorCalibrationBody::setBuffer(buffer);
}

} // namespace V1
} // namespace kv
