#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/CameraConfig.h"
#include "firmware/ImageSource.h"
#include "firmware/ImxGeometry.h"
#include "firmware/VirtualSensor.h"
#include "image/IImageMetadata.h"

namespace kvsim {

// What the camera knows when an image is read out.
struct FrameContext {
    const SensorConfig* sensor = nullptr;
    uint8_t sensorId = 0;
    ExposureRecord exposure;           // with the subframe it was taken with
    bool overscan = false;             // the sensor's UseOverscan setting
    std::optional<ImxGeometry> imx;    // the IMX455/461 readout
    bool stream = false;               // packets are streamed (PacketRequestExt), not answered
    bool recordV2 = false;             // the StartDownload answer carries a V2 record
    uint32_t packetPixels = 3200;      // response-frame packets
    bool wholeFrame = false;           // one packet holds the whole frame
    uint8_t packetIdBytes = 2;
    uint8_t injectorPadding = 0;       // bytes before the pixels of a streamed packet
    float eGain = 1.0f;
    std::string metadataText;          // the GetImageMetadata answer for this image
    ImageSource* source = nullptr;
};

// One image as the camera sends it: the pixels in the camera's order (the IMX
// readout with its margins, the GSENSE scrambled rows, two 8-bit pixels per
// element in the 8-bit modes), the metadata record, and how the pixels are cut
// into packets.
struct CameraFrame {
    enum class Transfer { Message, Stream };

    Transfer transfer = Transfer::Message;
    uint8_t sensorId = 0;
    uint64_t id = 0; // set by the firmware, unique per camera
    ExposureRecord exposure;
    std::shared_ptr<std::vector<uint16_t>> pixels;
    kv::IImageMetadataPtr record;
    // Of the delivered frame, all layers stacked: pixels->size() == width * height.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t packetCount = 0;
    // Message mode: every packet but the last holds packetPixels.
    uint32_t packetPixels = 0;
    uint8_t packetIdBytes = 2;
    // Stream mode: packet s holds line s / K from column (s % K) * lineOffset.
    uint32_t packetsPerLine = 0;
    uint32_t lineOffset = 0;
    uint8_t injectorPadding = 0;
    std::string metadataText;

    // First pixel and pixel count of a packet; false past the last packet.
    bool packetSpan(uint32_t packet, size_t& first, uint32_t& count) const;
    // The largest packet, in pixels.
    uint32_t largestPacket() const;

    // std::invalid_argument when the exposure's subframe does not fit the readout.
    static std::shared_ptr<CameraFrame> compose(const FrameContext& context);

    // The 8-bit readout modes of the IMX428 send two pixels per element.
    static bool isEightBit(const SensorConfig& sensor, uint8_t readoutMode);
    // The 8-bit value the camera sends for a 12-bit pixel value.
    static uint8_t toEightBit(uint16_t value) { return static_cast<uint8_t>(value > 0xFFF ? 0xFF : value >> 4); }
    // How many layers a readout mode delivers (two in the GSENSE HDR mode), and
    // which layer a one-layer mode shows.
    static unsigned layersOf(const SensorConfig& sensor, uint8_t readoutMode);
    static bool isGsense(const SensorConfig& sensor);
};

using CameraFramePtr = std::shared_ptr<CameraFrame>;

} // namespace kvsim
