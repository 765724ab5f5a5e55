#pragma once

#include "protocol/bodies/camera/CameraOptionBody.h"

namespace kv {
namespace V1 {

// Sets one factory option to a value.
class SetCameraOptionRequestBody : public CameraOptionBody {
public:
    SetCameraOptionRequestBody() : CameraOptionBody(BodyType::SetCameraOption, "Request Data") {}
    explicit SetCameraOptionRequestBody(IOBufferPtr buffer) : SetCameraOptionRequestBody() { CameraOptionBody::setBuffer(buffer); }
};

} // namespace V1
} // namespace kv
