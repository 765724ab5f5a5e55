/*
 * Gives the GetCameraOption answer its body type and log label; the field layout and parsing come
 * from CameraOptionBody.
 */
#include "protocol/bodies/camera/GetCameraOptionResponseBody.h"

namespace kv {
namespace V1 {

GetCameraOptionResponseBody::GetCameraOptionResponseBody()
    : CameraOptionBody(BodyType::GetCameraOption, "Response Data")
{
}

GetCameraOptionResponseBody::GetCameraOptionResponseBody(IOBufferPtr buffer)
    : GetCameraOptionResponseBody()
{
    CameraOptionBody::setBuffer(buffer);
}

} // namespace V1
} // namespace kv
