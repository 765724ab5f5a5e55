/*
 * Pins the byte layout of the two header kinds. A request header is nine bytes: start byte, body
 * type, header type, footer type, sensor id and a four-byte body length. A response header is ten
 * bytes, with a status byte at offset 4 that moves the sensor id and length one place on. Fields
 * are set through setters and serialised by getBuffer(), or read back with setBuffer(). valid()
 * and toString() work from those fields, and buffers shorter than the layout leave the fields
 * untouched.
 */
#include <gtest/gtest.h>

#include "protocol/frame/HeaderBody.h"
#include "unit/protocol/HexBytes.h"

using namespace kv;

TEST(HeaderBody, BodyLengthIsLittleEndian)
{
    struct Case {
        uint32_t bodyLength;
        std::string request, response;
    };
    // 1002 is 0x000003EA, stored low byte first as ea 03 00 00; 0x12345678 likewise becomes 78 56
    // 34 12, and 0 stays four zero bytes.
    const Case cases[] = {
        {1002, "a5 19 00 00 00 ea 03 00 00", "a5 19 01 00 ff 00 ea 03 00 00"},
        {0x12345678, "a5 19 00 00 00 78 56 34 12", "a5 19 01 00 ff 00 78 56 34 12"},
        {0, "a5 19 00 00 00 00 00 00 00", "a5 19 01 00 ff 00 00 00 00 00"},
    };
    for (const auto& c : cases) {
        V1::RequestHeaderBody request;
        V1::ResponseHeaderBody response;
        // The same setters run on both kinds, so only the layout differs between the two expected
        // strings; the response's status byte, never set, serialises as ff.
        for (V1::BaseHeaderBody* header : {static_cast<V1::BaseHeaderBody*>(&request),
                                           static_cast<V1::BaseHeaderBody*>(&response)}) {
            header->setSoh(Cmd);
            header->setBodyType(PacketRequest);
            header->setBodyLength(c.bodyLength);
        }
        EXPECT_EQ(hexbytes::toHex(request.getBuffer()), c.request);
        EXPECT_EQ(hexbytes::toHex(response.getBuffer()), c.response);

        // Reading the serialised hex back must recover the same length, so the encoding is checked
        // in both directions.
        V1::RequestHeaderBody parsedRequest;
        parsedRequest.setBuffer(hexbytes::fromHex(c.request));
        EXPECT_EQ(parsedRequest.getBodyLength(), c.bodyLength);
        V1::ResponseHeaderBody parsedResponse;
        parsedResponse.setBuffer(hexbytes::fromHex(c.response));
        EXPECT_EQ(parsedResponse.getBodyLength(), c.bodyLength);
    }
}

TEST(HeaderBody, ResponseFieldsParseFromTheirOffsets)
{
    V1::ResponseHeaderBody header;
    // Byte 3 (02) is the footer type, byte 4 (0x81) the status and byte 5 the sensor id; the
    // length 0c 00 00 00 decodes to 12.
    header.setBuffer(hexbytes::fromHex("a5 06 01 02 81 03 0c 00 00 00"));
    EXPECT_EQ(header.getSoh(), 0xA5);
    EXPECT_EQ(header.getBodyType(), GetCameraStatus);
    EXPECT_EQ(header.getHeaderType(), V1Response);
    EXPECT_EQ(header.getFooterType(), V1CRC8);
    EXPECT_EQ(header.getStatusCode(), EStatusCode::DeviceBusy);
    EXPECT_EQ(header.getSensorId(), 3);
    EXPECT_EQ(header.getBodyLength(), 12u);
}

TEST(HeaderBody, ShortBufferIsNotRead)
{
    V1::ResponseHeaderBody response;
    // Neither the nine-byte buffer, one short of a response header, nor the null buffer leaves a
    // parsed field behind: the start byte stays 0 and the status stays invalid.
    response.setBuffer(hexbytes::fromHex("a5 06 01 00 00 00 0c 00 00"));
    response.setBuffer(nullptr);
    EXPECT_EQ(response.getSoh(), 0);
    EXPECT_EQ(response.getStatusCode(), EStatusCode::InvalidStatus);
    V1::RequestHeaderBody request;
    // Eight bytes, one short of a request header, are likewise not read.
    request.setBuffer(hexbytes::fromHex("a5 06 00 00 00 0c 00 00"));
    EXPECT_EQ(request.getSoh(), 0);
}

TEST(HeaderBody, Defaults)
{
    V1::RequestHeaderBody request;
    V1::ResponseHeaderBody response;
    // Lengths are fixed by kind before any field is set: nine bytes for a request header, ten for
    // a response.
    EXPECT_EQ(request.getBufferLength(), 9u);
    EXPECT_EQ(response.getBufferLength(), 10u);
    EXPECT_EQ(request.getHeaderType(), V1Request);
    EXPECT_EQ(response.getHeaderType(), V1Response);
    EXPECT_EQ(response.getStatusCode(), EStatusCode::InvalidStatus);
    // A default request header passes valid() with no setter called.
    EXPECT_TRUE(request.valid());
}

TEST(HeaderBody, ResponseHeaderValidity)
{
    struct Case {
        const char* frame;
        bool valid;
        const char* why;
    };
    // The rows mark the edges of what valid() accepts. Start byte a5 passes while 83 and 00 fail;
    // header types 1 and 2 pass and 3 fails; footer types 0 and 3 pass and 4 fails. Body types 54,
    // 55, 81 and 159 pass, while 56, 80, 160 and 255 fail.
    const Case cases[] = {
        {"a5 00 01 00 00 00 00 00 00 00", true, "plain response"},
        {"83 00 01 00 00 00 00 00 00 00", false, "start byte 0x83"},
        {"00 00 01 00 00 00 00 00 00 00", false, "start byte 0"},
        {"a5 00 02 00 00 00 00 00 00 00", true, "header type 2"},
        {"a5 00 03 00 00 00 00 00 00 00", false, "header type 3"},
        {"a5 00 01 03 00 00 00 00 00 00", true, "footer type 3"},
        {"a5 00 01 04 00 00 00 00 00 00", false, "footer type 4"},
        {"a5 36 01 00 00 00 00 00 00 00", true, "body type 54"},
        {"a5 37 01 00 00 00 00 00 00 00", true, "body type 55"},
        {"a5 38 01 00 00 00 00 00 00 00", false, "body type 56"},
        {"a5 50 01 00 00 00 00 00 00 00", false, "body type 80"},
        {"a5 51 01 00 00 00 00 00 00 00", true, "body type 81"},
        {"a5 9f 01 00 00 00 00 00 00 00", true, "body type 159"},
        {"a5 a0 01 00 00 00 00 00 00 00", false, "body type 160"},
        {"a5 ff 01 00 00 00 00 00 00 00", false, "body type 255"},
    };
    for (const auto& c : cases) {
        V1::ResponseHeaderBody header;
        header.setBuffer(hexbytes::fromHex(c.frame));
        EXPECT_EQ(header.valid(), c.valid) << c.why;
    }
}

TEST(HeaderBody, ToStringNamesTheTypes)
{
    V1::RequestHeaderBody header;
    header.setSoh(Cmd);
    header.setBodyType(EchoRequest);
    header.setFooterType(V1SeqCrc16);
    header.setBodyLength(4);
    // toString names each field, gives the header length 9 as buffer length and the body length 4
    // separately, and ends with the raw header bytes, each followed by a space, including the
    // last.
    EXPECT_EQ(header.toString(),
              "\n\t - Header Type: V1Request"
              "\n\t - Body Type: EchoRequest"
              "\n\t - Footer Type: V1SeqCrc16"
              "\n\t - Buffer Length: 9"
              "\n\t - Body Length: 4"
              "\n\t - Raw Header Buffer : a5 18 00 01 00 04 00 00 00 ");
}
