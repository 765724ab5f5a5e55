#include "capture/FitsHeader.h"

#include "client/CameraFacts.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <set>

namespace kvcapture {

namespace {

using Clock = std::chrono::system_clock;

// A float of the interface as the decimal number it was meant to be (3.76, not 3.7599999).
double decimal(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", static_cast<double>(value));
    return std::strtod(text, nullptr);
}

std::string upper(std::string text)
{
    for (auto& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Header text holds printable ASCII only.
std::string asciiText(const std::string& text)
{
    std::string clean;
    for (const char c : text)
        clean += (c >= 0x20 && c <= 0x7E) ? c : '?';
    return clean;
}

// A key of the camera's metadata as a keyword name: printable ASCII without
// '=' (which would end the name), at most 60 characters.
std::string keyName(const std::string& key)
{
    std::string name;
    for (const char c : key)
        name += (c > 0x20 && c <= 0x7E && c != '=') ? c : '_';
    if (name.size() > 60)
        name.resize(60);
    return name;
}

// The time from the exposure's start to the mid-point the image names: half the
// exposure for a plain record; the delay and half the window (milliseconds) for
// a record with layers.
std::chrono::milliseconds midpointOffset(const kv::TLayerMetadata& first, double exposure)
{
    const auto exposureMs = static_cast<long long>(exposure * 1000.0);
    const bool windowInMilliseconds =
        first.exposureWindow == static_cast<uint32_t>(std::lround(std::max(0.0, exposure) * 1000.0));
    if (windowInMilliseconds)
        return std::chrono::milliseconds(static_cast<long long>(first.exposureDelay) + first.exposureWindow / 2);
    return std::chrono::milliseconds(exposureMs >= 0 ? exposureMs / 2 : -((-exposureMs + 1) / 2));
}

// The Bayer pattern of the image's first pixel: the sensor's RGGB shifted by the origin.
std::string bayerAt(uint32_t x, uint32_t y)
{
    static const char* const c_patterns[2][2] = {{"RGGB", "GRBG"}, {"GBRG", "BGGR"}};
    return c_patterns[y % 2][x % 2];
}

FitsKeyword metadataKeyword(kv::V2::IImage::IMetadataKey& key)
{
    using Type = kv::V2::IImage::IMetadataKey::Type;
    const std::string name = keyName(key.key() ? key.key() : "");
    switch (key.type()) {
    case Type::INT:
        return FitsKeyword::number(name, key.asInt());
    case Type::FLOAT:
        return FitsKeyword::real(name, decimal(key.asFloat()));
    case Type::DOUBLE:
        return FitsKeyword::real(name, key.asDouble());
    case Type::BOOL:
        return FitsKeyword::flag(name, key.asBool());
    default:
        return FitsKeyword::string(name, asciiText(key.value() ? key.value() : ""));
    }
}

} // namespace

FitsKeyword FitsKeyword::make(std::string name, Type type, std::string comment)
{
    FitsKeyword k;
    k.name = std::move(name);
    k.type = type;
    k.comment = std::move(comment);
    return k;
}

FitsKeyword FitsKeyword::string(std::string name, std::string value, std::string comment)
{
    FitsKeyword k = make(std::move(name), Type::String, std::move(comment));
    k.text = std::move(value);
    return k;
}

FitsKeyword FitsKeyword::number(std::string name, long long value, std::string comment)
{
    FitsKeyword k = make(std::move(name), Type::Integer, std::move(comment));
    k.integer = value;
    return k;
}

FitsKeyword FitsKeyword::real(std::string name, double value, std::string comment)
{
    FitsKeyword k = make(std::move(name), Type::Real, std::move(comment));
    k.floating = value;
    return k;
}

FitsKeyword FitsKeyword::flag(std::string name, bool value, std::string comment)
{
    FitsKeyword k = make(std::move(name), Type::Logical, std::move(comment));
    k.logical = value;
    return k;
}

bool FitsKeyword::isStandardName(const std::string& name)
{
    if (name.empty() || name.size() > 8)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

std::string isoTime(Clock::time_point time, int decimals)
{
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const std::time_t whole = Clock::to_time_t(seconds);
    std::tm utc{};
    ::gmtime_r(&whole, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::string result = text;
    if (decimals > 0) {
        const long long micro = std::chrono::duration_cast<std::chrono::microseconds>(time - seconds).count();
        char fraction[32];
        std::snprintf(fraction, sizeof fraction, ".%06lld", micro);
        result += std::string(fraction).substr(0, static_cast<size_t>(1 + std::min(decimals, 6)));
    }
    return result;
}

std::optional<Clock::time_point> parseUtc(const std::string& text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double second = 0.0;
    if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%lf", &year, &month, &day, &hour, &minute, &second) != 6)
        return std::nullopt;
    std::tm utc{};
    utc.tm_year = year - 1900;
    utc.tm_mon = month - 1;
    utc.tm_mday = day;
    utc.tm_hour = hour;
    utc.tm_min = minute;
    utc.tm_sec = 0;
    const std::time_t whole = ::timegm(&utc);
    return Clock::from_time_t(whole) + std::chrono::microseconds(std::llround(second * 1e6));
}

FitsHeader FitsHeader::describe(kv::ICamera* camera, kv::ISensor* sensor, kv::IImage* image,
                                const Observation& observation)
{
    FitsHeader h;
    h.instrument = kvclient::cameraModelName(camera->getInfo().model);
    h.serial = asciiText(kvclient::cameraSerial(camera));
    h.frame = observation.frame;
    if (observation.filter)
        h.filter = asciiText(*observation.filter);

    const kv::ICamera::Status status = camera->getStatus();
    // A status that was never read names no sensor state.
    if (status.mainSensorState != kv::ISensor::InvalidSensorState)
        h.ccdTemperature = decimal(status.sensorTemperature);
    if (kv::ITEC* tec = camera->getTEC(); tec && tec->getEnabled())
        h.setTemperature = decimal(tec->getSetpoint());

    const kv::ISensor::Info info = sensor->getInfo();
    h.pixelSizeX = decimal(info.pixelSizeX);
    h.pixelSizeY = decimal(info.pixelSizeY);
    const auto modes = kvclient::readoutModes(sensor);
    h.readoutMode = observation.readoutMode < modes.size() ? asciiText(modes[observation.readoutMode])
                                                           : std::to_string(observation.readoutMode);

    const kv::TImageMetadata meta = image->getMetadata();
    auto* ext = dynamic_cast<kv::IImageExt*>(image);
    const size_t layers = ext && ext->getLayerCount() > 0 ? ext->getLayerCount() : 0;
    // The first layer's record (seconds, sizes of one layer); a plain image has only the summary.
    kv::TLayerMetadata first;
    if (layers > 0) {
        first = ext->getLayerMetadata(0);
    } else {
        first.width = meta.width;
        first.height = meta.height;
        first.binX = meta.binX;
        first.binY = meta.binY;
        first.eGain = meta.eGain;
        first.exposureDuration = meta.exposureDuration;
    }
    // A camera's short record names neither binning nor offsets: the window
    // the application set, or else the sensor's subframe, does.
    const kv::TSubframe window = observation.window.value_or(sensor->getSubframe());
    const uint32_t binX = std::max(meta.binX, first.binX);
    const uint32_t binY = std::max(meta.binY, first.binY);
    h.binX = binX > 1 ? binX : static_cast<uint32_t>(std::max(window.binX, 1));
    h.binY = binY > 1 ? binY : static_cast<uint32_t>(std::max(window.binY, 1));
    h.originX = meta.offsetX ? meta.offsetX : static_cast<uint32_t>(std::max(window.left, 0));
    h.originY = meta.offsetY ? meta.offsetY : static_cast<uint32_t>(std::max(window.top, 0));
    if (info.filterType == kv::Color && h.binX == 1 && h.binY == 1)
        h.bayerPattern = bayerAt(h.originX, h.originY);

    const kv::ISensor::AdjustableGainMode gainModes[] = {kv::ISensor::eAdjustableADCGain0,
                                                         kv::ISensor::eAdjustableADCGain1};
    const kv::ISensor::Setting gainSettings[] = {kv::ISensor::AnalogGain0, kv::ISensor::AnalogGain1};
    for (size_t i = 0; i < std::max<size_t>(layers, 1); ++i) {
        const kv::TLayerMetadata lm = i == 0 ? first : ext->getLayerMetadata(static_cast<uint32_t>(i));
        Layer layer;
        layer.exposure = decimal(lm.exposureDuration);
        if (lm.eGain > 0.0f)
            layer.eGain = decimal(lm.eGain);
        if (i < 2 && !kvclient::adjustableGains(sensor, gainModes[i]).empty())
            layer.gain = sensor->getSetting(gainSettings[i]);
        h.layers.push_back(layer);
    }

    // The start: the image's mid-point less the part of the exposure before it.
    std::optional<Clock::time_point> start;
    if (ext) {
        char text[64] = {};
        size_t length = sizeof text - 1;
        ext->getExpMidpoint(text, length);
        const std::string midpoint(text, std::min(length, sizeof text - 1));
        if (const auto mid = parseUtc(midpoint)) {
            start = *mid - midpointOffset(first, first.exposureDuration);
            h.dateAvg = isoTime(*mid, 2);
        }
    }
    if (!start && observation.started) {
        start = *observation.started;
        h.dateAvg = isoTime(*start + std::chrono::microseconds(std::llround(h.layers[0].exposure * 5e5)), 3);
    }
    h.dateObs = isoTime(start.value_or(Clock::now()), 3);

    // The camera's metadata: a name FITS takes as it is becomes a keyword of
    // its own unless the header already has it; every other name is written
    // in full (HIERARCH).
    if (auto* keyed = dynamic_cast<kv::V2::IImage*>(image); keyed && keyed->hasMetadataKeys()) {
        std::set<std::string> taken;
        for (const auto& k : h.keywords(0))
            taken.insert(k.name);
        for (size_t i = 0, n = keyed->getMetadataKeyCount(); i < n; ++i) {
            kv::V2::IImage::IMetadataKey* key = keyed->getMetadataKey(i);
            if (!key || !key->key() || !*key->key())
                continue;
            FitsKeyword k = metadataKeyword(*key);
            const std::string plain = upper(k.name);
            if (FitsKeyword::isStandardName(plain) && !taken.count(plain))
                k.name = plain;
            else if (taken.count(plain))
                k.name = "KV " + k.name; // a name the header already has stays apart from it
            if (!taken.insert(upper(k.name)).second)
                continue;
            h.metadata.push_back(std::move(k));
        }
    }
    return h;
}

std::vector<FitsKeyword> FitsHeader::keywords(size_t index) const
{
    using K = FitsKeyword;
    std::vector<K> k;
    static const Layer c_none{};
    const Layer& layer = index < layers.size() ? layers[index] : c_none;
    if (layers.size() > 1) {
        if (index > 0)
            k.push_back(K::string("EXTNAME", "LAYER" + std::to_string(index), "gain layer of the image"));
        k.push_back(K::number("LAYER", static_cast<long long>(index), "gain layer (0: the first)"));
        k.push_back(K::number("NLAYERS", static_cast<long long>(layers.size()), "gain layers, one HDU each"));
    }
    k.push_back(K::real("EXPTIME", layer.exposure, "[s] exposure time"));
    k.push_back(K::string("DATE-OBS", dateObs, "UTC start of the exposure"));
    if (!dateAvg.empty())
        k.push_back(K::string("DATE-AVG", dateAvg, "UTC mid-point of the exposure"));
    k.push_back(K::string("TIMESYS", "UTC", "time scale of the dates"));
    k.push_back(K::string("INSTRUME", instrument, "camera model"));
    k.push_back(K::string("SERIALNO", serial, "camera serial number"));
    k.push_back(K::string("FRAME", frame, "frame type"));
    k.push_back(K::string("IMAGETYP", frame + " Frame", "frame type"));
    if (filter)
        k.push_back(K::string("FILTER", *filter, "filter in the light path"));
    if (ccdTemperature)
        k.push_back(K::real("CCD-TEMP", *ccdTemperature, "[C] sensor temperature"));
    if (setTemperature)
        k.push_back(K::real("SET-TEMP", *setTemperature, "[C] cooler set-point"));
    k.push_back(K::number("XBINNING", binX, "binning factor in X"));
    k.push_back(K::number("YBINNING", binY, "binning factor in Y"));
    k.push_back(K::real("XPIXSZ", pixelSizeX * binX, "[um] binned pixel width"));
    k.push_back(K::real("YPIXSZ", pixelSizeY * binY, "[um] binned pixel height"));
    k.push_back(K::real("PIXSIZE1", pixelSizeX, "[um] pixel width"));
    k.push_back(K::real("PIXSIZE2", pixelSizeY, "[um] pixel height"));
    if (layer.gain)
        k.push_back(K::number("GAIN", *layer.gain, "gain setting of the sensor"));
    if (layer.eGain)
        k.push_back(K::real("EGAIN", *layer.eGain, "[e-/ADU] electrons per ADU"));
    k.push_back(K::string("READOUTM", readoutMode, "readout mode"));
    k.push_back(K::number("XORGSUBF", originX, "subframe origin in X, binned pixels"));
    k.push_back(K::number("YORGSUBF", originY, "subframe origin in Y, binned pixels"));
    k.push_back(K::string("ROWORDER", rowOrder, "order of the rows"));
    if (bayerPattern) {
        k.push_back(K::string("BAYERPAT", *bayerPattern, "colour filter pattern of the first pixels"));
        k.push_back(K::number("XBAYROFF", 0, "X offset of the Bayer pattern"));
        k.push_back(K::number("YBAYROFF", 0, "Y offset of the Bayer pattern"));
    }
    return k;
}

} // namespace kvcapture
