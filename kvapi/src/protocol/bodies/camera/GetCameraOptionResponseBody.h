#pragma once

#include "protocol/bodies/camera/CameraOptionBody.h"

namespace kv {
namespace V1 {

// Answer to GetCameraOption: the option and its value.
class GetCameraOptionResponseBody : public CameraOptionBody {
public:
    GetCameraOptionResponseBody() : CameraOptionBody(BodyType::GetCameraOption, "Response Data") {}
    explicit GetCameraOptionResponseBody(IOBufferPtr buffer) : GetCameraOptionResponseBody() { CameraOptionBody::setBuffer(buffer); }
};

} // namespace V1
} // namespace kv
