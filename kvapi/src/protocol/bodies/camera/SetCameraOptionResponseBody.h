#pragma once

#include "protocol/bodies/camera/CameraOptionBody.h"

namespace kv {
namespace V1 {

// Answer to SetCameraOption: the option and the value the camera now holds.
class SetCameraOptionResponseBody : public CameraOptionBody {
public:
    SetCameraOptionResponseBody() : CameraOptionBody(BodyType::SetCameraOption, "Response Data") {}
    explicit SetCameraOptionResponseBody(IOBufferPtr buffer) : SetCameraOptionResponseBody() { CameraOptionBody::setBuffer(buffer); }
};

} // namespace V1
} // namespace kv
