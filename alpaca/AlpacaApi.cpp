#include "AlpacaApi.h"

#include "AlpacaError.h"
#include "ImageEncoding.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace kvalpaca {

using Json = nlohmann::ordered_json;

namespace {

constexpr int c_cameraInterfaceVersion = 4;
constexpr int c_wheelInterfaceVersion = 3;
constexpr const char* c_imageBytesType = "application/imagebytes";
// What a camera's SupportedActions names: which gain layer ImageArray gives.
constexpr const char* c_imageLayerAction = "ImageLayer";

std::string lower(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool sameIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && lower(a) == lower(b);
}

// A whole unsigned 32-bit decimal number, nothing before or after it.
std::optional<uint32_t> parseTransactionNumber(const std::string& text)
{
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<uint32_t>(value);
}

HttpResponse plain(int status, const std::string& text)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = text + "\n";
    return response;
}

// 64-bit FNV-1a of the text from a starting value.
uint64_t fnv(const std::string& text, uint64_t hash)
{
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001B3ull;
    }
    return hash;
}

} // namespace

// One device call: the request's parameters by the protocol's rules, and the answer it builds.
struct AlpacaApi::Call {
    explicit Call(const HttpRequest& r) : request(r) {}

    const HttpRequest& request;
    bool get = true;
    uint32_t clientTransactionId = 0;
    uint32_t serverTransactionId = 0;
    std::optional<Json> value;
    bool imageAnswer = false; // the member answered with an image stream
    HttpResponse imageResponse;

    // GET parameter names are matched ignoring case; PUT form names exactly.
    std::optional<std::string> param(const std::string& name) const
    {
        for (const auto& [key, text] : request.params)
            if (get ? sameIgnoringCase(key, name) : key == name)
                return text;
        return std::nullopt;
    }
    std::string required(const std::string& name) const
    {
        auto text = param(name);
        if (!text)
            throw BadRequest("The parameter " + name + " is missing");
        return *text;
    }
    bool boolean(const std::string& name) const
    {
        const std::string text = required(name);
        if (sameIgnoringCase(text, "true"))
            return true;
        if (sameIgnoringCase(text, "false"))
            return false;
        throw BadRequest(name + " must be True or False, not '" + text + "'");
    }
    int32_t integer(const std::string& name) const
    {
        const std::string text = required(name);
        errno = 0;
        char* end = nullptr;
        const long long parsed = std::strtoll(text.c_str(), &end, 10);
        if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || *end != '\0' || errno != 0 ||
            parsed < INT32_MIN || parsed > INT32_MAX)
            throw BadRequest(name + " must be a whole number, not '" + text + "'");
        return static_cast<int32_t>(parsed);
    }
    double number(const std::string& name) const
    {
        const std::string text = required(name);
        char* end = nullptr;
        const double parsed = std::strtod(text.c_str(), &end);
        if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || *end != '\0' || !std::isfinite(parsed))
            throw BadRequest(name + " must be a number, not '" + text + "'");
        return parsed;
    }
};

AlpacaApi::AlpacaApi(ServerDescription description, DeviceList& devices)
    : m_description(std::move(description)), m_devices(devices)
{
}

std::string AlpacaApi::uniqueId(const std::string& deviceType, const std::string& serial)
{
    const std::string name = "kvalpaca/" + deviceType + "/" + serial;
    const uint64_t high = fnv(name, 0xCBF29CE484222325ull);
    const uint64_t low = fnv(name, high ^ 0x9E3779B97F4A7C15ull);
    char text[40];
    // Laid out as a UUID (version 8: made by the server's own rule).
    std::snprintf(text, sizeof text, "%08x-%04x-8%03x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                  static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0x0FFF),
                  static_cast<unsigned>(0x8000 | ((low >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
    return text;
}

HttpResponse AlpacaApi::handle(const HttpRequest& request)
{
    const std::string& path = request.path;
    if (path.rfind("/management/", 0) == 0)
        return management(request, path);
    // /api/v1/{type}/{number}/{member}: the type and member in lower case, the number decimal.
    const std::string prefix = "/api/v1/";
    if (path.rfind(prefix, 0) != 0)
        return plain(404, "No such resource: " + path);
    const std::string rest = path.substr(prefix.size());
    const auto slash1 = rest.find('/');
    const auto slash2 = slash1 == std::string::npos ? std::string::npos : rest.find('/', slash1 + 1);
    if (slash2 == std::string::npos || rest.find('/', slash2 + 1) != std::string::npos)
        return plain(404, "No such resource: " + path);
    const std::string type = rest.substr(0, slash1);
    const std::string numberText = rest.substr(slash1 + 1, slash2 - slash1 - 1);
    const std::string member = rest.substr(slash2 + 1);
    const auto number = parseTransactionNumber(numberText);
    if (!number || (numberText.size() > 1 && numberText[0] == '0'))
        return plain(404, "No device number '" + numberText + "'");
    if (type != "camera" && type != "filterwheel")
        return plain(404, "No device type '" + type + "' (camera, filterwheel)");
    return device(request, type, *number, member);
}

HttpResponse AlpacaApi::management(const HttpRequest& request, const std::string& path)
{
    if (request.method != "GET")
        return plain(405, "The management API answers GET only");
    Call call(request);
    try {
        for (const char* name : {"ClientID", "ClientTransactionID"})
            if (auto text = call.param(name); text && !parseTransactionNumber(*text))
                throw BadRequest(std::string(name) + " must be a whole number from 0 to 4294967295, not '" + *text +
                                 "'");
    } catch (const BadRequest& e) {
        return plain(400, e.what());
    }
    if (auto text = call.param("ClientTransactionID"))
        call.clientTransactionId = *parseTransactionNumber(*text);
    Json value;
    if (path == "/management/apiversions") {
        value = Json::array({1});
    } else if (path == "/management/v1/description") {
        value = Json{{"ServerName", m_description.serverName},
                     {"Manufacturer", m_description.manufacturer},
                     {"ManufacturerVersion", m_description.version},
                     {"Location", m_description.location}};
    } else if (path == "/management/v1/configureddevices") {
        value = Json::array();
        const auto cameras = m_devices.cameras();
        for (size_t i = 0; i < cameras.size(); ++i) {
            const CameraFacts& f = cameras[i]->facts();
            value.push_back(Json{{"DeviceName", f.model + " " + f.serial},
                                 {"DeviceType", "Camera"},
                                 {"DeviceNumber", i},
                                 {"UniqueID", uniqueId("camera", f.serial)}});
        }
        const auto wheels = m_devices.wheels();
        for (size_t i = 0; i < wheels.size(); ++i) {
            value.push_back(Json{{"DeviceName", "Filter wheel of " + wheels[i]->cameraSerial()},
                                 {"DeviceType", "FilterWheel"},
                                 {"DeviceNumber", i},
                                 {"UniqueID", uniqueId("filterwheel", wheels[i]->cameraSerial())}});
        }
    } else {
        return plain(404, "No such resource: " + path);
    }
    Json answer{{"Value", value},
                {"ClientTransactionID", call.clientTransactionId},
                {"ServerTransactionID", ++m_serverTransactionId}};
    HttpResponse response;
    response.body = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    return response;
}

HttpResponse AlpacaApi::device(const HttpRequest& request, const std::string& type, size_t number,
                               const std::string& member)
{
    if (request.method != "GET" && request.method != "PUT")
        return plain(405, "Alpaca devices answer GET and PUT only");
    std::shared_ptr<CameraDevice> camera;
    std::shared_ptr<FilterWheelDevice> wheel;
    if (type == "camera")
        camera = m_devices.camera(number);
    else
        wheel = m_devices.wheel(number);
    if (!camera && !wheel)
        return plain(404, "There is no " + type + " " + std::to_string(number));

    Call call(request);
    call.get = request.method == "GET";
    int errorNumber = 0;
    std::string errorMessage;
    try {
        // The client's ids: ignored when misnamed (a PUT's names are exact), refused when malformed.
        if (auto text = call.param("ClientID"); text && !parseTransactionNumber(*text))
            throw BadRequest("ClientID must be a whole number from 0 to 4294967295, not '" + *text + "'");
        if (auto text = call.param("ClientTransactionID")) {
            const auto id = parseTransactionNumber(*text);
            if (!id)
                throw BadRequest("ClientTransactionID must be a whole number from 0 to 4294967295, not '" + *text +
                                 "'");
            call.clientTransactionId = *id;
        }
        call.serverTransactionId = ++m_serverTransactionId;
        if (camera)
            cameraMember(call, *camera);
        else
            wheelMember(call, *wheel);
    } catch (const BadRequest& e) {
        return plain(400, e.what());
    } catch (const AlpacaError& e) {
        errorNumber = e.number();
        errorMessage = e.what();
    } catch (const HttpResponse& refused) {
        return refused;
    }
    if (call.imageAnswer)
        return std::move(call.imageResponse);
    if (errorNumber != 0 && call.get && request.accept.find(c_imageBytesType) != std::string::npos &&
        (member == "imagearray" || member == "imagearrayvariant")) {
        // An image-bytes client reads the failure from the header and the text after it.
        HttpResponse response;
        response.contentType = c_imageBytesType;
        const auto header =
            imageBytesHeader(errorNumber, call.clientTransactionId, call.serverTransactionId, 0, 0);
        response.body.assign(reinterpret_cast<const char*>(header.data()), header.size());
        response.body += errorMessage;
        return response;
    }
    Json answer = Json::object();
    if (call.get && errorNumber == 0)
        answer["Value"] = call.value ? *call.value : Json();
    answer["ClientTransactionID"] = call.clientTransactionId;
    answer["ServerTransactionID"] = call.serverTransactionId;
    answer["ErrorNumber"] = errorNumber;
    answer["ErrorMessage"] = errorMessage;
    HttpResponse response;
    response.body = answer.dump(-1, ' ', false, Json::error_handler_t::replace);
    return response;
}

namespace {

[[noreturn]] void notImplemented(const std::string& what)
{
    throw AlpacaError(AlpacaErrors::NotImplemented, what + " is not implemented by this camera");
}

[[noreturn]] void noSuchMember(const std::string& method, const std::string& member)
{
    HttpResponse response = plain(404, "No " + method + " member '" + member + "'");
    throw response;
}

Json deviceStateItem(const char* name, Json value)
{
    return Json{{"Name", name}, {"Value", std::move(value)}};
}

// The members every device has; true when the member was one of them.
bool commonMember(bool get, const std::string& member, std::optional<Json>& value, bool connected,
                  const std::string& name, const std::string& description, int interfaceVersion,
                  const std::string& version, const std::vector<std::string>& actions)
{
    if (get) {
        if (member == "connected")
            value = connected;
        else if (member == "connecting")
            value = false;
        else if (member == "name")
            value = name;
        else if (member == "description")
            value = description;
        else if (member == "driverinfo")
            value = "kvalpaca: an ASCOM Alpaca server for the cameras of libkvapi";
        else if (member == "driverversion")
            value = version;
        else if (member == "interfaceversion")
            value = interfaceVersion;
        else if (member == "supportedactions")
            value = actions;
        else
            return false;
        return true;
    }
    return false;
}

} // namespace

void AlpacaApi::cameraMember(Call& call, CameraDevice& camera)
{
    const std::string member = call.request.path.substr(call.request.path.rfind('/') + 1);
    const CameraFacts& f = camera.facts();
    const CameraSnapshot s = camera.snapshot();
    const std::vector<std::string> actions{c_imageLayerAction};
    if (commonMember(call.get, member, call.value, s.connected, f.model + " " + f.serial,
                     f.model + " camera " + f.serial + " (" + f.sensorName + ")", c_cameraInterfaceVersion,
                     m_description.version, actions))
        return;
    const auto requireConnected = [&] {
        if (!s.connected)
            throw AlpacaError(AlpacaErrors::NotConnected, "The camera is not connected");
    };
    if (!call.get) {
        if (member == "connected") {
            camera.setConnected(call.boolean("Connected"));
        } else if (member == "connect") {
            camera.setConnected(true);
        } else if (member == "disconnect") {
            camera.setConnected(false);
        } else if (member == "action") {
            const std::string action = call.required("Action");
            const std::string parameters = call.param("Parameters").value_or("");
            requireConnected();
            if (!sameIgnoringCase(action, c_imageLayerAction))
                throw AlpacaError(AlpacaErrors::ActionNotImplemented, "The camera has no action '" + action + "'");
            const auto layer = parseTransactionNumber(parameters);
            if (!layer)
                throw AlpacaError(AlpacaErrors::InvalidValue, "ImageLayer takes 0 or 1, not '" + parameters + "'");
            camera.setImageLayer(*layer);
            call.value = std::to_string(*layer);
        } else if (member == "commandblind" || member == "commandbool" || member == "commandstring") {
            call.required("Command");
            notImplemented(member);
        } else if (member == "abortexposure") {
            camera.abortExposure();
        } else if (member == "binx" || member == "biny") {
            const int32_t value = call.integer(member == "binx" ? "BinX" : "BinY");
            camera.setBin(member == "binx", value);
        } else if (member == "cooleron") {
            const bool on = call.boolean("CoolerOn");
            camera.setCooler(on);
        } else if (member == "fastreadout") {
            call.boolean("FastReadout");
            requireConnected();
            notImplemented("FastReadout");
        } else if (member == "gain") {
            const int32_t value = call.integer("Gain");
            camera.setGainIndexOrValue(value);
        } else if (member == "numx" || member == "numy" || member == "startx" || member == "starty") {
            static const std::pair<const char*, char> c_names[] = {
                {"numx", 'w'}, {"numy", 'h'}, {"startx", 'x'}, {"starty", 'y'}};
            static const char* c_params[] = {"NumX", "NumY", "StartX", "StartY"};
            for (size_t i = 0; i < 4; ++i)
                if (member == c_names[i].first)
                    camera.setSubframe(c_names[i].second, call.integer(c_params[i]));
        } else if (member == "offset") {
            call.integer("Offset");
            requireConnected();
            notImplemented("Offset");
        } else if (member == "pulseguide") {
            const int32_t direction = call.integer("Direction");
            const int32_t duration = call.integer("Duration");
            camera.pulseGuide(direction, duration);
        } else if (member == "readoutmode") {
            const int32_t mode = call.integer("ReadoutMode");
            camera.setReadoutMode(mode);
        } else if (member == "setccdtemperature") {
            const double celsius = call.number("SetCCDTemperature");
            camera.setSetpoint(celsius);
        } else if (member == "startexposure") {
            const double duration = call.number("Duration");
            const bool light = call.boolean("Light");
            camera.startExposure(duration, light);
        } else if (member == "stopexposure") {
            requireConnected();
            notImplemented("StopExposure (CanStopExposure is false)");
        } else if (member == "subexposureduration") {
            call.number("SubExposureDuration");
            requireConnected();
            notImplemented("SubExposureDuration");
        } else {
            noSuchMember("PUT", member);
        }
        return;
    }

    // Reads: known members first (404 for the rest), then the connection.
    static const char* const c_reads[] = {
        "bayeroffsetx", "bayeroffsety", "binx", "biny", "camerastate", "cameraxsize", "cameraysize",
        "canabortexposure", "canasymmetricbin", "canfastreadout", "cangetcoolerpower", "canpulseguide",
        "cansetccdtemperature", "canstopexposure", "ccdtemperature", "cooleron", "coolerpower", "devicestate",
        "electronsperadu", "exposuremax", "exposuremin", "exposureresolution", "fastreadout", "fullwellcapacity",
        "gain", "gainmax", "gainmin", "gains", "hasshutter", "heatsinktemperature", "imagearray",
        "imagearrayvariant", "imageready", "ispulseguiding", "lastexposureduration", "lastexposurestarttime",
        "maxadu", "maxbinx", "maxbiny", "numx", "numy", "offset", "offsetmax", "offsetmin", "offsets",
        "percentcompleted", "pixelsizex", "pixelsizey", "readoutmode", "readoutmodes", "sensorname", "sensortype",
        "setccdtemperature", "startx", "starty", "subexposureduration"};
    bool known = false;
    for (const char* name : c_reads)
        known = known || member == name;
    if (!known)
        noSuchMember("GET", member);
    requireConnected();
    // The values the camera reports: last known ones are not passed off as current while it is away.
    const auto requireAnswering = [&] {
        if (s.away)
            throw AlpacaError(AlpacaErrors::DriverError, awayText(s));
    };
    const ExposureSettings& e = s.settings;
    const bool namedGains = !f.gains.empty() && !f.gainsAsRange;
    const int gain = e.gain.value_or(f.defaultGain);
    Json& v = call.value.emplace();
    if (member == "bayeroffsetx" || member == "bayeroffsety") {
        if (!f.colour)
            notImplemented("Bayer offsets (monochrome sensor)");
        v = 0;
    } else if (member == "binx") {
        v = e.binX;
    } else if (member == "biny") {
        v = e.binY;
    } else if (member == "camerastate") {
        v = static_cast<int>(s.state);
    } else if (member == "cameraxsize") {
        v = f.width;
    } else if (member == "cameraysize") {
        v = f.height;
    } else if (member == "canabortexposure") {
        v = true;
    } else if (member == "canasymmetricbin") {
        v = f.asymmetricBin;
    } else if (member == "canfastreadout" || member == "canstopexposure") {
        v = false;
    } else if (member == "cangetcoolerpower") {
        v = f.hasCoolerPower;
    } else if (member == "canpulseguide") {
        v = f.hasGuidePort;
    } else if (member == "cansetccdtemperature") {
        v = f.hasCooler;
    } else if (member == "ccdtemperature") {
        requireAnswering();
        v = s.ccdTemperature;
    } else if (member == "cooleron") {
        if (!f.hasCooler)
            notImplemented("CoolerOn");
        requireAnswering();
        v = s.coolerOn;
    } else if (member == "coolerpower") {
        if (!f.hasCoolerPower)
            notImplemented("CoolerPower");
        requireAnswering();
        v = s.coolerPower;
    } else if (member == "devicestate") {
        // What the camera would have to tell is left out while it is away.
        v = Json::array();
        v.push_back(deviceStateItem("CameraState", static_cast<int>(s.state)));
        if (!s.away)
            v.push_back(deviceStateItem("CCDTemperature", s.ccdTemperature));
        if (f.hasCoolerPower && !s.away)
            v.push_back(deviceStateItem("CoolerPower", s.coolerPower));
        if (f.hasHeatSink && !s.away)
            v.push_back(deviceStateItem("HeatSinkTemperature", s.heatSinkTemperature));
        v.push_back(deviceStateItem("ImageReady", s.imageReady));
        v.push_back(deviceStateItem("IsPulseGuiding", s.pulseGuiding));
        v.push_back(deviceStateItem("PercentCompleted", static_cast<int>(s.percentCompleted)));
    } else if (member == "electronsperadu") {
        v = f.electronsPerAdu;
    } else if (member == "exposuremax") {
        v = f.exposureMax;
    } else if (member == "exposuremin") {
        v = f.exposureMin;
    } else if (member == "exposureresolution") {
        v = f.exposureResolution;
    } else if (member == "fastreadout") {
        notImplemented("FastReadout");
    } else if (member == "fullwellcapacity") {
        // The largest value a pixel holds, in electrons.
        v = 65535.0 * f.electronsPerAdu;
    } else if (member == "gain") {
        if (f.gains.empty())
            notImplemented("Gain");
        if (namedGains) {
            size_t index = 0;
            for (size_t i = 0; i < f.gains.size(); ++i)
                if (f.gains[i] == gain)
                    index = i;
            v = index;
        } else {
            v = gain;
        }
    } else if (member == "gainmax" || member == "gainmin") {
        if (!f.gainsAsRange)
            notImplemented(member == "gainmax" ? "GainMax" : "GainMin");
        v = member == "gainmax" ? f.gains.back() : f.gains.front();
    } else if (member == "gains") {
        if (!namedGains)
            notImplemented("Gains");
        v = Json::array();
        for (int g : f.gains)
            v.push_back(std::to_string(g));
    } else if (member == "hasshutter") {
        v = f.hasShutter;
    } else if (member == "heatsinktemperature") {
        if (!f.hasHeatSink)
            notImplemented("HeatSinkTemperature");
        requireAnswering();
        v = s.heatSinkTemperature;
    } else if (member == "imagearray" || member == "imagearrayvariant") {
        if (!s.imageReady || !s.image)
            throw AlpacaError(AlpacaErrors::InvalidOperation, "There is no image: ImageReady is false");
        const uint32_t layer = std::min(e.imageLayer, s.image->layers - 1);
        HttpResponse& r = call.imageResponse;
        if (call.request.accept.find(c_imageBytesType) != std::string::npos) {
            auto stream = std::make_shared<ImageBytesStream>(s.image, layer, call.clientTransactionId,
                                                             call.serverTransactionId);
            r.contentType = c_imageBytesType;
            r.length = stream->length();
            r.producer = [stream](std::string_view& piece) { return stream->next(piece); };
        } else {
            auto stream = std::make_shared<ImageJsonStream>(s.image, layer, call.clientTransactionId,
                                                            call.serverTransactionId);
            r.producer = [stream](std::string_view& piece) { return stream->next(piece); };
        }
        call.imageAnswer = true;
    } else if (member == "imageready") {
        v = s.imageReady;
    } else if (member == "ispulseguiding") {
        if (!f.hasGuidePort)
            notImplemented("IsPulseGuiding");
        v = s.pulseGuiding;
    } else if (member == "lastexposureduration") {
        if (!s.lastExposureDuration)
            throw AlpacaError(AlpacaErrors::ValueNotSet, "No exposure has been completed");
        v = *s.lastExposureDuration;
    } else if (member == "lastexposurestarttime") {
        if (s.lastExposureStart.empty())
            throw AlpacaError(AlpacaErrors::ValueNotSet, "No exposure has been started");
        v = s.lastExposureStart;
    } else if (member == "maxadu") {
        v = 65535;
    } else if (member == "maxbinx") {
        v = f.maxBinX;
    } else if (member == "maxbiny") {
        v = f.maxBinY;
    } else if (member == "numx") {
        v = e.numX;
    } else if (member == "numy") {
        v = e.numY;
    } else if (member == "offset" || member == "offsetmax" || member == "offsetmin" || member == "offsets") {
        notImplemented("Offsets");
    } else if (member == "percentcompleted") {
        v = static_cast<int>(s.percentCompleted);
    } else if (member == "pixelsizex") {
        v = f.pixelSizeX;
    } else if (member == "pixelsizey") {
        v = f.pixelSizeY;
    } else if (member == "readoutmode") {
        v = e.readoutMode;
    } else if (member == "readoutmodes") {
        v = f.readoutModes;
    } else if (member == "sensorname") {
        v = f.sensorName;
    } else if (member == "sensortype") {
        v = f.colour ? 2 : 0; // RGGB or monochrome
    } else if (member == "setccdtemperature") {
        if (!f.hasCooler)
            notImplemented("SetCCDTemperature");
        v = s.setpoint;
    } else if (member == "startx") {
        v = e.startX;
    } else if (member == "starty") {
        v = e.startY;
    } else if (member == "subexposureduration") {
        notImplemented("SubExposureDuration");
    }
}

void AlpacaApi::wheelMember(Call& call, FilterWheelDevice& wheel)
{
    const std::string member = call.request.path.substr(call.request.path.rfind('/') + 1);
    const WheelSnapshot s = wheel.snapshot();
    if (commonMember(call.get, member, call.value, s.connected,
                     "Filter wheel of " + wheel.cameraSerial(),
                     "Filter wheel of camera " + wheel.cameraSerial() + " (" + std::to_string(wheel.slots()) +
                         " positions)",
                     c_wheelInterfaceVersion, m_description.version, {}))
        return;
    const auto requireConnected = [&] {
        if (!s.connected)
            throw AlpacaError(AlpacaErrors::NotConnected, "The filter wheel is not connected");
    };
    if (!call.get) {
        if (member == "connected") {
            wheel.setConnected(call.boolean("Connected"));
        } else if (member == "connect") {
            wheel.setConnected(true);
        } else if (member == "disconnect") {
            wheel.setConnected(false);
        } else if (member == "action") {
            const std::string action = call.required("Action");
            requireConnected();
            throw AlpacaError(AlpacaErrors::ActionNotImplemented, "The filter wheel has no action '" + action + "'");
        } else if (member == "commandblind" || member == "commandbool" || member == "commandstring") {
            call.required("Command");
            throw AlpacaError(AlpacaErrors::NotImplemented, member + " is not implemented");
        } else if (member == "position") {
            const int32_t position = call.integer("Position");
            wheel.setPosition(position);
        } else {
            noSuchMember("PUT", member);
        }
        return;
    }
    if (member != "devicestate" && member != "focusoffsets" && member != "names" && member != "position")
        noSuchMember("GET", member);
    requireConnected();
    Json& v = call.value.emplace();
    if (member == "devicestate")
        v = Json::array({deviceStateItem("Position", s.position)});
    else if (member == "focusoffsets")
        v = s.focusOffsets;
    else if (member == "names")
        v = s.names;
    else
        v = s.position;
}

} // namespace kvalpaca
