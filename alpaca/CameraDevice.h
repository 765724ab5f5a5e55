#pragma once

// One camera as an Alpaca camera device. Every read is answered from the
// device's own record of the camera, which a poller thread refreshes: a read
// never talks to the camera, so it never waits behind a download. Writes take
// the camera in turn (one at a time); an exposure is followed and downloaded
// by a worker thread of the device, and its image is copied out of the
// library so that any number of clients read it while the next exposure runs.

#include "CapturedImage.h"

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_presence.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kvalpaca {

// The camera states of the Alpaca camera interface.
enum class CameraState : int { Idle = 0, Waiting = 1, Exposing = 2, Reading = 3, Download = 4, Error = 5 };

// What the camera is, read once when it is set up.
struct CameraFacts {
    std::string model;
    std::string serial;
    std::string address;          // "IP:PORT", empty on USB
    std::string sensorName;
    uint32_t firmware = 0;
    int32_t width = 0;            // sensor pixels
    int32_t height = 0;
    double pixelSizeX = 0.0;      // µm
    double pixelSizeY = 0.0;
    int32_t maxBinX = 1;
    int32_t maxBinY = 1;
    bool asymmetricBin = false;
    bool colour = false;
    double exposureMin = 0.0;     // s
    double exposureMax = 3600.0;
    double exposureResolution = 0.0;
    double electronsPerAdu = 1.0;
    bool hasCooler = false;
    bool hasCoolerPower = false;
    bool hasHeatSink = false;
    bool hasShutter = false;
    bool hasGuidePort = false;
    double setpointMin = -50.0;
    double setpointMax = 50.0;
    std::vector<std::string> readoutModes;
    std::vector<int> gains;       // the gains the sensor takes; empty when it has none to choose
    bool gainsAsRange = false;    // consecutive numbers: GainMin/GainMax; else named gains
    int defaultGain = 0;          // the gain the camera had when it was set up
    uint32_t layers = 1;          // gain layers of an image (2: the GSENSE4040's HDR readout)
};

// What a client sets for the next exposure.
struct ExposureSettings {
    int32_t binX = 1;
    int32_t binY = 1;
    int32_t startX = 0;           // binned pixels
    int32_t startY = 0;
    int32_t numX = 0;
    int32_t numY = 0;
    int32_t readoutMode = 0;
    std::optional<int> gain;      // the gain value (not its index); unset: the camera's own
    uint32_t imageLayer = 0;      // which gain layer ImageArray gives
};

// The device's record of the camera, as the last poll and the device's own
// actions left it.
struct CameraSnapshot {
    bool connected = false;
    bool answering = false;       // the last status query got an answer
    bool away = false;            // the camera stopped answering and has not answered since
    uint64_t awaySinceMicroseconds = 0; // UTC, when the first unanswered request went out
    uint32_t reboots = 0;         // reboots the library noticed since the server started
    std::string presence;         // the library's text of the camera's last presence event
    std::string lastProblem;      // why the last status query or exposure failed
    kv::ISensor::Status sensorState = kv::ISensor::InvalidSensorState;
    double ccdTemperature = 0.0;
    double coolerPower = 0.0;
    double heatSinkTemperature = 0.0;
    uint32_t pulseGuideBits = 0;
    bool coolerOn = false;
    double setpoint = 0.0;
    bool setpointSet = false;
    CameraState state = CameraState::Idle;
    bool imageReady = false;
    double percentCompleted = 0.0;
    std::optional<double> lastExposureDuration;
    std::string lastExposureStart; // UTC, FITS form; empty before the first exposure
    bool pulseGuiding = false;
    ExposureSettings settings;
    std::shared_ptr<const CapturedImage> image;
    uint64_t imageNumber = 0;
};

// Why a member that needs the camera cannot be answered while it is away.
std::string awayText(const CameraSnapshot& snapshot);

// One sample of the cooler's record, for the page's plot.
struct CoolerSample {
    double secondsAgo = 0.0;
    double ccdTemperature = 0.0;
    double coolerPower = 0.0;
    double setpoint = 0.0;
    bool coolerOn = false;
};

class CameraDevice {
public:
    struct Timing {
        std::chrono::milliseconds poll{1000};           // status refresh while nothing happens
        std::chrono::milliseconds exposurePoll{50};     // while an exposure runs
        std::chrono::milliseconds historySpacing{5000}; // one plot sample per this
    };

    // The camera belongs to the gateway, which outlives the device.
    CameraDevice(kv::ICameraPtr camera, std::string address, Timing timing);
    ~CameraDevice();
    CameraDevice(const CameraDevice&) = delete;
    CameraDevice& operator=(const CameraDevice&) = delete;

    // Initialises the camera, reads its facts and starts the threads. Throws
    // std::runtime_error when the camera does not initialise.
    void start();

    const CameraFacts& facts() const { return m_facts; }
    CameraSnapshot snapshot() const;
    std::vector<CoolerSample> history() const;
    // The image's PNG preview (the capture tools' stretch), made once per image; empty without one.
    std::shared_ptr<const std::vector<unsigned char>> preview(uint64_t& imageNumber);

    // Alpaca members. Each throws AlpacaError (never BadRequest) when it cannot be done.
    void setConnected(bool connected);
    void setBin(bool x, int32_t value);
    void setSubframe(char which, int32_t value); // 'x', 'y' (start) or 'w', 'h' (size)
    void setReadoutMode(int32_t mode);
    void setGainIndexOrValue(int32_t value);
    void setImageLayer(uint32_t layer);
    void setCooler(bool on);
    void setSetpoint(double celsius);
    void startExposure(double duration, bool light);
    void abortExposure();
    void pulseGuide(int direction, int32_t milliseconds);

    // A guide pulse's end, as the device keeps it (the camera's bit may lag).
    bool pulseGuiding() const;

private:
    void readFacts();
    void pollLoop();
    void exposureLoop();
    void pollOnce();
    void follow();
    void requireConnected() const;
    void requireIdle() const;
    // Writes that need the camera fail at once while it is away rather than after the transport's resends.
    void requireAnswering() const;
    static void presenceEvent(kv::ICamera* camera, kv::EPresenceEvent event, const kv::TPresence& presence,
                              void* context);
    void onPresence(kv::EPresenceEvent event, const kv::TPresence& presence);
    void failExposure(const std::string& why); // with m_mutex held
    void applyCooler(bool on, double setpoint);

    kv::ICameraPtr m_camera;     // owned by the gateway
    kv::ISensorPtr m_sensor = nullptr;
    std::string m_address;
    Timing m_timing;
    CameraFacts m_facts;

    mutable std::mutex m_mutex;  // over m_snapshot, m_history, m_exposure*, never held while the camera is asked
    std::condition_variable m_wake;
    CameraSnapshot m_snapshot;
    std::deque<std::pair<std::chrono::steady_clock::time_point, CoolerSample>> m_history;
    std::chrono::steady_clock::time_point m_lastSample{};
    bool m_stopping = false;
    bool m_exposurePending = false;  // started, not yet followed to its image
    bool m_abortRequested = false;
    bool m_abandoned = false;        // failed while the camera was away: it may still run one, aborted before the next
    double m_exposureDuration = 0.0;
    bool m_exposureLight = true;
    std::chrono::steady_clock::time_point m_exposureStarted{};
    std::chrono::steady_clock::time_point m_pulseEnds[2]{};

    std::mutex m_writeMutex;     // one write to the camera at a time (not held by downloads)
    std::mutex m_previewMutex;
    std::shared_ptr<const std::vector<unsigned char>> m_preview;
    uint64_t m_previewNumber = 0;

    std::thread m_poller;
    std::thread m_worker;
};

} // namespace kvalpaca
