#pragma once

// An FPGA firmware file checked as the library checks it before an upload, so
// that a program can refuse a wrong file before it asks anyone to confirm and
// before anything is sent to the camera.

#include <kvapi/kvapi.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvclient {

struct FirmwareFile {
    // Why the file is no firmware file for any camera (empty when it is one):
    // "has no bitstream header in its first 128 bytes", ...
    std::string problem;
    // The camera model its user id names; Brisa where it names none.
    uint32_t model = kv::ICamera::Brisa;
    std::string fpgaPart;
    size_t bytes = 0;

    explicit operator bool() const { return problem.empty(); }
};

// The file's bytes as the upload reads them: header fields a to d within the
// first 128 bytes, the user id of field a, the FPGA part of field b, the sync
// word AA 99 55 66 at byte 4 or later.
FirmwareFile inspectFirmware(const unsigned char* data, size_t size);

// The file at `path`: a regular file no larger than the largest flash.
FirmwareFile readFirmwareFile(const std::string& path);

// Why the file does not fit a camera of that model whose platform option
// (Factory::IFactoryCamera::eCameraOptionPlatform, 2147483647 when never read)
// reads `platform`: "is firmware for BrisaBC455 cameras, not for this Brisa",
// a file larger than the camera's flash, an FPGA part of the other platform.
// Empty when it fits.
std::string firmwareMismatch(const FirmwareFile& file, kv::ICamera::Model model, int platform);

} // namespace kvclient
