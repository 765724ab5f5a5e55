/*
 * Checks the camera-side V1 message bodies against fixed byte layouts and log texts. A shared
 * table of golden cases goes through the goldenbodies helpers in two ways: setters to hex, then
 * hex back through parsing. Other tests cover defaults, unknown codes, the scaled status fields,
 * cooler setpoint rounding, network text and flag handling, peripheral record counts, echo length,
 * the packed network config record, the factory mapping and whole frames. Data goes from setters
 * to getBuffer and toHex, and from fromHex into the parsing constructor or setBuffer, then into
 * the getters and getMessageDataString.
 */
#include "protocol/bodies/camera/AOGetStatusResponseBody.h"
#include "protocol/BodyFactory.h"
#include "protocol/V1Message.h"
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
#include "protocol/bodies/camera/TNetworkConfigBody.h"
#include "base/WireConversions.h"
#include "unit/protocol/GoldenBodies.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

using namespace kv;
using namespace kv::V1;
using hexbytes::fromHex;
using hexbytes::toHex;
using namespace goldenbodies;

namespace {

// Text bytes as hex, zero-filled to width.
std::string textHex(const std::string& text, size_t width)
{
    // resize pads with NUL bytes up to width, or cuts a longer text to width; textHex("KVNet", 32)
    // gives five text bytes followed by 27 "00" bytes.
    std::string padded = text;
    padded.resize(width, '\0');
    return toHex(IOBuffer::newBuffer(padded.data(), padded.size()));
}


// Each entry holds the case name, the body code, a builder that fills a body through its setters,
// a default and a parsing factory, the expected hex, the expected log text and a final flag. Only
// Echo and GetPeripheralInfoResponse, whose lengths vary with their content, have the flag false.
// Both golden tests call this separately, so each one works on its own fresh bodies.
std::vector<GoldenCase> goldenCases()
{
    // The network bodies carry a 32-byte SSID field and a 64-byte password field, both
    // zero-filled. The two network cases below share these strings.
    const std::string ssid = textHex("KVNet", 32);
    const std::string password = textHex("secret12", 64);
    return {
        {"GetCameraInfoResponse", GetCameraInfo,
         filledBody<GetCameraInfoResponseBody>([](auto& b) {
             // Expected layout "00 78 56 34 12 15 00 03 00 02": the variant byte (00 for Brisa),
             // then the serial as four little-endian bytes (0x12345678, logged as 305419896), then
             // firmware 21 (0x15) and wifi revision 3 as two bytes each, then the sensor count as
             // the last byte.
             b.setCameraVariant(ICamera::Brisa);
             b.setSerialNumber(0x12345678);
             b.setFirmwareRevision(21);
             b.setWifiFirmwareRevision(3);
             b.setSensorCount(2);
         }),
         defaultBody<GetCameraInfoResponseBody>(), parsedBody<GetCameraInfoResponseBody>(),
         "00 78 56 34 12 15 00 03 00 02",
         "Response Data | ModelNumber: Brisa | Serial Number: 305419896 | Firmware Revision: 21 | "
         "Wifi FIrmware Revision: 3 | Sensor Count: 2",
         true},
        {"GetCameraStatusResponse", GetCameraStatus,
         filledBody<GetCameraStatusResponseBody>([](auto& b) {
             // Traced against the hex: state bytes 05 and 00, then 2500 hundredths (c4 09) for
             // 25.0, then ff for 100 % power after conversion. Heatsink -496 (10 fe) gives -4.96,
             // voltage 878 counts (6e 03) gives 11.9953, then pulse guide 00, flag 00 and shutter
             // 01.
             b.setMainSensorState(ISensor::Exposing);
             b.setExtSensorState(ISensor::Idle);
             b.setSensorTemperature(25.0f);
             b.setCoolerPower(100.0f);
             b.setHeatSinkTemperature(-4.96f);
             // Written as the value that 878 counts decodes to, 13.99 * 878 / 1024, so encoding
             // must give 878 back exactly.
             b.setInputVoltage(13.99f * 878.0f / 1024.0f);
             b.setPulseGuideStatus(0);
             b.setFlag(0);
             b.setShutterStatus(ShutterOpen);
         }),
         defaultBody<GetCameraStatusResponseBody>(), parsedBody<GetCameraStatusResponseBody>(),
         "05 00 c4 09 ff 10 fe 6e 03 00 00 01",
         "Response Data | Main sensor state: Exposing | External sensor state: Idle | Sensor temp: 25 | "
         "Cooler power: 100 | Heatsink Temp: -4.96 | Input voltage: 11.9953 | Pulse guide status: 0 | "
         "Flag: 0 | Shutter status: ShutterOpen",
         true},
        {"GetCameraCapabilityRequest", GetCameraCapability,
         filledBody<GetCameraCapabilityRequestBody>(
             [](auto& b) { b.setKey(ICamera::eSupportsPrecisionCoolerPower); }),
         defaultBody<GetCameraCapabilityRequestBody>(), parsedBody<GetCameraCapabilityRequestBody>(), "0d",
         "Request Data | Capability: eSupportsPrecisionCoolerPower", true},
        {"GetCameraCapabilityResponse", GetCameraCapability,
         filledBody<GetCameraCapabilityResponseBody>([](auto& b) {
             // Key 0x13 is followed by the enabled value in two little-endian bytes, 01 00.
             b.setKey(ICamera::eSupportsPeripheralInfo);
             b.setValue(true);
         }),
         defaultBody<GetCameraCapabilityResponseBody>(), parsedBody<GetCameraCapabilityResponseBody>(),
         "13 01 00", "Response Data | Capability: eSupportsPeripheralInfo | Enabled: Yes", true},
        {"GetCameraOptionRequest", GetCameraOption,
         filledBody<GetCameraOptionRequestBody>(
             [](auto& b) { b.setKey(Factory::IFactoryCamera::eCameraOptionsOEMFlags); }),
         defaultBody<GetCameraOptionRequestBody>(), parsedBody<GetCameraOptionRequestBody>(), "01",
         "Request Data | Option: eCameraOptionsOEMFlags", true},
        {"GetCameraOptionResponse", GetCameraOption,
         filledBody<GetCameraOptionResponseBody>([](auto& b) {
             b.setKey(Factory::IFactoryCamera::eCameraOptionHasShutter);
             // The value is a signed 16-bit number: -2 is written as fe ff.
             b.setValue(-2);
         }),
         defaultBody<GetCameraOptionResponseBody>(), parsedBody<GetCameraOptionResponseBody>(), "00 fe ff",
         "Response Data | Option: eCameraOptionHasShutter | Value : -2", true},
        {"SetCameraOptionRequest", SetCameraOption,
         filledBody<SetCameraOptionRequestBody>([](auto& b) {
             b.setKey(Factory::IFactoryCamera::eCameraOptionsOEMFlags);
             // 0x1234 goes out little-endian as 34 12 and is logged in decimal as 4660.
             b.setValue(0x1234);
         }),
         defaultBody<SetCameraOptionRequestBody>(), parsedBody<SetCameraOptionRequestBody>(), "01 34 12",
         "Request Data | Option: eCameraOptionsOEMFlags | Value : 4660", true},
        {"SetCameraOptionResponse", SetCameraOption,
         filledBody<SetCameraOptionResponseBody>([](auto& b) {
             // Key 03 has no name in this body's log table, so the Option text comes out empty.
             b.setKey(Factory::IFactoryCamera::eCameraOptionPlatform);
             b.setValue(1);
         }),
         defaultBody<SetCameraOptionResponseBody>(), parsedBody<SetCameraOptionResponseBody>(), "03 01 00",
         "Response Data | Option:  | Value : 1", true},
        {"SetCoolerRequest", SetCooler,
         filledBody<SetCoolerRequestBody>([](auto& b) {
             b.setIsEnabled(true);
             // The setpoint is stored as hundredths, rounded: -10.005 becomes -1001 (0xfc17, bytes
             // 17 fc) and is logged as -10.01.
             b.setSetpoint(-10.005f);
         }),
         defaultBody<SetCoolerRequestBody>(), parsedBody<SetCoolerRequestBody>(), "01 17 fc",
         "Request Data | Cooler Enabled: Yes | Setpoint: -10.01", true},
        {"GetCoolerStateResponse", GetCoolerState,
         filledBody<GetCoolerStateResponseBody>([](auto& b) {
             // One enabled byte, then the setpoint as a 4-byte little-endian IEEE float. -20.5 is
             // 0xC1A40000, so the bytes are 00 00 a4 c1. This log has no "Response Data" prefix.
             b.setEnabled(true);
             b.setSetpoint(-20.5f);
         }),
         defaultBody<GetCoolerStateResponseBody>(), parsedBody<GetCoolerStateResponseBody>(), "01 00 00 a4 c1",
         "Enabled: 1, Setpoint: -20.5", true},
        {"SetFanSpeedRequest", SetFanSpeed,
         filledBody<SetFanSpeedRequestBody>([](auto& b) { b.setFanSpeed(200); }),
         defaultBody<SetFanSpeedRequestBody>(), parsedBody<SetFanSpeedRequestBody>(), "c8",
         "Request Data | Fan Speed: 200", true},
        {"ShutterControlRequest", ShutterControl,
         filledBody<ShutterControlRequestBody>([](auto& b) { b.setAction(CloseShutter); }),
         defaultBody<ShutterControlRequestBody>(), parsedBody<ShutterControlRequestBody>(), "02",
         "Request Data | Shutter Action: 2", true},
        {"SetNetworkRequest", SetNetwork,
         filledBody<SetNetworkRequestBody>([](auto& b) {
             // The flag byte 0x44 holds mode 4 (WPA2) in bits 0-3 and the USA/Canada bit 6. It is
             // followed by the SSID length 5, the password length 8 and the two fixed text fields.
             b.setSsid("KVNet");
             b.setPassword("secret12");
             b.setNetworkMode(WPA2);
             b.setUsaCanadaMode(true);
             b.setHexPassword(false);
         }),
         defaultBody<SetNetworkRequestBody>(), parsedBody<SetNetworkRequestBody>(),
         "44 05 08 " + ssid + " " + password,
         "Request Data | SSID: KVNet | Password: secret12 | Network Mode: WPA2 | USA/Canada Mode: Yes | "
         "Hex Password: No",
         true},
        {"GetNetworkResponse", GetNetwork,
         filledBody<GetNetworkResponseBody>([](auto& b) {
             // The flag byte 0x82 holds mode 2 (WEP) plus the hex-password bit 7. Bit 6 is clear,
             // so the log reads USA/Canada Mode: No.
             b.setSsid("KVNet");
             b.setPassword("secret12");
             b.setNetworkMode(WEP);
             b.setHexPassword(true);
         }),
         defaultBody<GetNetworkResponseBody>(), parsedBody<GetNetworkResponseBody>(),
         "82 05 08 " + ssid + " " + password,
         "Response Data | SSID: KVNet | Password: secret12 | Network Mode: WEP | USA/Canada Mode: No | "
         "Hex Password: Yes",
         true},
        {"FWGotoRequest", FWGoto, filledBody<FWGotoRequestBody>([](auto& b) { b.setPosition(3); }),
         defaultBody<FWGotoRequestBody>(), parsedBody<FWGotoRequestBody>(), "03",
         "Request Data | New FW Position: 3", true},
        {"FWInitResponse", FWInit, filledBody<FWInitResponseBody>([](auto& b) { b.setModel(0xAB); }),
         defaultBody<FWInitResponseBody>(), parsedBody<FWInitResponseBody>(), "ab",
         "Response Data | Filter Wheel HW Model ID: 0xAB", true},
        {"FWGetStatusResponse", FWGetStatus,
         filledBody<FWGetStatusResponseBody>([](auto& b) { b.setStatus(IFW::FWBusy); }),
         defaultBody<FWGetStatusResponseBody>(), parsedBody<FWGetStatusResponseBody>(), "01",
         "Response Data | Filter Wheel Status: FWBusy", true},
        {"AOGotoRequest", AOGoto,
         filledBody<AOGotoRequestBody>([](auto& b) {
             // Tip and tilt take two little-endian bytes each: 2303 is 0x08ff and 65535 is 0xffff.
             b.setTip(2303);
             b.setTilt(65535);
         }),
         defaultBody<AOGotoRequestBody>(), parsedBody<AOGotoRequestBody>(), "ff 08 ff ff",
         "Request Data | Tip: 2303 | Tilt: 65535", true},
        {"AOInitResponse", AOInit, filledBody<AOInitResponseBody>([](auto& b) { b.setModel(IAO::TTX); }),
         defaultBody<AOInitResponseBody>(), parsedBody<AOInitResponseBody>(), "02",
         "Response Data | AO Model: TTX", true},
        {"AOGetStatusResponse", AOGetStatus,
         filledBody<AOGetStatusResponseBody>([](auto& b) { b.setStatus(IAO::Error); }),
         defaultBody<AOGetStatusResponseBody>(), parsedBody<AOGetStatusResponseBody>(), "02",
         "Response Data | AO Status: AOError", true},
        {"PulseGuideRequest", PulseGuide,
         filledBody<PulseGuideRequestBody>([](auto& b) {
             // Direction byte 03 for West, then 1500 (0x05dc) in four little-endian bytes, then
             // the abort byte 01.
             b.setGuideDirection(West);
             b.setGuideDuration(1500);
             b.setAbort(true);
         }),
         defaultBody<PulseGuideRequestBody>(), parsedBody<PulseGuideRequestBody>(), "03 dc 05 00 00 01",
         "Request Data | Direction: WEST | Duration: 1500 | Abort: Yes", true},
        {"Echo", EchoRequest, [] { return std::make_shared<EchoBody>("hi!", 3); }, defaultBody<EchoBody>(),
         parsedBody<EchoBody>(), "68 69 21", "No Data", false},
        {"GetPeripheralInfoResponse", GetPeripheralInfo,
         filledBody<GetPeripheralInfoResponseBody>([](auto& b) {
             // Version and record count are 4-byte little-endian words. Each record is three
             // 4-byte words for type, model and address, so two records make 8 + 24 = 32 bytes.
             b.setVersion(1);
             b.setPeripheralInfoList({{PeripheralType::FilterWheel, 5, 0}, {PeripheralType::AdaptiveOptics, 2, 1}});
         }),
         defaultBody<GetPeripheralInfoResponseBody>(), parsedBody<GetPeripheralInfoResponseBody>(),
         "01 00 00 00 02 00 00 00 00 00 00 00 05 00 00 00 00 00 00 00 02 00 00 00 02 00 00 00 01 00 00 00",
         "Response Data | Body Version: 1 | Peripherals: 2 | Peripheral 0.type: Filter Wheel, Peripheral "
         "0.model: 5, Peripheral 0.address:0 | Peripheral 1.type: Adaptive Optics, Peripheral 1.model: 2, "
         "Peripheral 1.address:1",
         false},
    };
}

} // namespace

// Every body: setters to golden bytes, golden bytes back through the parsing
// constructor and through setBuffer of a fresh body, and the log text both ways.
TEST(CameraBodies, GoldenBytesBothWays)
{
    // Each case is checked both ways: setters to bytes, and bytes back through parsing.
    goldenbodies::expectGoldenBothWays(goldenCases());
}

// A fixed-layout body given fewer bytes than its layout parses nothing; a null
// buffer changes nothing; bytes after the layout are ignored.
TEST(CameraBodies, FixedLayoutBadLengths)
{
    // Only cases flagged true are fixed-layout bodies; the helper decides what it does with the
    // other two.
    goldenbodies::expectFixedLayoutBadLengths(goldenCases());
}

// Default-constructed bodies: most code fields start at 0xff, while numbers, counts and texts
// start at zero.
TEST(CameraBodies, Defaults)
{
    // The network bodies default to three zero bytes plus 96 zero bytes of text. The peripheral
    // body defaults to version 0 and count 0 with no records.
    expectDefaults({
        {"GetCameraInfoResponse", defaultBody<GetCameraInfoResponseBody>(), "00 00 00 00 00 00 00 00 00 00"},
        {"GetCameraStatusResponse", defaultBody<GetCameraStatusResponseBody>(), "ff ff 00 00 00 00 00 00 00 00 00 ff"},
        {"GetCameraCapabilityRequest", defaultBody<GetCameraCapabilityRequestBody>(), "ff"},
        {"GetCameraCapabilityResponse", defaultBody<GetCameraCapabilityResponseBody>(), "ff 00 00"},
        {"GetCameraOptionRequest", defaultBody<GetCameraOptionRequestBody>(), "ff"},
        {"GetCameraOptionResponse", defaultBody<GetCameraOptionResponseBody>(), "ff 00 00"},
        {"SetCameraOptionRequest", defaultBody<SetCameraOptionRequestBody>(), "ff 00 00"},
        {"SetCameraOptionResponse", defaultBody<SetCameraOptionResponseBody>(), "ff 00 00"},
        {"SetCoolerRequest", defaultBody<SetCoolerRequestBody>(), "00 00 00"},
        {"GetCoolerStateResponse", defaultBody<GetCoolerStateResponseBody>(), "00 00 00 00 00"},
        {"SetFanSpeedRequest", defaultBody<SetFanSpeedRequestBody>(), "00"},
        {"ShutterControlRequest", defaultBody<ShutterControlRequestBody>(), "00"},
        {"SetNetworkRequest", defaultBody<SetNetworkRequestBody>(), "00 00 00 " + textHex("", 96)},
        {"GetNetworkResponse", defaultBody<GetNetworkResponseBody>(), "00 00 00 " + textHex("", 96)},
        {"FWGotoRequest", defaultBody<FWGotoRequestBody>(), "00"},
        {"FWInitResponse", defaultBody<FWInitResponseBody>(), "ff"},
        {"FWGetStatusResponse", defaultBody<FWGetStatusResponseBody>(), "00"},
        {"AOGotoRequest", defaultBody<AOGotoRequestBody>(), "00 00 00 00"},
        {"AOInitResponse", defaultBody<AOInitResponseBody>(), "ff"},
        {"AOGetStatusResponse", defaultBody<AOGetStatusResponseBody>(), "00"},
        {"PulseGuideRequest", defaultBody<PulseGuideRequestBody>(), "00 00 00 00 00 00"},
        {"GetPeripheralInfoResponse", defaultBody<GetPeripheralInfoResponseBody>(), "00 00 00 00 00 00 00 00"},
    });
}

// Codes are stored as received and render with the fallback names.
TEST(CameraBodies, UnknownCodesKeepTheirValueAndFallBackInTheLog)
{
    // Each case parses one payload, then compares its log text and its reserialised bytes.
    struct Case {
        const char* name;
        BodyParser parse;
        std::string hex;
        std::string log;
        std::string reserialised = "";  // when not the input: flags travel back as 0 or 1
    };
    // Status case: main 0a and external c8 are not sensor states. Cooler ff converts to 100, pulse
    // guide 03 and flag 0x80 (128) pass through as numbers, and shutter 07 falls back to
    // ShutterUninitialized.
    const std::vector<Case> cases = {
        {"camera model", parsedBody<GetCameraInfoResponseBody>(), "03 01 00 00 00 02 00 00 00 01",
         "Response Data | ModelNumber: Invalid Camera Model | Serial Number: 1 | Firmware Revision: 2 | "
         "Wifi FIrmware Revision: 0 | Sensor Count: 1"},
        {"sensor and shutter states", parsedBody<GetCameraStatusResponseBody>(),
         "0a c8 00 00 ff 00 00 00 00 03 80 07",
         "Response Data | Main sensor state: InvalidSensorState | External sensor state: InvalidSensorState | "
         "Sensor temp: 0 | Cooler power: 100 | Heatsink Temp: 0 | Input voltage: 0 | Pulse guide status: 3 | "
         "Flag: 128 | Shutter status: ShutterUninitialized"},
        {"capability", parsedBody<GetCameraCapabilityResponseBody>(), "14 00 01",
         "Response Data | Capability:  | Enabled: Yes", "14 01 00"},
        {"option", parsedBody<GetCameraOptionRequestBody>(), "02", "Request Data | Option: "},
        {"network mode", parsedBody<GetNetworkResponseBody>(), "35 00 00 " + textHex("", 96),
         "Response Data | SSID:  | Password:  | Network Mode:  | USA/Canada Mode: No | Hex Password: No"},
        {"guide direction", parsedBody<PulseGuideRequestBody>(), "04 00 00 00 00 07",
         "Request Data | Direction: Invalid direction | Duration: 0 | Abort: Yes", "04 00 00 00 00 01"},
        {"filter wheel status", parsedBody<FWGetStatusResponseBody>(), "03",
         "Response Data | Filter Wheel Status: InvalidFWStatus"},
        {"filter wheel 255", parsedBody<FWGetStatusResponseBody>(), "ff",
         "Response Data | Filter Wheel Status: InvalidFWStatus"},
        {"filter wheel model", parsedBody<FWInitResponseBody>(), "05", "Response Data | Filter Wheel HW Model ID: 0x5"},
        {"AO model", parsedBody<AOInitResponseBody>(), "05", "Response Data | AO Model: InvalidAOModel"},
        {"AO model 0", parsedBody<AOInitResponseBody>(), "00", "Response Data | AO Model: UnknownAOModel"},
        {"AO status", parsedBody<AOGetStatusResponseBody>(), "ff", "Response Data | AO Status: InvalidAOStatus"},
        {"peripheral type", parsedBody<GetPeripheralInfoResponseBody>(),
         "02 00 00 00 01 00 00 00 07 00 00 00 09 00 00 00 03 00 00 00",
         "Response Data | Body Version: 2 | Peripherals: 1 | Peripheral 0.type: Unknown Type, Peripheral "
         "0.model: 9, Peripheral 0.address:3"},
    };
    // SCOPED_TRACE labels any failure with the case name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The parser builds the body straight from the bytes. An unknown code is kept as received,
        // so writing it back reproduces the input except where a reserialised form is given.
        const BaseBodyPtr body = c.parse(fromHex(c.hex));
        EXPECT_EQ(body->getMessageDataString(), c.log);
        // The capability value 00 01 is nonzero, so it reads as Yes and is written back as 01 00.
        // The abort byte 07 likewise comes back as 01.
        EXPECT_EQ(toHex(body->getBuffer()), c.reserialised.empty() ? c.hex : c.reserialised);
    }
}

// Same payload as the golden status case, checked field by field through the getters instead of
// through the log text.
TEST(CameraStatusBody, DecodesTheDocumentedPayload)
{
    const GetCameraStatusResponseBody body(fromHex("05 00 C4 09 FF 10 FE 6E 03 00 00 01"));
    EXPECT_EQ(body.getMainSensorState(), ISensor::Exposing);
    EXPECT_EQ(body.getExtSensorState(), ISensor::Idle);
    EXPECT_FLOAT_EQ(body.getSensorTemperature(), 25.0f);
    EXPECT_FLOAT_EQ(body.getCoolerPower(), 100.0f);
    EXPECT_FLOAT_EQ(body.getHeatSinkTemperature(), -4.96f);
    // The near check pins the decoded voltage to 11.995 V within a millivolt.
    EXPECT_FLOAT_EQ(body.getInputVoltage(), 13.99f * 878.0f / 1024.0f);
    EXPECT_NEAR(body.getInputVoltage(), 11.995f, 0.001f);
    EXPECT_EQ(body.getPulseGuideStatus(), 0);
    EXPECT_EQ(body.getFlag(), 0);
    EXPECT_EQ(body.getShutterStatus(), ShutterOpen);
    // A body parsed without an explicit flag converts the cooler power code.
    EXPECT_TRUE(body.getConvertCoolerPower());
}

TEST(CameraStatusBody, CoolerPowerWithAndWithoutConversion)
{
    struct Case {
        std::string code;
        bool convert;
        float power;
    };
    // With conversion, ff is 100 % and 01 is 4080 / 294.8, about 13.84 %. Without conversion the
    // code is the value: ff is 255 and 40 is 64.
    const std::vector<Case> cases = {
        {"ff", true, 100.0f},
        {"01", true, 4080.0f / 294.8f},
        // The lowest code is a cooler drawing no power, not the 13.8 % the curve starts at.
        {"00", true, 0.0f},
        {"00", false, 0.0f},
        {"ff", false, 255.0f},
        {"40", false, 64.0f},
    };
    // Both paths must agree: the two-argument constructor, and a default body given the flag
    // before setBuffer so the parse sees it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code + (c.convert ? " converted" : " raw"));
        // The power code is the fifth byte, after the two state bytes and the two-byte sensor
        // temperature.
        const IOBufferPtr payload = fromHex("00 00 00 00 " + c.code + " 00 00 00 00 00 00 00");
        const GetCameraStatusResponseBody constructed(payload, c.convert);
        EXPECT_FLOAT_EQ(constructed.getCoolerPower(), c.power);

        GetCameraStatusResponseBody parsed;
        parsed.setConvertCoolerPower(c.convert);
        parsed.setBuffer(payload);
        EXPECT_FLOAT_EQ(parsed.getCoolerPower(), c.power);
        // Reserialising returns the received code, with or without conversion.
        EXPECT_EQ(toHex(parsed.getBuffer()), toHex(payload));
    }
    // Without a flag argument conversion is on: code 00 gives exactly 0, and code 01 gives the
    // 13.84 % low end of the curve.
    EXPECT_EQ(GetCameraStatusResponseBody(fromHex("00 00 00 00 00 00 00 00 00 00 00 00")).getCoolerPower(), 0.0f);
    EXPECT_NEAR(GetCameraStatusResponseBody(fromHex("00 00 00 00 01 00 00 00 00 00 00 00")).getCoolerPower(), 13.84f,
                0.01f);
}

// Serialising must give back the code that was parsed, for every code of every
// scaled field; truncating the products would lose one count on many of them.
TEST(CameraStatusBody, EncodingInvertsDecodingForEveryCode)
{
    using namespace WireConversions;
    // All 256 power codes must survive decode-then-encode in both modes.
    for (int code = 0; code <= 255; ++code) {
        const auto byte = static_cast<uint8_t>(code);
        ASSERT_EQ(coolerPowerToWire(coolerPowerFromWire(byte, true), true), byte) << code;
        ASSERT_EQ(coolerPowerToWire(coolerPowerFromWire(byte, false), false), byte) << code;
    }
    // All 65536 voltage codes must survive decode-then-encode.
    for (int code = 0; code <= 65535; ++code) {
        const auto word = static_cast<uint16_t>(code);
        ASSERT_EQ(inputVoltageToWire(inputVoltageFromWire(word)), word) << code;
        // code - 32768 runs over the whole int16 range, -32768 to 32767, so every temperature code
        // is covered by the same loop.
        const auto hundredths = static_cast<int16_t>(code - 32768);
        ASSERT_EQ(temperatureToWire(temperatureFromWire(hundredths)), hundredths) << hundredths;
    }
    // 11.995 V is encoded as 878 counts, matching the status payload above.
    EXPECT_EQ(inputVoltageToWire(11.995f), 878);
}

// Values the fields cannot hold saturate; NaN and no power give the lowest code.
TEST(CameraStatusBody, SerialisingSaturatesOutOfRangeValues)
{
    struct Case {
        const char* name;
        float temperature;
        float power;
        bool convert;
        float voltage;
        std::string hex;
    };
    // NaN must give the lowest code in every scaled field: "00 00" for the temperatures and
    // voltage, and 00 for the power.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Layout of each hex string: two state bytes, sensor temperature, power, heatsink temperature,
    // voltage, pulse guide, flag, shutter. 400 °C saturates to 7fff and -400 °C to 8000, while
    // power saturates to ff or 00 and voltage to ffff or 0000.
    const std::vector<Case> cases = {
        {"high", 400.0f, 150.0f, true, 1.0e6f, "ff ff ff 7f ff ff 7f ff ff 00 00 ff"},
        {"low", -400.0f, 0.0f, true, -3.0f, "ff ff 00 80 00 00 80 00 00 00 00 ff"},
        {"negative power", -400.0f, -5.0f, true, -3.0f, "ff ff 00 80 00 00 80 00 00 00 00 ff"},
        {"raw power", 0.0f, 300.0f, false, 0.0f, "ff ff 00 00 ff 00 00 00 00 00 00 ff"},
        {"nan", nan, nan, true, nan, "ff ff 00 00 00 00 00 00 00 00 00 ff"},
        {"infinite", -inf, inf, true, inf, "ff ff 00 80 ff 00 80 ff ff 00 00 ff"},
    };
    // The state and shutter bytes stay ff from the defaults; only the scaled fields vary.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GetCameraStatusResponseBody body;
        body.setConvertCoolerPower(c.convert);
        // Both temperature fields get the same value, so each pattern shows up twice in the hex.
        body.setSensorTemperature(c.temperature);
        body.setHeatSinkTemperature(c.temperature);
        body.setCoolerPower(c.power);
        body.setInputVoltage(c.voltage);
        EXPECT_EQ(toHex(body.getBuffer()), c.hex);
    }
}

TEST(CoolerBodies, SetpointRounding)
{
    struct Case {
        float setpoint;
        int16_t stored;
    };
    // Rounding is to the nearest hundredth, away from zero on the symmetric cases: 12.346 gives
    // 1235 and -12.346 gives -1235, while ±0.004 gives 0. Values beyond the int16 range saturate
    // at 32767 or -32768, and NaN gives 0.
    const std::vector<Case> cases = {
        {-10.005f, -1001}, {0.004f, 0}, {-0.004f, 0}, {25.0f, 2500}, {-25.0f, -2500}, {12.346f, 1235},
        {-12.346f, -1235}, {327.67f, 32767}, {1000.0f, 32767}, {-1000.0f, -32768},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setpoint);
        SetCoolerRequestBody body;
        body.setSetpoint(c.setpoint);
        EXPECT_EQ(body.getRawSetpoint(), c.stored);
        // The getter always returns the stored hundredths divided by 100, not the float that was
        // set.
        EXPECT_FLOAT_EQ(body.getSetpoint(), static_cast<float>(c.stored) / 100.0f);
    }
    SetCoolerRequestBody body;
    body.setSetpoint(-10.005f);
    // The float read back is the rounded setpoint, -10.01, not -10.005.
    EXPECT_FLOAT_EQ(body.getSetpoint(), -10.01f);
}

// The request body cuts texts that are too long to 32 and 64 characters instead of rejecting them.
TEST(NetworkBodies, SetNetworkCutsLongTexts)
{
    const std::string ssid40(40, 'S');
    const std::string password70(70, 'P');
    SetNetworkRequestBody body;
    body.setSsid(ssid40);
    body.setPassword(password70);
    EXPECT_EQ(body.getSsidLength(), 32);
    EXPECT_EQ(body.getPasswordLength(), 64);
    EXPECT_EQ(body.getSsid(), ssid40.substr(0, 32));
    EXPECT_EQ(body.getPassword(), password70.substr(0, 64));
    // The length bytes become 0x20 (32) and 0x40 (64) after the cut.
    EXPECT_EQ(toHex(body.getBuffer()), "00 20 40 " + textHex(ssid40.substr(0, 32), 32) + " " +
                                           textHex(password70.substr(0, 64), 64));

    // A shorter text later clears what the longer one left behind.
    body.setSsid("ab");
    // 9 + 3 * 32 characters cover "00 02 40 " plus all 32 SSID bytes with their separators. The
    // "ab" field must be zero-filled past its two bytes, with no 'S' left over.
    EXPECT_EQ(toHex(body.getBuffer()).substr(0, 9 + 3 * 32),
              "00 02 40 " + textHex("ab", 32) + " ");
}

// The response body throws std::runtime_error for texts that are too long, unlike the request
// body, and the message gives the used and available counts.
TEST(NetworkBodies, GetNetworkRejectsLongTexts)
{
    GetNetworkResponseBody body;
    body.setSsid("keep");
    body.setPassword("kept");
    const std::string ssid33(33, 'x');
    const std::string password65(65, 'y');
    try {
        body.setSsid(ssid33);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid SSID length: '" + ssid33 + "' uses 33/32 available characters.");
    }
    try {
        body.setPassword(password65);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Invalid password length: '" + password65 + "' uses 65/64 available characters.");
    }
    // A rejected setter leaves the earlier texts in place.
    EXPECT_EQ(body.getSsid(), "keep");
    EXPECT_EQ(body.getPassword(), "kept");
    // Exactly 32 and 64 characters are still accepted.
    EXPECT_NO_THROW(body.setSsid(std::string(32, 'x')));
    EXPECT_NO_THROW(body.setPassword(std::string(64, 'y')));
}

// Received lengths above the fields are clamped to 32 and 64 for both bodies.
TEST(NetworkBodies, ReceivedLengthsAboveTheFieldsAreClamped)
{
    // Received lengths c8 (200) and ff (255) exceed the fields.
    const IOBufferPtr payload =
        fromHex("04 c8 ff " + textHex(std::string(32, 'A'), 32) + " " + textHex(std::string(64, 'B'), 64));
    // Both bodies read only the full 32 and 64 bytes and write the lengths back as 0x20 and 0x40.
    const std::string clampedHex =
        "04 20 40 " + textHex(std::string(32, 'A'), 32) + " " + textHex(std::string(64, 'B'), 64);

    const SetNetworkRequestBody request(payload);
    EXPECT_EQ(request.getSsid(), std::string(32, 'A'));
    EXPECT_EQ(request.getPassword(), std::string(64, 'B'));
    EXPECT_EQ(toHex(request.getBuffer()), clampedHex);

    const GetNetworkResponseBody response(payload);
    EXPECT_EQ(response.getSsid(), std::string(32, 'A'));
    EXPECT_EQ(response.getPassword(), std::string(64, 'B'));
    EXPECT_EQ(toHex(response.getBuffer()), clampedHex);
}

// Bits 0-3 mode, bit 6 USA/Canada, bit 7 hexadecimal; setters keep the other bits.
TEST(NetworkBodies, FlagBits)
{
    // 0xf3 holds mode 3 (WPA) in bits 0-3, plus bits 4 and 5, which no setter touches, plus bits 6
    // and 7.
    const std::string rest = " 00 00 " + textHex("", 96);
    SetNetworkRequestBody request(fromHex("f3" + rest));
    GetNetworkResponseBody response(fromHex("f3" + rest));
    EXPECT_EQ(request.getNetworkMode(), WPA);
    EXPECT_TRUE(request.getUsaCanadaMode());
    EXPECT_TRUE(request.getHexPassword());

    request.setNetworkMode(WEP);
    response.setNetworkMode(WEP);
    // Setting WEP (mode 2) replaces only the low nibble: 0xF3 becomes 0xF2.
    EXPECT_EQ(request.getNetworkFlags(), 0xF2);
    EXPECT_EQ(response.getNetworkFlags(), 0xF2);
    request.setUsaCanadaMode(false);
    response.setUsaCanadaMode(false);
    // Clearing bit 6 gives 0xB2, and clearing bit 7 after that gives 0x32. Bits 4 and 5 stay set
    // throughout.
    EXPECT_EQ(request.getNetworkFlags(), 0xB2);
    EXPECT_EQ(response.getNetworkFlags(), 0xB2);
    request.setHexPassword(false);
    response.setHexPassword(false);
    EXPECT_EQ(request.getNetworkFlags(), 0x32);
    EXPECT_EQ(response.getNetworkFlags(), 0x32);
    EXPECT_FALSE(request.getHexPassword());
    EXPECT_FALSE(response.getUsaCanadaMode());
    EXPECT_EQ(toHex(response.getBuffer()), "32" + rest);
}

TEST(PeripheralInfoBody, RecordCounts)
{
    struct Case {
        const char* name;
        std::string hex;
        size_t records;
        std::string reserialised;
    };
    // Records are 12 bytes each. record0 is type 0, model 5, address 0; record1 is type 1, model
    // 2, address 1.
    const std::string record0 = "00 00 00 00 05 00 00 00 00 00 00 00";
    const std::string record1 = "01 00 00 00 02 00 00 00 01 00 00 00";
    // Only whole records that are present and also within the count are kept. Trailing partial
    // bytes are dropped, and reserialising writes the kept count.
    const std::vector<Case> cases = {
        {"none", "03 00 00 00 00 00 00 00", 0, "03 00 00 00 00 00 00 00"},
        {"count above records present", "03 00 00 00 05 00 00 00 " + record0 + " " + record1 + " 01 02 03", 2,
         "03 00 00 00 02 00 00 00 " + record0 + " " + record1},
        {"huge count, no records", "03 00 00 00 ff ff ff ff", 0, "03 00 00 00 00 00 00 00"},
        {"count below records present", "03 00 00 00 01 00 00 00 " + record0 + " " + record1, 1,
         "03 00 00 00 01 00 00 00 " + record0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GetPeripheralInfoResponseBody body;
        // The preset Sensor record shows that setBuffer replaces the list rather than appending to
        // it.
        body.setPeripheralInfoList({{PeripheralType::Sensor, 1, 1}});
        body.setBuffer(fromHex(c.hex));
        EXPECT_EQ(body.getVersion(), 3u);
        EXPECT_EQ(body.getPeripheralList().size(), c.records);
        EXPECT_EQ(toHex(body.getBuffer()), c.reserialised);
        // The reported length matches the reserialised bytes: 8 + 12 per record.
        EXPECT_EQ(body.getBufferLength(), fromHex(c.reserialised)->length);
    }

    const GetPeripheralInfoResponseBody parsed(fromHex("03 00 00 00 02 00 00 00 " + record0 + " " + record1));
    ASSERT_EQ(parsed.getPeripheralList().size(), 2u);
    EXPECT_EQ(parsed.getPeripheralList()[1].type, PeripheralType::Sensor);
    EXPECT_EQ(parsed.getPeripheralList()[1].model, 2u);
    EXPECT_EQ(parsed.getPeripheralList()[1].address, 1u);

    // Without version and count the previous list stays.
    GetPeripheralInfoResponseBody kept(fromHex("03 00 00 00 01 00 00 00 " + record0));
    // Seven bytes are too few for the version and count words, so version 3 and the one record
    // from before remain.
    kept.setBuffer(fromHex("04 00 00 00 00 00 00"));
    EXPECT_EQ(kept.getVersion(), 3u);
    EXPECT_EQ(kept.getPeripheralList().size(), 1u);

    // The map's name for AdaptiveOptics differs from the "Adaptive Optics" text used in the log.
    EXPECT_EQ(GetPeripheralInfoResponseBody::c_peripheralTypeToStringMap.at(PeripheralType::AdaptiveOptics),
              "AdaptiveOptics");
}

TEST(EchoBodyTest, LengthFollowsThePayload)
{
    // An empty echo may return either a null buffer or an empty one; both count as zero length.
    EchoBody empty;
    EXPECT_EQ(empty.getBufferLength(), 0u);
    const IOBufferPtr none = empty.getBuffer();
    EXPECT_TRUE(!none || none->length == 0);
    EXPECT_EQ(empty.getSohType(), Cmd);
    EXPECT_EQ(empty.getBodyType(), EchoRequest);

    // The one-byte length follows whatever payload was given last: 10, then 3.
    EchoBody body(fromHex("01 02 03 04 05 06 07 08 09 0a"));
    EXPECT_EQ(body.getLength(), 10);
    body.setBuffer(fromHex("0b 0c 0d"));
    EXPECT_EQ(body.getLength(), 3);
    EXPECT_EQ(toHex(body.getBuffer()), "0b 0c 0d");

    // More than the one-byte length can count: the first 255 bytes are kept.
    std::string big(300, '\x5a');
    body.setBuffer(IOBuffer::newBuffer(big.data(), big.size()));
    EXPECT_EQ(body.getLength(), 255);
    EXPECT_EQ(body.getBuffer()->length, 255u);

    // A null pointer with a nonzero length yields an empty body, and a null buffer passed to
    // setBuffer empties an existing one.
    EXPECT_EQ(EchoBody(nullptr, 12).getBufferLength(), 0u);
    body.setBuffer(IOBufferPtr());
    EXPECT_EQ(body.getBufferLength(), 0u);
}

TEST(NetworkConfigRecord, PackedLayoutAndZeroInitialised)
{
    // Six MAC bytes, three 4-byte addresses and a 32-byte serial make the 50 bytes with no
    // padding.
    static_assert(sizeof(TNetworkConfigBody) == 50, "packed");
    using Frame = TMessage<TRequestHeader, TNetworkConfigBody, TEmptyPayload>;
    // The body starts at byte 9, after the preamble and the request header.
    static_assert(sizeof(Frame) == 60, "60-byte frame");
    static_assert(offsetof(Frame, body) == 9, "body after preamble and request header");

    // The bytes start as 0x01, so any byte the constructor left unset would show up in the
    // comparison with 50 zeros.
    TNetworkConfigBody config;
    std::string bytes(sizeof(config), '\x01');
    std::memcpy(&bytes[0], &config, sizeof(config));
    EXPECT_EQ(bytes, std::string(50, '\0'));

    const uint8_t mac[6] = {0x00, 0x1b, 0x2c, 0x3d, 0x4e, 0x5f};
    std::memcpy(config.mac, mac, sizeof(mac));
    const uint8_t ip[4] = {192, 168, 1, 20};
    const uint8_t gateway[4] = {192, 168, 1, 1};
    const uint8_t mask[4] = {255, 255, 255, 0};
    std::memcpy(config.deviceIP, ip, 4);
    std::memcpy(config.gateway, gateway, 4);
    std::memcpy(config.subnetMask, mask, 4);
    std::memcpy(config.serial, "KV-123", 6);
    std::memcpy(&bytes[0], &config, sizeof(config));
    EXPECT_EQ(toHex(IOBuffer::newBuffer(bytes.data(), bytes.size())),
              "00 1b 2c 3d 4e 5f c0 a8 01 14 c0 a8 01 01 ff ff ff 00 " + textHex("KV-123", 32));
}

// The factory creates these classes for their codes, in the right direction only.
TEST(CameraBodies, FactoryCreatesTheBodyClasses)
{
    // Each entry lists a code, then the expected request class, then the response class; {} means
    // no body is expected in that direction.
    expectFactoryCreates({
        {GetCameraInfo, {}, isBody<GetCameraInfoResponseBody>()},
        {GetCameraStatus, {}, isBody<GetCameraStatusResponseBody>()},
        {ShutterControl, isBody<ShutterControlRequestBody>(), {}},
        {SetCooler, isBody<SetCoolerRequestBody>(), {}},
        {SetFanSpeed, isBody<SetFanSpeedRequestBody>(), {}},
        {SetNetwork, isBody<SetNetworkRequestBody>(), {}},
        {GetNetwork, {}, isBody<GetNetworkResponseBody>()},
        {FWInit, {}, isBody<FWInitResponseBody>()},
        {FWGetStatus, {}, isBody<FWGetStatusResponseBody>()},
        {FWGoto, isBody<FWGotoRequestBody>(), {}},
        {AOInit, {}, isBody<AOInitResponseBody>()},
        {AOGetStatus, {}, isBody<AOGetStatusResponseBody>()},
        {AOGoto, isBody<AOGotoRequestBody>(), {}},
        {PulseGuide, isBody<PulseGuideRequestBody>(), {}},
        {EchoRequest, isBody<EchoBody>(), isBody<EchoBody>()},
        {GetCameraCapability, isBody<GetCameraCapabilityRequestBody>(), isBody<GetCameraCapabilityResponseBody>()},
        {GetCameraOption, isBody<GetCameraOptionRequestBody>(), isBody<GetCameraOptionResponseBody>()},
        {SetCameraOption, isBody<SetCameraOptionRequestBody>(), isBody<SetCameraOptionResponseBody>()},
        {GetPeripheralInfo, {}, isBody<GetPeripheralInfoResponseBody>()},
        {GetCoolerState, {}, isBody<GetCoolerStateResponseBody>()},
    });
    const V1BodyFactory factory;
    // SetNetworkConfig gets no body from the factory in either direction.
    EXPECT_FALSE(factory.generateRequestBody(SetNetworkConfig));
    EXPECT_FALSE(factory.generateResponseBody(SetNetworkConfig));
}

// Whole frames: a request filled through its typed body, a response parsed into
// the class its header names.
TEST(CameraBodies, FramesCarryTheBodies)
{
    // Getting the typed body of a new request gives a SetCoolerRequestBody that can be filled in
    // place.
    V1RequestMessage request(SetCooler, V1None);
    const auto cooler = request.getTypedBody<SetCoolerRequestBody>();
    ASSERT_TRUE(cooler);
    cooler->setIsEnabled(true);
    cooler->setSetpoint(-10.005f);
    request.updateEndpoint(nullptr, -1);
    // The frame bytes are read after updateEndpoint. The cooler body sits at offset 9, matching
    // the golden bytes 01 17 fc.
    EXPECT_EQ(toHex(request.getBuffer()), "a5 0c 00 00 00 03 00 00 00 01 17 fc");

    V1ResponseMessage response(GetCameraInfo, V1None);
    // The response was built for GetCameraInfo, but these bytes carry the 12-byte status payload
    // after a 10-byte header. The typed body that follows is the status class the header names.
    response.setBuffer(fromHex("a5 06 01 00 00 00 0c 00 00 00 05 00 c4 09 ff 10 fe 6e 03 00 00 01"));
    // validate must accept the frame before its typed body is read.
    EXPECT_TRUE(response.validate());
    const auto status = response.getTypedBody<GetCameraStatusResponseBody>();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->getMainSensorState(), ISensor::Exposing);
    EXPECT_FLOAT_EQ(status->getSensorTemperature(), 25.0f);
    EXPECT_EQ(status->getShutterStatus(), ShutterOpen);
}
