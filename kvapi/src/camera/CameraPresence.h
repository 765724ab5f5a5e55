#pragma once

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_presence.h>

#include "transport/LinkPresence.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kv {

class Camera;

// A camera's presence: the transport tells when it stops answering and when it
// answers again, status answers show signs of a reboot, and after an exchange
// (on the application's thread, no lock held) this looks at the camera's own
// state, says whether it rebooted, makes the cached values the camera's real
// ones and puts back what the application had set. Owned by its camera.
class CameraPresence {
public:
    explicit CameraPresence(Camera& camera);

    // From the transport, on the exchange's thread: records and logs only.
    void onLinkChange(LinkPresence::Change change, const LinkPresence::Snapshot& snapshot);
    // Each status answer, after the camera stored it.
    void onStatus(const ICamera::Status& status);
    // After an exchange the application started: events to the callback, and
    // the check when one is due.
    void afterExchange();

    void fill(TPresence& presence);
    void setCallback(PresenceCallback callback, void* context);
    void setAutoRestore(bool enabled);
    // Asks the camera now; true when it answered.
    bool check();
    // Re-initialises as after a reboot; true when everything was set again.
    bool restore();

private:
    struct Event {
        EPresenceEvent event;
        std::string text;
    };
    // Runs while no other check runs; false when one does.
    class Turn;

    void emit(EPresenceEvent event, const std::string& text);
    void deliver();
    void addSign(const std::string& sign);
    // Reads the camera's state and compares it with what was set; true when it answered.
    bool inspect(bool cameBack);
    // The cached values become the camera's real ones after a reboot.
    void adoptRebootedState();
    // Sets again what the application had set; emits Restored or RestoreFailed.
    bool putBack();
    std::string name();
    static uint64_t microseconds(std::chrono::system_clock::time_point time);

    Camera& m_camera; // owns this
    std::mutex m_mutex; // over the fields below; a leaf
    std::vector<Event> m_events;
    std::vector<std::string> m_signs;
    bool m_cameBack = false;
    PresenceCallback m_callback = nullptr;
    void* m_callbackContext = nullptr;
    bool m_autoRestore = true;
    uint32_t m_reboots = 0;
    std::chrono::system_clock::time_point m_lastReboot{};
    bool m_restorePending = false;
    std::string m_detail;
    // Fast path of afterExchange: nothing to do unless set.
    std::atomic<bool> m_due{false};
    std::atomic<bool> m_busy{false};
};

} // namespace kv
