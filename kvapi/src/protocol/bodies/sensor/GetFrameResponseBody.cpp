/*
 * Handles a whole-frame answer as pixels only. It reuses the packet body's pixel helpers with
 * offset 0, so no packet id is read or written and m_packetId keeps its value.
 */
#include "protocol/bodies/sensor/GetFrameResponseBody.h"

namespace kv {
namespace V1 {

GetFrameResponseBody::GetFrameResponseBody()
    : GetPacketsResponseBody(BodyType::GetFrameRequest)
{
}

GetFrameResponseBody::GetFrameResponseBody(IOBufferPtr buffer)
    : GetFrameResponseBody()
{
    GetFrameResponseBody::setBuffer(buffer);
}

IOBufferPtr GetFrameResponseBody::getBuffer() const
{
    return writePixels(0);
}

void GetFrameResponseBody::setBuffer(const IOBufferPtr& buffer)
{
    // A null buffer leaves the previous pixel list in place.
    if (!buffer)
        return;
    readPixels(buffer, 0);
}

size_t GetFrameResponseBody::getBufferLength() const
{
    // No id width is added, unlike the packet body.
    return 2 * maxPixels();
}

} // namespace V1
} // namespace kv
