/*
 * Builds and parses the small-block upload request: a one-byte data length, a 4-byte address at
 * offset 1, and then the data bytes taken from a 64-byte array. setData and setBuffer keep the
 * length within 64, but setDataLength stores any byte value. getBuffer therefore copies at most 64
 * array bytes, even when the length field declares more.
 */
#include "protocol/bodies/config/ConfigDataUploadRequestBody.h"

#include "base/utilities.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace kv {
namespace V1 {

ConfigDataUploadRequestBody::ConfigDataUploadRequestBody()
    : BaseBody(SohType::Cmd, BodyType::ConfigDataUpload)
{
}

ConfigDataUploadRequestBody::ConfigDataUploadRequestBody(IOBufferPtr buffer)
    : ConfigDataUploadRequestBody()
{
    ConfigDataUploadRequestBody::setBuffer(buffer);
}

void ConfigDataUploadRequestBody::setData(const unsigned char* data, size_t length)
{
    // Example: if 100 bytes are offered, 64 are copied and the length is set to 64. A null pointer
    // copies nothing and sets the length to 0.
    const size_t copied = data ? std::min(length, c_maxDataLength) : 0;
    m_data.fill(0);
    if (copied)
        std::memcpy(m_data.data(), data, copied);
    m_dataLength = static_cast<uint8_t>(copied);
}

IOBufferPtr ConfigDataUploadRequestBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(getBufferLength());
    char* p = buffer->data;
    utl::copy::to(p + 0, m_dataLength);
    utl::copy::to(p + 1, m_address);
    // The min stops a length above 64, set through setDataLength, from reading past the array.
    std::memcpy(p + c_headerLength, m_data.data(), std::min<size_t>(m_dataLength, c_maxDataLength));
    return buffer;
}

void ConfigDataUploadRequestBody::setBuffer(const IOBufferPtr& buffer)
{
    // Without length and address nothing is parsed.
    if (!buffer || buffer->length < c_headerLength)
        return;
    const char* p = buffer->data;
    uint8_t dataLength = 0;
    // Read into a local so the unchecked wire value never reaches m_dataLength.
    utl::copy::from(&dataLength, p + 0);
    utl::copy::from(&m_address, p + 1);
    // The length is clamped to the array and to the bytes present, so that the body
    // serialises back to what it holds.
    const size_t present = buffer->length - c_headerLength;
    // Example: if the header says 40 but only 10 bytes follow, 10 is kept. If it says 200 and 200
    // bytes follow, 64 is kept.
    m_dataLength = static_cast<uint8_t>(std::min({size_t{dataLength}, c_maxDataLength, present}));
    m_data.fill(0);
    // After zeroing, only the clamped count is copied, so the read never goes past the received
    // bytes.
    std::memcpy(m_data.data(), p + c_headerLength, m_dataLength);
}

size_t ConfigDataUploadRequestBody::getBufferLength() const
{
    // 5 plus the data length, e.g. 69 for a full 64-byte block.
    return c_headerLength + m_dataLength;
}

std::string ConfigDataUploadRequestBody::getMessageDataString() const
{
    std::ostringstream out;
    out << "Request Data"
        << " | Address: " << m_address
        << " | Data Length: " << static_cast<unsigned>(m_dataLength);
    return out.str();
}

} // namespace V1
} // namespace kv
