#pragma once

#include <functional>
#include <mutex>

namespace kvindi {

// One live video run of the driver: the exposure worker runs the camera's
// stream and hands its frames on; any thread may stop it, INDI's stream
// manager too, from inside a frame handed to it (a recording that reached its
// end). Stopping only asks: the worker ends the camera's stream between two
// frames, so that no thread that stops it waits for the camera.
class VideoRun {
public:
    // Asks the run to stop; no frame is handed on after this returns. Any
    // thread, any number of times.
    void stop();
    bool stopped() const;
    // Runs `hand` (a frame handed on) unless the run is stopped; true when it ran.
    bool deliver(const std::function<void()>& hand);

private:
    // Recursive: a frame handed on may stop the run from inside.
    mutable std::recursive_mutex m_mutex;
    bool m_stopped = false;
};

} // namespace kvindi
