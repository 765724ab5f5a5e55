/*
 * Serialises and parses the large-block download request: a 32-bit data length at offset 0 and a
 * 32-bit address at offset 4, held in a packed 8-byte record.
 */
#include "protocol/bodies/config/ConfigDataDownloadExtRequestBody.h"

#include "base/utilities.h"

namespace kv {
namespace V2 {

ConfigDataDownloadExtRequestBody::ConfigDataDownloadExtRequestBody()
    : BaseBody(SohType::Cmd, BodyType::ConfigDataDownloadExt)
{
}

ConfigDataDownloadExtRequestBody::ConfigDataDownloadExtRequestBody(IOBufferPtr buffer)
    : ConfigDataDownloadExtRequestBody()
{
    ConfigDataDownloadExtRequestBody::setBuffer(buffer);
}

IOBufferPtr ConfigDataDownloadExtRequestBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    // Each field is written separately through its getter rather than by copying the record raw.
    utl::copy::to(buffer->data + 0, getDataLength());
    utl::copy::to(buffer->data + 4, getAddress());
    return buffer;
}

void ConfigDataDownloadExtRequestBody::setBuffer(const IOBufferPtr& buffer)
{
    // Too short for the record: nothing is parsed.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    uint32_t dataLength = 0;
    uint32_t address = 0;
    // The values are read into locals and then assigned, so no pointer to a member of the packed
    // record is ever formed.
    utl::copy::from(&dataLength, buffer->data + 0);
    utl::copy::from(&address, buffer->data + 4);
    m_request.dataLength = dataLength;
    m_request.address = address;
}

size_t ConfigDataDownloadExtRequestBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string ConfigDataDownloadExtRequestBody::getMessageDataString() const
{
    // Returns an empty string, so the log line for this request shows no data fields.
    return "";
}

} // namespace V2
} // namespace kv
