#include "protocol/BodyFactory.h"

#include "protocol/frame/EmptyBody.h"

// Sensor and image-transfer bodies.
#include "protocol/bodies/sensor/AccessSensorCalibrationByKeyBody.h"
#include "protocol/bodies/sensor/GetFrameResponseBody.h"
#include "protocol/bodies/sensor/GetImageMetadataResponseBody.h"
#include "protocol/bodies/sensor/GetPacketsRequestBody.h"
#include "protocol/bodies/sensor/GetPacketsResponseBody.h"
#include "protocol/bodies/sensor/GetSensorCalibrationByKeyRequestBody.h"
#include "protocol/bodies/sensor/GetSensorCalibrationResponseBody.h"
#include "protocol/bodies/sensor/GetSensorInfoResponseBody.h"
#include "protocol/bodies/sensor/GetSensorSettingsRequestBody.h"
#include "protocol/bodies/sensor/GetSensorSettingsResponseBody.h"
#include "protocol/bodies/sensor/GetSubframeResponseBody.h"
#include "protocol/bodies/sensor/PacketRequestExtRequestBody.h"
#include "protocol/bodies/sensor/SetSensorCalibrationRequestBody.h"
#include "protocol/bodies/sensor/SetSensorSettingsRequestBody.h"
#include "protocol/bodies/sensor/SetSensorSettingsResponseBody.h"
#include "protocol/bodies/sensor/SetSubframeRequestBody.h"
#include "protocol/bodies/sensor/StartDownloadResponseBody.h"
#include "protocol/bodies/sensor/StartExposureRequestBody.h"
#include "protocol/bodies/sensor/V2SetSubframeRequestBody.h"
#include "protocol/bodies/sensor/V2SetSubframeResponseBody.h"

// Camera and peripheral bodies.
#include "protocol/bodies/camera/AOGetStatusResponseBody.h"
#include "protocol/bodies/camera/AOGotoRequestBody.h"
#include "protocol/bodies/camera/AOInitResponseBody.h"
#include "protocol/bodies/camera/EchoBody.h"
#include "protocol/bodies/camera/FWGetStatusResponseBody.h"
#include "protocol/bodies/camera/FWGotoRequestBody.h"
#include "protocol/bodies/camera/FWInitResponseBody.h"
#include "protocol/bodies/camera/GetCameraCapabilityRequestBody.h"
#include "protocol/bodies/camera/GetCameraCapabilityResponseBody.h"
#include "protocol/bodies/camera/GetCameraInfoResponseBody.h"
#include "protocol/bodies/camera/GetCameraOptionRequestBody.h"
#include "protocol/bodies/camera/GetCameraOptionResponseBody.h"
#include "protocol/bodies/camera/GetCameraStatusResponseBody.h"
#include "protocol/bodies/camera/GetCoolerStateResponseBody.h"
#include "protocol/bodies/camera/GetNetworkResponseBody.h"
#include "protocol/bodies/camera/GetPeripheralInfoResponseBody.h"
#include "protocol/bodies/camera/PulseGuideRequestBody.h"
#include "protocol/bodies/camera/SetCameraOptionRequestBody.h"
#include "protocol/bodies/camera/SetCameraOptionResponseBody.h"
#include "protocol/bodies/camera/SetCoolerRequestBody.h"
#include "protocol/bodies/camera/SetFanSpeedRequestBody.h"
#include "protocol/bodies/camera/SetNetworkRequestBody.h"
#include "protocol/bodies/camera/ShutterControlRequestBody.h"

// Configuration-memory and firmware-transfer bodies.
#include "protocol/bodies/config/BulkUploadRequestBody.h"
#include "protocol/bodies/config/ConfigControlExtRequestBody.h"
#include "protocol/bodies/config/ConfigControlRequestBody.h"
#include "protocol/bodies/config/ConfigControlResponseBody.h"
#include "protocol/bodies/config/ConfigDataDownloadExtRequestBody.h"
#include "protocol/bodies/config/ConfigDataDownloadExtResponseBody.h"
#include "protocol/bodies/config/ConfigDataDownloadRequestBody.h"
#include "protocol/bodies/config/ConfigDataDownloadResponseBody.h"
#include "protocol/bodies/config/ConfigDataUploadRequestBody.h"
#include "protocol/bodies/config/ReadMemoryConfigResponseBody.h"
#include "protocol/bodies/config/ReadMemoryWordRequestBody.h"
#include "protocol/bodies/config/ReadMemoryWordResponseBody.h"
#include "protocol/bodies/config/SetSerialNumberRequestBody.h"
#include "protocol/bodies/config/WriteMemoryConfigRequestBody.h"
#include "protocol/bodies/config/WriteMemoryWordRequestBody.h"

namespace kv {

namespace {

template <BodyType B>
BaseBodyPtr empty()
{
    return std::make_shared<V1::EmptyBody<Cmd, B>>();
}

} // namespace

BaseHeaderPtr V1BodyFactory::generateHeader(HeaderType type) const
{
    switch (type) {
    case V1Request: return std::make_shared<V1::RequestHeaderBody>();
    case V1Response: return std::make_shared<V1::ResponseHeaderBody>();
    default: return nullptr;
    }
}

BaseBodyPtr V1BodyFactory::generateBody(HeaderType headerType, BodyType bodyType) const
{
    switch (headerType) {
    case V1Request: return generateRequestBody(bodyType);
    case V1Response: return generateResponseBody(bodyType);
    default: return nullptr;
    }
}

BaseFooterPtr V1BodyFactory::generateFooter(FooterType type) const
{
    switch (type) {
    case V1None: return std::make_shared<V1::EmptyFooter>();
    case V1SeqCrc16: return std::make_shared<V1::SeqCrc16Body>();
    case V1CRC8: return std::make_shared<V1::Crc8Body>();
    default: return nullptr;
    }
}

BaseBodyPtr V1BodyFactory::generateRequestBody(BodyType bodyType) const
{
    switch (bodyType) {
    case GetCameraInfo: return empty<GetCameraInfo>();
    case GetSensorInfo: return empty<GetSensorInfo>();
    case GetCameraStatus: return empty<GetCameraStatus>();
    case GetSubframe: return empty<GetSubframe>();
    case AbortExposure: return empty<AbortExposure>();
    case GetNetwork: return empty<GetNetwork>();
    case StartDownload: return empty<StartDownload>();
    case FWInit: return empty<FWInit>();
    case FWGetStatus: return empty<FWGetStatus>();
    case AOInit: return empty<AOInit>();
    case AOGetStatus: return empty<AOGetStatus>();
    case ReadMemoryConfig: return empty<ReadMemoryConfig>();
    case ErrorBodyType: return empty<ErrorBodyType>();
    case GetPeripheralInfo: return empty<GetPeripheralInfo>();
    case GetCoolerState: return empty<GetCoolerState>();
    case GetImageMetadata: return empty<GetImageMetadata>();
    case Disconnect: return empty<Disconnect>();
    case UnlockSpecialCommands: return empty<UnlockSpecialCommands>();
    // Sensor and image-transfer bodies.
    case GetSensorSettings: return std::make_shared<V1::GetSensorSettingsRequestBody>();
    case SetSensorSettings: return std::make_shared<V1::SetSensorSettingsRequestBody>();
    case GetSensorCalibration: return std::make_shared<V1::GetSensorSettingsRequestBody>(GetSensorCalibration);
    case SetSensorCalibration: return std::make_shared<V1::SetSensorCalibrationRequestBody>();
    case SetSubframe: return std::make_shared<V1::SetSubframeRequestBody>();
    case StartExposure: return std::make_shared<V1::StartExposureRequestBody>();
    case PacketRequest: return std::make_shared<V1::GetPacketsRequestBody>();
    case GetHiddenSensorSetting: return std::make_shared<V1::GetSensorCalibrationByKeyRequestBody>();
    case SetHiddenSensorSetting: return std::make_shared<V1::SetSensorCalibrationByKeyRequestBody>();
    case SetSubframeExt: return std::make_shared<V2::SetSubframeRequestBody>();
    case PacketRequestExt: return std::make_shared<V2::PacketRequestExtRequestBody>();
    // Camera and peripheral bodies.
    case ShutterControl: return std::make_shared<V1::ShutterControlRequestBody>();
    case SetCooler: return std::make_shared<V1::SetCoolerRequestBody>();
    case SetFanSpeed: return std::make_shared<V1::SetFanSpeedRequestBody>();
    case SetNetwork: return std::make_shared<V1::SetNetworkRequestBody>();
    case FWGoto: return std::make_shared<V1::FWGotoRequestBody>();
    case AOGoto: return std::make_shared<V1::AOGotoRequestBody>();
    case PulseGuide: return std::make_shared<V1::PulseGuideRequestBody>();
    case EchoRequest: return std::make_shared<V1::EchoBody>();
    case GetCameraCapability: return std::make_shared<V1::GetCameraCapabilityRequestBody>();
    case GetCameraOption: return std::make_shared<V1::GetCameraOptionRequestBody>();
    case SetCameraOption: return std::make_shared<V1::SetCameraOptionRequestBody>();
    // Configuration-memory and firmware-transfer bodies.
    case ConfigControl: return std::make_shared<V1::ConfigControlRequestBody>();
    case ConfigDataUpload: return std::make_shared<V1::ConfigDataUploadRequestBody>();
    case ConfigDataDownload: return std::make_shared<V1::ConfigDataDownloadRequestBody>();
    case ReadMemoryWord: return std::make_shared<V1::ReadMemoryWordRequestBody>();
    case WriteMemoryWord: return std::make_shared<V1::WriteMemoryWordRequestBody>();
    case WriteMemoryConfig: return std::make_shared<V1::WriteMemoryConfigRequestBody>();
    case BulkUpload: return std::make_shared<V2::BulkUploadRequestBody>();
    case ConfigControlExt: return std::make_shared<V2::ConfigControlExtRequestBody>();
    case ConfigDataDownloadExt: return std::make_shared<V2::ConfigDataDownloadExtRequestBody>();
    case SetSerialNumber: return std::make_shared<V1::SetSerialNumberRequestBody>();
    default: return nullptr;
    }
}

BaseBodyPtr V1BodyFactory::generateResponseBody(BodyType bodyType) const
{
    switch (bodyType) {
    case SetSensorCalibration: return empty<SetSensorCalibration>();
    case SetSubframe: return empty<SetSubframe>();
    case StartExposure: return empty<StartExposure>();
    case AbortExposure: return empty<AbortExposure>();
    case ShutterControl: return empty<ShutterControl>();
    case SetCooler: return empty<SetCooler>();
    case SetFanSpeed: return empty<SetFanSpeed>();
    case SetNetwork: return empty<SetNetwork>();
    case FWGoto: return empty<FWGoto>();
    case AOGoto: return empty<AOGoto>();
    case PulseGuide: return empty<PulseGuide>();
    case ConfigDataUpload: return empty<ConfigDataUpload>();
    case WriteMemoryWord: return empty<WriteMemoryWord>();
    case WriteMemoryConfig: return empty<WriteMemoryConfig>();
    case ErrorBodyType: return empty<ErrorBodyType>();
    case BulkUpload: return empty<BulkUpload>();
    case Disconnect: return empty<Disconnect>();
    case SetSerialNumber: return empty<SetSerialNumber>();
    case UnlockSpecialCommands: return empty<UnlockSpecialCommands>();
    // Sensor and image-transfer bodies.
    case GetSensorInfo: return std::make_shared<V1::GetSensorInfoResponseBody>();
    case GetSensorSettings: return std::make_shared<V1::GetSensorSettingsResponseBody>();
    case SetSensorSettings: return std::make_shared<V1::SetSensorSettingsResponseBody>();
    case GetSensorCalibration: return std::make_shared<V1::GetSensorCalibrationResponseBody>();
    case GetSubframe: return std::make_shared<V1::GetSubframeResponseBody>();
    case StartDownload: return std::make_shared<V1::StartDownloadResponseBody>();
    case PacketRequest: return std::make_shared<V1::GetPacketsResponseBody>();
    case GetFrameRequest: return std::make_shared<V1::GetFrameResponseBody>();
    case GetHiddenSensorSetting: return std::make_shared<V1::GetSensorCalibrationByKeyResponseBody>();
    case SetHiddenSensorSetting: return std::make_shared<V1::SetSensorCalibrationByKeyResponseBody>();
    case SetSubframeExt: return std::make_shared<V2::SetSubframeResponseBody>();
    case PacketRequestExt: return std::make_shared<V1::GetPacketsResponseBody>(PacketRequestExt);
    case GetImageMetadata: return std::make_shared<V1::GetImageMetadataResponseBody>();
    // Camera and peripheral bodies.
    case GetCameraInfo: return std::make_shared<V1::GetCameraInfoResponseBody>();
    case GetCameraStatus: return std::make_shared<V1::GetCameraStatusResponseBody>();
    case GetNetwork: return std::make_shared<V1::GetNetworkResponseBody>();
    case FWInit: return std::make_shared<V1::FWInitResponseBody>();
    case FWGetStatus: return std::make_shared<V1::FWGetStatusResponseBody>();
    case AOInit: return std::make_shared<V1::AOInitResponseBody>();
    case AOGetStatus: return std::make_shared<V1::AOGetStatusResponseBody>();
    case EchoRequest: return std::make_shared<V1::EchoBody>();
    case GetCameraCapability: return std::make_shared<V1::GetCameraCapabilityResponseBody>();
    case GetCameraOption: return std::make_shared<V1::GetCameraOptionResponseBody>();
    case SetCameraOption: return std::make_shared<V1::SetCameraOptionResponseBody>();
    case GetPeripheralInfo: return std::make_shared<V1::GetPeripheralInfoResponseBody>();
    case GetCoolerState: return std::make_shared<V1::GetCoolerStateResponseBody>();
    // Configuration-memory and firmware-transfer bodies.
    case ConfigControl: return std::make_shared<V1::ConfigControlResponseBody>(ConfigControl);
    case ConfigDataDownload: return std::make_shared<V1::ConfigDataDownloadResponseBody>();
    case ReadMemoryWord: return std::make_shared<V1::ReadMemoryWordResponseBody>();
    case ReadMemoryConfig: return std::make_shared<V1::ReadMemoryConfigResponseBody>();
    case ConfigControlExt: return std::make_shared<V1::ConfigControlResponseBody>(ConfigControlExt);
    case ConfigDataDownloadExt: return std::make_shared<V2::ConfigDataDownloadExtResponseBody>();
    default: return nullptr;
    }
}

} // namespace kv
