// Whether a camera answers, when it stopped and when it came back, and whether it
// rebooted meanwhile; and putting back what the application had set on a camera
// that rebooted (cooler and set-point, filter wheel position, sensor settings and
// subframe).
//
// The library notices a camera away when an exchange with it ends without any
// answer at all (network cameras: after the transport's resends), and back at its
// next answer. It notices a reboot by the camera's own state: the cooler off or at
// another set-point than was set (where the firmware reports its cooler), a cooler
// set on that draws no power while the sensor is colder than the heat sink or
// warmer than its set-point, sensor settings that no longer read as set, or an
// exposure that was running and is gone.
// It looks when the camera comes back and when a status answer shows such a sign.
//
// On a reboot the library first makes its cached values the camera's real ones
// (cooler off, wheel at slot 1 and homed, settings and subframe re-read, the lost
// exposure forgotten), so that nothing is labelled with values the camera no longer
// has. Then, unless automatic restoring is switched off, it sets again what the
// application had set and reads it back. All of this runs on the application's
// thread, inside the first call that talks to the camera after the library noticed
// (that call returns once it is done), never on a thread of the library's own.
//
// Callbacks run on the same thread, with no lock of the library held: they may call
// the library, but a call that talks to this camera from inside the callback does
// not run another check.
#ifndef KVAPI_KVAPI_PRESENCE_H
#define KVAPI_KVAPI_PRESENCE_H

#include <kvapi/kvapi.h>

#include <cstddef>
#include <cstdint>

namespace kv {

enum EPresenceEvent : uint32_t {
    CameraAway = 0,          // an exchange ended without any answer
    CameraBack = 1,          // the camera answered again
    CameraRebooted = 2,      // its state shows it lost what it held (detail says what)
    CameraRestored = 3,      // what the application had set is set again
    CameraRestoreFailed = 4  // setting it again failed (detail says what); restorePending stays
};

struct TPresence {
    // False from the first request the camera left unanswered until its next answer.
    bool answering = true;
    // Microseconds since 1970 (UTC): when the first request of the last absence
    // went out, and when the camera answered again after it; 0: never away, not back yet.
    uint64_t awaySinceMicroseconds = 0;
    uint64_t backSinceMicroseconds = 0;
    uint32_t absences = 0;
    uint32_t reboots = 0;
    // When the last reboot was noticed; 0: never.
    uint64_t lastRebootMicroseconds = 0;
    // A reboot was noticed and what the application had set is not set again yet
    // (automatic restoring off, or it failed).
    bool restorePending = false;
    bool autoRestore = true;
    // The text of the last event, as the log has it, cut to fit.
    char detail[256] = {};
};

using PresenceCallback = void (*)(ICamera* camera, EPresenceEvent event, const TPresence& presence, void* context);

/// Fills presence with what the library knows of the camera's presence, without asking the camera; false when camera
/// is null or not a camera of this library.
KVAPI_EXPORT bool getPresence(ICamera* camera, TPresence& presence);

/// Calls callback (with context) for each event of the camera from now on; null stops it. False when camera is not a
/// camera of this library.
KVAPI_EXPORT bool setPresenceCallback(ICamera* camera, PresenceCallback callback, void* context);

/// Whether the library sets again by itself what the application had set on a camera that rebooted (the default) or
/// only reports the reboot and the camera's real state, leaving restoreCamera to the application.
KVAPI_EXPORT bool setAutoRestore(ICamera* camera, bool enabled);

/// Asks the camera now whether it rebooted (its status, cooler and the settings the application changed), as the
/// library does when it comes back; restores when it did and automatic restoring is on. True when the camera
/// answered.
KVAPI_EXPORT bool checkCamera(ICamera* camera);

/// Re-initialises an initialised camera as after a reboot: reads its status, cooler and wheel again (the wheel homes
/// to slot 1), re-reads the sensors' subframes, and sets again what the application had set: the cooler and its
/// set-point, the wheel position, the sensor settings and subframe. True when everything was set again.
KVAPI_EXPORT bool restoreCamera(ICamera* camera);

}  // namespace kv

#endif  // KVAPI_KVAPI_PRESENCE_H
