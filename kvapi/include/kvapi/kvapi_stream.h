// Live video: a sensor in continuous mode, its frames one after the other as they reach the application.
#ifndef KVAPI_KVAPI_STREAM_H
#define KVAPI_KVAPI_STREAM_H

#include <kvapi/kvapi.h>

#include <cstdint>

namespace kv {

struct TStreamOptions {
    // Seconds per frame.
    float exposure = 0.001f;
    // A readout mode of the sensor (the IMX sensors' "... Continuous" modes or any other: the stream switches
    // the sensor's ContinuousExposure setting on for its run).
    uint32_t readoutMode = 0;
    bool lightFrame = true;
};

struct TStreamFrame {
    // The frame, valid until the next call of nextFrame, stop or release on the same stream.
    IImage* image = nullptr;
    // The camera's number of the frame. It counts every frame the camera read out: a gap between two frames is
    // frames the camera dropped because they were not downloaded before the next one was read out.
    uint64_t frameNumber = 0;
    // When the frame's exposure began: microseconds since 1970-01-01 UTC.
    int64_t startTimeMicroseconds = 0;
};

struct TStreamStatistics {
    uint64_t framesReceived = 0;
    // Frames the camera dropped: the gaps in the frame numbers received.
    uint64_t framesDropped = 0;
    // Downloads that failed (the stream went on with the next frame).
    uint64_t framesFailed = 0;
    // Pixel bytes of the frames received.
    uint64_t bytes = 0;
    // From the start of the run to the last frame received.
    double seconds = 0.0;
    double framesPerSecond = 0.0;
    double megabytesPerSecond = 0.0;
    // Where the time went: waiting for the camera to finish the next frame, and downloading frames.
    uint64_t waitingMicroseconds = 0;
    uint64_t downloadMicroseconds = 0;
};

// One continuous run of one sensor. Not for use from several threads at once, except stop().
class KVAPI_EXPORT IVideoStream {
public:
    enum Result : uint32_t {
        Frame = 0,    // frame is filled
        Timeout = 1,  // no frame within the time given; the run goes on
        Failed = 2,   // a download failed (getLastError says why); the run goes on
        Stopped = 3,  // the stream was stopped
    };

    /// Waits for the next frame the camera finishes, at most timeoutMilliseconds, and downloads it into frame
    /// (its image owned by the sensor, valid until the next call).
    virtual Result nextFrame(TStreamFrame& frame, uint32_t timeoutMilliseconds) = 0;
    /// Ends the run: the exposure is aborted, the sensor left idle with continuous mode off. Safe from another
    /// thread (a nextFrame meanwhile returns Stopped); a second call does nothing.
    virtual void stop() = 0;
    /// The stream's statistics so far, by value.
    virtual TStreamStatistics getStatistics() = 0;
    /// Why the last frame failed, or the stop did; owned by the stream, valid until its next call.
    virtual const char* getLastError() = 0;
    /// Stops the run and frees the stream; it must not be used afterwards.
    virtual void release() = 0;

protected:
    /// Streams are freed with release().
    virtual ~IVideoStream() = default;
};

/// Starts a continuous run of sensor (its subframe as set, the options' exposure and readout mode). Throws
/// std::runtime_error with the reason when the sensor is null, not of this library, or the camera refuses.
KVAPI_EXPORT IVideoStream* startVideoStream(ISensor* sensor, const TStreamOptions& options);

}  // namespace kv

#endif  // KVAPI_KVAPI_STREAM_H
