#pragma once

// A sensor's live video: a continuous run of the library (kvapi_stream.h),
// its frames copied out one by one. The waits run with Python's lock
// released: the bindings hand in how to release it.

#include "CameraHandle.h"

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_stream.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kvpy {

struct StreamFrame {
    std::vector<uint16_t> pixels;
    uint32_t rows = 0;
    uint32_t columns = 0;
    uint64_t number = 0;
    int64_t startMicroseconds = 0;
    float exposure = 0.0f;
};

class StreamHandle {
public:
    // Runs `work` without Python's lock (or with it, where the caller has none).
    using Unlocked = std::function<void(const std::function<void()>&)>;

    // Starts the run; a CameraError with the library's reason.
    StreamHandle(CameraHandlePtr camera, kv::ISensor* sensor, const kv::TStreamOptions& options, Unlocked unlocked);
    ~StreamHandle();

    // The next frame; nothing once the stream is stopped. WaitTimeout after
    // `timeout` seconds without one; CameraError when a download failed.
    // `interrupted` is asked between waits (Ctrl-C).
    std::optional<StreamFrame> next(double timeout, const std::function<void()>& interrupted);
    // Ends the run; the camera is left idle. A second call does nothing.
    void stop();
    kv::TStreamStatistics statistics();

    // Seconds a frame may take to come.
    double frameTimeout = 10.0;

private:
    CameraHandlePtr m_camera;
    GatewayLease m_lease;
    Unlocked m_unlocked;
    std::mutex m_mutex;
    kv::IVideoStream* m_stream = nullptr; // owned; released by stop
    kv::TStreamStatistics m_final;
    float m_exposure = 0.0f; // seconds per frame, as asked
};

using StreamHandlePtr = std::shared_ptr<StreamHandle>;

} // namespace kvpy
