#pragma once

#include "Arguments.h"

#include "client/CameraFinder.h"

#include <kvapi/kvapi.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace kvcam {

// Set by SIGINT: a command that follows the camera stops at its next look.
extern std::atomic<bool> g_interrupted;

// Where to look for cameras and which one to use.
struct Selection {
    std::string address;  // empty: USB and every local network
    uint16_t port = 6363;
    long index = -1;      // position in the list, -1: not given
    std::string serial;   // serial text or number, empty: not given
    long sensor = 0;
    long logLevel = -1;   // -1: as logging.conf says
};

// A failure because the camera is busy (an exposure may still be running).
struct BusyFailure : Failure {
    using Failure::Failure;
};

// "IP" or "IP:PORT" into the selection; a usage error when it is neither.
void parseAddress(const std::string& text, Selection& selection);

// A camera found, in the order every program over the library lists them.
using FoundCamera = kvclient::FoundCamera;

// One use of the library: the gateway from getGateway until deleteGateway,
// discovery, and the camera the command works on. The camera and everything
// reached through it belong to the gateway.
class Session {
public:
    // `lasting`: the command changes the camera for good, and among several
    // cameras only a serial or an address names the one to change.
    explicit Session(Selection selection, bool lasting = false);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    const Selection& selection() const { return m_selection; }

    // Discovery as the selection says, then every camera found (only the
    // one at the address when an address was given).
    std::vector<FoundCamera> discover();
    // The selected camera, initialised.
    kv::ICameraPtr camera();
    // How long camera() goes on looking for a camera that does not answer
    // discovery, or does not initialise, before it fails (0: it fails at once).
    void setPatience(double seconds) { m_patience = seconds; }
    // The selected sensor of the camera.
    kv::ISensorPtr sensor();

    // Brings the camera to Ready; false when it did not get there.
    static bool initialize(kv::ICameraPtr camera);
    // The camera's serial text; the number when the library has no text yet.
    static std::string serialText(kv::ICameraPtr camera);
    // The camera's cooler; a Failure naming the camera when it has none.
    static kv::ITECPtr cooler(kv::ICameraPtr camera);
    // "IP:PORT" of a network camera, the library's own text otherwise.
    static std::string connectionText(kv::ICameraPtr camera);
    std::string where() const;

    // Waits for the promise and releases it; a Failure naming `what` and the
    // library's reason when it did not complete (a BusyFailure when the
    // camera said it is busy).
    static void await(kv::IPromisePtr promise, const std::string& what);
    // Throws the failure of an exchange: a BusyFailure when the camera said it is busy.
    [[noreturn]] static void fail(const std::string& text, kv::EStatusCode code);
    // The same without throwing: true on success, else `error` holds the reason.
    static bool tryAwait(kv::IPromisePtr promise, std::string& error, kv::EStatusCode* code = nullptr);
    // Asks for the camera's status and returns it.
    kv::ICamera::Status status();

private:
    // The camera did not answer discovery, or did not initialise.
    struct NotAnswering : Failure {
        using Failure::Failure;
    };
    kv::IGateway& gateway();
    kv::ICameraPtr chooseAndInitialize();

    Selection m_selection;
    bool m_lasting = false;
    kv::IGatewayPtr m_gateway = nullptr;
    bool m_discovered = false;
    std::vector<FoundCamera> m_found;
    kv::ICameraPtr m_camera = nullptr;
    double m_patience = 0.0;
};

} // namespace kvcam
