#include "camera/FirmwareData.h"

#include "base/RegularFile.h"

#include <kvapi/kvapi_factory.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <stdexcept>

namespace kv {
namespace firmware {

namespace {

constexpr const char* c_noHeader = "Invalid firmware file - file contains no header";
constexpr const char* c_userIdKey = "UserID=";
constexpr size_t c_userIdLength = 8;
constexpr const char* c_userIdPrefix = "7CA5";

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The user id in field a: after the first "UserID=", up to ";", a zero byte or the field's end.
std::string userIdOf(const std::string& field)
{
    const size_t key = field.find(c_userIdKey);
    if (key == std::string::npos || field.size() < key + c_userIdLength)
        return std::string();
    const size_t start = key + std::strlen(c_userIdKey);
    const size_t end = field.find_first_of(std::string(";\0", 2), start);
    return field.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string refusal(const char* brand)
{
    return std::string("This firmware file is for ") + brand + " branded cameras only. Please go to " +
           c_firmwarePage + " and get the correct firmware version for your camera.";
}

} // namespace

HeaderResult parseBitstreamHeader(const unsigned char* data, size_t length, std::string& fpgaPart,
                                  std::string& userId)
{
    fpgaPart.clear();
    userId.clear();
    if (data == nullptr)
        return HeaderResult::NoHeader;
    const size_t limit = std::min<size_t>(length, static_cast<size_t>(Constants::flash_header_size));
    std::map<char, std::string> fields;
    size_t position = 0;
    for (const char tag : {'a', 'b', 'c', 'd'}) {
        const unsigned char* found = position < limit
                                         ? static_cast<const unsigned char*>(std::memchr(data + position, tag, limit - position))
                                         : nullptr;
        if (found == nullptr)
            return HeaderResult::NoHeader;
        const size_t start = static_cast<size_t>(found - data);
        // Tag, one byte not read, the value's length, the value: all within the header.
        if (start + 3 > limit)
            return HeaderResult::CutShort;
        const size_t valueLength = data[start + 2];
        if (start + 3 + valueLength > limit)
            return HeaderResult::CutShort;
        fields[tag].assign(reinterpret_cast<const char*>(data + start + 3), valueLength);
        position = start + 3 + valueLength;
    }
    const std::string& part = fields['b'];
    fpgaPart = part.substr(0, part.find('\0'));
    userId = userIdOf(fields['a']);
    return fpgaPart.empty() || userId.empty() ? HeaderResult::NoHeader : HeaderResult::Found;
}

bool extractBitstreamHeaderFields(const unsigned char* data, size_t length, std::string& fpgaPart,
                                  std::string& userId)
{
    return parseBitstreamHeader(data, length, fpgaPart, userId) == HeaderResult::Found;
}

uint32_t userIdToCameraModel(const std::string& userId)
{
    if (userId.size() != c_userIdLength || userId.compare(0, 4, c_userIdPrefix) != 0)
        return c_noModel;
    uint32_t model = 0;
    for (size_t i = 4; i < c_userIdLength; ++i) {
        const char c = userId[i];
        if (!isHex(c))
            return c_noModel;
        model = model * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return model;
}

size_t findSyncWord(const unsigned char* data, size_t length)
{
    static const unsigned char c_sync[4] = {0xAA, 0x99, 0x55, 0x66};
    if (data == nullptr || length < sizeof(c_sync))
        return length;
    const unsigned char* end = data + length;
    const unsigned char* found = std::search(data, end, c_sync, c_sync + sizeof(c_sync));
    return found == end ? length : static_cast<size_t>(found - data);
}

FirmwareData readBitstreamFile(const std::string& path, size_t partitionBytes)
{
    if (path.empty())
        throw std::runtime_error("Invalid firmware file path.");
    // One byte more than the partition holds tells a file that is too large.
    const utl::FileRead file = utl::readRegularFile(path, partitionBytes);
    if (file.outcome == utl::FileRead::Missing)
        throw std::runtime_error("Firmware file does not exist.");
    if (file.outcome != utl::FileRead::Read)
        throw std::runtime_error("Could not open firmware file.");
    if (file.truncated)
        throw std::runtime_error("Invalid firmware file - file size exceeds the expected size: " +
                                 std::to_string(partitionBytes));
    FirmwareData image;
    try {
        image.data.assign(partitionBytes, 0xFF);
    } catch (const std::bad_alloc&) {
        throw std::runtime_error("Could not allocate memory for firmware data.");
    }
    image.length = file.text.size();
    std::memcpy(image.data.data(), file.text.data(), image.length);

    switch (parseBitstreamHeader(image.data.data(), image.length, image.fpgaPart, image.userId)) {
    case HeaderResult::Found:
        break;
    case HeaderResult::CutShort:
        throw std::runtime_error("Invalid firmware file - its header is cut short");
    default:
        throw std::runtime_error(c_noHeader);
    }
    if (image.userId.size() == c_userIdLength && image.userId.compare(0, 4, c_userIdPrefix) == 0 &&
        userIdToCameraModel(image.userId) == c_noModel)
        throw std::runtime_error("Invalid firmware file - the camera model in its user id is not hexadecimal: " +
                                 image.userId);

    const size_t sync = findSyncWord(image.data.data(), image.length);
    if (sync == image.length)
        throw std::runtime_error("Invalid firmware file - it holds no FPGA sync word");
    if (sync < static_cast<size_t>(Constants::fpga_sync_word_offset))
        throw std::runtime_error("Invalid firmware file - its FPGA sync word begins before byte 4");
    image.offset = sync - static_cast<size_t>(Constants::fpga_sync_word_offset);
    return image;
}

ICamera::Model effectiveModel(ICamera::Model model)
{
    return isIMXPlatform(model) ? ICamera::BrisaBC455 : model;
}

std::string modelMismatch(uint32_t fileModel, ICamera::Model cameraModel)
{
    if (fileModel == c_noModel)
        fileModel = ICamera::Brisa;
    if (fileModel == static_cast<uint32_t>(effectiveModel(cameraModel)))
        return std::string();
    switch (fileModel) {
    case ICamera::Brisa: return refusal("Brisa");
    case ICamera::Vireo: return refusal("Vireo");
    case ICamera::VireoE: return refusal("Vireo E");
    case ICamera::BrisaBC455: return refusal("BrisaCMOS 455/461");
    case ICamera::BrisaCMOS: return refusal("BrisaCMOS 4040");
    default:
        return std::string("We were unable to identify the camera model for this firmware file. Please verify "
                           "you've got the right firmware file for your camera from ") +
               c_firmwarePage + " before proceeding.";
    }
}

bool bitstreamMatchesTargetPlatform(ICamera::Model cameraModel, int platformOption, const std::string& fpgaPart)
{
    if (cameraModel != ICamera::BrisaBC455 && cameraModel != ICamera::BrisaBC461)
        return true;
    const int platform = platformOption == 2147483647 ? 0 : platformOption;
    if (fpgaPart.find("xcku3p") != std::string::npos)
        return platform == Factory::IFactoryCamera::KintexUltraScalePlus;
    if (fpgaPart.find("xcau20p") != std::string::npos)
        return platform == Factory::IFactoryCamera::ArtixUltraScalePlus;
    return false;
}

std::string platformMismatch(const std::string& fpgaPart)
{
    return "This firmware file is for a different FPGA platform (" + fpgaPart +
           ") than the one in your camera. Please verify you've got the right firmware file for your camera from " +
           c_firmwarePage + " before proceeding.";
}

} // namespace firmware
} // namespace kv
