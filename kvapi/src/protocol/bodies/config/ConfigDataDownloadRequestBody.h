/*
 * Declares the small-block download request as a LayoutBody with two fields: the one-byte data
 * length at offset 0 and the four-byte address at offset 1.
 */
#pragma once

#include "protocol/bodies/LayoutBody.h"

#include <cstdint>
#include <string>

namespace kv {
namespace V1 {

// Asks for a small block of the configuration flash back.
class ConfigDataDownloadRequestBody : public LayoutBody<ConfigDataDownloadRequestBody> {
public:
    // One length byte plus four address bytes.
    static constexpr size_t c_bodyLength = 5;

    ConfigDataDownloadRequestBody() : LayoutBody(BodyType::ConfigDataDownload, "Request Data") {}
    explicit ConfigDataDownloadRequestBody(IOBufferPtr buffer) : ConfigDataDownloadRequestBody() { LayoutBody::setBuffer(buffer); }

    // The length is a single byte, so one request asks for at most 255 bytes.
    uint8_t getDataLength() const { return m_dataLength; }
    void setDataLength(uint8_t length) { m_dataLength = length; }
    uint32_t getAddress() const { return m_address; }
    void setAddress(uint32_t address) { m_address = address; }

private:
    friend LayoutBody;
    // The table lists the address before the length, although the length comes first on the wire.
    // Each entry carries its own offset, so the order here is not the byte order.
    static constexpr auto layout()
    {
        return fields(
            field(1, 4, &ConfigDataDownloadRequestBody::m_address, "Address"),
            field(0, 1, &ConfigDataDownloadRequestBody::m_dataLength, "Data Length"));
    }

    uint8_t m_dataLength = 0;
    uint32_t m_address = 0;
};

} // namespace V1
} // namespace kv
