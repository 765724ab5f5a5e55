/*
 * Parses a WriteMemoryConfig request; the protocol version is stored first because it selects the
 * record's length.
 */
#include "protocol/bodies/config/WriteMemoryConfigRequestBody.h"

namespace kv {
namespace V1 {

WriteMemoryConfigRequestBody::WriteMemoryConfigRequestBody()
    : MemoryConfigBody(BodyType::WriteMemoryConfig)
{
}

WriteMemoryConfigRequestBody::WriteMemoryConfigRequestBody(IOBufferPtr buffer, size_t protocolVersion)
    : WriteMemoryConfigRequestBody()
{
    // Must come before the parse: the version decides whether the flags word is read.
    setProtocolVersion(protocolVersion);
    MemoryConfigBody::setBuffer(buffer);
}

} // namespace V1
} // namespace kv
