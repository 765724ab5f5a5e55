#pragma once

#include "Cancellation.h"
#include "LoopQueue.h"
#include "TemperatureRamp.h"
#include "VideoRun.h"
#include "Worker.h"

#include "capture/FitsHeader.h"
#include "client/Await.h"
#include "client/CameraFinder.h"

#include <kvapi/kvapi.h>
#include <kvapi/kvapi_cooler.h>
#include <kvapi/kvapi_presence.h>
#include <kvapi/kvapi_stream.h>

#include <indiccd.h>
#include <indifilterinterface.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// An INDI camera driver for every camera libkvapi finds: the camera, its
// cooler and fan, its filter wheel and its guide port, one device.
//
// Threads: every property is read and changed on the thread of INDI's event
// loop, and so are the short exchanges a setting needs before the next
// exposure (window, gain, fan, offset). What may wait long runs on two
// workers and reports back through `m_loop`: the exposure worker starts the
// exposure, waits for its image, downloads it, makes the FITS file and sends
// or saves it; the control worker reads the status and runs the cooler's
// set-points, guide pulses and wheel moves, which may wait behind a download.
// A worker hands INDI nothing directly, the image BLOB included: the loop
// sends it (libindi's message writer is not for two threads at once). The one
// exception is live video: the exposure worker hands each frame to INDI's
// stream manager, which encodes, records and sends it on threads of its own.
class KvapiCCD : public INDI::CCD, public INDI::FilterInterface {
public:
    KvapiCCD();
    ~KvapiCCD() override;

    const char* getDefaultName() override;
    bool initProperties() override;
    bool updateProperties() override;
    void ISGetProperties(const char* dev) override;
    bool ISNewNumber(const char* dev, const char* name, double values[], char* names[], int n) override;
    bool ISNewSwitch(const char* dev, const char* name, ISState* states, char* names[], int n) override;
    bool ISNewText(const char* dev, const char* name, char* texts[], char* names[], int n) override;
    bool ISSnoopDevice(XMLEle* root) override;

protected:
    bool Connect() override;
    bool Disconnect() override;
    void TimerHit() override;

    bool StartExposure(float duration) override;
    bool StartStreaming() override;
    bool StopStreaming() override;
    bool AbortExposure() override;
    bool UpdateCCDFrame(int x, int y, int w, int h) override;
    bool UpdateCCDBin(int hor, int ver) override;
    int SetTemperature(double temperature) override;
    bool SetCaptureFormat(uint8_t index) override;

    IPState GuideNorth(uint32_t ms) override;
    IPState GuideSouth(uint32_t ms) override;
    IPState GuideEast(uint32_t ms) override;
    IPState GuideWest(uint32_t ms) override;

    bool SelectFilter(int position) override;
    int QueryFilter() override;

    bool saveConfigItems(FILE* fp) override;

private:
    struct Found {
        kvclient::FoundCamera camera;
        std::string label;
        std::string serial;
    };

    // A guide pulse running on one axis.
    struct Pulse {
        bool active = false;
        uint32_t milliseconds = 0;
        uint64_t number = 0; // of the last pulse asked for on this axis
        std::chrono::steady_clock::time_point start{};
    };

    // One exposure as the exposure worker runs it, with everything it needs
    // from the properties taken when it was asked for: the worker reads no
    // property. With fast exposures on, `frames` exposures one after the other.
    struct ExposureJob {
        uint64_t number = 0;
        uint64_t epoch = 0;
        kv::ICameraPtr camera = nullptr;
        kv::ISensorPtr sensor = nullptr;
        kv::TExposureOptions options;
        kv::TSubframe window; // binned pixels
        int frames = 1;
        kvcapture::Observation observation;
        std::vector<std::string> filterNames; // by slot, to name the slot the wheel is at
        std::vector<kvcapture::FitsKeyword> indiKeywords;
        bool send = true;
        bool save = false;
        bool compress = false;
        std::string folder;
        std::string prefix;
        std::string device;
        std::string blobVector;  // "CCD1"
        std::string blobElement;
        std::shared_ptr<kvindi::Cancellation> cancel;
    };

    // One live video as the exposure worker runs it.
    struct VideoJob {
        uint64_t epoch = 0;
        kv::ISensorPtr sensor = nullptr;
        kv::TSubframe window; // binned pixels
        kv::TStreamOptions options;
        std::shared_ptr<kvindi::VideoRun> run;
    };

    // What one status read brought, for the event loop.
    struct StatusReading {
        bool answered = false;
        std::string error;
        kv::ICamera::Status status;
        bool wheelRead = false;
        kv::IFW::Status wheelStatus = kv::IFW::InvalidFWStatus;
        int wheelPosition = -1;
    };

    kv::IGateway& gateway();
    std::vector<Found> discover(const kvclient::CameraChoice& choice);
    kv::ICameraPtr chooseCamera(std::string& error);
    void listCameras(const std::vector<Found>& found);
    void describeCamera();
    void describeCooler(const kv::TCoolerState& cooler);
    void showCoolerState();
    void describeGains();
    void describeOffset();
    void setupChip();

    bool windowOf(int x, int y, int w, int h, int binX, int binY, kv::TSubframe& window);
    bool applySubframe(int x, int y, int w, int h, int binX, int binY);
    bool setOffset(double value);

    // Runs `exchange` on the control worker, then `done` on the event loop
    // with its outcome, unless the camera was disconnected meanwhile.
    void onControl(std::function<kvclient::Outcome()> exchange, std::function<void(bool ok, const std::string& error)> done);
    // Posts a task for the event loop that runs only while the connection of `epoch` lasts.
    void toLoop(uint64_t epoch, std::function<void()> task);
    void requestCooler(bool on, double setpoint, std::function<void(bool ok)> done = nullptr);
    void coolerApplied(bool on, double setpoint);
    uint32_t pollPeriod();
    void requestStatus();
    void statusRead(const StatusReading& reading);
    void pollCooler(const kv::ICamera::Status& status);
    void pollGuide(const kv::ICamera::Status& status);
    void pollWheel(const StatusReading& reading);
    void cameraLost(const std::string& reason);
    void cameraBack();
    // The library's word on the camera's presence, from whichever thread talked to it.
    static void presenceHeard(kv::ICamera* camera, kv::EPresenceEvent event, const kv::TPresence& presence,
                              void* context);
    void presenceChanged(kv::EPresenceEvent event, const std::string& detail);
    // The camera's state as the library holds it after a reboot: its real one,
    // or (`restored`) what it set again, a wheel followed back to its slot.
    void showRestoredState(bool restored);
    IPState pulse(kv::EPulseGuideDirection direction, uint32_t ms, INDI_EQ_AXIS axis);
    void guideFailed(INDI_EQ_AXIS axis);
    std::string frameLabel() const;
    std::vector<kvcapture::FitsKeyword> indiKeywords(double duration);

    // The exposure worker's side. None of these touches a property.
    void runExposures(const ExposureJob& job);
    bool beginExposure(const ExposureJob& job, std::chrono::steady_clock::time_point& started,
                       std::chrono::system_clock::time_point& startedUtc, std::string& error);
    enum class Readout { Ready, Failed, Cancelled };
    Readout waitForImage(const ExposureJob& job, std::chrono::steady_clock::time_point started, uint32_t reboots,
                         std::string& error);
    void deliverImage(const ExposureJob& job, std::chrono::system_clock::time_point startedUtc, bool last);
    static std::string saveImage(const ExposureJob& job, const std::vector<unsigned char>& bytes);
    static void sendImage(const ExposureJob& job, const std::vector<unsigned char>& bytes, const char* format);

    // Live video: the worker's run, and the event loop's side.
    void runVideo(const VideoJob& job);
    void videoEnded(const std::shared_ptr<kvindi::VideoRun>& run, bool failed, const std::string& text);
    bool videoBusy();
    void endVideo();

    // The event loop's side of an exposure.
    void cancelExposure();
    bool currentJob(uint64_t number) const { return InExposure && number == m_job; }
    void exposureStarted(uint64_t number, std::chrono::steady_clock::time_point started);
    void exposureFailed(uint64_t number, const std::string& error);
    void frameTaken(uint64_t number, bool nextStarted, std::chrono::steady_clock::time_point nextStart);
    void frameDelivered(uint64_t number, bool last, const std::string& text, const std::string& savedTo,
                        const std::string& saveError, bool ok);

    kv::IGatewayPtr m_gateway = nullptr;
    kv::ICameraPtr m_camera = nullptr;
    kv::ISensorPtr m_sensor = nullptr;
    std::vector<Found> m_found;
    bool m_lost = false;
    bool m_hasFan = false;
    bool m_hasWheel = false;
    int m_timer = -1;
    // Counts connections: what a worker reports for an earlier one is dropped.
    uint64_t m_epoch = 0;
    // What the presence callback of the camera connected knows: this device and the connection.
    struct PresenceContext {
        KvapiCCD* device = nullptr;
        uint64_t epoch = 0;
    };
    std::unique_ptr<PresenceContext> m_presence;
    bool m_statusPending = false;
    bool m_telescopeHeard = false;

    kvindi::TemperatureRamp m_ramp;
    double m_setpoint = 0.0;        // the set-point the camera has now, when known
    bool m_setpointKnown = false;
    bool m_coolerOn = false;
    bool m_coolerKnown = false;     // the camera said whether it is on, or this driver set it
    bool m_offWhenReached = false;  // warming before the cooler goes off
    int m_coolerPending = 0;        // set-points handed to the control worker, not yet answered
    double m_heatSink = 20.0;

    uint32_t m_readoutMode = 0;
    uint64_t m_job = 0;             // the exposure running, or the last one
    std::shared_ptr<kvindi::Cancellation> m_jobCancel;
    std::chrono::steady_clock::time_point m_exposureStart{};
    double m_exposureDuration = 0.0;

    // The video running, if any. INDI's stream manager may stop it from the
    // exposure worker (a recording that reached its end), hence the mutex.
    std::mutex m_videoMutex;
    std::shared_ptr<kvindi::VideoRun> m_video;

    Pulse m_pulses[2]; // AXIS_RA (east/west), AXIS_DE (north/south)
    bool m_wheelMoving = false;
    int m_wheelTarget = 1;
    int m_wheelReturning = 0; // to m_wheelTarget, set again after a reboot: idle reads left

    // Which camera: its address (IP or IP:PORT), or its serial.
    ITextVectorProperty CameraTP;
    IText CameraT[2]{};
    // The cameras the last scan found, to pick from.
    ISwitchVectorProperty CamerasSP;
    ISwitch CamerasS[16]{};
    ISwitchVectorProperty ScanSP;
    ISwitch ScanS[1]{};
    ITextVectorProperty InfoTP;
    IText InfoT[5]{};
    ILightVectorProperty AnsweringLP;
    ILight AnsweringL[1]{};

    ISwitchVectorProperty CoolerSP;
    ISwitch CoolerS[2]{};
    INumberVectorProperty CoolerPowerNP;
    INumber CoolerPowerN[1]{};
    ITextVectorProperty CoolerStateTP;
    IText CoolerStateT[2]{};
    INumberVectorProperty SetpointNP;
    INumber SetpointN[2]{};

    ISwitchVectorProperty ReadoutSP;
    std::vector<ISwitch> ReadoutS;
    INumberVectorProperty GainNP;
    INumber GainN[1]{};
    INumberVectorProperty SecondGainNP;
    INumber SecondGainN[1]{};
    std::vector<int> m_gains[2];
    INumberVectorProperty OffsetNP;
    INumber OffsetN[1]{};
    bool m_hasOffset = false;

    ISwitchVectorProperty FanSP;
    ISwitch FanS[2]{};
    INumberVectorProperty FanSpeedNP;
    INumber FanSpeedN[1]{};

    // Last: the workers end (and finish what they run) before anything they use goes.
    kvindi::LoopQueue m_loop;
    std::unique_ptr<kvindi::Worker> m_control;
    std::unique_ptr<kvindi::Worker> m_exposure;
};
