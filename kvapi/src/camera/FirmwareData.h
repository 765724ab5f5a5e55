#pragma once

#include <kvapi/kvapi.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// A firmware image read from an FPGA bitstream file and checked as far as the
// file alone allows: its size against the partition, its header fields and
// the sync word. Nothing here talks to a camera.
struct FirmwareData {
    // The partition's bytes: 0xFF, then the file's bytes from its start.
    std::vector<unsigned char> data;
    // Bytes read from the file.
    size_t length = 0;
    // Index in `data` of the first byte written to the flash: four bytes before
    // the first sync word.
    size_t offset = 0;
    // From the header: the FPGA part name (field b) and the user id (field a).
    std::string fpgaPart;
    std::string userId;
};

namespace firmware {

// The model number of a user id that names none.
constexpr uint32_t c_noModel = 0xFFFF;
// Where people get the right firmware for their camera.
constexpr const char* c_firmwarePage = "https://www.kvcameras.example/support/firmware";

enum class HeaderResult { Found, NoHeader, CutShort };

// Reads the four header fields a, b, c and d from the first `length` bytes
// (at most the header's 128): each must begin, and end, within them. The
// outputs are cleared first; Found only when both are non-empty.
HeaderResult parseBitstreamHeader(const unsigned char* data, size_t length, std::string& fpgaPart,
                                  std::string& userId);
// The same, as true exactly when Found.
bool extractBitstreamHeaderFields(const unsigned char* data, size_t length, std::string& fpgaPart,
                                  std::string& userId);

// The model a user id names: "7CA5" and the model number in four hexadecimal
// digits; c_noModel for anything else, non-hexadecimal digits included.
uint32_t userIdToCameraModel(const std::string& userId);

// Index of the first sync word (AA 99 55 66) within the bytes, or `length` when there is none.
size_t findSyncWord(const unsigned char* data, size_t length);

// Reads and checks a bitstream file for a partition of `partitionBytes`. Throws
// std::runtime_error with the text to report; the file is closed either way.
FirmwareData readBitstreamFile(const std::string& path, size_t partitionBytes);

// The model the camera takes files for: the IMX platform cameras share theirs.
ICamera::Model effectiveModel(ICamera::Model model);

// Empty when a file made for `fileModel` (c_noModel read as Brisa) fits a camera
// of `cameraModel`; otherwise the text that refuses it.
std::string modelMismatch(uint32_t fileModel, ICamera::Model cameraModel);

// Whether the part name fits the camera's FPGA platform (the camera option,
// c_optionUnknown read as Kintex). Only the IMX platform cameras have a choice.
bool bitstreamMatchesTargetPlatform(ICamera::Model cameraModel, int platformOption, const std::string& fpgaPart);
// The text that refuses a part name for another platform.
std::string platformMismatch(const std::string& fpgaPart);

} // namespace firmware
} // namespace kv
