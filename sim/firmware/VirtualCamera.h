#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <kvapi/kvapi.h>

#include "firmware/CameraConfig.h"
#include "firmware/Clock.h"
#include "firmware/Faults.h"
#include "firmware/Firmware.h"
#include "firmware/ImageBurst.h"
#include "firmware/ImageFaultInjector.h"
#include "firmware/Journal.h"
#include "base/types.h"

namespace kvsim {

// What the camera sends back for one received datagram.
struct Reply {
    std::vector<kv::IOBufferPtr> datagrams; // in the order they are to be sent
    std::chrono::milliseconds delay{0};     // how long after the request
    // Image datagrams sent after them (packets of a download); null for none.
    ImageBurstPtr images;
};

// A snapshot of the cooler as the camera sees it.
struct CoolerState {
    bool enabled = false;
    float setpoint = 0.0f;
    float sensorTemperature = 0.0f;
    float heatSinkTemperature = 0.0f;
    float power = 0.0f;
    uint8_t fanSpeed = 0;
};

struct FilterWheelState {
    bool present = false;
    uint8_t hardwareId = 0;
    uint32_t slots = 0;
    uint32_t position = 0; // wire numbering, 1 to slots
    kv::IFW::Status status = kv::IFW::FWIdle;
};

struct AdaptiveOpticsState {
    kv::IAO::Model model = kv::IAO::UnknownAOModel;
    uint16_t tip = 0;
    uint16_t tilt = 0;
    kv::IAO::Status status = kv::IAO::Idle;
};

struct SensorState {
    kv::ISensor::Status state = kv::ISensor::Idle;
    std::map<uint32_t, uint16_t> settings;
    SubframeRecord subframe;
    kv::ISensor::Calibration calibration;
    uint32_t exposureCount = 0;
    std::optional<ExposureRecord> lastExposure;
    ContinuousCounts continuous; // the running continuous run, else the last one
};

// One virtual camera: the firmware model with its fault injection and its
// journal of received requests, independent of any transport. Front ends hand
// it each received datagram and send what it returns. Thread-safe.
class VirtualCamera {
public:
    // A real-time clock when none is given.
    explicit VirtualCamera(const CameraConfig& config, ClockPtr clock = nullptr);
    ~VirtualCamera();

    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;

    // std::invalid_argument for an unknown preset; std::runtime_error for a
    // file that cannot be read or understood.
    static std::shared_ptr<VirtualCamera> fromPreset(const std::string& preset, ClockPtr clock = nullptr);
    static std::shared_ptr<VirtualCamera> fromFile(const std::string& path, ClockPtr clock = nullptr);

    // One datagram received from `source` ("ip:port"); the datagrams to answer with.
    Reply receive(const char* data, size_t length, const std::string& source = std::string());
    Reply receive(const kv::IOBufferPtr& datagram, const std::string& source = std::string());

    const CameraConfig& config() const { return m_config; }
    const ClockPtr& clock() const { return m_clock; }
    Journal& journal() { return m_journal; }
    Faults& faults() { return m_faults; }

    kv::ICamera::Info info() const;
    std::string serialText() const;
    kv::ICamera::Status status() const;
    CoolerState cooler() const;
    FilterWheelState filterWheel() const;
    AdaptiveOpticsState adaptiveOptics() const;
    // Null when the camera has no sensor of that id.
    std::optional<SensorState> sensor(size_t id) const;
    WifiConfig wifi() const;
    std::map<uint8_t, int16_t> options() const;
    std::optional<NetworkAssignment> networkAssignment() const;

    // The configuration flash: its bytes as stored, its protection, its faults,
    // and the flash saved to a file and loaded again (the camera then runs
    // the image the loaded flash holds).
    std::vector<unsigned char> flashBytes(uint32_t address, size_t length) const;
    Flash::Geometry flashGeometry() const;
    bool flashProtected() const;
    void setFlashFaults(const FlashFaults& faults);
    void saveFlash(const std::string& path) const;
    void loadFlash(const std::string& path);

    // Image datagrams the image faults have lost so far (ImageFaultInjector::lost).
    uint64_t imageDatagramsLost() const;

    // Where exposures' pixels come from (image transfer).
    void setImageSource(ImageSourcePtr source);

    // The night's faults. A reboot: the camera loses what it holds in RAM
    // (Firmware::powerCycle: cooler off, wheel at slot 1, sensor settings,
    // subframes, the running exposure) and neither hears nor answers for
    // `down`. A pause of the link: for `duration` nothing reaches the camera
    // and nothing it sends arrives; its state stays. Both are also scheduled by
    // FaultSettings::rebootAt and pauseAt, counted from the camera's start.
    void reboot(Duration down);
    void pauseLink(Duration duration);
    // False while the camera reboots or its link pauses.
    bool linkUp() const;
    // How many times it rebooted so far: a front end drops what it still had
    // to send for the camera before.
    uint32_t boots() const;
    // Caps the frame rate of continuous runs started from now on (0: no cap).
    void setFrameRateLimit(double framesPerSecond);

    // The external trigger of an exposure that waits for one.
    void trigger(size_t sensorId);
    // Runs `visit` on the firmware under the camera's lock, at the camera's now.
    void inspect(const std::function<void(Firmware&, TimePoint)>& visit);

private:
    // Carries out the reboot and pause scheduled at start once their time has come.
    void catchUp(TimePoint now) const;
    void rebootLocked(TimePoint at, Duration down) const;
    static Duration seconds(double value);

    const CameraConfig m_config;
    const ClockPtr m_clock;
    Journal m_journal;
    Faults m_faults;
    mutable std::mutex m_mutex;
    mutable Firmware m_firmware;
    ImageFaultInjector m_imageFaults; // under m_mutex
    uint64_t m_burstLostImages = 0;   // under m_mutex
    // Under m_mutex: what the camera cannot be reached until, and what is still scheduled.
    mutable TimePoint m_downUntil{};
    mutable uint32_t m_boots = 0;
    mutable std::optional<TimePoint> m_rebootAt;
    mutable Duration m_rebootDown{};
    mutable std::optional<TimePoint> m_pauseAt;
    mutable Duration m_pauseLength{};
};

using VirtualCameraPtr = std::shared_ptr<VirtualCamera>;

} // namespace kvsim
