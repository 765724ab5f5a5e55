/*
 * Constructs the SetCameraOption reply on CameraOptionBody with the text prefix "Response Data";
 * the buffer form parses through that base.
 */
#include "protocol/bodies/camera/SetCameraOptionResponseBody.h"

namespace kv {
namespace V1 {

SetCameraOptionResponseBody::SetCameraOptionResponseBody()
    : CameraOptionBody(BodyType::SetCameraOption, "Response Data")
{
}

SetCameraOptionResponseBody::SetCameraOptionResponseBody(IOBufferPtr buffer)
    : SetCameraOptionResponseBody()
{
    CameraOptionBody::setBuffer(buffer);
}

} // namespace V1
} // namespace kv
