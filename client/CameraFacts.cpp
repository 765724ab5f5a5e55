#include "client/CameraFacts.h"

#include <cctype>

namespace kvclient {

std::string cameraModelName(kv::ICamera::Model model)
{
    using kv::ICamera;
    // Aliases share a value; the first name listed is the one shown.
    static const struct {
        ICamera::Model model;
        const char* name;
    } c_models[] = {
        {ICamera::Brisa, "Brisa"},           {ICamera::BrisaPro, "BrisaPro"},     {ICamera::Reserved2, "Reserved2"},
        {ICamera::BrisaCMOS, "BrisaCMOS"},   {ICamera::Vireo, "Vireo"},           {ICamera::MTC, "MTC"},
        {ICamera::BrisaBC2020, "BrisaBC2020"}, {ICamera::VireoE, "VireoE"},       {ICamera::VireoC, "VireoC"},
        {ICamera::BrisaBC455, "BrisaBC455"}, {ICamera::Reserved9, "Reserved9"},   {ICamera::BrisaBC461, "BrisaBC461"},
        {ICamera::InvalidCameraModel, "InvalidCameraModel"},
    };
    for (const auto& entry : c_models)
        if (entry.model == model)
            return entry.name;
    return "Unknown (" + std::to_string(static_cast<unsigned long>(model)) + ")";
}

std::string sensorModelName(kv::ISensor::Model model)
{
    using kv::ISensor;
    static const struct {
        ISensor::Model model;
        const char* name;
    } c_models[] = {
        {ISensor::RESERVED1, "RESERVED1"},   {ISensor::RESERVED2, "RESERVED2"},   {ISensor::ICX694, "ICX694"},
        {ISensor::ICX814, "ICX814"},         {ISensor::CCD4710, "CCD4710"},       {ISensor::CCD7700, "CCD7700"},
        {ISensor::RESERVED3, "RESERVED3"},   {ISensor::RESERVED4, "RESERVED4"},   {ISensor::RESERVED6, "RESERVED6"},
        {ISensor::RESERVED5, "RESERVED5"},   {ISensor::KAF3200, "KAF3200"},       {ISensor::KAF8300, "KAF8300"},
        {ISensor::RESERVED7, "RESERVED7"},   {ISensor::RESERVED8, "RESERVED8"},   {ISensor::RESERVEDB1, "RESERVEDB1"},
        {ISensor::RESERVEDC1, "RESERVEDC1"}, {ISensor::GSENSE4040, "GSENSE4040"}, {ISensor::GSENSE4040BSI, "GSENSE4040BSI"},
        {ISensor::P1300, "P1300"},           {ISensor::IMX428, "IMX428"},         {ISensor::IMX428_7, "IMX428_7"},
        {ISensor::GSENSE2020, "GSENSE2020"}, {ISensor::IMX290, "IMX290"},         {ISensor::IMX455, "IMX455"},
        {ISensor::IMX461, "IMX461"},         {ISensor::InvalidSensorModel, "InvalidSensorModel"},
    };
    for (const auto& entry : c_models)
        if (entry.model == model)
            return entry.name;
    return "Unknown (" + std::to_string(static_cast<unsigned long>(model)) + ")";
}

std::vector<std::string> readoutModes(kv::ISensor* sensor)
{
    std::string text(4096, '\0');
    size_t length = text.size();
    sensor->getReadoutModes(&text[0], length);
    text.resize(length < text.size() ? length : text.size());
    // Some sensors count the terminating zero in the length.
    const auto zero = text.find('\0');
    if (zero != std::string::npos)
        text.resize(zero);
    std::vector<std::string> modes;
    size_t begin = 0;
    while (begin <= text.size() && !text.empty()) {
        const auto end = text.find('\n', begin);
        modes.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos)
            break;
        begin = end + 1;
    }
    return modes;
}

std::vector<int> adjustableGains(kv::ISensor* sensor, kv::ISensor::AdjustableGainMode mode)
{
    uint32_t count = sensor->getAdjustableGainCount(mode);
    std::vector<int> values(count);
    if (count)
        sensor->getAdjustableGains(mode, values.data(), count);
    values.resize(count < values.size() ? count : values.size());
    return values;
}

std::string cameraSerial(kv::ICamera* camera)
{
    char text[64] = {};
    size_t length = sizeof text - 1;
    camera->getSerial(text, length);
    const std::string serial = text;
    if (serial.empty() || serial == "UNINITIALIZED" || serial == "UNKNOWN")
        return std::to_string(camera->getInfo().serialNumber);
    return serial;
}

std::string connectionInfo(kv::ICamera* camera)
{
    char text[256] = {};
    size_t length = sizeof text - 1;
    camera->getConnectionInfo(text, length);
    return text;
}

std::string networkAddress(const std::string& info)
{
    const auto ip = info.find("ip=\"");
    const auto port = info.find("port=");
    if (ip == std::string::npos || port == std::string::npos)
        return "";
    const auto end = info.find('"', ip + 4);
    if (end == std::string::npos)
        return "";
    std::string digits;
    for (size_t i = port + 5; i < info.size() && std::isdigit(static_cast<unsigned char>(info[i])); ++i)
        digits += info[i];
    if (digits.empty())
        return "";
    return info.substr(ip + 4, end - ip - 4) + ":" + digits;
}

std::string connectionText(kv::ICamera* camera)
{
    const std::string info = connectionInfo(camera);
    const std::string address = networkAddress(info);
    if (!address.empty())
        return address;
    // The library names every USB bridge "USB:"; the camera knows which bus it is on.
    const kv::EEndpointType bus = camera->getConnectionType();
    if ((bus == kv::USB || bus == kv::USB3) && info.rfind("USB:", 0) == 0)
        return (bus == kv::USB3 ? "USB3" : "USB") + info.substr(3);
    return info;
}

} // namespace kvclient
