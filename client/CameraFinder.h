#pragma once

// Finding cameras and choosing one, numbered the same way by every program.

#include "client/Address.h"

#include <kvapi/kvapi.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kvclient {

struct FoundCamera {
    kv::ICameraPtr camera = nullptr;          // owned by the gateway
    kv::EEndpointType bus = kv::InvalidEndpoint; // USB, USB3 or Net
    std::string address;                      // "IP:PORT" of a network camera, empty on USB
    uint32_t serialNumber = 0;
};

// Every camera that answers on USB and the local networks, in an order that
// does not depend on which answered first: USB, then USB3 cameras, each by
// serial number, then network cameras by address (numerically), port and
// serial number.
std::vector<FoundCamera> findCameras(kv::IGateway& gateway, bool usb = true, bool network = true);

// Puts cameras found in several ways into the order findCameras gives them.
void sortCameras(std::vector<FoundCamera>& cameras);

// The camera at that address: one, or none when it did not answer.
std::vector<FoundCamera> findCameraAt(kv::IGateway& gateway, const CameraAddress& address);

// What picks one camera. With an address only that camera is looked for; an
// index (as findCameras numbers them) or a serial (text or number) picks
// among those found; with neither, the only camera found is taken.
struct CameraChoice {
    std::optional<CameraAddress> address;
    std::string serial;
    long index = -1;
    // For a change that lasts (new firmware, factory operations) an index
    // alone names no camera among several: a camera that answers late or
    // not at all moves the others' numbers. The serial or the address must.
    bool lasting = false;
};

// "at IP:PORT", or "on USB or the local networks".
std::string whereText(const CameraChoice& choice);

// Discovery as the choice says.
std::vector<FoundCamera> findCameras(kv::IGateway& gateway, const CameraChoice& choice);

class ChoiceError : public std::runtime_error {
public:
    enum Kind { NoneAnswered, NoSuchIndex, NoSuchSerial, SeveralAnswered, IndexNotEnough };
    ChoiceError(Kind kind, const std::string& text) : std::runtime_error(text), m_kind(kind) {}
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// The camera the choice names among those found. A serial text is read from
// each camera in turn, which initialises it. Throws ChoiceError; where several
// answered and nothing picks one, its text ends "; choose one" (for a lasting
// change, an index alone: "; name it by serial or address") and the program
// says how.
FoundCamera chooseCamera(const std::vector<FoundCamera>& found, const CameraChoice& choice);

} // namespace kvclient
