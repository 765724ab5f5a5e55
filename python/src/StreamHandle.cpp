#include "StreamHandle.h"

#include "Errors.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace kvpy {

namespace {

// Each wait for a frame lasts at most this long, so Ctrl-C is heard.
constexpr uint32_t c_waitSliceMs = 200;

} // namespace

StreamHandle::StreamHandle(CameraHandlePtr camera, kv::ISensor* sensor, const kv::TStreamOptions& options,
                           Unlocked unlocked)
    : m_camera(std::move(camera)), m_lease(m_camera->use()), m_unlocked(std::move(unlocked)), m_exposure(options.exposure)
{
    try {
        m_stream = kv::startVideoStream(sensor, options);
    } catch (const std::exception& e) {
        throw CameraError(std::string("could not start the stream: ") + e.what(), kv::DeviceError, e.what());
    }
}

StreamHandle::~StreamHandle()
{
    try {
        m_unlocked([this] { stop(); });
    } catch (...) {
        // A camera already gone cannot be told.
    }
}

std::optional<StreamFrame> StreamHandle::next(double timeout, const std::function<void()>& interrupted)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_stream)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const uint32_t slice = static_cast<uint32_t>(std::clamp<int64_t>(left.count(), 0, c_waitSliceMs));
        kv::TStreamFrame frame;
        const kv::IVideoStream::Result result = m_stream->nextFrame(frame, slice);
        if (result == kv::IVideoStream::Stopped)
            return std::nullopt;
        if (result == kv::IVideoStream::Failed)
            throw CameraError(std::string("a frame's download failed: ") + m_stream->getLastError(), kv::DeviceError,
                              m_stream->getLastError());
        if (result == kv::IVideoStream::Frame) {
            StreamFrame out;
            const kv::TImageMetadata meta = frame.image->getMetadata();
            const size_t length = frame.image->getBufferLength();
            out.pixels.assign(frame.image->getBufferData(), frame.image->getBufferData() + length);
            out.rows = meta.height;
            out.columns = meta.width;
            if (size_t(out.rows) * out.columns != length) {
                out.rows = 1;
                out.columns = static_cast<uint32_t>(length);
            }
            out.number = frame.frameNumber;
            out.startMicroseconds = frame.startTimeMicroseconds;
            out.exposure = m_exposure;
            return out;
        }
        if (interrupted)
            interrupted();
        if (std::chrono::steady_clock::now() >= deadline)
            throw WaitTimeout("no frame within " + std::to_string(timeout) + " s");
    }
}

void StreamHandle::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_stream)
        return;
    m_final = m_stream->getStatistics();
    m_stream->release();
    m_stream = nullptr;
}

kv::TStreamStatistics StreamHandle::statistics()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stream ? m_stream->getStatistics() : m_final;
}

} // namespace kvpy
