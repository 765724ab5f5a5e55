/*
 * Constructs the SetCameraOption request on CameraOptionBody with the text prefix "Request Data";
 * the buffer form parses through that base.
 */
#include "protocol/bodies/camera/SetCameraOptionRequestBody.h"

namespace kv {
namespace V1 {

SetCameraOptionRequestBody::SetCameraOptionRequestBody()
    : CameraOptionBody(BodyType::SetCameraOption, "Request Data")
{
}

SetCameraOptionRequestBody::SetCameraOptionRequestBody(IOBufferPtr buffer)
    : SetCameraOptionRequestBody()
{
    CameraOptionBody::setBuffer(buffer);
}

} // namespace V1
} // namespace kv
