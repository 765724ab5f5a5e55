#include "sensor/VideoStream.h"

#include "image/ImageExt.h"
#include "image/ImageMetadata.h"
#include "sensor/Sensor.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace kv {

namespace {

// Waits for the promise and releases it; the failure's text, or empty.
std::string settle(IPromisePtr promise, EStatusCode* code = nullptr)
{
    if (!promise)
        return std::string();
    const IPromise::Status status = promise->wait();
    std::string text;
    if (status != IPromise::Complete) {
        char buffer[512];
        size_t length = sizeof(buffer);
        promise->getLastError(buffer, length);
        text.assign(buffer, std::min(length, sizeof(buffer)));
        if (text.empty())
            text = errors::getErrorString(promise->getAPIStatusCode());
        if (text.empty())
            text = "failed";
    }
    if (code)
        *code = promise->getAPIStatusCode();
    promise->release();
    return text;
}

// Between two asks for a frame not yet read out: short at first, then longer,
// never beyond the frame's expected time.
constexpr std::chrono::microseconds c_firstPause{50};
constexpr std::chrono::microseconds c_longestPause{2000};

} // namespace

VideoStream::VideoStream(Sensor& sensor, const TStreamOptions& options) : m_sensor(sensor)
{
    std::string failure = settle(m_sensor.setSetting(ISensor::ContinuousExposure, 1));
    if (!failure.empty())
        throw std::runtime_error("Could not switch continuous mode on: " + failure);
    failure = settle(m_sensor.beginStream());
    if (!failure.empty()) {
        settle(m_sensor.setSetting(ISensor::ContinuousExposure, 0));
        throw std::runtime_error("Could not give the camera the window to stream: " + failure);
    }
    TExposureOptions exposure;
    exposure.duration = options.exposure;
    exposure.isLightFrame = options.lightFrame;
    exposure.readoutMode = options.readoutMode;
    failure = settle(m_sensor.startExposure(exposure));
    if (!failure.empty()) {
        settle(m_sensor.setSetting(ISensor::ContinuousExposure, 0));
        settle(m_sensor.endStream());
        throw std::runtime_error("Could not start the continuous exposure: " + failure);
    }
    m_runStart = m_sensor.getExposureStartTimestamp();
    m_runStartSteady = Clock::now();
    m_lastFrameAt = m_runStartSteady;
    m_running = true;
}

VideoStream::~VideoStream() = default;

IVideoStream::Result VideoStream::nextFrame(TStreamFrame& frame, uint32_t timeoutMilliseconds)
{
    std::lock_guard<std::mutex> call(m_callMutex);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    std::chrono::microseconds pause = c_firstPause;
    for (;;) {
        if (!m_running || m_stopRequested.load())
            return Stopped;
        const Clock::time_point asked = Clock::now();
        EStatusCode code = Success;
        std::string failure;
        try {
            failure = settle(m_sensor.startDownload(), &code);
        } catch (const std::exception& e) {
            failure = e.what();
            code = DeviceError;
        }
        const Clock::time_point answered = Clock::now();
        if (failure.empty()) {
            auto* image = dynamic_cast<ImageExt*>(m_sensor.getImage());
            uint64_t number = m_lastNumber + 1;
            std::chrono::microseconds sinceStart(
                std::chrono::duration_cast<std::chrono::microseconds>(asked - m_runStartSteady));
            const auto record = image ? std::dynamic_pointer_cast<TImageMetadataV2>(image->getImageMetadata()) : nullptr;
            if (record && record->hasFrameStamp()) {
                number = record->getFrameStamp().number;
                sinceStart = std::chrono::microseconds(record->getFrameStamp().sinceRunStartMicroseconds);
            }
            std::lock_guard<std::mutex> lock(m_statsMutex);
            if (m_lastNumber != 0 && number > m_lastNumber + 1)
                m_stats.framesDropped += number - m_lastNumber - 1;
            m_lastNumber = std::max(m_lastNumber, number);
            ++m_stats.framesReceived;
            m_stats.bytes += image ? uint64_t(image->getBufferLength()) * sizeof(uint16_t) : 0;
            m_stats.downloadMicroseconds +=
                uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(answered - asked).count());
            m_lastFrameAt = answered;
            frame.image = m_sensor.getImage();
            frame.frameNumber = number;
            frame.startTimeMicroseconds =
                std::chrono::duration_cast<std::chrono::microseconds>(m_runStart.time_since_epoch()).count() +
                sinceStart.count();
            return Frame;
        }
        if (code != ImageNotAvailable) {
            std::lock_guard<std::mutex> lock(m_statsMutex);
            ++m_stats.framesFailed;
            m_lastError = failure;
            return Failed;
        }
        // Not read out yet: ask again shortly.
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return Timeout;
        const Clock::time_point until = std::min(deadline, now + pause);
        std::this_thread::sleep_until(until);
        {
            std::lock_guard<std::mutex> lock(m_statsMutex);
            m_stats.waitingMicroseconds +=
                uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked).count());
        }
        pause = std::min(pause * 2, std::chrono::duration_cast<std::chrono::microseconds>(c_longestPause));
    }
}

void VideoStream::stopLocked()
{
    if (!m_running)
        return;
    m_running = false;
    // Each step is tried whatever the one before did: the sensor is to be left idle.
    std::string failure = settle(m_sensor.abortRun());
    const std::string setting = settle(m_sensor.setSetting(ISensor::ContinuousExposure, 0));
    const std::string window = settle(m_sensor.endStream());
    if (failure.empty())
        failure = !setting.empty() ? setting : window;
    if (!failure.empty()) {
        std::lock_guard<std::mutex> lock(m_statsMutex);
        m_lastError = "Stopping the stream: " + failure;
    }
}

void VideoStream::stop()
{
    m_stopRequested.store(true);
    std::lock_guard<std::mutex> call(m_callMutex);
    stopLocked();
}

TStreamStatistics VideoStream::getStatistics()
{
    std::lock_guard<std::mutex> lock(m_statsMutex);
    TStreamStatistics stats = m_stats;
    const double seconds = std::chrono::duration<double>(m_lastFrameAt - m_runStartSteady).count();
    stats.seconds = seconds;
    if (seconds > 0.0) {
        stats.framesPerSecond = double(stats.framesReceived) / seconds;
        stats.megabytesPerSecond = double(stats.bytes) / 1e6 / seconds;
    }
    return stats;
}

const char* VideoStream::getLastError()
{
    std::lock_guard<std::mutex> lock(m_statsMutex);
    return m_lastError.c_str();
}

void VideoStream::release()
{
    try {
        stop();
    } catch (...) {
        // A camera already gone cannot be told.
    }
    delete this;
}

IVideoStream* startVideoStream(ISensor* sensor, const TStreamOptions& options)
{
    auto* own = dynamic_cast<Sensor*>(sensor);
    if (own == nullptr)
        throw std::runtime_error("Not a sensor of this library");
    return new VideoStream(*own, options);
}

} // namespace kv
