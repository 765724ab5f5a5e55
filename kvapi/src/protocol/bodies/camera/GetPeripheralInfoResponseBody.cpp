/*
 * Converts the GetPeripheralInfo reply between its list of TPeripheralInfo entries and the wire
 * form. That form is an 8-byte header with the version and record count, then one 12-byte record
 * per peripheral. getBufferLength sizes the output from the list, and setBuffer replaces the list
 * with whatever complete records the buffer holds.
 */
#include "protocol/bodies/camera/GetPeripheralInfoResponseBody.h"

#include "base/utilities.h"
#include "protocol/bodies/camera/CameraStringMaps.h"

#include <algorithm>
#include <sstream>

namespace kv {
namespace V1 {

// Names for three PeripheralType values; getMessageDataString takes its names from StringMaps
// instead.
const std::map<PeripheralType, std::string> GetPeripheralInfoResponseBody::c_peripheralTypeToStringMap = {
    {PeripheralType::FilterWheel, "FilterWheel"},
    {PeripheralType::Sensor, "Sensor"},
    {PeripheralType::AdaptiveOptics, "AdaptiveOptics"},
};

GetPeripheralInfoResponseBody::GetPeripheralInfoResponseBody()
    : BaseBody(SohType::Cmd, BodyType::GetPeripheralInfo)
{
}

GetPeripheralInfoResponseBody::GetPeripheralInfoResponseBody(IOBufferPtr buffer)
    : GetPeripheralInfoResponseBody()
{
    GetPeripheralInfoResponseBody::setBuffer(buffer);
}

IOBufferPtr GetPeripheralInfoResponseBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(getBufferLength());
    char* p = buffer->data;
    utl::copy::to(p + 0, m_version);
    // The count written is the list size, so setBuffer reading this buffer finds exactly that many
    // records.
    utl::copy::to(p + 4, static_cast<uint32_t>(m_devices.size()));
    p += c_headerLength;
    for (const TPeripheralInfo& device : m_devices) {
        // Each record holds the type as 32 bits at offset 0, the model at 4 and the address at 8.
        utl::copy::to(p + 0, static_cast<uint32_t>(device.type));
        utl::copy::to(p + 4, device.model);
        utl::copy::to(p + 8, device.address);
        p += c_recordLength;
    }
    return buffer;
}

void GetPeripheralInfoResponseBody::setBuffer(const IOBufferPtr& buffer)
{
    // Without the version and count nothing is parsed.
    if (!buffer || buffer->length < c_headerLength)
        return;
    const char* p = buffer->data;
    uint32_t count = 0;
    utl::copy::from(&m_version, p + 0);
    utl::copy::from(&count, p + 4);
    // A count larger than the records present yields only the complete records present.
    const size_t present = (buffer->length - c_headerLength) / c_recordLength;
    const size_t records = std::min<size_t>(count, present);
    // The list is cleared only after the header check, so a valid header with zero records empties
    // it.
    m_devices.clear();
    m_devices.reserve(records);
    p += c_headerLength;
    for (size_t k = 0; k < records; ++k, p += c_recordLength) {
        uint32_t type = 0;
        TPeripheralInfo device;
        utl::copy::from(&type, p + 0);
        utl::copy::from(&device.model, p + 4);
        utl::copy::from(&device.address, p + 8);
        // The raw value is cast as received, so an unknown type passes through to the string
        // mapping.
        device.type = static_cast<PeripheralType>(type);
        m_devices.push_back(device);
    }
}

size_t GetPeripheralInfoResponseBody::getBufferLength() const
{
    // Three devices give 8 + 12 * 3 = 44 bytes.
    return c_headerLength + c_recordLength * m_devices.size();
}

std::string GetPeripheralInfoResponseBody::getMessageDataString() const
{
    std::ostringstream out;
    out << "Response Data"
        << " | Body Version: " << m_version
        << " | Peripherals: " << m_devices.size();
    for (size_t k = 0; k < m_devices.size(); ++k) {
        const TPeripheralInfo& device = m_devices[k];
        out << " | Peripheral " << k << ".type: " << StringMaps::mapPeripheralTypeToString(device.type)
            << ", Peripheral " << k << ".model: " << device.model
            << ", Peripheral " << k << ".address:" << device.address;
    }
    return out.str();
}

} // namespace V1
} // namespace kv
