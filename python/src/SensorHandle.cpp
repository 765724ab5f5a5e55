#include "SensorHandle.h"

#include "SensorWindows.h"

#include "client/CameraFacts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <thread>

namespace kvpy {

namespace {

// The largest binning the subframe's field carries, where the sensor names none.
constexpr long c_largestBin = 255;

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string subframeText(const kv::TSubframe& s)
{
    return "(left " + std::to_string(s.left) + ", top " + std::to_string(s.top) + ", " + std::to_string(s.width) +
           " x " + std::to_string(s.height) + ", bin " + std::to_string(s.binX) + " x " + std::to_string(s.binY) + ")";
}

std::string listText(const std::vector<int>& values)
{
    std::string text;
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + std::to_string(values[i]);
    return text;
}

long largestBin(uint32_t sensorLargest)
{
    return sensorLargest ? static_cast<long>(sensorLargest) : c_largestBin;
}

void checkBinning(long binX, long binY, const kv::ISensor::Info& info)
{
    const long largestX = largestBin(info.maxBinX);
    const long largestY = largestBin(info.maxBinY);
    const auto range = [](long largest) { return "1 to " + std::to_string(largest); };
    if (binX < 1 || binX > largestX)
        throw ArgumentError("binning " + std::to_string(binX) + " is outside this sensor's " + range(largestX) +
                            (largestX == largestY ? "" : " across"));
    if (binY < 1 || binY > largestY)
        throw ArgumentError("binning " + std::to_string(binY) + " is outside this sensor's " + range(largestY) +
                            (largestX == largestY ? "" : " down"));
}

// The setting each adjustable gain mode sets.
std::optional<kv::ISensor::AdjustableGainMode> gainModeOf(kv::ISensor::Setting setting)
{
    if (setting == kv::ISensor::AnalogGain0)
        return kv::ISensor::eAdjustableADCGain0;
    if (setting == kv::ISensor::AnalogGain1)
        return kv::ISensor::eAdjustableADCGain1;
    return std::nullopt;
}

} // namespace

SensorHandle::SensorHandle(CameraHandlePtr camera, uint32_t index, kv::ISensorPtr sensor)
    : m_camera(std::move(camera)), m_index(index), m_sensor(sensor)
{
}

kv::ISensor::Info SensorHandle::info() const
{
    const auto lease = m_camera->use();
    return m_sensor->getInfo();
}

std::vector<std::string> SensorHandle::readoutModes() const
{
    const auto lease = m_camera->use();
    return kvclient::readoutModes(m_sensor);
}

std::optional<uint32_t> SensorHandle::readoutModeNamed(const std::string& name) const
{
    const auto modes = readoutModes();
    for (size_t i = 0; i < modes.size(); ++i)
        if (sameTextIgnoringCase(modes[i], name))
            return static_cast<uint32_t>(i);
    return std::nullopt;
}

std::vector<int> SensorHandle::gains(kv::ISensor::AdjustableGainMode mode) const
{
    const auto lease = m_camera->use();
    return kvclient::adjustableGains(m_sensor, mode);
}

std::optional<int> SensorHandle::defaultGain(kv::ISensor::AdjustableGainMode mode) const
{
    const auto lease = m_camera->use();
    if (m_sensor->getAdjustableGainCount(mode) == 0)
        return std::nullopt;
    return static_cast<int>(m_sensor->getDefaultAdjustableGain(mode));
}

int SensorHandle::setting(kv::ISensor::Setting setting)
{
    const auto lease = m_camera->use();
    await(m_sensor->querySetting(setting), "Reading the setting");
    return m_sensor->getSetting(setting);
}

std::optional<int> SensorHandle::trySetting(kv::ISensor::Setting setting)
{
    try {
        return this->setting(setting);
    } catch (const CameraError&) {
        return std::nullopt;
    }
}

void SensorHandle::setSetting(kv::ISensor::Setting setting, int value, const std::string& name)
{
    const auto lease = m_camera->use();
    if (const auto mode = gainModeOf(setting)) {
        const std::vector<int> gains = kvclient::adjustableGains(m_sensor, *mode);
        if (!gains.empty() && std::find(gains.begin(), gains.end(), value) == gains.end())
            throw ArgumentError("gain " + std::to_string(value) + " is not one of this sensor's " + name +
                                " values: " + listText(gains));
    }
    await(m_sensor->setSetting(setting, value), "Changing " + name + " to " + std::to_string(value));
}

kv::TSubframe SensorHandle::subframe()
{
    const auto lease = m_camera->use();
    await(m_sensor->querySubframe(), "Reading the subframe");
    return SensorWindows::windowOf(m_sensor, m_sensor->getSubframe(), m_sensor->getInfo());
}

void SensorHandle::checkSubframe(const kv::TSubframe& s, const kv::ISensor::Info& info) const
{
    checkBinning(s.binX, s.binY, info);
    const auto side = [](const char* start, int32_t first, const char* size, int32_t length, uint32_t pixels,
                         int32_t bin, const char* across) {
        if (first < 0)
            throw ArgumentError(std::string(start) + " " + std::to_string(first) + " is negative");
        if (length < 1)
            throw ArgumentError(std::string(size) + " " + std::to_string(length) + " is not 1 or more");
        if (pixels == 0)
            return;
        const int64_t limit = pixels / bin;
        if (int64_t(first) + length > limit)
            throw ArgumentError(std::string(start) + " + " + size + " (" + std::to_string(int64_t(first) + length) +
                                ") is more than " + std::to_string(limit) + ", the sensor's " +
                                std::to_string(pixels) + " pixels " + across + " at binning " + std::to_string(bin));
    };
    side("left", s.left, "width", s.width, info.pixelsX, s.binX, "across");
    side("top", s.top, "height", s.height, info.pixelsY, s.binY, "down");
}

void SensorHandle::setSubframe(const kv::TSubframe& subframe)
{
    const auto lease = m_camera->use();
    checkSubframe(subframe, m_sensor->getInfo());
    await(m_sensor->setSubframe(subframe), "Setting the subframe " + subframeText(subframe));
    await(m_sensor->querySubframe(), "Reading the subframe");
    SensorWindows::set(m_sensor, subframe, m_sensor->getSubframe());
}

void SensorHandle::startExposure(const ExposureRequest& request)
{
    const auto lease = m_camera->use();
    const kv::ISensor::Info info = m_sensor->getInfo();
    const std::vector<std::string> modes = readoutModes();

    const double shortest = info.minExposureDuration;
    if (!std::isfinite(request.seconds) || request.seconds < 0.0)
        throw ArgumentError("the exposure time " + number(request.seconds) + " s is negative or not a number");
    if (request.seconds < shortest)
        throw ArgumentError("an exposure of " + number(request.seconds) + " s is shorter than this sensor's shortest, " +
                            number(shortest) + " s");
    if (!modes.empty() && request.readoutMode >= modes.size()) {
        std::string names;
        for (size_t i = 0; i < modes.size(); ++i)
            names += (i ? ", " : "") + std::to_string(i) + " " + modes[i];
        throw ArgumentError("readout mode " + std::to_string(request.readoutMode) + " is not one of this sensor's: " +
                            names);
    }
    if (request.bin) {
        checkBinning(request.bin->x, request.bin->y, info);
        kv::TSubframe whole;
        whole.binX = static_cast<int32_t>(request.bin->x);
        whole.binY = static_cast<int32_t>(request.bin->y);
        whole.width = static_cast<int32_t>(info.pixelsX / static_cast<uint32_t>(whole.binX));
        whole.height = static_cast<int32_t>(info.pixelsY / static_cast<uint32_t>(whole.binY));
        setSubframe(whole);
    }
    // What the image will be, for its description.
    SensorWindows::exposing(m_sensor, subframe());

    kv::TExposureOptions options;
    options.duration = static_cast<float>(request.seconds);
    options.readoutMode = request.readoutMode;
    if (request.bin) {
        options.binX = static_cast<char>(request.bin->x);
        options.binY = static_cast<char>(request.bin->y);
    }
    options.isLightFrame = request.light;
    options.useRBIPreflash = request.rbiPreflash;
    options.useExtTrigger = request.externalTrigger;
    const std::string mode = request.readoutMode < modes.size() ? " (" + modes[request.readoutMode] + ")" : "";
    await(m_sensor->startExposure(options), "Starting an exposure of " + number(request.seconds) +
                                                " s in readout mode " + std::to_string(request.readoutMode) + mode);
    m_camera->setExposing(m_index, true);
}

kv::ISensor::Status SensorHandle::state()
{
    return sensorState(m_camera->status(), m_index);
}

void SensorHandle::waitForImage(double timeout, const InterruptCheck& interrupted)
{
    const auto lease = m_camera->use();
    const auto start = std::chrono::steady_clock::now();
    bool active = false;
    for (;;) {
        const kv::ISensor::Status now = state();
        if (now == kv::ISensor::ReadyToDownload)
            return;
        const double elapsed = secondsSince(start);
        if (now != kv::ISensor::Idle)
            active = true;
        else if (active || elapsed > 2.0) {
            m_camera->setExposing(m_index, false);
            throw CameraError("The exposure ended without an image: the sensor is Idle", kv::ImageNotAvailable,
                              kv::errors::getErrorString(kv::ImageNotAvailable));
        }
        try {
            if (interrupted)
                interrupted();
        } catch (...) {
            abort();
            throw;
        }
        if (elapsed >= timeout)
            throw WaitTimeout("The sensor is not ReadyToDownload " + std::to_string(elapsed) +
                              " s after the exposure started");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void SensorHandle::abort()
{
    const auto lease = m_camera->use();
    await(m_sensor->abortExposure(), "Aborting the exposure");
    m_camera->setExposing(m_index, false);
}

bool SensorHandle::imageShared() const
{
    const auto lease = m_camera->use();
    return ImageShare::isShared(m_sensor);
}

void SensorHandle::download(double timeout, const InterruptCheck& interrupted)
{
    const auto lease = m_camera->use();
    if (ImageShare::isShared(m_sensor))
        throw SharedImageError("an array still shares the pixels of this sensor's last image, which the next "
                               "download would free; delete it or download with copy=True");
    awaitInterruptibly(m_sensor->startDownload(), "Downloading the image", timeout, interrupted);
    m_camera->setExposing(m_index, false);
}

kv::IImagePtr SensorHandle::image() const
{
    kv::IImagePtr image = m_sensor->getImage();
    if (!image || !image->getBufferData())
        throw CameraError("The sensor holds no image", kv::ImageNotAvailable,
                          kv::errors::getErrorString(kv::ImageNotAvailable));
    return image;
}

ImagePixels SensorHandle::pixels(bool share)
{
    auto lease = m_camera->use();
    kv::IImagePtr picture = image();
    const kv::TImageMetadata meta = picture->getMetadata();
    auto* layered = dynamic_cast<kv::IImageExt*>(picture);
    const size_t layers = layered ? std::max<size_t>(layered->getLayerCount(), 1) : 1;
    const size_t length = picture->getBufferLength();
    size_t rows = meta.height;
    size_t columns = meta.width;
    // Layers lie one after the other, each as its own record describes it.
    if (layers > 1) {
        const kv::TLayerMetadata first = layered->getLayerMetadata(0);
        rows = first.height;
        columns = first.width;
    }

    ImagePixels result;
    result.lease = lease;
    result.pixels = picture->getBufferData();
    if (layers > 1 && length == layers * rows * columns)
        result.shape = {layers, rows, columns};
    else if (length == rows * columns)
        result.shape = {rows, columns};
    else
        result.shape = {length}; // a buffer the record does not describe, as it came
    if (share) {
        result.share = std::make_shared<ImageShare>(lease, result.pixels);
        ImageShare::record(m_sensor, result.share);
    }
    return result;
}

ImageDescription SensorHandle::description()
{
    const auto lease = m_camera->use();
    kv::IImagePtr picture = image();
    ImageDescription d;
    d.image = picture->getMetadata();
    if (auto* layered = dynamic_cast<kv::IImageExt*>(picture)) {
        for (size_t i = 0; i < layered->getLayerCount(); ++i)
            d.layers.push_back(layered->getLayerMetadata(static_cast<uint32_t>(i)));
        d.exposureMidpoint =
            textOf([layered](char* buffer, size_t& length) { layered->getExpMidpoint(buffer, length); }, 128);
    }
    // The camera's record leaves out the offsets, and often the binning, of
    // the window: where the image is the size of the window its exposure
    // started with, that window says them.
    const auto window = SensorWindows::exposedWindow(m_sensor);
    const uint32_t rows = d.layers.size() > 1 ? d.layers[0].height : d.image.height;
    if (window && static_cast<uint32_t>(window->width) == d.image.width &&
        static_cast<uint32_t>(window->height) == rows) {
        const auto binOf = [](uint32_t recorded, int32_t windowBin) {
            return recorded > 1 ? recorded : static_cast<uint32_t>(std::max(windowBin, 1));
        };
        d.image.offsetX = d.image.offsetX ? d.image.offsetX : static_cast<uint32_t>(window->left);
        d.image.offsetY = d.image.offsetY ? d.image.offsetY : static_cast<uint32_t>(window->top);
        d.image.binX = binOf(d.image.binX, window->binX);
        d.image.binY = binOf(d.image.binY, window->binY);
        for (auto& layer : d.layers) {
            layer.binX = binOf(layer.binX, window->binX);
            layer.binY = binOf(layer.binY, window->binY);
        }
    }
    auto* keyed = dynamic_cast<kv::V2::IImage*>(picture);
    if (!keyed || !keyed->hasMetadataKeys())
        return d;
    for (size_t i = 0; i < keyed->getMetadataKeyCount(); ++i) {
        kv::V2::IImage::IMetadataKey* key = keyed->getMetadataKey(i);
        if (!key || !key->key())
            continue;
        MetadataEntry e;
        e.key = key->key();
        e.type = key->type();
        e.text = key->value() ? key->value() : "";
        switch (e.type) {
        case kv::V2::IImage::IMetadataKey::INT:
            e.integer = key->asInt();
            break;
        case kv::V2::IImage::IMetadataKey::FLOAT:
            e.number = key->asFloat();
            break;
        case kv::V2::IImage::IMetadataKey::DOUBLE:
            e.number = key->asDouble();
            break;
        case kv::V2::IImage::IMetadataKey::BOOL:
            e.flag = key->asBool();
            break;
        case kv::V2::IImage::IMetadataKey::STRING:
            e.text = key->asString() ? key->asString() : "";
            break;
        default:
            break;
        }
        d.keys.push_back(std::move(e));
    }
    return d;
}

std::optional<kv::TDownloadStatistics> SensorHandle::downloadStatistics()
{
    const auto lease = m_camera->use();
    kv::TDownloadStatistics statistics;
    if (!kv::getDownloadStatistics(m_sensor, statistics))
        return std::nullopt;
    return statistics;
}

} // namespace kvpy
