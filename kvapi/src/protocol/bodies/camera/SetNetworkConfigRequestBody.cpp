/*
 * Copies a TNetworkConfigBody record to and from the wire byte for byte: MAC, device IP, gateway,
 * subnet mask and serial at fixed offsets. The record comes from the record constructor or from
 * setBuffer. getSerial and dotted turn its arrays into text for the log line.
 */
#include "protocol/bodies/camera/SetNetworkConfigRequestBody.h"

#include <cstring>
#include <sstream>

namespace kv {
namespace V1 {

namespace {

// Offsets 0, 6, 10, 14 and 18 leave 6 bytes for the MAC and 4 for each address before the serial.
constexpr size_t c_macOffset = 0;
constexpr size_t c_deviceIPOffset = 6;
constexpr size_t c_gatewayOffset = 10;
constexpr size_t c_subnetMaskOffset = 14;
constexpr size_t c_serialOffset = 18;

std::string dotted(const uint8_t (&address)[4])
{
    return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." + std::to_string(address[2]) + "." +
           std::to_string(address[3]);
}

} // namespace

SetNetworkConfigRequestBody::SetNetworkConfigRequestBody()
    : BaseBody(SohType::Cmd, BodyType::SetNetworkConfig)
{
}

SetNetworkConfigRequestBody::SetNetworkConfigRequestBody(const TNetworkConfigBody& record)
    : SetNetworkConfigRequestBody()
{
    // Copies the whole record as given, with no check of its fields.
    m_record = record;
}

SetNetworkConfigRequestBody::SetNetworkConfigRequestBody(IOBufferPtr buffer)
    : SetNetworkConfigRequestBody()
{
    SetNetworkConfigRequestBody::setBuffer(buffer);
}

// Addresses and serial are byte arrays in wire order: copied as they are.
IOBufferPtr SetNetworkConfigRequestBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    char* p = buffer->data;
    std::memcpy(p + c_macOffset, m_record.mac, sizeof(m_record.mac));
    std::memcpy(p + c_deviceIPOffset, m_record.deviceIP, sizeof(m_record.deviceIP));
    std::memcpy(p + c_gatewayOffset, m_record.gateway, sizeof(m_record.gateway));
    std::memcpy(p + c_subnetMaskOffset, m_record.subnetMask, sizeof(m_record.subnetMask));
    std::memcpy(p + c_serialOffset, m_record.serial, sizeof(m_record.serial));
    return buffer;
}

void SetNetworkConfigRequestBody::setBuffer(const IOBufferPtr& buffer)
{
    // Too short for the layout: nothing is parsed.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    const char* p = buffer->data;
    // Every one of the five arrays is overwritten from its offset, so none of them keeps bytes
    // from an earlier record after a successful parse.
    std::memcpy(m_record.mac, p + c_macOffset, sizeof(m_record.mac));
    std::memcpy(m_record.deviceIP, p + c_deviceIPOffset, sizeof(m_record.deviceIP));
    std::memcpy(m_record.gateway, p + c_gatewayOffset, sizeof(m_record.gateway));
    std::memcpy(m_record.subnetMask, p + c_subnetMaskOffset, sizeof(m_record.subnetMask));
    std::memcpy(m_record.serial, p + c_serialOffset, sizeof(m_record.serial));
}

size_t SetNetworkConfigRequestBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string SetNetworkConfigRequestBody::getSerial() const
{
    // strnlen stops at the array size, so a serial that fills every byte with no NUL still ends
    // inside the array.
    return std::string(m_record.serial, strnlen(m_record.serial, sizeof(m_record.serial)));
}

std::string SetNetworkConfigRequestBody::getMessageDataString() const
{
    std::ostringstream out;
    // The MAC is not printed; the three addresses go through dotted.
    out << "Request Data"
        << " | Serial: " << getSerial() << " | IP: " << dotted(m_record.deviceIP)
        << " | Gateway: " << dotted(m_record.gateway) << " | Subnet Mask: " << dotted(m_record.subnetMask);
    return out.str();
}

} // namespace V1
} // namespace kv
