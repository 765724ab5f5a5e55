/*
 * Checks the raw frame layout and the V1 body factory. A packed message template is filled with a
 * preamble, a request header and a body of 0x11 bytes, and the resulting bytes confirm the
 * offsets, the body length field and the trailing byte of two fixed-layout frames. The Reflections
 * name functions are checked for known and out-of-range header, footer and body codes.
 * V1BodyFactory is checked for the header, footer and body classes it creates per direction, for
 * empty bodies, and for the codes it answers with null.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "protocol/BodyFactory.h"
#include "protocol/frame/EmptyBody.h"
#include "protocol/frame/FrameTypes.h"
#include "unit/protocol/HexBytes.h"

using namespace kv;

namespace {

// Stand-ins of the two fixed-layout bodies with their sizes.
#pragma pack(push, 1)
struct TNetworkConfigPayload {
    // 50 bytes, so the header carries body length 0x32 (32 00 00 00).
    uint8_t bytes[50];
};
struct TImageChannelsPayload {
    // 16 bytes, so the header carries body length 0x10.
    uint8_t bytes[16];
};
#pragma pack(pop)

// Builds a whole request frame for a body type and returns its raw bytes, padding included.
template <typename TBody>
kv::IOBufferPtr fixedFrame(BodyType type)
{
    TMessage<TRequestHeader, TBody, TEmptyPayload> message;
    // Zeroing first makes every byte not written below, including the trailing byte after the
    // body, read as 0, which the "pad byte" check relies on.
    std::memset(&message, 0, sizeof message);
    // Four one-byte fields; Cmd and the body type give the leading a5 31 or a5 33, and V1Request
    // and V1None both show as 00.
    message.preamble = {static_cast<uint8_t>(Cmd), static_cast<uint8_t>(type), V1Request, V1None};
    // The request header is one byte followed by a four-byte little-endian body length, which is
    // why 50 appears as 32 00 00 00 at offsets 5 to 8.
    message.header = {0, static_cast<uint32_t>(sizeof(TBody))};
    std::memset(&message.body, 0x11, sizeof(TBody));
    // Copies sizeof message bytes, so the buffer length counts the trailing byte as well.
    return IOBuffer::newBuffer(reinterpret_cast<const char*>(&message), sizeof message);
}

} // namespace

TEST(Protocol, FixedLayoutFrames)
{
    struct Case {
        kv::IOBufferPtr frame;
        size_t length;
        std::string header;
    };
    // Length is 9 head bytes plus the body plus one trailing byte: 9 + 50 + 1 = 60 and 9 + 16 + 1
    // = 26.
    const Case cases[] = {
        {fixedFrame<TNetworkConfigPayload>(SetNetworkConfig), 60, "a5 31 00 00 00 32 00 00 00"},
        {fixedFrame<TImageChannelsPayload>(SetImageChannels), 26, "a5 33 00 00 00 10 00 00 00"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.frame->length, c.length);
        EXPECT_EQ(hexbytes::toHex(c.frame->extract(0, 9)), c.header);
        // Offset 9 is the first body byte and length - 2 the last, both 0x11; length - 1 lies past
        // the body and keeps the 0 from the memset.
        EXPECT_EQ(c.frame->data[9], 0x11);
        EXPECT_EQ(c.frame->data[c.length - 2], 0x11);
        EXPECT_EQ(c.frame->data[c.length - 1], 0) << "pad byte";
    }
}

TEST(Protocol, NamesForLogs)
{
    EXPECT_EQ(Reflections::messageHeaderToString(V1Request), "V1Request");
    EXPECT_EQ(Reflections::messageHeaderToString(V1Response), "V1Response");
    // Codes past the known kinds render a fixed "Invalid..." name rather than failing; for footers
    // that starts at 3.
    EXPECT_EQ(Reflections::messageHeaderToString(2), "InvalidHeader");
    EXPECT_EQ(Reflections::messageFooterToString(V1None), "V1None");
    EXPECT_EQ(Reflections::messageFooterToString(V1SeqCrc16), "V1SeqCrc16");
    EXPECT_EQ(Reflections::messageFooterToString(V1CRC8), "V1CRC8");
    EXPECT_EQ(Reflections::messageFooterToString(3), "InvalidFooter");

    struct Case {
        uint32_t code;
        const char* name;
    };
    // Named codes such as 33, 37 and 81 sit beside unnamed ones such as 55, 80 and 159, and every
    // unnamed one renders as "Invalid body type".
    const Case cases[] = {
        {0, "GetCameraInfo"},         {24, "EchoRequest"},       {37, "GetHiddenSensorSetting"},
        {33, "ReservedBodyType"},     {54, "Disconnect"},        {81, "SetSerialNumber"},
        {158, "UnlockSpecialCommands"}, {55, "Invalid body type"}, {80, "Invalid body type"},
        {159, "Invalid body type"},   {255, "Invalid body type"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Reflections::messageBodyToString(c.code), c.name) << c.code;
}

TEST(BodyFactory, HeadersAndFooters)
{
    V1BodyFactory factory;
    // Each V1 header and footer kind yields its own class, checked with dynamic_pointer_cast; the
    // Last... sentinels yield null, as does generateBody with a sentinel header kind.
    EXPECT_NE(std::dynamic_pointer_cast<V1::RequestHeaderBody>(factory.generateHeader(V1Request)), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<V1::ResponseHeaderBody>(factory.generateHeader(V1Response)), nullptr);
    EXPECT_EQ(factory.generateHeader(LastHeaderType), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<V1::EmptyFooter>(factory.generateFooter(V1None)), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<V1::SeqCrc16Body>(factory.generateFooter(V1SeqCrc16)), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<V1::Crc8Body>(factory.generateFooter(V1CRC8)), nullptr);
    EXPECT_EQ(factory.generateFooter(LastFooterType), nullptr);
    EXPECT_EQ(factory.generateBody(LastHeaderType, GetCameraInfo), nullptr);
}

TEST(BodyFactory, EmptyBodiesPerDirection)
{
    // AbortExposure, ErrorBodyType, Disconnect and UnlockSpecialCommands appear in both lists, so
    // their bodies are empty in both directions.
    const BodyType requests[] = {GetCameraInfo, GetSensorInfo, GetCameraStatus, GetSubframe, AbortExposure,
                                 GetNetwork, StartDownload, FWInit, FWGetStatus, AOInit, AOGetStatus,
                                 ReadMemoryConfig, ErrorBodyType, GetPeripheralInfo, GetCoolerState,
                                 GetImageMetadata, Disconnect, UnlockSpecialCommands};
    const BodyType responses[] = {SetSensorCalibration, SetSubframe, StartExposure, AbortExposure, ShutterControl,
                                  SetCooler, SetFanSpeed, SetNetwork, FWGoto, AOGoto, PulseGuide,
                                  ConfigDataUpload, WriteMemoryWord, WriteMemoryConfig, ErrorBodyType, BulkUpload,
                                  Disconnect, SetSerialNumber, UnlockSpecialCommands};
    V1BodyFactory factory;
    // An empty body still reports its type, the Cmd start byte and protocol version 1, while
    // having length 0, a null buffer and the log text "No Data".
    auto checkEmpty = [](const BaseBodyPtr& body, BodyType type) {
        // An ASSERT inside the lambda returns only from the lambda, so a null body skips the
        // remaining checks for that type and the loop moves on.
        ASSERT_NE(body, nullptr) << type;
        EXPECT_EQ(body->getBodyType(), type);
        EXPECT_EQ(body->getSohType(), Cmd);
        EXPECT_EQ(body->getBufferLength(), 0u);
        EXPECT_EQ(body->getBuffer(), nullptr);
        EXPECT_EQ(body->getMessageDataString(), "No Data");
        EXPECT_EQ(body->getProtocolVersion(), 1u);
    };
    for (BodyType type : requests)
        checkEmpty(factory.generateBody(V1Request, type), type);
    for (BodyType type : responses)
        checkEmpty(factory.generateBody(V1Response, type), type);
}

TEST(BodyFactory, NoBodyForUnlistedCodes)
{
    V1BodyFactory factory;
    // Codes with no body class in either direction; each must give null rather than some default
    // body.
    const unsigned unlisted[] = {33, 48, 49, 50, 51, 53, 55, 56, 80, 82, 157, 159, 200, 255};
    for (unsigned code : unlisted) {
        EXPECT_EQ(factory.generateRequestBody(static_cast<BodyType>(code)), nullptr) << code;
        EXPECT_EQ(factory.generateResponseBody(static_cast<BodyType>(code)), nullptr) << code;
    }
    // GetFrameRequest has no request body; only its response side has a class.
    EXPECT_EQ(factory.generateRequestBody(GetFrameRequest), nullptr);
}
