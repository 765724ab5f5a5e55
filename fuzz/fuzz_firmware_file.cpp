// The client layer checks a firmware file before a program asks to upload it;
// the library checks it again when it uploads. Both must give the same verdict
// on any bytes: the same files refused, the same model and FPGA part, the same
// cameras that take a file. Each input is tried as it is and behind a header
// made from its first bytes, so that the checks past the header are reached.

#include "camera/FirmwareData.h"
#include "client/FirmwareFile.h"

#include <kvapi/kvapi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

void check(bool condition)
{
    if (!condition) {
        __builtin_trap();
    }
}

void compare(const unsigned char* data, size_t size)
{
    namespace fw = kv::firmware;
    const kvclient::FirmwareFile file = kvclient::inspectFirmware(data, size);

    std::string part;
    std::string userId;
    const bool header = size > 0 && fw::parseBitstreamHeader(data, size, part, userId) == fw::HeaderResult::Found;
    const uint32_t named = fw::userIdToCameraModel(userId);
    const bool badModel = userId.size() == 8 && userId.compare(0, 4, "7CA5") == 0 && named == fw::c_noModel;
    const size_t sync = fw::findSyncWord(data, size);
    const bool accepted = header && !badModel && sync < size && sync >= 4;
    check(static_cast<bool>(file) == accepted);
    if (!accepted)
        return;
    check(file.fpgaPart == part);
    check(file.model == (named == fw::c_noModel ? 0u : named));
    for (uint32_t model = 0; model <= 12; ++model) {
        const auto cameraModel = static_cast<kv::ICamera::Model>(model);
        for (const int platform : {0, 1, 2, 2147483647}) {
            const bool takes = fw::modelMismatch(named, cameraModel).empty() &&
                               fw::bitstreamMatchesTargetPlatform(cameraModel, platform, part);
            check(kvclient::firmwareMismatch(file, cameraModel, platform).empty() == takes);
        }
    }
}

// A header of fields a to d whose user id, part name and lengths come from
// the input, followed by the rest of the input and, on an odd first byte, a
// sync word.
std::vector<unsigned char> withHeader(const uint8_t* data, size_t size)
{
    auto take = [&](size_t i) -> unsigned char { return i < size ? data[i] : 0; };
    static const char* const c_ids[] = {"7CA50000", "7CA50009", "7CA5000B", "7CA5FFFF", "7CA500G1", "7CA5001", "ABCD0009"};
    static const char* const c_parts[] = {"xcku3p-ffva676", "xcau20p-sfvb784", "xc7a50t", ""};
    const std::string a = "Design;UserID=" + std::string(c_ids[take(0) % 7]) + (take(1) % 2 ? ";Version=1" : "");
    const std::string b = c_parts[take(2) % 4];
    std::vector<unsigned char> bytes = {0x00, 0x09, 0x0F, 0xF0};
    for (const auto& [tag, value] : {std::pair<char, std::string>{'a', a}, {'b', b}, {'c', "2024/01/01"}, {'d', "12:00"}}) {
        bytes.push_back(static_cast<unsigned char>(tag));
        bytes.push_back(0);
        // A length from the input now and then runs past the header.
        const size_t length = take(3) == 0xFF ? take(4) : value.size();
        bytes.push_back(static_cast<unsigned char>(length));
        bytes.insert(bytes.end(), value.begin(), value.end());
    }
    if (take(5) % 2)
        bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66});
    bytes.insert(bytes.end(), data, data + size);
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    compare(data, size);
    const std::vector<unsigned char> framed = withHeader(data, size);
    compare(framed.data(), framed.size());
    return 0;
}
