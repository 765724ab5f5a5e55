#pragma once

#include <kvapi/kvapi_stream.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace kv {

class Sensor;

// One continuous run of a sensor: the camera exposes frame after frame; each
// nextFrame asks for the newest finished frame with StartDownload (no status
// poll: the camera refuses it with ImageNotAvailable until the frame is
// read out) and downloads it. The frame's number and start time come from
// the stamp the camera puts in its record; a gap in the numbers is frames the
// camera overwrote before they were asked for.
class VideoStream : public IVideoStream {
public:
    // Switches continuous mode on, gives the sensor its window for the run and
    // starts the exposure; std::runtime_error with the camera's reason.
    VideoStream(Sensor& sensor, const TStreamOptions& options);

    Result nextFrame(TStreamFrame& frame, uint32_t timeoutMilliseconds) override;
    void stop() override;
    TStreamStatistics getStatistics() override;
    const char* getLastError() override;
    void release() override;

private:
    ~VideoStream() override;
    // Stops the run; m_callMutex held.
    void stopLocked();

    using Clock = std::chrono::steady_clock;

    Sensor& m_sensor; // not owned; the gateway keeps it while the application holds the stream
    std::mutex m_callMutex; // one call at a time; stop() from another thread waits for a download to end
    std::atomic<bool> m_stopRequested{false};
    bool m_running = false;
    std::chrono::system_clock::time_point m_runStart;
    Clock::time_point m_runStartSteady;
    Clock::time_point m_lastFrameAt;
    uint64_t m_lastNumber = 0;
    std::mutex m_statsMutex;
    TStreamStatistics m_stats;
    std::string m_lastError;
};

} // namespace kv
