#include "SensorHandle.h"

#include "client/CameraFacts.h"

#include <algorithm>
#include <thread>

namespace kvpy {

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

void SensorHandle::setSetting(kv::ISensor::Setting setting, int value)
{
    const auto lease = m_camera->use();
    await(m_sensor->setSetting(setting, value), "Changing the setting");
}

kv::TSubframe SensorHandle::subframe()
{
    const auto lease = m_camera->use();
    await(m_sensor->querySubframe(), "Reading the subframe");
    return m_sensor->getSubframe();
}

void SensorHandle::setSubframe(const kv::TSubframe& subframe)
{
    const auto lease = m_camera->use();
    await(m_sensor->setSubframe(subframe), "Setting the subframe");
}

void SensorHandle::startExposure(const ExposureRequest& request)
{
    const auto lease = m_camera->use();
    kv::TExposureOptions options;
    options.duration = static_cast<float>(request.seconds);
    options.readoutMode = request.readoutMode;
    options.binX = static_cast<char>(request.binX);
    options.binY = static_cast<char>(request.binY);
    options.isLightFrame = request.light;
    options.useRBIPreflash = request.rbiPreflash;
    options.useExtTrigger = request.externalTrigger;
    await(m_sensor->startExposure(options), "Starting the exposure");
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
