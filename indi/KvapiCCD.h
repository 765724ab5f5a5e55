#pragma once

#include "TemperatureRamp.h"

#include "capture/FitsHeader.h"
#include "capture/ImagePlanes.h"

#include <kvapi/kvapi.h>

#include <indiccd.h>
#include <indifilterinterface.h>

#include <chrono>
#include <string>
#include <vector>

// An INDI camera driver for every camera libkvapi finds: the camera, its
// cooler and fan, its filter wheel and its guide port, one device.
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

protected:
    bool Connect() override;
    bool Disconnect() override;
    void TimerHit() override;

    bool StartExposure(float duration) override;
    bool AbortExposure() override;
    bool UpdateCCDFrame(int x, int y, int w, int h) override;
    bool UpdateCCDBin(int hor, int ver) override;
    int SetTemperature(double temperature) override;

    IPState GuideNorth(uint32_t ms) override;
    IPState GuideSouth(uint32_t ms) override;
    IPState GuideEast(uint32_t ms) override;
    IPState GuideWest(uint32_t ms) override;

    bool SelectFilter(int position) override;
    int QueryFilter() override;

    bool saveConfigItems(FILE* fp) override;

private:
    struct Found {
        kv::ICameraPtr camera = nullptr;
        std::string label;
        std::string address; // "IP:PORT" of a network camera
        std::string serial;
    };

    // A guide pulse running on one axis.
    struct Pulse {
        bool active = false;
        uint32_t milliseconds = 0;
        std::chrono::steady_clock::time_point start{};
    };

    kv::IGateway& gateway();
    std::vector<Found> discover(const std::string& address);
    kv::ICameraPtr chooseCamera(std::string& error);
    void listCameras(const std::vector<Found>& found);
    void describeCamera();
    void setupChip();

    // Waits for the promise and releases it; false with the reason in `error`.
    static bool await(kv::IPromisePtr promise, std::string& error);
    bool applySubframe(int x, int y, int w, int h, int binX, int binY);
    bool applyCooler(bool on, double setpoint);
    void pollCooler(const kv::ICamera::Status& status);
    void pollExposure(const kv::ICamera::Status& status);
    void pollGuide(const kv::ICamera::Status& status);
    void pollWheel();
    void finishExposure();
    void addIndiKeywords(kvcapture::FitsHeader& header, const kvcapture::ImagePlanes& planes);
    void sendImage(std::vector<unsigned char>& bytes);
    void saveImage(const std::vector<unsigned char>& bytes);
    void cameraLost(const std::string& reason);
    void cameraBack();
    IPState pulse(kv::EPulseGuideDirection direction, uint32_t ms, INDI_EQ_AXIS axis);
    std::string frameLabel() const;

    kv::IGatewayPtr m_gateway = nullptr;
    kv::ICameraPtr m_camera = nullptr;
    kv::ISensorPtr m_sensor = nullptr;
    std::vector<Found> m_found;
    bool m_lost = false;
    bool m_hasFan = false;
    bool m_hasWheel = false;
    int m_timer = -1;

    kvindi::TemperatureRamp m_ramp;
    double m_setpoint = 0.0;        // the set-point the camera has now
    bool m_coolerOn = false;
    bool m_offWhenReached = false;  // warming before the cooler goes off
    double m_heatSink = 20.0;

    uint32_t m_readoutMode = 0;
    std::chrono::steady_clock::time_point m_exposureStart{};
    std::chrono::system_clock::time_point m_exposureStarted{};
    double m_exposureDuration = 0.0;
    kv::TSubframe m_window;

    Pulse m_pulses[2]; // AXIS_RA (east/west), AXIS_DE (north/south)
    bool m_wheelMoving = false;
    int m_wheelTarget = 1;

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
    INumberVectorProperty SetpointNP;
    INumber SetpointN[2]{};

    ISwitchVectorProperty ReadoutSP;
    std::vector<ISwitch> ReadoutS;
    INumberVectorProperty GainNP;
    INumber GainN[2]{};
    std::vector<int> m_gains[2];

    ISwitchVectorProperty FanSP;
    ISwitch FanS[2]{};
    INumberVectorProperty FanSpeedNP;
    INumber FanSpeedN[1]{};
};
