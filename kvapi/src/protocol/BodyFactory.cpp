/*
 * Turns a header, body or footer type into a newly allocated part of a first-generation message,
 * or null when the type is unknown. Headers and footers come from short switches. Bodies come from
 * the KV_BODY_TYPES list: each entry names a request column and a response column, and the Make
 * template reads the marker in that column to decide how the body is built. Callers such as
 * V1Message get a null pointer for unknown types and for directions that carry no body, so they
 * must check the result before use.
 */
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

// The markers of the body type list.
struct NoBody;
struct NoPayload;
template <typename Body>
struct OfType;

// Plain column entry: the named class is default-constructed, so its own constructor sets its
// BodyType and B goes unused. An entry whose class takes a BodyType belongs under OfType instead.
template <typename Body, BodyType B>
struct Make {
    static BaseBodyPtr body() { return std::make_shared<Body>(); }
};

// The direction carries no body at all. The caller gets the same null as for an unknown type and
// cannot tell the two apart.
template <BodyType B>
struct Make<NoBody, B> {
    static BaseBodyPtr body() { return nullptr; }
};

// The direction has a body with no payload. EmptyBody is built from Cmd and B, so the list entry
// alone fixes the body's type.
template <BodyType B>
struct Make<NoPayload, B> {
    static BaseBodyPtr body() { return std::make_shared<V1::EmptyBody<Cmd, B>>(); }
};

// One class serving several list entries: it receives B at construction, and its BodyType follows
// the entry rather than the class.
template <typename Body, BodyType B>
struct Make<OfType<Body>, B> {
    static BaseBodyPtr body() { return std::make_shared<Body>(B); }
};

} // namespace

// Only the request and response headers exist; any other HeaderType yields null.
BaseHeaderPtr V1BodyFactory::generateHeader(HeaderType type) const
{
    switch (type) {
    case V1Request: return std::make_shared<V1::RequestHeaderBody>();
    case V1Response: return std::make_shared<V1::ResponseHeaderBody>();
    default: return nullptr;
    }
}

// The header type picks the direction, and with it the column of the body list that is read.
BaseBodyPtr V1BodyFactory::generateBody(HeaderType headerType, BodyType bodyType) const
{
    switch (headerType) {
    case V1Request: return generateRequestBody(bodyType);
    case V1Response: return generateResponseBody(bodyType);
    default: return nullptr;
    }
}

// Three footer kinds are known: none, a sequence-plus-CRC16 footer and a CRC8 footer. Anything
// else yields null.
BaseFooterPtr V1BodyFactory::generateFooter(FooterType type) const
{
    switch (type) {
    case V1None: return std::make_shared<V1::EmptyFooter>();
    case V1SeqCrc16: return std::make_shared<V1::SeqCrc16Body>();
    case V1CRC8: return std::make_shared<V1::Crc8Body>();
    default: return nullptr;
    }
}

// Each KV_BODY_TYPES entry is (name, code, request, response). Here only name and the request
// column are used; the wire code plays no part in the choice.
BaseBodyPtr V1BodyFactory::generateRequestBody(BodyType bodyType) const
{
    switch (bodyType) {
#define KV_REQUEST_BODY(name, code, request, response) \
    case name: return Make<request, name>::body();
        // Expands to one case per listed body type, so a new entry in the list gets a case here
        // without touching this file.
        KV_BODY_TYPES(KV_REQUEST_BODY)
#undef KV_REQUEST_BODY
    default: return nullptr;
    }
}

// Same expansion as for requests, but built from the response column, so one entry can have a body
// in one direction and NoBody in the other.
BaseBodyPtr V1BodyFactory::generateResponseBody(BodyType bodyType) const
{
    switch (bodyType) {
#define KV_RESPONSE_BODY(name, code, request, response) \
    case name: return Make<response, name>::body();
        KV_BODY_TYPES(KV_RESPONSE_BODY)
#undef KV_RESPONSE_BODY
    default: return nullptr;
    }
}

} // namespace kv
