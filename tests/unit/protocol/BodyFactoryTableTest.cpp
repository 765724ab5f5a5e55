// The body table of the message frame, row by row: for every code and both
// directions the factory gives the listed class (with the code as body type and its
// default length), an EmptyBody for the "Empty" entries, and nothing for "none".

#include "protocol/BodyFactory.h"
#include "protocol/frame/EmptyBody.h"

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

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace kv;
using namespace kv::V1;

namespace {

// None means the factory returns null, Empty an EmptyBody made for that code, and Class an
// instance of a given class.
enum class Kind { None, Empty, Class };

// What the factory must give for one direction of one code.
struct Expect {
    Kind kind;
    // name appears only in failure messages. isClass tests the body's dynamic type, and
    // defaultLength is the buffer length a fresh body must have, or c_anyLength to skip that
    // check.
    std::string name;
    std::function<bool(const BaseBodyPtr&)> isClass;
    size_t defaultLength;
};

Expect none()
{
    // No predicate is needed, because check returns before using one for Kind::None.
    return {Kind::None, "none", {}, 0};
}

template <BodyType B>
Expect empty()
{
    // The cast is to EmptyBody<Cmd, B>, so an empty body made for a different code fails, and
    // empty bodies always expect length 0.
    return {Kind::Empty, "Empty",
            [](const BaseBodyPtr& body) { return std::dynamic_pointer_cast<EmptyBody<Cmd, B>>(body) != nullptr; }, 0};
}

template <typename T>
Expect isA(const char* name, size_t defaultLength)
{
    // dynamic_pointer_cast also accepts subclasses of T, so this checks "is a T", not "is exactly
    // a T".
    return {Kind::Class, name, [](const BaseBodyPtr& body) { return std::dynamic_pointer_cast<T>(body) != nullptr; },
            defaultLength};
}

// Stringizing the type puts its name in failure messages, e.g. CLASS(FWGotoRequestBody, 1) names
// "FWGotoRequestBody" with length 1.
#define CLASS(T, length) isA<T>(#T, length)

// Default lengths of bodies whose length depends on what they hold beyond the default.
constexpr size_t c_anyLength = static_cast<size_t>(-1);

struct Row {
    // code is unsigned so it can be printed and stored in the set of listed codes.
    unsigned code;
    Expect request;
    Expect response;
};

// Codes of the camera and peripheral bodies, of the configuration-memory and
// firmware-transfer bodies, and the frame's own "Empty" and "none" codes.
std::vector<Row> bodyTable()
{
    // Some rows share classes across codes or directions: EchoBody serves both directions with
    // length 0, and ConfigControlExt answers with ConfigControlResponseBody. ReservedBodyType has
    // no body either way, while ErrorBodyType, Disconnect and UnlockSpecialCommands are empty both
    // ways. The V2 classes are built by the V1 factory too, and check requires version 1 from
    // them.
    return {
        {GetCameraInfo, empty<GetCameraInfo>(), CLASS(GetCameraInfoResponseBody, 10)},
        {GetCameraStatus, empty<GetCameraStatus>(), CLASS(GetCameraStatusResponseBody, 12)},
        {ShutterControl, CLASS(ShutterControlRequestBody, 1), empty<ShutterControl>()},
        {SetCooler, CLASS(SetCoolerRequestBody, 3), empty<SetCooler>()},
        {SetFanSpeed, CLASS(SetFanSpeedRequestBody, 1), empty<SetFanSpeed>()},
        {SetNetwork, CLASS(SetNetworkRequestBody, 99), empty<SetNetwork>()},
        {GetNetwork, empty<GetNetwork>(), CLASS(GetNetworkResponseBody, 99)},
        {FWInit, empty<FWInit>(), CLASS(FWInitResponseBody, 1)},
        {FWGetStatus, empty<FWGetStatus>(), CLASS(FWGetStatusResponseBody, 1)},
        {FWGoto, CLASS(FWGotoRequestBody, 1), empty<FWGoto>()},
        {AOInit, empty<AOInit>(), CLASS(AOInitResponseBody, 1)},
        {AOGetStatus, empty<AOGetStatus>(), CLASS(AOGetStatusResponseBody, 1)},
        {AOGoto, CLASS(AOGotoRequestBody, 4), empty<AOGoto>()},
        {PulseGuide, CLASS(PulseGuideRequestBody, 6), empty<PulseGuide>()},
        {EchoRequest, CLASS(EchoBody, 0), CLASS(EchoBody, 0)},
        {ConfigControl, CLASS(ConfigControlRequestBody, 2), CLASS(ConfigControlResponseBody, 1)},
        {ConfigDataUpload, CLASS(ConfigDataUploadRequestBody, 5), empty<ConfigDataUpload>()},
        {ConfigDataDownload, CLASS(ConfigDataDownloadRequestBody, 5), CLASS(ConfigDataDownloadResponseBody, 104)},
        {ReadMemoryWord, CLASS(ReadMemoryWordRequestBody, 1), CLASS(ReadMemoryWordResponseBody, 2)},
        {WriteMemoryWord, CLASS(WriteMemoryWordRequestBody, 3), empty<WriteMemoryWord>()},
        {ReadMemoryConfig, empty<ReadMemoryConfig>(), CLASS(ReadMemoryConfigResponseBody, 62)},
        {WriteMemoryConfig, CLASS(WriteMemoryConfigRequestBody, 62), empty<WriteMemoryConfig>()},
        {ReservedBodyType, none(), none()},
        {ErrorBodyType, empty<ErrorBodyType>(), empty<ErrorBodyType>()},
        {GetCameraCapability, CLASS(GetCameraCapabilityRequestBody, 1), CLASS(GetCameraCapabilityResponseBody, 3)},
        {GetCameraOption, CLASS(GetCameraOptionRequestBody, 1), CLASS(GetCameraOptionResponseBody, 3)},
        {SetCameraOption, CLASS(SetCameraOptionRequestBody, 3), CLASS(SetCameraOptionResponseBody, 3)},
        {GetPeripheralInfo, empty<GetPeripheralInfo>(), CLASS(GetPeripheralInfoResponseBody, 8)},
        {GetCoolerState, empty<GetCoolerState>(), CLASS(GetCoolerStateResponseBody, 5)},
        {BulkUpload, CLASS(V2::BulkUploadRequestBody, 8), empty<BulkUpload>()},
        {ConfigControlExt, CLASS(V2::ConfigControlExtRequestBody, 5), CLASS(ConfigControlResponseBody, 1)},
        {ConfigDataDownloadExt, CLASS(V2::ConfigDataDownloadExtRequestBody, 8),
         CLASS(V2::ConfigDataDownloadExtResponseBody, 5)},
        {GetNetworkConfig, none(), none()},
        // Sent as a fixed-layout frame, without a body class.
        {SetNetworkConfig, none(), none()},
        {SyncClock, none(), none()},
        {GetCameraCapabilities, none(), none()},
        {Disconnect, empty<Disconnect>(), empty<Disconnect>()},
        {SetSerialNumber, CLASS(SetSerialNumberRequestBody, 4), empty<SetSerialNumber>()},
        {UnlockSpecialCommands, empty<UnlockSpecialCommands>(), empty<UnlockSpecialCommands>()},
    };
}

// Codes of the sensor and image-transfer bodies.
std::vector<Row> sensorBodyTable()
{
    // GetSensorCalibration's request reuses GetSensorSettingsRequestBody, and PacketRequestExt
    // answers with GetPacketsResponseBody. Variable-size image bodies use c_anyLength, so only
    // their class, type, SOH type and version are checked.
    return {
        {GetSensorInfo, empty<GetSensorInfo>(), CLASS(GetSensorInfoResponseBody, 30)},
        {GetSensorSettings, CLASS(GetSensorSettingsRequestBody, 1), CLASS(GetSensorSettingsResponseBody, 3)},
        {SetSensorSettings, CLASS(SetSensorSettingsRequestBody, 3), CLASS(SetSensorSettingsResponseBody, 3)},
        {GetSensorCalibration, CLASS(GetSensorSettingsRequestBody, 1),
         CLASS(GetSensorCalibrationResponseBody, 18)},
        {SetSensorCalibration, CLASS(SetSensorCalibrationRequestBody, 19), empty<SetSensorCalibration>()},
        {GetSubframe, empty<GetSubframe>(), CLASS(GetSubframeResponseBody, 10)},
        {SetSubframe, CLASS(V1::SetSubframeRequestBody, 10), empty<SetSubframe>()},
        {StartExposure, CLASS(StartExposureRequestBody, 6), empty<StartExposure>()},
        {AbortExposure, empty<AbortExposure>(), empty<AbortExposure>()},
        {StartDownload, empty<StartDownload>(), CLASS(StartDownloadResponseBody, c_anyLength)},
        {PacketRequest, CLASS(GetPacketsRequestBody, 1002), CLASS(GetPacketsResponseBody, c_anyLength)},
        {GetFrameRequest, none(), CLASS(GetFrameResponseBody, c_anyLength)},
        {GetHiddenSensorSetting, CLASS(GetSensorCalibrationByKeyRequestBody, 2),
         CLASS(GetSensorCalibrationByKeyResponseBody, 6)},
        {SetHiddenSensorSetting, CLASS(SetSensorCalibrationByKeyRequestBody, 6),
         CLASS(SetSensorCalibrationByKeyResponseBody, 6)},
        {SetSubframeExt, CLASS(V2::SetSubframeRequestBody, 16), CLASS(V2::SetSubframeResponseBody, 4)},
        {PacketRequestExt, CLASS(V2::PacketRequestExtRequestBody, c_anyLength),
         CLASS(GetPacketsResponseBody, c_anyLength)},
        // Sent as a fixed-layout frame, without a body class.
        {SetImageChannels, none(), none()},
        {GetImageMetadata, empty<GetImageMetadata>(), CLASS(GetImageMetadataResponseBody, c_anyLength)},
    };
}

// Checks one direction.
void check(const Expect& expect, const BaseBodyPtr& body, unsigned code)
{
    // Kind::None only needs a null body; Empty and Class share the checks below.
    switch (expect.kind) {
    case Kind::None:
        EXPECT_EQ(body, nullptr);
        return;
    case Kind::Empty:
    case Kind::Class:
        break;
    }
    // A missing body fails once and returns, so the checks below never touch a null pointer.
    if (!body) {
        ADD_FAILURE() << "no body, expected " << expect.name;
        return;
    }
    EXPECT_TRUE(expect.isClass(body)) << "expected " << expect.name;
    // Each body reports the code it was made for, the Cmd SOH type and protocol version 1.
    EXPECT_EQ(body->getBodyType(), static_cast<BodyType>(code));
    EXPECT_EQ(body->getSohType(), Cmd);
    EXPECT_EQ(body->getProtocolVersion(), 1u);
    // Length is checked two ways, as the reported length and as the real buffer's length. A body
    // with no buffer counts as 0, which is what empty bodies expect.
    if (expect.defaultLength != c_anyLength) {
        EXPECT_EQ(body->getBufferLength(), expect.defaultLength);
        const IOBufferPtr bytes = body->getBuffer();
        EXPECT_EQ(bytes ? bytes->length : 0, expect.defaultLength);
    }
}

void checkTable(const std::vector<Row>& rows)
{
    // One factory serves every row, and the nested SCOPED_TRACEs label each failure with the code,
    // its name and the direction.
    const V1BodyFactory factory;
    for (const Row& row : rows) {
        SCOPED_TRACE("code " + std::to_string(row.code) + " " +
                     Reflections::messageBodyToString(static_cast<BodyType>(row.code)));
        const auto type = static_cast<BodyType>(row.code);
        {
            SCOPED_TRACE("request");
            check(row.request, factory.generateBody(V1Request, type), row.code);
        }
        {
            SCOPED_TRACE("response");
            check(row.response, factory.generateBody(V1Response, type), row.code);
        }
    }
}

} // namespace

TEST(BodyFactoryTable, CameraAndConfigurationCodes)
{
    checkTable(bodyTable());
}

TEST(BodyFactoryTable, SensorAndImageTransferCodes)
{
    checkTable(sensorBodyTable());
}

// The two tables hold exactly the codes of the body table; every other code has no
// body in either direction.
TEST(BodyFactoryTable, EveryOtherCodeHasNoBody)
{
    // insert returns false in .second for a code already seen, so a code listed in both tables, or
    // twice in one, is reported.
    std::set<unsigned> listed;
    for (const std::vector<Row>& table : {bodyTable(), sensorBodyTable()})
        for (const Row& row : table)
            EXPECT_TRUE(listed.insert(row.code).second) << "code " << row.code << " listed twice";

    // Every code below LastBodyType must be listed, plus SetSerialNumber and UnlockSpecialCommands
    // added on their own, so the comparison holds wherever those two fall.
    std::set<unsigned> expected;
    for (unsigned code = 0; code < LastBodyType; ++code)
        expected.insert(code);
    expected.insert(SetSerialNumber);
    expected.insert(UnlockSpecialCommands);
    EXPECT_EQ(listed, expected);

    const V1BodyFactory factory;
    // The loop runs over all 256 byte values; with an unsigned counter, "<= 255" ends after 255.
    // Each unlisted code must give null in both directions.
    for (unsigned code = 0; code <= 255; ++code) {
        if (listed.count(code))
            continue;
        SCOPED_TRACE(code);
        EXPECT_EQ(factory.generateBody(V1Request, static_cast<BodyType>(code)), nullptr);
        EXPECT_EQ(factory.generateBody(V1Response, static_cast<BodyType>(code)), nullptr);
    }
}
