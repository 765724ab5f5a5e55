/*
 * Parses a ReadMemoryConfig answer; the protocol version is stored first because it selects the
 * 31- or 32-word layout.
 */
#include "protocol/bodies/config/ReadMemoryConfigResponseBody.h"

namespace kv {
namespace V1 {

ReadMemoryConfigResponseBody::ReadMemoryConfigResponseBody()
    : MemoryConfigBody(BodyType::ReadMemoryConfig)
{
}

ReadMemoryConfigResponseBody::ReadMemoryConfigResponseBody(IOBufferPtr buffer, size_t protocolVersion)
    : ReadMemoryConfigResponseBody()
{
    // Must come before the parse, which reads the version to size the record.
    setProtocolVersion(protocolVersion);
    MemoryConfigBody::setBuffer(buffer);
}

} // namespace V1
} // namespace kv
