/*
 * Builds and parses the 99-byte SetNetwork request, in the same layout as the GetNetwork reply: a
 * flags byte, the SSID length, the password length, a 32-byte SSID field at 3 and a 64-byte
 * password field at 35. Here the text lives in fixed char arrays with separate counts, and the
 * setters truncate rather than throw. The flags byte is edited only through NetworkFlags, so each
 * setter keeps the other bits.
 */
#include "protocol/bodies/camera/SetNetworkRequestBody.h"

#include "base/utilities.h"
#include "protocol/bodies/camera/CameraStringMaps.h"
#include "protocol/bodies/camera/NetworkFlags.h"

#include <algorithm>
#include <cstring>
#include <sstream>

namespace kv {
namespace V1 {

namespace {

constexpr size_t c_ssidOffset = 3;
constexpr size_t c_passwordOffset = 35;

} // namespace

SetNetworkRequestBody::SetNetworkRequestBody()
    : BaseBody(SohType::Cmd, BodyType::SetNetwork)
{
}

SetNetworkRequestBody::SetNetworkRequestBody(IOBufferPtr buffer)
    : SetNetworkRequestBody()
{
    SetNetworkRequestBody::setBuffer(buffer);
}

void SetNetworkRequestBody::setSsid(const std::string& ssid)
{
    // A 40-character SSID is cut to 32 with no error, and the count records how many bytes are
    // valid.
    m_ssidLength = static_cast<uint8_t>(std::min<size_t>(ssid.size(), c_maxSsidLength));
    // Zeroed first so bytes from a longer earlier SSID do not linger past the new count.
    std::memset(m_ssid, 0, sizeof(m_ssid));
    std::memcpy(m_ssid, ssid.data(), m_ssidLength);
}

void SetNetworkRequestBody::setPassword(const std::string& password)
{
    // Same rule, with a 64-byte limit.
    m_passwordLength = static_cast<uint8_t>(std::min<size_t>(password.size(), c_maxPasswordLength));
    std::memset(m_password, 0, sizeof(m_password));
    std::memcpy(m_password, password.data(), m_passwordLength);
}

void SetNetworkRequestBody::setNetworkMode(ENetworkMode mode)
{
    m_networkMode = NetworkFlags::withMode(m_networkMode, mode);
}

ENetworkMode SetNetworkRequestBody::getNetworkMode() const
{
    // Only the low four bits count, so flags 0xC3 read as mode value 3, with both the USA/Canada
    // and hex bits set.
    return NetworkFlags::mode(m_networkMode);
}

void SetNetworkRequestBody::setUsaCanadaMode(bool enabled)
{
    m_networkMode = NetworkFlags::withBit(m_networkMode, NetworkFlags::c_usaCanadaBit, enabled);
}

bool SetNetworkRequestBody::getUsaCanadaMode() const
{
    return (m_networkMode & NetworkFlags::c_usaCanadaBit) != 0;
}

void SetNetworkRequestBody::setHexPassword(bool hex)
{
    m_networkMode = NetworkFlags::withBit(m_networkMode, NetworkFlags::c_hexPasswordBit, hex);
}

bool SetNetworkRequestBody::getHexPassword() const
{
    return (m_networkMode & NetworkFlags::c_hexPasswordBit) != 0;
}

IOBufferPtr SetNetworkRequestBody::getBuffer() const
{
    IOBufferPtr buffer = IOBuffer::newBuffer(c_bodyLength);
    char* p = buffer->data;
    // The member named for the mode carries the whole flags byte, bits 6 and 7 included.
    utl::copy::to(p + 0, m_networkMode);
    utl::copy::to(p + 1, m_ssidLength);
    utl::copy::to(p + 2, m_passwordLength);
    // Only the counted bytes go out; the rest of each field stays zero.
    std::memcpy(p + c_ssidOffset, m_ssid, m_ssidLength);
    std::memcpy(p + c_passwordOffset, m_password, m_passwordLength);
    return buffer;
}

void SetNetworkRequestBody::setBuffer(const IOBufferPtr& buffer)
{
    // Too short for the layout: nothing is parsed.
    if (!buffer || buffer->length < c_bodyLength)
        return;
    const char* p = buffer->data;
    uint8_t ssidLength = 0;
    uint8_t passwordLength = 0;
    utl::copy::from(&m_networkMode, p + 0);
    utl::copy::from(&ssidLength, p + 1);
    utl::copy::from(&passwordLength, p + 2);
    // Lengths beyond the fields are clamped to the field size.
    m_ssidLength = std::min(ssidLength, c_maxSsidLength);
    m_passwordLength = std::min(passwordLength, c_maxPasswordLength);
    // Cleared before the copy so a shorter parsed string leaves no old bytes in the arrays.
    std::memset(m_ssid, 0, sizeof(m_ssid));
    std::memset(m_password, 0, sizeof(m_password));
    std::memcpy(m_ssid, p + c_ssidOffset, m_ssidLength);
    std::memcpy(m_password, p + c_passwordOffset, m_passwordLength);
}

size_t SetNetworkRequestBody::getBufferLength() const
{
    return c_bodyLength;
}

std::string SetNetworkRequestBody::getMessageDataString() const
{
    std::ostringstream out;
    out << "Request Data"
        << " | SSID: " << getSsid()
        << " | Password: " << getPassword()
        << " | Network Mode: " << StringMaps::mapNetworkModeToString(getNetworkMode())
        << " | USA/Canada Mode: " << StringMaps::mapYesNo(getUsaCanadaMode())
        << " | Hex Password: " << StringMaps::mapYesNo(getHexPassword());
    return out.str();
}

} // namespace V1
} // namespace kv
