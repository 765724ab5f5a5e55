#pragma once

#include <cstdint>
#include <string>

namespace kv {

// Start byte of a frame.
enum SohType : uint32_t {
    InvalidSohType = 0,
    Cmd = 0xA5,
    Cpu = 0x83,
};

enum HeaderType : uint32_t {
    V1Request = 0,
    V1Response = 1,
    LastHeaderType = 2,
    InvalidHeader = 255,
};

enum FooterType : uint32_t {
    V1None = 0,     // no footer bytes
    V1SeqCrc16 = 1, // sequence number and CRC-16, 3 bytes
    V1CRC8 = 2,     // CRC-8, 1 byte
    LastFooterType = 3,
    InvalidFooter = 255,
};

// Queue order of an exchange; it never travels on the wire.
enum MessagePriority : uint32_t {
    Low = 0,
    Medium = 1,
    High = 2,
    Critical = 3,
    InvalidPriority = 255,
};

// Every body type once: its name, its code (one byte on the wire; 0 to 54 are
// ordinary commands, 81 to 159 the factory range) and the body classes of its
// request and of its response. NoBody: the factory makes none; NoPayload: the
// body is empty; OfType<C>: C is constructed with the code, as one class serves
// several codes. The enum, the names for logs and the body factory are made
// from this list. ErrorBodyType is also the neutral type a message passes
// through before parsing a frame.
#define KV_BODY_TYPES(X) \
    X(GetCameraInfo, 0, NoPayload, V1::GetCameraInfoResponseBody) \
    X(GetSensorInfo, 1, NoPayload, V1::GetSensorInfoResponseBody) \
    X(GetSensorSettings, 2, OfType<V1::GetSensorSettingsRequestBody>, V1::GetSensorSettingsResponseBody) \
    X(SetSensorSettings, 3, V1::SetSensorSettingsRequestBody, V1::SetSensorSettingsResponseBody) \
    X(GetSensorCalibration, 4, OfType<V1::GetSensorSettingsRequestBody>, V1::GetSensorCalibrationResponseBody) \
    X(SetSensorCalibration, 5, V1::SetSensorCalibrationRequestBody, NoPayload) \
    X(GetCameraStatus, 6, NoPayload, V1::GetCameraStatusResponseBody) \
    X(GetSubframe, 7, NoPayload, V1::GetSubframeResponseBody) \
    X(SetSubframe, 8, V1::SetSubframeRequestBody, NoPayload) \
    X(StartExposure, 9, V1::StartExposureRequestBody, NoPayload) \
    X(AbortExposure, 10, NoPayload, NoPayload) \
    X(ShutterControl, 11, V1::ShutterControlRequestBody, NoPayload) \
    X(SetCooler, 12, V1::SetCoolerRequestBody, NoPayload) \
    X(SetFanSpeed, 13, V1::SetFanSpeedRequestBody, NoPayload) \
    X(SetNetwork, 14, V1::SetNetworkRequestBody, NoPayload) \
    X(GetNetwork, 15, NoPayload, V1::GetNetworkResponseBody) \
    X(StartDownload, 16, NoPayload, V1::StartDownloadResponseBody) \
    X(FWInit, 17, NoPayload, V1::FWInitResponseBody) \
    X(FWGetStatus, 18, NoPayload, V1::FWGetStatusResponseBody) \
    X(FWGoto, 19, V1::FWGotoRequestBody, NoPayload) \
    X(AOInit, 20, NoPayload, V1::AOInitResponseBody) \
    X(AOGetStatus, 21, NoPayload, V1::AOGetStatusResponseBody) \
    X(AOGoto, 22, V1::AOGotoRequestBody, NoPayload) \
    X(PulseGuide, 23, V1::PulseGuideRequestBody, NoPayload) \
    X(EchoRequest, 24, V1::EchoBody, V1::EchoBody) \
    X(PacketRequest, 25, V1::GetPacketsRequestBody, OfType<V1::GetPacketsResponseBody>) \
    X(ConfigControl, 26, V1::ConfigControlRequestBody, OfType<V1::ConfigControlResponseBody>) \
    X(ConfigDataUpload, 27, V1::ConfigDataUploadRequestBody, NoPayload) \
    X(ConfigDataDownload, 28, V1::ConfigDataDownloadRequestBody, V1::ConfigDataDownloadResponseBody) \
    X(ReadMemoryWord, 29, V1::ReadMemoryWordRequestBody, V1::ReadMemoryWordResponseBody) \
    X(WriteMemoryWord, 30, V1::WriteMemoryWordRequestBody, NoPayload) \
    X(ReadMemoryConfig, 31, NoPayload, V1::ReadMemoryConfigResponseBody) \
    X(WriteMemoryConfig, 32, V1::WriteMemoryConfigRequestBody, NoPayload) \
    X(ReservedBodyType, 33, NoBody, NoBody) \
    X(ErrorBodyType, 34, NoPayload, NoPayload) \
    X(GetCameraCapability, 35, V1::GetCameraCapabilityRequestBody, V1::GetCameraCapabilityResponseBody) \
    X(GetFrameRequest, 36, NoBody, V1::GetFrameResponseBody) \
    X(GetHiddenSensorSetting, 37, V1::GetSensorCalibrationByKeyRequestBody, V1::GetSensorCalibrationByKeyResponseBody) \
    X(SetHiddenSensorSetting, 38, V1::SetSensorCalibrationByKeyRequestBody, V1::SetSensorCalibrationByKeyResponseBody) \
    X(GetCameraOption, 39, V1::GetCameraOptionRequestBody, V1::GetCameraOptionResponseBody) \
    X(SetCameraOption, 40, V1::SetCameraOptionRequestBody, V1::SetCameraOptionResponseBody) \
    X(GetPeripheralInfo, 41, NoPayload, V1::GetPeripheralInfoResponseBody) \
    X(GetCoolerState, 42, NoPayload, V1::GetCoolerStateResponseBody) \
    X(SetSubframeExt, 43, V2::SetSubframeRequestBody, V2::SetSubframeResponseBody) \
    X(PacketRequestExt, 44, V2::PacketRequestExtRequestBody, OfType<V1::GetPacketsResponseBody>) \
    X(BulkUpload, 45, V2::BulkUploadRequestBody, NoPayload) \
    X(ConfigControlExt, 46, V2::ConfigControlExtRequestBody, OfType<V1::ConfigControlResponseBody>) \
    X(ConfigDataDownloadExt, 47, V2::ConfigDataDownloadExtRequestBody, V2::ConfigDataDownloadExtResponseBody) \
    X(GetNetworkConfig, 48, NoBody, NoBody) \
    X(SetNetworkConfig, 49, NoBody, NoBody) \
    X(SyncClock, 50, NoBody, NoBody) \
    X(SetImageChannels, 51, NoBody, NoBody) \
    X(GetImageMetadata, 52, NoPayload, V1::GetImageMetadataResponseBody) \
    X(GetCameraCapabilities, 53, NoBody, NoBody) \
    X(Disconnect, 54, NoPayload, NoPayload) \
    X(SetSerialNumber, 81, V1::SetSerialNumberRequestBody, NoPayload) \
    X(UnlockSpecialCommands, 158, NoPayload, NoPayload)

enum BodyType : uint32_t {
#define KV_BODY_TYPE_ENUMERATOR(name, code, request, response) name = code,
    KV_BODY_TYPES(KV_BODY_TYPE_ENUMERATOR)
#undef KV_BODY_TYPE_ENUMERATOR
    LastBodyType = 55,
    FirstInternalCmd = 81,
    LastInternalCmd = 159,
    InvalidBody = 255,
};

// Fixed-layout records of the frame, packed as on the wire. Multi-byte fields
// hold little-endian values, which is the host order on the supported targets.
#pragma pack(push, 1)

struct TPreamble {
    uint8_t soh;
    uint8_t bodyType;
    uint8_t headType;
    uint8_t footType;
};

struct TRequestHeader {
    uint8_t sensorID;
    uint32_t bodyLng;
};

struct TResponseHeader {
    uint8_t statCode;
    uint8_t sensorID;
    uint32_t bodyLng;
};

// Occupies one byte: the pad byte that ends a fixed-layout request.
struct TEmptyPayload {
};

// A whole frame as one record, for the requests that are sent as raw bytes.
template <typename THeader, typename TBody, typename TFooter>
struct TMessage {
    TPreamble preamble;
    THeader header;
    TBody body;
    TFooter footer;
};

#pragma pack(pop)

static_assert(sizeof(TPreamble) == 4, "packed preamble");
static_assert(sizeof(TRequestHeader) == 5, "packed request header");
static_assert(sizeof(TResponseHeader) == 6, "packed response header");
static_assert(sizeof(TEmptyPayload) == 1, "pad byte");

// Names of the frame's type codes, for logs.
namespace Reflections {

std::string messageHeaderToString(uint32_t headerType);
std::string messageFooterToString(uint32_t footerType);
std::string messageBodyToString(uint32_t bodyType);

} // namespace Reflections

} // namespace kv
