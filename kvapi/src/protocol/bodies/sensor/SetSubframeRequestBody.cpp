/*
 * Binds the shared subframe layout to SetSubframe, labelled as a request.
 */
#include "protocol/bodies/sensor/SetSubframeRequestBody.h"

namespace kv {
namespace V1 {

SetSubframeRequestBody::SetSubframeRequestBody()
    : SubframeBody(BodyType::SetSubframe, "Request Data")
{
}

SetSubframeRequestBody::SetSubframeRequestBody(IOBufferPtr buffer)
    : SetSubframeRequestBody()
{
    SubframeBody::setBuffer(buffer);
}

} // namespace V1
} // namespace kv
