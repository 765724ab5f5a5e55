#include "client/FirmwareFile.h"

#include "client/CameraFacts.h"

#include <kvapi/kvapi_factory.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace kvclient {

namespace {

constexpr size_t c_headerBytes = static_cast<size_t>(kv::Constants::flash_header_size);
constexpr size_t c_largestFlash = static_cast<size_t>(kv::Constants::flash_mem_bytes_kintex_usp);
constexpr size_t c_userIdLength = 8;
constexpr const char* c_userIdKey = "UserID=";
constexpr const char* c_userIdPrefix = "7CA5";
constexpr int c_platformNeverRead = 2147483647;

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The user id in field a: after the first "UserID=", which must begin at least
// eight bytes before the field's end, up to ";", a zero byte or the field's end.
std::string userIdOf(const std::string& field)
{
    const size_t key = field.find(c_userIdKey);
    if (key == std::string::npos || field.size() < key + c_userIdLength)
        return std::string();
    const size_t start = key + std::strlen(c_userIdKey);
    const size_t end = field.find_first_of(std::string(";\0", 2), start);
    return field.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string platformName(int platform)
{
    return platform == kv::Factory::IFactoryCamera::ArtixUltraScalePlus ? "Artix UltraScale+" : "Kintex UltraScale+";
}

} // namespace

FirmwareFile inspectFirmware(const unsigned char* data, size_t size)
{
    FirmwareFile file;
    file.bytes = size;
    if (data == nullptr || size == 0) {
        file.problem = "is empty";
        return file;
    }
    if (size > c_largestFlash) {
        file.problem = "holds " + std::to_string(size) + " bytes, more than any camera's flash takes (" +
                       std::to_string(c_largestFlash) + ")";
        return file;
    }
    // Four fields tagged a, b, c and d, in this order: the tag, a byte not
    // read, the value's length, the value; each within the header's bytes.
    const size_t limit = std::min(size, c_headerBytes);
    std::string values[4];
    size_t position = 0;
    const char tags[] = {'a', 'b', 'c', 'd'};
    for (size_t i = 0; i < 4; ++i) {
        const void* found = position < limit ? std::memchr(data + position, tags[i], limit - position) : nullptr;
        if (found == nullptr) {
            file.problem = "has no bitstream header in its first " + std::to_string(c_headerBytes) + " bytes";
            return file;
        }
        const size_t start = static_cast<size_t>(static_cast<const unsigned char*>(found) - data);
        if (start + 3 > limit || start + 3 + data[start + 2] > limit) {
            file.problem = "has a bitstream header cut short";
            return file;
        }
        values[i].assign(reinterpret_cast<const char*>(data + start + 3), data[start + 2]);
        position = start + 3 + data[start + 2];
    }
    const std::string userId = userIdOf(values[0]);
    file.fpgaPart = values[1].substr(0, values[1].find('\0'));
    if (userId.empty() || file.fpgaPart.empty()) {
        file.problem = userId.empty() ? "has no user id in its bitstream header" : "names no FPGA part in its bitstream header";
        return file;
    }
    // "7CA5" and the model in four hexadecimal digits; any other id names no model.
    if (userId.size() == c_userIdLength && userId.compare(0, 4, c_userIdPrefix) == 0) {
        if (!std::all_of(userId.begin() + 4, userId.end(), isHex)) {
            file.problem = "has a user id whose model is not hexadecimal: " + userId;
            return file;
        }
        file.model = static_cast<uint32_t>(std::stoul(userId.substr(4), nullptr, 16));
        // The library reads the largest number as no model at all, and refuses the file.
        if (file.model == 0xFFFF) {
            file.problem = "has a user id that names no model: " + userId;
            return file;
        }
    }
    static const unsigned char c_sync[4] = {0xAA, 0x99, 0x55, 0x66};
    const unsigned char* sync = std::search(data, data + size, c_sync, c_sync + sizeof c_sync);
    if (sync == data + size) {
        file.problem = "holds no FPGA sync word";
        return file;
    }
    if (sync - data < kv::Constants::fpga_sync_word_offset) {
        file.problem = "has its FPGA sync word before byte " + std::to_string(kv::Constants::fpga_sync_word_offset);
        return file;
    }
    return file;
}

FirmwareFile readFirmwareFile(const std::string& path)
{
    FirmwareFile file;
    struct stat info {};
    // A FIFO or a device could block the reader, or never end.
    if (::stat(path.c_str(), &info) != 0) {
        file.problem = "cannot be read: " + std::string(std::strerror(errno));
        return file;
    }
    if (!S_ISREG(info.st_mode)) {
        file.problem = "is not a regular file";
        return file;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        file.problem = "cannot be read: " + std::string(std::strerror(errno));
        return file;
    }
    // One byte more than the largest flash tells a file that is too large.
    std::vector<unsigned char> bytes(c_largestFlash + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return inspectFirmware(bytes.data(), bytes.size());
}

std::string firmwareMismatch(const FirmwareFile& file, kv::ICamera::Model model, int platform)
{
    // The IMX platform cameras take the same files.
    const uint32_t takes = kv::isIMXPlatform(model) ? kv::ICamera::BrisaBC455 : model;
    if (file.model != takes)
        return "is firmware for " + cameraModelName(static_cast<kv::ICamera::Model>(file.model)) +
               " cameras, not for this " + cameraModelName(model) +
               (takes != model ? " (it takes the files of " + cameraModelName(static_cast<kv::ICamera::Model>(takes)) +
                                     " cameras)"
                               : std::string());
    const auto flash = static_cast<size_t>(kv::Constants::getFlashMemBytes(model));
    if (file.bytes > flash)
        return "holds " + std::to_string(file.bytes) + " bytes, more than the " + std::to_string(flash) +
               " of this camera's flash";
    if (kv::isIMXPlatform(model)) {
        const int kintexPlatform = kv::Factory::IFactoryCamera::KintexUltraScalePlus;
        const int own = platform == c_platformNeverRead ? kintexPlatform : platform;
        const bool kintex = file.fpgaPart.find("xcku3p") != std::string::npos;
        const bool artix = !kintex && file.fpgaPart.find("xcau20p") != std::string::npos;
        const bool fits = (kintex && own == kv::Factory::IFactoryCamera::KintexUltraScalePlus) ||
                          (artix && own == kv::Factory::IFactoryCamera::ArtixUltraScalePlus);
        if (!fits)
            return "is made for the FPGA part " + file.fpgaPart + ", not for this camera's " + platformName(own) +
                   " platform";
    }
    return std::string();
}

} // namespace kvclient
