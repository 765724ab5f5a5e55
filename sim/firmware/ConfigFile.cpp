#include "firmware/ConfigFile.h"

#include "KVSerialNumbers/SerialNumbers.h"
#include "firmware/Capabilities.h"
#include "firmware/Presets.h"

#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kvsim {
namespace ConfigFile {

using kv::ICamera;

namespace {

struct ModelName {
    const char* name;
    ICamera::Model model;
};

const ModelName c_models[] = {
    {"Brisa", ICamera::Brisa},           {"BrisaPro", ICamera::BrisaPro},       {"Reserved2", ICamera::Reserved2},
    {"BrisaCMOS", ICamera::BrisaCMOS},   {"Vireo", ICamera::Vireo},             {"MTC", ICamera::MTC},
    {"BrisaBC2020", ICamera::BrisaBC2020}, {"VireoE", ICamera::VireoE},         {"VireoC", ICamera::VireoC},
    {"BrisaBC455", ICamera::BrisaBC455}, {"Reserved9", ICamera::Reserved9},     {"BrisaBC461", ICamera::BrisaBC461},
};

struct StatusName {
    const char* name;
    kv::EStatusCode status;
};

const StatusName c_statuses[] = {
    {"Success", kv::Success},
    {"ClientError", kv::ClientError},
    {"InvalidSoh", kv::InvalidSoh},
    {"InvalidHeaderType", kv::InvalidHeaderType},
    {"InvalidBodyType", kv::InvalidBodyType},
    {"InvalidFooterType", kv::InvalidFooterType},
    {"InvalidSensorId", kv::InvalidSensorId},
    {"InvalidMessageLength", kv::InvalidMessageLength},
    {"InvalidParameter", kv::InvalidParameter},
    {"UnsupportedBodyType", kv::UnsupportedBodyType},
    {"BadChecksum", kv::BadChecksum},
    {"DeviceError", kv::DeviceError},
    {"DeviceBusy", kv::DeviceBusy},
    {"ExposureInProgress", kv::ExposureInProgress},
    {"ReadoutInProgress", kv::ReadoutInProgress},
    {"ImageNotAvailable", kv::ImageNotAvailable},
    {"FeatureNotSupported", kv::FeatureNotSupported},
};

bool isNumber(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

unsigned long decimal(const std::string& text, unsigned long max, const char* what)
{
    if (!isNumber(text) || text.size() > 10)
        throw std::invalid_argument(std::string("Invalid ") + what + ": " + text);
    const unsigned long value = std::stoul(text);
    if (value > max)
        throw std::invalid_argument(std::string("Invalid ") + what + ": " + text);
    return value;
}

template <typename T>
T scalar(const YAML::Node& node, const char* key)
{
    try {
        return node.as<T>();
    } catch (const YAML::Exception&) {
        throw std::invalid_argument(std::string("Invalid value for '") + key + "'");
    }
}

template <typename T>
void read(const YAML::Node& map, const char* key, T& value)
{
    if (const YAML::Node node = map[key])
        value = scalar<T>(node, key);
}

// "faults.answerDelayMs": the key as a message names it.
std::string keyName(const char* section, const char* key)
{
    return section == nullptr ? key : std::string(section) + "." + key;
}

// Numbers are read from their text, never through the YAML converters, which
// wrap -1 round to the largest unsigned value.
double numberOf(const YAML::Node& node, const std::string& name, const Range& range)
{
    if (!node.IsScalar())
        throw std::invalid_argument("'" + name + "' takes a number");
    return number(node.Scalar(), range, "'" + name + "'");
}

template <typename T>
void readNumber(const YAML::Node& map, const char* section, const char* key, const Range& range, T& value)
{
    if (const YAML::Node node = map[key])
        value = static_cast<T>(numberOf(node, keyName(section, key), range));
}

// One number for both, or [first, second].
template <typename T>
void readPair(const YAML::Node& map, const char* section, const char* key, const Range& range, T& first, T& second)
{
    const YAML::Node node = map[key];
    if (!node)
        return;
    const std::string name = keyName(section, key);
    if (node.IsSequence() && node.size() == 2) {
        first = static_cast<T>(numberOf(node[0], name, range));
        second = static_cast<T>(numberOf(node[1], name, range));
    } else {
        first = second = static_cast<T>(numberOf(node, name, range));
    }
}

kv::EFilterType filterFromName(const std::string& name)
{
    if (name == "Monochrome")
        return kv::Monochrome;
    if (name == "Color")
        return kv::Color;
    if (name == "SparseColor")
        return kv::SparseColor;
    throw std::invalid_argument("Unknown filter type: " + name);
}

kv::EFrameType frameFromName(const std::string& name)
{
    static const char* const names[] = {"Progressive", "Interline", "BayerInterline", "RollingShutter",
                                        "GlobalShutter"};
    for (uint32_t i = 0; i < 5; ++i)
        if (name == names[i])
            return static_cast<kv::EFrameType>(i);
    throw std::invalid_argument("Unknown frame type: " + name);
}

kv::ENetworkMode networkModeFromName(const std::string& name)
{
    static const char* const names[] = {"AdHoc", "Open", "WEP", "WPA", "WPA2"};
    for (uint32_t i = 0; i < 5; ++i)
        if (name == names[i])
            return static_cast<kv::ENetworkMode>(i);
    throw std::invalid_argument("Unknown network mode: " + name);
}

kv::IAO::Model aoModelFromName(const std::string& name)
{
    if (name == "TT8")
        return kv::IAO::TT8;
    if (name == "TTX")
        return kv::IAO::TTX;
    if (name == "none")
        return kv::IAO::InvalidAOModel;
    throw std::invalid_argument("Unknown adaptive-optics model: " + name);
}

void readSensor(const YAML::Node& node, SensorConfig& s)
{
    constexpr const char* c_section = "sensors";
    if (const YAML::Node preset = node["preset"])
        s = Presets::sensor(scalar<std::string>(preset, "preset"));
    read(node, "name", s.name);
    readNumber(node, c_section, "modelId", Limits::byte, s.modelId);
    readPair(node, c_section, "pixels", Limits::pixels, s.pixelsX, s.pixelsY);
    readNumber(node, c_section, "channels", Limits::channels, s.readoutChannels);
    if (const YAML::Node filter = node["filter"])
        s.filterType = filterFromName(scalar<std::string>(filter, "filter"));
    if (const YAML::Node frame = node["frame"])
        s.frameType = frameFromName(scalar<std::string>(frame, "frame"));
    readPair(node, c_section, "pixelSize", Limits::pixelSize, s.pixelSizeX, s.pixelSizeY);
    read(node, "rbiPreflash", s.hasRbiPreflash);
    readNumber(node, c_section, "flag", Limits::byte, s.flag);
    if (const YAML::Node range = node["coolerSetpoint"]) {
        if (!range.IsSequence() || range.size() != 2)
            throw std::invalid_argument("'coolerSetpoint' takes [minimum, maximum]");
        constexpr Range c_signedByte{-128, 127, true};
        s.coolerSetpointMin = static_cast<int8_t>(numberOf(range[0], "sensors.coolerSetpoint", c_signedByte));
        s.coolerSetpointMax = static_cast<int8_t>(numberOf(range[1], "sensors.coolerSetpoint", c_signedByte));
    }
    readPair(node, c_section, "maxBin", Limits::bin, s.maxBinX, s.maxBinY);
    readNumber(node, c_section, "exposurePrecision", Limits::seconds, s.exposurePrecision);
    readNumber(node, c_section, "minExposure", Limits::seconds, s.minExposure);
    readNumber(node, c_section, "maxExposure", Limits::seconds, s.maxExposure);
    if (s.minExposure > s.maxExposure)
        throw std::invalid_argument("'sensors.minExposure' is longer than 'sensors.maxExposure'");
    readNumber(node, c_section, "readoutModes", Limits::readoutModes, s.readoutModes);
    readNumber(node, c_section, "pixelRate", Limits::pixelRate, s.pixelRate);
    readNumber(node, c_section, "frameRateLimit", Limits::frameRate, s.frameRateLimit);
    read(node, "legacyCalibration", s.legacyCalibration);
    read(node, "gains0", s.adjustableGains0);
    read(node, "gains1", s.adjustableGains1);
    read(node, "defaultGain0", s.defaultGain0);
    read(node, "defaultGain1", s.defaultGain1);
}

void readSensors(const YAML::Node& node, CameraConfig& c)
{
    if (node.IsScalar()) {
        // Just a count: copies of the first sensor.
        const auto count = static_cast<size_t>(numberOf(node, "sensors", Limits::sensors));
        const SensorConfig first = c.sensors.empty() ? SensorConfig() : c.sensors.front();
        c.sensors.assign(count, first);
        return;
    }
    if (!node.IsSequence())
        throw std::invalid_argument("'sensors' takes a list or a count");
    if (node.size() < Limits::sensors.min || node.size() > Limits::sensors.max)
        throw std::invalid_argument("'sensors' lists 1 or 2 sensors, not " + std::to_string(node.size()));
    std::vector<SensorConfig> sensors;
    for (size_t i = 0; i < node.size(); ++i) {
        SensorConfig s = i < c.sensors.size() ? c.sensors[i] : (c.sensors.empty() ? SensorConfig() : c.sensors[0]);
        readSensor(node[i], s);
        sensors.push_back(s);
    }
    c.sensors = sensors;
}

void readFaults(const YAML::Node& node, FaultSettings& f)
{
    constexpr const char* c_section = "faults";
    readNumber(node, c_section, "dropAnswers", Limits::fraction, f.dropAnswers);
    readNumber(node, c_section, "dropImageDatagrams", Limits::fraction, f.dropImageDatagrams);
    uint32_t delay = static_cast<uint32_t>(f.answerDelay.count());
    readNumber(node, c_section, "answerDelayMs", Limits::answerDelayMs, delay);
    f.answerDelay = std::chrono::milliseconds(delay);
    read(node, "silent", f.silent);
    if (const YAML::Node status = node["status"])
        f.status = statusFromName(scalar<std::string>(status, "status"));
    readNumber(node, c_section, "statusCount", Limits::statusCount, f.statusCount);
    readNumber(node, c_section, "statusBodyType", Limits::byte, f.statusBodyType);
    readNumber(node, c_section, "foreignBefore", Limits::strayDatagrams, f.foreignBefore);
    readNumber(node, c_section, "truncatedBefore", Limits::strayDatagrams, f.truncatedBefore);
    if (const YAML::Node mode = node["imageDropMode"])
        f.imageDropMode = imageDropModeFromName(scalar<std::string>(mode, "imageDropMode"));
    readNumber(node, c_section, "duplicateImageDatagrams", Limits::fraction, f.duplicateImageDatagrams);
    readNumber(node, c_section, "reorderImageDatagrams", Limits::fraction, f.reorderImageDatagrams);
    readNumber(node, c_section, "foreignImageDatagrams", Limits::fraction, f.foreignImageDatagrams);
    readNumber(node, c_section, "truncatedImageDatagrams", Limits::fraction, f.truncatedImageDatagrams);
    readNumber(node, c_section, "imageSilenceAfter", Limits::imageSilenceAfter, f.imageSilenceAfter);
    readNumber(node, c_section, "rebootAt", Limits::faultSeconds, f.rebootAt);
    readNumber(node, c_section, "rebootSeconds", Limits::faultSeconds, f.rebootSeconds);
    readNumber(node, c_section, "pauseAt", Limits::faultSeconds, f.pauseAt);
    readNumber(node, c_section, "pauseSeconds", Limits::faultSeconds, f.pauseSeconds);
    readNumber(node, c_section, "burstLoss", Limits::datagramCount, f.burstLoss);
    readNumber(node, c_section, "burstEvery", Limits::datagramCount, f.burstEvery);
    if (f.burstLoss > f.burstEvery)
        throw std::invalid_argument("'faults.burstLoss' loses at most the 'faults.burstEvery' datagrams of a cycle");
    readNumber(node, c_section, "lateAnswers", Limits::datagramCount, f.lateAnswers);
    uint32_t late = static_cast<uint32_t>(f.lateAnswerDelay.count());
    readNumber(node, c_section, "lateAnswerMs", Limits::answerDelayMs, late);
    f.lateAnswerDelay = std::chrono::milliseconds(late);
    if (const YAML::Node value = node["seed"]) {
        if (!value.IsScalar())
            throw std::invalid_argument("'faults.seed' takes a number");
        f.seed = seed(value.Scalar(), "'faults.seed'");
    }
}

void readImages(const YAML::Node& node, ImageConfig& images)
{
    constexpr const char* c_section = "images";
    if (!node.IsMap())
        throw std::invalid_argument("'images' takes a map");
    if (const YAML::Node source = node["source"])
        images.source = imageSourceFromName(scalar<std::string>(source, "images.source"));
    readNumber(node, c_section, "packetPixels", Limits::packetPixels, images.packetPixels);
    if (const YAML::Node width = node["packetIdBytes"]) {
        const auto bytes = static_cast<uint8_t>(numberOf(width, "images.packetIdBytes", Limits::packetIdBytes));
        if (bytes != 2 && bytes != 4)
            throw std::invalid_argument("'images.packetIdBytes' takes 2 or 4");
        images.packetIdBytes = bytes;
    }
    read(node, "defaultMetadataKeys", images.defaultMetadataKeys);
    read(node, "wholeFrame", images.wholeFrame);
    readNumber(node, c_section, "linkRate", Limits::linkRate, images.linkRate);
    if (const YAML::Node keys = node["metadataKeys"]) {
        if (!keys.IsSequence())
            throw std::invalid_argument("'images.metadataKeys' takes a list of { key, type, value }");
        images.metadataKeys.clear();
        for (const auto& item : keys) {
            MetadataKeyConfig key;
            if (!item.IsMap() || !item["key"])
                throw std::invalid_argument("'images.metadataKeys' takes a list of { key, type, value }");
            key.key = scalar<std::string>(item["key"], "images.metadataKeys.key");
            if (key.key.empty() || key.key.find_first_of(std::string("\x01\x02\0", 3)) != std::string::npos)
                throw std::invalid_argument("A metadata key needs a name without control bytes");
            if (const YAML::Node type = item["type"])
                key.type = metadataTypeFromName(scalar<std::string>(type, "images.metadataKeys.type"));
            read(item, "value", key.value);
            if (key.value.find_first_of(std::string("\x01\x02\0", 3)) != std::string::npos)
                throw std::invalid_argument("A metadata value cannot hold control bytes");
            images.metadataKeys.push_back(key);
        }
    }
    if (const YAML::Node sky = node["sky"]) {
        constexpr const char* c_sky = "images.sky";
        if (const YAML::Node value = sky["seed"]) {
            if (!value.IsScalar())
                throw std::invalid_argument("'images.sky.seed' takes a number");
            images.sky.seed = seed(value.Scalar(), "'images.sky.seed'");
        }
        readNumber(sky, c_sky, "starsPerMegapixel", Limits::starDensity, images.sky.starsPerMegapixel);
        readNumber(sky, c_sky, "fwhm", Limits::fwhm, images.sky.fwhm);
        readNumber(sky, c_sky, "brightestStar", Limits::electronRate, images.sky.brightestStar);
        readNumber(sky, c_sky, "skyRate", Limits::electronRate, images.sky.skyRate);
        readNumber(sky, c_sky, "darkCurrent", Limits::electronRate, images.sky.darkCurrent);
        readNumber(sky, c_sky, "bias", Limits::counts, images.sky.bias);
        readNumber(sky, c_sky, "readNoise", Limits::electrons, images.sky.readNoise);
        readNumber(sky, c_sky, "gain", Limits::gain, images.sky.gain);
        readNumber(sky, c_sky, "lowGainFactor", Limits::gain, images.sky.lowGainFactor);
    }
}

CameraConfig fromNode(const YAML::Node& root)
{
    if (!root.IsMap())
        throw std::invalid_argument("The file does not describe a camera");
    CameraConfig c = Presets::camera(root["preset"] ? scalar<std::string>(root["preset"], "preset") : "Brisa");
    if (const YAML::Node model = root["model"]) {
        c.model = modelFromName(scalar<std::string>(model, "model"));
        c.capabilities = Capabilities::defaultsFor(c.model);
    }
    if (const YAML::Node serial = root["serial"])
        c.serialNumber = serialFromText(scalar<std::string>(serial, "serial"));
    readNumber(root, nullptr, "firmware", Limits::revision, c.firmwareRevision);
    readNumber(root, nullptr, "wifiFirmware", Limits::revision, c.wifiFirmwareRevision);
    readNumber(root, nullptr, "inputVoltage", Limits::inputVoltage, c.inputVoltage);
    readNumber(root, nullptr, "shutterMoveMs", Limits::milliseconds, c.shutterMoveMs);
    if (const YAML::Node v = root["answersCapabilityQueries"])
        c.answersCapabilityQueries = scalar<bool>(v, "answersCapabilityQueries");
    if (const YAML::Node v = root["answersCoolerState"])
        c.answersCoolerState = scalar<bool>(v, "answersCoolerState");
    if (const YAML::Node sensors = root["sensors"])
        readSensors(sensors, c);
    if (const YAML::Node capabilities = root["capabilities"]) {
        if (!capabilities.IsMap())
            throw std::invalid_argument("'capabilities' takes a map of names to true or false");
        for (const auto& item : capabilities) {
            const std::string name = item.first.as<std::string>();
            const ICamera::Capability capability = Capabilities::fromName(name);
            if (capability == ICamera::InvalidCameraCapability)
                throw std::invalid_argument("Unknown capability: " + name);
            c.capabilities[capability] = scalar<bool>(item.second, "capabilities");
        }
    }
    if (const YAML::Node options = root["options"]) {
        if (!options.IsMap())
            throw std::invalid_argument("'options' takes a map of option codes to values");
        c.options.clear();
        for (const auto& item : options) {
            constexpr Range c_optionValue{-32768, 32767, true};
            const auto key = static_cast<uint8_t>(numberOf(item.first, "options", Limits::byte));
            c.options[key] = static_cast<int16_t>(numberOf(item.second, "options", c_optionValue));
        }
    }
    if (const YAML::Node wifi = root["wifi"]) {
        read(wifi, "ssid", c.wifi.ssid);
        read(wifi, "password", c.wifi.password);
        if (const YAML::Node mode = wifi["mode"])
            c.wifi.mode = networkModeFromName(scalar<std::string>(mode, "mode"));
        read(wifi, "usaCanada", c.wifi.usaCanadaMode);
        read(wifi, "hexPassword", c.wifi.hexPassword);
        if (c.wifi.ssid.size() > 32 || c.wifi.password.size() > 64)
            throw std::invalid_argument("The Wi-Fi SSID holds at most 32 characters, the password 64");
    }
    if (const YAML::Node thermal = root["thermal"]) {
        readNumber(thermal, "thermal", "ambient", Limits::ambient, c.thermal.ambient);
        readNumber(thermal, "thermal", "maxDelta", Limits::coolerDelta, c.thermal.maxDelta);
        readNumber(thermal, "thermal", "coolingRate", Limits::coolerRate, c.thermal.coolingRate);
        readNumber(thermal, "thermal", "warmingRate", Limits::coolerRate, c.thermal.warmingRate);
    }
    if (const YAML::Node wheel = root["filterWheel"]) {
        read(wheel, "present", c.filterWheel.present);
        readNumber(wheel, "filterWheel", "id", Limits::byte, c.filterWheel.hardwareId);
        readNumber(wheel, "filterWheel", "slots", Limits::slots, c.filterWheel.slots);
        readNumber(wheel, "filterWheel", "slotMoveMs", Limits::milliseconds, c.filterWheel.slotMoveMs);
        if (const YAML::Node children = wheel["children"]) {
            if (!children.IsSequence())
                throw std::invalid_argument("'filterWheel.children' takes a list of ids");
            c.filterWheel.children.clear();
            for (const auto& child : children)
                c.filterWheel.children.push_back(
                    static_cast<uint8_t>(numberOf(child, "filterWheel.children", Limits::byte)));
        }
    }
    if (const YAML::Node ao = root["adaptiveOptics"]) {
        if (const YAML::Node model = ao["model"])
            c.adaptiveOptics.model = aoModelFromName(scalar<std::string>(model, "model"));
        readNumber(ao, "adaptiveOptics", "settleMs", Limits::milliseconds, c.adaptiveOptics.settleMs);
        readNumber(ao, "adaptiveOptics", "stepMicroseconds", Limits::stepMicroseconds,
                   c.adaptiveOptics.stepMicroseconds);
    }
    if (const YAML::Node images = root["images"])
        readImages(images, c.images);
    if (const YAML::Node image = root["image"])
        c.images.source = imageSourceFromName(scalar<std::string>(image, "image"));
    if (const YAML::Node faults = root["faults"])
        readFaults(faults, c.faults);
    return c;
}

} // namespace

CameraConfig parse(const std::string& text)
{
    try {
        return fromNode(YAML::Load(text));
    } catch (const YAML::Exception& e) {
        throw std::runtime_error(std::string("Invalid camera description: ") + e.what());
    } catch (const std::invalid_argument& e) {
        throw std::runtime_error(std::string("Invalid camera description: ") + e.what());
    }
}

CameraConfig load(const std::string& path)
{
    // A pipe is fine (--config <(...)); a device such as /dev/zero has no end.
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("Cannot read " + path);
    std::string text(c_maxFileBytes + 1, '\0');
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    if (text.size() > c_maxFileBytes)
        throw std::runtime_error(path + ": larger than " + std::to_string(c_maxFileBytes) +
                                 " bytes, no camera description");
    if (file.bad())
        throw std::runtime_error("Cannot read " + path);
    try {
        return parse(text);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

double number(const std::string& text, const Range& range, const std::string& name)
{
    const auto shown = [](double value) {
        if (value == std::floor(value) && std::fabs(value) < 1e15)
            return std::to_string(static_cast<long long>(value));
        std::ostringstream out;
        out << value;
        return out.str();
    };
    const auto refused = [&] {
        return std::invalid_argument(name + " takes " + (range.whole ? "a whole number" : "a number") + " from " +
                                     shown(range.min) + " to " + shown(range.max) + ", not '" + text + "'");
    };
    // Digits, a sign, a decimal point and an exponent: no hexadecimal, NaN or infinity.
    const size_t digits = text.find_first_of("0123456789");
    if (digits == std::string::npos || text.find_first_not_of(range.whole ? "-0123456789" : "+-.eE0123456789") !=
                                           std::string::npos)
        throw refused();
    if (range.whole && (text.find('-', 1) != std::string::npos || text.size() > 16))
        throw refused();
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value) || value < range.min || value > range.max)
        throw refused();
    return value;
}

uint64_t seed(const std::string& text, const std::string& name)
{
    const auto refused = [&] {
        return std::invalid_argument(name + " takes a whole number from 0 to 18446744073709551615, not '" + text +
                                     "'");
    };
    if (!isNumber(text) || text.size() > 20)
        throw refused();
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        throw refused();
    return value;
}

ICamera::Model modelFromName(const std::string& name)
{
    for (const auto& m : c_models)
        if (name == m.name)
            return m.model;
    if (isNumber(name)) {
        const unsigned long value = decimal(name, 255, "camera model");
        return static_cast<ICamera::Model>(value);
    }
    throw std::invalid_argument("Unknown camera model: " + name);
}

std::string modelName(ICamera::Model model)
{
    for (const auto& m : c_models)
        if (model == m.model)
            return m.name;
    return std::to_string(static_cast<unsigned>(model));
}

kv::EStatusCode statusFromName(const std::string& name)
{
    for (const auto& s : c_statuses)
        if (name == s.name)
            return s.status;
    if (isNumber(name))
        return static_cast<kv::EStatusCode>(decimal(name, 255, "status code"));
    throw std::invalid_argument("Unknown status code: " + name);
}

ImageDropMode imageDropModeFromName(const std::string& name)
{
    if (name == "random")
        return ImageDropMode::Random;
    if (name == "first")
        return ImageDropMode::FirstSend;
    if (name == "always")
        return ImageDropMode::Always;
    throw std::invalid_argument("Unknown image drop mode: " + name + " (random, first or always)");
}

std::string imageSourceFromName(const std::string& name)
{
    if (name == "pattern" || name == "sky" || name == "planet")
        return name;
    throw std::invalid_argument("Unknown image source: " + name + " (pattern, sky or planet)");
}

char metadataTypeFromName(const std::string& name)
{
    static const struct {
        const char* name;
        char letter;
    } c_types[] = {{"INT", 'I'}, {"FLOAT", 'F'}, {"DOUBLE", 'D'}, {"STRING", 'S'}, {"BOOL", 'B'}};
    for (const auto& t : c_types)
        if (name == t.name || (name.size() == 1 && name[0] == t.letter))
            return t.letter;
    throw std::invalid_argument("Unknown metadata key type: " + name + " (INT, FLOAT, DOUBLE, STRING or BOOL)");
}

uint32_t serialFromText(const std::string& text)
{
    if (isNumber(text))
        return static_cast<uint32_t>(decimal(text, 0xFFFFFFFFul, "serial number"));
    const auto decoder = kv::SerialDecoderFactory::create(text);
    if (!decoder)
        throw std::invalid_argument("Invalid serial number: " + text);
    return static_cast<uint32_t>(static_cast<size_t>(*decoder));
}

} // namespace ConfigFile
} // namespace kvsim
